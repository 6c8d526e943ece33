#include "options/game_options.hpp"

namespace ormlyn::game_options {

nlohmann::json to_json(const OptionsState& state) {
  auto resolutions = nlohmann::json::array();
  for (const auto& [width, height] : state.resolutions) resolutions.push_back({width, height});
  auto devices = nlohmann::json::array();
  for (const auto& device : state.devices) {
    devices.push_back({{"id", device.id}, {"name", device.name}});
  }
  return {{"options", state.options},
          {"resolutions", std::move(resolutions)},
          {"device", state.device},
          {"devices", std::move(devices)}};
}

Result<nlohmann::json::object_t> parameters_object(const nlohmann::json& parameters) {
  if (!parameters.is_object()) {
    return fail(std::string("Pengaturan yang dikirim bukan objek JSON, melainkan ") +
                parameters.type_name());
  }
  return parameters.get<nlohmann::json::object_t>();
}

}  // namespace ormlyn::game_options
