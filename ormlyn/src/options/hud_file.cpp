/*
 * Loads and rewrites the HUD settings file. load_from and save both read it through
 * read_if_exists. file_text builds the replacement from the old text and the requested Changes,
 * keeping the position and any unknown keys. save then writes the result with replace_file, so the
 * file is swapped whole.
 */
#include <algorithm>

#include <fmt/format.h>

#include "options/file_io.hpp"
#include "options/hud_options.hpp"

namespace ormlyn::hud_options {
namespace {

// The file's text; an unreadable file reads as empty, so the defaults apply.
std::string read_text() {
  auto content = options::read_if_exists(std::string(file_name));
  // Both a read failure and a missing file give empty text, which values_from reads as the
  // defaults.
  return content && *content ? std::move(**content) : std::string();
}

}  // namespace

std::map<std::string, std::int64_t> load_from() {
  const auto values = values_from(read_text());
  return {{"hud_show", values.shown ? 1 : 0}, {"hud_alpha", values.alpha}};
}

std::string file_text(std::string_view old_text, const Changes& changes) {
  const auto current = values_from(old_text);
  // A show of 0 hides the HUD; any other value, such as 2 or -1, shows it.
  const bool shown = changes.show ? *changes.show != 0 : current.shown;
  const auto alpha =
      changes.alpha ? std::clamp(*changes.alpha, minimum_alpha, maximum_alpha) : current.alpha;
  // The position defaults to 8, 8 when the old text has none; the last hud_x or hud_y line wins,
  // and its value is copied as text without being checked.
  std::string x = "8", y = "8";
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& [key, value] : entries(old_text)) {
    if (key == "hud_x") {
      x = std::move(value);
    } else if (key == "hud_y") {
      y = std::move(value);
    } else if (key != "hud" && key != "hud_alpha") {
      kept.emplace_back(std::move(key), std::move(value));
    }
  }
  std::string text =
      "# Kavrenor HUD. Deleting this file restores the defaults.\r\n"
      "# Hold Ctrl and Alt in game to drag the HUD; where it lands is saved here.\r\n"
      "# A negative offset is measured from the right or bottom edge.\r\n";
  text += fmt::format("# hud_alpha is a percentage, {} to {}.\r\n", minimum_alpha, maximum_alpha);
  text += fmt::format("hud={}\r\n", shown ? "on" : "off");
  text += fmt::format("hud_x={}\r\n", x);
  text += fmt::format("hud_y={}\r\n", y);
  text += fmt::format("hud_alpha={}\r\n", alpha);
  for (const auto& [key, value] : kept) text += fmt::format("{}={}\r\n", key, value);
  return text;
}

Result<void> save(const Changes& changes) {
  const auto cannot_write = [](Error cause) {
    // The cause is kept inside the message about the file, so the system's reason still reaches
    // the caller.
    return fail(Error(fmt::format("Gagal menulis {}", file_name), std::move(cause)));
  };
  // A file that exists but cannot be read is not replaced: its position and other
  // settings would be lost.
  auto old = options::read_if_exists(std::string(file_name));
  // A read failure stops the save before anything is written.
  if (!old) return cannot_write(std::move(old.error()));
  auto written =
      options::replace_file(std::string(file_name), file_text(old->value_or(""), changes));
  if (!written) return cannot_write(std::move(written.error()));
  return {};
}

}  // namespace ormlyn::hud_options
