#include "platform/cocoa/cocoa_desktop.hpp"

#include <spdlog/spdlog.h>

#include "platform/cocoa/appkit.hpp"
#include "platform/open_command.hpp"

namespace ormlyn::platform::cocoa {
namespace {

constexpr NSInteger first_button = 1000;  // NSAlertFirstButtonReturn
constexpr NSInteger modal_ok = 1;         // NSModalResponseOK
constexpr NSUInteger alert_warning = 0;   // NSAlertStyleWarning
constexpr NSUInteger alert_critical = 2;  // NSAlertStyleCritical

// "*.thor" as the panel wants it: the extension alone. Empty for patterns that are not
// one extension, which then allow every file.
std::string_view extension_of(std::string_view pattern) {
  if (!pattern.starts_with("*.")) return {};
  pattern.remove_prefix(2);
  if (pattern.find_first_of("*?[./") != std::string_view::npos) return {};
  return pattern;
}

}  // namespace

bool CocoaDesktop::message_box(const MessageBox& box) {
  AutoreleasePool pool;
  // The log keeps what the user was shown.
  spdlog::info("Message box \"{}\": {}", box.title, box.text);
  Retained alert = Retained::adopt(send<Id>(cls("NSAlert"), "new"));
  // Alerts have no title bar: the title is the alert's headline.
  send(alert.get(), "setMessageText:", ns_string(box.title));
  send(alert.get(), "setInformativeText:", ns_string(box.text));
  send(alert.get(), "setAlertStyle:", box.icon == Icon::Error ? alert_critical : alert_warning);
  if (box.buttons == Buttons::Ok) {
    send<Id>(alert.get(), "addButtonWithTitle:", ns_string("OK"));
    (void)send<NSInteger>(alert.get(), "runModal");
    return true;
  }
  // The first button is the default one (Return); Escape answers the other.
  const bool yes_first = box.default_yes;
  send<Id>(alert.get(), "addButtonWithTitle:", ns_string(yes_first ? "Yes" : "No"));
  Id second = send<Id>(alert.get(), "addButtonWithTitle:", ns_string(yes_first ? "No" : "Yes"));
  send(second, "setKeyEquivalent:", ns_string("\033"));
  const NSInteger answer = send<NSInteger>(alert.get(), "runModal");
  return (answer == first_button) == yes_first;
}

std::optional<std::filesystem::path> CocoaDesktop::open_file_dialog(std::string_view title,
                                                                    const FileFilter& filter) {
  AutoreleasePool pool;
  Id panel = send<Id>(cls("NSOpenPanel"), "openPanel");
  send(panel, "setTitle:", ns_string(title));
  send(panel, "setCanChooseFiles:", true);
  send(panel, "setCanChooseDirectories:", false);
  send(panel, "setAllowsMultipleSelection:", false);
  const auto extension = extension_of(filter.pattern);
  if (!extension.empty()) {
    send(panel, "setAllowedFileTypes:",
         send<Id>(cls("NSArray"), "arrayWithObject:", ns_string(extension)));
  }
  if (send<NSInteger>(panel, "runModal") != modal_ok) return std::nullopt;
  Id urls = send<Id>(panel, "URLs");
  if (!urls || send<NSUInteger>(urls, "count") == 0) return std::nullopt;
  const auto path = utf8(send<Id>(send<Id>(urls, "objectAtIndex:", NSUInteger{0}), "path"));
  if (path.empty()) return std::nullopt;
  return std::filesystem::path(path);
}

Result<void> CocoaDesktop::open_address(std::string_view address) {
  return run_open_command("open", address);
}

}  // namespace ormlyn::platform::cocoa
