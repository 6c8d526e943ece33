#pragma once
// The parameters of the page's JSON calls, in both the forms the page may send.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace ormlyn::ui {

// {"login": ..., "password": ...} or [login, password]. The password goes to the
// game only: never log or show it.
struct LoginParameters {
  std::string login;
  std::string password;

  static std::optional<LoginParameters> from_json(const nlohmann::json& parameters);
};

// {"url": ...} or [url].
struct OpenUrlParameters {
  std::string url;

  static std::optional<OpenUrlParameters> from_json(const nlohmann::json& parameters);
};

}  // namespace ormlyn::ui
