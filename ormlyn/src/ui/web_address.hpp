#pragma once
// Which addresses from the page may reach the desktop's open command.

#include <optional>
#include <string>
#include <string_view>

namespace ormlyn::ui {

// An absolute http or https address with a host and no white space or control
// characters. Anything else (file:, javascript:, relative text, an option such as
// "--help") must not reach the open command.
bool is_web_address(std::string_view address);

// "scheme://host:port" of an address with an authority, scheme and host in lower
// case and the port written out (80 and 443 for http and https when absent); nothing
// for an address without one (about:blank, data:, relative text).
std::optional<std::string> web_origin(std::string_view address);

// The address's scheme and host alone, fit for the log: its user name, password,
// path, query and fragment may carry the player's secrets (a reset token, a session).
std::string loggable_address(std::string_view address);

}  // namespace ormlyn::ui
