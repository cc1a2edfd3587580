// FileBuffer: one source file in memory (mapped, read, or standard input)
// with its condensed text and line map; and the C/C++ condenser tt_condense.
// The condensed text never holds a comment nor a zero byte (a zero inside a
// literal is written as the escape \0, outside one as a blank); line-map
// entry k belongs to the k-th statement end. The byte after the last source
// byte always reads as 0. A large source is mapped; when the file is cut
// short meanwhile, the bytes it still holds are condensed.
#pragma once
#include <cstdint>

struct LineMark {
    int32_t d_index;   // entry k holds k
    int32_t d_line;    // zero-based source line of the statement's end
    int32_t d_offset;  // source offset of the character that ended it
};

struct FileBuffer {
    char *d_path;        // "-" is standard input; not owned
    int d_fd;            // open descriptor while mapped, else 0
    char *d_data;        // source bytes, followed by a zero byte
    int32_t d_size;      // source bytes
    char d_mapped;       // 1: d_data is a mapping
    char *d_text;        // condensed text, owned
    int32_t d_text_len;
    LineMark *d_marks;   // line map, owned; entry 0 unused
    int32_t d_map_len;   // bytes of the mapping (may exceed d_size + 1)
    int32_t d_mark_capacity;  // entries written to the line map, entry 0 included
};

struct LineMap;

FileBuffer *file_buffer_new(const char *path);  // zero-filled, d_path set
// Reads (or maps, when large) the source with a zero byte after it; -1 with
// errno when it cannot. Load says why on standard error; read is silent.
int file_buffer_load(FileBuffer *buffer);
int file_buffer_read(FileBuffer *buffer);
// Loads (standard input for "-") and condenses; null when the file cannot
// be loaded or memory runs out, having said which file and why, with errno.
char *file_buffer_condense(FileBuffer *buffer);
// Condenses a buffer already loaded; null as above.
char *file_buffer_condense_source(FileBuffer *buffer);
void file_buffer_free(FileBuffer *buffer);
// The heap keeps freed blocks for the next file (trimming after each would
// fault them in again); once the files are done, the blocks of large ones
// are given back, so that they do not stay through the sort of all lines.
void condense_give_back();
// Says that path could not be condensed for want of memory; errno is ENOMEM.
void report_no_memory(const char *path);
// Condenses size bytes into out, adding an entry to map (grown as needed)
// for each statement end; the text's length, or -1 when the map could not
// grow (memory ran out; map->d_failed is set).
// REQUIRES: source[size] reads as 0; out holds 2 * size + 1 bytes; map was
// started with line_map_start.
int tt_condense(const char *source, int size, char *out, LineMap *map);
// True when the processor has SSSE3, whose table lookups the block scans of
// the condenser and the statement splitter use; read once.
bool cpu_has_ssse3();
// The --the-tt action: prints the condensed text of path; -1 when standard
// output could not take it (a file that cannot be read is reported only).
int the_tt_file(const char *path);

// Opens path, maps size + 1 bytes so that a zero follows the source; empty
// when the file is not a regular file or cannot be mapped. The mapping is
// watched (map_guard.h): pages the file loses meanwhile read as zeros.
char *map_file(const char *path, int *out_fd, int *out_size, int *out_map_len);
// Ends the watch and unmaps what map_file made.
void unmap_file(char *data, int map_len);
int read_file_into(const char *path, char *buffer, int size);
char *read_all_fd(int fd, int *out_length);
