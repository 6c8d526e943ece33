#pragma once
// The two ways a running job notices commands from the window: a check that never
// waits, between synchronous steps, and a wait that races the downloads.

#include <string>

#include <asio/awaitable.hpp>

#include "patcher/command_queue.hpp"

namespace ormlyn::patcher {

// Why an interruptible step (download, application) did not succeed.
struct StepError {
  enum class Kind { Canceled, Failed };

  static StepError canceled() { return {Kind::Canceled, {}}; }
  static StepError failed(std::string message) { return {Kind::Failed, std::move(message)}; }

  Kind kind = Kind::Failed;
  std::string message;  // the step's formatted text; empty for Canceled

  bool operator==(const StepError&) const = default;
};

enum class IncomingCommands { GoOn, CancelRequested, ChannelClosed };

// Takes at most one pending command without waiting. CancelUpdate and Quit ask for
// cancellation; StartUpdate and ManualPatch are consumed and dropped.
IncomingCommands process_incoming_commands(CommandReceiver& receiver);

// The text of IncomingCommands::ChannelClosed.
inline constexpr const char* channel_closed_message = "Channel was closed";
// What a job that was canceled reports.
inline constexpr const char* canceled_message = "Patching was canceled";

// Resolves with the first command (CancelUpdate or Quit: Canceled; anything else is
// dropped and fails the step) or when the queue closes. Meant to be raced against a
// step with the awaitable operators; the losing wait leaves the queue untouched.
asio::awaitable<StepError> wait_for_cancellation(CommandReceiver& receiver);

// The same race partner for a step during which StartUpdate and ManualPatch are
// dropped, as the checks between steps drop them: resolves only with a cancel
// (Canceled) or a closed queue (Failed with channel_closed_message).
asio::awaitable<StepError> wait_for_cancel_command(CommandReceiver& receiver);

}  // namespace ormlyn::patcher
