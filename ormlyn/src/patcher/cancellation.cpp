/*
 * Maps commands from the queue to step outcomes; only CancelUpdate and Quit count as a cancel.
 */
#include "patcher/cancellation.hpp"
#include "patcher/command_wait.hpp"

#include <asio/use_awaitable.hpp>

namespace ormlyn::patcher {
namespace {

bool cancels(const PatcherCommand& command) {
  return std::holds_alternative<CancelUpdate>(command) || std::holds_alternative<Quit>(command);
}

}  // namespace

// A non-cancel command taken here is consumed and lost; Empty means nothing is pending and reads
// as GoOn.
IncomingCommands process_incoming_commands(CommandReceiver& receiver) {
  auto command = receiver.try_receive();
  if (command)
    return cancels(*command) ? IncomingCommands::CancelRequested : IncomingCommands::GoOn;
  return command.error() == ReceiveError::Closed ? IncomingCommands::ChannelClosed
                                                 : IncomingCommands::GoOn;
}

asio::awaitable<StepError> wait_for_cancellation(CommandReceiver& receiver) {
  auto command = co_await async_receive(receiver, asio::use_awaitable);
  // A nullopt command means the queue closed.
  if (!command) co_return StepError::failed(channel_closed_message);
  if (cancels(*command)) co_return StepError::canceled();
  co_return StepError::failed("Unexpected command received");
}

// Unlike wait_for_cancellation, non-cancel commands are dropped and the wait goes on.
asio::awaitable<StepError> wait_for_cancel_command(CommandReceiver& receiver) {
  for (;;) {
    auto command = co_await async_receive(receiver, asio::use_awaitable);
    if (!command) co_return StepError::failed(channel_closed_message);
    if (cancels(*command)) co_return StepError::canceled();
  }
}

}  // namespace ormlyn::patcher
