#pragma once
// The queue that carries commands from the window's thread to the patching thread:
// many senders, one receiver, a fixed number of pending commands. Senders block or
// fail when it is full; the receiver takes a command without waiting or awaits one
// on its Asio runtime.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

namespace ormlyn::patcher {

struct StartUpdate {
  bool operator==(const StartUpdate&) const = default;
};
struct CancelUpdate {
  bool operator==(const CancelUpdate&) const = default;
};
struct ManualPatch {
  std::filesystem::path path;  // the file the user picked
  bool operator==(const ManualPatch&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
using PatcherCommand = std::variant<StartUpdate, CancelUpdate, ManualPatch, Quit>;

inline constexpr std::size_t command_queue_capacity = 32;

enum class SendError { Full, Closed };
enum class ReceiveError { Empty, Closed };

namespace detail {

// State shared by the two ends. Everything below the mutex is guarded by it.
struct CommandQueueState {
  explicit CommandQueueState(std::size_t capacity) : capacity(capacity) {}

  // Takes the pending command, if any; nullopt with `closed` set when none will come.
  std::expected<PatcherCommand, ReceiveError> take_locked();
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

}  // namespace detail

// A sending end. Copies are further senders; the queue closes for the receiver
// when the last one is gone. Any thread may use any sender.
class CommandSender {
 public:
  CommandSender(const CommandSender& other);
  CommandSender& operator=(const CommandSender& other);
  CommandSender(CommandSender&& other) noexcept = default;
  CommandSender& operator=(CommandSender&& other) noexcept;
  ~CommandSender();

  // Waits while the queue is full. Fails with Closed once the receiver is gone.
  std::expected<void, SendError> send(PatcherCommand command);
  // Never waits: Full when the queue is full, Closed when the receiver is gone.
  std::expected<void, SendError> try_send(PatcherCommand command);

 private:
  friend struct CommandQueue;
  explicit CommandSender(std::shared_ptr<detail::CommandQueueState> state)
      : state_(std::move(state)) {}
  std::expected<void, SendError> push(PatcherCommand command, bool wait);
  void release();

  std::shared_ptr<detail::CommandQueueState> state_;
};

// The receiving end, owned by the patching thread. Dropping it closes the queue for
// the senders and discards the pending commands.
class CommandReceiver {
 public:
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
  ~CommandReceiver();

  // Never waits: Empty when nothing is pending but a sender lives, Closed when no
  // sender is left and nothing is pending.
  std::expected<PatcherCommand, ReceiveError> try_receive();

  // Waits for the next command; completes with nullopt once the queue is closed.
  // Completion runs on the handler's associated executor. Cancellation (a bound
  // cancellation slot, as the awaitable operators use) completes the wait with
  // asio::error::operation_aborted and leaves any command in the queue, so a command
  // is never lost to a wait that lost a race. One wait at a time; the receiver must
  // outlive it. Signature: void(asio::error_code, std::optional<PatcherCommand>).
  template <class CompletionToken>
  auto async_receive(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken,
                                void(asio::error_code, std::optional<PatcherCommand>)>(
        [state = state_](auto handler) { start_wait(state, std::move(handler)); }, token);
  }

 private:
  friend struct CommandQueue;
  explicit CommandReceiver(std::shared_ptr<detail::CommandQueueState> state)
      : state_(std::move(state)) {}

  template <class Handler>
  static void start_wait(std::shared_ptr<detail::CommandQueueState> state, Handler handler);

  std::shared_ptr<detail::CommandQueueState> state_;
};

// Both ends of a new queue.
struct CommandQueue {
  explicit CommandQueue(std::size_t capacity = command_queue_capacity);

  CommandSender sender;
  CommandReceiver receiver;
};

template <class Handler>
void CommandReceiver::start_wait(std::shared_ptr<detail::CommandQueueState> state,
                                 Handler handler) {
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
