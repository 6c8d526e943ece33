#pragma once
// sys/xattr.h as the macOS SDK declares it: only what the macOS sources use.
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// From sys/errno.h, which glibc's errno.h standing in for it lacks.
#define ENOATTR 93

extern "C" {
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size, uint32_t position,
                  int options);
int fsetxattr(int fd, const char* name, const void* value, size_t size, uint32_t position,
              int options);
}
