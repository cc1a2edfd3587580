// Runs the file-processing modes over the file list, in this process or in
// d_jobs workers, and writes "tags"/"call_tags": every job's lines sorted by
// bytes behind the six header lines, renamed into place only when complete.
#include "tags_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "big_block.h"
#include "condenser.h"
#include "discover.h"
#include "env.h"
#include "line_sort.h"
#include "options.h"
#include "progress.h"
#include "run_cleanup.h"
#include "search.h"
#include "string_array.h"
#include "tags_format.h"

// The tag lines of this process, kept in memory until they are sorted.
static char *g_lines;
static size_t g_lines_length;
static size_t g_lines_capacity;

static ssize_t append_lines(void *, const char *data, size_t size) {
    if (g_lines_length + size >= g_lines_capacity) {
        size_t capacity = std::max({g_lines_capacity * 2, g_lines_length + size + 1, (size_t)1 << 21});
        char *grown = static_cast<char *>(big_block_grow(g_lines, g_lines_capacity, capacity));
        if (!grown) return -1;
        g_lines = grown;
        g_lines_capacity = capacity;
    }
    memcpy(g_lines + g_lines_length, data, size);
    g_lines_length += size;
    return (ssize_t)size;
}

// Every line of a file repeats the file's path after its name; the lines are
// stored without it (half the memory on a kernel tree), and each file's
// lines form a segment that puts it back when they are sorted and written.
static std::vector<LineSegment> g_segments;

// Where each line of the file being stored has its first tab and its end,
// kept between files so that its room is taken once. A block that cannot
// grow keeps the file's lines with their path.
static size_t *g_line_cuts;
static size_t g_line_cuts_room;

static bool line_cuts_room(size_t wanted) {
    if (wanted <= g_line_cuts_room) return true;
    size_t room = std::max(wanted, g_line_cuts_room * 2);
    void *grown = realloc(g_line_cuts, room * sizeof(size_t));
    if (!grown) return false;
    g_line_cuts = static_cast<size_t *>(grown);
    g_line_cuts_room = room;
    return true;
}

static void store_without_path(const char *path) {
    size_t start = g_segments.empty() ? 0 : g_segments.back().d_end, end = g_lines_length;
    if (start == end) return;
    char *text = g_lines;
    size_t path_length = strlen(path);
    bool all = text[end - 1] == '\n';
    size_t cuts = 0;
    for (size_t at = start; all && at < end;) {
        const char *line = text + at;
        const char *tab = line;
        while (tab < text + end && *tab != '\t' && *tab != '\n') ++tab;
        // The path and its tab stand right after the name; a path holds no
        // line feed, so a match cannot pass the line's end.
        all = tab < text + end && *tab == '\t' && (size_t)(text + end - tab) > path_length + 1 &&
              memcmp(tab + 1, path, path_length) == 0 && tab[1 + path_length] == '\t';
        if (all) all = line_cuts_room(cuts + 2);
        if (!all) break;
        const char *after = tab + 2 + path_length;
        const char *nl = static_cast<const char *>(memchr(after, '\n', text + end - after));
        g_line_cuts[cuts++] = tab - text;
        g_line_cuts[cuts++] = nl - text;
        at = nl - text + 1;
    }
    if (!all) {
        g_segments.push_back(LineSegment{end, nullptr, 0});
        return;
    }
    size_t kept = start;
    for (size_t k = 0, at = start; k < cuts; k += 2) {
        size_t head = g_line_cuts[k] + 1 - at, rest = g_line_cuts[k + 1] + 1 - (g_line_cuts[k] + 1 + path_length);
        memmove(text + kept, text + at, head);
        memmove(text + kept + head, text + at + head + path_length, rest);
        kept += head + rest;
        at = g_line_cuts[k + 1] + 1;
    }
    g_lines_length = kept;
    g_segments.push_back(LineSegment{kept, strdup(path), path_length});
}

static const int MAX_JOBS = 64;

static bool tags_mode(int mode) { return mode == MODE_MAKE_CTAGS || mode == MODE_CALL_TAGS; }

static FILE *open_job_output() {
    Env *env = get_env();
    if (!tags_mode(env->d_mode)) return stdout;
    // The lines stay in memory until they are sorted.
    cookie_io_functions_t io = {nullptr, append_lines, nullptr, nullptr};
    FILE *out = fopencookie(nullptr, "w", io);
    if (!out) {
        perror("lines in memory");
        _exit(1);
    }
    return out;
}

// Named files that are not regular (directories named like sources, FIFOs,
// devices) are passed over with a message; discovery has left out such
// files already. A name with a tab or line feed cannot go into a tag line.
static bool usable_path(const char *path, bool discovered) {
    struct stat st;
    if (tags_mode(get_env()->d_mode) && strpbrk(path, "\t\n\r")) {
        fprintf(stderr, "file name holds a tab or line feed, passed over: %s\n", path);
        return false;
    }
    if (!discovered && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        fprintf(stderr, "not a regular file, passed over: %s\n", path);
        return false;
    }
    return true;
}

// Standard output is flushed after each file so that a worker's lines leave
// in whole files rather than in buffer-sized pieces. With a stream the files
// come from find as it runs, else from d_files. -1 when a file was left out
// of the tags for want of memory: the tags file would lack it, so the run
// fails (a file that cannot be read was reported and is passed over).
static int job_run(FindStream *stream) {
    Env *env = get_env();
    FILE *out = open_job_output();
    bool draws = progress_active() && !(env->d_flags & FL_THREAD);
    int failed = 0;
    for (int i = 0;; ++i) {
        const char *path = stream ? find_stream_next(stream) : at(env->d_files, i);
        if (!path) break;
        if (stream && !usable_path(path, true)) continue;
        errno = 0;
        if (route_file(path, out) != 0 && errno == ENOMEM && tags_mode(env->d_mode)) failed = -1;
        if (out == stdout) {
            fflush(stdout);
        } else {
            fflush(out);
            store_without_path(path);
        }
        progress_step();
        if (draws) progress_show();
    }
    if (out != stdout && fclose(out) != 0) {
        perror("write job file");
        _exit(1);
    }
    return failed;
}

static StringArray **split_jobs(int jobs) {
    StringArray **lists = static_cast<StringArray **>(calloc(jobs, sizeof(StringArray *)));
    for (int j = 0; j < jobs; ++j) lists[j] = string_array_new(16);
    StringArray *files = get_env()->d_files;
    for (int i = 0; i < count(files); ++i) push(lists[i % jobs], at(files, i));
    return lists;
}

static void send_sorted_lines(int low, int high);

// The line at which every worker cuts its sorted lines in two, the lower
// half for the merge in the main process and the upper for a second merge
// that writes its lines at once, further on in the file. Each worker writes
// its middle line in its own slot; the first done takes its slot for all,
// so a chosen slot is always whole and never waited for. Any line keeps the
// order, a middle one halves the work. Shared by the workers.
static const size_t PIVOT_MAX = 4096;
struct PivotSlot {
    uint32_t d_length;
    char d_line[PIVOT_MAX];
};
struct PivotBoard {
    int d_chosen;  // the slot taken, -1 until then
    PivotSlot d_slots[MAX_JOBS];
};
static PivotBoard *g_board;

// The running workers, and in the tags modes the read ends of the pipes on
// which each sends its lines, sorted: the lower half of each to the merge
// in the main process, the upper half to the second merge.
struct Workers {
    std::vector<pid_t> d_pids;
    std::vector<int> d_outputs;
    std::vector<int> d_upper_outputs;
};

// What each worker is started with: with a stream of names, the socket on
// which they are dealt ([0] the main process's end, [1] the workers' end,
// which the main process keeps until the last worker has it); else the
// lists of files, one per worker.
struct WorkPlan {
    int d_jobs;
    FindStream *d_stream;
    int d_feed[2];
    StringArray **d_lists;
};

// A run that cannot start its workers ends with the workers it has.
[[noreturn]] static void fail_run(const char *call) {
    perror(call);
    cleanup_and_exit(1);
}

// Starts the next worker; it goes on running.
static void start_worker(WorkPlan &plan, Workers &workers) {
    Env *env = get_env();
    bool tags = tags_mode(env->d_mode);
    int index = (int)workers.d_pids.size();
    // Its lower half goes through low, its upper half through high.
    int low[2] = {-1, -1}, high[2] = {-1, -1};
    if (tags) {
        if (pipe2(low, O_CLOEXEC) != 0 || pipe2(high, O_CLOEXEC) != 0) fail_run("pipe");
        // A larger pipe takes fewer turns between a worker and the merge.
        fcntl(low[0], F_SETPIPE_SZ, 1 << 20);
        fcntl(high[0], F_SETPIPE_SZ, 1 << 20);
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = cleanup_fork();
    if (pid < 0) fail_run("fork");
    if (pid == 0) {
        env->d_job_index = index;
        env->d_flags |= FL_THREAD;
        if (plan.d_lists) env->d_files = plan.d_lists[index];
        // Each pipe has one writer, so the merge sees its end when that
        // worker is done.
        for (int fd : workers.d_outputs) close(fd);
        for (int fd : workers.d_upper_outputs) close(fd);
        if (tags) {
            close(low[0]);
            close(high[0]);
        }
        FindStream *share = nullptr;
        if (plan.d_stream) {
            // Only the main process reads find and sends names: the feed
            // ends when it closes its end.
            find_stream_forget(plan.d_stream);
            close(plan.d_feed[0]);
            share = name_stream(plan.d_feed[1]);
        }
        int failed = job_run(share);
        if (tags) send_sorted_lines(low[1], high[1]);
        else if (search_finish_output() != 0) _exit(1);
        exit(failed ? 1 : 0);
    }
    workers.d_pids.push_back(pid);
    if (tags) {
        close(low[1]);
        close(high[1]);
        workers.d_outputs.push_back(low[0]);
        workers.d_upper_outputs.push_back(high[0]);
    }
    if (plan.d_stream && index + 1 == plan.d_jobs) {
        close(plan.d_feed[1]);
        plan.d_feed[1] = -1;
    }
}

// Whether a worker has not ended yet; none is waited for here.
static bool any_worker_running(const Workers &workers) {
    for (pid_t pid : workers.d_pids) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) return true;
    }
    return false;
}

// Sends one packet of names; false when no worker is left to take it. While
// the main process still holds the workers' end for workers to come, a
// feed whose workers have all ended does not refuse a send but fills up, so
// a full feed is watched for that.
static bool send_names(const WorkPlan &plan, const std::string &packet, const Workers &workers) {
    for (;;) {
        if (send(plan.d_feed[0], packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        struct pollfd room = {plan.d_feed[0], POLLOUT, 0};
        if (poll(&room, 1, 100) == 0 && !any_worker_running(workers)) return false;
    }
}

// Hands find's names to the workers in small packets on the socket they
// share: a worker takes the next packet when it is done with the last, so
// the work stays even however the files' sizes fall. A worker is started
// for each packet until there are as many as asked for: never more workers
// than files found so far.
static void deal_names(WorkPlan &plan, Workers &workers) {
    const size_t batch = 2048;
    std::string packet;
    bool open = true;
    auto send_packet = [&]() {
        if (!open || packet.empty()) return;
        if ((int)workers.d_pids.size() < plan.d_jobs) start_worker(plan, workers);
        open = send_names(plan, packet, workers);  // else every worker is gone
        packet.clear();
    };
    while (const char *path = find_stream_next(plan.d_stream)) {
        size_t length = strlen(path) + 1;
        if (length > (size_t)NAME_PACKET_MAX) {
            fprintf(stderr, "file name too long, passed over: %s\n", path);
            continue;
        }
        if (packet.size() + length > batch) send_packet();
        packet.append(path, length);
    }
    send_packet();
}

// Starts the workers and hands them their files; they go on running. With a
// stream they take their files from it as they are ready for more; else
// each takes every jobs-th file of d_files.
static void start_jobs(int jobs, FindStream *stream, Workers &workers) {
    Env *env = get_env();
    WorkPlan plan = {jobs, stream, {-1, -1}, nullptr};
    if (stream && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, plan.d_feed) != 0) fail_run("socketpair");
    if (tags_mode(env->d_mode)) {
        void *board = mmap(nullptr, sizeof(PivotBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (board == MAP_FAILED) fail_run("mmap");
        g_board = static_cast<PivotBoard *>(board);
        g_board->d_chosen = -1;
    } else {
        search_share_output();  // result lines longer than a pipe takes at once stay whole
    }
    if (stream) {
        deal_names(plan, workers);
        close(plan.d_feed[0]);
        if (plan.d_feed[1] >= 0) close(plan.d_feed[1]);
        return;
    }
    plan.d_lists = split_jobs(jobs);
    for (int i = 0; i < jobs; ++i) start_worker(plan, workers);
    for (int j = 0; j < jobs; ++j) string_array_delete(plan.d_lists[j]);
    free(plan.d_lists);
}

// Waits for every worker: 0 when each ended well, else -1, having said
// which did not when report is set.
static int wait_jobs(const Workers &workers, bool report) {
    size_t jobs = workers.d_pids.size();
    std::vector<int> statuses(jobs, 0);
    for (size_t i = 0; i < jobs; ++i) {
        pid_t pid = workers.d_pids[i];
        // With a counter on the terminal, wait in short naps to redraw it.
        while (progress_active() && waitpid(pid, &statuses[i], WNOHANG) == 0) {
            progress_show();
            usleep(20000);
        }
        if (!progress_active())
            while (waitpid(pid, &statuses[i], 0) < 0 && errno == EINTR) {}
        cleanup_child_ended(pid);
    }
    progress_end();
    int failed = 0;
    for (size_t i = 0; i < jobs; ++i) {
        int status = statuses[i];
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        failed = -1;
        if (!report) continue;
        if (WIFSIGNALED(status))
            fprintf(stderr, "job %zu was killed by signal %d\n", i, WTERMSIG(status));
        else
            fprintf(stderr, "job %zu failed with status %d\n", i, WEXITSTATUS(status));
    }
    return failed;
}

// Writes all of data at *offset, advancing it; a negative offset writes at
// the descriptor's own place (a pipe).
static int write_all(int fd, const char *data, size_t length, off_t *offset) {
    while (length > 0) {
        ssize_t n = *offset < 0 ? write(fd, data, length) : pwrite(fd, data, length, *offset);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return -1;
        data += n;
        length -= n;
        if (*offset >= 0) *offset += n;
    }
    return 0;
}

// Buffered output to a descriptor from a given offset; remembers the first
// call that failed and its reason.
static const size_t OUTPUT_BUFFER = 1 << 20;
struct LineOutput {
    int d_fd;
    int d_failed;
    char *d_buffer;
    size_t d_used;
    off_t d_offset;
    const char *d_call;  // the call that failed, null while none did
    int d_error;         // its errno
};

static void output_failed(LineOutput &out, const char *call, int error) {
    out.d_failed = -1;
    if (out.d_call) return;
    out.d_call = call;
    out.d_error = error;
}

static LineOutput line_output(int fd, off_t offset) {
    LineOutput out = {fd, 0, static_cast<char *>(malloc(OUTPUT_BUFFER)), 0, offset, nullptr, 0};
    if (!out.d_buffer) output_failed(out, "malloc", ENOMEM);
    return out;
}

static void flush_bytes(LineOutput &out, const char *data, size_t length) {
    if (write_all(out.d_fd, data, length, &out.d_offset) != 0) output_failed(out, "write", errno);
}

static void put_bytes(LineOutput &out, const char *data, size_t length) {
    if (out.d_used + length > OUTPUT_BUFFER) {
        flush_bytes(out, out.d_buffer, out.d_used);
        out.d_used = 0;
        if (length > OUTPUT_BUFFER) {
            flush_bytes(out, data, length);
            return;
        }
    }
    if (!out.d_buffer) return;
    memcpy(out.d_buffer + out.d_used, data, length);
    out.d_used += length;
}

static int finish_output(LineOutput &out) {
    if (out.d_buffer) flush_bytes(out, out.d_buffer, out.d_used);
    free(out.d_buffer);
    out.d_buffer = nullptr;
    out.d_used = 0;
    return out.d_failed;
}

// The records of the stored lines, sorted; no line is moved. REQUIRES:
// text has room for one more byte than length.
static SortedLine *sort_stored_lines(char *text, size_t length, size_t *n) {
    if (length > 0 && text[length - 1] != '\n') text[length++] = '\n';
    // The last segment takes whatever no file's segment holds.
    if (g_segments.empty() || g_segments.back().d_end < length) g_segments.push_back(LineSegment{length, nullptr, 0});
    return sort_lines(text, length, g_segments.data(), g_segments.size(), n);
}

// Writes the lines of records [from, to) whole, their fields put back.
static void put_records(LineOutput &out, const SortedLine *lines, size_t from, size_t to) {
    const LineSegment *segments = g_segments.data();
    for (size_t i = from; i < to; ++i) {
        const SortedLine &line = lines[i];
        const LineSegment &segment = segments[line.d_segment];
        size_t head = line_head_length(line, segments);
        put_bytes(out, line.d_line, head);
        if (segment.d_insert) put_bytes(out, segment.d_insert, segment.d_insert_length);
        put_bytes(out, line.d_line + head, line.d_length - head);
    }
}

// Writes the lines of text sorted. REQUIRES: as sort_stored_lines.
static void put_sorted(LineOutput &out, char *text, size_t length) {
    size_t n = 0;
    SortedLine *lines = sort_stored_lines(text, length, &n);
    if (!lines) {
        output_failed(out, "sort", ENOMEM);
        return;
    }
    put_records(out, lines, 0, n);
    free_sorted_lines(lines, n);
}

static std::string whole_line(const SortedLine &line) {
    std::string whole;
    const LineSegment &segment = g_segments[line.d_segment];
    size_t head = line_head_length(line, g_segments.data());
    whole.append(line.d_line, head);
    if (segment.d_insert) whole.append(segment.d_insert, segment.d_insert_length);
    whole.append(line.d_line + head, line.d_length - head);
    return whole;
}

// The sorted lines a worker sends, read into a buffer of their own;
// [d_start, d_next) is the line at the head.
struct LineStream {
    int d_fd;
    char *d_buffer;
    size_t d_capacity;
    size_t d_start;
    size_t d_next;
    size_t d_end;  // bytes held
    bool d_eof;
};

// Makes the next whole line the head, reading as needed; false at the end.
// A stream cut short within a line (its worker died) ends before that line.
static bool next_stream_line(LineStream &s) {
    for (;;) {
        const char *head = s.d_buffer + s.d_start;
        const void *nl = s.d_start < s.d_end ? memchr(head, '\n', s.d_end - s.d_start) : nullptr;
        if (nl) {
            s.d_next = static_cast<const char *>(nl) - s.d_buffer + 1;
            return true;
        }
        if (s.d_eof) return false;
        memmove(s.d_buffer, head, s.d_end - s.d_start);
        s.d_end -= s.d_start;
        s.d_start = 0;
        if (s.d_capacity - s.d_end < 65536) {
            char *grown = static_cast<char *>(realloc(s.d_buffer, s.d_capacity * 2));
            if (!grown) return false;
            s.d_buffer = grown;
            s.d_capacity *= 2;
        }
        ssize_t n = read(s.d_fd, s.d_buffer + s.d_end, s.d_capacity - s.d_end);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) s.d_eof = true;
        else s.d_end += n;
    }
}

// With a counter on the terminal, redraws it until every worker has begun
// to send its lines, then erases it: the rest is the merge.
static void await_outputs(const std::vector<int> &outputs) {
    for (size_t i = 0; progress_active() && i < outputs.size();) {
        progress_show();
        struct pollfd ready = {outputs[i], POLLIN, 0};
        if (poll(&ready, 1, 20) > 0) ++i;
    }
    progress_end();
}

// Merges the sorted lines read from outputs into out.
static void put_merged(LineOutput &out, const std::vector<int> &outputs) {
    std::vector<LineStream> streams(outputs.size());
    std::vector<LineStream *> live;
    for (size_t i = 0; i < outputs.size(); ++i) {
        LineStream &s = streams[i];
        s = LineStream{outputs[i], static_cast<char *>(malloc(1 << 20)), 1 << 20, 0, 0, 0, false};
        if (!s.d_buffer) {
            output_failed(out, "merge", ENOMEM);
        } else if (next_stream_line(s)) {
            live.push_back(&s);
        }
    }
    while (!out.d_failed && !live.empty()) {
        size_t best = 0;
        for (size_t i = 1; i < live.size(); ++i)
            if (line_less(live[i]->d_buffer + live[i]->d_start, live[best]->d_buffer + live[best]->d_start))
                best = i;
        LineStream &s = *live[best];
        put_bytes(out, s.d_buffer + s.d_start, s.d_next - s.d_start);
        s.d_start = s.d_next;
        if (!next_stream_line(s)) live.erase(live.begin() + best);
    }
    // A stream left before its end ran out of memory for a long line.
    for (LineStream &s : streams) {
        if (s.d_buffer && !s.d_eof && !out.d_failed) output_failed(out, "merge", ENOMEM);
        free(s.d_buffer);
    }
}

// Reads exactly size bytes; false at an early end.
static bool read_exactly(int fd, void *data, size_t size) {
    char *at = static_cast<char *>(data);
    while (size > 0) {
        ssize_t n = read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= n;
    }
    return true;
}

// Merges the workers' lower halves into out here, while a child merges
// their upper halves into their place after them: each upper half comes
// behind the byte count of its worker's lower half. The upper pipes are
// closed here.
static void put_merged_halves(LineOutput &out, const Workers &workers) {
    await_outputs(workers.d_outputs);
    off_t upper_start = out.d_offset + (off_t)out.d_used;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = cleanup_fork();
    if (pid == 0) {
        for (int fd : workers.d_outputs) close(fd);
        // A worker that died before its count sends nothing more: the run
        // fails on its status, whatever is written here.
        for (int fd : workers.d_upper_outputs) {
            uint64_t lower = 0;
            if (read_exactly(fd, &lower, sizeof lower)) upper_start += (off_t)lower;
        }
        LineOutput upper = line_output(out.d_fd, upper_start);
        put_merged(upper, workers.d_upper_outputs);
        // The exit status carries the reason of a failed write.
        if (finish_output(upper) == 0) _exit(0);
        _exit(upper.d_error > 0 && upper.d_error < 256 ? upper.d_error : EIO);
    }
    for (int fd : workers.d_upper_outputs) close(fd);
    if (pid < 0) {
        output_failed(out, "fork", errno);
        return;
    }
    put_merged(out, workers.d_outputs);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    cleanup_child_ended(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (WIFEXITED(status)) output_failed(out, "write", WEXITSTATUS(status));
    else output_failed(out, "merge", EIO);
}

// The tags file is written beside its final name, which it replaces only
// once every write and the close have succeeded and every worker has ended
// well. With workers the lines come from their pipes, else from text. A
// failure names the call that failed and why.
static int write_tags_file(const char *path, char *text, size_t length, const Workers &workers) {
    std::string temp = std::string(path) + ".XXXXXX";
    // A signal that comes once the file exists finds it recorded.
    cleanup_block_signals(true);
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    int error = errno;
    if (fd >= 0) cleanup_temp_file(temp.c_str());
    cleanup_block_signals(false);
    LineOutput out = {fd, -1, nullptr, 0, 0, "mkstemp", error};
    if (fd >= 0) {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        out = line_output(fd, 0);
        for (const char *header : TAGS_HEADER) put_bytes(out, header, strlen(header));
        if (workers.d_pids.empty()) put_sorted(out, text, length);
        else put_merged_halves(out, workers);
        finish_output(out);
        if (close(fd) != 0) output_failed(out, "close", errno);
    } else {
        for (int output : workers.d_upper_outputs) close(output);
    }
    // The workers still sending find their pipes closed and end.
    for (int output : workers.d_outputs) close(output);
    // After a failed write the workers' lines were not all taken, and they
    // end on a broken pipe: that needs no word of its own.
    bool jobs_failed = wait_jobs(workers, out.d_failed == 0) != 0;
    if (out.d_failed == 0 && !jobs_failed && rename(temp.c_str(), path) != 0) output_failed(out, "rename", errno);
    if (fd >= 0 && (out.d_failed != 0 || jobs_failed)) unlink(temp.c_str());
    cleanup_temp_file(nullptr);
    if (out.d_call) fprintf(stderr, "file %s: %s: %s\n", path, out.d_call, strerror(out.d_error));
    return out.d_failed != 0 || jobs_failed ? -1 : 0;
}

// Offers the middle one of this worker's n > 0 lines as the pivot, and
// returns the pivot every worker cuts at.
static std::string take_pivot(const SortedLine *lines, size_t n) {
    PivotBoard *board = g_board;
    int index = get_env()->d_job_index;
    // A cut middle line still cuts the order in two.
    std::string middle = whole_line(lines[n / 2]);
    PivotSlot &mine = board->d_slots[index];
    mine.d_length = (uint32_t)std::min(middle.size(), PIVOT_MAX);
    memcpy(mine.d_line, middle.data(), mine.d_length);
    int none = -1;
    __atomic_compare_exchange_n(&board->d_chosen, &none, index, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    const PivotSlot &chosen = board->d_slots[__atomic_load_n(&board->d_chosen, __ATOMIC_ACQUIRE)];
    return std::string(chosen.d_line, chosen.d_length);
}

// Sends records [from, to) on fd, behind the given count when there is one;
// 0, or -1 when the pipe could not take them all.
static int send_records(int fd, const SortedLine *lines, size_t from, size_t to, const uint64_t *count) {
    LineOutput out = line_output(fd, -1);
    if (count) put_bytes(out, reinterpret_cast<const char *>(count), sizeof *count);
    put_records(out, lines, from, to);
    int failed = finish_output(out);
    return close(fd) != 0 ? -1 : failed;
}

// A worker sorts its own lines, so that the sort is spread over the
// workers, and sends them to the two merges, cut at the pivot line. A
// failed send means a merge has stopped, which the main process reports.
static void send_sorted_lines(int low, int high) {
    if (!g_lines) g_lines = static_cast<char *>(big_block_grow(nullptr, 0, g_lines_capacity = 1));
    size_t n = 0;
    SortedLine *lines = g_lines ? sort_stored_lines(g_lines, g_lines_length, &n) : nullptr;
    if (!lines) {
        fprintf(stderr, "job %d: lines in memory: %s\n", get_env()->d_job_index, strerror(ENOMEM));
        _exit(1);
    }
    size_t cut = 0;
    uint64_t lower = 0;  // bytes of the lines below the cut
    if (n > 0) {
        std::string pivot = take_pivot(lines, n);
        for (size_t hi = n; cut < hi;) {
            size_t mid = cut + (hi - cut) / 2;
            if (whole_line(lines[mid]) < pivot) cut = mid + 1;
            else hi = mid;
        }
        for (size_t i = 0; i < cut; ++i) {
            const LineSegment &segment = g_segments[lines[i].d_segment];
            lower += lines[i].d_length + (segment.d_insert ? segment.d_insert_length : 0);
        }
    }
    // The upper half goes out from a child, so that both halves flow at
    // once and neither merge waits for the other.
    pid_t pid = cleanup_fork();
    if (pid == 0) {
        close(low);
        _exit(send_records(high, lines, cut, n, &lower) == 0 ? 0 : 1);
    }
    close(high);
    int failed = pid < 0 ? -1 : send_records(low, lines, 0, cut, nullptr);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    cleanup_child_ended(pid);
    if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(1);
}

static void drop_unusable(StringArray *files, bool discovered) {
    int kept = 0;
    for (int i = 0; i < count(files); ++i) {
        char *path = at(files, i);
        if (usable_path(path, discovered)) files->d_items[kept++] = path;
        else free(path);
    }
    files->d_count = kept;
}

int process_files() {
    Env *env = get_env();
    int lang = language_id();
    if ((env->d_mode == MODE_CALL_TAGS || env->d_mode == MODE_CGREP) && lang != LANG_CXX &&
        lang != LANG_ALL) {
        perror("Available for \"C/C++\" only\n");
        return -1;
    }
    int jobs = env->d_jobs;
    if (jobs < 1) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        jobs = online > 0 ? (int)online : 1;
    }
    // Workers started from here on are ended with the run by a signal, and
    // the temporary tags file is removed.
    cleanup_on_signals();
    bool discovered = count(env->d_files) == 0 && !(env->d_flags & FL_FILE_LIST);
    bool tags = tags_mode(env->d_mode);
    // The jobs take the files while find still looks for more, unless a
    // counter on the terminal needs their number first. A tree that could
    // not be walked whole ends the run before any tags file is written.
    FindStream *stream = nullptr;
    if (discovered && !isatty(2)) {
        if (!(stream = find_stream_open(true))) cleanup_and_exit(1);
        jobs = std::min(jobs, MAX_JOBS);
    } else {
        if (discovered) {
            string_array_delete(env->d_files);
            if (!(env->d_files = discover_files(true))) cleanup_and_exit(1);
        }
        drop_unusable(env->d_files, discovered);
        // Never more workers than files, nor than a machine sensibly runs.
        jobs = std::max(1, std::min({jobs, MAX_JOBS, count(env->d_files)}));
    }
    env->d_flags &= ~FL_THREAD;  // only workers send their lines on

    int status = 0;
    Workers workers;
    progress_begin(count(env->d_files));
    if (jobs == 1) status = job_run(stream);
    else start_jobs(jobs, stream, workers);
    // A search prints what the workers found before it fails.
    if (stream && find_stream_close(stream) != 0) {
        if (tags) cleanup_and_exit(1);
        status = -1;
    }

    if (tags) {
        // The sink always keeps one byte free for a final line feed.
        bool here = workers.d_pids.empty();
        if (here && !g_lines) g_lines = static_cast<char *>(big_block_grow(nullptr, 0, g_lines_capacity = 1));
        const char *path = env->d_mode == MODE_MAKE_CTAGS ? "./tags" : "./call_tags";
        if (status != 0) {
            // A file's tags are missing: the old file stays.
        } else if (here && !g_lines) {
            perror("lines in memory");
            status = -1;
        } else if (write_tags_file(path, g_lines, g_lines_length, workers) != 0) {
            status = -1;
        }
        big_block_free(g_lines, g_lines_capacity);
        g_lines = nullptr;
    } else if (wait_jobs(workers, true) != 0) {
        status = -1;
    }
    progress_end();
    if (status != 0) {
        fflush(stdout);
        exit(1);
    }
    return 0;
}
