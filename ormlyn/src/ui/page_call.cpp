/*
 * Builds the JavaScript text the page runs for each patching status. js_string quotes text one
 * UTF-8 sequence at a time. page_call maps each status alternative to a call, quoting its
 * free-text fields and writing numbers as they are.
 */
#include "ui/page_call.hpp"

#include <fmt/format.h>

#include "kolvex/utf8.hpp"

namespace ormlyn::ui {

std::string js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    // The sequence length drives the walk, so a multi-byte character is handled as one unit.
    const auto [length, valid, code_point] = kolvex::next_utf8_sequence(text);
    if (!valid) {
      // Read as the page's own decoder would: a file name in another encoding must not
      // blank the whole error.
      out += "\xEF\xBF\xBD";
      // An ill-formed part is skipped by the length the decoder reports, so one U+FFFD replaces
      // it.
      text.remove_prefix(length);
      continue;
    }
    const char c = text[0];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          // Copies the whole sequence, for example the three bytes of U+2028.
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string page_call(const patcher::PatchingStatus& status) {
  namespace ps = patcher::patching_status;
  struct Visitor {
    std::string operator()(const ps::Ready&) const { return "patchingStatusReady()"; }
    std::string operator()(const ps::Error& e) const {
      // Free text is always quoted through js_string; the numeric fields are written as plain
      // numbers.
      return fmt::format("patchingStatusError({})", js_string(e.message));
    }
    std::string operator()(const ps::DownloadInProgress& d) const {
      return fmt::format("patchingStatusDownloading({}, {}, {})", d.downloaded, d.total,
                         d.bytes_per_second);
    }
    std::string operator()(const ps::InstallationInProgress& i) const {
      return fmt::format("patchingStatusInstalling({}, {})", i.applied, i.total);
    }
    std::string operator()(const ps::ManualPatchApplied& m) const {
      return fmt::format("patchingStatusPatchApplied({})", js_string(m.file_name));
    }
  };
  return std::visit(Visitor{}, status);
}

}  // namespace ormlyn::ui
