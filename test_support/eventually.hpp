#pragma once
// Waiting in tests for something another thread or process does, within a time budget,
// so a lost event fails the test instead of hanging it.

#include <chrono>
#include <thread>

namespace test_support {

// Polls `done` until it holds (true) or 20 s have passed (false).
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace test_support
