#pragma once
// The proxy the operating system's network settings name for an address, for
// systems where programs are expected to read them (macOS). Proxy environment
// variables, which curl reads itself, take precedence over it.

#include <optional>
#include <string>

namespace ormlyn::patcher {

// The proxy ("host:port", as curl takes it) for requests to `url`, or nullopt for a
// direct connection.
std::optional<std::string> system_proxy(const std::string& url);

}  // namespace ormlyn::patcher
