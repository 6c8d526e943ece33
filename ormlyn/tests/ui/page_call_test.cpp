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
      // Not UTF-8: a stray continuation byte, an overlong form, a surrogate, a cut sequence.
      {"a\x80", "''"},
      {"\xC0\xAF", "''"},
      {"\xED\xA0\x80", "''"},
      {"\xE2\x80", "''"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(js_string(text), literal) << text;
}

}  // namespace
}  // namespace ormlyn::ui
