// The update of "tags" or "call_tags" (--update): which source files
// changed since the record beside the tags file was written, and which old
// lines stay; and the lock that keeps two runs over one tree apart. The
// written file equals a full run's because the old lines are sorted and a
// merge of sorted parts is their sort.
#pragma once
#include <cstddef>

#include "tags_merge.h"
#include "tags_stamps.h"

struct StringArray;

// Takes the exclusive lock of the working directory, waiting while another
// run holds it; the kernel lets go when this process and the workers it
// forks have ended, a crash included.
void lock_tags_directory();

enum {
    UPDATE_FULL,     // no usable record, or other options: a full run
    UPDATE_NOTHING,  // no file changed: nothing is written
    UPDATE_MERGE,    // read d_changed again, merge with the kept old lines
};

struct UpdatePlan {
    int d_action;
    StringArray *d_changed;  // paths shared with the run's list
    PathSet d_drop;          // paths whose old lines go (strings of d_record)
    StampList d_stamps;      // every file of the run as seen now
    StampList d_record;      // the record as read
    FileStamp d_tags;        // the old tags file, as the record has it
    char *d_map;             // the old tags file, mapped
    size_t d_map_size;
    int d_map_fd;            // and open, -1 when not
    OldLines d_old;          // its tag lines
};

// Compares the run's files (usable paths, named or found by find) with the
// record of tags_path; the plan's lists and map go with release_update.
// taken, when not null, holds the stamp of each file of files, taken as
// they were found.
void plan_update(const char *tags_path, StringArray *files, const FileStamp *taken, bool named, UpdatePlan *plan);
void release_update(UpdatePlan *plan);
