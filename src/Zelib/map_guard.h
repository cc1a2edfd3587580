// Watched mappings of files that another process may shrink while they are
// read (an editor saving in place, a build rewriting a header): a page past
// the file's new end would end the run with SIGBUS. A fault in a watched
// mapping instead lays zeros over the rest of it and marks it hit, so the
// reader sees zeros where the lost bytes were and can ask afterwards. Any
// other SIGBUS goes to the action that was set before, as if never caught.
#pragma once
#include <cstddef>

// Watches [base, base + length); false when the watch list cannot grow (the
// mapping then stays unguarded). Installs the SIGBUS handler on first use.
bool map_guard_watch(const void *base, size_t length);
// Ends the watch of the mapping at base; call before unmapping it.
void map_guard_forget(const void *base);
// True when a fault in the mapping at base has laid zeros over part of it.
bool map_guard_hit(const void *base);
