#pragma once
// The queue behind every EventProxy: any thread pushes, the main thread takes the
// events in posting order. The backend supplies the wake-up that makes its loop
// drain the queue; closing the queue when the loop ends makes later posts fail.

#include <any>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/platform.hpp"

namespace ormlyn::platform {

class EventProxy::Queue {
 public:
  // `wake` runs on the posting thread, once for each post that finds the queue
  // empty; it must only schedule the drain on the main thread.
  explicit Queue(std::function<void()> wake) : wake_(std::move(wake)) {}

  bool push(std::any payload);
  // The oldest event, on the main thread.
  std::optional<std::any> take();
  // On the main thread: hands the pending events to `deliver` in posting order until
  // none is left or `stop()` holds. A dialog opened by `deliver` runs a nested loop
  // that may call in here again; that call returns at once, and the outer drain goes
  // on with the next event once `deliver` has returned.
  void drain(const std::function<void(std::any)>& deliver, const std::function<bool()>& stop);
  // Refuses every later push and drops what is pending.
  void close();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<std::any> events_;
  bool closed_ = false;
  bool draining_ = false;  // main thread only
};

}  // namespace ormlyn::platform
