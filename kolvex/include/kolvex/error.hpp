#pragma once
// The one error type of the archive library: a closed set of kinds, each with a
// fixed display text, some with a message and some with a chained cause.

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace kolvex {

// Declaration order is part of the contract (debug names, callers' switches).
enum class ErrorKind {
  IoError,
  SerializerError,
  TryFromIntError,
  ParsingError,
  EntryNotFound,
  InvalidContent,
  SerializationError,
  DynAllocError,
};

class Error {
 public:
  // An operating-system failure; the cause is the system error's text.
  static Error io(std::error_code code);
  // An input/output failure the system did not name, such as a file ending early.
  static Error io(std::string description);
  // The header serializer failed; the cause is its message.
  static Error serializer(std::string description);
  // An integer did not fit the narrower type it had to be stored in.
  static Error try_from_int();
  static Error parsing(std::string message);
  static Error entry_not_found();
  static Error invalid_content(std::string message);
  static Error serialization(std::string message);
  static Error dyn_alloc();

  ErrorKind kind() const noexcept { return kind_; }
  // The message of ParsingError, InvalidContent and SerializationError; empty otherwise.
  const std::string& message() const noexcept { return message_; }
  // The system error of an IoError that came from the system; empty otherwise.
  std::error_code io_code() const noexcept { return code_; }

  // "failed to parse archive: Failed to parse THOR header", "dyn_alloc error", ...
  std::string display() const;
  // The kind's name and, for kinds with a payload, the payload: ParsingError("...").
  std::string debug() const;
  // The chained error's text for IoError, SerializerError and TryFromIntError.
  std::optional<std::string> cause() const;

 private:
  Error(ErrorKind kind, std::string text, std::error_code code = {})
      : kind_(kind), message_(std::move(text)), code_(code) {}

  ErrorKind kind_;
  std::string message_;  // the message, or the cause's text for chained kinds
  std::error_code code_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

// The current errno as an IoError.
Error last_io_error();

// Narrows an integer, failing with TryFromIntError when the value does not fit.
template <class To, class From>
[[nodiscard]] Result<To> narrow(From value) {
  if (!std::in_range<To>(value)) return fail(Error::try_from_int());
  return static_cast<To>(value);
}

}  // namespace kolvex
