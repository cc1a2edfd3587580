/*
 * Checks the tags-file lookup in two parts. parse_tag_line and tag_kind_letter turn one tags line
 * into a file, a line number and a kind letter. map_whole_file maps a sorted tags file so that
 * first_line_with, previous_line, end_of_run and for_lines_with_keys can find the lines that begin
 * with a key. Each test writes its file with write_temp, maps it, and checks results against
 * offsets taken from the same content with std::string::find, or against bisection, before it
 * unmaps and unlinks the file.
 */
#include "lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes content to a fresh file from mkstemp under the test's temporary directory and returns its
// path, which the caller unlinks. Failures are EXPECTs, so the test goes on with whatever path is
// left.
std::string write_temp(const std::string &content) {
    std::string path = testing::TempDir() + "lookup_XXXXXX";
    // mkstemp rewrites the XXXXXX suffix in place, so it needs &path[0] as a writable buffer; fd
    // is -1 when it fails.
    int fd = mkstemp(&path[0]);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    return path;
}

TEST(ParseTagLine, FieldsOfBothLineForms) {
    struct Case {
        const char *d_line;
        bool d_ok;
        const char *d_file;
        int d_line_number;
        char d_kind;
    };
    // Both line forms give the kind: the plain one ending in "; f" and the extended one ending in
    // ;" then a tab and the letter. A number with text after it still parses (12abc gives 12 and
    // no kind), as does a last line without a line feed or with \r\n. An overlong number such as
    // 99999999999999 is clamped to INT_MAX.
    const Case cases[] = {
        {"main\tx.c\t16\t; f\n", true, "x.c", 16, 'f'},
        {"MAX\t./a/x.h\t2\t; d\n", true, "./a/x.h", 2, 'd'},
        {"main\tx.c\t16;\"\tf\n", true, "x.c", 16, 'f'},
        {"main\tx.c\t16;\"\tf\tline:16\n", true, "x.c", 16, 'f'},
        {"main\tx.c\t16;\"\ts\r\n", true, "x.c", 16, 's'},
        {"main\tx.c\t7", true, "x.c", 7, 0},
        {"main\tx.c\t12abc\n", true, "x.c", 12, 0},
        // "fn" is no kind letter.
        {"main\tx.c\t16\t; fn\n", true, "x.c", 16, 0},
        {"main\tx.c\t99999999999999\t; f\n", true, "x.c", INT_MAX, 'f'},
        // Search-pattern addresses and missing fields do not parse.
        {"main\tx.c\t/^int main$/;\"\tf\n", false, nullptr, 0, 0},
        {"main\tx.c\n", false, nullptr, 0, 0},
        {"main x.c 16\n", false, nullptr, 0, 0},
        {"main\tx.c\t\n", false, nullptr, 0, 0},
        {"!_TAG_FILE_FORMAT\t2\n", false, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        // Zeroed so that name and file start null in every round.
        TagLocation tag = {};
        EXPECT_EQ(parse_tag_line(c.d_line, "wanted", &tag), c.d_ok) << c.d_line;
        // tag_kind_letter reads the raw line whether or not the parse succeeds; 0 means no single
        // kind letter, as for "fn" or a line with no kind field.
        EXPECT_EQ(tag_kind_letter(c.d_line, strlen(c.d_line)), c.d_kind) << c.d_line;
        // The name is the one asked for, not the line's first field.
        EXPECT_STREQ(tag.name, "wanted");
        // File and line are compared only for lines that parse; the name is checked for every
        // line, failed ones included.
        if (c.d_ok) {
            EXPECT_STREQ(tag.file, c.d_file);
            EXPECT_EQ(tag.line, c.d_line_number);
        }
        // Resets the record so the next case starts from an empty one.
        clear_tag(&tag);
    }
}

TEST(ParseTagLine, LongNameAndFileAreKeptWhole) {
    // The file is 300 + 1 + 3000 + 2 = 3303 bytes, so any cut to a fixed size would show in the
    // comparison.
    std::string name(400, 'n'), file = std::string(300, 'p') + "/" + std::string(3000, 'q') + ".c";
    std::string line = name + "\t" + file + "\t42\t; f\n";
    TagLocation tag = {};
    ASSERT_TRUE(parse_tag_line(line.c_str(), name.c_str(), &tag));
    EXPECT_EQ(std::string(tag.name), name);
    EXPECT_EQ(std::string(tag.file), file);
    EXPECT_EQ(tag.line, 42);
    // A record is parsed into again once cleared.
    clear_tag(&tag);
    // clear_tag leaves the name pointer null.
    EXPECT_EQ(tag.name, nullptr);
    ASSERT_TRUE(parse_tag_line("f\tx.c\t7\n", "f", &tag));
    EXPECT_STREQ(tag.file, "x.c");
    clear_tag(&tag);
}

// Every line of a sorted file, by the offset first_line_with gives.
TEST(SortedLines, FirstLineWithFindsRunsAtEveryPosition) {
    // Byte order puts "!" before "Foo" and "Foo" before "foo". Tab sorts below '2' and '_', so
    // "foo\t" lines precede foo2 and foo_bar. In the foo run, "10" precedes "9" because '1' < '9'.
    const std::string content =
        "!_TAG_FILE_FORMAT\t2\n"
        "!_TAG_FILE_SORTED\t1\n"
        "Foo\ta.c\t1\t; f\n"
        "foo\ta.c\t10\t; f\n"
        "foo\ta.c\t9\t; f\n"
        "foo\tb.c\t3\t; f\n"
        "foo2\ta.c\t4\t; f\n"
        "foo_bar\ta.c\t5\t; f\n"
        "zed\tz.c\t1\t; f";  // last line without a line feed
    std::string path = write_temp(content);
    MappedFile file;
    ASSERT_EQ(map_whole_file(path.c_str(), &file), 0);
    struct Case {
        const char *d_key;
        long d_offset;  // -1: none
    };
    // Keys end in the name's tab, so "foo_\t" and "fo\t" find nothing though they prefix real
    // names. A key may run to the very end of an unterminated last line, but adding the missing
    // line feed finds nothing.
    const Case cases[] = {
        {"!_TAG_FILE_FORMAT\t", 0},
        {"Foo\t", (long)content.find("Foo\t")},
        {"foo\t", (long)content.find("foo\ta.c\t10")},
        {"foo2\t", (long)content.find("foo2\t")},
        {"foo_bar\t", (long)content.find("foo_bar\t")},
        {"zed\t", (long)content.find("zed\t")},
        {"zed\tz.c\t1\t; f", (long)content.find("zed\t")},
        {"foo_\t", -1},
        {"fo\t", -1},
        {"zzz\t", -1},
        {"\t", -1},
        {"zed\tz.c\t1\t; f\n", -1},
    };
    // The offset is that of the run's first line, not of any match within it.
    for (const Case &c : cases)
        EXPECT_EQ(first_line_with(&file, c.d_key, strlen(c.d_key)), c.d_offset) << c.d_key;

    size_t foo = (size_t)content.find("foo\tb.c");
    // The line feed is counted: "foo\tb.c\t3\t; f\n" is 14 bytes.
    EXPECT_EQ(line_length(&file, foo), strlen("foo\tb.c\t3\t; f\n"));
    EXPECT_EQ(previous_line(&file, foo), (long)content.find("foo\ta.c\t9"));
    // Nothing precedes offset 0, and the start of the second line leads back to 0.
    EXPECT_EQ(previous_line(&file, 0), -1);
    EXPECT_EQ(previous_line(&file, line_length(&file, 0)), 0);
    EXPECT_TRUE(line_begins_with(&file, foo, "foo", 3));
    // At the end of the data no line begins, not even with an empty prefix.
    EXPECT_FALSE(line_begins_with(&file, content.size(), "", 0));
    unmap_whole_file(&file);
    unlink(path.c_str());
}

// The one-line file is searched with keys sorting before ("a") and after ("z") its only line. An
// empty file maps with no data, while a missing path or a directory makes map_whole_file fail with
// -1.
TEST(SortedLines, OneLineAndEmptyAndMissingFiles) {
    std::string one = write_temp("only\tx.c\t1\t; f\n");
    MappedFile file;
    ASSERT_EQ(map_whole_file(one.c_str(), &file), 0);
    EXPECT_EQ(first_line_with(&file, "only\t", 5), 0);
    EXPECT_EQ(first_line_with(&file, "a\t", 2), -1);
    EXPECT_EQ(first_line_with(&file, "z\t", 2), -1);
    unmap_whole_file(&file);

    std::string empty = write_temp("");
    ASSERT_EQ(map_whole_file(empty.c_str(), &file), 0);
    EXPECT_EQ(file.d_data, nullptr);
    EXPECT_EQ(first_line_with(&file, "a\t", 2), -1);
    EXPECT_EQ(map_whole_file("/nonexistent/tags", &file), -1);
    EXPECT_EQ(map_whole_file(testing::TempDir().c_str(), &file), -1);
    unlink(one.c_str());
    unlink(empty.c_str());
}

// Reading many keys in one pass gives each key the lines that bisection
// gives it, across piece boundaries, over runs longer than a piece and over
// a line longer than a piece.
TEST(SortedLines, OnePassForManyKeysMatchesBisection) {
    std::vector<std::string> lines;
    char text[64];
    // Zero-padding the number to five digits makes byte order match numeric order.
    for (int n = 0; n < 30000; ++n) {
        snprintf(text, sizeof text, "name%05d\tf.c\t%d\t;\tby\tcaller%d\n", n, n % 97, n % 13);
        lines.push_back(text);
        // "name%05d" is 9 characters, so "\tg.c" goes right after the name, giving every
        // thousandth name a second line.
        if (n % 1000 == 0) lines.push_back(std::string(text).insert(9, "\tg.c"));
    }
    // About 20 bytes each, these lines make one run of over a million bytes, as the final check
    // requires.
    for (int k = 0; k < 60000; ++k) lines.push_back("spans\tf.c\t" + std::to_string(k) + "\t;\tby\tx\n");
    // A single 1.5 MB line and an unterminated last line both belong to the key "wide".
    lines.push_back("wide\tf.c\t1\t;\tby\t" + std::string(1500000, 'w') + "\n");
    lines.push_back("wide\tf.c\t2\t;\tby\ty");  // last line, no line feed
    std::sort(lines.begin(), lines.end());
    std::string content;
    for (const std::string &line : lines) content += line;
    std::string path = write_temp(content);
    MappedFile file;
    ASSERT_EQ(map_whole_file(path.c_str(), &file), 0);

    std::vector<std::string> keys = {"absent\t", "name\t", "spans\t", "wide\t", "zz\t"};
    for (int n = 0; n < 30000; n += 7) {
        snprintf(text, sizeof text, "name%05d\t", n);
        keys.push_back(text);
    }
    // Keys are passed in sorted order, the same order as the file.
    std::sort(keys.begin(), keys.end());
    std::vector<const char *> texts;
    std::vector<size_t> lengths;
    for (const std::string &key : keys) {
        texts.push_back(key.c_str());
        lengths.push_back(key.size());
    }
    std::vector<std::string> found(keys.size());
    // Gets the key's index and one stretch of line text. Appending in delivery order lets found[k]
    // be compared byte for byte with the run as it lies in the file.
    auto keep = [](void *context, size_t key, const char *line, size_t length) {
        (*static_cast<std::vector<std::string> *>(context))[key].append(line, length);
    };
    ASSERT_EQ(for_lines_with_keys(&file, texts.data(), lengths.data(), keys.size(), keep, &found), 0);
    for (size_t k = 0; k < keys.size(); ++k) {
        // The expected text is the file's bytes from the run's first line up to end_of_run, so
        // each run is taken to be contiguous.
        long first = first_line_with(&file, keys[k].c_str(), keys[k].size());
        std::string expected;
        if (first >= 0) {
            size_t end = end_of_run(&file, (size_t)first, keys[k].c_str(), keys[k].size());
            expected.assign(file.d_data + first, end - (size_t)first);
        }
        // Contents are compared inside EXPECT_TRUE, so a mismatch reports sizes instead of
        // printing megabyte runs.
        EXPECT_EQ(found[k].size(), expected.size()) << keys[k];
        EXPECT_TRUE(found[k] == expected) << keys[k];
    }
    // "zz\t" sorts last among the keys and matches no line.
    EXPECT_EQ(std::count(found.back().begin(), found.back().end(), '\n'), 0);  // "zz"
    EXPECT_GT(found[std::find(keys.begin(), keys.end(), "spans\t") - keys.begin()].size(), 1000000u);
    unmap_whole_file(&file);
    unlink(path.c_str());
}

}  // namespace
