// Decodes a response body by a Content-Type value, both taken from the input: its
// first byte is the length of the Content-Type value that follows, the rest is the
// body. Whatever the bytes, the text must come out as well-formed UTF-8.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kolvex/text_encoding.hpp"
#include "net/text_decoding.hpp"

namespace {

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t type_length = std::min<std::size_t>(data[0], rest.size());
  const std::string_view content_type = rest.substr(0, type_length);
  const std::string_view body = rest.substr(type_length);
  const auto charset = ormlyn::patcher::charset_parameter(content_type).value_or("");
  if (!is_utf8(kolvex::decode_text(body, charset).text)) std::abort();
  return 0;
}
