#pragma once
// The plain-text patch list that a patch server publishes: one patch per line,
// its index and its file name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

struct ThorPatchInfo {
  std::uint64_t index = 0;  // position in the server's sequence
  std::string file_name;    // exactly as written in the list

  bool operator==(const ThorPatchInfo&) const = default;
};

// Parses a patch list's text (UTF-8); lines that do not have the expected shape are
// skipped. The records are ordered by index; records with equal indexes keep their order.
std::vector<ThorPatchInfo> patch_list_from_string(std::string_view text);

// A patch list file's bytes as the launcher reads them, whoever reads them (the
// engine from a server, the operators' tool from disk): decoded as decode_text does
// (a byte-order mark, else the charset the server labelled it with, else UTF-8), then
// parsed by patch_list_from_string.
std::vector<ThorPatchInfo> read_patch_list(std::string_view bytes,
                                           std::string_view charset_label = {});

// Whether a decoded text holds a line that is neither blank nor a remark ("//" or "#"
// first). A text that does but yields no record is not a patch list (an HTML, login or
// error page in its place); one that does not is an empty list.
bool patch_list_holds_text(std::string_view text);

}  // namespace kolvex
