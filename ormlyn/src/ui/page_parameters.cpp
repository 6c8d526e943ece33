/*
 * Reads the login and open_url parameters from either a JSON object with named string members or
 * an array of exactly that many strings. Anything else gives nullopt: a missing or non-string
 * member, a longer or shorter array, or null. Extra object members are ignored.
 */
#include "ui/page_parameters.hpp"

#include <nlohmann/json.hpp>

namespace ormlyn::ui {
namespace {

std::optional<std::string> string_at(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  // A present but non-string member counts as missing.
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool all_strings(const nlohmann::json& array, std::size_t count) {
  // For login, ["a","b","c"] fails here because its size is 3, not 2.
  if (array.size() != count) return false;
  for (const auto& element : array) {
    if (!element.is_string()) return false;
  }
  return true;
}

}  // namespace

std::optional<LoginParameters> LoginParameters::from_json(const nlohmann::json& parameters) {
  // The object form is tried first; both login and password must be strings.
  if (parameters.is_object()) {
    auto login = string_at(parameters, "login");
    auto password = string_at(parameters, "password");
    if (!login || !password) return std::nullopt;
    return LoginParameters{std::move(*login), std::move(*password)};
  }
  if (parameters.is_array() && all_strings(parameters, 2)) {
    return LoginParameters{parameters[0].get<std::string>(), parameters[1].get<std::string>()};
  }
  return std::nullopt;
}

std::optional<OpenUrlParameters> OpenUrlParameters::from_json(const nlohmann::json& parameters) {
  if (parameters.is_object()) {
    auto url = string_at(parameters, "url");
    if (!url) return std::nullopt;
    return OpenUrlParameters{std::move(*url)};
  }
  if (parameters.is_array() && all_strings(parameters, 1)) {
    return OpenUrlParameters{parameters[0].get<std::string>()};
  }
  return std::nullopt;
}

}  // namespace ormlyn::ui
