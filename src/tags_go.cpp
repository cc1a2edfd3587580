// Go: lines beginning with "func" (kind f: the function or method name) or
// "type" (kind t: the type name), and each member of a "type ( ... )"
// group (kind t), read line by line; lines inside raw strings and block
// comments are skipped.
#include <cctype>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "script_tags.h"
#include "tags_format.h"
#include "string_array.h"
#include "text.h"

static inline char *skip_blanks(char *p) { return p + strspn(p, " \t"); }

static inline bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (unsigned char)c >= 0x80;
}

// Where the scan of one file stands between lines.
struct GoState {
    char d_open;       // '`' or '*' when a raw string or block comment runs past the line's end
    bool d_in_group;   // inside "type ( ... )"
    int d_group_depth; // braces open inside the group (a struct's fields)
};

// Writes the name that runs from p (it ends before a blank, '[', '(' or
// any other byte that no name holds).
static void go_write(const char *path, int number, char *p, char kind, FILE *out) {
    char *end = p;
    while (is_name_byte(*end)) ++end;
    if (end == p) return;
    *end = 0;
    write_tag(out, p, path, number, kind);
}

// Follows the raw strings, strings and comments of a line that starts
// inside open ('`', '*' or 0): what is still open at its end, and the
// braces it opens minus those it closes outside them (*depth). Only lines
// holding a backquote or "/*", or inside a type group, need this.
static char go_scan(const char *p, char open, int *depth) {
    for (; *p; ++p) {
        // Inside a raw string or comment only its end matters.
        if (open == '`') {
            p = strchr(p, '`');
            if (!p) return open;
            open = 0;
            continue;
        }
        if (open == '*') {
            p = strstr(p, "*/");
            if (!p) return open;
            open = 0;
            ++p;
            continue;
        }
        switch (*p) {
        case '`':
            open = '`';
            break;
        case '"':
        case '\'':
            for (char quote = *p++; *p && *p != quote; ++p)
                if (*p == '\\' && p[1]) ++p;
            if (!*p) return 0;
            break;
        case '/':
            if (p[1] == '/') return 0;
            if (p[1] == '*') {
                open = '*';
                ++p;
            }
            break;
        case '{':
            ++*depth;
            break;
        case '}':
            --*depth;
            break;
        }
    }
    return open;
}

// The members of a type group on one line ("A int", "t00 t; t01 t"); a
// ')' that no '(' of the line opened closes the group.
static void go_members(const char *path, int number, char *s, GoState *state, FILE *out) {
    int parens = 0;
    for (const char *p = s; *p; ++p) {
        if (*p == '(') ++parens;
        else if (*p == ')' && --parens < 0) {
            state->d_in_group = false;
            break;
        }
    }
    for (;;) {
        s = skip_blanks(s);
        if (!is_name_byte(*s)) return;
        char *semicolon = strchr(s, ';');
        if (semicolon) *semicolon = 0;
        go_write(path, number, s, 't', out);
        if (!semicolon) return;
        s = semicolon + 1;
    }
}

// Whether line starts (after blanks) with a keyword that opens a
// declaration: none can be a member of a type group.
static bool go_declaration(const char *line) {
    static const char *const words[] = {"func", "type", "var", "const", "import"};
    line += strspn(line, " \t");
    for (const char *w : words) {
        size_t n = strlen(w);
        if (strncmp(line, w, n) == 0 && (line[n] == ' ' || line[n] == '\t' || line[n] == '(')) return true;
    }
    return false;
}

// special: the line holds a backquote or "/*", which may open a raw string
// or a block comment.
static void go_line(const char *path, int number, char *line, bool special, GoState *state, FILE *out) {
    char starts_open = state->d_open;
    if (starts_open || state->d_in_group || special) {
        int depth = 0;
        state->d_open = go_scan(line, starts_open, &depth);
        if (starts_open) return;
        // A group never closed ends where a declaration starts a line.
        if (state->d_in_group && state->d_group_depth == 0 && go_declaration(line)) state->d_in_group = false;
        if (state->d_in_group) {
            if (state->d_group_depth == 0) {
                cut_line(line);
                char *comment = strstr(line, "//");
                if (comment) *comment = 0;
                go_members(path, number, line, state, out);
            }
            state->d_group_depth += depth;
            if (state->d_group_depth < 0) state->d_group_depth = 0;
            return;
        }
    }
    // The keyword test comes first: cutting the comment and the line end
    // cannot change the first five bytes of a line that passes it.
    char *s = skip_blanks(line);
    if (strncmp(s, "func", 4) != 0 && strncmp(s, "type", 4) != 0) return;
    if (s[4] != ' ' && s[4] != '\t') return;
    cut_line(s);
    char *comment = strstr(s, "//");
    if (comment) *comment = 0;
    char *name = skip_blanks(s + 5);
    // The line's keyword decides: "type funcval struct" is a type.
    if (strncmp(s, "func", 4) == 0) {
        if (*name == '(') {
            // A receiver not closed on this line gives no tag.
            char *close = strchr(name, ')');
            if (!close) return;
            name = skip_blanks(close + 1);
        }
        go_write(path, number, name, 'f', out);
    } else if (*name == '(') {
        // A group: its members follow, one a line, up to its ')'.
        state->d_in_group = true;
        state->d_group_depth = 0;
        go_members(path, number, name + 1, state, out);
    } else {
        go_write(path, number, name, 't', out);
    }
}

// The first backquote or "/*" at or after p, or end. REQUIRES: *end is
// readable (the zero byte after the source).
static const char *next_special(const char *p, const char *end) {
#ifdef __SSE2__
    for (; end - p > 16; p += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('`')),
                                   _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('/')),
                                                 _mm_cmpeq_epi8(y, _mm_set1_epi8('*'))));
        unsigned mask = (unsigned)_mm_movemask_epi8(hit);
        if (mask) return p + __builtin_ctz(mask);
    }
#endif
    for (; p < end; ++p)
        if (*p == '`' || (*p == '/' && p[1] == '*')) return p;
    return end;
}

int go_tags(const char *path, FILE *out) {
    size_t size = 0;
    char *data = read_source(path, &size);
    if (!data) return -1;
    GoState state = {0, false, 0};
    char *end = data + size;
    // Only the lines that hold a backquote or "/*" are followed byte by
    // byte; one pass over the file finds them.
    const char *special = next_special(data, end);
    int number = 0;
    for (char *line = data; line < end;) {
        char *feed = static_cast<char *>(memchr(line, '\n', end - line));
        if (!feed) feed = end;
        bool holds_special = special < feed;
        if (holds_special) special = next_special(feed, end);
        *feed = 0;
        go_line(path, ++number, line, holds_special, &state, out);
        line = feed + 1;
    }
    free(data);
    return 0;
}
