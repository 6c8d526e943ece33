#pragma once
// When an HTTP request gives up on a server that stopped answering.

#include <chrono>

namespace ormlyn::patcher {

// A transfer may take as long as it needs while data flows. One that cannot connect
// within `connect_timeout`, or receives less than `minimum_speed` bytes per second
// on average over `stall_time` (the wait for the response head included), fails, so
// no request can hang an update: a server that trickles a byte or two a second
// fails as one that sends nothing. A request with a `deadline` fails when it has
// not ended by then, however its data flows. Tests shorten them.
struct HttpLimits {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  long minimum_speed = 100;
  std::chrono::seconds stall_time = std::chrono::seconds(30);
  std::chrono::milliseconds deadline = std::chrono::milliseconds::zero();  // zero: none
};

}  // namespace ormlyn::patcher
