// The configuration's readers on arbitrary input: the bytes as a sealed container,
// the same bytes as YAML text, and that text sealed and opened again, which must
// succeed exactly when the text alone reads. The sealing tool's stricter check must
// find a fault in every text the launcher refuses.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "build_keys.hpp"
#include "config/configuration.hpp"
#include "config/sealed_container.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)ormlyn::open_configuration(bytes);

  auto parsed = ormlyn::parse_configuration(text);
  auto sealed = ormlyn::seal_configuration(text, ormlyn::build_keys::config_key, {});
  if (!sealed) std::abort();
  auto opened = ormlyn::open_configuration(*sealed);
  if (opened.has_value() != parsed.has_value()) std::abort();
  if (!opened && opened.error().joined() != parsed.error().joined()) std::abort();
  if (!parsed && ormlyn::check_configuration(text).empty()) std::abort();
  return 0;
}
