// The worker processes of the file-processing modes: the files dealt to
// d_jobs workers (in turn from a list, or in packets as find gives them),
// each file handed to route_file in the process that has it, and the wait
// for the workers. In the tags modes each worker keeps its lines in memory
// (job_lines.h) and then sends them sorted to the writer (tags_halves.h).
#pragma once
#include <sys/types.h>

#include <vector>

struct FindStream;
struct StampList;
struct StringArray;

// More workers than this are never started.
const int MAX_JOBS = 64;

bool tags_mode(int mode);

// The running workers, and in the tags modes the read ends of the pipes on
// which each sends its lines, sorted: the lower half of each to the merge
// in the main process, the upper half to the second merge.
struct Workers {
    std::vector<pid_t> d_pids;
    std::vector<int> d_outputs;
    std::vector<int> d_upper_outputs;
};

// Where the main process keeps the stamps of the files the run reads, each
// taken by the process that reads it when it opens it, before any byte is
// read, so that a file changed meanwhile is seen as changed by the next
// update; workers hand theirs on as they end. Null for none.
void jobs_take_stamps(StampList *stamps);

// Hands every file (from the stream, else from d_files) to route_file in
// this process; -1 when a file was left out of the tags for want of memory:
// the tags file would lack it, so the run fails (a file that cannot be read
// was reported and is passed over).
int job_run(FindStream *stream);
// As many of jobs workers as the descriptors left to this process can
// serve (at least one): a low limit means fewer workers, not a failed run.
int jobs_within_descriptors(int jobs);
// Starts the workers and hands them their files; they go on running. With a
// stream they take their files from it as they are ready for more; else
// each takes every jobs-th file of d_files.
void start_jobs(int jobs, FindStream *stream, Workers &workers);
// In a worker, sends the stamps of the files it read on fd, ahead of its
// lines, when stamps are kept; 0, or -1 when fd did not take them.
int send_stamps(int fd);
// In the main process, takes the stamps every worker sends ahead of its
// lines on lower; stamps that do not come whole leave the record empty.
void take_stamps(const std::vector<int> &lower);
// Waits for every worker: 0 when each ended well, else -1, having said
// which did not when report is set; then the stamps taken are dropped.
int wait_jobs(const Workers &workers, bool report);
// Leaves out of files the names no tags line can hold and named files that
// are not regular, each with a message.
void drop_unusable(StringArray *files, bool discovered);
