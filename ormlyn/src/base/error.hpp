#pragma once
// The program's error: a message with an optional cause, which is again such an
// error. Code on the way up adds context; the user sees the messages joined by ": ".

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "kolvex/error.hpp"

namespace ormlyn {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}
  // An archive error as its display text, which holds its cause where it has one.
  static Error from(const kolvex::Error& error);
  // "{operation} {path}: {cause}" in one message, so that a report showing only the
  // outermost message still names the file, what was done to it and why it failed.
  static Error on_file(std::string_view operation, const std::filesystem::path& path,
                       std::string_view cause);
  // A failed file operation, worded as the archive library words its I/O errors.
  static Error io(std::error_code code) { return from(kolvex::Error::io(code)); }

  // This error as the cause of a new one with the given message.
  Error context(std::string message) const& { return Error(std::move(message), *this); }
  Error context(std::string message) && { return Error(std::move(message), std::move(*this)); }

  const std::string& message() const noexcept { return message_; }
  const Error* cause() const noexcept { return cause_.get(); }

  // "outer: cause: root cause", as the page and the message boxes show it.
  std::string joined() const;
  // The message, then a blank line, "Caused by:" and the causes one per indented
  // line, numbered when there is more than one.
  std::string report() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;  // immutable, so copies may share it
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
// The error of a failed archive library result.
template <class T>
std::unexpected<Error> fail_with(const kolvex::Result<T>& failed) {
  return fail(Error::from(failed.error()));
}

}  // namespace ormlyn
