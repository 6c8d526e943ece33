// Parses the input as a client manifest. A document that parses is in its one canonical
// form: writing its manifest again gives exactly the bytes its signature covers.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kolvex/manifest/client_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = kolvex::parse_client_manifest(text);
  if (!document) return 0;
  if (!text.starts_with(document->signed_bytes)) std::abort();
  auto again = kolvex::write_client_manifest(document->manifest, nullptr);
  if (!again || *again != document->signed_bytes) std::abort();
  return 0;
}
