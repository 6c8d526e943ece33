#include "platform/cocoa/cocoa_application.hpp"

#include <string>

#include "platform/cocoa/appkit.hpp"

namespace ormlyn::platform::cocoa {
namespace {

std::function<void()>& reopen_handler() {
  static std::function<void()> handler;
  return handler;
}

Id application_delegate_class() {
  const std::string boolean = bool_encoding();
  static Id made = ClassBuilder("OrmlynApplicationDelegate", "NSObject")
                       .method(
                           "applicationShouldHandleReopen:hasVisibleWindows:",
                           +[](Id, Sel, Id, bool) -> bool {
                             if (reopen_handler()) reopen_handler()();
                             return false;  // the handler has shown what it wanted
                           },
                           (boolean + "@:@" + boolean).c_str())
                       // The window's close button is the handler's to answer, not AppKit's.
                       .method(
                           "applicationShouldTerminateAfterLastWindowClosed:",
                           +[](Id, Sel, Id) -> bool { return false; }, (boolean + "@:@").c_str())
                       .protocol("NSApplicationDelegate")
                       .finish();
  return made;
}

Id menu_item(const char* title, Selector action, const char* key) {
  Id item = send<Id>(cls("NSMenuItem"), "alloc");
  item = send<Id>(item, "initWithTitle:action:keyEquivalent:", ns_string(title), action.get(),
                  ns_string(key));
  return send<Id>(item, "autorelease");
}

// Command-C, -V, -X, -A, -Z reach the web view's text fields only through menu items
// with those keys.
Id main_menu() {
  Id edit = send<Id>(send<Id>(cls("NSMenu"), "alloc"), "initWithTitle:", ns_string("Edit"));
  send(edit, "addItem:", menu_item("Undo", "undo:", "z"));
  send(edit, "addItem:", menu_item("Redo", "redo:", "Z"));
  send(edit, "addItem:", menu_item("Cut", "cut:", "x"));
  send(edit, "addItem:", menu_item("Copy", "copy:", "c"));
  send(edit, "addItem:", menu_item("Paste", "paste:", "v"));
  send(edit, "addItem:", menu_item("Select All", "selectAll:", "a"));
  Id edit_item = send<Id>(send<Id>(cls("NSMenuItem"), "alloc"),
                          "initWithTitle:action:keyEquivalent:", ns_string("Edit"), Sel{nullptr},
                          ns_string(""));
  send(edit_item, "setSubmenu:", edit);
  send(edit, "release");
  Id menu = send<Id>(send<Id>(cls("NSMenu"), "alloc"), "initWithTitle:", ns_string(""));
  send(menu, "addItem:", edit_item);
  send(edit_item, "release");
  return send<Id>(menu, "autorelease");
}

}  // namespace

void start_application(std::function<void()> on_reopen) {
  reopen_handler() = std::move(on_reopen);
  static bool started = [] {
    runtime::start_process();
    AutoreleasePool pool;
    Id app = application();
    // A program started outside a bundle would otherwise get no Dock icon and no focus.
    if (send<bool>(app, "respondsToSelector:", Selector("setActivationPolicy:").get())) {
      send<bool>(app, "setActivationPolicy:", activation_policy_regular);
    }
    // The application keeps a weak reference: the delegate lives as long as the process.
    send(app, "setDelegate:", send<Id>(application_delegate_class(), "new"));
    send(app, "setMainMenu:", main_menu());
    return true;
  }();
  (void)started;
}

}  // namespace ormlyn::platform::cocoa
