// The WebKitGTK engine check and the silencing of GLib's log messages.

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"

namespace ormlyn::platform {

Result<std::string> web_view_engine_version() {
  // The library is linked in, but pages render in its web-process helper, which
  // comes from a separate package: without it no page can ever load. WebKit looks
  // for it where WEBKIT_EXEC_PATH says, else in its installation folder.
  const char* override_directory = std::getenv("WEBKIT_EXEC_PATH");
  const std::filesystem::path directory =
      override_directory && *override_directory ? override_directory : ORMLYN_WEBKIT_EXEC_DIR;
  const auto helper = directory / "WebKitWebProcess";
  if (::access(helper.c_str(), X_OK) != 0) {
    return fail("The web engine's helper " + helper.string() + " is missing");
  }
  return std::string(ORMLYN_WEBKIT_VERSION);
}

void silence_toolkit_logging() {
  g_log_set_writer_func(
      +[](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
      nullptr, nullptr);
  g_log_set_default_handler(
      +[](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
}

}  // namespace ormlyn::platform
