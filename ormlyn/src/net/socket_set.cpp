/*
 * A moved-from set holds -1, so only the set that still owns the descriptor closes it.
 */
#include "net/socket_set.hpp"

#include <unistd.h>

#include <utility>

namespace ormlyn::patcher {

SocketSet::SocketSet(SocketSet&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SocketSet::~SocketSet() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ormlyn::patcher
