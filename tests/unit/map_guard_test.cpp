// Files cut short while they are mapped (an editor saving in place, a build
// rewriting a header): the readers see zeros past the new end and go on,
// and a buffer condenses what the file still holds. Each test cuts the
// file itself between the mapping and the reads, so nothing races.
#include "map_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "condenser.h"
#include "env.h"
#include "line_map.h"
#include "lookup.h"

namespace {

std::string temp_file(const std::string &body) {
    std::string path = testing::TempDir() + "zk_guard_XXXXXX";
    int fd = mkstemp(&path[0]);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, body.data(), body.size()), (ssize_t)body.size());
    close(fd);
    return path;
}

// Functions f0, f1, ... one a line, up to at least size bytes.
std::string functions(size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += "int f" + std::to_string(i) + "(void) { return 0; }\n";
    return text;
}

std::string condensed(const std::string &source) {
    std::string out(source.size() * 2 + 1, '\0');
    LineMap map = LineMap();
    line_map_start(&map, (int)source.size());
    int n = tt_condense(source.c_str(), (int)source.size(), &out[0], &map);
    free(map.d_marks);
    return out.substr(0, n < 0 ? 0 : n);
}

long sum_bytes(const char *data, size_t size) {
    long sum = 0;
    for (size_t i = 0; i < size; ++i) sum += (unsigned char)data[i];
    return sum;
}

}  // namespace

// Cut at a page boundary, within a page and to nothing: every byte of the
// old length can still be read, the lost ones as zeros.
TEST(MapGuard, MappedFileCutShortReadsAsZeros) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t size = 5 << 20;
    for (off_t cut : {(off_t)(3 * page), (off_t)(3 * page + 100), (off_t)0}) {
        std::string path = temp_file(std::string(size, 'x'));
        int fd = 0, got = 0, map_len = 0;
        char *data = map_file(path.c_str(), &fd, &got, &map_len);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(truncate(path.c_str(), cut), 0);
        EXPECT_EQ(sum_bytes(data, size), (long)cut * 'x') << cut;
        EXPECT_EQ(data[size], 0);
        EXPECT_TRUE(map_guard_hit(data)) << cut;
        unmap_file(data, map_len);
        close(fd);

        MappedFile whole;
        ASSERT_EQ(truncate(path.c_str(), (off_t)size), 0);
        ASSERT_EQ(map_whole_file(path.c_str(), &whole), 0);
        ASSERT_EQ(truncate(path.c_str(), cut), 0);
        EXPECT_EQ(sum_bytes(whole.d_data, whole.d_size), (long)cut * 'x') << cut;
        EXPECT_TRUE(map_guard_hit(whole.d_data)) << cut;
        unmap_whole_file(&whole);
        unlink(path.c_str());
    }
}

// A large source cut short after it was mapped condenses as the bytes the
// file still holds, with a line map that fits them.
TEST(MapGuard, BufferCutShortCondensesWhatIsLeft) {
    init_env();
    std::string source = functions(5 << 20);
    for (size_t keep : {(size_t)0, source.find('\n', 4096) + 1, source.find('\n', 1 << 20) + 1}) {
        std::string path = temp_file(source);
        FileBuffer *buffer = file_buffer_new(path.c_str());
        ASSERT_EQ(file_buffer_read(buffer), 0);
        ASSERT_EQ(buffer->d_mapped, 1);
        ASSERT_EQ(truncate(path.c_str(), (off_t)keep), 0);
        ASSERT_NE(file_buffer_condense_source(buffer), nullptr) << keep;
        EXPECT_EQ(buffer->d_size, (int)keep);
        EXPECT_EQ(std::string(buffer->d_text, buffer->d_text_len), condensed(source.substr(0, keep))) << keep;
        EXPECT_EQ(buffer->d_mark_capacity - 1, (int)(std::count(source.begin(), source.begin() + keep, '\n') * 3));
        file_buffer_free(buffer);
        unlink(path.c_str());
    }
}

// Faults the guard does not own keep their old action: a page lost from a
// mapping that is not watched, and a SIGBUS sent by another process.
TEST(MapGuard, OtherBusErrorsStillEndTheProcess) {
    std::string path = temp_file(std::string(1 << 16, 'x'));
    int watched_fd = 0, watched_size = 0, watched_len = 0;
    char *watched = map_file(path.c_str(), &watched_fd, &watched_size, &watched_len);
    ASSERT_NE(watched, nullptr);  // the handler is installed
    auto ended_badly = [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); };
    EXPECT_EXIT(
        {
            int fd = open(path.c_str(), O_RDONLY);
            char *data = static_cast<char *>(mmap(nullptr, 1 << 16, PROT_READ, MAP_SHARED, fd, 0));
            if (!data || truncate(path.c_str(), 0) != 0) _exit(0);
            volatile char c = data[1 << 15];
            (void)c;
            _exit(0);
        },
        ended_badly, "");
    EXPECT_EXIT(
        {
            kill(getpid(), SIGBUS);
            _exit(0);
        },
        ended_badly, "");
    unmap_file(watched, watched_len);
    close(watched_fd);
    unlink(path.c_str());
}
