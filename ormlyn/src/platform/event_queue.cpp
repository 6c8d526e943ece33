/*
 * The queue behind EventProxy: posts from any thread append under the mutex, and only the post
 * that finds it empty calls the wake-up, so one scheduled drain serves a whole batch. The main
 * thread's drain takes one event per lock, so `deliver` runs with the mutex free.
 */
#include "platform/event_queue.hpp"

namespace ormlyn::platform {

bool EventProxy::post(std::any payload) const {
  return queue_->push(std::move(payload));
}

bool EventProxy::Queue::push(std::any payload) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    events_.push_back(std::move(payload));
    if (events_.size() > 1) return true;  // a drain is already scheduled
  }
  // Called outside the lock: a wake-up that drained at once would otherwise block on the
  // non-recursive mutex in take().
  wake_();
  return true;
}

std::optional<std::any> EventProxy::Queue::take() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  auto event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void EventProxy::Queue::drain(const std::function<void(std::any)>& deliver,
                              const std::function<bool()>& stop) {
  if (draining_) return;
  draining_ = true;
  while (!stop()) {
    auto event = take();
    if (!event) break;
    deliver(std::move(*event));
  }
  draining_ = false;
}

void EventProxy::Queue::close() {
  std::deque<std::any> dropped;  // destroyed outside the lock
  // The guard is declared after `dropped` and so is destroyed first, which leaves the dropped
  // events' destructors running unlocked.
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(events_);
}

}  // namespace ormlyn::platform
