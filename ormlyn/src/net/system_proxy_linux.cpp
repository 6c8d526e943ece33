#include "net/system_proxy.hpp"

namespace ormlyn::patcher {

// Desktop proxy settings on Linux reach programs through the environment
// variables curl reads itself.
std::optional<std::string> system_proxy(const std::string&) {
  return std::nullopt;
}

}  // namespace ormlyn::patcher
