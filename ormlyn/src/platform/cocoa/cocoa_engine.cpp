// The system's WebKit, found by its bundle identifier as the launcher's web view
// would load it.

#include "platform/cocoa/objc.hpp"
#include "platform/platform.hpp"

namespace ormlyn::platform {

Result<std::string> web_view_engine_version() {
  using namespace cocoa;
  AutoreleasePool pool;
  Id bundle = send<Id>(cls("NSBundle"), "bundleWithIdentifier:", ns_string("com.apple.WebKit"));
  if (!bundle) return fail("The system's WebKit framework (com.apple.WebKit) is missing");
  Id info = send<Id>(bundle, "infoDictionary");
  Id version = info ? send<Id>(info, "objectForKey:", ns_string("CFBundleVersion")) : nullptr;
  if (!version) return fail("The system's WebKit framework has no version");
  return utf8(version);
}

// AppKit and WebKit write to the system's log, not to the launcher's streams: there
// is nothing of theirs to discard.
void silence_toolkit_logging() {}

}  // namespace ormlyn::platform
