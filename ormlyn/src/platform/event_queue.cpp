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

void EventProxy::Queue::close() {
  std::deque<std::any> dropped;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(events_);
}

}  // namespace ormlyn::platform
