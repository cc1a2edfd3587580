// The record beside a tags file ("tags.stamps", "call_tags.stamps") of how
// every source file looked when the tags file was written: size, times,
// inode and device, so that an update reads again only what changed. A
// record belongs to one tags file (its size, mtime, inode and device as
// written) and to the options of the run that wrote it; it is a cache,
// and any doubt about it means a full run.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern const char STAMPS_SUFFIX[];  // ".stamps", after the tags file's name

// What a run saw of one file. A file that could not be looked at (named on
// the command line but missing) has d_size STAMP_ABSENT and zeros.
struct FileStamp {
    uint64_t d_size;
    int64_t d_mtime_ns;
    int64_t d_ctime_ns;
    uint64_t d_inode;
    uint64_t d_device;
};
const uint64_t STAMP_ABSENT = ~0ULL;

bool same_stamp(const FileStamp &a, const FileStamp &b);
FileStamp stamp_of_stat(const struct stat &st);
// The stamp of path after following links; the absent stamp when stat fails.
FileStamp stamp_of_path(const char *path);
// The same for files as find gives them, a directory's files together:
// each is looked up from its directory, which stays open for the next,
// until stamp_found_done closes them all.
FileStamp stamp_of_found(const char *path);
void stamp_found_done();
// Readers say which file they opened last and what fstat gave, so that a
// run stamps the files it reads without a second stat.
void stamp_note_opened(const char *path, const struct stat &st);
// The stamp of path as it was opened last, when it was the last file
// opened; else as stamp_of_path.
FileStamp stamp_of_read_path(const char *path);

// The options that shape a tags file's lines: another value of any of them
// makes another file.
struct StampOptions {
    uint32_t d_mode;      // MODE_MAKE_CTAGS or MODE_CALL_TAGS
    uint32_t d_flags;     // the FL_ bits that change lines (--vim-tags, --simulate)
    uint32_t d_language;  // language id of --cxx, --perl, ...
    uint32_t d_named;     // 1: files named (arguments, -L); 0: found by find
};
bool same_options(const StampOptions &a, const StampOptions &b);
// The options of this run, from get_env.
StampOptions run_stamp_options(bool named);

// The files of one record: paths in one block, entries pointing into it.
struct StampEntry {
    size_t d_path;  // offset in d_paths
    uint32_t d_path_length;
    FileStamp d_stamp;
};
struct StampList {
    std::string d_paths;
    std::vector<StampEntry> d_entries;
};
void stamp_add(StampList &list, std::string_view path, const FileStamp &stamp);
// A file changed again within one tick of the clock that stamps files,
// after the run looked at it, can keep its stamp: entries whose times are
// not older than since (a little before the run began) are kept as
// unknown, so that the next update reads the file again.
void stamps_mark_racy(StampList &list, int64_t since_ns);
// The time now by the clock that stamps files.
int64_t stamp_clock_now();
inline std::string_view stamp_path(const StampList &list, const StampEntry &entry) {
    return std::string_view(list.d_paths.data() + entry.d_path, entry.d_path_length);
}

struct StampHeader {
    FileStamp d_tags;  // the tags file as written (d_ctime_ns is 0: a rename moves it)
    StampOptions d_options;
};

// The bytes of a record; sorts list by path first (neighbours share
// prefixes, which are stored once).
std::string stamps_encode(const StampHeader &header, StampList &list);
// 0 and the record, or -1 for bytes that are not a whole record.
int stamps_decode(const char *data, size_t size, StampHeader *header, StampList *list);

// Writes the record of tags_path beside it through a temporary file renamed
// into place; 0, or -1 after a message naming the file.
int stamps_write(const char *tags_path, const StampHeader &header, StampList &list);
// Reads the record of tags_path; -1 when there is none or it is damaged.
int stamps_read(const char *tags_path, StampHeader *header, StampList *list);

// Whether a path of the run's list belongs in the record: a file the
// mode's extractor reads (C/C++ only for call tags), whose name can stand
// in a tag line. The others give no lines, so they need no watching.
bool stamps_cover(const char *path);
