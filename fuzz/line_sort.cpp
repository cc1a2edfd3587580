// The tag-line sort over any lines, checked against a comparison sort of the
// whole lines. The first three bytes shape the input: bit 0 of the first
// stores lines without a path that their segment puts back, bit 1 puts the
// shared bytes after the path instead of in the name, its high four bits and
// the next two bytes (little-endian, times 16) give how many bytes the lines
// share: every line whose first byte is odd gets them in front (in front of
// its tail, after the path, with bit 1). So a few bytes of input make lines
// that agree for up to a megabyte. A line whose first byte has bit 1 set ends
// its segment. A line stored without its path has a tab after the path, as
// every tag line has.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "line_sort.h"
#include "support/fuzz_support.h"

// Bytes of shared text that all the lines of one input may hold together.
static const size_t SHARED_BUDGET = 1 << 22;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > FUZZ_MAX_INPUT || size < 3) return 0;
    bool with_paths = data[0] & 1, after_path = data[0] & 2;
    size_t shared_length = ((size_t)data[1] | (size_t)data[2] << 8) << 4 | (size_t)(data[0] >> 4);
    std::vector<std::string> given;
    for (size_t at = 3; at < size;) {
        const uint8_t *nl = static_cast<const uint8_t *>(memchr(data + at, '\n', size - at));
        size_t end = nl ? (size_t)(nl - data) : size;
        given.emplace_back(reinterpret_cast<const char *>(data + at), end - at);
        at = end + 1;
    }
    size_t sharing = 0;
    for (const std::string &line : given) sharing += !line.empty() && (line[0] & 1);
    if (sharing && shared_length > SHARED_BUDGET / sharing) shared_length = SHARED_BUDGET / sharing;
    std::string shared;
    for (size_t k = 0; k < shared_length; ++k) shared += "pq_"[k % 3];

    // Paths hold no tab and no line feed; one segment in four inserts none.
    const char *paths[] = {"./a.c", "./a.cc", "", nullptr};
    std::string text;
    std::vector<LineSegment> segments;
    std::vector<std::string> whole;
    size_t segment = 0;
    for (size_t i = 0; i < given.size(); ++i) {
        std::string line = given[i];
        bool shares = !line.empty() && (line[0] & 1);
        bool ends_segment = !line.empty() && (line[0] & 2);
        const char *path = with_paths ? paths[segment % 4] : nullptr;
        // A line that gets a path has the tab it goes after, and the tab
        // that follows it in a tag line.
        size_t tab = line.find('\t');
        if (with_paths) {
            if (tab == std::string::npos) tab = line.size(), line += '\t';
            line.insert(tab + 1, "\t");
        }
        if (shares) line.insert(!after_path || tab == std::string::npos ? 0 : with_paths ? tab + 2 : tab + 1, shared);
        text += line + "\n";
        if (path) {
            tab = line.find('\t');
            whole.push_back(line.substr(0, tab + 1) + path + line.substr(tab + 1) + "\n");
        } else {
            whole.push_back(line + "\n");
        }
        if (ends_segment || i + 1 == given.size()) {
            segments.push_back(LineSegment{text.size(), path, path ? strlen(path) : 0});
            ++segment;
        }
    }
    if (segments.empty()) segments.push_back(LineSegment{0, nullptr, 0});

    size_t n = 0;
    SortedLine *lines = sort_lines(text.data(), text.size(), segments.data(), segments.size(), &n);
    if (!lines || n != whole.size()) abort();
    std::sort(whole.begin(), whole.end());
    for (size_t i = 0; i < n; ++i) {
        const LineSegment &part = segments[lines[i].d_segment];
        size_t head = line_head_length(lines[i], segments.data());
        std::string line(lines[i].d_line, head);
        if (part.d_insert) line.append(part.d_insert, part.d_insert_length);
        line.append(lines[i].d_line + head, lines[i].d_length - head);
        if (line != whole[i]) abort();
    }
    free_sorted_lines(lines, n);
    return 0;
}
