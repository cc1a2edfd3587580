#include "tags_merge.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

static std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line;
    return text;
}

static std::string field_path(const std::string &line) {
    size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
    if (tab2 == std::string::npos) tab2 = line.size() - 1;
    return line.substr(tab + 1, tab2 - tab - 1);
}

// Whether fresh (sorted) is exactly old's lines of the dropped paths, as
// told without a merge.
static bool again_without_merge(const std::string &old, const std::vector<std::string> &drop,
                                const std::string &fresh) {
    PathSet set{};
    for (const std::string &path : drop) path_set_add(set, path);
    return old_lines_again(OldLines{old.data(), old.size(), &set, -1, old.data()}, fresh.data(), fresh.size());
}

// Merges old (sorted, its lines of the dropped paths left out) with the
// sorted parts through a temporary file; returns what was written.
// With old_in_file the old lines are read from a mapped file, whose long
// runs the kernel copies.
static std::string merged(const std::string &old, const std::vector<std::string> &drop,
                          const std::vector<std::string> &parts, bool with_old = true, bool *unchanged = nullptr,
                          bool old_in_file = false) {
    PathSet set{};
    for (const std::string &path : drop) path_set_add(set, path);
    OldLines lines{old.data(), old.size(), &set, -1, old.data()};
    FILE *old_file = nullptr;
    void *map = MAP_FAILED;
    if (old_in_file) {
        old_file = tmpfile();
        EXPECT_EQ(pwrite(fileno(old_file), old.data(), old.size(), 0), (ssize_t)old.size());
        map = mmap(nullptr, old.size(), PROT_READ, MAP_SHARED, fileno(old_file), 0);
        EXPECT_NE(map, MAP_FAILED);
        lines = OldLines{static_cast<const char *>(map), old.size(), &set, fileno(old_file),
                         static_cast<const char *>(map)};
    }
    std::vector<LineStream> streams;
    for (const std::string &part : parts) {
        char *block = static_cast<char *>(malloc(part.size() + 1));
        memcpy(block, part.data(), part.size());
        streams.push_back(block_stream(block, part.size()));
    }
    FILE *file = tmpfile();
    LineOutput out = line_output(fileno(file), 0);
    merge_streams(out, streams, with_old ? &lines : nullptr, unchanged);
    EXPECT_EQ(finish_output(out), 0);
    std::string text(out.d_offset, '\0');
    EXPECT_EQ(pread(fileno(file), &text[0], text.size(), 0), (ssize_t)text.size());
    fclose(file);
    if (map != MAP_FAILED) munmap(map, old.size());
    if (old_file) fclose(old_file);
    return text;
}

// Runs of kept lines longer than a megabyte go from file to file in the
// kernel: the result is the same as when they pass through this process.
TEST(TagsMerge, LongRunsCopiedFileToFile) {
    std::string old;
    for (int i = 0; i < 120000; ++i) {
        char line[64];
        snprintf(line, sizeof line, "n%07d\t./f%d.c\t%d\t; f\n", i, i % 7, i);
        old += line;
    }
    const std::vector<std::string> parts = {"n0060000a\t./new.c\t1\t; f\n", "zz\t./new.c\t2\t; f\n"};
    for (const std::vector<std::string> &drop : {std::vector<std::string>{}, {"./f3.c"}}) {
        std::string want = merged(old, drop, parts);
        EXPECT_EQ(merged(old, drop, parts, true, nullptr, true), want);
        EXPECT_EQ(merged(old, drop, {}, true, nullptr, true), merged(old, drop, {}));
    }
}

TEST(TagsMerge, KeptOldLinesAndNewOnesInByteOrder) {
    std::string old = "a\t./x.c\t1\t; f\n"
                      "foo\t./gone.c\t3\t; f\n"
                      "foo\t./x.c\t10\t; f\n"
                      "foo_bar\t./x.c\t2\t; d\n"
                      "g\t./gone.c\t9\n"
                      "zed\t./y.c\t4\t;\tby\tmain\n";
    std::string want = "a\t./x.c\t1\t; f\n"
                       "foo\t./new.c\t5\t; f\n"
                       "foo\t./x.c\t10\t; f\n"
                       "foo\t./x.c\t10\t; f\n"  // identical lines both stay
                       "foo_bar\t./x.c\t2\t; d\n"
                       "zed\t./y.c\t4\t;\tby\tmain\n"
                       "zz\t./new.c\t1\t; f\n";
    EXPECT_EQ(merged(old, {"./gone.c"}, {"foo\t./new.c\t5\t; f\nfoo\t./x.c\t10\t; f\nzz\t./new.c\t1\t; f\n"}), want);
}

TEST(TagsMerge, EdgesOfTheOldFile) {
    std::string old = "b\t./b.c\t1\t; f\nc\t./c.c\t1\t; f\n";
    // Before all, after all, nothing new, nothing old, everything dropped.
    EXPECT_EQ(merged(old, {}, {"a\t./a.c\t1\t; f\n"}), "a\t./a.c\t1\t; f\n" + old);
    EXPECT_EQ(merged(old, {}, {"d\t./d.c\t1\t; f\n"}), old + "d\t./d.c\t1\t; f\n");
    EXPECT_EQ(merged(old, {"./c.c"}, {}), "b\t./b.c\t1\t; f\n");
    EXPECT_EQ(merged("", {}, {"a\t./a.c\t1\t; f\n"}), "a\t./a.c\t1\t; f\n");
    EXPECT_EQ(merged(old, {"./b.c", "./c.c"}, {}), "");
    // A path that is a prefix of a dropped one, or longer, stays.
    EXPECT_EQ(merged(old, {"./b.", "./c.cc", "b", "1"}, {}), old);
}

// The old file can stay when the dropped lines are exactly the new ones.
TEST(TagsMerge, TellsWhenTheLinesComeOutAsTheyWere) {
    std::string old = "a\t./x.c\t1\t; f\n"
                      "b\t./y.c\t2\t; f\n"
                      "b\t./y.c\t2\t; f\n"
                      "c\t./x.c\t3\t; f\n"
                      "d\t./z.c\t4\t; f\n";
    struct Case {
        std::vector<std::string> drop;
        std::string fresh;
        bool unchanged;
    } cases[] = {
        {{"./x.c"}, "a\t./x.c\t1\t; f\nc\t./x.c\t3\t; f\n", true},
        {{"./x.c", "./y.c"}, "a\t./x.c\t1\t; f\nb\t./y.c\t2\t; f\nb\t./y.c\t2\t; f\nc\t./x.c\t3\t; f\n", true},
        {{"./x.c"}, "a\t./x.c\t1\t; f\nc\t./x.c\t4\t; f\n", false},             // a line moved
        {{"./x.c"}, "a\t./x.c\t1\t; f\n", false},                                  // a line gone
        {{"./x.c"}, "a\t./x.c\t1\t; f\nc\t./x.c\t3\t; f\nz\t./x.c\t9\t; f\n", false},  // one more
        {{"./y.c"}, "b\t./y.c\t2\t; f\n", false},                                  // one of two twins
        {{"./x.c", "./gone.c"}, "a\t./x.c\t1\t; f\nc\t./x.c\t3\t; f\n", true},  // gone had no lines
        {{}, "a\t./x.c\t1\t; f\n", false},                                         // only added
        {{"./z.c"}, "", false},                                                   // only dropped
    };
    for (const Case &c : cases) {
        bool unchanged = !c.unchanged;
        std::string text = merged(old, c.drop, {c.fresh}, true, &unchanged);
        EXPECT_EQ(unchanged, c.unchanged) << c.fresh;
        EXPECT_EQ(unchanged, text == old) << c.fresh;
        EXPECT_EQ(again_without_merge(old, c.drop, c.fresh), c.unchanged) << c.fresh;
    }
}

TEST(TagsMerge, StreamsWithoutOldLines) {
    EXPECT_EQ(merged("", {}, {"b\tx\t1\n", "a\tx\t1\nc\tx\t1\n"}, false), "a\tx\t1\nb\tx\t1\nc\tx\t1\n");
}

// Random trees of lines: the merge equals a sort of what a full run has,
// whether the dropped lines are searched for by path (few paths) or found
// by reading every line's field (many), and a path in a later field never
// drops a line.
TEST(TagsMerge, RandomMergesEqualASortOfTheWhole) {
    std::mt19937 random(20);
    const char *names[] = {"a", "ab", "a_b", "A", "abc", "b", "main", "main2", "x"};
    const char *paths[] = {"./a.c", "./b.c", "./b.cc", "./d/a.c", "./a.c2", "a.c", "./e.py"};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> old_lines, new_lines, drop;
        for (const char *path : paths)
            if (random() % 3 == 0) drop.push_back(path);
        if (random() % 2)
            for (int k = 0; k < 9; ++k) drop.push_back("./pad" + std::to_string(k) + ".c");
        int n = random() % 40;
        for (int i = 0; i < n; ++i) {
            std::string line = std::string(names[random() % 9]) + "\t" + paths[random() % 7] + "\t" +
                               std::to_string(random() % 20);
            int tail = random() % 4;
            line += tail == 0   ? "\t; f\n"
                    : tail == 1 ? "\t;\tby\tf\n"
                    : tail == 2 ? "\t/^\t" + std::string(paths[random() % 7]) + "\t$/;\"\tf\n"
                                : "\n";
            old_lines.push_back(line);
        }
        // A third of the rounds give back what they drop, as a touched file does.
        bool again = random() % 3 == 0;
        if (again)
            for (const std::string &line : old_lines)
                if (std::find(drop.begin(), drop.end(), field_path(line)) != drop.end()) new_lines.push_back(line);
        int m = again ? random() % 2 : random() % 10;
        for (int i = 0; i < m; ++i)
            new_lines.push_back(std::string(names[random() % 9]) + "\t./new" + std::to_string(random() % 3) +
                                ".c\t" + std::to_string(random() % 20) + "\t; f\n");
        std::sort(old_lines.begin(), old_lines.end());
        std::vector<std::string> whole;
        for (const std::string &line : old_lines)
            if (std::find(drop.begin(), drop.end(), field_path(line)) == drop.end()) whole.push_back(line);
        whole.insert(whole.end(), new_lines.begin(), new_lines.end());
        std::sort(whole.begin(), whole.end());
        // The new lines come sorted in one to three parts.
        std::vector<std::vector<std::string>> parts(1 + random() % 3);
        for (const std::string &line : new_lines) parts[random() % parts.size()].push_back(line);
        std::vector<std::string> texts;
        for (auto &part : parts) {
            std::sort(part.begin(), part.end());
            texts.push_back(joined(part));
        }
        bool unchanged = false;
        ASSERT_EQ(merged(joined(old_lines), drop, texts, true, &unchanged), joined(whole)) << "round " << round;
        EXPECT_EQ(unchanged, whole == old_lines) << "round " << round;
        std::vector<std::string> sorted_new = new_lines;
        std::sort(sorted_new.begin(), sorted_new.end());
        if (!drop.empty() && drop.size() <= 8) {
            EXPECT_EQ(again_without_merge(joined(old_lines), drop, joined(sorted_new)), whole == old_lines)
                << "round " << round;
        }
    }
}

TEST(TagsMerge, LongRunsGoOutWhole) {
    // More than the output buffer of kept lines between two new ones.
    std::string old;
    for (int i = 0; i < 40000; ++i) old += "m" + std::to_string(100000 + i) + "\t./k.c\t1\t; f\n";
    std::string first = "a\t./n.c\t1\t; f\n", last = "z\t./n.c\t1\t; f\n";
    EXPECT_EQ(merged(old, {"./n.c"}, {first + last}), first + old + last);
}

TEST(TagsMerge, PathSetGrowsAndAnswersExactly) {
    PathSet set{};
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) paths.push_back("./dir/file" + std::to_string(i) + ".c");
    for (const std::string &path : paths) path_set_add(set, path);
    path_set_add(set, paths[0]);
    EXPECT_EQ(set.d_count, 1000u);
    for (const std::string &path : paths) EXPECT_TRUE(path_set_has(set, path));
    EXPECT_FALSE(path_set_has(set, "./dir/file1000.c"));
    EXPECT_FALSE(path_set_has(set, "./dir/file1.c "));
    EXPECT_FALSE(path_set_has(PathSet{}, "x"));
}
