// The GTK loop under a display of the tests' own: a loop that has ended runs again
// (start-up runs the launcher window's loop after the progress window's), and the
// wake-up arrives while it runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/x_display.hpp"
#include "platform/platform.hpp"

namespace ormlyn::platform {
namespace {

// One display for the process: GTK keeps the first one it opened.
void use_display() {
  static e2e::XDisplay display;
}

TEST(GtkEventLoop, RunsAgainWithTheProxiesTakenAfterItEnded) {
  use_display();
  auto loop = create_event_loop();
  ASSERT_TRUE(loop) << loop.error().joined();
  std::vector<std::string> seen;
  const auto record_until = [&](const std::string& last) {
    return [&, last](LoopEvent event) {
      if (std::holds_alternative<WokenUp>(event)) {
        seen.push_back("woken");
      } else if (const auto* posted = std::get_if<UserEvent>(&event)) {
        seen.push_back(std::any_cast<std::string>(posted->payload));
        if (seen.back() == "wake") (*loop)->wake_up_within(std::chrono::milliseconds(20));
      }
      return seen.back() == last ? ControlFlow::Exit : ControlFlow::Wait;
    };
  };

  auto first = (*loop)->proxy();
  ASSERT_TRUE(first.post(std::string("one")));
  (*loop)->run(record_until("one"));
  EXPECT_FALSE(first.post(std::string("late"))) << "a proxy of the ended run still posts";

  auto second = (*loop)->proxy();
  ASSERT_TRUE(second.post(std::string("two")));
  ASSERT_TRUE(second.post(std::string("wake")));
  (*loop)->run(record_until("woken"));
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "wake", "woken"}));
}

}  // namespace
}  // namespace ormlyn::platform
