#pragma once
// unistd.h as the macOS SDK declares it: only what the macOS sources use.
#include <sys/types.h>

extern "C" {
int pipe(int fildes[2]);
int close(int fildes);
ssize_t read(int fildes, void* buf, size_t nbyte);
}
