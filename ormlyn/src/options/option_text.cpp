/*
 * Reads option values out of the file's text and writes updates back into it. Each call splits the
 * text into lines and matches keys with match_key, so a rewrite passes lines the launcher does not
 * understand through unchanged.
 */
#include "options/option_text.hpp"

#include <algorithm>
#include <optional>

#include "options/float_value.hpp"
#include "options/lines.hpp"

namespace ormlyn::game_options {

std::int64_t option_value(const std::vector<std::string_view>& lines, const Entry& entry) {
  std::int64_t value = entry.default_value;
  for (auto line : lines) {
    const auto text = options::match_key(line, entry.file_key);
    if (!text) continue;
    // A matching line whose value is not a number, such as "= true", is skipped, and the search
    // goes on to later lines of the same key.
    if (const auto number = options::parse_decimal_float(*text)) {
      value = options::truncate_to_int64(*number);
      break;
    }
  }
  // The clamp also holds file values out of range: a WIDTH of 100 becomes 640.
  return std::clamp(value, entry.minimum, entry.maximum);
}

std::map<std::string, std::int64_t> option_values(std::string_view text) {
  const auto lines = options::split_lines(text);
  std::map<std::string, std::int64_t> values;
  for (const auto& entry : option_table) {
    values.emplace(entry.page_name, option_value(lines, entry));
  }
  return values;
}

std::string current_device(std::string_view text) {
  for (auto line : options::split_lines(text)) {
    const auto value = options::match_key(line, device_id_key);
    if (value && value->size() >= 2 && value->starts_with('"') && value->ends_with('"')) {
      return std::string(value->substr(1, value->size() - 2));
    }
  }
  return std::string(zero_guid);
}

std::string rewrite_option_text(std::string_view bytes, const std::vector<Update>& updates) {
  const std::string_view line_ending = bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<bool> used(updates.size(), false);
  std::string out;
  out.reserve(bytes.size() + 64 * updates.size());
  auto put = [&](const Update& update) {
    out.append(update.key).append(" = ").append(update.value).append(line_ending);
  };
  for (auto line : options::split_lines(bytes)) {
    const auto update = std::ranges::find_if(
        updates, [&](const Update& u) { return options::match_key(line, u.key).has_value(); });
    if (update == updates.end()) {
      out.append(line).append(line_ending);
      continue;
    }
    put(*update);
    // Marks the update so that it is not appended at the end; any later line of the same key is
    // still replaced by it.
    used[static_cast<std::size_t>(update - updates.begin())] = true;
  }
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (!used[i]) put(updates[i]);
  }
  return out;
}

}  // namespace ormlyn::game_options
