/*
 * Checks the condenser and the file buffer. The condenser turns C and C++ source into condensed
 * text: comments are dropped and blanks are normalised. It also writes a line-map entry for each
 * byte that ends a statement. The file buffer loads a file, condenses it and keeps a readable zero
 * after its bytes. Every condenser test goes through condense(), which sizes the output, starts a
 * LineMap for the source length, calls tt_condense and copies the entries out as Marks before
 * freeing them. The file tests write temporary files with temp_file and remove them when they
 * finish.
 */
#include "condenser.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "env.h"
#include "line_map.h"

// One line-map entry as the tests compare it: the source line counted from 0 and the byte offset,
// within the source, of the byte that ended a statement. Equality and printing let gtest compare
// and show vectors of them.
struct Mark {
    int line, offset;
    bool operator==(const Mark &o) const { return line == o.line && offset == o.offset; }
};
std::ostream &operator<<(std::ostream &os, const Mark &m) { return os << '{' << m.line << ',' << m.offset << '}'; }

// What condense() returns: the text tt_condense wrote, cut to the length it reported, and its
// entries in index order.
struct Condensed {
    std::string text;
    std::vector<Mark> marks;
};

static Condensed condense(const std::string &source) {
    // Twice the source plus one leaves room for output longer than the input, since a zero byte in
    // a literal becomes the two bytes of its escape and blanks are added around brackets and after
    // statement ends.
    std::vector<char> out(source.size() * 2 + 1);
    LineMap map = LineMap();
    line_map_start(&map, (int)source.size());
    int n = tt_condense(source.c_str(), (int)source.size(), out.data(), &map);
    EXPECT_GE(n, 0);
    // A negative count is taken as empty text, so a failed call shows only as the EXPECT above and
    // never as a bad string length.
    Condensed result{std::string(out.data(), n < 0 ? 0 : n), {}};
    for (int k = 1; k <= map.d_count; ++k) {
        // Each entry must carry its own index, so none is skipped or out of order.
        EXPECT_EQ(map.d_marks[k].d_index, k);
        result.marks.push_back({map.d_marks[k].d_line, map.d_marks[k].d_offset});
    }
    // The caller owns the entry array once condensing is done and releases it with free.
    free(map.d_marks);
    return result;
}

struct CondenseCase {
    const char *source, *text;
    std::vector<Mark> marks;  // empty: not checked
};

TEST(Condenser, WorkedExamples) {
    // In these expected texts "if(x)y();else{z();}" becomes "if (x) y (); else{ z (); } ": a blank
    // goes before '(' and after ')', ';' and '}', and comments vanish. An unterminated comment, an
    // empty source or a lone line feed each give empty text.
    const CondenseCase cases[] = {
        {"int main(int a, char *b)\n{\n  return 0; /* c */\n}\n", "int main (int a, char *b) { return 0; } ",
         {{1, 25}, {2, 37}, {3, 47}}},
        {"\nint x;\n", "int x; ", {{1, 6}}},
        {"#include <a>\n#include <b>\n", "#include <a>\n#include <b>", {{0, 12}}},
        {"#define X(a) \\\n  foo(a)\nint y = X(1);\n", "#define X(a) \\\n foo(a) \nint y = X (1) ; ",
         {{0, 14}, {1, 23}, {2, 36}}},
        {"  #  define  Y 1\nx;", "# define Y 1\nx; ", {}},
        {"x;\n  #define A 1\ny;\n", "x; #define A 1\ny; ", {}},
        {"for (i=0;i<n;i++) { a(b(c)); }", "for (i=0; i<n; i++) { a (b (c) ); } ", {{0, 18}, {0, 27}, {0, 29}}},
        {"if(x)y();else{z();}", "if (x) y (); else{ z (); } ", {}},
        {"((a))", "( (a) )", {}},
        {"a/*x*/b /*/ c */ d // e\nf", "ab d f", {}},
        {"x = 1; // c \\\ny = 2;", "x = 1; y = 2; ", {}},
        {"s = \"a;b{c}\"; c = '\"';", "s = \"a;b{c}\"; c = '\"'; ", {{0, 12}, {0, 21}}},
        {"a = \"x\\\"y\"; b = \"x\\\\\"; c;", "a = \"x\\\"y\"; b = \"x\\\\\"; c; ", {}},
        {"s = @\"a\\\"; t;", "s = @\"a\\\"; t; ", {}},
        {"s = \"ab\\\ncd\";", "s = \"abcd\"; ", {}},
        {"s  =\t\"a \t b\";", "s = \"a \t b\"; ", {}},
        {"}\r\nz;", "} z; ", {{0, 0}, {1, 4}}},
        {"#define A 1\r\nint f(void)\r\n{\r\n}\r\n", "#define A 1\nint f (void) { } ", {{0, 12}, {2, 26}, {3, 29}}},
        {"a\rb;", "a b; ", {}},
        {"x = 1; /* a\nb */ #define Q", "x = 1; #define Q", {}},
        {"{ #x\n}", "{ #x\n} ", {}},
        {"/* unterminated\n x; ", "", {}},
        {"", "", {}},
        {"\n", "", {}},
    };
    for (const CondenseCase &c : cases) {
        Condensed got = condense(c.source);
        EXPECT_EQ(got.text, c.text) << "source: " << c.source;
        if (!c.marks.empty()) {
            EXPECT_EQ(got.marks, c.marks) << "source: " << c.source;
        }
    }
}

// Words, literals and comments of every length up to a few blocks, so that
// their ends fall at every place within the blocks the condenser looks at
// together, condense as short ones do.
TEST(Condenser, LongRunsCondenseAsShortOnes) {
    for (int n = 1; n <= 150; ++n) {
        std::string w(n, 'w');
        w[n / 2] = "x,.-+*&\f"[n % 8];  // punctuation without a rule, a control byte
        // The blank, the tab and the blank added before '(' all come out as one blank, and ';'
        // gains a blank after it.
        Condensed words = condense(w + " " + w + "\t" + w + "(" + w + ");\n");
        EXPECT_EQ(words.text, w + " " + w + " " + w + " (" + w + ") ; ") << n;
        // The only entry is the ';'. The four words plus the blank, tab, '(' and ')' before it put
        // it at 4n+4, for example 8 when n is 1.
        EXPECT_EQ(words.marks, (std::vector<Mark>{{0, 4 * n + 4}})) << n;

        std::string literal(n, 'q');
        literal.insert(n / 2, "'");
        // Inserting at n/3 after inserting at n/2 keeps the escaped double quote before the single
        // quote, and neither may end the literal.
        literal.insert(n / 3, "\\\"");  // an escaped quote
        Condensed quoted = condense("s = \"" + literal + "\"; t;");
        EXPECT_EQ(quoted.text, "s = \"" + literal + "\"; t; ") << n;

        std::string comment(n, 'c');
        for (int k = 7; k < n; k += 11) comment[k] = k % 2 ? '\n' : '*';
        int lines = (int)std::count(comment.begin(), comment.end(), '\n');
        std::string source = "a;/*" + comment + "*/\nb;";
        Condensed dropped = condense(source);
        EXPECT_EQ(dropped.text, "a; b; ") << n;
        EXPECT_EQ(dropped.marks, (std::vector<Mark>{{0, 1}, {lines + 1, (int)source.size() - 1}})) << n;
    }
}

// A CR LF file condenses as the same file with LF ends, on the same lines.
TEST(Condenser, CrLfSourceCondensesAsLf) {
    const char *lf = "#define X(a) \\\n  foo(a)\nint f(void)\n{\n  s = \"a\\\nb\";\n}\n";
    std::string crlf;
    // A '\r' goes before every line feed, including those inside the continued macro and the
    // continued literal.
    for (const char *p = lf; *p; ++p) {
        if (*p == '\n') crlf += '\r';
        crlf += *p;
    }
    Condensed a = condense(lf), b = condense(crlf);
    EXPECT_EQ(a.text, b.text);
    ASSERT_EQ(a.marks.size(), b.marks.size());
    // Only lines are compared, since each '\r' moves every later byte offset by one.
    for (size_t i = 0; i < a.marks.size(); ++i) EXPECT_EQ(a.marks[i].line, b.marks[i].line);
}

// Each ';' and each '{' is a statement end of its own, so the map must hold one entry per source
// byte here: 100000 and 5000 of them.
TEST(Condenser, LineMapNeverOverruns) {
    std::string semis(100000, ';');
    Condensed got = condense(semis);
    EXPECT_EQ(got.marks.size(), semis.size());
    std::string braces(5000, '{');
    EXPECT_EQ(condense(braces).marks.size(), braces.size());
}

static std::string temp_file(const std::string &body) {
    // mkstemp replaces the Xs with a unique name and opens the file; the caller removes the file
    // afterwards.
    char path[] = "/tmp/zk_cond_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, body.data(), body.size()), (ssize_t)body.size());
    close(fd);
    return path;
}

// A file filling whole pages still has a readable zero byte after it.
TEST(FileBuffer, PageSizedFileEndsInZero) {
    long page = sysconf(_SC_PAGESIZE);
    // Exactly two pages, so the file's last page has no spare byte for the zero that follows it.
    std::string body(page * 2, 'x');
    body[page * 2 - 1] = ';';
    std::string path = temp_file(body);
    FileBuffer *buffer = file_buffer_new(path.c_str());
    ASSERT_NE(file_buffer_condense(buffer), nullptr);
    EXPECT_EQ(buffer->d_size, page * 2);
    EXPECT_EQ(buffer->d_data[page * 2], 0);
    // The condensed text is the body plus the blank written after its final ';'.
    EXPECT_EQ(buffer->d_text_len, (int)body.size() + 1);
    file_buffer_free(buffer);
    // Large sources are mapped, with the same zero after them.
    int fd = 0, size = 0, map_len = 0;
    // map_file reports the descriptor, the file size and the mapped length through its
    // out-arguments; the test must unmap map_len bytes and close fd.
    char *mapped = map_file(path.c_str(), &fd, &size, &map_len);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(size, page * 2);
    EXPECT_EQ(mapped[page * 2], 0);
    munmap(mapped, map_len);
    close(fd);
    unlink(path.c_str());
}

TEST(FileBuffer, EmptyFileAndSymlinkLoad) {
    std::string empty = temp_file("");
    FileBuffer *buffer = file_buffer_new(empty.c_str());
    ASSERT_NE(file_buffer_condense(buffer), nullptr);
    // An empty file condenses to empty text and does not fail.
    EXPECT_EQ(buffer->d_text_len, 0);
    file_buffer_free(buffer);

    std::string target = temp_file(std::string(3000, 'a') + ";");
    std::string link = target + ".lnk.c";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    buffer = file_buffer_new(link.c_str());
    ASSERT_NE(file_buffer_condense(buffer), nullptr);
    // The size is that of the target, 3000 bytes and a ';', not that of the link.
    EXPECT_EQ(buffer->d_size, 3001);
    file_buffer_free(buffer);
    unlink(link.c_str());
    unlink(target.c_str());
    unlink(empty.c_str());
}

TEST(FileBuffer, MissingFileFails) {
    init_env();
    FileBuffer *buffer = file_buffer_new("/nonexistent/zk.c");
    testing::internal::CaptureStderr();
    EXPECT_EQ(file_buffer_condense(buffer), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // Only the start of the message is checked, with rfind at position 0, since the text after
    // "open/mmap: " comes from the system error.
    EXPECT_EQ(err.rfind("can't open/mmap file /nonexistent/zk.c\nopen/mmap: ", 0), 0u) << err;
    // The buffer is freed after a failed condense just as after a good one.
    file_buffer_free(buffer);
}

// A zero byte inside a literal is one more byte of it (written as its
// escape), outside one a blank, wherever it falls in the blocks the
// condenser scans together: the text never holds a zero, so the splitter
// reads on to the statements after it.
TEST(Condenser, ZeroBytesEndNeitherTheLiteralNorTheText) {
    const std::string zero(1, '\0');
    // pad moves the literal against the condenser's scan blocks, while at moves the zero through
    // the literal in steps of 3.
    for (int pad = 1; pad <= 80; ++pad) {
        std::string word(pad, 'p');
        for (int at = 0; at < 40; at += 3) {
            std::string body(40, 'q');
            // The expected literal has the zero written as two bytes, a backslash and '0'.
            std::string escaped = body.substr(0, at) + "\\0" + body.substr(at + 1);
            body[at] = '\0';
            std::string source = word + " = \"" + body + "\"; c = '" + zero + "'; int f(void) { g(); }\n";
            Condensed got = condense(source);
            EXPECT_EQ(got.text, word + " = \"" + escaped + "\"; c = '\\0'; int f (void) { g (); } ")
                << pad << " " << at;
            EXPECT_EQ(got.text.find('\0'), std::string::npos) << pad << " " << at;
            // Five statement ends: the two ';' after the literals, then the '{', the ';' of g()
            // and the '}'. The '}' sits just before the final line feed, at size minus 2.
            ASSERT_EQ(got.marks.size(), 5u) << pad << " " << at;
            EXPECT_EQ(got.marks.back().offset, (int)source.size() - 2) << pad << " " << at;
        }
        // Outside literals a run of zeros condenses as a blank would.
        for (const char *tail : {"x;", "(a);", "\t;", "{ y; }"}) {
            // Three zeros and one blank must condense alike before a word, a '(', a tab and a
            // brace.
            std::string blank = word + " " + tail, zeros = word + zero + zero + zero + tail;
            EXPECT_EQ(condense(zeros).text, condense(blank).text) << pad << " " << tail;
        }
    }
}
