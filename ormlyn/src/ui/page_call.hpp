#pragma once
// The JavaScript calls through which the page learns what the patching thread does.

#include <string>
#include <string_view>

#include "patcher/patcher.hpp"

namespace ormlyn::ui {

// The text as a JSON string literal in double quotes: quotation mark and backslash
// escaped, \b \t \n \f \r for those controls, \u00xx (lower-case hex) for the other
// controls, everything else, "/", U+2028 and U+2029 included, copied. Where the text
// is not UTF-8 (a path in another encoding), each ill-formed part becomes U+FFFD.
std::string js_string(std::string_view text);

// The page call for a status, such as "patchingStatusDownloading(0, 3, 0)".
std::string page_call(const patcher::PatchingStatus& status);

}  // namespace ormlyn::ui
