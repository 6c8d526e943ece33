// The patching thread's reports reach the loop as page calls, in order, until the
// loop has ended.

#include <gtest/gtest.h>

#include <thread>

#include "platform/event_queue.hpp"
#include "ui/ui_controller.hpp"
#include "ui/user_event.hpp"

namespace ormlyn::ui {
namespace {

namespace status = patcher::patching_status;

std::vector<UserEvent> drain(platform::EventProxy::Queue& queue) {
  std::vector<UserEvent> events;
  while (auto event = queue.take()) events.push_back(std::any_cast<UserEvent>(*event));
  return events;
}

TEST(UiControllerTest, ReportsBecomePageCallsInPostingOrder) {
  int wakes = 0;
  auto queue = std::make_shared<platform::EventProxy::Queue>([&] { ++wakes; });
  UiController controller{platform::EventProxy(queue)};
  std::thread patching([&] {
    controller.update_in_progress(true);
    controller.dispatch_patching_status(status::DownloadInProgress{1, 3, 2048});
    controller.dispatch_patching_status(status::Error{"Failed: \"x\""});
    controller.dispatch_patching_status(status::ManualPatchApplied{"a.thor"});
    controller.update_in_progress(false);
  });
  patching.join();
  EXPECT_EQ(wakes, 1);  // one drain takes them all
  EXPECT_EQ(drain(*queue),
            (std::vector<UserEvent>{
                user_event::UpdateInProgress{true},
                user_event::EvaluateScript{"patchingStatusDownloading(1, 3, 2048)"},
                user_event::EvaluateScript{"patchingStatusError(\"Failed: \\\"x\\\"\")"},
                user_event::EvaluateScript{"patchingStatusPatchApplied(\"a.thor\")"},
                user_event::UpdateInProgress{false},
            }));

  queue->close();  // the loop has ended
  controller.dispatch_patching_status(status::Ready{});
  EXPECT_FALSE(platform::EventProxy(queue).post(UserEvent{user_event::ChildExited{}}));
  EXPECT_TRUE(drain(*queue).empty());
}

}  // namespace
}  // namespace ormlyn::ui
