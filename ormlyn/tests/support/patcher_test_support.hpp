#pragma once
// Shared by the patcher's tests: a patch server on loopback, a recorder of status
// reports, and running a coroutine on a runtime within a time budget.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "patcher/patching_status.hpp"

namespace ormlyn::patcher::testing {

// An HTTP server in this process on 127.0.0.1 and an ephemeral port, or the given
// one. Handlers run on up to 64 threads so that every transfer of a step can be in
// flight at once.
class TestServer {
 public:
  explicit TestServer(int port = 0) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The library listens with a backlog of 5, too few for 32 connections opened at
    // once (the rest would wait a second for a retried handshake): listening again
    // on the socket raises it.
    int listener = -1;
    server_.set_socket_options([&](int fd) {
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      listener = fd;
    });
    port_ = port > 0 ? (server_.bind_to_port("127.0.0.1", port) ? port : -1)
                     : server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0 || ::listen(listener, 128) != 0) {
      throw std::runtime_error("cannot bind the test server");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the listening loop has started is lost, and the destructor
    // would wait for it forever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() {
    server_.stop();
    thread_.join();
  }

  httplib::Server& operator*() { return server_; }
  httplib::Server* operator->() { return &server_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback URL on which nothing listens: the port was bound and released.
inline std::string unreachable_url(const std::string& path = "/") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + path;
}

class StatusRecorder : public StatusSink {
 public:
  void dispatch_patching_status(const PatchingStatus& status) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
  }
  void update_in_progress(bool in_progress) override {
    std::lock_guard lock(mutex_);
    in_progress_.push_back(in_progress);
  }
  std::vector<PatchingStatus> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PatchingStatus> statuses_;
  std::vector<bool> in_progress_;
};

// Runs `work` on `context` and returns its result. A test that runs past its budget
// is a hang: it fails the whole run at once instead of blocking it.
template <class T>
T run_within(asio::io_context& context, asio::awaitable<T> work,
             std::chrono::seconds budget = std::chrono::seconds(30)) {
  std::optional<T> result;
  std::exception_ptr thrown;
  // Results need not be default-constructible: the wrapper stores them.
  auto store = [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(work)); };
  bool ended = false;
  asio::co_spawn(context, store(), [&](std::exception_ptr e) {
    thrown = e;
    ended = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + budget;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    context.run_for(std::chrono::milliseconds(100));
    if (context.stopped()) {
      // Out of work without a result: only another thread can still help.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      context.restart();
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  if (!result) {
    std::fprintf(stderr, "%s: time budget of %llds exceeded\n",
                 ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                 static_cast<long long>(budget.count()));
    std::abort();
  }
  return std::move(*result);
}

}  // namespace ormlyn::patcher::testing
