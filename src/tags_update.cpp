// Deciding an update: stat every file of the run once, compare with the
// record, and map the old tags file whose kept lines the writer merges.
#include "tags_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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
    std::unordered_map<std::string_view, size_t> recorded(2 * record.d_entries.size() + 1);
    for (size_t i = 0; i < record.d_entries.size(); ++i)
        if (!recorded.emplace(stamp_path(record, record.d_entries[i]), i).second) return;
    // Which entries of the record the run still has: the others' files are
    // gone or no longer listed.
    std::vector<char> seen(record.d_entries.size(), 0);
    std::unordered_set<std::string_view> fresh;
    for (int i = 0; i < count(files); ++i) {
        char *path = at(files, i);
        if (!stamps_cover(path)) continue;
        FileStamp now = taken ? taken[i] : stamp_of_path(path);
        stamp_add(plan->d_stamps, path, now);
        auto found = recorded.find(path);
        if (found == recorded.end()) {
            // A path listed twice gives its lines twice: left to a full run.
            if (!fresh.insert(path).second) return;
            push(plan->d_changed, path);
            continue;
        }
        if (seen[found->second]++) return;
        const StampEntry &entry = record.d_entries[found->second];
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
