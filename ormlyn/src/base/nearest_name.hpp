#pragma once
// The known name a mistyped one was most likely meant to be, for "did you mean"
// hints.

#include <optional>
#include <span>
#include <string_view>

namespace ormlyn {

// The name of `known` closest to `typed` when it is close enough to be a slip: at
// most one edit for a short name, up to three for a long one, where an edit inserts,
// deletes or replaces a character or swaps two neighbours ("widht" is one edit from
// "width"). Letter case counts as no edit. The first of equally close names wins.
[[nodiscard]] std::optional<std::string_view> nearest_name(std::string_view typed,
                                                           std::span<const std::string_view> known);

}  // namespace ormlyn
