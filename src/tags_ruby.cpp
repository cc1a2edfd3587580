// Ruby: lines beginning with "def " (kind f), "class " (kind c) or "module "
// (kind m), also after a visibility word (private def x), named by their
// plain name: def self.x and def Foo.x give x, class A::B gives B.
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

static void ruby_line(const char *path, char *line, int number, FILE *out) {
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
        // A singleton method (self.x, Foo.x) is named by its method.
        char *dot = strrchr(name, '.');
        if (dot && dot[1]) name = dot + 1;
        // An operator with brackets or "<<" ([], []=, <<) is no name to write.
        if (strchr(name, '[') || strstr(name, "<<")) return;
    } else {
        // "class << self" opens no class.
        if (name[0] == '<') return;
        name[strcspn(name, " <(;{")] = 0;
        char *colons = strstr(name, "::");
        while (colons) {
            name = colons + 2;
            colons = strstr(name, "::");
        }
    }
    write_tag(out, name, path, number, kind);
}

int ruby_tags(const char *path, FILE *out) {
    return for_each_source_line(path, [&](char *line, int number) { ruby_line(path, line, number, out); });
}
