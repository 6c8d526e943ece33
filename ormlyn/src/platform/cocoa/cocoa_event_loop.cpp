// The application's events pumped as the launcher's event loop: the loop ends when
// the handler says so, and runs again later (NSApplication's own run, stopped and
// run again, came back only after GNUstep's next housekeeping timer). Posted events
// reach the main thread through performSelectorOnMainThread on one waker object; one
// drain hands them to the handler in order.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/cocoa/appkit.hpp"
#include "platform/cocoa/cocoa_application.hpp"
#include "platform/cocoa/cocoa_desktop.hpp"
#include "platform/cocoa/cocoa_web_view.hpp"
#include "platform/cocoa/cocoa_window.hpp"
#include "platform/event_queue.hpp"

namespace ormlyn::platform {
namespace cocoa {
namespace {

class CocoaEventLoop;

// The loop that the waker's messages reach; touched on the main thread only. A
// message still pending when the loop goes finds nothing here.
CocoaEventLoop* active_loop = nullptr;

// Lives as long as the process: performSelectorOnMainThread may still hold it after
// the loop has gone.
Id waker();

void perform_on_main_thread(Selector selector) {
  runtime::enter_thread();
  AutoreleasePool pool;
  send(waker(), "performSelectorOnMainThread:withObject:waitUntilDone:", selector.get(),
       Id{nullptr}, false);
}

// The wake-ups of wake_up_within, timed on a thread of their own that then performs
// on the main thread. An NSTimer would fire inside GNUstep's run loop, which then
// sleeps on instead of returning to the loop that would deliver the wake-up's result.
class WakeUpClock {
 public:
  WakeUpClock() : thread_([this] { keep_time(); }) {}
  ~WakeUpClock() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  // Replaces a pending wake-up.
  void schedule(std::chrono::milliseconds delay) {
    {
      std::lock_guard lock(mutex_);
      deadline_ = std::chrono::steady_clock::now() + delay;
      due_ = false;
    }
    changed_.notify_one();
  }
  void cancel() {
    {
      std::lock_guard lock(mutex_);
      deadline_.reset();
      due_ = false;
    }
    changed_.notify_one();
  }
  // Whether the wake-up that reached the main thread is still wanted.
  bool take_due() {
    std::lock_guard lock(mutex_);
    return std::exchange(due_, false);
  }

 private:
  void keep_time() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!deadline_) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, *deadline_) == std::cv_status::timeout && deadline_ &&
                 std::chrono::steady_clock::now() >= *deadline_) {
        deadline_.reset();
        due_ = true;
        lock.unlock();
        perform_on_main_thread("wakeUpTimerFired:");
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool due_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

class CocoaEventLoop final : public EventLoop {
 public:
  CocoaEventLoop() : queue_(new_queue()) {
    active_loop = this;
    start_application([this] { deliver(Reopened{}); });
  }
  ~CocoaEventLoop() override {
    cancel_wake_up();
    queue_->close();
    start_application({});
    active_loop = nullptr;
  }

  EventProxy proxy() override { return EventProxy(queue_); }
  Desktop& desktop() override { return desktop_; }

  Result<std::unique_ptr<Window>> create_window(const WindowAttributes& attributes) override {
    auto window = CocoaWindow::create(attributes, [this] { deliver(CloseRequested{}); });
    if (!window) return fail(std::move(window.error()));
    return std::unique_ptr<Window>(std::move(*window));
  }

  Result<std::unique_ptr<WebView>> create_web_view(Window& window,
                                                   WebViewAttributes attributes) override {
    auto view =
        CocoaWebView::create(static_cast<CocoaWindow&>(window).ns_window(), std::move(attributes));
    if (!view) return fail(std::move(view.error()));
    return std::unique_ptr<WebView>(std::move(*view));
  }

  void run(const std::function<ControlFlow(LoopEvent)>& handler) override {
    handler_ = &handler;
    drain();  // what was posted before the loop ran
    if (!exited_) {
      AutoreleasePool pool;
      Id app = application();
      if (!launched_) send(app, "finishLaunching");
      launched_ = true;
      running_ = true;
      Id forever = send<Id>(cls("NSDate"), "distantFuture");
      while (!exited_) {
        AutoreleasePool turn;
        Id event = send<Id>(app, "nextEventMatchingMask:untilDate:inMode:dequeue:", any_event,
                            forever, NSDefaultRunLoopMode, true);
        if (event) send(app, "sendEvent:", event);
      }
      running_ = false;
    }
    handler_ = nullptr;
    cancel_wake_up();
    // The ended run's proxies fail from now on; a later run gets a queue of its own.
    queue_->close();
    queue_ = new_queue();
    exited_ = false;
  }

  void wake_up_within(std::chrono::milliseconds delay) override {
    if (!handler_ || exited_) return;
    clock_.schedule(delay);
  }

  void woken_up() {
    if (clock_.take_due()) deliver(WokenUp{});
  }

  void drain() {
    if (!handler_) return;
    const auto queue = queue_;  // kept whole while a handler's dialog runs
    queue->drain([this](std::any event) { deliver(UserEvent{std::move(event)}); },
                 [this] { return exited_; });
  }

 private:
  static std::shared_ptr<EventProxy::Queue> new_queue() {
    return std::make_shared<EventProxy::Queue>(
        [] { perform_on_main_thread("drainPostedEvents:"); });
  }

  void cancel_wake_up() { clock_.cancel(); }

  void deliver(LoopEvent event) {
    if (!handler_ || exited_) return;
    AutoreleasePool pool;
    if ((*handler_)(std::move(event)) == ControlFlow::Exit) {
      exited_ = true;
      queue_->close();
      if (running_) stop_application();
    }
  }

  // Wakes the pump with an event of its own, which sendEvent: ignores.
  static void stop_application() {
    Id app = application();
    Id event = send<Id>(cls("NSEvent"),
                        "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
                        "subtype:data1:data2:",
                        event_application_defined, NSPoint{}, NSUInteger{0}, 0.0, NSInteger{0},
                        Id{nullptr}, short{0}, NSInteger{0}, NSInteger{0});
    send(app, "postEvent:atStart:", event, true);
  }

  std::shared_ptr<EventProxy::Queue> queue_;
  CocoaDesktop desktop_;
  const std::function<ControlFlow(LoopEvent)>* handler_ = nullptr;
  bool exited_ = false;
  bool running_ = false;
  bool launched_ = false;
  WakeUpClock clock_;
};

Id waker() {
  static Id object = [] {
    Id made = ClassBuilder("OrmlynLoopWaker", "NSObject")
                  .method(
                      "drainPostedEvents:",
                      +[](Id, Sel, Id) {
                        if (active_loop) active_loop->drain();
                      },
                      "v@:@")
                  .method(
                      "wakeUpTimerFired:",
                      +[](Id, Sel, Id) {
                        if (active_loop) active_loop->woken_up();
                      },
                      "v@:@")
                  .finish();
    return send<Id>(made, "new");
  }();
  return object;
}

}  // namespace

}  // namespace cocoa

Result<std::unique_ptr<EventLoop>> create_event_loop() {
  auto loop = std::make_unique<cocoa::CocoaEventLoop>();
  cocoa::waker();  // made on the main thread, before any proxy can post
  return loop;
}

}  // namespace ormlyn::platform
