/*
 * Unit tests for split_statement and the StatementCursor built on it, which walk C source one
 * statement at a time, giving each statement's condensed text, the byte that ended it (semicolon,
 * brace or line feed) and brace depths. A cursor is initialised, opened on a file and rewound
 * before cursor_next yields statements, and closing frees its buffer. On every statement,
 * walk_file checks that the Env's statement index and the buffer's line mark point at the source
 * byte that ended it and at the right line. split_all drives split_statement directly on a
 * writable copy of a string.
 */
#include "statement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "classify.h"
#include "condenser.h"
#include "env.h"

namespace {

// One cursor step as recorded: the condensed text, the ending byte, the brace depth and the Env
// statement index at that point.
struct Seen {
    std::string d_text;
    char d_end;
    int d_depth;
    int d_index;
};

// Creates the shared Env once and returns it; the statement index the tests read lives on it.
Env *env() {
    if (!get_env()) init_env();
    return get_env();
}

// mkstemp rewrites the trailing XXXXXX in place, so path names the created file afterwards; the
// caller unlinks it.
std::string write_temp(const std::string &content) {
    std::string path = testing::TempDir() + "stmt_XXXXXX";
    int fd = mkstemp(&path[0]);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    return path;
}

// Splits a writable copy of text until the end, as a caller of the splitter does.
std::vector<std::pair<std::string, char>> split_all(const std::string &text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    std::vector<std::pair<std::string, char>> out;
    char *pos = copy.data(), *stmt = nullptr;
    // split_statement returns the ending byte, or 0 once no statement is left, and points stmt at
    // the text inside the copy, which the zero pushed above terminates; emplace_back copies that
    // text out at once.
    for (char end; (end = split_statement(&pos, &stmt)) != 0;) out.emplace_back(stmt, end);
    // Once at the end, the splitter stays there.
    EXPECT_EQ(split_statement(&pos, &stmt), 0);
    EXPECT_EQ(split_statement(&pos, &stmt), 0);
    return out;
}

// Walks a source file with the cursor; on each statement checks that its
// line-map entry points at the very source byte that ended it.
std::vector<Seen> walk_file(const std::string &source) {
    env();
    std::string path = write_temp(source);
    StatementCursor cursor;
    cursor_init(&cursor);
    // Rewinding before any file is open fails with -1; after a successful open it returns 0.
    EXPECT_EQ(cursor_rewind(&cursor), -1);
    EXPECT_EQ(cursor_open(&cursor, path.c_str()), 0);
    EXPECT_EQ(cursor_rewind(&cursor), 0);
    std::vector<Seen> seen;
    while (cursor_next(&cursor)) {
        // The Env's index is the 1-based number of the statement just returned, and d_marks is
        // indexed by it.
        int k = env()->d_stmt_index;
        seen.push_back({cursor_statement(&cursor), cursor.d_end, cursor.d_brace_depth, k});
        const LineMark &mark = cursor.d_buffer->d_marks[k];
        EXPECT_EQ(mark.d_index, k);
        EXPECT_LT(mark.d_offset, (int)source.size());
        if (mark.d_offset < (int)source.size()) {
            // The mark's offset must hold the ending byte itself, so the statement's text, its end
            // and its recorded position all agree.
            EXPECT_EQ(source[mark.d_offset], cursor.d_end)
                << "statement " << k << " \"" << cursor_statement(&cursor) << "\" out of step";
            // d_line counts the line feeds before the offset, so it starts at 0 on the first line.
            int line = 0;
            for (int i = 0; i < mark.d_offset; ++i) line += source[i] == '\n';
            EXPECT_EQ(mark.d_line, line) << "statement " << k;
        }
    }
    // After the walk the end byte is 0, and closing clears the buffer pointer.
    EXPECT_EQ(cursor.d_end, 0);
    cursor_close(&cursor);
    EXPECT_EQ(cursor.d_buffer, nullptr);
    unlink(path.c_str());
    return seen;
}

// The comment disappears and a space is set before the parameter list. The closing brace gives an
// empty statement at depth 1: the depth reported is the one before the ending brace takes effect,
// 0 for the opening head.
TEST(Statement, WalkOfAFunction) {
    std::vector<Seen> seen = walk_file("int main(int a, char *b)\n{\n  return 0; /* c */\n}\n");
    std::vector<Seen> want = {
        {"int main (int a, char *b) ", '{', 0, 1},
        {"return 0", ';', 1, 2},
        {"", '}', 1, 3},
    };
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].d_text, want[i].d_text) << i;
        EXPECT_EQ(seen[i].d_end, want[i].d_end) << i;
        EXPECT_EQ(seen[i].d_depth, want[i].d_depth) << i;
        EXPECT_EQ(seen[i].d_index, want[i].d_index) << i;
    }
    EXPECT_EQ(env()->d_stmt_index, 3);  // the end does not advance it
}

// Each directive line is its own statement ended by its line feed, and the backslash does not join
// lines: the define's second line, 2, comes as a separate statement.
TEST(Statement, WalkWithDirectivesAndAContinuedDefine) {
    std::vector<Seen> seen =
        walk_file("#include <a>\nstruct s { int a; } v; void f (void);\n#define X 1 \\\n 2\nx;\n");
    std::vector<Seen> want = {
        {"#include <a>", '\n', 0, 1}, {"struct s ", '{', 0, 2},    {"int a", ';', 1, 3},
        {"", '}', 1, 4},              {"v", ';', 0, 5},            {"void f (void) ", ';', 0, 6},
        {"", '\n', 0, 7},             {"#define X 1 \\", '\n', 0, 8}, {" 2", '\n', 0, 9},
        {"x", ';', 0, 10},
    };
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].d_text, want[i].d_text) << i;
        EXPECT_EQ(seen[i].d_end, want[i].d_end) << i;
        EXPECT_EQ(seen[i].d_depth, want[i].d_depth) << i;
        EXPECT_EQ(seen[i].d_index, want[i].d_index) << i;
    }
}

// Mixes literals and comments holding ; { and }, escaped quotes, CR LF line ends, a multi-line
// macro and directives inside a function. walk_file checks every mark, and exactly one function
// head, f, must be found at depth 0; g inside the class lies deeper.
TEST(Statement, StaysInStepWithTheLineMapOverRealCode) {
    const char *source =
        "#include <stdio.h>\n"
        "#define SWAP(a, b) do { \\\n"
        "    int t = (a); (a) = (b); (b) = t; \\\n"
        "  } while (0)\n"
        "#define STR \"a;b{c}\"\n"
        "/* a comment with ; { and } */\n"
        "static const char *names[] = { \"x;y\", \"{\", \"}\", \"\\\"};\", \"\\\\\" };\n"
        "struct point { int x, y; };\n"
        "typedef struct { char c; } ch_t;\n"
        "int f(int a, int b)\r\n"
        "{\r\n"
        "    char q = ';', br = '{', cl = '}', sq = '\\'', bs = '\\\\';\n"
        "    if (a > b) { SWAP(a, b); } else { a = (b ? 1 : 2); }\n"
        "    for (int i = 0; i < a; i++) { b += i; } // ; in parentheses\n"
        "#ifdef DEBUG\n"
        "    printf(\"%d;%d}\\n\", a,\n"
        "           b);\n"
        "#endif\n"
        "    return a + b;\n"
        "}\n"
        "namespace N { class C { public: int g() { return 1; } }; }\n"
        "  # define EMPTY { }\n"
        "int last;\n";
    std::vector<Seen> seen = walk_file(source);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().d_text, "int last");
    // The depth comes back to 0 once every block has closed.
    EXPECT_EQ(seen.back().d_depth, 0);
    int functions = 0;
    for (const Seen &s : seen)
        if (s.d_depth == 0 && classify_statement(s.d_text.c_str(), s.d_end) == STMT_FUNCTION) ++functions;
    EXPECT_EQ(functions, 1);
}

// Semicolons inside parentheses do not split, but braces do; an unclosed literal or text with no
// ending byte yields no statement at all.
TEST(Statement, SplitterCases) {
    struct {
        const char *d_text;
        std::vector<std::pair<std::string, char>> d_want;
    } cases[] = {
        {"for (i=0; i<n; i++) { ", {{"for (i=0; i<n; i++) ", '{'}}},
        {"s = \"a;b{c}\"; c = ';'; ", {{"s = \"a;b{c}\"", ';'}, {"c = ';'", ';'}}},
        // Two backslashes close the literal; one does not.
        {"s = \"a\\\\\"; t; ", {{"s = \"a\\\\\"", ';'}, {"t", ';'}}},
        {"s = \"a\\\"; t; ", {}},
        {"c = '\\''; d; ", {{"c = '\\''", ';'}, {"d", ';'}}},
        {"no end at all", {}},
        {"", {}},
        {"x;", {{"x", ';'}}},  // no blank after the end: the text is not left
        {"f (a; b) ; g (c) ;", {{"f (a; b) ", ';'}, {"g (c) ", ';'}}},
        {"x) ; y;", {{"x) ", ';'}, {"y", ';'}}},  // stray ')' keeps the depth at 0
        {"f ( { } ", {{"f ( ", '{'}, {"", '}'}}},  // braces end inside parentheses
        {"#if A\n#endif\nx; ", {{"#if A", '\n'}, {"#endif", '\n'}, {"x", ';'}}},
        {"a;\\", {{"a", ';'}}},
        {"'unclosed ; { }", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(split_all(c.d_text), c.d_want) << c.d_text;
}

// Statements whose ends fall at every place within the blocks of sixteen
// bytes the splitter looks at together.
TEST(Statement, LongStatementsSplitAsShortOnes) {
    // As n runs from 0 to 69, the semicolon, the quote and the parenthesis shift until each has
    // fallen at every offset within a 16-byte block; the semicolon inside the parentheses must
    // never end the head.
    for (int n = 0; n < 70; ++n) {
        std::string head = std::string(n, 'x') + " (" + std::string(n, 'y') + "; '" + std::string(n, 'z') + "') ";
        std::string next = std::string(n + 1, 'w') + " ";
        EXPECT_EQ(split_all(head + "; " + next + "{ "),
                  (std::vector<std::pair<std::string, char>>{{head, ';'}, {next, '{'}}))
            << n;
    }
}

// Closing braces at depth 0 give empty statements at depth 0 instead of going negative, so the
// later block still reads 1 inside.
TEST(Statement, BraceDepthNeverBelowZero) {
    std::vector<Seen> seen = walk_file("} } x; { y; } } z;\n");
    std::vector<int> depths;
    for (const Seen &s : seen) depths.push_back(s.d_depth);
    EXPECT_EQ(depths, (std::vector<int>{0, 0, 0, 0, 1, 1, 0, 0}));
}

// Plain code followed only by a line feed does not end a statement, and the index stays 0.
TEST(Statement, NoStatementWithoutAnEnd) {
    std::vector<Seen> seen = walk_file("int x\n");
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(env()->d_stmt_index, 0);
}

// Opening a null path, a missing file or a directory returns -1 and leaves no buffer, after which
// rewind fails and next returns null, while close is still allowed; the failures' stderr is
// captured and dropped.
TEST(Statement, OpenFailureLeavesNoBuffer) {
    env();
    StatementCursor cursor;
    cursor_init(&cursor);
    EXPECT_EQ(cursor_open(&cursor, nullptr), -1);
    EXPECT_EQ(cursor.d_buffer, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cursor_open(&cursor, "/nonexistent/zk/file.c"), -1);
    EXPECT_EQ(cursor_open(&cursor, testing::TempDir().c_str()), -1);  // a directory
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cursor.d_buffer, nullptr);
    EXPECT_EQ(cursor_rewind(&cursor), -1);
    EXPECT_EQ(cursor_next(&cursor), nullptr);
    cursor_close(&cursor);
}

// Labels come in walk order: the struct head, the field a, the } and the ; after it, the function
// head, the call, and its closing brace.
TEST(Statement, CursorClassifiesTheCurrentStatement) {
    env();
    std::string path = write_temp("struct s { int a; };\nint main(void) { f(1); }\n");
    StatementCursor cursor;
    cursor_init(&cursor);
    ASSERT_EQ(cursor_open(&cursor, path.c_str()), 0);
    ASSERT_EQ(cursor_rewind(&cursor), 0);
    std::vector<int> classes;
    while (cursor_next(&cursor)) classes.push_back(cursor_classify(&cursor));
    EXPECT_EQ(classes, (std::vector<int>{STMT_STRUCT, STMT_VARIABLE, STMT_OTHER, STMT_OTHER, STMT_FUNCTION,
                                         STMT_CALL, STMT_OTHER}));
    EXPECT_EQ(cursor_next(&cursor), nullptr);  // stays exhausted
    cursor_close(&cursor);
    unlink(path.c_str());
}

}  // namespace

namespace {

// The code depth of each statement: braces inside directives do not count.
std::vector<std::pair<std::string, int>> code_depths(const std::string &source) {
    env();
    std::string path = write_temp(source);
    StatementCursor cursor;
    cursor_init(&cursor);
    EXPECT_EQ(cursor_open(&cursor, path.c_str()), 0);
    EXPECT_EQ(cursor_rewind(&cursor), 0);
    std::vector<std::pair<std::string, int>> seen;
    while (cursor_next(&cursor)) seen.emplace_back(cursor_statement(&cursor), cursor.d_code_depth);
    cursor_close(&cursor);
    unlink(path.c_str());
    return seen;
}

}  // namespace

// Each case picks a statement by its text and checks its code depth. Braces in a define, whether
// on a continued line or inside a function, leave the surrounding code's depth as it was; the last
// case shows a # after a brace, not at line start, still hiding its brace.
TEST(Statement, BracesOfDirectivesLeaveTheCodeDepth) {
    struct {
        const char *d_source;
        const char *d_statement;  // the statement looked at
        int d_depth;              // its code depth
    } cases[] = {
        {"#define BEGIN {\nint f (void) { return 0; }\n", "int f (void) ", 0},
        {"#define BEGIN {\nint f (void) { return 0; }\n", "return 0", 1},
        {"#define END }\nint f (void) { return 0; }\n", "return 0", 1},
        {"#define L(x) \\\n  for (;;) {\nint g (void) { }\n", "int g (void) ", 0},
        {"#define L(x) do { f(x); } while (0)\nint g (void) { }\n", "int g (void) ", 0},
        {"void h (void) {\n#define IN {\n x;\n}\nint k;\n", "x", 1},
        {"void h (void) {\n#define IN {\n x;\n}\nint k;\n", "int k", 0},
        {"{ #x {\n}\ny;\n", "y", 0},
    };
    // A case passes only if its statement appears at least once and every appearance has the
    // wanted depth.
    for (const auto &c : cases) {
        bool found = false;
        for (const auto &seen : code_depths(c.d_source)) {
            if (seen.first != c.d_statement) continue;
            found = true;
            EXPECT_EQ(seen.second, c.d_depth) << c.d_statement << " in " << c.d_source;
        }
        EXPECT_TRUE(found) << c.d_statement << " in " << c.d_source;
    }
}
