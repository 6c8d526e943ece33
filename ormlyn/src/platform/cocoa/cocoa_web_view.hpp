#pragma once
// The WKWebView behind platform::WebView, filling its window. Everything WebKit calls
// back (the page's messages, new-window requests, the end of a load) arrives through
// two objects of classes made at run time, which point back here.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/cocoa/objc.hpp"
#include "platform/platform.hpp"

namespace ormlyn::platform::cocoa {

class CocoaWebView final : public WebView {
 public:
  // Fails with the reason when WebKit is missing or the view cannot be made.
  static Result<std::unique_ptr<CocoaWebView>> create(Id window, WebViewAttributes attributes);
  ~CocoaWebView() override;

  void evaluate_script(std::string_view script) override;
  void load_address(std::string_view address) override;
  void show_document(std::string_view document, std::string_view address) override;

  // From WebKit, on the main thread.
  void message_received(Id message);
  void new_window_requested(Id request);
  void page_loaded();
  void navigation_failed(Id error);
  // Whether the main frame's answer is a server error, which is then reported.
  bool response_refused(Id response);

 private:
  CocoaWebView() = default;
  void run_script(const std::string& script);
  // False when `address` is not a URL.
  bool load(const std::string& address);
  void report_failure(LoadFailure failure);

  WebViewAttributes attributes_;
  Retained window_;
  Retained view_;
  Retained content_;
  Retained message_handler_;  // also held by the content controller until removed
  Retained delegate_;         // WebKit keeps only weak references to its delegates
  // Scripts evaluated before the first page had loaded: they would run in the empty
  // document that precedes it and be lost, so they wait for the page.
  bool loaded_ = false;
  std::vector<std::string> pending_scripts_;
  // The address last asked for, which a failure names: WebKit's error may not.
  std::string loading_address_;
  // The navigation under way shows a document of show_document.
  bool showing_document_ = false;
};

// The identifier of the website data store kept for `directory`: the same folder
// always names the same store, two folders never share one.
std::array<unsigned char, 16> data_store_identifier(const std::filesystem::path& directory);

}  // namespace ormlyn::platform::cocoa
