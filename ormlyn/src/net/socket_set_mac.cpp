/*
 * Wraps a kqueue as a set of descriptors watched for reading and writing. create opens the queue,
 * watch adds or removes one read filter and one write filter for a descriptor, forget removes
 * both, and ready polls without waiting and turns each reported filter into a SocketEvent. Because
 * each direction is its own filter, one descriptor can appear in two events from a single poll.
 */
#include <sys/event.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "net/socket_set.hpp"

namespace ormlyn::patcher {

Result<SocketSet> SocketSet::create() {
  const int fd = ::kqueue();
  if (fd < 0) return fail(std::generic_category().message(errno));
  return SocketSet(fd);
}

bool SocketSet::watch(int fd, bool read, bool write) {
  // kqueue keeps one filter per direction; without EV_CLEAR they are level-triggered.
  struct kevent changes[2];
  EV_SET(&changes[0], fd, EVFILT_READ, read ? EV_ADD : EV_DELETE, 0, 0, nullptr);
  EV_SET(&changes[1], fd, EVFILT_WRITE, write ? EV_ADD : EV_DELETE, 0, 0, nullptr);
  // Each change goes in its own call so that errno belongs to one change, and an ENOENT from a
  // deletion can be told apart and skipped.
  for (auto& change : changes) {
    // Deleting a filter that was never added fails with ENOENT, which is the goal.
    if (::kevent(fd_, &change, 1, nullptr, 0, nullptr) != 0 &&
        !(change.flags == EV_DELETE && errno == ENOENT)) {
      return false;
    }
  }
  return true;
}

void SocketSet::forget(int fd) {
  watch(fd, false, false);
}

std::size_t SocketSet::ready(std::span<SocketEvent> events) {
  struct kevent ready[64];
  // The count is capped by the 64-entry local buffer and by what `events` can hold; an empty span
  // gives capacity 0 and so returns 0.
  const int capacity = static_cast<int>(std::min<std::size_t>(events.size(), 64));
  // A zero timeout makes kevent poll: it returns at once with only what is already pending.
  const timespec now{};
  const int count = ::kevent(fd_, nullptr, 0, ready, capacity, &now);
  // An error from kevent (-1) is reported like an empty poll.
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i) {
    // A hung-up peer counts as readable whichever filter reported it.
    const bool hung_up = (ready[i].flags & EV_EOF) != 0;
    events[i] = SocketEvent{.fd = static_cast<int>(ready[i].ident),
                            .readable = ready[i].filter == EVFILT_READ || hung_up,
                            .writable = ready[i].filter == EVFILT_WRITE,
                            .failed = (ready[i].flags & EV_ERROR) != 0};
  }
  return static_cast<std::size_t>(count);
}

}  // namespace ormlyn::patcher
