// C/C++ definitions: every statement the classifier calls a function,
// class, structure, namespace, typedef or macro becomes a tag line. In a C
// file only brace depth 0 is looked at; in C++ every depth.
#include "cxx_tags.h"

#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "classify.h"
#include "condenser.h"
#include "head.h"
#include "env.h"
#include "statement.h"
#include "tags_format.h"
#include "text.h"

char *define_name(const char *text, char *buffer) {
    const char *define = strstr(text, "define");
    if (!define) return nullptr;
    const char *blank = strchr(define, ' ');
    if (!blank) return nullptr;
    while (*blank == ' ') ++blank;
    size_t length = strcspn(blank, " (");
    // "#if defined(X) || \" continues as "defined(X)": no macro is defined.
    if (length == 0) return nullptr;
    memcpy(buffer, blank, length);
    buffer[length] = 0;
    return buffer;
}

char *const *cxx_name_rooms(const char *text) {
    static char *rooms[CXX_NAME_ROOMS];
    static size_t room;
    size_t need = strlen(text) + 1;
    if (need <= room) return rooms;
    size_t grown = need < 256 ? 256 : need;
    for (char *&block : rooms) {
        char *more = static_cast<char *>(realloc(block, grown));
        if (!more) return nullptr;
        block = more;
    }
    room = grown;
    return rooms;
}

#ifdef __SSE2__
// How many bytes, going back from a[0] and b[0] (at most sixteen), are equal
// and are neither a blank nor a line feed; the fifteen bytes before each are
// readable.
static inline int same_run_back(const char *a, const char *b) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a - 15));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b - 15));
    __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t')));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
    unsigned differ = ~(unsigned)_mm_movemask_epi8(_mm_andnot_si128(stop, _mm_cmpeq_epi8(x, y))) & 0xffff;
    return differ ? 15 - (31 - __builtin_clz(differ)) : 16;
}
#endif

// Lines between the statement's end and its beginning, as 0 or less: the
// source is walked back while the condensed text is, so dropped comments,
// blanks and line breaks are passed over and every newline is counted.
static int lines_back(const FileBuffer *buffer, const char *stmt, int end_offset) {
    const char *src = buffer->d_data;
    int s = (int)strlen(stmt) - 1;
    int p = end_offset - 1;
    int lines = 0;
    if (p < 0) return 0;
    while (s > 0) {
        char c = stmt[s];
        if (c == ' ' || c == '\t') {
            while (p >= 0 && (src[p] == ' ' || src[p] == '\t')) --p;
            if (p < 0) return lines;
            while (s > 0 && (stmt[s] == ' ' || stmt[s] == '\t')) --s;
            continue;
        }
#ifdef __SSE2__
        // A run of bytes the two share is passed in one step: none is a
        // newline, and the walk would only step back over each.
        if (s >= 16 && p >= 16) {
            int run = same_run_back(stmt + s, src + p);
            if (run > 0) {
                s -= run;
                p -= run;
                continue;
            }
        }
#endif
        if (src[p] == '\n') --lines;
        if (src[p] == c) --s;
        if (--p < 0) return lines;
    }
    return lines;
}

static char kind_letter(int cls) {
    if (cls & STMT_FUNCTION) return 'f';
    if (cls & STMT_CLASS) return 'c';
    if (cls & STMT_STRUCT) return 's';
    if (cls & STMT_UNION) return 'u';
    if (cls & STMT_ENUM) return 'g';
    if (cls & STMT_NAMESPACE) return 'n';
    if (cls & STMT_TYPEDEF) return 't';
    return 0;
}

// One name, and A::B::f once more as B::f.
static void write_name(FILE *out, const char *name, const char *path, int line, char kind) {
    write_tag(out, name, path, line, kind);
    const char *scope = strstr(name, "::");
    if (!scope) return;
    const char *op = strstr(name, "operator");
    if (!op || scope < op) write_tag(out, scope + 2, path, line, kind);
}

static void write_tag_line(char *stmt, const char *path, int line, int cls, FILE *out) {
    char *const *names = cxx_name_rooms(stmt);
    if (!names) return;
    if (cls & STMT_DEFINE) {
        if (define_name(stmt, names[0])) write_tag(out, names[0], path, line, 'd');
        return;
    }
    char kind = kind_letter(cls);
    if (!kind) return;
    if (cls == STMT_TYPEDEF) {
        // typedef struct x X, *PX; gives both names.
        int found = declarator_names(stmt, names, CXX_NAME_ROOMS);
        if (!strncmp(stmt, "using", 5) || !found) found = head_name(stmt, cls, names[0]) ? 1 : 0;
        for (int i = 0; i < found; ++i) write_name(out, names[i], path, line, kind);
        return;
    }
    if (head_name(stmt, cls, names[0])) write_name(out, names[0], path, line, kind);
}

static int statement_line(FileBuffer *buffer, char *stmt) {
    const LineMark &mark = buffer->d_marks[get_env()->d_stmt_index];
    return mark.d_line + lines_back(buffer, stmt, mark.d_offset) + 1;
}

static void emit_tag(FileBuffer *buffer, char *stmt, int cls, FILE *out) {
    if ((cls & STMT_OTHER) || (get_env()->d_flags & FL_SIMULATE)) return;
    char *head = (cls & STMT_DEFINE) ? stmt : const_cast<char *>(head_text(stmt));
    write_tag_line(stmt, buffer->d_path, statement_line(buffer, *head ? head : stmt), cls, out);
}

// Each level is written when the brace that opens it is met, before it is
// read: only the outermost needs clearing (a whole clear costs 16 KiB a file).
void scope_init(CxxScope *scope) {
    scope->d_after_directive = false;
    scope->d_join = nullptr;
    scope->d_no_join = false;
    scope->d_class[0][0] = 0;
    scope->d_namespace[0] = true;
}

// '(' minus ')' outside literals.
static int paren_balance(const char *s) {
    int balance = 0;
    for (; *s; ++s) {
        if (*s == '"' || *s == '\'') {
            char quote = *s;
            while (s[1] && s[1] != quote) s += s[1] == '\\' && s[2] ? 2 : 1;
            if (!s[1]) break;
            ++s;
        } else if (*s == '(') {
            ++balance;
        } else if (*s == ')') {
            --balance;
        }
    }
    return balance;
}

// Joins the pieces of a head whose parentheses hold a brace: each piece's
// end is put back when the next is met, and the last, ended by '{' where
// the head began with its parentheses closed, makes the head whole.
static void join_pieces(CxxScope *scope, StatementCursor *cursor) {
    if (!scope->d_join) return;
    int depth = cursor->d_code_depth;
    *scope->d_join_cut = scope->d_join_end;
    scope->d_join_parens += paren_balance(cursor->d_stmt);
    if (depth == scope->d_join_depth && cursor->d_end == '{' && scope->d_join_parens <= 0) {
        cursor->d_stmt = scope->d_join;
        scope->d_join = nullptr;
    } else if (depth < scope->d_join_depth || (depth == scope->d_join_depth && cursor->d_end != '{') ||
               ++scope->d_join_pieces > 64 || cursor->d_end == '\n') {
        scope->d_join = nullptr;  // no head: a call with a lambda, an initialiser
    } else {
        scope->d_join_cut = cursor->d_stmt + strlen(cursor->d_stmt);
        scope->d_join_end = cursor->d_end;
    }
}

// Starts a join at a head ended by '{' with parentheses still open; cls is
// what the piece alone was found to be (a whole head needs no join).
static void join_start(CxxScope *scope, StatementCursor *cursor, int cls) {
    int depth = cursor->d_code_depth;
    if ((cls & (STMT_FUNCTION | STMT_STRUCT | STMT_CLASS | STMT_NAMESPACE | STMT_ENUM | STMT_UNION | STMT_CONTROL |
                STMT_DEFINE | STMT_DIRECTIVE)) ||
        cursor->d_end != '{' || scope->d_join || scope->d_no_join || depth >= CXX_SCOPE_DEPTH ||
        !(scope->d_namespace[depth] || scope->d_class[depth][0]) || !strchr(cursor->d_stmt, '('))
        return;
    int parens = paren_balance(cursor->d_stmt);
    if (parens <= 0) return;
    scope->d_join = cursor->d_stmt;
    scope->d_join_depth = depth;
    scope->d_join_parens = parens;
    scope->d_join_pieces = 0;
    scope->d_join_cut = cursor->d_stmt + strlen(cursor->d_stmt);
    scope->d_join_end = '{';
}

int scope_classify(CxxScope *scope, StatementCursor *cursor) {
    join_pieces(scope, cursor);
    bool joined = scope->d_join != nullptr;
    int cls = cursor_classify(cursor);
    if (!joined) join_start(scope, cursor, cls);
    int depth = cursor->d_code_depth;
    bool after_directive = scope->d_after_directive;
    scope->d_after_directive = cursor->d_end == '\n';
    if (cursor->d_end != '{') return cls;
    char *const *rooms = cxx_name_rooms(cursor->d_stmt);
    if (!rooms) return cls;
    char *name = rooms[0];
    // A bare NAME (...) head inside a class body is a constructor when NAME
    // is the class's own: loop macros and __catch (...) are not. Where no
    // statement can stand, it is a definition.
    // In a class body a head whose type stands before an #if, #else or
    // #endif line is bare too.
    if (cls == STMT_CALL && depth < CXX_SCOPE_DEPTH && bare_head_word(cursor->d_stmt, name) &&
        (scope->d_namespace[depth] ||
         (scope->d_class[depth][0] && (after_directive || strcmp(name, scope->d_class[depth]) == 0))))
        cls = STMT_FUNCTION;
    if (depth + 1 < CXX_SCOPE_DEPTH) {
        char *inner = scope->d_class[depth + 1];
        inner[0] = 0;
        const char *s = cursor->d_stmt;
        scope->d_namespace[depth + 1] =
            (cls & STMT_NAMESPACE) || (strncmp(s, "extern \"", 8) == 0 && !strchr(s, '('));
        if ((cls & (STMT_CLASS | STMT_STRUCT)) && !(cls & STMT_OTHER) && head_name(cursor->d_stmt, cls, name)) {
            const char *last = name;
            for (const char *p = name; (p = strstr(p, "::")) != nullptr; p += 2) last = p + 2;
            snprintf(inner, sizeof scope->d_class[0], "%s", last);
        }
    }
    return cls;
}

int cxx_file_tags(const char *path, FILE *out, bool c_file) {
    StatementCursor cursor;
    cursor_init(&cursor);
    if (cursor_open(&cursor, path) != 0 || cursor_rewind(&cursor) != 0) {
        cursor_close(&cursor);
        return -1;
    }
    static CxxScope scope;
    scope_init(&scope);
    scope.d_no_join = c_file;
    const int wanted = STMT_VARIABLE | STMT_TYPEDEF | STMT_FUNCTION | STMT_STRUCT | STMT_CONTROL |
                       STMT_DEFINE | STMT_CLASS | STMT_NAMESPACE | STMT_ENUM | STMT_UNION;
    bool simulate = get_env()->d_flags & FL_SIMULATE;
    // The depth of a typedef head whose body is open, -1 when none: the
    // statement after its closing brace names the type.
    int typedef_depth = -1;
    while (char *stmt = cursor_next(&cursor)) {
        int depth = cursor.d_code_depth;
        if (typedef_depth >= 0 && depth <= typedef_depth) {
            if (depth == typedef_depth && cursor.d_end == ';' && !simulate) {
                char *const *names = cxx_name_rooms(stmt);
                int found = names ? declarator_names(stmt, names, CXX_NAME_ROOMS) : 0;
                int line = found ? statement_line(cursor.d_buffer, stmt) : 0;
                for (int i = 0; i < found; ++i) write_name(out, names[i], path, line, 't');
            }
            typedef_depth = -1;
            if (cursor.d_end == ';') continue;
        }
        // In C only what stands outside every brace is looked at, and macros.
        if (c_file && depth > 0 && stmt[0] != '#') continue;
        int cls = scope_classify(&scope, &cursor);
        stmt = cursor.d_stmt;  // a head cut into pieces starts further back
        if ((cls & STMT_TYPEDEF) && cursor.d_end == '{' && typedef_depth < 0) typedef_depth = depth;
        if (cls & wanted) emit_tag(cursor.d_buffer, stmt, cls, out);
    }
    cursor_close(&cursor);
    return 0;
}

int cxx_tags(const char *path, FILE *out) {
    if (!path) return -1;
    const char *dot = file_extension(path);
    const char *base = strrchr(path, '/');
    // A file without an extension is C++ unless it was routed as C.
    bool c_file = dot && (!base || dot > base) && strcmp(dot + 1, "c") == 0;
    return cxx_file_tags(path, out, c_file);
}

int c_tags(const char *path, FILE *out) { return path ? cxx_file_tags(path, out, true) : -1; }
