// The event-loop handler: window states, page calls and flags from the patching
// thread, ended children, and the cache reset in a real working directory.

#include <unistd.h>

#include <filesystem>

#include "test_support/temp_dir.hpp"
#include "ui_fixture.hpp"

namespace ormlyn::ui::testing {
namespace {

using patcher::PatcherCommand;
using platform::ControlFlow;
using Calls = std::vector<std::string>;

class EventHandlerTest : public UiFixture {};

TEST_F(EventHandlerTest, CloseWithoutChildrenEndsTheLoopAndOffersQuit) {
  EXPECT_EQ(handle_event(state(), platform::CloseRequested{}), ControlFlow::Exit);
  EXPECT_TRUE(window_.calls.empty());
  EXPECT_EQ(sent(), std::vector<PatcherCommand>{patcher::Quit{}});
}

TEST_F(EventHandlerTest, CloseWhileChildrenRunHidesUntilTheLastEnds) {
  running_ = 2;
  EXPECT_EQ(handle_event(state(), platform::CloseRequested{}), ControlFlow::Wait);
  EXPECT_EQ(window_.calls, Calls{"hide"});
  running_ = 1;
  EXPECT_EQ(post(user_event::ChildExited{}), ControlFlow::Wait);
  running_ = 0;
  EXPECT_EQ(post(user_event::ChildExited{}), ControlFlow::Exit);
  EXPECT_EQ(sent(), std::vector<PatcherCommand>{patcher::Quit{}});
}

TEST_F(EventHandlerTest, TerminationEndsTheLoopEvenWhileChildrenRun) {
  running_ = 1;
  EXPECT_EQ(post(user_event::TerminationRequested{}), ControlFlow::Exit);
  EXPECT_EQ(sent(), std::vector<PatcherCommand>{patcher::Quit{}});
}

TEST_F(EventHandlerTest, ReopenShowsTheWindowAndKeepsTheLauncherAfterTheChildren) {
  running_ = 1;
  handle_event(state(), platform::CloseRequested{});
  EXPECT_EQ(handle_event(state(), platform::Reopened{}), ControlFlow::Wait);
  EXPECT_EQ(window_.calls, (Calls{"hide", "show", "bring_to_front"}));
  running_ = 0;
  EXPECT_EQ(post(user_event::ChildExited{}), ControlFlow::Wait);
  EXPECT_TRUE(sent().empty());
}

TEST_F(EventHandlerTest, ReopenDoesNotRaiseAMinimisedWindow) {
  window_.minimized = true;
  handle_event(state(), platform::Reopened{});
  EXPECT_EQ(window_.calls, Calls{"show"});
}

TEST_F(EventHandlerTest, AChildEndingWhileShownChangesNothing) {
  EXPECT_EQ(post(user_event::ChildExited{}), ControlFlow::Wait);
  EXPECT_TRUE(window_.calls.empty());
  EXPECT_TRUE(sent().empty());
}

TEST_F(EventHandlerTest, PatchingThreadEventsReachThePageAndTheFlag) {
  post(user_event::EvaluateScript{"patchingStatusReady()"});
  EXPECT_EQ(web_view_.scripts, Calls{"patchingStatusReady()"});

  post(user_event::UpdateInProgress{true});
  message("start_update");
  message("start_update");
  EXPECT_EQ(web_view_.scripts, (Calls{"patchingStatusReady()", "notificationInProgress()",
                                      "notificationInProgress()"}));
  post(user_event::UpdateInProgress{false});
  message("start_update");
  EXPECT_EQ(sent(), std::vector<PatcherCommand>{patcher::StartUpdate{}});
}

TEST_F(EventHandlerTest, QuitIsDroppedWhenTheQueueIsFull) {
  for (std::size_t i = 0; i < patcher::command_queue_capacity; ++i) message("cancel_update");
  EXPECT_EQ(message("exit"), ControlFlow::Exit);  // does not wait for room
  EXPECT_EQ(sent().size(), patcher::command_queue_capacity);
}

TEST_F(EventHandlerTest, ForeignPostsAreIgnored) {
  EXPECT_EQ(handle_event(state(), platform::UserEvent{std::string("not a user event")}),
            ControlFlow::Wait);
}

TEST_F(EventHandlerTest, ResetCacheRemovesTheCacheFileInTheWorkingDirectory) {
  test_support::TempDir client;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(client.path());
  const auto cache = client / "ormlyn_ui_tests.dat";  // named after this executable
  test_support::write_file(cache, R"({"last_patch_index":3})");
  message("reset_cache");
  EXPECT_FALSE(std::filesystem::exists(cache));
  message("reset_cache");  // nothing to remove: ignored
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace ormlyn::ui::testing
