#include "map_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

struct WatchedMapping {
    uintptr_t d_start;
    uintptr_t d_end;
    volatile sig_atomic_t d_hit;
};

// The handler reads this list; it is changed only between the reads it
// guards, as the faults it answers come from those reads in this thread.
static WatchedMapping *g_watched;
static size_t g_watched_count;
static size_t g_watched_capacity;
static uintptr_t g_page;
static struct sigaction g_previous;
static bool g_installed;

static void pass_on(int signal) {
    sigaction(SIGBUS, &g_previous, nullptr);
    // Pending until the handler returns; a fault would come back anyway.
    raise(signal);
}

static void on_sigbus(int signal, siginfo_t *info, void *) {
    // Only a read past a file's end: a SIGBUS sent with kill has no address.
    if (info->si_code != BUS_ADRERR) return pass_on(signal);
    uintptr_t at = (uintptr_t)info->si_addr;
    for (size_t i = 0; i < g_watched_count; ++i) {
        WatchedMapping &watched = g_watched[i];
        if (at < watched.d_start || at >= watched.d_end) continue;
        // The file has lost every page from here on: zeros for all of them,
        // so that the rest of the pass faults no more.
        uintptr_t page = at & ~(g_page - 1);
        void *zeros = mmap(reinterpret_cast<void *>(page), watched.d_end - page, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED) return pass_on(signal);
        watched.d_hit = 1;
        return;
    }
    pass_on(signal);
}

static bool install() {
    if (g_installed) return true;
    g_page = (uintptr_t)sysconf(_SC_PAGESIZE);
    struct sigaction action = {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &g_previous) != 0) return false;
    g_installed = true;
    return true;
}

bool map_guard_watch(const void *base, size_t length) {
    if (!base || length == 0 || !install()) return false;
    if (g_watched_count == g_watched_capacity) {
        size_t capacity = g_watched_capacity * 2 + 8;
        void *grown = realloc(g_watched, sizeof(WatchedMapping) * capacity);
        if (!grown) return false;
        g_watched = static_cast<WatchedMapping *>(grown);
        g_watched_capacity = capacity;
    }
    uintptr_t start = (uintptr_t)base;
    WatchedMapping &watched = g_watched[g_watched_count++];
    watched.d_start = start;
    watched.d_end = start + length;
    watched.d_hit = 0;
    return true;
}

static WatchedMapping *find_watch(const void *base) {
    for (size_t i = g_watched_count; i-- > 0;)
        if (g_watched[i].d_start == (uintptr_t)base) return &g_watched[i];
    return nullptr;
}

void map_guard_forget(const void *base) {
    WatchedMapping *watched = find_watch(base);
    if (!watched) return;
    const WatchedMapping &last = g_watched[g_watched_count - 1];
    watched->d_start = last.d_start;
    watched->d_end = last.d_end;
    watched->d_hit = last.d_hit;
    --g_watched_count;
}

bool map_guard_hit(const void *base) {
    const WatchedMapping *watched = find_watch(base);
    return watched && watched->d_hit;
}
