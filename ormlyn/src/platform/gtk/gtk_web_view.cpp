#include "platform/gtk/gtk_web_view.hpp"

#include <string>
#include <utility>

namespace ormlyn::platform::gtk {
namespace {

// WebKitGTK does not say which frame posted a message, so the handler lives in a
// script world of the launcher's own, where only the main frame reaches it: a script
// there hands on what the page's window.ipc.postMessage dispatches on the main
// frame's window. A frame of another origin inside the page can neither reach that
// window nor the handler.
constexpr const char* bridge_world = "ormlyn-bridge";

// Gives pages the message channel under the name other web views use, before any
// other script of the page runs.
constexpr const char* ipc_script =
    "window.ipc = { postMessage: function (message) {"
    " window.dispatchEvent(new CustomEvent('ormlyn-ipc-message', { detail: String(message) }));"
    " } };";
// Runs in the bridge world of the main frame.
constexpr const char* bridge_script =
    "window.addEventListener('ormlyn-ipc-message', function (event) {"
    " window.webkit.messageHandlers.ipc.postMessage(String(event.detail)); });";

void add_document_start_script(WebKitUserContentManager* content, const char* source,
                               const char* world = nullptr) {
  const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, frames, time, world, nullptr, nullptr)
            : webkit_user_script_new(source, frames, time, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The kind of a failed load, from the error WebKit passes on from the network layer.
LoadFailure::Kind failure_kind(const GError* error) {
  if (error->domain == g_quark_from_static_string("g-resolver-error-quark")) {
    return LoadFailure::Kind::NoSuchHost;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE: return LoadFailure::Kind::NoConnection;
      default: break;
    }
  }
  return LoadFailure::Kind::Other;
}

// Stopped on purpose: replaced by another load, or refused by a policy decision (a
// server error answer, a link handed to the browser).
bool stopped_on_purpose(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

constexpr guint first_server_error = 500;

WebKitWebContext* new_context(const std::optional<std::filesystem::path>& data_directory) {
  if (!data_directory) return webkit_web_context_new();
  const auto data = (*data_directory / "data").string();
  const auto cache = (*data_directory / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

Result<std::unique_ptr<GtkLauncherWebView>> GtkLauncherWebView::create(
    GtkLauncherWindow& window, WebViewAttributes attributes) {
  std::unique_ptr<GtkLauncherWebView> self(new GtkLauncherWebView());
  self->attributes_ = std::move(attributes);

  self->content_ = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_in_world(self->content_, "ipc",
                                                                            bridge_world)) {
    return fail("Cannot register the page's message handler");
  }
  add_document_start_script(self->content_, bridge_script, bridge_world);
  add_document_start_script(self->content_, ipc_script);
  add_document_start_script(self->content_, self->attributes_.initialization_script.c_str());
  self->message_handler_ = g_signal_connect(
      self->content_, "script-message-received::ipc",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* view = static_cast<GtkLauncherWebView*>(data);
        gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        // Only the main frame reaches the handler (see bridge_world): its document is the
        // sender.
        const char* document = view->view_ ? webkit_web_view_get_uri(view->view_) : nullptr;
        if (text && view->attributes_.on_message) {
          view->attributes_.on_message(text, document ? document : "");
        }
        g_free(text);
      }),
      self.get());

  WebKitWebContext* context = new_context(self->attributes_.data_directory);
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", self->content_, nullptr));
  g_object_ref_sink(self->view_);
  g_object_unref(context);

  const auto& rgb = self->attributes_.background;
  const GdkRGBA background{rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(self->view_, &background);

  // window.open: refused (no view returned) once the address is handed on.
  self->create_handler_ = g_signal_connect(
      self->view_, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        static_cast<GtkLauncherWebView*>(data)->new_window_requested(
            webkit_uri_request_get_uri(request));
        return nullptr;
      }),
      self.get());
  // A link with a new target: ignored once the address is handed on, so that WebKit
  // never asks for the new view. A server's error answer to the main frame: refused
  // before it shows, as a failed load.
  self->policy_handler_ = g_signal_connect(
      self->view_, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
          auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
          WebKitURIResponse* response =
              webkit_response_policy_decision_get_response(response_decision);
          const guint status = webkit_uri_response_get_status_code(response);
          if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision) ||
              status < first_server_error) {
            return FALSE;
          }
          webkit_policy_decision_ignore(decision);
          static_cast<GtkLauncherWebView*>(data)->load_failed(
              {.address = webkit_uri_response_get_uri(response),
               .kind = LoadFailure::Kind::ServerError,
               .http_status = static_cast<int>(status),
               .engine_message = "HTTP status " + std::to_string(status)});
          return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        static_cast<GtkLauncherWebView*>(data)->new_window_requested(
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }),
      self.get());

  self->load_handler_ = g_signal_connect(
      self->view_, "load-changed",
      G_CALLBACK(+[](WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
        auto* view = static_cast<GtkLauncherWebView*>(data);
        if (event == WEBKIT_LOAD_STARTED) view->load_started();
        if (event != WEBKIT_LOAD_FINISHED) return;
        view->load_finished(webkit_web_view_get_uri(web_view));
      }),
      self.get());
  // The default handler shows WebKit's own error page: the launcher shows its own.
  self->failure_handler_ =
      g_signal_connect(self->view_, "load-failed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* address,
                                      GError* error, gpointer data) -> gboolean {
                         auto* view = static_cast<GtkLauncherWebView*>(data);
                         if (stopped_on_purpose(error)) {
                           view->current_load_failed_ = true;
                           return TRUE;
                         }
                         view->load_failed({.address = address ? address : "",
                                            .kind = failure_kind(error),
                                            .engine_message = error->message});
                         return TRUE;
                       }),
                       self.get());

  gtk_container_add(GTK_CONTAINER(window.widget()), GTK_WIDGET(self->view_));
  gtk_widget_show(GTK_WIDGET(self->view_));
  if (self->attributes_.document.empty()) {
    webkit_web_view_load_uri(self->view_, self->attributes_.url.c_str());
  } else {
    self->document_requested_ = true;
    webkit_web_view_load_html(self->view_, self->attributes_.document.c_str(), nullptr);
  }
  return self;
}

GtkLauncherWebView::~GtkLauncherWebView() {
  // The handlers point at this object; the view itself may outlive it inside its
  // window for a moment.
  if (view_) {
    g_signal_handler_disconnect(view_, create_handler_);
    g_signal_handler_disconnect(view_, policy_handler_);
    g_signal_handler_disconnect(view_, load_handler_);
    g_signal_handler_disconnect(view_, failure_handler_);
    g_object_unref(view_);
  }
  if (content_) {
    if (message_handler_) g_signal_handler_disconnect(content_, message_handler_);
    g_object_unref(content_);
  }
}

void GtkLauncherWebView::new_window_requested(const char* address) {
  if (address && attributes_.on_new_window) attributes_.on_new_window(address);
}

void GtkLauncherWebView::load_started() {
  current_load_failed_ = false;
  showing_document_ = std::exchange(document_requested_, false);
}

void GtkLauncherWebView::load_finished(const char* address) {
  if (!loaded_) {
    loaded_ = true;
    for (const auto& script : std::exchange(pending_scripts_, {})) run_script(script);
  }
  // WebKit ends a failed load too; a shown document is not a load of its address.
  if (current_load_failed_ || showing_document_ || !attributes_.on_loaded) return;
  attributes_.on_loaded(address ? address : "");
}

void GtkLauncherWebView::load_failed(LoadFailure failure) {
  current_load_failed_ = true;
  if (attributes_.on_load_failed) attributes_.on_load_failed(std::move(failure));
}

void GtkLauncherWebView::load_address(std::string_view address) {
  document_requested_ = false;
  webkit_web_view_load_uri(view_, std::string(address).c_str());
}

void GtkLauncherWebView::show_document(std::string_view document, std::string_view address) {
  document_requested_ = true;
  const std::string uri(address);
  webkit_web_view_load_alternate_html(view_, std::string(document).c_str(), uri.c_str(),
                                      uri.c_str());
}

void GtkLauncherWebView::evaluate_script(std::string_view script) {
  if (loaded_) {
    run_script(std::string(script));
  } else {
    pending_scripts_.emplace_back(script);
  }
}

void GtkLauncherWebView::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace ormlyn::platform::gtk
