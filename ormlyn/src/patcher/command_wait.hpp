#pragma once
// The patching thread's side of the command queue: the state both ends share and the
// wait for the next command on the thread's Asio runtime.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "patcher/command_queue.hpp"

namespace ormlyn::patcher {

namespace detail {

// State shared by the two ends. Everything below the mutex is guarded by it.
struct CommandQueueState {
  explicit CommandQueueState(std::size_t capacity) : capacity(capacity) {}

  // Takes the pending command, if any; nullopt with `closed` set when none will come.
  [[nodiscard]] std::expected<PatcherCommand, ReceiveError> take_locked();
  // Hands the registered waiter (if any) back to be woken outside the lock.
  std::function<void()> take_waiter_locked() { return std::exchange(waiter, nullptr); }

  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable space_available;
  std::deque<PatcherCommand> commands;
  std::size_t senders = 1;
  bool receiver_alive = true;
  // Set while the receiver awaits a command; called once, without the lock held,
  // when a command arrives or the last sender goes.
  std::function<void()> waiter;
};

// Reaches the receiver's state for the wait below.
struct ReceiverAccess {
  static const std::shared_ptr<CommandQueueState>& state(const CommandReceiver& receiver) {
    return receiver.state_;
  }
};

template <class Handler>
void start_wait(std::shared_ptr<CommandQueueState> state, Handler handler);

}  // namespace detail

// Waits for the next command; completes with nullopt once the queue is closed.
// Completion runs on the handler's associated executor. Cancellation (a bound
// cancellation slot, as the awaitable operators use) completes the wait with
// asio::error::operation_aborted and leaves any command in the queue, so a command
// is never lost to a wait that lost a race. One wait at a time; the receiver must
// outlive it. Signature: void(asio::error_code, std::optional<PatcherCommand>).
template <class CompletionToken>
auto async_receive(CommandReceiver& receiver, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken,
                              void(asio::error_code, std::optional<PatcherCommand>)>(
      [state = detail::ReceiverAccess::state(receiver)](auto handler) {
        detail::start_wait(state, std::move(handler));
      },
      token);
}

template <class Handler>
void detail::start_wait(std::shared_ptr<CommandQueueState> state, Handler handler) {
  // One pending wait. It owns the handler; while no command is pending the queue's
  // waiter owns it. Every step runs on the handler's executor except the wake-up,
  // which only posts there.
  struct Wait {
    using Executor = decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                                           asio::execution::outstanding_work.tracked));
    std::shared_ptr<detail::CommandQueueState> state;
    Handler handler;
    Executor executor;
    bool finished = false;  // guarded by the queue's mutex

    void complete(asio::error_code ec, std::optional<PatcherCommand> command) {
      auto slot = asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) slot.clear();
      std::move(handler)(ec, std::move(command));
    }
    // Takes a command, or registers for a wake-up when none is pending.
    static void poll(const std::shared_ptr<Wait>& self) {
      std::optional<PatcherCommand> command;
      {
        std::lock_guard lock(self->state->mutex);
        if (self->finished) return;
        auto taken = self->state->take_locked();
        if (!taken && taken.error() == ReceiveError::Empty) {
          self->state->waiter = [self] { asio::post(self->executor, [self] { poll(self); }); };
          return;
        }
        if (taken) command = std::move(*taken);
        self->finished = true;
      }
      self->complete({}, std::move(command));
    }
  };

  auto executor = asio::prefer(asio::get_associated_executor(handler),
                               asio::execution::outstanding_work.tracked);
  auto wait = std::make_shared<Wait>(Wait{state, std::move(handler), std::move(executor)});
  auto slot = asio::get_associated_cancellation_slot(wait->handler);
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<Wait>(wait)](asio::cancellation_type) {
      auto self = weak.lock();
      if (!self) return;
      std::function<void()> waiter;  // destroyed after the lock is released
      {
        std::lock_guard lock(self->state->mutex);
        if (self->finished) return;
        self->finished = true;
        waiter = self->state->take_waiter_locked();
      }
      // Complete from the executor, never from inside the party that cancels.
      asio::post(self->executor,
                 [self] { self->complete(asio::error::operation_aborted, std::nullopt); });
    });
  }
  // The first poll is posted too, so the handler never runs inside async_receive.
  asio::post(wait->executor, [wait] { Wait::poll(wait); });
}

}  // namespace ormlyn::patcher
