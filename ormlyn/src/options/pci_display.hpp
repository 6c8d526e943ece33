#pragma once
// The graphics card as Linux describes it: the PCI display controllers under
// /sys/bus/pci/devices, named from the system's PCI id database ("pci.ids").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ormlyn::options {

// "Vendor Device" as the database names the pair; "Vendor Device 1234" when it
// knows only the vendor; absent when it knows neither. `pci_ids` is the database's
// text.
std::optional<std::string> pci_device_name(std::string_view pci_ids, std::uint16_t vendor,
                                           std::uint16_t device);

// The name of the first display controller in `devices_dir` (a folder laid out as
// /sys/bus/pci/devices) that is not part of the processor's chipset, else of the
// first one, named from the first readable database in `databases`. Absent when
// there is no display controller or no database names it.
std::optional<std::string> pci_graphics_card_name(const std::filesystem::path& devices_dir,
                                                  std::span<const std::filesystem::path> databases);

}  // namespace ormlyn::options
