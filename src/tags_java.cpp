// Java: package statements (kind p), classes, records and annotation types
// (kind c), interfaces (kind i), enums (kind g) at any depth, and the
// methods and constructors of every named type body (kind f), those without
// a body (interface, abstract, native) included, over the C/C++ condenser's
// statements walked with the statement cursor.
#include <cctype>
#include <cstring>

#include "condenser.h"
#include "env.h"
#include "script_tags.h"
#include "tags_format.h"
#include "statement.h"
#include "text.h"

// What a brace opens: a type's body (methods and types are looked for in
// it), the constants part of an enum's body, or anything else (a method's
// body, an anonymous class, an initialiser: nothing is looked for in it).
// The file itself is the outermost body, where types are looked for.
enum : unsigned char { JAVA_OTHER, JAVA_TYPE, JAVA_ENUM_CONSTANTS, JAVA_FILE };
static const int JAVA_MAX_DEPTH = 256;

static inline char *skip_blanks(char *s) {
    while (*s == ' ' || *s == '\t') ++s;
    return s;
}

static inline bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Past one annotation at s ("@Override", "@a.b.C(x = (1))"); s itself when
// none stands there.
static char *skip_annotation(char *s) {
    if (*s != '@' || strncmp(s, "@interface", 10) == 0) return s;
    ++s;
    while (is_word_byte(*s) || *s == '.') ++s;
    char *after = skip_blanks(s);
    if (*after != '(') return s;
    for (int depth = 0; *after; ++after) {
        if (*after == '(') ++depth;
        else if (*after == ')' && --depth == 0) return after + 1;
    }
    return after;
}

static bool is_modifier(const char *word, size_t n) {
    static const struct {
        const char *d_word;
        size_t d_length;
    } modifiers[] = {{"public", 6},   {"protected", 9},  {"private", 7},   {"static", 6},        {"final", 5},
                     {"abstract", 8}, {"sealed", 6},     {"non-sealed", 10}, {"strictfp", 8},    {"default", 7},
                     {"synchronized", 12}, {"native", 6}, {"transient", 9}, {"volatile", 8}};
    // Most words are no modifier: the length tells.
    if (n < 5 || n > 12) return false;
    for (const auto &m : modifiers)
        if (m.d_length == n && m.d_word[0] == word[0] && memcmp(word, m.d_word, n) == 0) return true;
    return false;
}

// Past the annotations and modifiers that open a declaration. An array in
// an annotation (@Target({METHOD})) ends a statement at its '{': the rest
// of the annotation, from its ')', opens the next statement.
static char *skip_modifiers(char *s) {
    s = skip_blanks(s);
    if (*s == ')') ++s;
    for (;;) {
        s = skip_blanks(s);
        char *after = skip_annotation(s);
        if (after != s) {
            s = after;
            continue;
        }
        size_t n = 0;
        while (is_word_byte(s[n]) || s[n] == '-') ++n;
        if (n == 0 || !is_modifier(s, n)) return s;
        s += n;
    }
}

// The kind of a type declared by the head s (after its modifiers), and its
// name's start in *name; 0 when s declares no type.
static char type_head(char *s, char **name) {
    static const struct {
        const char *d_word;
        char d_kind;
    } keywords[] = {{"class", 'c'}, {"interface", 'i'}, {"enum", 'g'}, {"record", 'c'}, {"@interface", 'c'}};
    if (!strchr("cier@", *s) || !*s) return 0;
    for (const auto &k : keywords) {
        size_t n = strlen(k.d_word);
        if (strncmp(s, k.d_word, n) != 0 || (s[n] != ' ' && s[n] != '\t')) continue;
        *name = skip_blanks(s + n);
        return k.d_kind;
    }
    return 0;
}

// The identifier that ends just before end, or null when none does.
static char *name_before(char *start, char *end) {
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    char *name = end;
    while (name > start && is_word_byte(name[-1])) --name;
    if (name == end || isdigit((unsigned char)*name)) return nullptr;
    *end = 0;
    return name;
}

// A method head in a type's body: a name before its first '(', and neither
// '=' nor the word "new" before that (a field's initialiser, an anonymous
// class).
static char *method_name(char *s) {
    char *paren = strchr(s, '(');
    if (!paren || paren == s) return nullptr;
    for (char *p = s; p < paren; ++p) {
        if (*p == '=') return nullptr;
        if (*p == 'n' && strncmp(p, "new", 3) == 0 && (p == s || !is_word_byte(p[-1])) && !is_word_byte(p[3]))
            return nullptr;
    }
    return name_before(s, paren);
}

// The name a statement defines and its kind, or null when it defines none;
// *opens is what the statement's '{' opens.
static char *java_definition(char *statement, char end, unsigned char around, char *kind, unsigned char *opens) {
    *opens = JAVA_OTHER;
    if (end == ';' && strncmp(statement, "package ", 8) == 0) {
        *kind = 'p';
        return trim_right(statement + 8);
    }
    // At file level only a type (with its '{') is looked for.
    if (around == JAVA_FILE ? end != '{' : around != JAVA_TYPE || (end != '{' && end != ';')) return nullptr;
    char *s = skip_modifiers(statement);
    char *name;
    char type_kind = type_head(s, &name);
    if (type_kind && end == '{') {
        *opens = type_kind == 'g' ? JAVA_ENUM_CONSTANTS : JAVA_TYPE;
        // The name ends at its type parameters, a record's components or the
        // first blank (extends, implements, permits).
        name[strcspn(name, "<( \t")] = 0;
        if (!*name || !is_word_byte(*name) || strcmp(name, "extends") == 0 || strcmp(name, "implements") == 0)
            return nullptr;
        *kind = type_kind;
        return name;
    }
    if (around != JAVA_TYPE || type_kind) return nullptr;
    name = method_name(s);
    if (!name) return nullptr;
    *kind = 'f';
    return name;
}

int java_tags(const char *path, FILE *out) {
    StatementCursor cursor;
    cursor_init(&cursor);
    if (cursor_open(&cursor, path) != 0 || cursor_rewind(&cursor) != 0) {
        cursor_close(&cursor);
        return -1;
    }
    Env *env = get_env();
    const FileBuffer *buffer = cursor.d_buffer;
    // What each open brace opened, by the depth of its body.
    unsigned char body[JAVA_MAX_DEPTH + 1] = {JAVA_FILE};
    while (char *statement = cursor_next(&cursor)) {
        int depth = cursor.d_brace_depth;
        if (depth < 0 || depth > JAVA_MAX_DEPTH) continue;
        char end = cursor.d_end;
        unsigned char around = body[depth];
        // An enum's constants end at its first ';'; its methods follow.
        if (around == JAVA_ENUM_CONSTANTS) {
            if (end == ';') body[depth] = JAVA_TYPE;
            if (end == '{' && depth < JAVA_MAX_DEPTH) body[depth + 1] = JAVA_OTHER;
            continue;
        }
        char kind = 0;
        unsigned char opens;
        char *name = java_definition(statement, end, around, &kind, &opens);
        if (end == '{' && depth < JAVA_MAX_DEPTH) body[depth + 1] = opens;
        int k = env->d_stmt_index;
        if (!name || k <= 0 || k >= buffer->d_mark_capacity) continue;
        write_tag(out, name, path, buffer->d_marks[k].d_line + 1, kind);
    }
    cursor_close(&cursor);
    return 0;
}
