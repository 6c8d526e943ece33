#pragma once
// Stand-ins for WebKit's classes, registered at run time under WebKit's names where
// WebKit is absent (GNUstep). They record each message the backend sends them, with
// its arguments as text, and let the test play WebKit's part: post a page message,
// ask for a new window, finish a load.

#include <ostream>
#include <string>
#include <vector>

#include "platform/cocoa/objc.hpp"

namespace ormlyn::platform::testing {

using cocoa::Id;

struct Recorded {
  std::string owner;      // the class the stand-in plays
  std::string selector;   // as sent
  std::string arguments;  // the arguments as text, separated by '|'
  bool operator==(const Recorded&) const = default;
};
inline void PrintTo(const Recorded& call, std::ostream* out) {
  *out << call.owner << " " << call.selector << " " << call.arguments;
}

// Registers the classes once per process and forgets what was recorded so far.
void use_stand_in_webkit();
const std::vector<Recorded>& recorded();
// The recorded calls of one selector, in order.
std::vector<Recorded> recorded(const std::string& selector);

// The last view made, and WebKit's side of it.
struct StandInView {
  Id view = nullptr;
  Id ui_delegate = nullptr;
  Id navigation_delegate = nullptr;
  Id message_handler = nullptr;  // the one under the name "ipc", while registered
  Id controller = nullptr;
};
StandInView last_view();

// WebKit calling the backend, as a page would make it.
// A message from the page's main frame at `document`, or from a frame inside it.
void post_page_message(const StandInView& view, Id body,
                       const std::string& document = "http://127.0.0.1/", bool main_frame = true);
// window.open(address): the view the delegate returned (nil refuses).
Id open_window(const StandInView& view, const std::string& address);
// A link to `address` with a target frame or none (a new window): the policy given.
long decide_policy(const StandInView& view, const std::string& address, bool has_target_frame);
void finish_navigation(const StandInView& view);
// A navigation that failed before its page arrived (`provisional`) or after, with an
// NSError of that domain, code and description.
void fail_navigation(const StandInView& view, const std::string& domain, long code,
                     const std::string& description, bool provisional = true);
// The server's answer for the main frame or a frame inside it: the policy given.
long decide_response_policy(const StandInView& view, const std::string& address, long status,
                            bool main_frame = true);

}  // namespace ormlyn::platform::testing
