#pragma once
// The patching thread's way into the window: status reports become page calls,
// posted with the in-progress flag into the event loop.

#include "patcher/patcher.hpp"
#include "platform/platform.hpp"

namespace ormlyn::ui {

// Thread-safe: the proxy may be used from any thread. Posts fail only once the loop
// has ended, and those reports are dropped.
class UiController final : public patcher::StatusSink {
 public:
  explicit UiController(platform::EventProxy proxy) : proxy_(std::move(proxy)) {}

  void dispatch_patching_status(const patcher::PatchingStatus& status) override;
  void update_in_progress(bool in_progress) override;

 private:
  platform::EventProxy proxy_;
};

}  // namespace ormlyn::ui
