/*
 * Tests a growable array of string pointers and a string min-heap. The array is checked for its
 * growth steps, exact and prefix lookup, and search in sorted tab-keyed lines. Reading a file into
 * lines, cutting line ends, splitting on a separator and failing to grow are checked too. Items
 * from read_lines and split are passed to free_strings before the array is deleted. Items pushed
 * from local buffers or literals are never freed by the array calls used here.
 */
#include "string_array.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

// Copies each item through at into a vector, so whole arrays compare in one assertion; every index
// below count must give a non-null pointer.
static std::vector<std::string> items(const StringArray *array) {
    std::vector<std::string> out;
    for (int i = 0; i < count(array); ++i) out.push_back(at(array, i));
    return out;
}

TEST(StringArray, GrowsByDoublingAndKeepsPushOrder) {
    StringArray *array = string_array_new(0);
    char names[17][4];
    for (int i = 0; i < 17; ++i) {
        snprintf(names[i], sizeof names[i], "s%d", i);
        ASSERT_TRUE(push(array, names[i]));
    }
    // With a starting size of 0 the first block holds 16 items, and the 17th push doubles it: 16
    // to 32.
    EXPECT_EQ(array->d_capacity, 32);
    EXPECT_EQ(count(array), 17);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(at(array, i), names[i]);
    // An index past the last item, or below zero, gives nullptr rather than reading outside the
    // block.
    EXPECT_EQ(at(array, 17), nullptr);
    EXPECT_EQ(at(array, -1), nullptr);
    release(array);
    // release drops the block and the count, yet leaves the array usable: the next push allocates
    // the default 16 again.
    EXPECT_EQ(count(array), 0);
    EXPECT_TRUE(push(array, names[0]));  // a released array takes a fresh block
    EXPECT_EQ(array->d_capacity, 16);
    string_array_delete(array);
}

TEST(StringArray, FindAndPrefix) {
    StringArray *array = string_array_new(4);
    EXPECT_EQ(find(array, "a"), -1);
    // a and c hold the same text in different buffers, so find must return the first match, index
    // 0.
    char a[] = "ab", b[] = "", c[] = "ab";
    push(array, a);
    push(array, b);
    push(array, c);
    EXPECT_EQ(find(array, "ab"), 0);
    // find_prefix_of returns the first item that begins the given text: "ab" begins "abc".
    EXPECT_EQ(find_prefix_of(array, "abc"), 0);
    EXPECT_EQ(find_prefix_of(array, "zzz"), 1);  // the empty item matches every text
    string_array_delete(array);
}

TEST(StringArray, SnfindFastFindsEveryPosition) {
    // The items are in byte order: 'F' sorts before 'f', and after "foo" a tab sorts before '2',
    // which sorts before '_'.
    const char *sorted[] = {"Foo\tx", "foo\ta", "foo\tb", "foo2\tc", "foo_bar\td", "zed\te"};
    StringArray *array = string_array_new(0);
    for (const char *s : sorted) push(array, const_cast<char *>(s));
    // Each key ends in a tab, so "foo\t" matches only the two "foo" items and not "foo2" or
    // "foo_bar"; inside a run of equal keys any index between first and last is accepted.
    struct { const char *key; int first, last; } cases[] = {
        {"Foo\t", 0, 0}, {"foo\t", 1, 2}, {"foo2\t", 3, 3}, {"foo_bar\t", 4, 4}, {"zed\t", 5, 5},
        {"Aaa\t", -1, -1}, {"fop\t", -1, -1}, {"zzz\t", -1, -1},
    };
    for (auto &c : cases) {
        int i = snfind_fast(array, c.key, (int)strlen(c.key));
        if (c.first < 0) {
            EXPECT_EQ(i, -1) << c.key;
        } else {
            EXPECT_GE(i, c.first) << c.key;
            EXPECT_LE(i, c.last) << c.key;
        }
    }
    EXPECT_EQ(snfind_fast(array, "zed\te", 0), 5);
    StringArray *one = string_array_new(0);
    push(one, const_cast<char *>("only\tx"));
    EXPECT_EQ(snfind_fast(one, "only\t", 5), 0);
    StringArray *empty = string_array_new(0);
    EXPECT_EQ(snfind_fast(empty, "a", 1), -1);
    string_array_delete(array);
    string_array_delete(one);
    string_array_delete(empty);
}

TEST(StringArray, ReadLinesKeepsLongLinesWhole) {
    char path[] = "/tmp/zk_lines_XXXXXX";
    int fd = mkstemp(path);
    std::string longline(1000, 'x');
    // The body mixes a CRLF ending, a 1000-byte line and a last line with no newline.
    std::string body = "a\r\n" + longline + "\nlast";
    ASSERT_EQ(write(fd, body.data(), body.size()), (ssize_t)body.size());
    close(fd);
    StringArray *array = string_array_new(0);
    ASSERT_TRUE(read_lines(array, path));
    // read_lines keeps each line's ending as read, including "\r\n", and keeps the unterminated
    // last line.
    EXPECT_EQ(items(array), (std::vector<std::string>{"a\r\n", longline + "\n", "last"}));
    // for_each_cut strips the ending of each item in place.
    for_each_cut(array);
    EXPECT_EQ(items(array), (std::vector<std::string>{"a", longline, "last"}));
    free_strings(array);
    // A file that cannot be opened returns false and adds no items.
    EXPECT_FALSE(read_lines(array, "/nonexistent/zk"));
    EXPECT_EQ(count(array), 0);
    unlink(path);
    string_array_delete(array);
}

// An array whose count has reached the largest capacity its 32-bit fields
// allow: the next push cannot grow the block.
static StringArray *full_array(char *first) {
    StringArray *array = string_array_new(1);
    push(array, first);
    // Only the count and capacity are faked, to 1 << 30 = 1073741824; the real block still holds
    // one item, so only index 0 may be read.
    array->d_capacity = array->d_count = 1 << 30;
    return array;
}

TEST(StringArray, APushThatCannotGrowIsReportedAndChangesNothing) {
    char first[] = "first", more[] = "more";
    StringArray *array = full_array(first);
    testing::internal::CaptureStderr();
    errno = 0;
    // The failed push returns false, sets errno to ENOMEM and prints the item count with
    // strerror's text.
    EXPECT_FALSE(push(array, more));
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot grow a list of 1073741824 items: " + std::string(strerror(ENOMEM)) + "\n");
    EXPECT_EQ(count(array), 1 << 30);
    EXPECT_EQ(at(array, 0), first);
    // Restores the real sizes before deletion, so string_array_delete works on the one-item block
    // it really has.
    array->d_capacity = array->d_count = 1;
    string_array_delete(array);
}

// A file read only in part is no file read: the lines before stay, and the
// answer says the rest is missing.
TEST(StringArray, ReadLinesFailsWhenItCannotReadOrKeepEveryLine) {
    char path[] = "/tmp/zk_lines_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_EQ(write(fd, "a\nb\n", 4), 4);
    close(fd);
    char first[] = "first";
    StringArray *array = full_array(first);
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_FALSE(read_lines(array, path));
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    array->d_capacity = array->d_count = 1;
    string_array_delete(array);
    unlink(path);

    array = string_array_new(0);
    errno = 0;
    // Opening a directory succeeds, but reading it fails with EISDIR and leaves the array empty.
    EXPECT_FALSE(read_lines(array, "/tmp"));  // a directory opens, and cannot be read
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(count(array), 0);
    string_array_delete(array);
}

TEST(StringArray, CutLine) {
    char mid[] = "ab\rcd\n";
    // cut_line ends the text at the first '\r' or '\n' and returns a pointer to that spot; with no
    // line end it returns the terminating NUL; with nullptr it returns nullptr.
    EXPECT_EQ(cut_line(mid), mid + 2);
    EXPECT_STREQ(mid, "ab");
    char plain[] = "abc";
    EXPECT_EQ(cut_line(plain), plain + 3);
    EXPECT_EQ(cut_line(nullptr), nullptr);
}

TEST(StringArray, Split) {
    // Empty fields stay between separators and at the start. A trailing separator adds no empty
    // last piece. Empty text gives an empty array, not nullptr.
    struct { const char *text, *sep; std::vector<std::string> want; } cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,b,", ",", {"a", "b"}},
        {",a", ",", {"", "a"}},
        {"", ",", {}},
        {"x  y", " ", {"x", "", "y"}},
        {"malloc,sizeof", ",", {"malloc", "sizeof"}},
    };
    for (auto &c : cases) {
        StringArray *pieces = split(c.text, c.sep);
        ASSERT_NE(pieces, nullptr);
        EXPECT_EQ(items(pieces), c.want) << c.text;
        free_strings(pieces);
        string_array_delete(pieces);
    }
    EXPECT_EQ(split(nullptr, ","), nullptr);
    EXPECT_EQ(split("a", nullptr), nullptr);
}

TEST(StringHeap, DrainsInByteOrderKeepingDuplicates) {
    // Pops compare bytes as unsigned, so "\xe9" comes out last, and both copies of "b" are kept.
    StringHeap *heap = heap_new(8);
    const char *in[] = {"b", "a", "b", "c", "foo\t", "Foo\t", "\xe9", "foo2"};
    for (const char *s : in) heap_insert(heap, const_cast<char *>(s));
    std::vector<std::string> out;
    while (char *s = heap_pop_min(heap)) out.push_back(s);
    EXPECT_EQ(out, (std::vector<std::string>{"Foo\t", "a", "b", "b", "c", "foo\t", "foo2", "\xe9"}));
    EXPECT_EQ(heap_pop_min(heap), nullptr);
    heap_release(heap);
}
