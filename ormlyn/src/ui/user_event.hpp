#pragma once
// What other threads post into the window's event loop.

#include <string>
#include <variant>

#include "platform/platform.hpp"

namespace ormlyn::ui {

namespace user_event {
// A script for the page, from the patching thread.
struct EvaluateScript {
  std::string script;
  bool operator==(const EvaluateScript&) const = default;
};
// A patching job has started (true) or ended (false).
struct UpdateInProgress {
  bool in_progress = false;
  bool operator==(const UpdateInProgress&) const = default;
};
// A text a page sent through window.external.invoke, and the address of the document
// that sent it.
struct PageMessage {
  std::string text;
  std::string document;
  bool operator==(const PageMessage&) const = default;
};
// A child process started by the launcher has ended.
struct ChildExited {
  bool operator==(const ChildExited&) const = default;
};
// The system or the user asked the launcher to end (SIGTERM, SIGINT).
struct TerminationRequested {
  bool operator==(const TerminationRequested&) const = default;
};
// The web view loaded a page at this address.
struct PageLoaded {
  std::string address;
  bool operator==(const PageLoaded&) const = default;
};
// The web view could not load a page.
struct PageLoadFailed {
  platform::LoadFailure failure;
  bool operator==(const PageLoadFailed&) const = default;
};
}  // namespace user_event

using UserEvent =
    std::variant<user_event::EvaluateScript, user_event::UpdateInProgress, user_event::PageMessage,
                 user_event::ChildExited, user_event::TerminationRequested, user_event::PageLoaded,
                 user_event::PageLoadFailed>;

}  // namespace ormlyn::ui
