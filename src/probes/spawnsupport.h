#pragma once

#include <QByteArray>

#include <spawn.h>
#include <sys/types.h>

#include <vector>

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

// How often the end of a child is looked for when the kernel offers no pidfd.
constexpr int kReapPollMs = 50;

// Makes this process the reaper of whatever its children leave behind: a
// process that forks and detaches (setsid, a double fork) is reparented here
// instead of to init, where endLeftovers() can find it. Once per process;
// false when the kernel refuses.
bool becomeSubreaper();

// The variable that marks the environment of every command run in a session
// of its own, and its value for this process ("NAME=pid"): what a command
// leaves behind carries it, what the user starts from a window does not.
QByteArray leftoverMark();

// Kills and reaps what the commands left behind: every child of this process
// that carries leftoverMark() or is in the session `ended` (of a shell just
// reaped), in a session other than this process's, except the sessions in
// `running` (the shells still at work, each the leader of its own). Children
// that ended meanwhile in a session of their own are reaped. Returns how many
// were killed.
int endLeftovers(const std::vector<pid_t> &running, pid_t ended = 0);

} // namespace SpawnSupport
