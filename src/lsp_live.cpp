/*
 * Keeps one mapping per watched file in a static table. On each refresh it decides whether to map
 * a file again by comparing a fresh stat with the identity recorded when the file was last mapped.
 * refresh unmaps before it maps again, so data read through live_file can change at the next
 * live_refresh or live_close.
 */
#include "lsp_live.h"

#include <sys/stat.h>

struct LiveFile {
    const char *d_path;
    MappedFile d_map;
    bool d_present;
    dev_t d_device;
    ino_t d_inode;
    off_t d_size;
    struct timespec d_mtime;
};

// Entries are indexed by LiveName, so their order must match LIVE_TAGS, LIVE_CALL_TAGS.
static LiveFile g_live[] = {
    {"./tags", {nullptr, 0, -1}, false, 0, 0, 0, {0, 0}},
    {"./call_tags", {nullptr, 0, -1}, false, 0, 0, 0, {0, 0}},
};

static bool same_file(const LiveFile &live, const struct stat &st) {
    return live.d_present && live.d_device == st.st_dev && live.d_inode == st.st_ino && live.d_size == st.st_size &&
           live.d_mtime.tv_sec == st.st_mtim.tv_sec && live.d_mtime.tv_nsec == st.st_mtim.tv_nsec;
}

static void refresh(LiveFile &live) {
    struct stat st;
    bool exists = stat(live.d_path, &st) == 0 && S_ISREG(st.st_mode);
    if (exists && same_file(live, st)) return;
    // A file that is still missing needs no work; a file that vanished falls through and is
    // unmapped.
    if (!exists && !live.d_present) return;
    unmap_whole_file(&live.d_map);
    live.d_present = false;
    if (!exists || map_whole_file(live.d_path, &live.d_map) != 0) return;
    // What was mapped, which may already differ from what stat saw.
    if (live.d_map.d_fd >= 0 && fstat(live.d_map.d_fd, &st) != 0) return;
    live.d_present = true;
    live.d_device = st.st_dev;
    live.d_inode = st.st_ino;
    live.d_size = st.st_size;
    live.d_mtime = st.st_mtim;
}

void live_refresh() {
    for (LiveFile &live : g_live) refresh(live);
}

const MappedFile *live_file(LiveName name) { return &g_live[name].d_map; }

void live_close() {
    for (LiveFile &live : g_live) {
        unmap_whole_file(&live.d_map);
        live.d_present = false;
    }
}
