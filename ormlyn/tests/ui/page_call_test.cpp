#include "ui/page_call.hpp"

#include <gtest/gtest.h>

namespace ormlyn::ui {
namespace {

namespace ps = patcher::patching_status;

TEST(PageCall, EachStatusBecomesItsPageFunction) {
  const std::pair<patcher::PatchingStatus, std::string> cases[] = {
      {ps::Ready{}, "patchingStatusReady()"},
      {ps::Error{"Failed to download patches: boom"},
       R"(patchingStatusError("Failed to download patches: boom"))"},
      {ps::DownloadInProgress{0, 3, 0}, "patchingStatusDownloading(0, 3, 0)"},
      {ps::DownloadInProgress{2, 40, 18446744073709551615u},
       "patchingStatusDownloading(2, 40, 18446744073709551615)"},
      {ps::InstallationInProgress{1, 5}, "patchingStatusInstalling(1, 5)"},
      {ps::ManualPatchApplied{"it's \"new\".thor"},
       R"(patchingStatusPatchApplied("it's \"new\".thor"))"},
  };
  for (const auto& [status, call] : cases) EXPECT_EQ(page_call(status), call);
}

TEST(PageCall, JsStringEscapesOnlyWhatJsonRequires) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
      // Not UTF-8 (a stray continuation byte, an overlong form, a surrogate, a cut
      // sequence, a Windows-1252 file name): each ill-formed part becomes U+FFFD, so an
      // error naming such a file still reaches the page.
      {"a\x80", "\"a\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE2\x80", "\"\xEF\xBF\xBD\""},
      {"Cannot open /client/caf\xE9.grf: \"x\"",
       "\"Cannot open /client/caf\xEF\xBF\xBD.grf: \\\"x\\\"\""},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(js_string(text), literal) << text;
}

}  // namespace
}  // namespace ormlyn::ui
