#pragma once
// The sockets libcurl wants watched, gathered behind one descriptor that becomes
// readable while any of them is ready, so the runtime's reactor watches one
// descriptor however many transfers run. The set is level-triggered: a socket that
// stays ready is reported again by the next call to ready(). Built on epoll on Linux
// and kqueue on macOS (socket_set_linux.cpp, socket_set_mac.cpp).

#include <cstddef>
#include <span>

#include "base/error.hpp"

namespace ormlyn::patcher {

struct SocketEvent {
  int fd = -1;
  bool readable = false;  // readable or hung up
  bool writable = false;
  bool failed = false;
};

class SocketSet {
 public:
  [[nodiscard]] static Result<SocketSet> create();
  SocketSet(SocketSet&& other) noexcept;
  SocketSet& operator=(SocketSet&&) = delete;
  SocketSet(const SocketSet&) = delete;
  ~SocketSet();

  // The descriptor to wait on; it stays owned by the set.
  int descriptor() const noexcept { return fd_; }
  // Watches `fd` for exactly the given directions, replacing what was watched before.
  bool watch(int fd, bool read, bool write);
  // Stops watching `fd`; called before the socket is closed.
  void forget(int fd);
  // The sockets ready now, at most events.size() of them, without waiting.
  std::size_t ready(std::span<SocketEvent> events);

 private:
  explicit SocketSet(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace ormlyn::patcher
