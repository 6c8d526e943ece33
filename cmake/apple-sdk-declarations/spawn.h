/*
 * Declares posix_spawn with the file-action calls for starting a child whose descriptors are
 * rearranged first. A caller initialises a file-actions object, queues opens, dup2s and closes on
 * it, passes it to posix_spawn, and destroys it afterwards.
 */
#pragma once
// spawn.h as the macOS SDK declares it: only what the macOS sources use. Both types
// are opaque pointers on macOS.
#include <sys/types.h>

typedef void* posix_spawnattr_t;
typedef void* posix_spawn_file_actions_t;

extern "C" {
int posix_spawn(pid_t* __restrict pid, const char* __restrict path,
                const posix_spawn_file_actions_t* file_actions,
                const posix_spawnattr_t* __restrict attrp, char* const* __restrict argv,
                char* const* __restrict envp);
int posix_spawn_file_actions_init(posix_spawn_file_actions_t* file_actions);
int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t* file_actions);
int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* __restrict file_actions,
                                     int filedes, const char* __restrict path, int oflag,
                                     mode_t mode);
// Actions run in the child in the order they were queued, so a dup2 has to be queued before any
// close of its source descriptor.
int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* file_actions, int filedes,
                                     int newfiledes);
int posix_spawn_file_actions_addclose(posix_spawn_file_actions_t* file_actions, int filedes);
}
