/*
 * Implements the bounded queue over one shared CommandQueueState. A sender count and a receiver
 * flag decide closing, a condition variable blocks senders while the queue is full, and one waiter
 * callback wakes the awaiting receiver. Waiters are taken under the mutex but called after it is
 * released.
 */
#include "patcher/command_wait.hpp"

namespace ormlyn::patcher {

std::expected<PatcherCommand, ReceiveError> detail::CommandQueueState::take_locked() {
  if (commands.empty()) {
    // Closed is reported only when nothing is pending, so commands sent before the last sender
    // went are still delivered.
    return std::unexpected(senders == 0 ? ReceiveError::Closed : ReceiveError::Empty);
  }
  PatcherCommand command = std::move(commands.front());
  commands.pop_front();
  // A slot is free, so one sender blocked in send may proceed.
  space_available.notify_one();
  return command;
}

// senders starts at 1 for the sender member. The receiver is built from that member's state, which
// relies on sender being declared first.
CommandQueue::CommandQueue(std::size_t capacity)
    : sender(std::make_shared<detail::CommandQueueState>(capacity)), receiver(sender.state_) {}

CommandSender::CommandSender(const CommandSender& other) : state_(other.state_) {
  if (state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

CommandSender& CommandSender::operator=(const CommandSender& other) {
  // The temporary copy adds one to the count, the move assignment releases this sender's old
  // state, and the temporary then dies empty.
  if (this != &other) *this = CommandSender(other);
  return *this;
}

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

CommandSender::~CommandSender() {
  release();
}

void CommandSender::release() {
  if (!state_) return;
  std::function<void()> waiter;
  {
    std::lock_guard lock(state_->mutex);
    // Only the last sender wakes the awaiting receiver, which then reads Closed.
    if (--state_->senders == 0) waiter = state_->take_waiter_locked();
  }
  if (waiter) waiter();  // the receiver sees the queue closed
  state_.reset();
}

std::expected<void, SendError> CommandSender::send(PatcherCommand command) {
  return push(std::move(command), true);
}

std::expected<void, SendError> CommandSender::try_send(PatcherCommand command) {
  return push(std::move(command), false);
}

std::expected<void, SendError> CommandSender::push(PatcherCommand command, bool wait) {
  std::function<void()> waiter;
  {
    std::unique_lock lock(state_->mutex);
    auto has_room = [&] {
      // A dead receiver counts as room, so a sender blocked in send wakes and returns Closed
      // below.
      return !state_->receiver_alive || state_->commands.size() < state_->capacity;
    };
    if (wait) {
      state_->space_available.wait(lock, has_room);
    } else if (!has_room()) {
      return std::unexpected(SendError::Full);
    }
    if (!state_->receiver_alive) return std::unexpected(SendError::Closed);
    state_->commands.push_back(std::move(command));
    waiter = state_->take_waiter_locked();
  }
  if (waiter) waiter();
  return {};
}

CommandReceiver::~CommandReceiver() {
  if (!state_) return;
  std::deque<PatcherCommand> dropped;
  std::function<void()> waiter;
  {
    std::lock_guard lock(state_->mutex);
    // The dropped commands and the unused waiter are destroyed at return, after the lock is
    // released; notify_all frees every blocked sender to fail with Closed.
    state_->receiver_alive = false;
    dropped.swap(state_->commands);
    waiter = state_->take_waiter_locked();
    state_->space_available.notify_all();
  }
}

std::expected<PatcherCommand, ReceiveError> CommandReceiver::try_receive() {
  std::lock_guard lock(state_->mutex);
  return state_->take_locked();
}

}  // namespace ormlyn::patcher
