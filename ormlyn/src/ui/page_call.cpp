#include "ui/page_call.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace ormlyn::ui {
namespace {

// Length of the UTF-8 sequence at the start of `text`, or 0 when it is malformed
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) return "''";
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
