/*
 * Three independent checks on addresses. is_web_address gates what may be opened, web_origin
 * normalises an address to scheme, host and port, and loggable_address cuts one down to scheme and
 * host. Each splits off the authority by hand: the authority ends at the first '/', '?' or '#'
 * (the last two also stop at a backslash), and any user part up to the last '@' is dropped.
 */
#include "ui/web_address.hpp"

#include <algorithm>
#include <cctype>

namespace ormlyn::ui {
namespace {

// Only the seen character is lowered, so the expected scheme must be written in lower case; the
// size check keeps std::equal within a short address.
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
  // The whole address is scanned, not just the host: a space, a control byte or DEL anywhere
  // rejects it.
  return std::none_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

std::optional<std::string> web_origin(std::string_view address) {
  const auto separator = address.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  std::string scheme(address.substr(0, separator));
  for (char& c : scheme) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return std::nullopt;
    c = static_cast<char>(std::tolower(byte));
  }
  auto authority = address.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // Without ']' the search gives npos, and npos + 1 wraps to zero, which the next line catches; an
  // unbracketed host ends at its first ':', or covers the whole authority when there is none.
  const auto host_end = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  if (host_end == 0) return std::nullopt;  // "]" missing
  std::string host(authority.substr(0, host_end));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string port;
  if (host_end < authority.size()) {
    if (authority[host_end] != ':') return std::nullopt;
    port = authority.substr(host_end + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
  }
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + host + ":" + port;
}

std::string loggable_address(std::string_view address) {
  const auto scheme_end = address.find(':');
  const auto scheme = address.substr(0, scheme_end);
  // The scheme must start with a letter and hold only letters, digits, '+', '-' and '.'; otherwise
  // only a fixed placeholder is logged.
  const bool has_scheme =
      scheme_end != std::string_view::npos && !scheme.empty() &&
      std::isalpha(static_cast<unsigned char>(scheme.front())) &&
      std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  if (!has_scheme) return "(an address without a scheme)";
  std::string out(scheme);
  auto rest = address.substr(scheme_end + 1);
  // An address such as mailto: or data: has no '//' and is logged as its scheme and colon alone.
  if (!rest.starts_with("//")) return out + ":";
  rest.remove_prefix(2);
  auto host = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  out += "://";
  // Control characters would let an address forge lines of the log.
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  return out;
}

}  // namespace ormlyn::ui
