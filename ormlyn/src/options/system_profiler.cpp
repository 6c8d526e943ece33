#include "options/system_profiler.hpp"

#include <nlohmann/json.hpp>

namespace ormlyn::options {
namespace {

std::optional<std::string> model_of(const nlohmann::json& display) {
  const auto model = display.find("sppci_model");
  if (model == display.end() || !model->is_string()) return std::nullopt;
  return model->get<std::string>();
}

}  // namespace

std::optional<std::string> gpu_name_from_system_profiler(std::string_view output) {
  const auto report = nlohmann::json::parse(output, nullptr, false);
  if (report.is_discarded() || !report.is_object()) return std::nullopt;
  const auto displays = report.find("SPDisplaysDataType");
  if (displays == report.end() || !displays->is_array()) return std::nullopt;
  for (const auto& display : *displays) {
    // The report ends its list of cards at the first entry that is not a card.
    if (!display.is_object() || display.empty()) break;
    const auto bus = display.find("sppci_bus");
    if (bus != display.end() && bus->is_string() && *bus == "spdisplays_builtin") continue;
    if (auto model = model_of(display)) return model;
    break;
  }
  // Only built-in graphics, or a separate card without a model: the first entry.
  if (!displays->empty() && displays->front().is_object()) return model_of(displays->front());
  return std::nullopt;
}

}  // namespace ormlyn::options
