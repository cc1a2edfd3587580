#include "call_tags.h"

#include <cstring>
#include <string>

#include "classify.h"
#include "condenser.h"
#include "cxx_tags.h"
#include "env.h"
#include "head.h"
#include "statement.h"
#include "tags_format.h"
#include "text.h"
#include "words.h"

int cxx_call_tags(const char *path, FILE *out) {
    if (!path || !out) return -1;
    StatementCursor cursor;
    cursor_init(&cursor);
    if (cursor_open(&cursor, path) != 0 || cursor_rewind(&cursor) != 0) {
        cursor_close(&cursor);
        return -1;
    }
    Env *env = get_env();
    static CxxScope scope;
    scope_init(&scope);
    // The caller of the calls that follow: the macro being defined or the
    // function whose body this is; names of any length.
    std::string macro, function;
    const std::string none;
    const std::string *caller = &none;
    char *statement;
    while ((statement = cursor_next(&cursor)) != nullptr && cursor.d_end != 0) {
        char end = cursor.d_end;
        int depth = cursor.d_brace_depth;
        if (statement[0] == '#' && is_define(statement)) {
            // An empty or missing name leaves the caller as it was.
            char *const *rooms = cxx_name_rooms(statement);
            const char *found = rooms ? define_name(statement, rooms[0]) : nullptr;
            if (found && *found) {
                macro = found;
                caller = &macro;
            }
        }
        if (depth == 0 && end == '\n') {
            size_t length = strlen(statement);
            if (length == 0 || statement[length - 1] != '\\') caller = &function;
        }
        int cls = scope_classify(&scope, &cursor);
        statement = cursor.d_stmt;  // a head cut into pieces starts further back
        if (cls == STMT_FUNCTION) {
            // The head itself holds no calls.
            char *const *rooms = cxx_name_rooms(statement);
            if (rooms && head_name(statement, STMT_FUNCTION, rooms[0])) function = rooms[0];
            else function.clear();
            caller = &function;
            statement[0] = 0;
        }
        if (depth == 0) continue;
        WordScan scan;
        word_scan_init(&scan, statement);
        const char *word;
        size_t length;
        char follow;
        int line = -1;
        while (word_scan_next(&scan, &word, &length, &follow)) {
            const char *called = call_name_of(word, length, follow);
            if (!called) continue;
            if (line < 0) line = cursor.d_buffer->d_marks[env->d_stmt_index].d_line + 1;
            write_call_tag(out, called, path, line, caller->c_str());
        }
    }
    fflush(out);
    cursor_close(&cursor);
    return 0;
}
