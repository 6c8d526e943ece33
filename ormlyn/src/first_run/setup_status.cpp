/*
 * Reads and interprets the bootstrap script's status file. read_setup_status_text returns trimmed
 * UTF-8 text, parse_setup_status splits it into words and turns them into a phase and two numbers,
 * and set_status_call renders that as the progress page's JavaScript call.
 */
#include "first_run/setup_status.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "base/read_file.hpp"
#include "kolvex/utf8.hpp"

namespace ormlyn::first_run {
namespace {

constexpr std::string_view white_space = " \t\n\v\f\r";

// For " download 10  200\n" the words are "download", "10" and "200"; empty or all-blank text
// gives none.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  while (true) {
    const auto start = text.find_first_not_of(white_space);
    if (start == std::string_view::npos) return found;
    text.remove_prefix(start);
    // find_first_of gives npos for the last word; min turns that into the remaining length.
    const auto end = std::min(text.find_first_of(white_space), text.size());
    found.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
}

std::uint64_t number(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  // from_chars takes no sign for unsigned types, so "-5" and "+-5" fail here too.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // Empty words, partly numeric ones such as "12x", and overflowing values all give 0.
  if (word.empty() || error != std::errc{} || end != word.data() + word.size()) return 0;
  return value;
}

}  // namespace

SetupStatus parse_setup_status(std::string_view text) {
  const auto found = words(text);
  SetupStatus status{.phase = "prepare"};
  // Only the two named phases are taken from the file, so the phase that set_status_call puts
  // inside quotes is always one of three fixed words.
  if (!found.empty() && (found[0] == "download" || found[0] == "extract")) {
    status.phase = std::string(found[0]);
  }
  if (found.size() > 1) status.first = number(found[1]);
  if (found.size() > 2) status.second = number(found[2]);
  return status;
}

std::optional<std::string> read_setup_status_text(const std::filesystem::path& path) {
  // Never throws, whatever the script left there (a folder, a huge file).
  const auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!kolvex::is_utf8(text)) return std::nullopt;
  const auto start = text.find_first_not_of(white_space);
  if (start == std::string::npos) return std::nullopt;
  const auto end = text.find_last_not_of(white_space);
  return text.substr(start, end - start + 1);
}

std::string set_status_call(const SetupStatus& status) {
  return fmt::format("setStatus('{}', {}, {})", status.phase, status.first, status.second);
}

}  // namespace ormlyn::first_run
