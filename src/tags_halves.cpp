// The pivot and the two merges of the workers' sorted lines.
#include "tags_halves.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "env.h"
#include "job_lines.h"
#include "jobs.h"
#include "progress.h"
#include "run_cleanup.h"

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

int halves_board_open() {
    void *board = mmap(nullptr, sizeof(PivotBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (board == MAP_FAILED) return -1;
    g_board = static_cast<PivotBoard *>(board);
    g_board->d_chosen = -1;
    return 0;
}

// Offers the middle one of this worker's n > 0 lines as the pivot, and
// returns the pivot every worker cuts at.
static std::string take_pivot(const SortedLine *lines, size_t n) {
    PivotBoard *board = g_board;
    int index = get_env()->d_job_index;
    // A cut middle line still cuts the order in two.
    std::string middle = job_line_whole(lines[n / 2]);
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
    put_job_lines(out, lines, from, to);
    int failed = finish_output(out);
    return close(fd) != 0 ? -1 : failed;
}

// A worker sorts its own lines, so that the sort is spread over the
// workers, and sends them to the two merges, cut at the pivot line. A
// failed send means a merge has stopped, which the main process reports.
void send_sorted_lines(int low, int high) {
    size_t n = 0;
    SortedLine *lines = job_lines_sort(&n);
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
            if (job_line_whole(lines[mid]) < pivot) cut = mid + 1;
            else hi = mid;
        }
        for (size_t i = 0; i < cut; ++i) lower += job_line_length(lines[i]);
    }
    // The upper half goes out from a child, so that both halves flow at
    // once and neither merge waits for the other.
    pid_t pid = cleanup_fork();
    if (pid == 0) {
        close(low);
        _exit(send_records(high, lines, cut, n, &lower) == 0 ? 0 : 1);
    }
    close(high);
    int failed = pid < 0 || send_stamps(low) != 0 ? -1 : send_records(low, lines, 0, cut, nullptr);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    cleanup_child_ended(pid);
    if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(1);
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

// Each upper half comes behind the byte count of its worker's lower half,
// which the child adds up to find where the upper halves begin.
void put_merged_halves(LineOutput &out, const std::vector<int> &lower, const std::vector<int> &upper) {
    await_outputs(lower);
    take_stamps(lower);
    off_t upper_start = out.d_offset + (off_t)out.d_used;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = cleanup_fork();
    if (pid == 0) {
        for (int fd : lower) close(fd);
        // A worker that died before its count sends nothing more: the run
        // fails on its status, whatever is written here.
        for (int fd : upper) {
            uint64_t below = 0;
            if (read_exactly(fd, &below, sizeof below)) upper_start += (off_t)below;
        }
        LineOutput rest = line_output(out.d_fd, upper_start);
        put_merged(rest, upper);
        // The exit status carries the reason of a failed write.
        if (finish_output(rest) == 0) _exit(0);
        _exit(rest.d_error > 0 && rest.d_error < 256 ? rest.d_error : EIO);
    }
    for (int fd : upper) close(fd);
    if (pid < 0) {
        output_failed(out, "fork", errno);
        return;
    }
    put_merged(out, lower);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    cleanup_child_ended(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (WIFEXITED(status)) output_failed(out, "write", WEXITSTATUS(status));
    else output_failed(out, "merge", EIO);
}

// Where the upper halves would go depends on the old lines too: an update
// merges them all here.
void put_halves_with_old(LineOutput &out, const std::vector<int> &lower, const std::vector<int> &upper,
                         const OldLines &old, bool *unchanged) {
    await_outputs(lower);
    take_stamps(lower);
    std::vector<LineStream> streams;
    for (int fd : lower) streams.push_back(pipe_stream(fd));
    for (int fd : upper) {
        uint64_t below = 0;
        if (read_exactly(fd, &below, sizeof below)) streams.push_back(pipe_stream(fd));
    }
    merge_streams(out, streams, &old, unchanged);
    for (int fd : upper) close(fd);
}
