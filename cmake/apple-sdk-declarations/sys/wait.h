#pragma once
// sys/wait.h as the macOS SDK declares it: only what the macOS sources use.
#include <sys/types.h>

extern "C" {
pid_t waitpid(pid_t pid, int* stat_loc, int options);
}
