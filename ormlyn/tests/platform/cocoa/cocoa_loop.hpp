#pragma once
// The Cocoa loop under an Xvfb display of the test program's own: GNUstep opens one
// display per process and keeps one application, so the program shares both.

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/x_display.hpp"
#include "platform/platform.hpp"

namespace ormlyn::platform::testing {

using namespace std::chrono_literals;

inline EventLoop& cocoa_loop() {
  static e2e::XDisplay display;
  static auto loop = [] {
    auto made = create_event_loop();
    if (!made) throw std::runtime_error(made.error().joined());
    return std::move(*made);
  }();
  return *loop;
}

// Runs the loop, showing `done` each event and a tick every 20 ms, until `done`
// returns true (then true) or `budget` has passed (false).
struct Tick {};
inline bool run_until(EventLoop& loop, const std::function<bool(const LoopEvent&)>& done,
                      std::chrono::seconds budget = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  bool held = false;
  (void)loop.proxy().post(Tick{});
  loop.run([&](LoopEvent event) {
    if (done(event)) {
      held = true;
      return ControlFlow::Exit;
    }
    if (std::chrono::steady_clock::now() > deadline) return ControlFlow::Exit;
    if (std::holds_alternative<WokenUp>(event) ||
        (std::holds_alternative<UserEvent>(event) &&
         std::get<UserEvent>(event).payload.type() == typeid(Tick))) {
      loop.wake_up_within(20ms);
    }
    return ControlFlow::Wait;
  });
  return held;
}

// Runs the loop until `condition` holds, looked at on every tick.
inline bool run_until(EventLoop& loop, const std::function<bool()>& condition) {
  return run_until(loop, [&](const LoopEvent&) { return condition(); });
}

// Runs x11_probe with the arguments and returns what it printed. Read through a pipe
// without waiting for the probe's status: GNUstep's file panel reaps child processes
// of the program it runs in.
inline std::string probe(const std::vector<std::string>& arguments) {
  std::string command = X11_PROBE;
  for (const auto& argument : arguments) command += " '" + argument + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

inline int windows_titled(const std::string& title) {
  const auto counted = probe({"count", title});
  return counted.empty() ? -1 : std::stoi(counted);
}

}  // namespace ormlyn::platform::testing
