#include "lsp_frame.h"

#include <cctype>
#include <cstring>

static const char LENGTH_HEADER[] = "content-length:";
enum { LENGTH_HEADER_SIZE = sizeof LENGTH_HEADER - 1, MAX_HEADER_BYTES = 8192 };

void frame_init(FrameReader *reader) {
    reader->d_bytes.clear();
    reader->d_start = 0;
    reader->d_skipping = false;
}

void frame_feed(FrameReader *reader, const char *bytes, size_t length) {
    // Drop what was taken once it is the larger part, so feeding stays linear.
    if (reader->d_start > 0 && reader->d_start * 2 >= reader->d_bytes.size()) {
        reader->d_bytes.erase(0, reader->d_start);
        reader->d_start = 0;
    }
    if (bytes && length) reader->d_bytes.append(bytes, length);
}

static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

static bool equal_nocase(const char *a, const char *b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Where "Content-Length:" followed by digits and a raw line end stands in
// [from, to), or -1. Inside a JSON body a raw line end can only be a blank
// between tokens, never part of a string, so such a header in a body means
// that the body's own length was wrong.
static long find_length_header(const std::string &bytes, size_t from, size_t to, bool need_line_end) {
    for (size_t i = from; i + LENGTH_HEADER_SIZE <= to; ++i) {
        if (lower(bytes[i]) != 'c' || !equal_nocase(&bytes[i], LENGTH_HEADER, LENGTH_HEADER_SIZE)) continue;
        if (!need_line_end) return (long)i;
        size_t p = i + LENGTH_HEADER_SIZE;
        while (p < to && bytes[p] == ' ') ++p;
        size_t digits = p;
        while (p < to && bytes[p] >= '0' && bytes[p] <= '9') ++p;
        if (p > digits && p < to && (bytes[p] == '\r' || bytes[p] == '\n')) return (long)i;
    }
    return -1;
}

// Passes over bytes up to the next length header; false when none has come
// yet (a few bytes are kept: they may begin one).
static bool skip_to_header(FrameReader *reader) {
    const std::string &bytes = reader->d_bytes;
    long found = find_length_header(bytes, reader->d_start, bytes.size(), false);
    if (found >= 0) {
        reader->d_start = (size_t)found;
        reader->d_skipping = false;
        return true;
    }
    if (bytes.size() > reader->d_start + LENGTH_HEADER_SIZE) reader->d_start = bytes.size() - LENGTH_HEADER_SIZE;
    return false;
}

static FrameResult bad_frame(FrameReader *reader, size_t resume) {
    reader->d_start = resume;
    reader->d_skipping = true;
    return FRAME_BAD;
}

static bool is_header_name(const char *name, size_t length) {
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i)
        if (!isalnum((unsigned char)name[i]) && name[i] != '-') return false;
    return true;
}

// Reads the value of a Content-Length header: digits, blanks around them.
static bool read_length(const char *value, size_t length, size_t *out) {
    size_t i = 0, number = 0;
    while (i < length && (value[i] == ' ' || value[i] == '\t')) ++i;
    size_t digits = i;
    for (; i < length && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10 + (size_t)(value[i] - '0');
        if (number > FRAME_MAX_BODY) return false;
    }
    if (i == digits) return false;
    while (i < length && (value[i] == ' ' || value[i] == '\t')) ++i;
    *out = number;
    return i == length;
}

FrameResult frame_next(FrameReader *reader, std::string *body) {
    const std::string &bytes = reader->d_bytes;
    if (reader->d_skipping && !skip_to_header(reader)) return FRAME_MORE;
    // Line ends left between messages are passed over.
    while (reader->d_start < bytes.size() && (bytes[reader->d_start] == '\r' || bytes[reader->d_start] == '\n'))
        ++reader->d_start;
    size_t p = reader->d_start;
    bool has_length = false, length_ok = true;
    size_t length = 0;
    for (;;) {
        size_t nl = bytes.find('\n', p);
        if (nl == std::string::npos) {
            if (bytes.size() - reader->d_start > MAX_HEADER_BYTES) return bad_frame(reader, bytes.size());
            return FRAME_MORE;
        }
        size_t end = nl > p && bytes[nl - 1] == '\r' ? nl - 1 : nl;
        if (end == p) {
            p = nl + 1;
            break;
        }
        const char *line = &bytes[p];
        const char *colon = static_cast<const char *>(memchr(line, ':', end - p));
        // Not a header: what follows may still hold one, even on this line.
        if (!colon || !is_header_name(line, (size_t)(colon - line))) return bad_frame(reader, p + 1);
        if (end - p >= LENGTH_HEADER_SIZE && equal_nocase(line, LENGTH_HEADER, LENGTH_HEADER_SIZE)) {
            has_length = true;
            length_ok = read_length(line + LENGTH_HEADER_SIZE, end - p - LENGTH_HEADER_SIZE, &length) && length_ok;
        }
        p = nl + 1;
    }
    // The block may be garbage that ends in a real header: look again from
    // just past its start.
    if (!has_length || !length_ok) return bad_frame(reader, reader->d_start + 1);
    size_t held = bytes.size() - p;
    // A header inside the body: its length ran over into the next message.
    long next_header = find_length_header(bytes, p, p + (held < length ? held : length), true);
    if (next_header >= 0) return bad_frame(reader, (size_t)next_header);
    if (held < length) return FRAME_MORE;
    // Bytes after the body that begin no header: the length fell short.
    size_t after = p + length;
    if (after < bytes.size()) {
        size_t q = after;
        while (q < bytes.size() && (bytes[q] == '\r' || bytes[q] == '\n')) ++q;
        size_t name = q;
        while (q < bytes.size() && (isalnum((unsigned char)bytes[q]) || bytes[q] == '-')) ++q;
        bool header_like = q == bytes.size() || (q > name && bytes[q] == ':');
        if (!header_like) return bad_frame(reader, after);
    }
    body->assign(bytes, p, length);
    reader->d_start = after;
    return FRAME_BODY;
}

std::string frame_header(size_t length) { return "Content-Length: " + std::to_string(length) + "\r\n\r\n"; }

std::string frame_message(const std::string &body) { return frame_header(body.size()) + body; }
