/*
 * Finds the proxy that macOS's system network settings name for a URL. It copies the settings
 * dictionary and chooses the HTTPS or HTTP entries by the URL's scheme. When that proxy is enabled
 * it builds "host:port", or the bare host when no port is set, and drops it again when the URL's
 * host matches an entry of the exceptions list. The helpers read CoreFoundation strings and
 * numbers as std::string and int, giving empty or 0 for anything missing.
 */
#include "net/system_proxy.hpp"

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>

#include <string_view>

namespace ormlyn::patcher {
namespace {

std::string text(CFStringRef string) {
  if (!string) return {};
  // A string longer than 1023 UTF-8 bytes does not fit, so CFStringGetCString fails and it reads
  // as empty.
  char buffer[1024];
  if (!CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8)) return {};
  return buffer;
}

int number(CFNumberRef value) {
  int result = 0;
  // A missing number reads as 0, which the caller takes as disabled or as no port.
  if (value) CFNumberGetValue(value, kCFNumberIntType, &result);
  return result;
}

// The host of an absolute http(s) URL, without user, port or path.
std::string host_of(std::string_view url) {
  const auto start = url.find("://");
  if (start == std::string_view::npos) return {};
  url.remove_prefix(start + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) return std::string(url.substr(1, url.find(']') - 1));
  return std::string(url.substr(0, url.find(':')));
}

// Whether an entry of the settings' exceptions list ("*.example.com", "example.com")
// covers `host`.
bool excepted(const std::string& host, std::string_view pattern) {
  // "*.example.com" loses only its "*", leaving ".example.com", which matches any subdomain by
  // suffix and also "example.com" itself; comparisons are case-sensitive.
  if (pattern.starts_with("*.")) pattern.remove_prefix(1);
  if (pattern.starts_with('.')) return host.ends_with(pattern) || host == pattern.substr(1);
  return host == pattern;
}

}  // namespace

std::optional<std::string> system_proxy(const std::string& url) {
  CFDictionaryRef settings = CFNetworkCopySystemProxySettings();
  if (!settings) return std::nullopt;
  // Any scheme other than https, including ones that are not HTTP at all, uses the HTTP entries.
  const bool https = url.starts_with("https:");
  const auto get = [&](CFStringRef key) { return CFDictionaryGetValue(settings, key); };
  std::optional<std::string> proxy;
  if (number(static_cast<CFNumberRef>(
          get(https ? kCFNetworkProxiesHTTPSEnable : kCFNetworkProxiesHTTPEnable))) != 0) {
    const auto host = text(static_cast<CFStringRef>(
        get(https ? kCFNetworkProxiesHTTPSProxy : kCFNetworkProxiesHTTPProxy)));
    const int port = number(static_cast<CFNumberRef>(
        get(https ? kCFNetworkProxiesHTTPSPort : kCFNetworkProxiesHTTPPort)));
    // An enabled proxy with no host name gives no proxy.
    if (!host.empty()) proxy = port > 0 ? host + ":" + std::to_string(port) : host;
  }
  if (proxy) {
    const std::string target = host_of(url);
    if (auto exceptions = static_cast<CFArrayRef>(get(kCFNetworkProxiesExceptionsList))) {
      for (CFIndex i = 0; i < CFArrayGetCount(exceptions); ++i) {
        const auto pattern = text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(exceptions, i)));
        if (excepted(target, pattern)) proxy.reset();
      }
    }
  }
  // The settings dictionary comes from a Copy function and is released here; the values read
  // through get are not retained and are used only before this point.
  CFRelease(settings);
  return proxy;
}

}  // namespace ormlyn::patcher
