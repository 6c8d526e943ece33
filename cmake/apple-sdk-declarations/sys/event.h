#pragma once
// sys/event.h (kqueue) as the macOS SDK declares it: only what the macOS sources use.
#include <stdint.h>

struct kevent {
  uintptr_t ident;  // identifier for this event
  int16_t filter;   // filter for event
  uint16_t flags;   // general flags
  uint32_t fflags;  // filter-specific flags
  intptr_t data;    // filter-specific data
  void* udata;      // opaque user data identifier
};

#define EVFILT_READ (-1)
#define EVFILT_WRITE (-2)

#define EV_ADD 0x0001
#define EV_DELETE 0x0002
#define EV_ERROR 0x4000
#define EV_EOF 0x8000

#define EV_SET(kevp, a, b, c, d, e, f) \
  do {                                 \
    struct kevent* __kevp__ = (kevp);  \
    __kevp__->ident = (a);             \
    __kevp__->filter = (b);            \
    __kevp__->flags = (c);             \
    __kevp__->fflags = (d);            \
    __kevp__->data = (e);              \
    __kevp__->udata = (f);             \
  } while (0)

struct timespec;

extern "C" {
int kqueue(void);
int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist,
           int nevents, const struct timespec* timeout);
}
