// Lua: functions (kind f) in their three forms: "[local] function NAME(",
// "[local] NAME = function(" and "T.NAME = function(", anywhere in a line
// outside comments and strings (long ones over several lines included). A name through a table (M.f, M:f, a.b.c) is written
// whole and also by its last part, so that both `:tag M.f` and a jump to
// `f` find it.
#include <cctype>
#include <cstring>

#include "script_tags.h"
#include "tags_format.h"
#include "string_array.h"
#include "text.h"

static inline bool is_name_byte(char c) { return isalnum((unsigned char)c) || c == '_'; }

// Writes name, and its part after the last '.' or ':' when it has one.
static void lua_write(const char *path, int number, char *name, FILE *out) {
    if (!*name || !(isalpha((unsigned char)*name) || *name == '_')) return;
    write_tag(out, name, path, number, 'f');
    char *last = strrchr(name, '.');
    char *colon = strrchr(name, ':');
    if (colon > last) last = colon;
    if (last && last[1]) write_tag(out, last + 1, path, number, 'f');
}

// The dotted name (a.b:c) that runs from p, cut with a zero byte where it
// ends; null when none starts there.
static char *dotted_name(char *p, char **end) {
    char *q = p;
    while (is_name_byte(*q) || *q == '.' || *q == ':') ++q;
    *end = q;
    return q == p ? nullptr : p;
}

// A long bracket opening at p ("[[", "[==["): its level (the number of
// '='), or -1 when none opens there.
static int long_open(const char *p) {
    if (*p != '[') return -1;
    int level = 0;
    while (p[1 + level] == '=') ++level;
    return p[1 + level] == '[' ? level : -1;
}

// The end of the long bracket of the given level that closes at or after
// p ("]]", "]==]"), past its last byte; null when it does not close here.
static char *long_close(char *p, int level) {
    for (char *q = strchr(p, ']'); q; q = strchr(q + 1, ']')) {
        int n = 0;
        while (q[1 + n] == '=') ++n;
        if (n == level && q[1 + n] == ']') return q + 2 + n;
    }
    return nullptr;
}

// Blanks out what is no code: strings, comments ("--" to the end of the
// line) and long strings and comments ("[[ ... ]]", "--[==[ ... ]==]"),
// which may run over lines: *open holds the level of one still open at the
// line's end, -1 when none is.
static void blank_no_code(char *line, int *open) {
    char *p = line;
    if (*open >= 0) {
        char *end = long_close(p, *open);
        if (!end) {
            memset(p, ' ', strlen(p));
            return;
        }
        memset(p, ' ', end - p);
        p = end;
        *open = -1;
    }
    for (char quote = 0; *p; ++p) {
        if (quote) {
            if (*p == quote) {
                quote = 0;
                continue;
            }
            if (*p == '\\' && p[1]) *p++ = ' ';
            *p = ' ';
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if ((*p == '-' && p[1] == '-') || *p == '[') {
            bool comment = *p == '-';
            int level = long_open(comment ? p + 2 : p);
            if (level < 0) {
                if (!comment) continue;
                *p = 0;
                return;
            }
            char *end = long_close(p + (comment ? 2 : 0) + level + 2, level);
            if (!end) {
                *open = level;
                *p = 0;
                return;
            }
            memset(p, ' ', end - p);
            p = end - 1;
        }
    }
}

static void lua_line(const char *path, int number, char *line, FILE *out) {
    for (char *at = strstr(line, "function"); at; at = strstr(at + 8, "function")) {
        if (at > line && is_name_byte(at[-1])) continue;
        char *after = at + 8;
        if (*after == ' ' || *after == '\t') {
            // "function NAME(": a definition by name.
            char *end;
            char *name = dotted_name(after + strspn(after, " \t"), &end);
            if (name && *(end + strspn(end, " \t")) == '(') {
                *end = 0;
                lua_write(path, number, name, out);
                return;
            }
        }
        if (*after != '(' && *after != ' ' && *after != '\t') continue;
        // "NAME = function(": the name before the '='.
        char *p = at;
        while (p > line && (p[-1] == ' ' || p[-1] == '\t')) --p;
        if (p == line || p[-1] != '=') continue;
        --p;
        if (p > line && strchr("=~<>", p[-1])) continue;
        while (p > line && (p[-1] == ' ' || p[-1] == '\t')) --p;
        char *end = p;
        while (p > line && (is_name_byte(p[-1]) || p[-1] == '.' || p[-1] == ':')) --p;
        if (p == end) continue;
        *end = 0;
        lua_write(path, number, p, out);
        return;
    }
    // "NAME = wrap(function(...": a function made by a call, named by the
    // assignment that opens the line.
    char *p = trim_left(line);
    if (strncmp(p, "local ", 6) == 0) p = trim_left(p + 6);
    char *end;
    char *name = dotted_name(p, &end);
    if (!name) return;
    char *equals = end + strspn(end, " \t");
    if (*equals != '=' || equals[1] == '=') return;
    char *at = strstr(equals, "function");
    if (!at || is_name_byte(at[-1]) || is_name_byte(at[8])) return;
    *end = 0;
    lua_write(path, number, name, out);
}

int lua_tags(const char *path, FILE *out) {
    int open = -1;
    return for_each_source_line(path, [&](char *line, int number) {
        // Only a line inside or with a long bracket, or with the keyword, matters.
        bool keyword = strstr(line, "function") != nullptr;
        if (!keyword && open < 0 && !strchr(line, '[')) return;
        cut_line(line);
        blank_no_code(line, &open);
        if (keyword) lua_line(path, number, line, out);
    });
}
