// Dealing the files to the workers, and the work of each process.
#include "jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "condenser.h"
#include "discover.h"
#include "env.h"
#include "job_lines.h"
#include "progress.h"
#include "run_cleanup.h"
#include "search.h"
#include "string_array.h"
#include "tags_halves.h"
#include "tags_stamps.h"

static StampList *g_stamps;

void jobs_take_stamps(StampList *stamps) { g_stamps = stamps; }

// The stamp of a file this process has just read: what fstat gave when it
// was opened, which is before any byte was read.
static void note_read_stamp(const char *path) {
    if (g_stamps && stamps_cover(path)) stamp_add(*g_stamps, path, stamp_of_read_path(path));
}

bool tags_mode(int mode) { return mode == MODE_MAKE_CTAGS || mode == MODE_CALL_TAGS; }

static FILE *open_job_output() {
    Env *env = get_env();
    if (!tags_mode(env->d_mode)) return stdout;
    // The lines stay in memory until they are sorted.
    FILE *out = job_lines_open();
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
// in whole files rather than in buffer-sized pieces.
int job_run(FindStream *stream) {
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
        note_read_stamp(path);
        if (out == stdout) {
            fflush(stdout);
        } else {
            fflush(out);
            job_lines_file_done(path);
        }
        progress_step();
        if (draws) progress_show();
    }
    condense_give_back();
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
        // The stamps of the files this worker reads, taken as it opens them.
        if (g_stamps) *g_stamps = StampList{};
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

// A worker's stamps go first on its lower pipe: the count and the paths'
// size, the paths' bytes, then the entries as they are.
int send_stamps(int fd) {
    if (!g_stamps) return 0;
    const StampList &list = *g_stamps;
    uint64_t sizes[2] = {list.d_entries.size(), list.d_paths.size()};
    LineOutput out = line_output(fd, -1);
    put_bytes(out, reinterpret_cast<const char *>(sizes), sizeof sizes);
    put_bytes(out, list.d_paths.data(), list.d_paths.size());
    put_bytes(out, reinterpret_cast<const char *>(list.d_entries.data()), sizes[0] * sizeof(StampEntry));
    return finish_output(out);
}

// Where the stamps of one worker stand as they come in.
struct StampsComing {
    int d_fd;
    std::string d_bytes;  // as many as are wanted so far
    size_t d_have;
    bool d_sized;       // the header is read, and d_bytes sized to the whole
    uint64_t d_excess;  // bytes of stamps too many to hold, read and passed over
};

// Adds the stamps of one worker, read whole; false for bytes that are not.
static bool add_stamps(const std::string &bytes) {
    uint64_t sizes[2];
    memcpy(sizes, bytes.data(), sizeof sizes);
    const char *paths = bytes.data() + sizeof sizes;
    const char *entries = paths + sizes[1];
    for (uint64_t i = 0; i < sizes[0]; ++i) {
        StampEntry entry;
        memcpy(&entry, entries + i * sizeof entry, sizeof entry);
        if (entry.d_path > sizes[1] || entry.d_path_length > sizes[1] - entry.d_path) return false;
        stamp_add(*g_stamps, std::string_view(paths + entry.d_path, entry.d_path_length), entry.d_stamp);
    }
    return true;
}

// Reads on from c after poll found it ready; true when it is done with.
// Its lines follow, so every byte of the stamps is read, kept or not.
static bool read_stamps(StampsComing &c, bool &whole) {
    char scratch[65536];
    size_t want = c.d_excess ? (size_t)std::min<uint64_t>(c.d_excess, sizeof scratch) : c.d_bytes.size() - c.d_have;
    ssize_t n = read(c.d_fd, c.d_excess ? scratch : &c.d_bytes[c.d_have], want);
    if (n < 0 && errno == EINTR) return false;
    // A worker that ended before its stamps fails the run anyway.
    if (n <= 0) {
        whole = false;
        return true;
    }
    if (c.d_excess) return (c.d_excess -= (uint64_t)n) == 0;
    c.d_have += (size_t)n;
    if (c.d_have < c.d_bytes.size()) return false;
    if (!c.d_sized) {
        uint64_t sizes[2];
        memcpy(sizes, c.d_bytes.data(), sizeof sizes);
        c.d_sized = true;
        if (sizes[0] > (1ULL << 28) || sizes[1] > (1ULL << 34)) {
            whole = false;
            c.d_excess = sizes[1] + sizes[0] * sizeof(StampEntry);
            return c.d_excess == 0;
        }
        c.d_bytes.resize(c.d_bytes.size() + sizes[1] + sizes[0] * sizeof(StampEntry));
        if (c.d_have < c.d_bytes.size()) return false;
    }
    whole = whole && add_stamps(c.d_bytes);
    return true;
}

void take_stamps(const std::vector<int> &lower) {
    if (!g_stamps) return;
    std::vector<StampsComing> coming;
    for (int fd : lower) coming.push_back(StampsComing{fd, std::string(2 * sizeof(uint64_t), '\0'), 0, false, 0});
    bool whole = true;
    // Workers end their reading in any order: each is read as it sends.
    std::vector<struct pollfd> ready;
    while (!coming.empty()) {
        ready.clear();
        for (const StampsComing &c : coming) ready.push_back(pollfd{c.d_fd, POLLIN, 0});
        if (poll(ready.data(), ready.size(), -1) < 0) {
            if (errno == EINTR) continue;
            whole = false;
            break;
        }
        for (size_t i = ready.size(); i-- > 0;)
            if (ready[i].revents && read_stamps(coming[i], whole)) coming.erase(coming.begin() + (ptrdiff_t)i);
    }
    if (!whole) *g_stamps = StampList{};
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

int jobs_within_descriptors(int jobs) {
    struct rlimit limit;
    if (jobs <= 1 || getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return jobs;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds) return jobs;
    long open_now = -1;  // the listing's own descriptor
    while (readdir(fds)) ++open_now;
    closedir(fds);
    open_now -= 2;  // "." and ".."
    // Each worker keeps two pipe ends here and needs two more while it is
    // made; the names are dealt through a socket pair.
    long fit = ((long)limit.rlim_cur - open_now - 4) / 2;
    return (int)std::max(1L, std::min((long)jobs, fit));
}

void start_jobs(int jobs, FindStream *stream, Workers &workers) {
    Env *env = get_env();
    WorkPlan plan = {jobs, stream, {-1, -1}, nullptr};
    if (stream && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, plan.d_feed) != 0) fail_run("socketpair");
    if (!tags_mode(env->d_mode)) search_share_output();  // result lines longer than a pipe takes at once stay whole
    else if (halves_board_open() != 0) fail_run("mmap");
    if (stream) {
        find_stream_pass_bare(stream);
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

int wait_jobs(const Workers &workers, bool report) {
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
    // A search whose reader went away (| head) ends as grep does: quietly,
    // of SIGPIPE.
    bool reader_gone = false;
    for (size_t i = 0; i < jobs; ++i) {
        int status = statuses[i];
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        failed = -1;
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE && !tags_mode(get_env()->d_mode)) {
            reader_gone = true;
            continue;
        }
        if (!report) continue;
        if (WIFSIGNALED(status))
            fprintf(stderr, "job %zu was killed by signal %d\n", i, WTERMSIG(status));
        else
            fprintf(stderr, "job %zu failed with status %d\n", i, WEXITSTATUS(status));
    }
    // Stamps that are not whole leave the record without any: the next
    // update then reads every file again.
    if (g_stamps && failed != 0) *g_stamps = StampList{};
    if (reader_gone) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    return failed;
}

void drop_unusable(StringArray *files, bool discovered) {
    int kept = 0;
    for (int i = 0; i < count(files); ++i) {
        char *path = at(files, i);
        if (usable_path(path, discovered)) files->d_items[kept++] = path;
        else free(path);
    }
    files->d_count = kept;
}

