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
  // Refuses every later push and drops what is pending.
  void close();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<std::any> events_;
  bool closed_ = false;
};

}  // namespace ormlyn::platform
