#pragma once
// The in-game HUD's settings file, "kavrenor_guard.hud" in the client directory:
// one key=value per line. The launcher owns "hud" and "hud_alpha"; the HUD writes
// its position ("hud_x", "hud_y") and may keep other settings, all of which a save
// carries over.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace ormlyn::hud_options {

inline constexpr std::string_view file_name = "kavrenor_guard.hud";
inline constexpr std::int64_t minimum_alpha = 20;
inline constexpr std::int64_t maximum_alpha = 100;

// The (key, value) pairs of the text in file order, duplicates kept: lines are
// trimmed, blank lines, "#" comments and lines without "=" skipped, key and value
// trimmed around the first "=". Bytes that are not UTF-8 are kept as they are.
std::vector<std::pair<std::string, std::string>> entries(std::string_view text);

struct Values {
  bool shown = true;
  std::int64_t alpha = maximum_alpha;
};

// The HUD's visibility and opacity as the text sets them; the last line of a key
// decides, and anything unreadable falls back to shown and 100.
Values values_from(std::string_view text);

// {"hud_show": 1 or 0, "hud_alpha": 20..100} from the file; never fails.
std::map<std::string, std::int64_t> load_from();

// What the page asked to change; absent values keep the file's.
struct Changes {
  std::optional<std::int64_t> show;   // 0 hides, anything else shows
  std::optional<std::int64_t> alpha;  // clamped to 20..100
};

// The whole new file: the launcher's comment lines, hud, hud_x, hud_y, hud_alpha,
// then the kept entries of `old_text`, every line ended with CR LF.
std::string file_text(std::string_view old_text, const Changes& changes);

// Rewrites the file with the changes; fails with "Gagal menulis kavrenor_guard.hud".
Result<void> save(const Changes& changes);

}  // namespace ormlyn::hud_options
