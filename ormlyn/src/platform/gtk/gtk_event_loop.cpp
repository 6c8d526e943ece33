// The GTK main loop as the launcher's event loop. Posted events reach the main
// thread through g_main_context_invoke; one drain hands them to the handler in order.

#include <gtk/gtk.h>

#include <memory>

#include "platform/event_queue.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "platform/gtk/gtk_web_view.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "process/executable_path.hpp"

namespace ormlyn::platform {
namespace {

class GtkEventLoop final : public EventLoop {
 public:
  GtkEventLoop() : queue_(new_queue()) {}
  ~GtkEventLoop() override {
    cancel_wake_up();
    queue_->close();
  }

  EventProxy proxy() override { return EventProxy(queue_); }
  Desktop& desktop() override { return desktop_; }

  Result<std::unique_ptr<Window>> create_window(const WindowAttributes& attributes) override {
    return std::make_unique<gtk::GtkLauncherWindow>(attributes,
                                                    [this] { deliver(CloseRequested{}); });
  }

  Result<std::unique_ptr<WebView>> create_web_view(Window& window,
                                                   WebViewAttributes attributes) override {
    auto view = gtk::GtkLauncherWebView::create(static_cast<gtk::GtkLauncherWindow&>(window),
                                                std::move(attributes));
    if (!view) return fail(std::move(view.error()));
    return std::unique_ptr<WebView>(std::move(*view));
  }

  void run(const std::function<ControlFlow(LoopEvent)>& handler) override {
    handler_ = &handler;
    drain();  // what was posted before the loop ran
    if (!exited_) gtk_main();
    handler_ = nullptr;
    cancel_wake_up();
    // The ended run's proxies fail from now on; a later run gets a queue of its own.
    queue_->close();
    queue_ = new_queue();
    exited_ = false;
  }

  void wake_up_within(std::chrono::milliseconds delay) override {
    if (!handler_ || exited_) return;
    cancel_wake_up();
    wake_up_source_ = g_timeout_add(
        static_cast<guint>(delay.count()),
        +[](gpointer self) -> gboolean {
          auto* loop = static_cast<GtkEventLoop*>(self);
          loop->wake_up_source_ = 0;
          loop->deliver(WokenUp{});
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  std::shared_ptr<EventProxy::Queue> new_queue() {
    // A wake-up may still be pending when the loop goes: it reaches the loop only
    // through this token, which dies with it.
    return std::make_shared<EventProxy::Queue>([alive = std::weak_ptr<GtkEventLoop*>(alive_)] {
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          +[](gpointer token) -> gboolean {
            if (auto loop = static_cast<std::weak_ptr<GtkEventLoop*>*>(token)->lock()) {
              (*loop)->drain();
            }
            return G_SOURCE_REMOVE;
          },
          new std::weak_ptr<GtkEventLoop*>(alive),
          +[](gpointer token) { delete static_cast<std::weak_ptr<GtkEventLoop*>*>(token); });
    });
  }

  void cancel_wake_up() {
    if (wake_up_source_ != 0) g_source_remove(wake_up_source_);
    wake_up_source_ = 0;
  }

  void deliver(LoopEvent event) {
    if (!handler_ || exited_) return;
    if ((*handler_)(std::move(event)) == ControlFlow::Exit) {
      exited_ = true;
      queue_->close();
      if (gtk_main_level() > 0) gtk_main_quit();
    }
  }

  void drain() {
    if (!handler_) return;
    const auto queue = queue_;  // kept whole while a handler's dialog runs
    queue->drain([this](std::any event) { deliver(UserEvent{std::move(event)}); },
                 [this] { return exited_; });
  }

  std::shared_ptr<GtkEventLoop*> alive_ = std::make_shared<GtkEventLoop*>(this);
  std::shared_ptr<EventProxy::Queue> queue_;
  gtk::GtkDesktop desktop_;
  const std::function<ControlFlow(LoopEvent)>* handler_ = nullptr;
  bool exited_ = false;
  guint wake_up_source_ = 0;
};

}  // namespace

Result<std::unique_ptr<EventLoop>> create_event_loop() {
  // The program's name names WebKit's per-user folders (~/.local/share/NAME,
  // ~/.cache/NAME) and the windows' class. It is the program file's name, as for the
  // launcher's configuration and data folder, whatever link started it: one set of
  // folders, however the player starts it.
  if (auto executable = current_executable_path()) {
    g_set_prgname(executable->stem().c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("Cannot open the display");
  }
  return std::make_unique<GtkEventLoop>();
}

}  // namespace ormlyn::platform
