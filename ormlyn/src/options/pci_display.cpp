#include "options/pci_display.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "options/lines.hpp"
#include "options/unicode_text.hpp"

namespace ormlyn::options {
namespace {

// "0x030000\n" as sysfs writes it.
std::optional<std::uint32_t> hex_attribute(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || !text.starts_with("0x")) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> hex_id(std::string_view text) {
  std::uint16_t value = 0;
  if (text.size() != 4) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + 4, value, 16);
  if (error != std::errc() || end != text.data() + 4) return std::nullopt;
  return value;
}

struct DisplayController {
  std::string address;  // domain:bus:slot.function
  std::uint16_t vendor = 0;
  std::uint16_t device = 0;
  // Processor and chipset graphics sit on the root bus itself; cards in a slot sit
  // behind a bridge, on a bus of their own.
  bool integrated() const { return address.size() > 7 && address.substr(5, 2) == "00"; }
};

std::vector<DisplayController> display_controllers(const std::filesystem::path& devices_dir) {
  std::vector<DisplayController> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(devices_dir, error)) {
    const auto class_code = hex_attribute(entry.path() / "class");
    const auto vendor = hex_attribute(entry.path() / "vendor");
    const auto device = hex_attribute(entry.path() / "device");
    if (!class_code || !vendor || !device || (*class_code >> 16) != 0x03) continue;
    found.push_back({entry.path().filename().string(), static_cast<std::uint16_t>(*vendor),
                     static_cast<std::uint16_t>(*device)});
  }
  // The folder lists in no set order; by address, the first is the one the
  // firmware found first.
  std::ranges::sort(found, {}, &DisplayController::address);
  return found;
}

std::optional<std::string> read_database(std::span<const std::filesystem::path> databases) {
  for (const auto& path : databases) {
    std::ifstream in(path, std::ios::binary);
    if (in) return std::string(std::istreambuf_iterator<char>(in), {});
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> pci_device_name(std::string_view pci_ids, std::uint16_t vendor,
                                           std::uint16_t device) {
  // Vendors start a line with four hex digits, their devices follow indented by one
  // tab, subsystems by two; the class list after the vendors starts with "C ".
  std::optional<std::string_view> vendor_name;
  for (auto line : split_lines(pci_ids)) {
    if (line.starts_with('#') || line.empty()) continue;
    if (line.starts_with("C ")) break;
    if (line.starts_with("\t\t")) continue;
    const bool device_line = line.starts_with('\t');
    if (device_line) line.remove_prefix(1);
    const auto id = hex_id(line.substr(0, 4));
    if (!id) continue;
    const auto name = trim(line.substr(4));
    if (!device_line) {
      if (vendor_name) break;  // the vendor's devices have ended
      if (*id == vendor) vendor_name = name;
    } else if (vendor_name && *id == device) {
      return to_utf8_lossy(fmt::format("{} {}", *vendor_name, name));
    }
  }
  if (!vendor_name) return std::nullopt;
  return to_utf8_lossy(fmt::format("{} Device {:04x}", *vendor_name, device));
}

std::optional<std::string> pci_graphics_card_name(
    const std::filesystem::path& devices_dir, std::span<const std::filesystem::path> databases) {
  const auto controllers = display_controllers(devices_dir);
  if (controllers.empty()) return std::nullopt;
  const auto separate = std::ranges::find_if(
      controllers, [](const DisplayController& controller) { return !controller.integrated(); });
  const auto& chosen = separate != controllers.end() ? *separate : controllers.front();
  const auto database = read_database(databases);
  if (!database) return std::nullopt;
  return pci_device_name(*database, chosen.vendor, chosen.device);
}

}  // namespace ormlyn::options
