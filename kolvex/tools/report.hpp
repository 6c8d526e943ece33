#pragma once
// How the tool's commands end: output on standard output, failures as one line on
// standard error with exit status 1.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "kolvex/error.hpp"

namespace kolvex::tool {

// A name or path as messages show it: in single quotes.
inline std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// Chosen over std::quoted, which argument-dependent lookup finds for a std::string.
inline std::string quoted(std::string text) {
  return "'" + text + "'";
}

inline std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// "1 patch", "2 patches".
inline std::string count(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

inline int report_failure(std::string_view text) {
  std::cerr << text << '\n';
  return 1;
}

inline int report_failure(const Error& error) {
  return report_failure(error.display());
}

// Writes raw bytes to standard output; a failed or short write is an IoError.
[[nodiscard]] inline Result<void> write_stdout(std::span<const std::uint8_t> bytes) {
  // fwrite must not see the null data of an empty span.
  bool short_write =
      !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size();
  if (short_write || std::fflush(stdout) != 0) {
    return fail(last_io_error());
  }
  return {};
}

}  // namespace kolvex::tool
