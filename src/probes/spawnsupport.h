#pragma once

#include <spawn.h>
#include <sys/types.h>

// Parts shared by the runners that start children with posix_spawn.
namespace SpawnSupport {

// A pidfd for pid (always close-on-exec); -1 with errno set on a kernel
// without one.
int openPidfd(pid_t pid);

// A close-on-exec pipe clear of descriptors 0, 1 and 2, whose read end does
// not block; the write end stays blocking for the child.
bool makePipe(int ends[2]);

// Attributes that start the child with nothing blocked and every signal at
// its default, plus extraFlags. Destroy them with posix_spawnattr_destroy.
void initCleanSignals(posix_spawnattr_t *attr, short extraFlags = 0);

// Asks the file actions to close every descriptor from 3 up in the child,
// where the C library can.
void closeTheRest(posix_spawn_file_actions_t *actions);

} // namespace SpawnSupport
