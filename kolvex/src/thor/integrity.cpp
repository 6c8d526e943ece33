// The "data.integrity" entry of a THOR archive: Windows-1252 text, one
// "name=checksum" per line, the checksum hexadecimal with optional "0x" prefixes.

#include <algorithm>

#include "kolvex/thor/reader.hpp"
#include "kolvex/win1252.hpp"
#include "kolvex/zlib.hpp"
#include "text/plain_text.hpp"

namespace kolvex {

// Lines without '=' or with a checksum that does not parse are skipped, and a repeated name keeps
// its last checksum. The line is trimmed only at its ends, so name=0x0xABCD=x gives name and
// 0xABCD, while "name = ABCD" is skipped because of the space before the digits.
NameMap<std::uint32_t> parse_integrity_list(std::string_view text) {
  NameMap<std::uint32_t> list;
  text::for_each_line(text, [&](std::string_view line) {
    line = text::trim_white_space(line);
    auto first_equals = line.find('=');
    if (first_equals == std::string_view::npos) return;
    auto name = line.substr(0, first_equals);
    auto checksum = line.substr(first_equals + 1);
    // Only the text up to a second '=' counts as the checksum.
    checksum = checksum.substr(0, checksum.find('='));
    while (checksum.starts_with("0x")) checksum.remove_prefix(2);
    auto crc = text::parse_unsigned(checksum, 16, 0xFFFFFFFF);
    if (crc) list.insert_or_assign(std::string(name), static_cast<std::uint32_t>(*crc));
  });
  return list;
}

Result<std::optional<NameMap<std::uint32_t>>> ThorArchive::integrity_list() const {
  auto content = read_file_content(integrity_file_name);
  // A missing integrity entry means there is no list, not an error; other read failures propagate.
  if (!content && content.error().kind() == ErrorKind::EntryNotFound) return std::nullopt;
  if (!content) return fail(content.error());
  auto text = string_from_win_1252(*content);
  if (!text) return fail(text.error());
  return parse_integrity_list(*text);
}

Result<std::optional<IntegrityFault>> ThorArchive::find_integrity_fault() const {
  auto list = integrity_list();
  if (!list) return fail(list.error());
  if (!*list) return std::nullopt;
  std::vector<std::pair<std::string, std::uint32_t>> listed((*list)->begin(), (*list)->end());
  // Checking in name order makes the reported fault the first one by name, whatever order the map
  // keeps.
  std::sort(listed.begin(), listed.end());
  for (auto& [name, listed_crc] : listed) {
    auto content = read_file_content(name);
    // An entry that cannot be read or inflated is reported as a fault carrying its error, rather
    // than as a failure of the whole check.
    if (!content) return IntegrityFault{name, content.error(), listed_crc};
    auto actual_crc = crc32(*content);
    if (actual_crc != listed_crc) return IntegrityFault{name, std::nullopt, listed_crc, actual_crc};
  }
  return std::nullopt;
}

Result<bool> ThorArchive::is_intact() const {
  auto fault = find_integrity_fault();
  if (!fault) return fail(fault.error());
  // True only when every listed entry matched, or when the archive has no integrity list.
  return !fault->has_value();
}

}  // namespace kolvex
