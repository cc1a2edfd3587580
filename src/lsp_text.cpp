/*
 * Keeps one source file in memory per TextFile. text_load reads the file into a byte buffer that
 * is reused from file to file, indexes its line starts into a second reused buffer, and records
 * device, inode, size and modification time. A later load can then skip the read when the file is
 * unchanged. A global request counter, bumped by text_new_request, lets text_holds accept a file
 * already checked in the current request without any system call. text_line, word_at and find_word
 * work on one line by byte offset, and lsp_column and byte_column convert between byte columns and
 * UTF-16 columns unless UTF-8 columns are selected.
 */
#include "lsp_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Frees both buffers and resets the SourceFile that points into them, so no pointer into freed
// memory is left; d_path ends empty, so text_holds and text_line report nothing loaded.
void text_release(TextFile *file) {
    free(file->d_starts_buffer);
    file->d_starts_buffer = nullptr;
    file->d_starts_capacity = 0;
    free(file->d_buffer);
    file->d_source = SourceFile();
    file->d_buffer = nullptr;
    file->d_capacity = 0;
    file->d_path.clear();
}

// Drops what is loaded but keeps both buffers and their capacities for the next file; with d_path
// empty, text_holds, text_line and the unchanged check in text_load all fail.
static void forget(TextFile *file) {
    file->d_source = SourceFile();
    file->d_path.clear();
}

// Seconds and nanoseconds are folded into one count, so a change within the same second still
// shows as a different time.
static long mtime_ns(const struct stat &st) { return (long)st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec; }

// Reads exactly size bytes and retries reads interrupted by a signal; end of file before size
// bytes (the file shrank after fstat) or any other error gives false.
static bool read_all(int fd, char *buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// The start of every line and, after them, the size: one pass, into the
// buffer the last file used.
static bool index_lines(TextFile *file) {
    // Example: for data "a\nb" (size 3) the loop stores starts 0 and 2, then the end entry 3, so
    // d_lines is 2; a final line end adds no empty line, so "a\n" gives starts {0, 2} and one
    // line.
    const char *data = file->d_buffer;
    size_t size = file->d_source.d_size, lines = 0;
    for (size_t at = 0; at < size;) {
        // Room is kept for this start and for the size entry written after the loop, hence lines +
        // 2; capacity grows as twice the old one plus 1024, so 0 becomes 1024.
        if (lines + 2 > file->d_starts_capacity) {
            size_t capacity = file->d_starts_capacity * 2 + 1024;
            uint32_t *grown = static_cast<uint32_t *>(realloc(file->d_starts_buffer, capacity * sizeof(uint32_t)));
            if (!grown) return false;
            file->d_starts_buffer = grown;
            file->d_starts_capacity = capacity;
        }
        file->d_starts_buffer[lines++] = (uint32_t)at;
        const char *nl = static_cast<const char *>(memchr(data + at, '\n', size - at));
        at = nl ? (size_t)(nl - data) + 1 : size;
    }
    // An empty file runs no iteration, yet the size entry still needs one slot, so d_starts is
    // never null; a buffer left by an earlier file already has at least one slot.
    if (lines == 0 && !file->d_starts_buffer) {
        file->d_starts_buffer = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
        if (!file->d_starts_buffer) return false;
        file->d_starts_capacity = 1;
    }
    // The entry after the last start is the size, so line i always spans starts[i] to starts[i +
    // 1], the last line included.
    file->d_starts_buffer[lines] = (uint32_t)size;
    file->d_source.d_starts = file->d_starts_buffer;
    file->d_source.d_lines = (int32_t)lines;
    return true;
}

// Starts at 1, so a zero-filled TextFile, whose d_checked is 0, never counts as checked in the
// first request.
static unsigned g_request = 1;

void text_new_request() { ++g_request; }

bool text_holds(const TextFile *file, const std::string &path) {
    return file->d_checked == g_request && !file->d_path.empty() && file->d_path == path;
}

bool text_load(TextFile *file, const char *path) {
    if (!path) return false;
    // The cheapest test comes first; after it come open and fstat, then the identity compare, and
    // only a new or changed file is read.
    if (text_holds(file, path)) return true;
    // Non-blocking: a FIFO under a source's name must not hang the server.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // Only regular files smaller than UINT32_MAX bytes are taken, since line starts are uint32_t;
    // on refusal the previous file is dropped too, so text_line cannot return its stale lines.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= (off_t)UINT32_MAX) {
        if (fd >= 0) close(fd);
        forget(file);
        return false;
    }
    // Same path, device, inode, size and modification time means the buffers still hold this file,
    // so it is only marked as checked for this request.
    if (file->d_path == path && file->d_device == st.st_dev && file->d_inode == st.st_ino &&
        file->d_size == st.st_size && file->d_mtime_ns == mtime_ns(st)) {
        file->d_checked = g_request;
        close(fd);
        return true;
    }
    // Cleared before the read, so a failed allocation or read below leaves nothing loaded rather
    // than a half-replaced file.
    forget(file);
    size_t size = (size_t)st.st_size;
    // One extra byte holds the terminating zero; the buffer only grows, so a smaller later file
    // reuses it, and a failed realloc leaves the old buffer owned by file.
    if (size + 1 > file->d_capacity) {
        char *grown = static_cast<char *>(realloc(file->d_buffer, size + 1));
        if (!grown) {
            close(fd);
            return false;
        }
        file->d_buffer = grown;
        file->d_capacity = size + 1;
    }
    bool read_ok = read_all(fd, file->d_buffer, size);
    close(fd);
    if (!read_ok) return false;
    file->d_buffer[size] = 0;
    // An empty file gets a null d_data, with d_size 0 and, after indexing, d_lines 0.
    file->d_source.d_data = size ? file->d_buffer : nullptr;
    file->d_source.d_size = size;
    if (!index_lines(file)) {
        file->d_source = SourceFile();
        return false;
    }
    // d_path is set last because it marks the file as loaded; d_source.d_path points into its
    // storage, which stays valid until d_path changes.
    file->d_path = path;
    file->d_source.d_path = &file->d_path[0];
    file->d_device = st.st_dev;
    file->d_inode = st.st_ino;
    file->d_size = st.st_size;
    file->d_mtime_ns = mtime_ns(st);
    file->d_checked = g_request;
    return true;
}

bool text_line(const TextFile *file, int line, const char **text, size_t *length) {
    const SourceFile &source = file->d_source;
    // An empty d_path means nothing is loaded, whatever d_source holds; d_starts has d_lines + 1
    // entries, so line + 1 is always in range.
    if (file->d_path.empty() || line < 0 || line >= source.d_lines) return false;
    size_t begin = source.d_starts[line], end = source.d_starts[line + 1];
    // Strips '\n' and then '\r', so a CRLF ending goes too; a last line without a newline keeps
    // all its bytes.
    if (end > begin && source.d_data[end - 1] == '\n') --end;
    if (end > begin && source.d_data[end - 1] == '\r') --end;
    *text = source.d_data + begin;
    *length = end - begin;
    return true;
}

static bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Example: in "foo bar" with at 3 (the space), the step back makes at 2 and the word is [0, 3); at
// past length, or a blank with no word before it, gives false.
bool word_at(const char *line, size_t length, size_t at, size_t *start, size_t *end) {
    if (at > length) return false;
    // The cursor just after a word still names it.
    if ((at == length || !is_word_byte(line[at])) && at > 0 && is_word_byte(line[at - 1])) --at;
    if (at >= length || !is_word_byte(line[at])) return false;
    size_t s = at, e = at;
    while (s > 0 && is_word_byte(line[s - 1])) --s;
    while (e < length && is_word_byte(line[e])) ++e;
    *start = s;
    *end = e;
    return true;
}

// memmem jumps to each raw occurrence, and i is set to it; a hit inside a longer identifier is
// skipped through continue, whose ++i resumes one byte past that hit.
long find_word(const char *line, size_t length, const char *name, size_t name_length, size_t from, bool call) {
    if (name_length == 0 || name_length > length) return -1;
    for (size_t i = from; i + name_length <= length; ++i) {
        const char *hit = static_cast<const char *>(memmem(line + i, length - i, name, name_length));
        if (!hit) return -1;
        i = (size_t)(hit - line);
        size_t after = i + name_length;
        // Example: name "id" in "pid = id(x)" first hits at 1, after 'p', and is skipped; the next
        // hit, at 6, stands alone and, with call, is followed by '(' and returned.
        if ((i > 0 && is_word_byte(line[i - 1])) || (after < length && is_word_byte(line[after]))) continue;
        // With call, blanks after the name are skipped; any byte other than '(' rejects the hit,
        // while reaching the line's end accepts it.
        if (call) {
            while (after < length && (line[after] == ' ' || line[after] == '\t')) ++after;
            // The '(' may stand on the next line.
            if (after < length && line[after] != '(') continue;
        }
        return (long)i;
    }
    return -1;
}

// False until set_utf8_columns(true), so columns count UTF-16 units by default.
static bool g_utf8;

void set_utf8_columns(bool utf8) { g_utf8 = utf8; }
bool utf8_columns() { return g_utf8; }

// UTF-16 units of the character that begins with byte c: two for the
// four-byte forms, none for a continuation byte.
static size_t units_of(unsigned char c) {
    if ((c & 0xc0) == 0x80) return 0;
    return c >= 0xf0 ? 2 : 1;
}

// Adds the units of the bytes before byte, and one more per byte past the line's end; example:
// "aé" is bytes 61 C3 A9 (length 3), and byte 3 gives 1 + 1 + 0 = 2.
size_t lsp_column(const char *line, size_t length, size_t byte) {
    if (g_utf8) return byte;
    size_t units = 0;
    for (size_t i = 0; i < byte && i < length; ++i) units += units_of((unsigned char)line[i]);
    return units + (byte > length ? byte - length : 0);
}

// Walks the lead bytes until the units before one reach column and returns that byte; with "aé"
// (length 3), column 1 gives byte 1, column 2 gives 3 and column 4 gives 3 + 2 = 5, while a column
// inside a four-byte character gives the byte after it.
size_t byte_column(const char *line, size_t length, size_t column) {
    if (g_utf8) return column;
    size_t units = 0, i = 0;
    for (; i < length; ++i) {
        size_t add = units_of((unsigned char)line[i]);
        if (add && units >= column) return i;
        units += add;
    }
    return units >= column ? length : length + (column - units);
}
