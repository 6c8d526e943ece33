// Parses the input as a signed patch list. A document that parses is in its one
// canonical form: signing its list again gives exactly the bytes its signature covers.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kolvex/thor/signed_patch_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto key = kolvex::SecretKey::generate();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = kolvex::parse_signed_patch_list(text);
  if (!document) return 0;
  if (!text.starts_with(document->signed_bytes)) std::abort();
  auto again = kolvex::write_signed_patch_list(document->list, key);
  if (!again || !again->starts_with(document->signed_bytes) ||
      again->find('\n', document->signed_bytes.size()) + 1 != again->size()) {
    std::abort();
  }
  return 0;
}
