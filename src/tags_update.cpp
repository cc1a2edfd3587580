// Deciding an update: stat every file of the run once, compare with the
// record, and map the old tags file whose kept lines the writer merges.
#include "tags_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "map_guard.h"
#include "string_array.h"
#include "tags_format.h"

void lock_tags_directory() {
    // A directory that cannot be opened (no read permission) goes unlocked.
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    // The descriptor stays open, holding the lock, until the process ends.
}

// The tag lines of a mapped tags file: what follows its six header lines,
// which must be this program's; null when the file is not one it wrote.
static const char *tag_lines(const char *text, size_t size) {
    const char *at = text, *end = text + size;
    for (const char *header : TAGS_HEADER) {
        size_t length = strlen(header);
        if ((size_t)(end - at) < length || memcmp(at, header, length) != 0) return nullptr;
        at += length;
    }
    if (at < end && end[-1] != '\n') return nullptr;
    return at;
}

// Maps the old tags file if it is the one the record was written with.
static bool map_old_tags(const char *tags_path, const StampHeader &header, UpdatePlan *plan) {
    int fd = open(tags_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (same) {
        FileStamp tags = stamp_of_stat(st);
        tags.d_ctime_ns = 0;
        same = same_stamp(tags, header.d_tags);
    }
    if (same && st.st_size > 0) {
        void *map = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            plan->d_map = static_cast<char *>(map);
            plan->d_map_size = (size_t)st.st_size;
            madvise(map, plan->d_map_size, MADV_SEQUENTIAL);
            // Another program that cuts the file short costs zeros, not the run.
            map_guard_watch(map, plan->d_map_size);
        }
    }
    if (!plan->d_map) {
        close(fd);
        return false;
    }
    plan->d_map_fd = fd;
    const char *lines = tag_lines(plan->d_map, plan->d_map_size);
    if (!lines) return false;
    plan->d_old = OldLines{lines, (size_t)(plan->d_map + plan->d_map_size - lines), &plan->d_drop, fd, plan->d_map};
    return true;
}

// The record's entries by path, for one lookup of each file of the run:
// open addressing over entry indices (+1; 0 is free), at most half full.
struct RecordIndex {
    std::vector<uint32_t> d_slots;
};

static size_t record_slot(const RecordIndex &index, std::string_view path) {
    return std::hash<std::string_view>()(path) & (index.d_slots.size() - 1);
}

// The index of path's entry, or -1 when the record has none.
static long find_recorded(const StampList &record, const RecordIndex &index, std::string_view path) {
    size_t mask = index.d_slots.size() - 1;
    for (size_t i = record_slot(index, path); index.d_slots[i] != 0; i = (i + 1) & mask) {
        size_t at = index.d_slots[i] - 1;
        if (stamp_path(record, record.d_entries[at]) == path) return (long)at;
    }
    return -1;
}

// False when the record holds a path twice (it was not written by a run).
static bool index_record(const StampList &record, RecordIndex &index) {
    size_t size = 16;
    while (size < 2 * record.d_entries.size()) size *= 2;
    index.d_slots.assign(size, 0);
    for (size_t n = 0; n < record.d_entries.size(); ++n) {
        std::string_view path = stamp_path(record, record.d_entries[n]);
        if (find_recorded(record, index, path) >= 0) return false;
        size_t i = record_slot(index, path);
        while (index.d_slots[i] != 0) i = (i + 1) & (size - 1);
        index.d_slots[i] = (uint32_t)(n + 1);
    }
    return true;
}

void plan_update(const char *tags_path, StringArray *files, const FileStamp *taken, bool named, UpdatePlan *plan) {
    *plan = UpdatePlan{};
    plan->d_map_fd = -1;
    plan->d_action = UPDATE_FULL;
    plan->d_changed = string_array_new(16);
    StampHeader header;
    if (stamps_read(tags_path, &header, &plan->d_record) != 0 ||
        !same_options(header.d_options, run_stamp_options(named)) || !map_old_tags(tags_path, header, plan))
        return;
    plan->d_tags = header.d_tags;
    const StampList &record = plan->d_record;
    RecordIndex recorded;
    if (record.d_entries.size() >= UINT32_MAX || !index_record(record, recorded)) return;
    // Which entries of the record the run still has: the others' files are
    // gone or no longer listed.
    std::vector<char> seen(record.d_entries.size(), 0);
    std::unordered_set<std::string_view> fresh;
    for (int i = 0; i < count(files); ++i) {
        char *path = at(files, i);
        if (!stamps_cover(path)) continue;
        FileStamp now = taken ? taken[i] : stamp_of_path(path);
        stamp_add(plan->d_stamps, path, now);
        long found = find_recorded(record, recorded, path);
        if (found < 0) {
            // A path listed twice gives its lines twice: left to a full run.
            if (!fresh.insert(path).second) return;
            push(plan->d_changed, path);
            continue;
        }
        if (seen[found]++) return;
        const StampEntry &entry = record.d_entries[found];
        if (same_stamp(entry.d_stamp, now)) continue;
        push(plan->d_changed, path);
        path_set_add(plan->d_drop, stamp_path(record, entry));
    }
    for (size_t i = 0; i < record.d_entries.size(); ++i)
        if (!seen[i]) path_set_add(plan->d_drop, stamp_path(record, record.d_entries[i]));
    int changed = count(plan->d_changed);
    // With most files read again, merging would drop most old lines: a full
    // run writes the same file with less work.
    if (2 * (size_t)changed > plan->d_stamps.d_entries.size() && changed > 1) return;
    plan->d_action = changed == 0 && plan->d_drop.d_count == 0 ? UPDATE_NOTHING : UPDATE_MERGE;
}

void release_update(UpdatePlan *plan) {
    if (plan->d_map) {
        map_guard_forget(plan->d_map);
        munmap(plan->d_map, plan->d_map_size);
    }
    plan->d_map = nullptr;
    if (plan->d_map_fd >= 0) close(plan->d_map_fd);
    plan->d_map_fd = -1;
    string_array_delete(plan->d_changed);
    plan->d_changed = nullptr;
}
