/*
 * Implements the socket set with epoll. The epoll descriptor is the set's descriptor and turns
 * readable while any registered socket is ready. Epoll's default level triggering gives the
 * repeated reports that rounds rely on. watch modifies or adds a registration, forget removes one,
 * and ready polls without waiting.
 */
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "net/socket_set.hpp"

namespace ormlyn::patcher {

Result<SocketSet> SocketSet::create() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return fail(std::generic_category().message(errno));
  return SocketSet(fd);
}

bool SocketSet::watch(int fd, bool read, bool write) {
  epoll_event event{};
  event.data.fd = fd;
  if (read) event.events |= EPOLLIN;
  if (write) event.events |= EPOLLOUT;
  // The socket is first assumed to be registered. ENOENT shows it is not, and then it is added.
  return ::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) == 0 ||
         (errno == ENOENT && ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0);
}

void SocketSet::forget(int fd) {
  // A descriptor that is already gone has left the set by itself.
  ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);
}

std::size_t SocketSet::ready(std::span<SocketEvent> events) {
  epoll_event ready[64];
  // The limit is the smaller of the caller's span and the local 64-entry array.
  const int capacity = static_cast<int>(std::min<std::size_t>(events.size(), 64));
  const int count = ::epoll_wait(fd_, ready, capacity, 0);
  // An error and an empty poll both report zero sockets.
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i) {
    events[i] = SocketEvent{.fd = ready[i].data.fd,
                            .readable = (ready[i].events & (EPOLLIN | EPOLLHUP)) != 0,
                            .writable = (ready[i].events & EPOLLOUT) != 0,
                            .failed = (ready[i].events & EPOLLERR) != 0};
  }
  return static_cast<std::size_t>(count);
}

}  // namespace ormlyn::patcher
