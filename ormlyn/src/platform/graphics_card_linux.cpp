#include <array>
#include <filesystem>

#include "options/pci_display.hpp"
#include "platform/graphics_card.hpp"

namespace ormlyn::platform {

std::optional<std::string> graphics_card_name() {
  // Where Debian's pci.ids and other distributions' hwdata put the database.
  static const std::array<std::filesystem::path, 3> databases{
      "/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids", "/usr/share/pci.ids"};
  return options::pci_graphics_card_name("/sys/bus/pci/devices", databases);
}

}  // namespace ormlyn::platform
