// PHP: functions and methods (kind f), classes and traits (kind c),
// interfaces (kind i), enums (kind g) and namespaces (kind n), read line by
// line. Only code counts: text outside <?php ... ?>, comments, strings and
// here-documents are blanked out first, with their state kept from one line
// to the next.
#include <cctype>
#include <cstring>

#include "script_tags.h"
#include "tags_format.h"
#include "string_array.h"
#include "text.h"

enum PhpMode { PHP_HTML, PHP_CODE, PHP_COMMENT, PHP_STRING, PHP_HEREDOC };

struct PhpState {
    PhpMode d_mode;
    char d_quote;         // the quote of an open string
    char d_label[64];     // the closing word of an open here-document
};

static inline bool is_name_byte(char c) { return isalnum((unsigned char)c) || c == '_' || (unsigned char)c >= 0x80; }

// A here-document opens at p ("<<<EOT", "<<<\"EOT\"", "<<<'EOT'"): its
// word is kept and the position after the opener returned; null when p
// opens none.
static char *heredoc_open(char *p, PhpState *state) {
    char *q = p + 3;
    q += strspn(q, " \t");
    char quote = (*q == '"' || *q == '\'') ? *q++ : 0;
    size_t n = 0;
    while (is_name_byte(q[n])) ++n;
    if (n == 0 || n >= sizeof state->d_label) return nullptr;
    memcpy(state->d_label, q, n);
    state->d_label[n] = 0;
    q += n;
    if (quote && *q == quote) ++q;
    return q;
}

// Blanks out what is no code in line, from the state left by the line
// before, and leaves the state for the next.
static void php_blank(char *line, PhpState *state) {
    char *p = line;
    if (state->d_mode == PHP_HEREDOC) {
        // The closing word starts its line (after blanks, since PHP 7.3).
        char *s = p + strspn(p, " \t");
        size_t n = strlen(state->d_label);
        if (strncmp(s, state->d_label, n) == 0 && !is_name_byte(s[n])) {
            memset(p, ' ', s + n - p);
            p = s + n;
            state->d_mode = PHP_CODE;
        } else {
            memset(p, ' ', strlen(p));
            return;
        }
    }
    for (; *p; ++p) {
        switch (state->d_mode) {
        case PHP_HTML: {
            char *open = strstr(p, "<?");
            if (!open) {
                memset(p, ' ', strlen(p));
                return;
            }
            memset(p, ' ', open + 2 - p);
            p = open + 1;
            if (strncmp(p + 1, "php", 3) == 0) {
                memset(p + 1, ' ', 3);
                p += 3;
            }
            state->d_mode = PHP_CODE;
            break;
        }
        case PHP_COMMENT:
            if (*p == '*' && p[1] == '/') {
                p[0] = p[1] = ' ';
                ++p;
                state->d_mode = PHP_CODE;
            } else {
                *p = ' ';
            }
            break;
        case PHP_STRING:
            if (*p == state->d_quote) state->d_mode = PHP_CODE;
            else if (*p == '\\' && p[1]) *p++ = ' ';
            *p = ' ';
            break;
        case PHP_HEREDOC:
            *p = ' ';
            break;
        case PHP_CODE:
            if (*p == '\'' || *p == '"') {
                state->d_quote = *p;
                state->d_mode = PHP_STRING;
                *p = ' ';
            } else if ((*p == '/' && p[1] == '/') || (*p == '#' && p[1] != '[')) {
                memset(p, ' ', strlen(p));
                return;
            } else if (*p == '/' && p[1] == '*') {
                p[0] = p[1] = ' ';
                ++p;
                state->d_mode = PHP_COMMENT;
            } else if (*p == '?' && p[1] == '>') {
                p[0] = p[1] = ' ';
                ++p;
                state->d_mode = PHP_HTML;
            } else if (*p == '<' && strncmp(p, "<<<", 3) == 0) {
                char *after = heredoc_open(p, state);
                if (after) {
                    memset(p, ' ', strlen(p));
                    state->d_mode = PHP_HEREDOC;
                    return;
                }
            }
            break;
        }
    }
}

// Whether the word w (of n bytes) stands at s and ends there.
static inline bool word_at(const char *s, const char *w, size_t n) {
    return strncmp(s, w, n) == 0 && !is_name_byte(s[n]);
}

// The name that runs from s (namespace separators kept when with_path),
// zero-terminated; null when none.
static char *php_name(char *s, bool with_path) {
    s += strspn(s, " \t");
    char *end = s;
    while (is_name_byte(*end) || (with_path && *end == '\\')) ++end;
    if (end == s || isdigit((unsigned char)*s)) return nullptr;
    *end = 0;
    return s;
}

// Kinds of the declarations that open a statement, after the class
// modifiers.
static char php_declaration(char *s, char **rest) {
    static const struct {
        const char *d_word;
        char d_kind;
    } heads[] = {{"class", 'c'}, {"interface", 'i'}, {"trait", 'c'}, {"enum", 'g'}, {"namespace", 'n'}};
    for (;;) {
        s += strspn(s, " \t");
        if (word_at(s, "abstract", 8)) s += 8;
        else if (word_at(s, "final", 5)) s += 5;
        else if (word_at(s, "readonly", 8)) s += 8;
        else break;
    }
    for (const auto &h : heads) {
        size_t n = strlen(h.d_word);
        if (word_at(s, h.d_word, n) && (s[n] == ' ' || s[n] == '\t')) {
            *rest = s + n;
            return h.d_kind;
        }
    }
    return 0;
}

static void php_line(const char *path, int number, char *line, PhpState *state, FILE *out) {
    php_blank(line, state);
    char *line_end = line + strlen(line);
    char *rest;
    char kind = php_declaration(line, &rest);
    if (kind) {
        char *name = php_name(rest, kind == 'n');
        if (!name) return;
        write_tag(out, name, path, number, kind);
        char *last = strrchr(name, '\\');
        if (last && last[1]) write_tag(out, last + 1, path, number, kind);
        // A class of one line may hold its methods (class F { function f() {} }).
        char *after = name + strlen(name);
        if (after >= line_end) return;
        line = after + 1;
    }
    // "use function A\\b;" imports a function, it does not define one.
    const char *first = line + strspn(line, " \t");
    if (strncmp(first, "use", 3) == 0 && (first[3] == ' ' || first[3] == '\t')) return;
    for (char *at = strstr(line, "function"); at; at = strstr(at + 8, "function")) {
        if ((at > line && is_name_byte(at[-1])) || (at[8] != ' ' && at[8] != '\t')) continue;
        // "function &f(" returns by reference: the name is f.
        char *s = at + 8 + strspn(at + 8, " \t");
        if (*s == '&') ++s;
        char *name = php_name(s, false);
        if (name) write_tag(out, name, path, number, 'f');
        return;
    }
}

int php_tags(const char *path, FILE *out) {
    PhpState state = {PHP_HTML, 0, {0}};
    return for_each_source_line(path, [&](char *line, int number) { php_line(path, number, line, &state, out); });
}
