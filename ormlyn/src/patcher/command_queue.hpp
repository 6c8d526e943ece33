#pragma once
// The queue that carries commands from the window's thread to the patching thread:
// many senders, one receiver, a fixed number of pending commands. Senders block or
// fail when it is full; the receiver takes a command without waiting or, on the
// patching thread's runtime, awaits one (command_wait.hpp).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <utility>
#include <variant>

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
struct CommandQueueState;
struct ReceiverAccess;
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
  [[nodiscard]] std::expected<void, SendError> send(PatcherCommand command);
  // Never waits: Full when the queue is full, Closed when the receiver is gone.
  [[nodiscard]] std::expected<void, SendError> try_send(PatcherCommand command);

 private:
  friend struct CommandQueue;
  explicit CommandSender(std::shared_ptr<detail::CommandQueueState> state)
      : state_(std::move(state)) {}
  [[nodiscard]] std::expected<void, SendError> push(PatcherCommand command, bool wait);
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
  [[nodiscard]] std::expected<PatcherCommand, ReceiveError> try_receive();

 private:
  friend struct CommandQueue;
  friend struct detail::ReceiverAccess;
  explicit CommandReceiver(std::shared_ptr<detail::CommandQueueState> state)
      : state_(std::move(state)) {}

  std::shared_ptr<detail::CommandQueueState> state_;
};

// Both ends of a new queue.
struct CommandQueue {
  explicit CommandQueue(std::size_t capacity = command_queue_capacity);

  CommandSender sender;
  CommandReceiver receiver;
};

}  // namespace ormlyn::patcher
