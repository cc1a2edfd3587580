// The C/C++ condenser over any bytes, then the statement splitter, the
// classifier and the name helpers over every statement it yields. Checks
// what the callers rely on: the text fits its buffer and holds no zero byte
// (the splitter ends the text there), and the k-th statement the splitter
// cuts has line-map entry k, written by the condenser (readers index the
// map by statement number, so an unwritten entry is read blind).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "classify.h"
#include "condenser.h"
#include "cxx_tags.h"
#include "line_map.h"
#include "statement.h"
#include "support/fuzz_support.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > FUZZ_MAX_INPUT) return 0;
    fuzz_setup();
    char *source = fuzz_copy(data, size);
    char *text = static_cast<char *>(malloc(size * 2 + 1));
    LineMap map = LineMap();
    line_map_start(&map, (int)size);
    int n = tt_condense(source, (int)size, text, &map);
    if (n < 0 || (size_t)n > size * 2) abort();
    // The text never holds a zero: the splitter would end it there.
    if (memchr(text, 0, (size_t)n)) abort();
    text[n] = 0;
    const LineMark *marks = map.d_marks;
    int capacity = map.d_count + 1;

    char *position = text, *stmt;
    int statements = 0;
    for (char end; (end = split_statement(&position, &stmt)) != 0;) {
        if (position < text || position > text + n) abort();
        ++statements;
        int cls = classify_statement(stmt, end);
        count_words(stmt);
        if (cls & STMT_DEFINE) {
            char name[256];
            define_name(stmt, name);
        }
        char *copy = strdup(stmt);
        declared_name(copy);
        free(copy);
        if (statements >= capacity || marks[statements].d_index != statements) abort();
        if (marks[statements].d_offset < 0 || marks[statements].d_offset > (int)size) abort();
    }

    free(map.d_marks);
    free(text);
    free(source);
    return 0;
}
