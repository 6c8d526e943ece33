#pragma once
// The status file the bootstrap script writes while it installs the client, and the
// progress page's call that shows it. The script owns the file: anything it holds is
// read without an error, at worst as an odd status that its next write corrects.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ormlyn::first_run {

// "download" (bytes so far, total or 0), "extract" (bytes so far, 0) or "prepare".
struct SetupStatus {
  std::string phase;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  bool operator==(const SetupStatus&) const = default;
};

// The words of `text` split at runs of white space: the phase, then two numbers. An
// unknown or missing phase is "prepare"; a number that is not a plain unsigned 64-bit
// decimal (an optional "+" before it) is 0; further words are ignored.
SetupStatus parse_setup_status(std::string_view text);

// The file's text without surrounding white space; nothing when there is no news:
// the file is missing, unreadable, empty or not UTF-8.
std::optional<std::string> read_setup_status_text(const std::filesystem::path& path);

// "setStatus('<phase>', <first>, <second>)".
std::string set_status_call(const SetupStatus& status);

}  // namespace ormlyn::first_run
