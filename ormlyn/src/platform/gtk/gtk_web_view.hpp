#pragma once
// The WebKitGTK view behind platform::WebView, filling its window.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/gtk/gtk_window.hpp"
#include "platform/platform.hpp"

namespace ormlyn::platform::gtk {

class GtkLauncherWebView final : public WebView {
 public:
  // Fails with the reason when the view cannot be set up.
  static Result<std::unique_ptr<GtkLauncherWebView>> create(GtkLauncherWindow& window,
                                                            WebViewAttributes attributes);
  ~GtkLauncherWebView() override;

  void evaluate_script(std::string_view script) override;
  void load_address(std::string_view address) override;
  void show_document(std::string_view document, std::string_view address) override;

 private:
  GtkLauncherWebView() = default;
  void new_window_requested(const char* address);
  void run_script(const std::string& script);
  void load_started();
  void load_finished(const char* address);
  void load_failed(LoadFailure failure);

  WebViewAttributes attributes_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;  // also held by the window as its child
  gulong message_handler_ = 0;
  gulong create_handler_ = 0;
  gulong policy_handler_ = 0;
  gulong load_handler_ = 0;
  gulong failure_handler_ = 0;
  // The load under way: whether it failed (WebKit ends failed loads as finished too),
  // and whether it shows a document of show_document rather than loading an address.
  bool current_load_failed_ = false;
  bool document_requested_ = false;
  bool showing_document_ = false;
  // Scripts evaluated before the first page had loaded: they would run in the empty
  // document that precedes it and be lost, so they wait for the page.
  bool loaded_ = false;
  std::vector<std::string> pending_scripts_;
};

}  // namespace ormlyn::platform::gtk
