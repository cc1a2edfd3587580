// Writing sorted tag lines: a buffered output to a descriptor from an
// offset, streams of sorted lines (a worker's pipe, or a block in memory),
// their merge, and the merge of an old tags file's kept lines with new ones
// that an update makes. The order is byte order of whole lines (line_less),
// so that a merge of sorted parts equals a sort of the whole.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Writes all of data at *offset, advancing it; a negative offset writes at
// the descriptor's own place (a pipe). 0, or -1 with errno (EIO when the
// descriptor takes nothing).
int write_all(int fd, const char *data, size_t length, off_t *offset);

// Buffered output; remembers the first call that failed and its reason.
struct LineOutput {
    int d_fd;
    int d_failed;
    char *d_buffer;
    size_t d_used;
    off_t d_offset;      // where the buffer goes; negative for a pipe
    const char *d_call;  // the call that failed, null while none did
    int d_error;         // its errno
};
LineOutput line_output(int fd, off_t offset);
void output_failed(LineOutput &out, const char *call, int error);
// Data longer than the buffer goes out in one write, from where it is.
void put_bytes(LineOutput &out, const char *data, size_t length);
// Writes what is buffered and frees the buffer; 0 or -1.
int finish_output(LineOutput &out);

// Sorted lines read from a descriptor into a buffer of their own, or held
// in a block from the start (d_fd -1); [d_start, d_next) is the head line.
struct LineStream {
    int d_fd;
    char *d_buffer;  // malloc'd, freed by the merge
    size_t d_capacity;
    size_t d_start;
    size_t d_next;
    size_t d_end;  // bytes held
    bool d_eof;
};
LineStream pipe_stream(int fd);
// REQUIRES: block is malloc'd and holds whole lines; the stream owns it.
LineStream block_stream(char *block, size_t length);

// Paths whose lines an update leaves out. Most lines' paths differ in
// length from every one of them, which is tested first.
struct PathSet {
    std::vector<std::string_view> d_slots;  // open addressing; empty = free
    size_t d_count;
    uint64_t d_lengths[64];  // bit (length % 4096) set for each path held
};
void path_set_add(PathSet &set, std::string_view path);
bool path_set_has(const PathSet &set, std::string_view path);

// The tag lines of an old tags file (its header left out), bar those whose
// file field (between the first and second tab) is in d_drop.
struct OldLines {
    const char *d_text;
    size_t d_length;
    const PathSet *d_drop;
    int d_fd;            // the old file, whose long runs are copied in the kernel; -1 for none
    const char *d_base;  // where its byte 0 is mapped
};

// Whether the sorted lines of block are exactly old's lines of the paths it
// drops (files touched, or saved unchanged), found without writing; false
// also when that is not cheap to tell, for more than a few paths.
bool old_lines_again(const OldLines &old, const char *block, size_t length);
// Merges the lines read from the descriptors into out.
void put_merged(LineOutput &out, const std::vector<int> &outputs);
// Merges the streams, and old's kept lines when old is given, into out;
// frees the streams' buffers. With old and unchanged, *unchanged tells
// whether what was written equals old's lines (the new lines are exactly
// those dropped), so that the old file can stay.
void merge_streams(LineOutput &out, std::vector<LineStream> &streams, const OldLines *old, bool *unchanged);
// Merges the sorted lines of block (malloc'd, freed here) with old's kept
// lines into out, as merge_streams does; but when they are exactly old's
// lines of the paths it drops (old_lines_again), writes nothing and sets
// *unchanged. The dropped lines are searched for once for both.
void merge_block_with_old(LineOutput &out, char *block, size_t length, const OldLines &old, bool *unchanged);
