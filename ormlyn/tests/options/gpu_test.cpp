// Naming the graphics card: macOS's display report and Linux's PCI devices with
// the PCI id database, from recorded documents and fixture folders.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "options/game_options.hpp"
#include "options/pci_display.hpp"
#include "options/system_profiler.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using ormlyn::options::gpu_name_from_system_profiler;

// Shaped as "system_profiler SPDisplaysDataType -json" prints it on a MacBook Pro
// with a separate card (trimmed to the keys that matter plus some that do not).
const std::string macbook_with_card = R"({
  "SPDisplaysDataType" : [
    {
      "_name" : "Intel UHD Graphics 630",
      "sppci_bus" : "spdisplays_builtin",
      "sppci_model" : "Intel UHD Graphics 630",
      "spdisplays_vram_shared" : "1536 MB"
    },
    {
      "_name" : "AMD Radeon Pro 5500M",
      "sppci_bus" : "spdisplays_pcie_device",
      "sppci_model" : "AMD Radeon Pro 5500M",
      "spdisplays_ndrvs" : [ { "_name" : "Color LCD", "spdisplays_main" : "spdisplays_yes" } ]
    }
  ]
})";

// An Apple silicon machine: one built-in GPU.
const std::string apple_silicon = R"({
  "SPDisplaysDataType" : [
    {
      "_name" : "Apple M2",
      "sppci_bus" : "spdisplays_builtin",
      "sppci_cores" : "10",
      "sppci_model" : "Apple M2"
    }
  ]
})";

// The first entry whose sppci_bus is not spdisplays_builtin wins, and a missing bus key counts as
// separate. That entry must have a string model, or else the first entry's model is used. The walk
// stops at an empty or non-object entry. Any malformed or empty document gives nullopt.
TEST(SystemProfiler, NamesTheSeparateCardElseTheFirst) {
  // `what` labels the case in failure output, and an empty `name` means no card may be named.
  const struct {
    const char* what;
    std::string output;
    std::optional<std::string> name;
  } cases[] = {
      {"separate card", macbook_with_card, "AMD Radeon Pro 5500M"},
      {"built-in only", apple_silicon, "Apple M2"},
      {"no bus key counts as separate",
       R"({"SPDisplaysDataType":[{"sppci_bus":"spdisplays_builtin","sppci_model":"A"},)"
       R"({"sppci_model":"B"}]})",
       "B"},
      {"separate card without a model falls back to the first",
       R"({"SPDisplaysDataType":[{"sppci_bus":"spdisplays_builtin","sppci_model":"A"},)"
       R"({"sppci_bus":"spdisplays_pcie_device","sppci_model":7}]})",
       "A"},
      {"an empty entry ends the walk",
       R"({"SPDisplaysDataType":[{"sppci_bus":"spdisplays_builtin","sppci_model":"A"},{},)"
       R"({"sppci_model":"B"}]})",
       "A"},
      {"an entry that is no object ends the walk",
       R"({"SPDisplaysDataType":[{"sppci_bus":"spdisplays_builtin","sppci_model":"A"},3,)"
       R"({"sppci_model":"B"}]})",
       "A"},
      {"first entry without a model",
       R"({"SPDisplaysDataType":[{"sppci_bus":"spdisplays_builtin"}]})", std::nullopt},
      {"empty list", R"({"SPDisplaysDataType":[]})", std::nullopt},
      {"first entry no object", R"({"SPDisplaysDataType":["x"]})", std::nullopt},
      {"list missing", R"({"SPOther":[]})", std::nullopt},
      {"list not an array", R"({"SPDisplaysDataType":{"sppci_model":"A"}})", std::nullopt},
      {"top level not an object", R"([{"sppci_model":"A"}])", std::nullopt},
      {"not JSON", "system_profiler: unknown data type", std::nullopt},
      {"no output", "", std::nullopt},
  };
  // Every case runs even after a failure, so one run reports all wrong cases.
  for (const auto& c : cases) {
    EXPECT_EQ(gpu_name_from_system_profiler(c.output), c.name) << c.what;
  }
}

// An excerpt in the layout of the PCI id database.
const std::string pci_ids =
    "#\n#\tList of PCI ID's\n#\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73df  Navi 22 [Radeon RX 6700/6700 XT/6750 XT / 6800M/6850M XT]\n"
    "\t\t1002 0e36  Radeon RX 6700 XT\n"
    "8086  Intel Corporation\n"
    "\t3e9b  CoffeeLake-H GT2 [UHD Graphics 630]\n"
    "10de  NVIDIA Corporation\n"
    "\t1f91  TU117M [GeForce GTX 1650 Mobile / Max-Q]\n"
    "\t2484  GA104 [GeForce RTX 3070]\n"
    "1af4  Red Hat, Inc.\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

// Vendor lines start at column 0 and device lines are indented by one tab. A device is looked up
// only under its own vendor, and "C" class lines must not be taken for vendors.
TEST(PciIds, NamesVendorAndDevice) {
  using ormlyn::options::pci_device_name;
  // The vendor name and device name are joined by one space, and the bracketed marketing name is
  // kept as written.
  EXPECT_EQ(pci_device_name(pci_ids, 0x10de, 0x2484),
            "NVIDIA Corporation GA104 [GeForce RTX 3070]");
  EXPECT_EQ(pci_device_name(pci_ids, 0x8086, 0x3e9b),
            "Intel Corporation CoffeeLake-H GT2 [UHD Graphics 630]");
  // A device id of another vendor is not this vendor's device.
  EXPECT_EQ(pci_device_name(pci_ids, 0x8086, 0x2484), "Intel Corporation Device 2484");
  // A known vendor with an unknown device falls back to "Device" plus the id as four lowercase hex
  // digits.
  EXPECT_EQ(pci_device_name(pci_ids, 0x1af4, 0x1050), "Red Hat, Inc. Device 1050");
  // An unknown vendor gives no name at all, not a fallback.
  EXPECT_EQ(pci_device_name(pci_ids, 0x1234, 0x1111), std::nullopt);
  // An empty database gives nullopt rather than a partial name.
  EXPECT_EQ(pci_device_name("", 0x10de, 0x2484), std::nullopt);
}

// Builds a sysfs-like tree under devices/<address>/ with class, vendor and device files. Each file
// holds one hex value with a trailing newline.
class PciDevices : public ::testing::Test {
 protected:
  void add(const std::string& address, const std::string& class_code, const std::string& vendor,
           const std::string& device) {
    test_support::write_file(dir_ / "devices" / address / "class", class_code + "\n");
    test_support::write_file(dir_ / "devices" / address / "vendor", vendor + "\n");
    test_support::write_file(dir_ / "devices" / address / "device", device + "\n");
  }
  // The database list starts with a path that does not exist, so the lookup must skip it and use
  // the second.
  std::optional<std::string> name() {
    test_support::write_file(dir_ / "pci.ids", pci_ids);
    const std::array<std::filesystem::path, 2> databases{dir_ / "missing.ids", dir_ / "pci.ids"};
    return ormlyn::options::pci_graphics_card_name(dir_ / "devices", databases);
  }

 private:
  test_support::TempDir dir_;
};

// Two display controllers sit off bus 00, and the lower address, 01:00.0, wins over 02:00.0. Its
// class 0x030200 still counts as a display controller. The 00:00.0 entry, whose class is not 03,
// is skipped.
TEST_F(PciDevices, PrefersACardBehindABridge) {
  add("0000:00:00.0", "0x060000", "0x8086", "0x3e10");
  add("0000:00:02.0", "0x030000", "0x8086", "0x3e9b");
  add("0000:01:00.0", "0x030200", "0x10de", "0x1f91");
  add("0000:02:00.0", "0x030000", "0x1002", "0x73df");
  EXPECT_EQ(name(), "NVIDIA Corporation TU117M [GeForce GTX 1650 Mobile / Max-Q]");
}

// The devices are created out of order, yet 00:02.0 wins over 00:03.0, so devices are ranked by
// address and not by creation. The 0x02 class device is ignored despite a known vendor.
TEST_F(PciDevices, TakesTheFirstWhenAllAreBuiltIn) {
  add("0000:00:03.0", "0x030000", "0x1af4", "0x1050");
  add("0000:00:02.0", "0x030000", "0x8086", "0x3e9b");
  add("0000:00:04.0", "0x020000", "0x10de", "0x2484");
  EXPECT_EQ(name(), "Intel Corporation CoffeeLake-H GT2 [UHD Graphics 630]");
}

// An empty devices folder gives nullopt. So do a non-display class and an unparsable class text.
TEST_F(PciDevices, AbsentWithoutADisplayController) {
  EXPECT_EQ(name(), std::nullopt);
  add("0000:00:04.0", "0x020000", "0x10de", "0x2484");
  add("0000:03:00.0", "garbage", "0x10de", "0x2484");
  EXPECT_EQ(name(), std::nullopt);
}

// Four threads ask for the name at once. Each must get the same value as the single device's name,
// and value_or("") makes an absent name compare as empty.
TEST(GpuDevices, OfferOnlyTheDefaultDeviceNamedOnce) {
  const auto devices = ormlyn::game_options::gpu_devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, "{00000000-0000-0000-0000-000000000000}");
  // Every thread sees the one answer the system gave.
  std::vector<std::optional<std::string>> names(4);
  std::vector<std::thread> threads;
  // `names` is sized before any thread starts, so each captured reference stays valid until join.
  for (auto& name : names) {
    threads.emplace_back([&name] { name = ormlyn::game_options::mac_gpu_name(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& name : names) EXPECT_EQ(name.value_or(""), devices[0].name);
}

}  // namespace
