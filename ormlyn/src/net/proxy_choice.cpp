/*
 * Decides which proxy a URL goes through. When none of the listed variables is set, system_proxy
 * decides and the result is marked as not from the environment. Otherwise libcurl's URL parser
 * gives the scheme and host, the variable for that scheme is read with all_proxy as the fallback,
 * and the no_proxy list can drop the choice for the host. shown_proxy removes credentials for
 * messages.
 */
#include "net/proxy_choice.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "net/system_proxy.hpp"

namespace ormlyn::patcher {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, both when checking whether any variable is set and when
  // choosing.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string lower(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

// Whether the no_proxy list `list` exempts `host`.
bool exempt(const std::string& list, const std::string& host) {
  // Entries are split on commas and spaces, and the empty entries left by adjacent separators are
  // skipped. With ".example.org" and host "a.example.org", the dot is removed and the host matches
  // as a subdomain. "badexample.org" does not match because a dot must come before the name.
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto end = std::min(list.find_first_of(", ", start), list.size());
    std::string_view entry = std::string_view(list).substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.remove_prefix(1);
    const std::string name = lower(entry);
    if (host == name || (host.size() > name.size() && host.ends_with("." + name))) return true;
  }
  return false;
}

// The scheme and the host of `url`, lower case; empty when it does not parse.
std::pair<std::string, std::string> scheme_and_host(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  // When the URL does not parse, both parts are empty, so no scheme variable applies, and only a
  // "*" entry can exempt the host.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  const auto part = [&handle](CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK) return std::string();
    std::string copy = lower(text);
    curl_free(text);
    return copy;
  };
  return {part(CURLUPART_SCHEME), part(CURLUPART_HOST)};
}

}  // namespace

std::optional<ProxyChoice> choose_proxy(const std::string& url) {
  // Any of curl's variables set: the environment decides, the system is not asked.
  constexpr const char* names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                   "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  if (std::ranges::none_of(names, [](const char* name) { return variable(name).has_value(); })) {
    if (auto system = system_proxy(url)) return ProxyChoice{*system, false};
    return std::nullopt;
  }
  const auto [scheme, host] = scheme_and_host(url);
  std::optional<std::string> proxy;
  if (scheme == "http") {
    proxy = variable("http_proxy");
  } else if (scheme == "https") {
    // The lower-case name is tried first.
    proxy = variable("https_proxy").or_else([] { return variable("HTTPS_PROXY"); });
  }
  if (!proxy) proxy = variable("all_proxy").or_else([] { return variable("ALL_PROXY"); });
  const auto no_proxy = variable("no_proxy").or_else([] { return variable("NO_PROXY"); });
  if (!proxy || (no_proxy && exempt(*no_proxy, host))) return std::nullopt;
  return ProxyChoice{*proxy, true};
}

std::string shown_proxy(const std::string& proxy) {
  const auto authority = proxy.find("://") == std::string::npos ? 0 : proxy.find("://") + 3;
  const auto at = proxy.find('@', authority);
  const auto path = proxy.find('/', authority);
  if (at == std::string::npos || (path != std::string::npos && at > path)) return proxy;
  return proxy.substr(0, authority) + proxy.substr(at + 1);
}

}  // namespace ormlyn::patcher
