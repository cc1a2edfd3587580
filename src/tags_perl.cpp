// Perl: package statements and blocks (kind p, also by their last
// component) and named subs (kind f) at any brace depth, over the
// tokenizer's statements and line map.
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "condenser.h"
#include "env.h"
#include "fly_text.h"
#include "script_tags.h"
#include "string_array.h"
#include "tags_format.h"
#include "text.h"
#include "the_fly.h"

static FILE *g_perl_out;
static const char *g_perl_path;
static int g_perl_last_line;  // 0 until first needed

// The line of the current statement. The tokenizer gives every end the walk
// takes an entry; should the map still fall short (memory ran out while it
// grew), a statement past its last entry gets the file's last line.
static int perl_line(const FileBuffer *buffer) {
    int k = get_env()->d_stmt_index;
    if (k > 0 && k < buffer->d_mark_capacity) return buffer->d_marks[k].d_line + 1;
    if (g_perl_last_line == 0) {
        const char *data = buffer->d_data;
        int size = buffer->d_size;
        g_perl_last_line = count_char(data, data + size, '\n') + (size > 0 && data[size - 1] != '\n');
    }
    return g_perl_last_line;
}

static inline bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

// A lone ':' starts the sub's attributes (sub foo : lvalue), which are no
// part of its name; "::" joins a package name.
static void cut_attributes(char *name) {
    for (char *c = strchr(name, ':'); c; c = strchr(c + 2, ':')) {
        if (c[1] != ':') {
            *c = 0;
            return;
        }
    }
}

static void perl_sub(int line, char *s) {
    // The tokenizer copies a carriage return like any byte.
    cut_line(s);
    char *paren = strchr(s, '(');
    if (paren) *paren = 0;
    char *name = strchr(s, ' ') + 1;
    // A name begins with a letter, '_' or "::" ("sub $x" is none).
    if (!is_name_start(*name)) return;
    cut_attributes(name);
    char *colon = strchr(name, ':');
    if (colon) {
        // Cut at the first ':' and join again with one, so Foo::bar stays whole.
        *colon = 0;
        char *tail = trim_right(trim_left(colon + 1));
        write_tag_qualified(g_perl_out, trim_right(name), tail, g_perl_path, line, 'f');
        // Also by its own name, as a method call finds it ($obj->bar).
        char *last = strrchr(tail, ':');
        if (last && last[1]) write_tag(g_perl_out, last + 1, g_perl_path, line, 'f');
    } else {
        write_tag(g_perl_out, trim_right(name), g_perl_path, line, 'f');
    }
}

// The first ';', '{', '}' or zero byte at or after p. REQUIRES: a zero byte
// lies before limit, and the bytes up to limit may be read.
static char *next_end(char *p, const char *limit) {
#ifdef __SSE2__
    while (limit - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(';')), _mm_cmpeq_epi8(x, _mm_set1_epi8('{')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('}')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_setzero_si128()));
        unsigned mask = (unsigned)_mm_movemask_epi8(hit);
        if (mask) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (*p != ';' && *p != '{' && *p != '}' && *p != 0) ++p;
    return p;
}

// A sub whose prototype holds a ';' (sub f($;$) {) is cut there: it is a
// definition when a '{' follows the prototype's ')' (after any attributes),
// a declaration when a ';' does. rest is the text after the cut.
static bool prototype_opens_body(const char *s, const char *rest) {
    const char *paren = strchr(s, '(');
    if (!paren || strchr(paren, ')')) return false;
    int depth = 1;
    for (; *rest; ++rest) {
        if (*rest == '(') ++depth;
        else if (*rest == ')' && --depth == 0) break;
    }
    if (!*rest) return false;
    rest = rest + 1 + strcspn(rest + 1, "{;}");
    return *rest == '{';
}

static void perl_statement(const FileBuffer *buffer, char *statement, char terminator, const char *rest) {
    char *s = statement[0] == ' ' ? statement + 1 : statement;
    if (s[0] == 'p' && strncmp(s, "package ", 8) == 0 && terminator != '}') {
        // "package Foo;", "package Foo 1.2;" and the block forms "package Foo {".
        int line = perl_line(buffer);
        cut_line(s);
        char *name = s + 8 + strspn(s + 8, " ");
        name[strcspn(name, " ")] = 0;
        if (!is_name_start(*name)) return;
        char *last_colon = strrchr(name, ':');
        if (last_colon) write_tag(g_perl_out, last_colon + 1, g_perl_path, line, 'p');
        write_tag(g_perl_out, name, g_perl_path, line, 'p');
    } else if (s[0] == 's' && strncmp(s, "sub ", 4) == 0) {
        if (terminator == '{' || (terminator == ';' && prototype_opens_body(s, rest))) perl_sub(perl_line(buffer), s);
    }
}

int perl_tags(const char *path, FILE *out) {
    g_perl_out = out;
    g_perl_path = path;
    g_perl_last_line = 0;
    Env *env = get_env();
    env->d_stmt_index = 0;
    FileBuffer *buffer = file_buffer_new(path);
    char *text = fly_load(buffer);
    if (!text) {
        // The run tells a file lost for want of memory by errno.
        int error = errno;
        file_buffer_free(buffer);
        errno = error;
        return -1;
    }
    char *statement = text;
    const char *limit = text + buffer->d_text_len + 1;
    for (char *p = next_end(text, limit); *p; p = next_end(p, limit)) {
        if (p > text && p[-1] == '\\') {
            ++p;
            continue;
        }
        char terminator = *p;
        *p = 0;
        ++env->d_stmt_index;
        perl_statement(buffer, statement, terminator, p + 1);
        // Past the blank the tokenizer writes after every terminator.
        p += p[1] ? 2 : 1;
        statement = p;
    }
    ++env->d_stmt_index;
    fflush(out);
    file_buffer_free(buffer);
    return 0;
}
