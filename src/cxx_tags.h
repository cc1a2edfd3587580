// C/C++ definitions as tag lines: functions, classes, structures,
// namespaces, typedefs and macros of one file.
#pragma once
#include <cstdio>

struct FileBuffer;

struct StatementCursor;

int cxx_tags(const char *path, FILE *out);
// The same with C's rules whatever the path: only brace depth 0 and macros.
int c_tags(const char *path, FILE *out);
int cxx_file_tags(const char *path, FILE *out, bool c_file);

// The bodies a walk stands in, by depth: the class names, so that a bare
// NAME (...) head is a constructor only inside class NAME, and whether the
// level is a namespace's (or the file's, or extern "C"'s), where a bare
// NAME (...) { can only be a definition: TEST (a, b) {, SYSCALL_DEFINE1 (x) {.
const int CXX_SCOPE_DEPTH = 64;
struct CxxScope {
    char d_class[CXX_SCOPE_DEPTH][256];
    bool d_namespace[CXX_SCOPE_DEPTH];
    bool d_after_directive;  // the last statement was a directive's line
    // A head whose parentheses hold a brace (f (S s = S{}) {) is cut into
    // pieces: its start, the depth it stands at, the parentheses still open,
    // and the zero that cut its last piece with the end it replaced.
    char *d_join;
    int d_join_depth;
    int d_join_parens;
    int d_join_pieces;
    char *d_join_cut;
    char d_join_end;
    bool d_no_join;  // C: the pieces inside braces are not walked
};
void scope_init(CxxScope *scope);
// cursor_classify, with constructors found by the enclosing class's name
// and functions made by macros at namespace level. A head whose parentheses
// hold a brace is classified whole at its last piece, and d_stmt of the
// cursor is moved to its start.
int scope_classify(CxxScope *scope, StatementCursor *cursor);
// The macro name of a #define statement into buffer (strlen(text) + 1
// bytes); null when there is none or it is empty.
char *define_name(const char *text, char *buffer);
// CXX_NAME_ROOMS buffers of strlen(text) + 1 bytes or more, for the names
// taken from text; kept and reused until the next call. Null when memory ran out.
const int CXX_NAME_ROOMS = 8;
char *const *cxx_name_rooms(const char *text);
