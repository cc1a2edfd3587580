// The language server's background rebuilds of "./tags" and "./call_tags":
// this program run again (/proc/self/exe) in a child process, one step at a
// time, polled and never waited for. A step that asks for an update which
// the program refuses (status 1) is run again as a full rebuild.
#pragma once

enum RebuildEvent {
    REBUILD_NONE,
    REBUILD_BEGUN,  // a first step started after the queue was idle
    REBUILD_STEP,   // the next step started
    REBUILD_DONE,   // the last step ended; the queue is idle
};

// The program to run; argv[0] of the server, used when /proc/self/exe fails.
void rebuild_set_program(const char *argv0);
// Queues full runs for the files that are missing.
void rebuild_missing();
// Queues updates of both files (after a save).
void rebuild_update();
// Reaps an ended child and starts the next step; what changed.
RebuildEvent rebuild_poll();
bool rebuild_busy();
// What the running step writes: "tags" or "call_tags"; empty when idle.
const char *rebuild_what();
