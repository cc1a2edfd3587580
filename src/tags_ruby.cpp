// Ruby: lines beginning with "def " (kind f), "class " (kind c) or "module "
// (kind m), also after a visibility word (private def x), named by their
// plain name: def self.x and def Foo.x give x, class A::B gives B. The
// bodies of here-documents and =begin/=end comments are passed over.
#include <cctype>
#include <cstring>

#include "script_tags.h"
#include "tags_format.h"
#include "string_array.h"
#include "text.h"

// The words that may stand before a "def" on its line.
static char *skip_visibility(char *s) {
    static const char *const words[] = {"private ", "protected ", "public ", "module_function ",
                                        "private_class_method ", "public_class_method "};
    for (bool again = true; again;) {
        again = false;
        for (const char *w : words) {
            size_t n = strlen(w);
            if (strncmp(s, w, n) == 0) {
                s += n + strspn(s + n, " ");
                again = true;
            }
        }
    }
    return s;
}

// What the line before left open: a here-document's terminator, or the
// "=end" of a block comment.
struct RubyState {
    char d_until[64];
    bool d_indented;  // the terminator may stand after blanks (<<~, <<-)
};

// Whether line ends the here-document or comment that state holds open,
// or is inside it.
static bool ruby_skipped(const char *line, RubyState *state) {
    if (!state->d_until[0]) {
        if (line[0] != '=' || strncmp(line, "=begin", 6) != 0 || isalnum((unsigned char)line[6])) return false;
        strcpy(state->d_until, "=end");
        state->d_indented = false;
        return true;
    }
    const char *s = state->d_indented ? line + strspn(line, " \t") : line;
    size_t n = strlen(state->d_until);
    if (strncmp(s, state->d_until, n) == 0 && (s[n] == 0 || s[n] == '\r' || isspace((unsigned char)s[n])))
        state->d_until[0] = 0;
    return true;
}

// A here-document opened on the line (<<~EOT, <<-EOT, <<EOT, <<~'EOT'):
// its terminator is kept for the lines that follow. A "<<" after a name or
// a closing bracket, or before a blank, is an operator (a << b, x <<1).
static void ruby_heredoc(const char *line, RubyState *state) {
    const char *comment = strchr(line, '#');
    while (comment && comment[1] == '{') comment = strchr(comment + 1, '#');
    for (const char *p = strstr(line, "<<"); p && (!comment || p < comment); p = strstr(p + 2, "<<")) {
        if (p > line && (isalnum((unsigned char)p[-1]) || p[-1] == '_' || p[-1] == ')' || p[-1] == ']')) continue;
        const char *q = p + 2;
        bool indented = *q == '~' || *q == '-';
        if (indented) ++q;
        char quote = (*q == '\'' || *q == '"' || *q == '`') ? *q++ : 0;
        size_t n = 0;
        while (isalnum((unsigned char)q[n]) || q[n] == '_') ++n;
        if (n == 0 || n >= sizeof state->d_until || (!quote && !isupper((unsigned char)q[0]))) continue;
        memcpy(state->d_until, q, n);
        state->d_until[n] = 0;
        state->d_indented = indented;
        return;
    }
}

// The part of a name after its last "::" (A::B gives B).
static char *after_scope(char *name) {
    for (char *colons = strstr(name, "::"); colons; colons = strstr(name, "::")) name = colons + 2;
    return name;
}

static void ruby_line(const char *path, char *line, int number, FILE *out, RubyState *state) {
    if ((state->d_until[0] || line[0] == '=') && ruby_skipped(line, state)) return;
    if (memchr(line, '<', strlen(line))) ruby_heredoc(line, state);
    // Only a line whose first word starts like a keyword can match.
    char first = line[strspn(line, " \t")];
    if (first != 'd' && first != 'c' && first != 'm' && first != 'p') return;
    char *comment = strchr(line, '#');
    if (comment) *comment = 0;
    cut_line(line);
    tabs_to_spaces(line);
    char *s = trim_right(trim_left(line));
    char kind;
    if (*s == 'p' || *s == 'm') s = skip_visibility(s);
    if (strncmp(s, "def ", 4) == 0) {
        kind = 'f';
        s += 4;
    } else if (strncmp(s, "class ", 6) == 0) {
        kind = 'c';
        s += 6;
    } else if (strncmp(s, "module ", 7) == 0) {
        kind = 'm';
        s += 7;
    } else {
        return;
    }
    s += strspn(s, " ");
    char *name = s;
    if (kind == 'f') {
        name[strcspn(name, " (;{")] = 0;
        // A singleton method (self.x, Foo.x, Foo::x) is named by its method.
        char *dot = strrchr(name, '.');
        if (dot) name = dot + 1;
        name = after_scope(name);
        // An operator with brackets, "<<" or "&" ([], []=, <<, &) is no name to write.
        if (!*name || strchr(name, '[') || strstr(name, "<<") || strchr(name, '&')) return;
    } else {
        // "class << self" opens no class.
        if (name[0] == '<') return;
        name[strcspn(name, " <(;{")] = 0;
        name = after_scope(name);
    }
    write_tag(out, name, path, number, kind);
}

int ruby_tags(const char *path, FILE *out) {
    RubyState state = {{0}, false};
    return for_each_source_line(path, [&](char *line, int number) { ruby_line(path, line, number, out, &state); });
}
