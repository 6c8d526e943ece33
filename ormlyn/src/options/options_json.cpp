/*
 * Turns the options state into the page's JSON and checks the parameters the page sends back.
 * to_json keeps its four fields in a fixed order. parameters_object accepts only a JSON object.
 * parameter_faults walks every field instead of stopping at the first fault, and it adds at most
 * one message for each field whose kind is wrong or whose name is unknown.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/nearest_name.hpp"
#include "options/game_options.hpp"
#include "options/option_table.hpp"

namespace ormlyn::game_options {
namespace {

// A whole number the save takes: one that fits 64 signed bits.
bool is_saved_integer(const nlohmann::json& value) {
  if (!value.is_number_integer()) return false;
  // An unsigned JSON integer is refused only above 2^63 - 1, so 9223372036854775808 fails; every
  // negative integer is signed and passes.
  return !value.is_number_unsigned() ||
         value.get<std::uint64_t>() <=
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

nlohmann::ordered_json to_json(const OptionsState& state) {
  auto resolutions = nlohmann::ordered_json::array();
  // Each size becomes a two-element array such as [1920, 1080].
  for (const auto& [width, height] : state.resolutions) resolutions.push_back({width, height});
  auto devices = nlohmann::ordered_json::array();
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

std::vector<std::string> parameter_faults(const nlohmann::json::object_t& parameters) {
  std::vector<std::string_view> integers;
  for (const auto& entry : option_table) integers.push_back(entry.page_name);
  integers.push_back("hud_show");
  integers.push_back("hud_alpha");
  // Names a misspelt field can be matched to: the integer fields plus "device".
  auto known = integers;
  known.push_back("device");

  std::vector<std::string> faults;
  for (const auto& [name, value] : parameters) {
    // Shown as compact JSON, with ill-formed UTF-8 replaced so that dumping the value cannot
    // throw.
    const auto shown = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (name == "device") {
      if (!value.is_string()) faults.push_back(fmt::format("`device`: {} is not a text", shown));
    } else if (std::ranges::find(integers, name) != integers.end()) {
      if (!is_saved_integer(value)) {
        faults.push_back(fmt::format("`{}`: {} is not a whole number", name, shown));
      }
    } else if (auto near = nearest_name(name, known)) {
      faults.push_back(fmt::format("unknown field `{}`, did you mean '{}'?", name, *near));
    } else {
      faults.push_back(fmt::format("unknown field `{}`", name));
    }
  }
  return faults;
}

}  // namespace ormlyn::game_options
