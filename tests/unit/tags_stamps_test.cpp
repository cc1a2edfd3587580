/*
 * Tests the stamp record kept for each source path and the header that comes with it. It covers
 * encoding a StampList to bytes and decoding it back sorted by path, and refusal of damaged bytes.
 * It also checks writing the record beside a tags file and reading it back, and taking stamps from
 * stat or a path. Racy stamps are marked so they match no file, far times are clamped, and
 * coverage of paths follows the current mode. Stamps carry five fields compared by same_stamp:
 * size first, then mtime and ctime in nanoseconds, then two more.
 */
#include "tags_stamps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "env.h"

static StampList sample_list() {
    StampList list;
    // Out of order, sharing prefixes, an absent file, times before 1970 and
    // a ctime before its mtime, numbers near the ends of their range.
    stamp_add(list, "./drivers/net/b.c", FileStamp{10, 1700000000123456789, 1700000000123456789, 77, 2049});
    stamp_add(list, "./drivers/net/a.c", FileStamp{0, -5, 1700000000000000000, ~0ULL - 1, 2049});
    // A size of STAMP_ABSENT with the other fields zero marks a path whose file did not exist.
    stamp_add(list, "./missing.c", FileStamp{STAMP_ABSENT, 0, 0, 0, 0});
    stamp_add(list, "./drivers/a.h", FileStamp{~0ULL - 1, INT64_MAX, INT64_MIN, 1, 0});
    stamp_add(list, "x.c", FileStamp{5, 3, 2, 1, ~0ULL});
    return list;
}

static StampHeader sample_header() {
    // The header holds the tags file's own stamp and four option values, each of which
    // same_options compares.
    return StampHeader{FileStamp{123456, 1700000001000000001, 0, 99, 2049}, StampOptions{11, 0x40, 2, 1}};
}

TEST(TagsStamps, RoundTripKeepsEveryFieldSortedByPath) {
    StampList list = sample_list();
    StampHeader header = sample_header();
    std::string bytes = stamps_encode(header, list);
    StampHeader got_header{};
    StampList got;
    // stamps_decode returns 0 on success and fills both the header and the list.
    ASSERT_EQ(stamps_decode(bytes.data(), bytes.size(), &got_header, &got), 0);
    EXPECT_TRUE(same_stamp(got_header.d_tags, header.d_tags));
    EXPECT_TRUE(same_options(got_header.d_options, header.d_options));
    // Decoded entries come back in byte order of path: "./drivers/a.h" precedes "./drivers/net/"
    // because 'a' < 'n', and "x.c" comes last because 'x' sorts after '.'.
    const char *order[] = {"./drivers/a.h", "./drivers/net/a.c", "./drivers/net/b.c", "./missing.c", "x.c"};
    StampList want = sample_list();
    ASSERT_EQ(got.d_entries.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(stamp_path(got, got.d_entries[i]), order[i]);
        // The input list is out of order, so each decoded entry is matched to its original by
        // path.
        for (const StampEntry &w : want.d_entries) {
            if (stamp_path(want, w) != order[i]) continue;
            EXPECT_TRUE(same_stamp(w.d_stamp, got.d_entries[i].d_stamp)) << order[i];
        }
    }
}

TEST(TagsStamps, EmptyListRoundTrips) {
    StampList list;
    std::string bytes = stamps_encode(sample_header(), list);
    StampHeader header{};
    StampList got;
    // A leftover entry in the target list must not survive decoding: decode replaces the list's
    // contents.
    stamp_add(got, "stale", FileStamp{});
    ASSERT_EQ(stamps_decode(bytes.data(), bytes.size(), &header, &got), 0);
    EXPECT_TRUE(got.d_entries.empty());
}

TEST(TagsStamps, DamagedRecordsAreRefused) {
    StampList list = sample_list();
    std::string bytes = stamps_encode(sample_header(), list);
    StampHeader header;
    StampList got;
    // Every shorter prefix of the record, from zero bytes up, must be refused with -1.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_EQ(stamps_decode(bytes.data(), cut, &header, &got), -1) << "cut at " << cut;
    // Flipping one bit of any single byte must also be refused, so a change anywhere in the record
    // is noticed.
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string flipped = bytes;
        flipped[i] ^= 0x10;
        EXPECT_EQ(stamps_decode(flipped.data(), flipped.size(), &header, &got), -1) << "byte " << i;
    }
    std::string longer = bytes + "x";
    // An extra trailing byte and a null buffer are refused too.
    EXPECT_EQ(stamps_decode(longer.data(), longer.size(), &header, &got), -1);
    EXPECT_EQ(stamps_decode(nullptr, 0, &header, &got), -1);
}

TEST(TagsStamps, EachFieldTellsAChange) {
    FileStamp base{10, 20, 30, 40, 50};
    // Each case changes one of the five fields by one, so no field is left out of same_stamp.
    FileStamp changed[] = {{11, 20, 30, 40, 50}, {10, 21, 30, 40, 50}, {10, 20, 31, 40, 50},
                           {10, 20, 30, 41, 50}, {10, 20, 30, 40, 51}};
    EXPECT_TRUE(same_stamp(base, base));
    for (const FileStamp &other : changed) EXPECT_FALSE(same_stamp(base, other));
    StampOptions options{11, 0, 1, 0};
    StampOptions other_options[] = {{8, 0, 1, 0}, {11, 0x40, 1, 0}, {11, 0, 2, 0}, {11, 0, 1, 1}};
    for (const StampOptions &other : other_options) EXPECT_FALSE(same_options(options, other));
}

TEST(TagsStamps, WrittenBesideTheTagsFileAndReadBack) {
    char dir[] = "/tmp/zk_stamps_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string tags = std::string(dir) + "/tags";
    StampList list = sample_list();
    StampHeader header = sample_header();
    // stamps_write puts the record at the tags path with ".stamps" appended.
    ASSERT_EQ(stamps_write(tags.c_str(), header, list), 0);
    struct stat st;
    ASSERT_EQ(stat((tags + ".stamps").c_str(), &st), 0);
    StampHeader got_header;
    StampList got;
    ASSERT_EQ(stamps_read(tags.c_str(), &got_header, &got), 0);
    EXPECT_EQ(got.d_entries.size(), 5u);
    // With no record beside the given tags path, stamps_read returns -1.
    EXPECT_EQ(stamps_read((std::string(dir) + "/call_tags").c_str(), &got_header, &got), -1);
    // Only the record is left: its temporary file went by rename.
    std::string listing = std::string("ls -A ") + dir + " > " + dir + "/ls";
    ASSERT_EQ(system(listing.c_str()), 0);
    FILE *ls = fopen((std::string(dir) + "/ls").c_str(), "r");
    char line[256];
    std::string names;
    while (fgets(line, sizeof line, ls)) names += line;
    fclose(ls);
    // ls -A also lists hidden names, so a leftover temporary file of any name would appear here.
    EXPECT_EQ(names, "ls\ntags.stamps\n");
    std::string clean = std::string("rm -rf ") + dir;
    ASSERT_EQ(system(clean.c_str()), 0);
}

TEST(TagsStamps, StampOfPathFollowsLinksAndMarksMissingFiles) {
    char dir[] = "/tmp/zk_stamps_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/a.c", link = std::string(dir) + "/b.c";
    FILE *f = fopen(file.c_str(), "w");
    fputs("int x;\n", f);
    fclose(f);
    ASSERT_EQ(symlink("a.c", link.c_str()), 0);
    // stamp_of_path follows the symlink, so link and target give identical stamps; the size 7 is
    // the length of "int x;\n".
    FileStamp a = stamp_of_path(file.c_str()), b = stamp_of_path(link.c_str());
    EXPECT_EQ(a.d_size, 7u);
    EXPECT_TRUE(same_stamp(a, b));
    EXPECT_EQ(stamp_of_path((std::string(dir) + "/none.c").c_str()).d_size, STAMP_ABSENT);
    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

TEST(TagsStamps, RecentStampsMatchNoFileAfterwards) {
    StampList list;
    // Only "old.c" has both times before the clock value 5000; the other two each have one time
    // equal to it.
    FileStamp old{10, 1000, 1000, 7, 8}, recent_ctime{10, 1000, 5000, 7, 8}, recent_mtime{10, 5000, 1000, 7, 8};
    stamp_add(list, "old.c", old);
    stamp_add(list, "ctime.c", recent_ctime);
    stamp_add(list, "mtime.c", recent_mtime);
    stamp_add(list, "absent.c", FileStamp{STAMP_ABSENT, 0, 0, 0, 0});
    // Stamps with mtime or ctime at or after the given clock are altered so they equal no real
    // file; old and absent stamps stay as they were.
    stamps_mark_racy(list, 5000);
    EXPECT_TRUE(same_stamp(list.d_entries[0].d_stamp, old));
    EXPECT_FALSE(same_stamp(list.d_entries[1].d_stamp, recent_ctime));
    EXPECT_FALSE(same_stamp(list.d_entries[2].d_stamp, recent_mtime));
    EXPECT_TRUE(same_stamp(list.d_entries[3].d_stamp, FileStamp{STAMP_ABSENT, 0, 0, 0, 0}));
    // The mark survives the record.
    std::string bytes = stamps_encode(sample_header(), list);
    StampHeader header;
    StampList got;
    ASSERT_EQ(stamps_decode(bytes.data(), bytes.size(), &header, &got), 0);
    for (const StampEntry &entry : got.d_entries) {
        if (stamp_path(got, entry) != "ctime.c") continue;
        EXPECT_FALSE(same_stamp(entry.d_stamp, recent_ctime));
    }
    // stamp_clock_now counts nanoseconds since 1970, so it is past 1700000000 seconds scaled by a
    // billion.
    EXPECT_GT(stamp_clock_now(), 1700000000LL * 1000000000);
}

// Times past what nanoseconds since 1970 hold (after 2262, before 1677)
// stay in range: one in the far future is later than any run, so its file
// is read again by every update.
TEST(TagsStamps, TimesBeyondNanosecondsAreHeldAtTheEnds) {
    // 9223372036 s plus 854775807 ns is exactly INT64_MAX, and one nanosecond more is clamped to
    // it. The low end is held at INT64_MIN + 1, not INT64_MIN. -1 s plus 999999999 ns gives -1 ns.
    struct Case {
        long long seconds;
        long nanoseconds;
        int64_t want;
    } cases[] = {
        {13569465600LL, 5, INT64_MAX},           // 2400
        {-13569465600LL, 5, INT64_MIN + 1},      // 1540
        {9223372036LL, 854775807, INT64_MAX},    // the last nanosecond held
        {9223372036LL, 854775808, INT64_MAX},    // one past it
        {1700000000LL, 123, 1700000000000000123},
        {-1, 999999999, -1},
    };
    for (const Case &c : cases) {
        struct stat st {};
        st.st_mtim.tv_sec = (time_t)c.seconds;
        st.st_mtim.tv_nsec = c.nanoseconds;
        // ctime copies mtime, so both conversions are checked with the same values.
        st.st_ctim = st.st_mtim;
        FileStamp stamp = stamp_of_stat(st);
        EXPECT_EQ(stamp.d_mtime_ns, c.want) << c.seconds;
        EXPECT_EQ(stamp.d_ctime_ns, c.want) << c.seconds;
    }
    StampList list;
    struct stat future {};
    future.st_mtim.tv_sec = (time_t)13569465600LL;
    FileStamp stamp = stamp_of_stat(future);
    stamp_add(list, "future.c", stamp);
    // The far-future mtime was clamped to INT64_MAX, later than the clock, so the entry is marked
    // racy.
    stamps_mark_racy(list, stamp_clock_now());
    EXPECT_FALSE(same_stamp(list.d_entries[0].d_stamp, stamp));
}

TEST(TagsStamps, CoverFollowsTheMode) {
    if (!get_env()) init_env();
    Env *env = get_env();
    int mode = env->d_mode;
    // In MODE_MAKE_CTAGS, ".py" and ".c" paths are covered, ".txt" is not, and neither is a path
    // holding a tab.
    env->d_mode = MODE_MAKE_CTAGS;
    EXPECT_TRUE(stamps_cover("./a.py"));
    EXPECT_TRUE(stamps_cover("./a.c"));
    EXPECT_FALSE(stamps_cover("./a.txt"));
    EXPECT_FALSE(stamps_cover("./a\tb.c"));
    // In MODE_CALL_TAGS a ".py" path is not covered while ".hpp" is; the saved mode is put back
    // afterwards.
    env->d_mode = MODE_CALL_TAGS;
    EXPECT_FALSE(stamps_cover("./a.py"));
    EXPECT_TRUE(stamps_cover("./a.hpp"));
    env->d_mode = mode;
}
