#include "ui/web_address.hpp"

#include <algorithm>
#include <cctype>

namespace ormlyn::ui {
namespace {

bool starts_with_scheme(std::string_view address, std::string_view scheme) {
  if (address.size() < scheme.size()) return false;
  return std::equal(scheme.begin(), scheme.end(), address.begin(), [](char expected, char seen) {
    return expected == std::tolower(static_cast<unsigned char>(seen));
  });
}

}  // namespace

bool is_web_address(std::string_view address) {
  std::string_view rest;
  if (starts_with_scheme(address, "https://")) {
    rest = address.substr(8);
  } else if (starts_with_scheme(address, "http://")) {
    rest = address.substr(7);
  } else {
    return false;
  }
  const auto host_end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, host_end);
  const auto host = authority.substr(
      authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  if (host.empty() || host.front() == ':') return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

std::string loggable_address(std::string_view address) {
  return std::string(address.substr(0, address.find_first_of("?#")));
}

}  // namespace ormlyn::ui
