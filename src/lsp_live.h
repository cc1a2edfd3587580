// "./tags" and "./call_tags" as the language server sees them: mapped, and
// mapped anew when the file on disk is another one (its inode, size or
// modification time changed, as after a rebuild renamed a new file into
// place). A missing file reads as an empty one.
#pragma once
#include "lookup.h"

enum LiveName { LIVE_TAGS, LIVE_CALL_TAGS };

// Looks at both files on disk and maps again what changed.
void live_refresh();
// The mapping as of the last refresh; d_data is null when the file is
// missing or empty.
const MappedFile *live_file(LiveName name);
void live_close();
