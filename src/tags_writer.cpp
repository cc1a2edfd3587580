// Runs the file-processing modes over the file list, in this process or in
// d_jobs workers, and writes "tags"/"call_tags": every job's lines sorted by
// bytes behind the six header lines, renamed into place only when complete,
// then the record of the files they came from. An update (--update) merges
// the lines of the changed files with the old file's other lines.
#include "tags_writer.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "discover.h"
#include "env.h"
#include "file_in_place.h"
#include "job_lines.h"
#include "jobs.h"
#include "options.h"
#include "progress.h"
#include "run_cleanup.h"
#include "string_array.h"
#include "tags_format.h"
#include "tags_halves.h"
#include "tags_merge.h"
#include "tags_stamps.h"
#include "tags_update.h"

// The new lines of an update, alone in this process, merged with the old.
static void put_sorted_with_old(LineOutput &out, const OldLines &old, bool *unchanged) {
    size_t block_length = 0;
    char *block = job_lines_block(&block_length);
    if (!block) {
        output_failed(out, "sort", ENOMEM);
        return;
    }
    merge_block_with_old(out, block, block_length, old, unchanged);
}

// ext4 allocates the blocks of a file renamed over another within the
// rename, which then waits on hundreds of megabytes; blocks reserved up
// front, as many as the file being replaced has, spare that. True when
// asked for (a failed request may still leave some): the blocks past the
// end are then given back once written.
static bool reserve_blocks(int fd, const char *path) {
    struct statfs fs;
    struct stat old;
    if (fstatfs(fd, &fs) != 0 || fs.f_type != EXT4_SUPER_MAGIC || stat(path, &old) != 0 || !S_ISREG(old.st_mode) ||
        old.st_size == 0)
        return false;
    (void)!fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, old.st_size);
    return true;
}

// The tags file is written beside its final name, which it replaces only
// once every write and the close have succeeded and every worker has ended
// well. With workers the lines come from their pipes, else from this
// process's store. A failure names the call that failed and why. An update
// merges the lines with old's, and keeps the old file when that gives its
// lines again (*kept). *written is the file as written.
static int write_tags_file(const char *path, const Workers &workers, const OldLines *old, FileStamp *written,
                           bool *kept) {
    NewFile file;
    int fd = new_file_open(path, &file);
    LineOutput out = {fd, -1, nullptr, 0, 0, "mkstemp", errno};
    if (fd >= 0) {
        bool reserved = reserve_blocks(fd, path);
        out = line_output(fd, 0);
        for (const char *header : TAGS_HEADER) put_bytes(out, header, strlen(header));
        if (old && workers.d_pids.empty()) put_sorted_with_old(out, *old, kept);
        else if (old) put_halves_with_old(out, workers.d_outputs, workers.d_upper_outputs, *old, kept);
        else if (workers.d_pids.empty()) put_job_lines_sorted(out);
        else put_merged_halves(out, workers.d_outputs, workers.d_upper_outputs);
        finish_output(out);
        struct stat st;
        if (reserved && out.d_failed == 0 && fstat(fd, &st) == 0 && ftruncate(fd, st.st_size) != 0)
            output_failed(out, "ftruncate", errno);
        if (out.d_failed == 0 && fstat(fd, &st) == 0) *written = stamp_of_stat(st);
        // A named file is closed before it replaces the old one, so that a
        // failed close keeps the old; an unnamed one is named through its
        // descriptor.
        if (!file.d_unnamed && close(fd) != 0) output_failed(out, "close", errno);
    } else {
        for (int output : workers.d_upper_outputs) close(output);
    }
    // The workers still sending find their pipes closed and end.
    for (int output : workers.d_outputs) close(output);
    // After a failed write the workers' lines were not all taken, and they
    // end on a broken pipe: that needs no word of its own.
    bool jobs_failed = wait_jobs(workers, out.d_failed == 0) != 0;
    bool replace = out.d_failed == 0 && !jobs_failed && !*kept;
    const char *call = nullptr;
    if (replace && new_file_replace(&file, path, &call) != 0) output_failed(out, call, errno);
    if (fd >= 0 && (!replace || out.d_failed != 0)) new_file_drop(&file);
    if (fd >= 0 && file.d_unnamed && close(fd) != 0 && out.d_failed == 0) output_failed(out, "close", errno);
    if (out.d_call) fprintf(stderr, "file %s: %s: %s\n", path, out.d_call, strerror(out.d_error));
    return out.d_failed != 0 || jobs_failed ? -1 : 0;
}

static double seconds_now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// When each stage of an update ended, for the line of --verbose.
struct UpdateTimes {
    double d_started, d_found, d_planned, d_read, d_written;
};

// Files stamped after this, taken before the first of them is looked at,
// are read again by the next update; 50 ms covers the coarsest clock that
// file systems stamp with.
static int64_t racy_time() { return stamp_clock_now() - 50000000; }

// The stamps of found files, taken as find gives them so that the stats run
// while find walks on; the racy time is taken before the first.
struct FoundStamps {
    std::vector<FileStamp> d_stamps;
    int64_t *d_racy_since;
};

static void stamp_found(const char *path, void *context) {
    FoundStamps &found = *static_cast<FoundStamps *>(context);
    if (found.d_stamps.empty()) *found.d_racy_since = racy_time();
    // Names a tag line cannot hold are left to drop_unusable, unstamped.
    if (!strpbrk(path, "\t\n\r")) found.d_stamps.push_back(stamp_of_found(path));
}

// Settles the list of an update and compares it with the record; false
// when nothing changed and nothing is to be written. With a plan to merge,
// d_files holds the changed files.
static bool start_update(const char *path, bool discovered, UpdatePlan &plan, UpdateTimes &times,
                         int64_t &racy_since) {
    Env *env = get_env();
    // Found files are stamped as find gives them, while it walks on.
    FoundStamps found = {{}, &racy_since};
    std::vector<FileStamp> &taken = found.d_stamps;
    if (discovered) {
        string_array_delete(env->d_files);
        env->d_files = discover_files_each(true, stamp_found, &found);
        stamp_found_done();
        if (!env->d_files) cleanup_and_exit(1);
    }
    drop_unusable(env->d_files, discovered);
    if (taken.empty() || taken.size() != (size_t)count(env->d_files)) {
        taken.clear();
        racy_since = racy_time();
    }
    times.d_found = seconds_now();
    plan_update(path, env->d_files, taken.empty() ? nullptr : taken.data(), !discovered, &plan);
    times.d_planned = seconds_now();
    if (plan.d_action == UPDATE_NOTHING) {
        if (env->d_flags & FL_VERBOSE)
            fprintf(stderr, "update of %s: nothing changed in %d files; find %.3f s, stat %.3f s\n", path,
                    (int)plan.d_stamps.d_entries.size(), times.d_found - times.d_started,
                    times.d_planned - times.d_found);
        return false;
    }
    if (plan.d_action == UPDATE_MERGE) {
        std::swap(env->d_files, plan.d_changed);
        jobs_take_stamps(nullptr);  // the plan has them all
    }
    return true;
}

// Where the time of an update went; the merge reads the old file as it
// writes the new one.
static void report_update(const char *path, const UpdatePlan &plan, const char *how, int records,
                          const UpdateTimes &t) {
    fprintf(stderr,
            "update of %s: %s, %d of %d files read again, %zu dropped; find %.3f s, stat %.3f s, "
            "reading files %.3f s, merge and write %.3f s, record %.3f s\n",
            path, how, count(get_env()->d_files), records, plan.d_drop.d_count, t.d_found - t.d_started,
            t.d_planned - t.d_found, t.d_read - t.d_planned, t.d_written - t.d_read, seconds_now() - t.d_written);
}

int process_files() {
    Env *env = get_env();
    int lang = language_id();
    if ((env->d_mode == MODE_CALL_TAGS || env->d_mode == MODE_CGREP) && lang != LANG_CXX &&
        lang != LANG_ALL) {
        perror("Available for \"C/C++\" only\n");
        return -1;
    }
    bool tags = tags_mode(env->d_mode);
    int jobs = env->d_jobs;
    // The searches print in the order of the files, which one job keeps.
    if (jobs == JOBS_BY_MODE && !tags) jobs = 1;
    if (jobs < 1) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        jobs = online > 0 ? (int)online : 1;
    }
    // Workers started from here on are ended with the run by a signal, and
    // the temporary tags file is removed.
    cleanup_on_signals();
    bool discovered = count(env->d_files) == 0 && !(env->d_flags & FL_FILE_LIST);
    const char *path = env->d_mode == MODE_MAKE_CTAGS ? "./tags" : "./call_tags";
    StampList stamps;
    if (tags) {
        // Held to the end: a second run waits, then finds this one's work done.
        lock_tags_directory();
        jobs_take_stamps(&stamps);
    }
    bool update = tags && (env->d_flags & FL_UPDATE);
    UpdatePlan plan{};
    UpdateTimes times = {seconds_now(), 0, 0, 0, 0};
    int64_t racy_since = 0;
    if (update && !start_update(path, discovered, plan, times, racy_since)) {
        release_update(&plan);
        return 0;
    }
    const OldLines *old = plan.d_action == UPDATE_MERGE ? &plan.d_old : nullptr;
    if (!racy_since) racy_since = racy_time();
    // The jobs take the files while find still looks for more, unless a
    // counter on the terminal needs their number first. A tree that could
    // not be walked whole ends the run before any tags file is written.
    FindStream *stream = nullptr;
    if (discovered && !update && !isatty(2)) {
        if (!(stream = find_stream_open(true))) cleanup_and_exit(1);
        jobs = jobs_within_descriptors(std::min(jobs, MAX_JOBS));
    } else {
        if (discovered && !update) {
            string_array_delete(env->d_files);
            if (!(env->d_files = discover_files(true))) cleanup_and_exit(1);
        }
        if (!update) drop_unusable(env->d_files, discovered);
        // Never more workers than files, nor than a machine sensibly runs.
        jobs = jobs_within_descriptors(std::max(1, std::min({jobs, MAX_JOBS, count(env->d_files)})));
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
    times.d_read = seconds_now();

    if (tags) {
        FileStamp written{};
        bool kept = false;
        if (status != 0) {
            // A file's tags are missing: the old file stays.
        } else if (write_tags_file(path, workers, old, &written, &kept) != 0) {
            status = -1;
        } else {
            times.d_written = seconds_now();
            // Files touched but not changed leave the old file as it was.
            written.d_ctime_ns = 0;
            if (kept) written = plan.d_tags;
            // After the tags file: a record left older by a crash in
            // between no longer matches it, and the next update is full.
            StampList &record = old ? plan.d_stamps : stamps;
            stamps_mark_racy(record, racy_since);
            if (stamps_write(path, StampHeader{written, run_stamp_options(!discovered)}, record) != 0) status = -1;
            if (update && (env->d_flags & FL_VERBOSE))
                report_update(path, plan, kept ? "no line changed" : old ? "merged" : "full run",
                              (int)record.d_entries.size(), times);
        }
        job_lines_release();
        jobs_take_stamps(nullptr);
    } else if (wait_jobs(workers, true) != 0) {
        status = -1;
    }
    // The whole list again, and the changed files go with the plan.
    if (old) std::swap(env->d_files, plan.d_changed);
    release_update(&plan);
    progress_end();
    if (status != 0) {
        fflush(stdout);
        exit(1);
    }
    return 0;
}
