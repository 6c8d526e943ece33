// The queue behind the loop's proxies: posting order kept across threads, one
// wake-up per drain, and no post accepted once the loop has ended.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/event_queue.hpp"

namespace ormlyn::platform {
namespace {

TEST(EventQueueTest, KeepsEachPostersOrderAndWakesOncePerDrain) {
  std::atomic<int> wakes = 0;
  auto queue = std::make_shared<EventProxy::Queue>([&] { ++wakes; });
  constexpr int per_thread = 1000;
  std::vector<std::thread> posters;
  for (int thread = 0; thread < 4; ++thread) {
    posters.emplace_back([queue, thread] {
      EventProxy proxy(queue);
      for (int i = 0; i < per_thread; ++i) EXPECT_TRUE(proxy.post(std::pair{thread, i}));
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(wakes, 1);  // nobody drained: the first post's wake-up stands for all
  std::vector<int> next(4, 0);
  int taken = 0;
  while (auto event = queue->take()) {
    auto [thread, i] = std::any_cast<std::pair<int, int>>(*event);
    EXPECT_EQ(i, next[thread]++);
    ++taken;
  }
  EXPECT_EQ(taken, 4 * per_thread);

  EXPECT_TRUE(EventProxy(queue).post(1));
  EXPECT_EQ(wakes, 2);  // drained empty, so the next post wakes again
}

TEST(EventQueueTest, APostAfterTheLoopEndedFailsAndIsDropped) {
  int wakes = 0;
  auto queue = std::make_shared<EventProxy::Queue>([&] { ++wakes; });
  EventProxy proxy(queue);
  EXPECT_TRUE(proxy.post(1));
  queue->close();
  EXPECT_FALSE(proxy.post(2));
  EXPECT_FALSE(queue->take().has_value());  // what was pending went with the loop
  EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace ormlyn::platform
