#include "options/game_options.hpp"
#include "options/option_table.hpp"
#include "platform/graphics_card.hpp"

namespace ormlyn::game_options {

std::optional<std::string> mac_gpu_name() {
  // A function-local static is initialised exactly once, even when several threads
  // call at the same time, so the system is asked once per process.
  static const std::optional<std::string> name = platform::graphics_card_name();
  return name;
}

std::vector<GpuDevice> gpu_devices() {
  return {{std::string(zero_guid), mac_gpu_name().value_or("")}};
}

}  // namespace ormlyn::game_options
