#pragma once
// CFNetwork as the macOS SDK declares it: only what the macOS sources use, under the
// name of the header that declares it there.
#include <CoreFoundation/CoreFoundation.h>

extern "C" {

// CFProxySupport.h (macOS 10.6 and later). The caller releases the dictionary.
CFDictionaryRef CFNetworkCopySystemProxySettings(void);
extern const CFStringRef kCFNetworkProxiesExceptionsList;
extern const CFStringRef kCFNetworkProxiesHTTPEnable;
extern const CFStringRef kCFNetworkProxiesHTTPProxy;
extern const CFStringRef kCFNetworkProxiesHTTPPort;
extern const CFStringRef kCFNetworkProxiesHTTPSEnable;
extern const CFStringRef kCFNetworkProxiesHTTPSProxy;
extern const CFStringRef kCFNetworkProxiesHTTPSPort;
}
