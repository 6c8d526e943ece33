#include "platform/cocoa/cocoa_web_view.hpp"

#include <utility>

#include "platform/cocoa/appkit.hpp"

namespace ormlyn::platform::cocoa {
namespace {

constexpr const char* handler_name = "ipc";
constexpr NSInteger inject_at_document_start = 0;  // WKUserScriptInjectionTimeAtDocumentStart
constexpr NSInteger policy_cancel = 0;             // WKNavigationActionPolicyCancel
constexpr NSInteger policy_allow = 1;              // WKNavigationActionPolicyAllow
constexpr NSInteger first_server_error = 500;

// Foundation's URL loading errors (NSURLErrorDomain) and WebKit's own.
constexpr NSInteger url_error_cancelled = -999;
constexpr NSInteger url_error_timed_out = -1001;
constexpr NSInteger url_error_cannot_find_host = -1003;
constexpr NSInteger url_error_cannot_connect_to_host = -1004;
constexpr NSInteger url_error_network_connection_lost = -1005;
constexpr NSInteger url_error_dns_lookup_failed = -1006;
constexpr NSInteger url_error_not_connected_to_internet = -1009;
constexpr NSInteger webkit_error_frame_load_interrupted_by_policy_change = 102;

// Gives pages the message channel under the name other web views use, on top of
// WebKit's own handler, before any other script of the page runs.
constexpr const char* ipc_script =
    "window.ipc = { postMessage: function (message) {"
    " window.webkit.messageHandlers.ipc.postMessage(String(message)); } };";

// A block WebKit hands over, called with one NSInteger: its function sits after the
// isa pointer and two ints, and takes the block itself first.
void call_block(Id block, NSInteger value) {
  struct BlockLayout {
    void* isa;
    int flags;
    int reserved;
    void (*invoke)(void*, NSInteger);
  };
  auto* layout = reinterpret_cast<BlockLayout*>(block);
  layout->invoke(layout, value);
}

LoadFailure::Kind failure_kind(std::string_view domain, NSInteger code) {
  if (domain != "NSURLErrorDomain") return LoadFailure::Kind::Other;
  switch (code) {
    case url_error_cannot_find_host:
    case url_error_dns_lookup_failed: return LoadFailure::Kind::NoSuchHost;
    case url_error_timed_out:
    case url_error_cannot_connect_to_host:
    case url_error_network_connection_lost:
    case url_error_not_connected_to_internet: return LoadFailure::Kind::NoConnection;
    default: return LoadFailure::Kind::Other;
  }
}

// A navigation that failed before or after its page arrived.
void navigation_failed(Id self, Id error) {
  auto* view = get_pointer<CocoaWebView>(self);
  if (view && error) view->navigation_failed(error);
}

Id message_handler_class() {
  static Id made = ClassBuilder("OrmlynScriptMessageHandler", "NSObject")
                       .method(
                           "userContentController:didReceiveScriptMessage:",
                           +[](Id self, Sel, Id, Id message) {
                             if (auto* view = get_pointer<CocoaWebView>(self)) {
                               view->message_received(message);
                             }
                           },
                           "v@:@@")
                       .protocol("WKScriptMessageHandler")
                       .finish();
  return made;
}

Id web_view_delegate_class() {
  static Id made =
      ClassBuilder("OrmlynWebViewDelegate", "NSObject")
          // window.open: refused (no view returned) once the address is handed on.
          .method(
              "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:",
              +[](Id self, Sel, Id, Id, Id action, Id) -> Id {
                if (auto* view = get_pointer<CocoaWebView>(self)) {
                  view->new_window_requested(send<Id>(action, "request"));
                }
                return nullptr;
              },
              "@@:@@@@")
          // A link with a new target: cancelled once the address is handed on, so that
          // WebKit never asks for the new view.
          .method(
              "webView:decidePolicyForNavigationAction:decisionHandler:",
              +[](Id self, Sel, Id, Id action, Id decide) {
                auto* view = get_pointer<CocoaWebView>(self);
                if (view && !send<Id>(action, "targetFrame")) {
                  view->new_window_requested(send<Id>(action, "request"));
                  call_block(decide, policy_cancel);
                  return;
                }
                call_block(decide, policy_allow);
              },
              "v@:@@@?")
          // A server's error answer to the main frame: refused before it shows, as a
          // failed load (WebKit then ends the navigation as interrupted by the policy).
          .method(
              "webView:decidePolicyForNavigationResponse:decisionHandler:",
              +[](Id self, Sel, Id, Id navigation_response, Id decide) {
                auto* view = get_pointer<CocoaWebView>(self);
                const bool refused =
                    view && send<bool>(navigation_response, "isForMainFrame") &&
                    view->response_refused(send<Id>(navigation_response, "response"));
                call_block(decide, refused ? policy_cancel : policy_allow);
              },
              "v@:@@@?")
          .method(
              "webView:didFinishNavigation:",
              +[](Id self, Sel, Id, Id) {
                if (auto* view = get_pointer<CocoaWebView>(self)) view->page_loaded();
              },
              "v@:@@")
          .method(
              "webView:didFailProvisionalNavigation:withError:",
              +[](Id self, Sel, Id, Id, Id error) { navigation_failed(self, error); }, "v@:@@@")
          .method(
              "webView:didFailNavigation:withError:",
              +[](Id self, Sel, Id, Id, Id error) { navigation_failed(self, error); }, "v@:@@@")
          .protocol("WKUIDelegate")
          .protocol("WKNavigationDelegate")
          .finish();
  return made;
}

void add_document_start_script(Id content, std::string_view source) {
  Id script = send<Id>(cls("WKUserScript"), "alloc");
  script = send<Id>(script, "initWithSource:injectionTime:forMainFrameOnly:", ns_string(source),
                    inject_at_document_start, true);
  send(content, "addUserScript:", script);
  send(script, "release");
}

// WebKit offers no public way to keep a store in a given folder; from macOS 14 on it
// keeps stores by identifier, which is derived from the folder. Earlier systems use
// the application's default store.
void use_data_directory(Id configuration, const std::filesystem::path& directory) {
  Id stores = cls("WKWebsiteDataStore");
  if (!send<bool>(stores, "respondsToSelector:", Selector("dataStoreForIdentifier:").get())) return;
  const auto bytes = data_store_identifier(directory);
  Id identifier = send<Id>(send<Id>(cls("NSUUID"), "alloc"), "initWithUUIDBytes:", bytes.data());
  Id store = send<Id>(stores, "dataStoreForIdentifier:", identifier);
  send(identifier, "release");
  if (store) send(configuration, "setWebsiteDataStore:", store);
}

}  // namespace

std::array<unsigned char, 16> data_store_identifier(const std::filesystem::path& directory) {
  // Two FNV-1a hashes of the path with different offsets, as a version 8 UUID.
  auto normal = directory.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  const auto text = normal.string();
  std::array<unsigned char, 16> bytes{};
  std::uint64_t offsets[2] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL};
  for (int half = 0; half < 2; ++half) {
    std::uint64_t hash = offsets[half];
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 0x100000001b3ULL;
    }
    for (int i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<unsigned char>(hash >> (8 * i));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x80);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

Result<std::unique_ptr<CocoaWebView>> CocoaWebView::create(Id window,
                                                           WebViewAttributes attributes) {
  AutoreleasePool pool;
  if (!cls("WKWebView")) return fail("WebKit's classes are missing");
  std::unique_ptr<CocoaWebView> self(new CocoaWebView());
  self->attributes_ = std::move(attributes);
  self->window_ = Retained::retain(window);

  Retained configuration = Retained::adopt(send<Id>(cls("WKWebViewConfiguration"), "new"));
  if (!configuration) return fail("WebKit did not create the view's configuration");
  Id config = configuration.get();
  self->content_ = Retained::retain(send<Id>(config, "userContentController"));
  if (!self->content_) return fail("WebKit gave the view no content controller");
  self->message_handler_ = Retained::adopt(send<Id>(message_handler_class(), "new"));
  set_pointer(self->message_handler_.get(), self.get());
  send(self->content_.get(), "addScriptMessageHandler:name:", self->message_handler_.get(),
       ns_string(handler_name));
  add_document_start_script(self->content_.get(), ipc_script);
  add_document_start_script(self->content_.get(), self->attributes_.initialization_script);
  if (self->attributes_.data_directory)
    use_data_directory(config, *self->attributes_.data_directory);
  // Transparent until the page paints: the window's colour shows instead of white.
  send(config, "setValue:forKey:", send<Id>(cls("NSNumber"), "numberWithBool:", false),
       ns_string("drawsBackground"));

  const NSRect frame = send<NSRect>(send<Id>(window, "contentView"), "bounds");
  self->view_ = Retained::adopt(
      send<Id>(send<Id>(cls("WKWebView"), "alloc"), "initWithFrame:configuration:", frame, config));
  if (!self->view_) return fail("WebKit did not create the view");
  Id view = self->view_.get();
  self->delegate_ = Retained::adopt(send<Id>(web_view_delegate_class(), "new"));
  set_pointer(self->delegate_.get(), self.get());
  send(view, "setUIDelegate:", self->delegate_.get());
  send(view, "setNavigationDelegate:", self->delegate_.get());

  Id background = ns_color(self->attributes_.background);
  send(window, "setBackgroundColor:", background);
  if (send<bool>(view, "respondsToSelector:", Selector("setUnderPageBackgroundColor:").get())) {
    send(view, "setUnderPageBackgroundColor:", background);
  }
  send(view, "setAutoresizingMask:", view_width_sizable | view_height_sizable);
  send(window, "setContentView:", view);
  // Keys reach the page without a click first.
  send<bool>(window, "makeFirstResponder:", view);

  if (self->attributes_.document.empty()) {
    if (!self->load(self->attributes_.url)) {
      return fail("Invalid page address " + self->attributes_.url);
    }
  } else {
    self->showing_document_ = true;
    send<Id>(view, "loadHTMLString:baseURL:", ns_string(self->attributes_.document), Id{nullptr});
  }
  return self;
}

CocoaWebView::~CocoaWebView() {
  AutoreleasePool pool;
  // WebKit may call its delegates until the view goes: they must not reach this object.
  if (message_handler_) set_pointer(message_handler_.get(), nullptr);
  if (delegate_) set_pointer(delegate_.get(), nullptr);
  // The controller holds the handler, which would otherwise keep both alive.
  if (content_) send(content_.get(), "removeScriptMessageHandlerForName:", ns_string(handler_name));
  if (view_) {
    send(view_.get(), "setUIDelegate:", Id{nullptr});
    send(view_.get(), "setNavigationDelegate:", Id{nullptr});
    if (window_ && send<Id>(window_.get(), "contentView") == view_.get()) {
      send(window_.get(), "setContentView:", Id{nullptr});
    }
  }
}

void CocoaWebView::message_received(Id message) {
  // The page's channel is its main frame's: a frame inside it, perhaps of another
  // origin, does not speak for the page.
  Id frame = send<Id>(message, "frameInfo");
  if (!frame || !send<bool>(frame, "isMainFrame")) return;
  // window.ipc sends text; anything else posted straight to the handler is not a
  // message of the page's protocol.
  Id body = send<Id>(message, "body");
  if (!body || !send<bool>(body, "isKindOfClass:", cls("NSString"))) return;
  Id request = send<Id>(frame, "request");
  Id url = request ? send<Id>(request, "URL") : nullptr;
  const std::string document = url ? utf8(send<Id>(url, "absoluteString")) : std::string();
  if (attributes_.on_message) attributes_.on_message(utf8(body), document);
}

void CocoaWebView::new_window_requested(Id request) {
  Id url = request ? send<Id>(request, "URL") : nullptr;
  if (url && attributes_.on_new_window) {
    attributes_.on_new_window(utf8(send<Id>(url, "absoluteString")));
  }
}

void CocoaWebView::page_loaded() {
  if (!loaded_) {
    loaded_ = true;
    for (const auto& script : std::exchange(pending_scripts_, {})) run_script(script);
  }
  // A shown document is not a load of its address.
  if (std::exchange(showing_document_, false) || !attributes_.on_loaded) return;
  attributes_.on_loaded(loading_address_);
}

bool CocoaWebView::response_refused(Id response) {
  if (!response || !send<bool>(response, "isKindOfClass:", cls("NSHTTPURLResponse"))) return false;
  const NSInteger status = send<NSInteger>(response, "statusCode");
  if (status < first_server_error) return false;
  Id url = send<Id>(response, "URL");
  report_failure({.address = url ? utf8(send<Id>(url, "absoluteString")) : loading_address_,
                  .kind = LoadFailure::Kind::ServerError,
                  .http_status = static_cast<int>(status),
                  .engine_message = "HTTP status " + std::to_string(status)});
  return true;
}

void CocoaWebView::navigation_failed(Id error) {
  showing_document_ = false;
  const std::string domain = utf8(send<Id>(error, "domain"));
  const NSInteger code = send<NSInteger>(error, "code");
  // Replaced by another load, or refused by a policy decision (a server's error
  // answer, a link handed to the browser): not a failure of its own.
  if (domain == "NSURLErrorDomain" && code == url_error_cancelled) return;
  if (domain == "WebKitErrorDomain" &&
      code == webkit_error_frame_load_interrupted_by_policy_change) {
    return;
  }
  report_failure({.address = loading_address_,
                  .kind = failure_kind(domain, code),
                  .engine_message = utf8(send<Id>(error, "localizedDescription"))});
}

void CocoaWebView::report_failure(LoadFailure failure) {
  if (attributes_.on_load_failed) attributes_.on_load_failed(std::move(failure));
}

bool CocoaWebView::load(const std::string& address) {
  Id url = send<Id>(cls("NSURL"), "URLWithString:", ns_string(address));
  if (!url) return false;
  loading_address_ = address;
  showing_document_ = false;
  send<Id>(view_.get(), "loadRequest:", send<Id>(cls("NSURLRequest"), "requestWithURL:", url));
  return true;
}

void CocoaWebView::load_address(std::string_view address) {
  AutoreleasePool pool;
  if (!load(std::string(address))) {
    report_failure({.address = std::string(address), .engine_message = "Invalid address"});
  }
}

void CocoaWebView::show_document(std::string_view document, std::string_view address) {
  AutoreleasePool pool;
  showing_document_ = true;
  Id base = send<Id>(cls("NSURL"), "URLWithString:", ns_string(address));
  send<Id>(view_.get(), "loadHTMLString:baseURL:", ns_string(document), base);
}

void CocoaWebView::evaluate_script(std::string_view script) {
  if (loaded_) {
    run_script(std::string(script));
  } else {
    pending_scripts_.emplace_back(script);
  }
}

void CocoaWebView::run_script(const std::string& script) {
  AutoreleasePool pool;
  send(view_.get(), "evaluateJavaScript:completionHandler:", ns_string(script), Id{nullptr});
}

}  // namespace ormlyn::platform::cocoa
