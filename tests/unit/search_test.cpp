/*
 * Unit tests for the text search (grep_file, grep_buffer), the whole-file reader, copy_line and
 * the statement search cgrep_file, each run against small files in a fresh temporary directory.
 * The helpers clear the shared Env's flags and set the pattern or expression on it. They then run
 * one search, capture what it printed and clear the flags again, so tag style set by one case
 * never leaks into the next. Expected text-search output is either spelled out or produced by
 * reference_grep, a byte-at-a-time scan the fast search must match exactly. The pipe test forks
 * workers writing through one shared output and checks that every line arrives whole.
 */
#include "search.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "env.h"

namespace {

// Makes a unique directory under /tmp on construction and removes it, with everything in it, on
// destruction, so each test starts from an empty directory.
struct TempDir {
    std::string d_path;
    TempDir() {
        char path[] = "/tmp/zk_search_XXXXXX";
        d_path = mkdtemp(path);
    }
    ~TempDir() { std::system(("rm -rf '" + d_path + "'").c_str()); }
    // Writes in binary mode so CR and zero bytes reach the file unchanged, replacing any earlier
    // file of that name; returns the full path, which the tests pass to the searches and expect in
    // the output.
    std::string write(const std::string &name, const std::string &body) const {
        std::string path = d_path + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(body.data(), 1, body.size(), f);
        fclose(f);
        return path;
    }
};

// Creates the process-wide Env on first use and clears its flags on each call; the pattern and
// expression fields are left for the caller to set.
Env *fresh_env() {
    if (!get_env()) init_env();
    Env *env = get_env();
    env->d_flags = 0;
    return env;
}

// Runs grep_file on one path and returns what it printed to stdout; tag_style adds FL_TAG_STYLE,
// which is cleared again before returning.
std::string grep_output(const std::string &path, const char *pattern, bool tag_style = false) {
    Env *env = fresh_env();
    env->d_grep_pattern = pattern;
    if (tag_style) env->d_flags |= FL_TAG_STYLE;
    testing::internal::CaptureStdout();
    grep_file(path.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    env->d_flags = 0;
    return out;
}

// The text search written the plain way, a byte at a time: what the fast
// scan must print for patterns without a line feed.
std::string reference_grep(const std::string &path, const std::string &bytes, const std::string &pattern) {
    // Lines are counted by the line feeds that pos passes, so a match is numbered by the line
    // holding its first byte, and the printed text runs from that line's start to the first CR, LF
    // or zero byte. A match advances pos by m, so matches never overlap: for aaaa and aa, pos goes
    // 0 then 2, giving two lines.
    std::string out;
    size_t n = bytes.size(), m = pattern.size();
    if (n < m) return out;
    long line = 1;
    size_t line_start = 0;
    // The line feed is checked before the comparison, so a match starting just after it is
    // credited to the new line.
    for (size_t pos = 0; pos + m <= n;) {
        if (bytes[pos] == '\n') {
            ++line;
            line_start = pos + 1;
        }
        if (bytes.compare(pos, m, pattern) == 0) {
            // Building the set with length 3 keeps the zero byte in it; the literal alone would
            // stop at that byte.
            size_t stop = bytes.find_first_of(std::string("\r\n\0", 3), line_start);
            out += path + ":" + std::to_string(line) + ": " +
                   bytes.substr(line_start, (stop == std::string::npos ? n : stop) - line_start) + "\n";
            pos += m;
        } else {
            ++pos;
        }
    }
    return out;
}

}  // namespace

TEST(Grep, PrintsEveryMatchWithItsLine) {
    TempDir dir;
    struct Case {
        std::string body;
        const char *pattern;
        std::string want;  // "F" stands for the path
    } cases[] = {
        {"x\nab kmalloc(", "kmalloc(", "F:2: ab kmalloc(\n"},           // ends at the last byte
        {"kmalloc(", "kmalloc(", "F:1: kmalloc(\n"},                     // file is the pattern
        {"kmalloc", "kmalloc(", ""},                                     // shorter than it
        {"", "a", ""},
        {"a kmalloc( b kmalloc(\n", "kmalloc(", "F:1: a kmalloc( b kmalloc(\nF:1: a kmalloc( b kmalloc(\n"},
        {"one\r\ntwo hit\r\n", "hit", "F:2: two hit\n"},                 // no CR, no LF
        {"aaaa\n", "aa", "F:1: aaaa\nF:1: aaaa\n"},                       // matches do not overlap
        {"a\rb hit\n", "hit", "F:1: a\n"},                               // text ends at the first CR
        {std::string("ab\0cd hit\n", 10), "hit", "F:1: ab\n"},           // ... or at a zero byte
        {"x\ny\nz\n", "", "F:1: x\nF:2: y\nF:3: z\n"},                    // empty text: every line once
        {"x\n\ny", "", "F:1: x\nF:2: \nF:3: y\n"},
        // a pattern spanning lines: the lines after it keep their numbers
        {"a\nb\nc\nb\n", "a\nb", "F:1: a\n"},
        {"a\nb\nc x\nb\n", "\nb", "F:2: b\nF:4: b\n"},
    };
    for (const Case &c : cases) {
        std::string path = dir.write("f.txt", c.body);
        std::string want = c.want;
        // Only the F of each F: is replaced, keeping the colon, so F:2 becomes the path followed
        // by :2; the loop ends once no F: is left.
        for (size_t at; (at = want.find("F:")) != std::string::npos;) want.replace(at, 1, path);
        EXPECT_EQ(grep_output(path, c.pattern), want) << "pattern [" << c.pattern << "] body [" << c.body << "]";
    }
    std::string after = dir.write("g.txt", "a\nb\nc\nb\n");
    EXPECT_EQ(grep_output(after, "\nb\nc\nb"), after + ":2: b\n");
    EXPECT_EQ(grep_output(dir.write("h.txt", "x a\nb q\ny a\nb q\n"), "a\nb"),
              dir.d_path + "/h.txt:1: x a\n" + dir.d_path + "/h.txt:3: y a\n");
}

TEST(Grep, TagStyle) {
    TempDir dir;
    std::string path = dir.write("f.c", "p = kmalloc(1);\n\nq = kmalloc(2); kmalloc(3);\n");
    EXPECT_EQ(grep_output(path, "kmalloc(", true),
              "kmalloc(\t" + path + "\t1\n" + "kmalloc(\t" + path + "\t3\n" + "kmalloc(\t" + path + "\t3\n");
}

// The scan waits on the pattern's rarest byte and hands over to memmem where
// that byte is common; both roads must give what a plain scan gives.
TEST(Grep, AgreesWithPlainScan) {
    TempDir dir;
    // A fixed seed makes every run draw the same bodies and patterns, so the round number in a
    // failure reproduces it.
    std::mt19937 random(7);
    // z fills three of the eight slots, making it the common byte and a and b the rare ones. LF,
    // CR and zero bytes are mixed in because they cut the printed text and move line numbers.
    const char alphabet[] = {'a', 'b', 'z', 'z', 'z', '\n', '\r', '\0'};
    const char pattern_bytes[] = {'a', 'b', 'z'};
    for (int round = 0; round < 800; ++round) {
        // Every fifth round draws a body of up to 4999 bytes instead of up to 199.
        size_t length = random() % (round % 5 == 0 ? 5000 : 200);
        std::string body;
        for (size_t i = 0; i < length; ++i) body += alphabet[random() % sizeof alphabet];
        std::string pattern;
        // Patterns are 1 to 4 bytes from a, b and z and never hold a line feed, which
        // reference_grep's line counting needs; ASSERT stops at the first round that disagrees.
        for (size_t i = 0, m = 1 + random() % 4; i < m; ++i) pattern += pattern_bytes[random() % 3];
        std::string path = dir.write("r.txt", body);
        ASSERT_EQ(grep_output(path, pattern.c_str()), reference_grep(path, body, pattern))
            << "round " << round << " pattern " << pattern;
    }
}

// A missing path and a directory each make grep_file return -1 and print one line to stderr:
// cannot read, the path, and the system's message for the error.
TEST(Grep, UnreadableFileIsReported) {
    TempDir dir;
    fresh_env()->d_grep_pattern = "x";
    struct Case {
        std::string path;
        const char *error;
    } cases[] = {
        {dir.d_path + "/missing", "No such file or directory"},
        {dir.d_path, "Is a directory"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(grep_file(c.path.c_str()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot read " + c.path + ": " + c.error + "\n");
    }
}

// A result line longer than one atomic write still comes out whole.
TEST(Grep, LongLinesComeOutWhole) {
    TempDir dir;
    std::string long_line = std::string(10000, 'x') + " hit";
    std::string body;
    // Every third of the 30 lines (ten in all) is over 10000 bytes long and the rest are short, so
    // long and short results alternate in the output.
    for (int i = 0; i < 30; ++i) body += (i % 3 == 0 ? long_line : "short hit") + std::string("\n");
    std::string path = dir.write("long.txt", body);
    EXPECT_EQ(grep_output(path, "hit"), reference_grep(path, body, "hit"));
}

// Workers that share one pipe take turns: lines of 60 KB from three of
// them, each made of its own letter, arrive whole.
TEST(Grep, WorkersSharingAPipeWriteWholeLines) {
    fresh_env();
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Called in the parent before any fork, so all three children start from the state it sets up;
    // a nonzero return fails the test at once.
    ASSERT_EQ(search_share_output(), 0);
    // Flushing before fork keeps buffered parent output from being copied into each child and
    // written again.
    fflush(stdout);
    const int workers = 3, lines = 20;
    const size_t width = 60000;
    std::vector<pid_t> children;
    for (int w = 0; w < workers; ++w) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's stdout becomes the pipe's write end and the read end is closed, so the
            // parent reads end of file once every child has exited and its own write end is
            // closed.
            dup2(pipe_ends[1], 1);
            close(pipe_ends[0]);
            std::string body;
            for (int i = 0; i < lines; ++i) body += "hit " + std::string(width, (char)('a' + w)) + "\n";
            grep_buffer(body.data(), body.size(), "hit", 3);
            // _exit skips the atexit handlers and stdio flushing inherited from the parent; the
            // exit code is 0 only when search_finish_output returns 0, and the parent checks that
            // code.
            _exit(search_finish_output() == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    close(pipe_ends[1]);
    std::string out;
    char chunk[65536];
    // Reads until every write end is closed; chunks are joined with no regard to line boundaries.
    for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;) out.append(chunk, (size_t)n);
    close(pipe_ends[0]);
    for (pid_t child : children) {
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A line counts as whole when, after hit and a space, it has exactly 60000 bytes all equal to
    // its last byte. A line cut short or mixed with another worker's letter is not counted, and
    // all 60 must be whole.
    int whole = 0;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) break;
        std::string line = out.substr(at, end - at);
        size_t text = line.find("hit ");
        if (text != std::string::npos && line.size() - text - 4 == width &&
            line.find_first_not_of(line.back(), text + 4) == std::string::npos)
            ++whole;
        at = end + 1;
    }
    EXPECT_EQ(whole, workers * lines);
}

// Reading through a symlink must give the target's 70000 bytes, with length set to that count and
// a zero byte stored after the last one; the caller frees the result. length starts at 1 so that
// an unset length would show.
TEST(ReadWholeFile, SizedFromTheOpenedFile) {
    TempDir dir;
    std::string body(70000, 'q');
    std::string target = dir.write("target.c", body);
    std::string link = dir.d_path + "/link.c";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    size_t length = 1;
    char *bytes = read_whole_file(link.c_str(), &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, body.size());
    EXPECT_EQ(std::string(bytes, length), body);
    EXPECT_EQ(bytes[length], 0);
    free(bytes);

    // An empty file gives a non-null buffer and length 0, not a failure.
    bytes = read_whole_file(dir.write("empty", "").c_str(), &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    free(bytes);
}

// Special files have no end to read to: refused at once, never waited on.
TEST(ReadWholeFile, OnlyRegularFiles) {
    TempDir dir;
    std::string fifo = dir.d_path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string zero_link = dir.d_path + "/zero.c";
    // A .c name linked to /dev/zero, a device with no end, is refused with EINVAL like the FIFO.
    ASSERT_EQ(symlink("/dev/zero", zero_link.c_str()), 0);
    struct Case {
        std::string path;
        int error;
    } cases[] = {{fifo, EINVAL}, {zero_link, EINVAL}, {dir.d_path, EISDIR}, {dir.d_path + "/none", ENOENT}};
    for (const Case &c : cases) {
        size_t length = 7;
        errno = 0;
        EXPECT_EQ(read_whole_file(c.path.c_str(), &length), nullptr) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_EQ(length, 0u);
    }
    EXPECT_EQ(read_whole_file(nullptr, nullptr), nullptr);
}

// copy_line returns a new zero-terminated copy from start through the next line feed, that feed
// included, or through last if none comes first. last points at the final byte, d, not past it;
// the caller frees the copy, and a null start gives null.
TEST(CopyLine, UpToTheNextLineFeedOrTheLastByte) {
    const char data[] = "ab\ncd";
    const char *last = data + 4;
    struct Case {
        const char *start;
        const char *want;
    } cases[] = {{data, "ab\n"}, {data + 1, "b\n"}, {data + 2, "\n"}, {data + 3, "cd"}, {data + 4, "d"}};
    for (const Case &c : cases) {
        char *line = copy_line(c.start, last);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, c.want);
        free(line);
    }
    EXPECT_EQ(copy_line(nullptr, last), nullptr);
}

namespace {

// Runs cgrep_file writing into an in-memory stream instead of stdout; fclose sets text and size,
// then the bytes are copied out and freed. status receives cgrep_file's return value.
std::string cgrep_output(const std::string &path, const char *expression, bool tag_style, int *status) {
    Env *env = fresh_env();
    env->d_cgrep_expr = expression;
    if (tag_style) env->d_flags |= FL_TAG_STYLE;
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    *status = cgrep_file(path.c_str(), out);
    fclose(out);
    std::string result(text, size);
    free(text);
    env->d_flags = 0;
    return result;
}

}  // namespace

TEST(Cgrep, StatementsHoldingTheFragmentsInOrder) {
    TempDir dir;
    std::string path = dir.write("a.c",
                                 "int f(void) {\n"                           // 1
                                 "  p = malloc(sizeof(int)); /* malloc */\n"  // 2
                                 "  q = sizeof(x) + malloc(3);\n"            // 3
                                 "  r = malloc(n *\n"                        // 4
                                 "      sizeof(long));\n"                    // 5
                                 "  /* malloc sizeof */ s = 1;\n"            // 6
                                 "  t = \"malloc sizeof\";\n"                // 7
                                 "  u = g(n,\n"                              // 8
                                 "        malloc(\n"                         // 9
                                 "          k), sizeof m);\n"                // 10
                                 "}\n");
    struct Case {
        const char *expression;
        bool tag_style;
        std::string want;
    } cases[] = {
        {"malloc,sizeof", false,
         path + " +2:   p = malloc(sizeof(int)); /* malloc */\n" + path + " +4:   r = malloc(n *\n" + path +
             " +7:   t = \"malloc sizeof\";\n" + path + " +9:         malloc(\n"},
        {"malloc,sizeof", true,
         "malloc,sizeof\t" + path + "\t+2\n" + "malloc,sizeof\t" + path + "\t+4\n" + "malloc,sizeof\t" + path +
             "\t+7\n" + "malloc,sizeof\t" + path + "\t+9\n"},
        {"sizeof,malloc", true, "sizeof,malloc\t" + path + "\t+3\n"},
        {"sizeof,long", false, path + " +5:       sizeof(long));\n"},
        {"malloc(", false, ""},  // the condensed text reads "malloc (3)"
        {"nothing", false, ""},
    };
    for (const Case &c : cases) {
        int status = -9;
        EXPECT_EQ(cgrep_output(path, c.expression, c.tag_style, &status), c.want) << c.expression;
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(get_env()->d_stmt_index, 8);  // left at the file's statement count
}

// A match on a last line without a line feed still ends its output line.
TEST(Cgrep, LastLineWithoutLineFeed) {
    TempDir dir;
    std::string path = dir.write("d.c", "a = malloc(sizeof b);\nc = malloc(sizeof d);");
    int status = -9;
    EXPECT_EQ(cgrep_output(path, "malloc,sizeof", false, &status),
              path + " +1: a = malloc(sizeof b);\n" + path + " +2: c = malloc(sizeof d);\n");
}

TEST(Cgrep, EmptyExpressionMatchesEveryStatement) {
    TempDir dir;
    std::string path = dir.write("b.c", "a;\nb;\n\nc;\n");
    int status = -9;
    EXPECT_EQ(cgrep_output(path, "", true, &status), "\t" + path + "\t+1\n\t" + path + "\t+2\n\t" + path + "\t+4\n");
    EXPECT_EQ(status, 0);
}

// A missing file gives -1, no output, and a stderr line whose prefix alone is checked by rfind at
// 0.
TEST(Cgrep, Failures) {
    TempDir dir;
    int status = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cgrep_output(dir.d_path + "/none.c", "x", false, &status), "");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("can't open/mmap file " + dir.d_path + "/none.c\n", 0), 0u);
    // The expression x set by cgrep_output is still on the Env, so this -1 comes from the null
    // stream alone; clearing the expression then gives -2.
    EXPECT_EQ(cgrep_file(dir.write("c.c", "x;").c_str(), nullptr), -1);
    get_env()->d_cgrep_expr = nullptr;
    EXPECT_EQ(cgrep_file(dir.write("c.c", "x;").c_str(), stdout), -2);
}
