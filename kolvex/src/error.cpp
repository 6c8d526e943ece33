/*
 * Builds an Error of each kind, then renders it as text in three ways. display prefixes the
 * message with a phrase for its kind, debug shows the kind's name with the message quoted, and
 * cause passes the message on for three kinds only. EntryNotFound and DynAllocError carry no
 * message, and neither renderer prints one for them.
 */
#include "kolvex/error.hpp"

#include <cerrno>

namespace kolvex {
namespace {
// try_from_int takes no argument, so every TryFromIntError carries this same fixed text.
constexpr const char* try_from_int_text = "out of range integral type conversion attempted";
}

// The message is the error code's own text, and the code itself is kept alongside it.
Error Error::io(std::error_code code) {
  return {ErrorKind::IoError, code.message(), code};
}
Error Error::io(std::string description) {
  return {ErrorKind::IoError, std::move(description)};
}
Error Error::serializer(std::string description) {
  return {ErrorKind::SerializerError, std::move(description)};
}
Error Error::try_from_int() {
  return {ErrorKind::TryFromIntError, try_from_int_text};
}
Error Error::parsing(std::string message) {
  return {ErrorKind::ParsingError, std::move(message)};
}
Error Error::entry_not_found() {
  return {ErrorKind::EntryNotFound, {}};
}
Error Error::invalid_content(std::string message) {
  return {ErrorKind::InvalidContent, std::move(message)};
}
Error Error::serialization(std::string message) {
  return {ErrorKind::SerializationError, std::move(message)};
}
Error Error::dyn_alloc() {
  return {ErrorKind::DynAllocError, {}};
}

std::string Error::display() const {
  switch (kind_) {
    case ErrorKind::IoError: return "io error: " + message_;
    case ErrorKind::SerializerError: return "header serializer error: " + message_;
    case ErrorKind::TryFromIntError: return "int conversion error: " + message_;
    case ErrorKind::ParsingError: return "failed to parse archive: " + message_;
    case ErrorKind::EntryNotFound: return "failed to find file entry";
    case ErrorKind::InvalidContent: return "failed to read content: " + message_;
    case ErrorKind::SerializationError: return "failed to serialize data: " + message_;
    case ErrorKind::DynAllocError: return "dyn_alloc error";
  }
  // Reached only when kind_ holds a value outside the enumerators, which gives an empty string.
  return {};
}

std::string Error::debug() const {
  // For example, ParsingError with message "bad" renders as ParsingError("bad").
  auto quoted = [this] { return "(\"" + message_ + "\")"; };
  switch (kind_) {
    case ErrorKind::IoError: return "IoError" + quoted();
    case ErrorKind::SerializerError: return "SerializerError" + quoted();
    case ErrorKind::TryFromIntError: return "TryFromIntError" + quoted();
    case ErrorKind::ParsingError: return "ParsingError" + quoted();
    case ErrorKind::EntryNotFound: return "EntryNotFound";
    case ErrorKind::InvalidContent: return "InvalidContent" + quoted();
    case ErrorKind::SerializationError: return "SerializationError" + quoted();
    case ErrorKind::DynAllocError: return "DynAllocError";
  }
  return {};
}

// IoError, SerializerError and TryFromIntError report their message as the cause; every other kind
// gives nullopt, even one that holds a message.
std::optional<std::string> Error::cause() const {
  switch (kind_) {
    case ErrorKind::IoError:
    case ErrorKind::SerializerError:
    case ErrorKind::TryFromIntError: return message_;
    default: return std::nullopt;
  }
}

// Reads errno, so call it right after the failing system call, before another call can change
// errno.
Error last_io_error() {
  return Error::io(std::error_code(errno, std::system_category()));
}

}  // namespace kolvex
