/*
 * Tests the bounded command queue, whose copyable sender and single receiver share one buffer,
 * with `process_incoming_commands` and `wait_for_cancellation` built on it. Sends are non-blocking
 * (`try_send`) or blocking (`send`). Receives are non-blocking (`try_receive`) or awaitable
 * (`async_receive`). The receiver reports `Closed` only once every sender copy is gone and all
 * pending commands have been taken. Senders report `Closed` once the receiver is gone.
 */
#include "patcher/command_wait.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <thread>

#include "patcher/cancellation.hpp"
#include "support/patcher_test_support.hpp"

namespace ormlyn::patcher {
namespace {

using testing::run_within;

// 31 `StartUpdate` plus one `ManualPatch` fill all 32 slots, so the 33rd send is refused with
// `Full`. The receives then show first-in, first-out order.
TEST(CommandQueue, HoldsThirtyTwoCommandsInOrderThenRefuses) {
  CommandQueue queue;
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(queue.sender.try_send(StartUpdate{}));
  ASSERT_TRUE(queue.sender.try_send(ManualPatch{"/tmp/a.thor"}));
  EXPECT_EQ(queue.sender.try_send(Quit{}), std::unexpected(SendError::Full));

  for (int i = 0; i < 31; ++i)
    EXPECT_EQ(queue.receiver.try_receive(), PatcherCommand(StartUpdate{}));
  EXPECT_EQ(queue.receiver.try_receive(), PatcherCommand(ManualPatch{"/tmp/a.thor"}));
  EXPECT_EQ(queue.receiver.try_receive(), std::unexpected(ReceiveError::Empty));
}

TEST(CommandQueue, ClosesForTheReceiverWhenTheLastSenderGoesAndPendingCommandsAreTaken) {
  CommandQueue queue;
  // Copying the sender makes a second live sender, which keeps the queue open after the original
  // is dropped.
  auto second = queue.sender;
  ASSERT_TRUE(queue.sender.try_send(CancelUpdate{}));
  { auto gone = std::move(queue.sender); }
  // The command queued before the first sender went still arrives. The next receive says `Empty`,
  // not `Closed`, because `second` still lives.
  EXPECT_EQ(queue.receiver.try_receive(), PatcherCommand(CancelUpdate{}));
  EXPECT_EQ(queue.receiver.try_receive(), std::unexpected(ReceiveError::Empty));
  { auto gone = std::move(second); }
  // Only now that the last sender is gone does the receiver see `Closed`.
  EXPECT_EQ(queue.receiver.try_receive(), std::unexpected(ReceiveError::Closed));
}

TEST(CommandQueue, BlockingSendWaitsForRoomAndFailsOnceTheReceiverIsGone) {
  CommandQueue queue;
  // Fills all 32 slots so the blocking `send` below cannot complete.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(queue.sender.try_send(StartUpdate{}));
  std::atomic<bool> sent = false;
  std::thread sender([&] {
    EXPECT_TRUE(queue.sender.send(Quit{}));
    sent = true;
  });
  // Timing-based: 50 ms is taken as long enough for the thread to reach its blocked `send`.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent);  // still waiting: the queue is full
  // Taking one command frees a slot, which must wake the blocked sender.
  EXPECT_TRUE(queue.receiver.try_receive());
  sender.join();
  EXPECT_TRUE(sent);

  // Full again; dropping the receiver wakes the blocked sender with Closed.
  std::thread blocked(
      [&] { EXPECT_EQ(queue.sender.send(Quit{}), std::unexpected(SendError::Closed)); });
  // The freed slot went to the first `Quit`, so the queue is full again. The pause lets this
  // second `send` block before the receiver is dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  { auto gone = std::move(queue.receiver); }
  blocked.join();
  // With the receiver gone, `try_send` reports `Closed` rather than `Full`, even though the queue
  // is still full.
  EXPECT_EQ(queue.sender.try_send(Quit{}), std::unexpected(SendError::Closed));
}

TEST(CommandQueue, AsyncReceiveWakesOnACommandFromAnotherThreadAndOnClose) {
  asio::io_context context;
  CommandQueue queue;
  // The only sender is moved into the thread, so its destruction at thread exit closes the queue
  // for the receiver.
  std::thread sender([sender = std::move(queue.sender)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(sender.send(ManualPatch{"x.thor"}));
  });  // the sender goes when the thread ends
  auto received = [&]() -> asio::awaitable<std::vector<std::optional<PatcherCommand>>> {
    std::vector<std::optional<PatcherCommand>> seen;
    // The first await resumes with the command sent about 20 ms later from the other thread.
    seen.push_back(co_await async_receive(queue.receiver, asio::use_awaitable));
    // The second await yields `nullopt` because the closing of the queue is reported as an empty
    // optional.
    seen.push_back(co_await async_receive(queue.receiver, asio::use_awaitable));
    co_return seen;
  };
  auto seen = run_within(context, received());
  sender.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], PatcherCommand(ManualPatch{"x.thor"}));
  EXPECT_EQ(seen[1], std::nullopt);
}

// Checks that a cancelled `async_receive` consumes nothing: a command sent after the race is still
// there to take.
TEST(CommandQueue, AWaitThatLosesARaceLeavesTheCommandQueued) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context context;
  CommandQueue queue;
  auto race = [&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(context, std::chrono::milliseconds(10));
    // The queue is empty, so the 10 ms timer wins and the `||` result holds alternative 1.
    auto winner = co_await (async_receive(queue.receiver, asio::use_awaitable) ||
                            timer.async_wait(asio::use_awaitable));
    co_return winner.index();
  };
  EXPECT_EQ(run_within(context, race()), 1u);
  ASSERT_TRUE(queue.sender.try_send(CancelUpdate{}));
  EXPECT_EQ(queue.receiver.try_receive(), PatcherCommand(CancelUpdate{}));
}

// `process_incoming_commands` never waits. On an empty queue it returns `GoOn`. It takes and drops
// `StartUpdate` and `ManualPatch`, turns `CancelUpdate` and `Quit` into `CancelRequested`, and
// reports a closed queue as `ChannelClosed`.
TEST(Cancellation, ProcessIncomingCommandsTakesOneCommandWithoutWaiting) {
  CommandQueue queue;
  EXPECT_EQ(process_incoming_commands(queue.receiver), IncomingCommands::GoOn);
  for (PatcherCommand command : {PatcherCommand(StartUpdate{}), PatcherCommand(ManualPatch{"a"})}) {
    ASSERT_TRUE(queue.sender.try_send(command));
    EXPECT_EQ(process_incoming_commands(queue.receiver), IncomingCommands::GoOn);
    EXPECT_EQ(queue.receiver.try_receive(), std::unexpected(ReceiveError::Empty));  // dropped
  }
  for (PatcherCommand command : {PatcherCommand(CancelUpdate{}), PatcherCommand(Quit{})}) {
    ASSERT_TRUE(queue.sender.try_send(command));
    EXPECT_EQ(process_incoming_commands(queue.receiver), IncomingCommands::CancelRequested);
  }
  { auto gone = std::move(queue.sender); }
  EXPECT_EQ(process_incoming_commands(queue.receiver), IncomingCommands::ChannelClosed);
}

// `wait_for_cancellation` judges the first command: cancel or quit means `canceled`, any other
// command is a failure, and a closed queue fails with its own message.
TEST(Cancellation, WaitForCancellationJudgesTheFirstCommand) {
  struct Case {
    std::optional<PatcherCommand> command;  // nullopt: every sender dropped
    StepError expected;
  };
  const Case cases[] = {
      {CancelUpdate{}, StepError::canceled()},
      {Quit{}, StepError::canceled()},
      {StartUpdate{}, StepError::failed("Unexpected command received")},
      {ManualPatch{"p.thor"}, StepError::failed("Unexpected command received")},
      {std::nullopt, StepError::failed("Channel was closed")},
  };
  // Each case gets a fresh context and queue, so a closed queue does not carry over to the next
  // case.
  for (const auto& c : cases) {
    asio::io_context context;
    CommandQueue queue;
    // Without a command, the only sender is dropped at the end of this block, which closes the
    // queue before the wait starts.
    if (c.command) {
      ASSERT_TRUE(queue.sender.try_send(*c.command));
    } else {
      auto gone = std::move(queue.sender);
    }
    EXPECT_EQ(run_within(context, wait_for_cancellation(queue.receiver)), c.expected);
  }
}

}  // namespace
}  // namespace ormlyn::patcher
