#pragma once
// The checks the sealing tool applies to the addresses of a configuration, beyond
// what the launcher needs to read it.

#include <optional>
#include <string>
#include <string_view>

namespace ormlyn {

// Why `text` is not an http or https address with a host, worded as the reader's
// "invalid value" messages are; nullopt when it is one. The slips operators make
// are caught (another scheme, none, no host, a space, a port that is no number);
// the characters of the host itself are left to the launcher's address parser.
[[nodiscard]] std::optional<std::string> address_fault(std::string_view text);

// As address_fault, and the address must end with "/": the names of patch files are
// resolved against it, and without the "/" they would be looked for one folder up.
[[nodiscard]] std::optional<std::string> folder_address_fault(std::string_view text);

}  // namespace ormlyn
