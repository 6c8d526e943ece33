// The Cocoa loop on GNUstep: events posted from several threads arrive in posting
// order, the wake-up arrives while the loop runs, and a loop that has ended runs
// again (start-up runs the launcher window's loop after the progress window's).

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/cocoa/cocoa_loop.hpp"
#include "platform/cocoa/objc.hpp"

namespace ormlyn::platform::testing {
namespace {

TEST(CocoaEventLoop, PostsOfSeveralThreadsArriveInPostingOrder) {
  auto& loop = cocoa_loop();
  auto proxy = loop.proxy();
  constexpr int threads = 4;
  constexpr int posts_each = 200;
  std::mutex posting;
  int next = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < posts_each; ++i) {
        // The number says where the post stands among all posts.
        std::lock_guard lock(posting);
        ASSERT_TRUE(proxy.post(next++));
      }
    });
  }
  std::vector<int> seen;
  const bool all_arrived = run_until(loop, [&](const LoopEvent& event) {
    if (const auto* posted = std::get_if<UserEvent>(&event)) {
      if (const int* number = std::any_cast<int>(&posted->payload)) seen.push_back(*number);
    }
    return seen.size() == threads * posts_each;
  });
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(all_arrived) << seen.size() << " of " << threads * posts_each;
  std::vector<int> in_order(threads * posts_each);
  std::iota(in_order.begin(), in_order.end(), 0);
  EXPECT_EQ(seen, in_order);
}

TEST(CocoaEventLoop, RunsAgainWithTheProxiesTakenAfterItEnded) {
  auto& loop = cocoa_loop();
  std::vector<std::string> seen;
  const auto record_until = [&](const std::string& last) {
    return [&, last](LoopEvent event) {
      if (std::holds_alternative<WokenUp>(event)) {
        seen.push_back("woken");
      } else if (const auto* posted = std::get_if<UserEvent>(&event)) {
        seen.push_back(std::any_cast<std::string>(posted->payload));
        if (seen.back() == "wake") loop.wake_up_within(std::chrono::milliseconds(20));
      }
      return seen.back() == last ? ControlFlow::Exit : ControlFlow::Wait;
    };
  };

  auto first = loop.proxy();
  ASSERT_TRUE(first.post(std::string("one")));
  loop.run(record_until("one"));
  EXPECT_FALSE(first.post(std::string("late"))) << "a proxy of the ended run still posts";

  auto second = loop.proxy();
  ASSERT_TRUE(second.post(std::string("two")));
  ASSERT_TRUE(second.post(std::string("wake")));
  // Both the run started by a posted event and the wake-up run the application's loop.
  loop.run(record_until("woken"));
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "wake", "woken"}));

  // A later request replaces a pending one: one wake-up, at the earlier time.
  auto third = loop.proxy();
  ASSERT_TRUE(third.post(std::string("again")));
  int woken = 0;
  loop.run([&](LoopEvent event) {
    if (std::holds_alternative<UserEvent>(event)) {
      loop.wake_up_within(std::chrono::hours(1));
      loop.wake_up_within(std::chrono::milliseconds(20));
      return ControlFlow::Wait;
    }
    ++woken;
    return ControlFlow::Exit;
  });
  EXPECT_EQ(woken, 1);
}

// The Dock's click reaches the application's delegate as AppKit calls it; GNUstep has
// no Dock, so the test calls it the same way.
TEST(CocoaEventLoop, ReopeningTheApplicationIsAnEvent) {
  using namespace cocoa;
  auto& loop = cocoa_loop();
  bool asked = false;
  const bool reopened = run_until(loop, [&](const LoopEvent& event) {
    if (!asked) {
      asked = true;
      Id app = send_selector<Id>(cls("NSApplication"), sel_registerName("sharedApplication"));
      Id delegate = send_selector<Id>(app, sel_registerName("delegate"));
      send_selector<bool>(delegate,
                          sel_registerName("applicationShouldHandleReopen:hasVisibleWindows:"), app,
                          false);
    }
    return std::holds_alternative<Reopened>(event);
  });
  EXPECT_TRUE(reopened);
}

}  // namespace
}  // namespace ormlyn::platform::testing
