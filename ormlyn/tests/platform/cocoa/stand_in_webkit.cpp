/*
 * Registers Objective-C classes under WebKit's names, such as WKWebView and
 * WKUserContentController, plus the objects they hand out. Each of their methods appends its
 * owner, selector and a text form of its arguments to one shared record. use_stand_in_webkit must
 * run before a web view is made: it registers the classes once per process and empties the record
 * and the last view. Building a view fills view_state, which last_view copies out. The driver
 * functions at the end then call the delegates and message handler it holds, as WebKit would.
 */
#include "platform/cocoa/stand_in_webkit.hpp"

#include <fmt/format.h>

#include <map>

namespace ormlyn::platform::testing {
namespace {

using namespace cocoa;

// Class methods live on the metaclass, so dataStoreForIdentifier: is added to what this returns.
extern "C" Id objc_getMetaClass(const char* name);
// Used to reach NSView's own initWithFrame: from the subclass's initializer, as a call to super
// would.
extern "C" Imp class_getMethodImplementation(Id cls, Sel name);
// Foundation's key of an error's description, whose text differs between libraries.
extern "C" Id NSLocalizedDescriptionKey;

// Every call in order; emptied only by use_stand_in_webkit.
std::vector<Recorded> calls;
// The last view made and what was registered on it; each new view's calls overwrite its fields.
StandInView view_state;
// WebKit's objects that the stand-ins give out, by their owner.
std::map<Id, Id> controller_of;       // configuration -> controller
// The text addUserScript: records, e.g. "window.started = true;|0|1" for document start in the
// main frame only.
std::map<Id, std::string> source_of;  // user script -> "source|time|main frame only"
std::map<Id, Id> body_of;             // message -> body
std::map<Id, Id> request_of;          // navigation action or frame -> request
std::map<Id, Id> target_of;           // navigation action -> target frame
std::map<Id, Id> frame_of;            // message -> frame
// Read by isMainFrame and isForMainFrame; an object not in the map reads false, since operator[]
// inserts a default.
std::map<Id, bool> main_frame_of;     // frame or navigation response -> whether of the main one
std::map<Id, Id> response_of;         // navigation response -> URL response

Sel sel(const char* name) {
  return sel_registerName(name);
}
template <class R = void, class... A>
R call(Id receiver, const char* selector, A... arguments) {
  return send_selector<R>(receiver, sel(selector), arguments...);
}
// A nil string reads as "nil", so a missing argument still gives a comparable record.
std::string text(Id string) {
  return string ? utf8(string) : "nil";
}
// sel_getName turns the selector back into its text, so the record holds e.g. "loadRequest:".
void record(const char* owner, Sel selector, std::string arguments = {}) {
  calls.push_back({owner, sel_getName(selector), std::move(arguments)});
}
// Four decimal places, the same format the test builds from its byte values, so both sides round
// alike.
std::string colour_text(Id colour) {
  return fmt::format("{:.4f},{:.4f},{:.4f}", call<CGFloat>(colour, "redComponent"),
                     call<CGFloat>(colour, "greenComponent"),
                     call<CGFloat>(colour, "blueComponent"));
}

Id make_class(const char* name, const char* superclass) {
  Id made = objc_allocateClassPair(objc_getClass(superclass), name, 0);
  objc_registerClassPair(made);
  return made;
}
template <class F>
void add(Id cls, const char* selector, F* function, const char* types) {
  // The types string is the runtime's type encoding of the return, then self, _cmd and the
  // arguments: "@@:" returns an object and takes nothing more, "v@:@" takes one object and returns
  // nothing, "c" is the bool and "q" the NSInteger.
  class_addMethod(cls, sel(selector), reinterpret_cast<Imp>(function), types);
}

void register_classes() {
  Id configuration = make_class("WKWebViewConfiguration", "NSObject");
  add(
      configuration, "userContentController",
      +[](Id self, Sel cmd) -> Id {
        record("WKWebViewConfiguration", cmd);
        auto& controller = controller_of[self];
        // One controller per configuration, made on first ask and kept, so repeated calls give the
        // backend the same object for its scripts and handler.
        if (!controller) controller = call<Id>(objc_getClass("WKUserContentController"), "new");
        return controller;
      },
      "@@:");
  add(
      configuration, "setWebsiteDataStore:",
      +[](Id, Sel cmd, Id store) {
        record("WKWebViewConfiguration", cmd, store ? "store" : "nil");
      },
      "v@:@");
  add(
      configuration, "setValue:forKey:",
      +[](Id, Sel cmd, Id value, Id key) {
        // Records the value as YES or NO through boolValue, then the key.
        record("WKWebViewConfiguration", cmd,
               fmt::format("{}|{}", call<bool>(value, "boolValue") ? "YES" : "NO", text(key)));
      },
      "v@:@@");

  Id controller = make_class("WKUserContentController", "NSObject");
  add(
      controller, "addScriptMessageHandler:name:",
      +[](Id self, Sel cmd, Id handler, Id name) {
        record("WKUserContentController", cmd, text(name));
        // Kept so post_page_message can pass it back as the sender of the message.
        view_state.controller = self;
        // Only the "ipc" handler is retained and kept for post_page_message; a handler under any
        // other name is only recorded.
        if (text(name) == "ipc") view_state.message_handler = call<Id>(handler, "retain");
      },
      "v@:@@");
  add(
      controller, "removeScriptMessageHandlerForName:",
      +[](Id, Sel cmd, Id name) {
        record("WKUserContentController", cmd, text(name));
        // Releases the retain taken at registration and nulls the slot, which the teardown test
        // reads.
        if (text(name) == "ipc" && view_state.message_handler) {
          call(view_state.message_handler, "release");
          view_state.message_handler = nullptr;
        }
      },
      "v@:@");
  // Records the text saved for the script at its init, so the record shows source, time and
  // main-frame flag rather than an object.
  add(
      controller, "addUserScript:",
      +[](Id, Sel cmd, Id script) { record("WKUserContentController", cmd, source_of[script]); },
      "v@:@");

  Id script = make_class("WKUserScript", "NSObject");
  add(
      script, "initWithSource:injectionTime:forMainFrameOnly:",
      +[](Id self, Sel cmd, Id source, NSInteger time, bool main_frame_only) -> Id {
        // The injection time is written as its number and the flag as 1 or 0.
        source_of[self] = fmt::format("{}|{}|{}", text(source), time, main_frame_only ? 1 : 0);
        record("WKUserScript", cmd, source_of[self]);
        return self;
      },
      "@@:@qc");

  Id store = make_class("WKWebsiteDataStore", "NSObject");
  // A class method, hence added to the metaclass; the identifier is an NSUUID and is recorded as
  // its UUIDString.
  add(
      objc_getMetaClass("WKWebsiteDataStore"), "dataStoreForIdentifier:",
      +[](Id cls, Sel cmd, Id identifier) -> Id {
        record("WKWebsiteDataStore", cmd, text(call<Id>(identifier, "UUIDString")));
        // Returned autoreleased, so the caller must retain it to keep it past the current pool.
        return call<Id>(call<Id>(cls, "new"), "autorelease");
      },
      "@@:@");
  (void)store;

  Id view = make_class("WKWebView", "NSView");
  add(
      view, "initWithFrame:configuration:",
      +[](Id self, Sel cmd, NSRect frame, Id config) -> Id {
        // The frame size is recorded as widthxheight, e.g. 640x480 for the test window, and the
        // configuration only as present or nil.
        record("WKWebView", cmd,
               fmt::format("{}x{}|{}", frame.size.width, frame.size.height,
                           config ? "config" : "nil"));
        // Taken from NSView so the view is set up as any NSView, as a super call would.
        auto init = reinterpret_cast<Id (*)(Id, Sel, NSRect)>(
            class_getMethodImplementation(objc_getClass("NSView"), sel("initWithFrame:")));
        self = init(self, sel("initWithFrame:"), frame);
        // The view the backend must place in the window; the test compares it with the window's
        // contentView.
        view_state.view = self;
        return self;
      },
      "@@:{_NSRect={_NSPoint=dd}{_NSSize=dd}}@");
  add(
      view, "setUIDelegate:",
      +[](Id, Sel cmd, Id delegate) {
        record("WKWebView", cmd, delegate ? "delegate" : "nil");
        // Kept unretained; open_window and the policy helpers call into it, and teardown is seen
        // in the record as a final "nil".
        view_state.ui_delegate = delegate;
      },
      "v@:@");
  add(
      view, "setNavigationDelegate:",
      +[](Id, Sel cmd, Id delegate) {
        record("WKWebView", cmd, delegate ? "delegate" : "nil");
        view_state.navigation_delegate = delegate;
      },
      "v@:@");
  add(
      view, "setUnderPageBackgroundColor:",
      +[](Id, Sel cmd, Id colour) { record("WKWebView", cmd, colour_text(colour)); }, "v@:@");
  add(
      view, "loadRequest:",
      +[](Id, Sel cmd, Id request) -> Id {
        record("WKWebView", cmd, text(call<Id>(call<Id>(request, "URL"), "absoluteString")));
        // Returns nil where a navigation would be; finish_navigation likewise passes nil.
        return nullptr;
      },
      "@@:@");
  add(
      view, "loadHTMLString:baseURL:",
      +[](Id, Sel cmd, Id html, Id base) -> Id {
        // The base URL is recorded only as base or nil.
        record("WKWebView", cmd, fmt::format("{}|{}", text(html), base ? "base" : "nil"));
        return nullptr;
      },
      "@@:@@");
  add(
      view, "evaluateJavaScript:completionHandler:",
      +[](Id, Sel cmd, Id script, Id handler) {
        // Records only whether a completion handler came with the script.
        record("WKWebView", cmd, fmt::format("{}|{}", text(script), handler ? "handler" : "nil"));
      },
      "v@:@@?");

  Id message = make_class("WKScriptMessage", "NSObject");
  add(
      message, "body",
      +[](Id self, Sel cmd) -> Id {
        record("WKScriptMessage", cmd);
        // Returns what post_page_message stored for this message, string or not.
        return body_of[self];
      },
      "@@:");
  Id action = make_class("WKNavigationAction", "NSObject");
  add(
      action, "request",
      +[](Id self, Sel cmd) -> Id {
        record("WKNavigationAction", cmd);
        return request_of[self];
      },
      "@@:");
  add(
      action, "targetFrame",
      +[](Id self, Sel cmd) -> Id {
        record("WKNavigationAction", cmd);
        // nil for an action built with has_target_frame false, as for a target=_blank link.
        return target_of[self];
      },
      "@@:");
  Id frame = make_class("WKFrameInfo", "NSObject");
  add(
      frame, "isMainFrame",
      +[](Id self, Sel cmd) -> bool {
        record("WKFrameInfo", cmd);
        return main_frame_of[self];
      },
      "c@:");
  add(
      frame, "request",
      +[](Id self, Sel cmd) -> Id {
        record("WKFrameInfo", cmd);
        return request_of[self];
      },
      "@@:");
  Id navigation_response = make_class("WKNavigationResponse", "NSObject");
  add(
      navigation_response, "isForMainFrame",
      +[](Id self, Sel cmd) -> bool {
        record("WKNavigationResponse", cmd);
        return main_frame_of[self];
      },
      "c@:");
  add(
      navigation_response, "response",
      +[](Id self, Sel cmd) -> Id {
        record("WKNavigationResponse", cmd);
        return response_of[self];
      },
      "@@:");
  add(
      message, "frameInfo",
      +[](Id self, Sel cmd) -> Id {
        record("WKScriptMessage", cmd);
        return frame_of[self];
      },
      "@@:");
}

// Address to NSURL to NSURLRequest, both from convenience constructors, so callers hold a pool.
Id request_for(const std::string& address) {
  Id url = call<Id>(objc_getClass("NSURL"), "URLWithString:", ns_string(address));
  return call<Id>(objc_getClass("NSURLRequest"), "requestWithURL:", url);
}

Id navigation_action(const std::string& address, bool has_target_frame) {
  // A new autoreleased action whose request and target frame the getters above read from the maps.
  Id action = call<Id>(call<Id>(objc_getClass("WKNavigationAction"), "new"), "autorelease");
  request_of[action] = request_for(address);
  target_of[action] = has_target_frame
                          ? call<Id>(call<Id>(objc_getClass("WKFrameInfo"), "new"), "autorelease")
                          : nullptr;
  return action;
}

// A block as WebKit hands one over: its function after the isa pointer and two ints.
long given_policy = -1;
// Laid out as the start of a block: the backend calls invoke with the block itself and the chosen
// policy, which lands in given_policy.
struct PolicyBlock {
  void* isa = nullptr;
  int flags = 0;
  int reserved = 0;
  // A capture-less lambda converted to a plain function pointer; it ignores the block argument.
  void (*invoke)(void*, NSInteger) = +[](void*, NSInteger policy) { given_policy = policy; };
};

}  // namespace

void use_stand_in_webkit() {
  // Classes stay registered for the life of the process, so later calls only reset the record and
  // the view.
  if (!objc_lookUpClass("WKWebView")) register_classes();
  calls.clear();
  // Clears the last view, so delegates of a view from an earlier test are never called.
  view_state = {};
}

const std::vector<Recorded>& recorded() {
  return calls;
}

// Matches in record order, keeping repeats.
std::vector<Recorded> recorded(const std::string& selector) {
  std::vector<Recorded> found;
  for (const auto& call : calls) {
    if (call.selector == selector) found.push_back(call);
  }
  return found;
}

// A copy, so registering a later view does not change what a test took earlier.
StandInView last_view() {
  return view_state;
}

void post_page_message(const StandInView& view, Id body, const std::string& document,
                       bool main_frame) {
  // Pool for the message, frame and request made here.
  AutoreleasePool pool;
  Id message = call<Id>(call<Id>(objc_getClass("WKScriptMessage"), "new"), "autorelease");
  body_of[message] = body;
  Id frame = call<Id>(call<Id>(objc_getClass("WKFrameInfo"), "new"), "autorelease");
  main_frame_of[frame] = main_frame;
  request_of[frame] = request_for(document);
  frame_of[message] = frame;
  // Sent straight to the retained handler, with the controller it was added to as the sender.
  call(view.message_handler, "userContentController:didReceiveScriptMessage:", view.controller,
       message);
}

Id open_window(const StandInView& view, const std::string& address) {
  AutoreleasePool pool;
  Id configuration =
      call<Id>(call<Id>(objc_getClass("WKWebViewConfiguration"), "new"), "autorelease");
  // The window features are nil; the result is whatever the UI delegate makes, which the tests
  // expect to be nil.
  return call<Id>(view.ui_delegate,
                  "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:",
                  view.view, configuration, navigation_action(address, false), Id{nullptr});
}

long decide_policy(const StandInView& view, const std::string& address, bool has_target_frame) {
  AutoreleasePool pool;
  PolicyBlock block;
  // Reset so that a delegate which never calls the handler gives -1, not an earlier call's policy.
  given_policy = -1;
  call(view.navigation_delegate,
       "webView:decidePolicyForNavigationAction:decisionHandler:", view.view,
       navigation_action(address, has_target_frame), reinterpret_cast<Id>(&block));
  return given_policy;
}

void finish_navigation(const StandInView& view) {
  // The navigation object is nil, matching what loadRequest: returned.
  call(view.navigation_delegate, "webView:didFinishNavigation:", view.view, Id{nullptr});
}

void fail_navigation(const StandInView& view, const std::string& domain, long code,
                     const std::string& description, bool provisional) {
  AutoreleasePool pool;
  // Putting the text under NSLocalizedDescriptionKey makes it the error's localizedDescription.
  Id info =
      call<Id>(objc_getClass("NSDictionary"),
               "dictionaryWithObject:forKey:", ns_string(description), NSLocalizedDescriptionKey);
  Id error = call<Id>(objc_getClass("NSError"), "errorWithDomain:code:userInfo:", ns_string(domain),
                      NSInteger{code}, info);
  // provisional picks the failure of a load not yet begun; false picks the failure of one under
  // way.
  call(view.navigation_delegate,
       provisional ? "webView:didFailProvisionalNavigation:withError:"
                   : "webView:didFailNavigation:withError:",
       view.view, Id{nullptr}, error);
}

long decide_response_policy(const StandInView& view, const std::string& address, long status,
                            bool main_frame) {
  AutoreleasePool pool;
  Id url = call<Id>(objc_getClass("NSURL"), "URLWithString:", ns_string(address));
  // A real NSHTTPURLResponse with the given status and no header fields.
  Id response = call<Id>(call<Id>(objc_getClass("NSHTTPURLResponse"), "alloc"),
                         "initWithURL:statusCode:HTTPVersion:headerFields:", url, NSInteger{status},
                         ns_string("HTTP/1.1"), Id{nullptr});
  // Autoreleased into this function's pool once initialized.
  call<Id>(response, "autorelease");
  Id navigation_response =
      call<Id>(call<Id>(objc_getClass("WKNavigationResponse"), "new"), "autorelease");
  // The main-frame flag and the response, for the two getters of WKNavigationResponse.
  main_frame_of[navigation_response] = main_frame;
  response_of[navigation_response] = response;
  PolicyBlock block;
  given_policy = -1;
  call(view.navigation_delegate,
       "webView:decidePolicyForNavigationResponse:decisionHandler:", view.view, navigation_response,
       reinterpret_cast<Id>(&block));
  return given_policy;
}

}  // namespace ormlyn::platform::testing
