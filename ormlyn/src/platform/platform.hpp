#pragma once
// Everything the launcher takes from the desktop: the event loop with its proxies,
// the window, the web view inside it, message boxes, the open-file dialog, the
// system's open command and the web-view engine check. One backend per desktop
// implements it in a sibling folder (gtk/ here); nothing above this header knows
// which one is built.
//
// Threads: everything except EventProxy::post runs on the main thread, the thread
// that created the event loop.

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"

namespace ormlyn::platform {

// Physical pixels: the monitor's scale factor already applied.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
};

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// Events of the loop. UserEvent carries what a proxy posted, unchanged.
struct CloseRequested {};
struct Reopened {};
struct UserEvent {
  std::any payload;
};
// The wake-up that EventLoop::wake_up_within asked for.
struct WokenUp {};
using LoopEvent = std::variant<CloseRequested, Reopened, UserEvent, WokenUp>;

enum class ControlFlow { Wait, Exit };

// Posts user events into the loop from any thread. The loop delivers them one at a
// time, in posting order. Copies post into the same loop.
class EventProxy {
 public:
  class Queue;
  explicit EventProxy(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
  // False once the loop has ended; the event is then dropped.
  bool post(std::any payload) const;

 private:
  std::shared_ptr<Queue> queue_;
};

struct WindowAttributes {
  std::string title;
  std::int32_t width = 0;  // inner size, logical units
  std::int32_t height = 0;
  bool resizable = true;
  bool decorations = true;
};

// A top-level window, created hidden.
class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  // Raises the window, gives it the keyboard focus and activates the application,
  // even when another application is active.
  virtual void bring_to_front() = 0;
  // Lets the desktop move the window with the pointer until the button is released.
  virtual void start_drag() = 0;
  // The monitor the window is on, when the desktop knows it.
  virtual std::optional<Rect> current_monitor() const = 0;
  // The frame including decorations.
  virtual Size outer_size() const = 0;
  virtual void move_outer_to(Point top_left) = 0;
};

// A load of an address in the main frame that did not bring its page. The view still
// shows what it showed before (a server's error answer is refused before it shows).
// Loads that the view or the launcher stopped on purpose (a new load replacing one,
// a link handed to the browser) are not failures.
struct LoadFailure {
  enum class Kind {
    NoConnection,  // refused, reset, timed out, or no network
    NoSuchHost,    // the name did not resolve
    ServerError,   // an HTTP status of 500 or more
    Other,
  };
  std::string address;
  Kind kind = Kind::Other;
  int http_status = 0;         // ServerError only
  std::string engine_message;  // the web engine's own words, for the log
  bool operator==(const LoadFailure&) const = default;
};

struct WebViewAttributes {
  std::string url;
  // A whole HTML document shown instead of `url` when not empty.
  std::string document;
  // Runs in the main frame before the page's own scripts, on every page load.
  std::string initialization_script;
  Rgb background;
  // The platform's default when empty.
  std::optional<std::filesystem::path> data_directory;
  // What a page passed to window.ipc.postMessage, with the address of the document
  // that posted it (the frame's URL as the web engine reports it when the message
  // arrives), so that the receiver can tell the configured page from others.
  std::function<void(std::string message, std::string document)> on_message;
  // The address a page asked to open in a new window; no window is ever opened.
  std::function<void(std::string address)> on_new_window;
  // A main-frame load of an address finished, with the address it ended at. Not called
  // for documents (`document` above, show_document).
  std::function<void(std::string address)> on_loaded;
  // A main-frame load of an address failed.
  std::function<void(LoadFailure failure)> on_load_failed;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Fire and forget: evaluation errors are the page's.
  virtual void evaluate_script(std::string_view script) = 0;
  // Loads `address` in the main frame; the view shows what it showed until the page
  // arrives.
  virtual void load_address(std::string_view address) = 0;
  // Shows `document` as the document of `address`, in place of that address's page:
  // its messages come from `address`, and its relative links resolve against it.
  virtual void show_document(std::string_view document, std::string_view address) = 0;
};

enum class Buttons { Ok, YesNo };
enum class Icon { Error, Warning };
struct MessageBox {
  std::string title;
  std::string text;
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::Error;
  bool default_yes = true;  // "yesno" only
};

struct FileFilter {
  std::string pattern;  // such as "*.thor"
  std::string description;
};

// The desktop's services. The dialogs block the main thread until they are closed.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // True for "yes" (and for "ok" closed).
  virtual bool message_box(const MessageBox& box) = 0;
  // One file, or nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> open_file_dialog(std::string_view title,
                                                                const FileFilter& filter) = 0;
  // Starts the system's open command for the address and returns without waiting for
  // it to end (its exit is collected elsewhere); fails when it cannot be started.
  virtual Result<void> open_address(std::string_view address) = 0;
};

// The loop that owns the main thread, and the factory of what lives in it.
class EventLoop {
 public:
  virtual ~EventLoop() = default;
  virtual EventProxy proxy() = 0;
  virtual Desktop& desktop() = 0;
  virtual Result<std::unique_ptr<Window>> create_window(const WindowAttributes& attributes) = 0;
  virtual Result<std::unique_ptr<WebView>> create_web_view(Window& window,
                                                           WebViewAttributes attributes) = 0;
  // Calls `handler` for every event until it returns Exit. The proxies taken before
  // then fail from then on; the loop can run again with the proxies taken after it.
  virtual void run(const std::function<ControlFlow(LoopEvent)>& handler) = 0;
  // While the loop runs: delivers WokenUp at the latest `delay` from now. A later
  // request replaces a pending one.
  virtual void wake_up_within(std::chrono::milliseconds delay) = 0;
};

// The loop of this desktop; must be called on the main thread.
Result<std::unique_ptr<EventLoop>> create_event_loop();

// Whether the system's web-view engine is installed; the version where it has one.
Result<std::string> web_view_engine_version();

// Discards the toolkit's and the web engine's own log messages.
void silence_toolkit_logging();

}  // namespace ormlyn::platform
