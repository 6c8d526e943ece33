#pragma once
// Which proxy a request goes through: the one the environment names for its address,
// as curl reads the variables itself, or else the one the system's settings name.
// Known to the transfer so that a proxy that cannot be reached is named as such,
// not taken for the server behind it.

#include <optional>
#include <string>

namespace ormlyn::patcher {

struct ProxyChoice {
  std::string proxy;              // as configured, possibly with a user name and password
  bool from_environment = false;  // curl reads it itself; otherwise it must be set
};

// The proxy for requests to `url`, or nothing for a direct connection. The
// environment's variables, as curl 7 reads them: "http_proxy" (lower case only) for
// http, "https_proxy" or "HTTPS_PROXY" for https, else "all_proxy" or "ALL_PROXY";
// none for a host "no_proxy" or "NO_PROXY" names ("*", the host, or a domain above
// it). When the environment names none of these, the system's proxy.
std::optional<ProxyChoice> choose_proxy(const std::string& url);

// A proxy as messages show it: without a user name or password.
std::string shown_proxy(const std::string& proxy);

}  // namespace ormlyn::patcher
