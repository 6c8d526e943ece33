#pragma once
// mach-o/dyld.h as the macOS SDK declares it: only what the macOS sources use.
#include <stdint.h>

extern "C" {
// 0 on success; -1 when the buffer is too small, with *bufsize set to the size needed.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
}
