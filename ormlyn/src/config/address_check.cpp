/*
 * Checks the text of an http or https address by slicing it with string views, without building a
 * parsed address. address_fault stops at the first fault among empty text, a space or control
 * character, a missing or other scheme, an empty host and a malformed port. It returns that fault
 * as an "invalid value" message quoting the text. folder_address_fault adds the trailing-slash
 * rule on top.
 */
#include "config/address_check.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace ormlyn {
namespace {

constexpr std::string_view expected = "expected an http:// or https:// address with a host";

std::string invalid(std::string_view text, std::string_view why) {
  return fmt::format("invalid value: `{}`, {} ({})", text, expected, why);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // ASCII-only lowering: only 'A' to 'Z' shift by 32, so "HTTPS" matches "https".
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// A port is one to five digits naming 0 to 65535; an empty port is the scheme's.
bool valid_port(std::string_view port) {
  if (port.empty()) return true;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // "65536" parses but exceeds the limit, and "80x" stops from_chars short of the end; both are
  // refused.
  return error == std::errc() && end == port.data() + port.size() && port.size() <= 5 &&
         value <= 65535;
}

}  // namespace

std::optional<std::string> address_fault(std::string_view text) {
  if (text.empty()) return fmt::format("invalid value: empty text, {}", expected);
  for (char c : text) {
    // Bytes above 0x7F pass, since the cast makes them large unsigned values.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) {
      return invalid(text, "it holds a space or a control character");
    }
  }
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) return invalid(text, "it has no scheme");
  const auto scheme = text.substr(0, separator);
  if (!equals_ignoring_case(scheme, "http") && !equals_ignoring_case(scheme, "https")) {
    return invalid(text, fmt::format("the scheme is `{}`", scheme));
  }
  auto authority = text.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' ends any user part: "u:p@h:8080" leaves "h:8080".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed host keeps its brackets, and only a colon after ']' starts a port; "[]" counts as
  // no host.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return invalid(text, "its IPv6 host has no `]`");
    host = authority.substr(0, close + 1);
    const auto rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return invalid(text, "it names no valid host");
    if (!rest.empty()) port = rest.substr(1);
    if (host.size() == 2) host = {};
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return invalid(text, "it names no host");
  if (!valid_port(port)) return invalid(text, fmt::format("the port `{}` is not a number", port));
  return std::nullopt;
}

std::optional<std::string> folder_address_fault(std::string_view text) {
  if (auto fault = address_fault(text)) return fault;
  if (!text.ends_with('/')) {
    return fmt::format("invalid value: `{}`, expected a folder's address, ending in `/`", text);
  }
  return std::nullopt;
}

}  // namespace ormlyn
