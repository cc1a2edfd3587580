// Source files as the language server reads them, always from disk: a file
// with its line index (a SourceFile over a buffer that the next file
// reuses), the word under a position, where a name stands in a line, and
// LSP columns, which count UTF-16 code units unless the client takes UTF-8
// (then bytes).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tags_program.h"

struct TextFile {
    SourceFile d_source;  // d_data points into d_buffer, d_starts into d_starts_buffer
    std::string d_path;   // as asked for; empty when nothing is loaded
    char *d_buffer;       // the bytes and a zero after them
    size_t d_capacity;
    uint32_t *d_starts_buffer;  // reused from file to file too
    size_t d_starts_capacity;
    dev_t d_device;       // identity of what was read: a file read again
    ino_t d_inode;        // only when it changed on disk
    off_t d_size;
    long d_mtime_ns;
    unsigned d_checked;   // the request in which it was last found unchanged
};

// Loads path unless it is loaded and unchanged; false when it cannot be read
// (the file is then empty). REQUIRES: file was zero-filled before first use.
// Within one request a loaded file is taken as it is, without a look at disk.
bool text_load(TextFile *file, const char *path);
// True when file holds path, loaded or looked at in this request.
bool text_holds(const TextFile *file, const std::string &path);
// A new request: every file is looked at on disk again.
void text_new_request();
void text_release(TextFile *file);
// Line (0-based) without its line end; false past the last line.
bool text_line(const TextFile *file, int line, const char **text, size_t *length);

// The identifier around byte column at of a line, or just before it.
bool word_at(const char *line, size_t length, size_t at, size_t *start, size_t *end);
// Byte column of the first whole-word occurrence of name in line at or after
// from; with call, only one followed by blanks and '('. -1 when none.
long find_word(const char *line, size_t length, const char *name, size_t name_length, size_t from, bool call);

void set_utf8_columns(bool utf8);
bool utf8_columns();
// The LSP column of a byte column, and the byte column of an LSP column
// (past the end of the line: a value above length).
size_t lsp_column(const char *line, size_t length, size_t byte);
size_t byte_column(const char *line, size_t length, size_t column);
