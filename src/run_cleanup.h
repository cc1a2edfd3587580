// What a run that is interrupted (SIGINT, SIGTERM, SIGHUP, or any other
// signal that ends a process by default and can be sent) or that fails
// midway leaves behind: nothing. Each process keeps the one temporary file
// it is writing and the child processes it started; a signal removes the
// file, ends the children (each ending its own) and then ends the process by
// that same signal. A forked child starts with an empty record of its own.
#pragma once
#include <sys/types.h>

// Installs the handlers of those signals, once per run.
void cleanup_on_signals();
// fork, with the child recorded in the parent before any signal can come
// between; in the child, the record is emptied. -1 when fork fails.
pid_t cleanup_fork();
// Records a child started otherwise (posix_spawn with the signals blocked
// by cleanup_block_signals), or forgets one that has been waited for.
void cleanup_child_started(pid_t pid);
void cleanup_child_ended(pid_t pid);
// Holds the signals back (true) or lets them in again (false), so that a
// file made or a child started is recorded before a signal can act.
void cleanup_block_signals(bool block);
// The temporary file to remove; null once it is renamed or removed. Block
// the signals from before the file is made until it is recorded.
void cleanup_temp_file(const char *path);
// Ends every recorded child, removes the temporary file and exits with
// status: for a run that cannot go on.
[[noreturn]] void cleanup_and_exit(int status);
