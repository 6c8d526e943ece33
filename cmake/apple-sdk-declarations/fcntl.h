#pragma once
// fcntl.h as the macOS SDK declares it: only what the macOS sources use.

#define O_RDONLY 0x0000
