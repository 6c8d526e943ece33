#pragma once
// Which addresses from the page may reach the desktop's open command.

#include <string>
#include <string_view>

namespace ormlyn::ui {

// An absolute http or https address with a host and no white space or control
// characters. Anything else (file:, javascript:, relative text, an option such as
// "--help") must not reach the open command.
bool is_web_address(std::string_view address);

// The address without its query and fragment, fit for the log: a query may carry
// the player's tokens.
std::string loggable_address(std::string_view address);

}  // namespace ormlyn::ui
