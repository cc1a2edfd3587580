// The store of one process's tag lines and their sort.
#include "job_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "big_block.h"

// The tag lines of this process, kept in memory until they are sorted.
static char *g_lines;
static size_t g_lines_length;
static size_t g_lines_capacity;

static ssize_t append_lines(void *, const char *data, size_t size) {
    if (g_lines_length + size >= g_lines_capacity) {
        size_t capacity = std::max({g_lines_capacity * 2, g_lines_length + size + 1, (size_t)1 << 21});
        char *grown = static_cast<char *>(big_block_grow(g_lines, g_lines_capacity, capacity));
        if (!grown) return -1;
        g_lines = grown;
        g_lines_capacity = capacity;
    }
    memcpy(g_lines + g_lines_length, data, size);
    g_lines_length += size;
    return (ssize_t)size;
}

// Every line of a file repeats the file's path after its name; the lines are
// stored without it (half the memory on a kernel tree), and each file's
// lines form a segment that puts it back when they are sorted and written.
static std::vector<LineSegment> g_segments;

// Where each line of the file being stored has its first tab and its end,
// kept between files so that its room is taken once. A block that cannot
// grow keeps the file's lines with their path.
static size_t *g_line_cuts;
static size_t g_line_cuts_room;

static bool line_cuts_room(size_t wanted) {
    if (wanted <= g_line_cuts_room) return true;
    size_t room = std::max(wanted, g_line_cuts_room * 2);
    void *grown = realloc(g_line_cuts, room * sizeof(size_t));
    if (!grown) return false;
    g_line_cuts = static_cast<size_t *>(grown);
    g_line_cuts_room = room;
    return true;
}

void job_lines_file_done(const char *path) {
    size_t start = g_segments.empty() ? 0 : g_segments.back().d_end, end = g_lines_length;
    if (start == end) return;
    char *text = g_lines;
    size_t path_length = strlen(path);
    bool all = text[end - 1] == '\n';
    size_t cuts = 0;
    for (size_t at = start; all && at < end;) {
        const char *line = text + at;
        const char *tab = line;
        while (tab < text + end && *tab != '\t' && *tab != '\n') ++tab;
        // The path and its tab stand right after the name; a path holds no
        // line feed, so a match cannot pass the line's end.
        all = tab < text + end && *tab == '\t' && (size_t)(text + end - tab) > path_length + 1 &&
              memcmp(tab + 1, path, path_length) == 0 && tab[1 + path_length] == '\t';
        if (all) all = line_cuts_room(cuts + 2);
        if (!all) break;
        const char *after = tab + 2 + path_length;
        const char *nl = static_cast<const char *>(memchr(after, '\n', text + end - after));
        g_line_cuts[cuts++] = tab - text;
        g_line_cuts[cuts++] = nl - text;
        at = nl - text + 1;
    }
    if (!all) {
        g_segments.push_back(LineSegment{end, nullptr, 0});
        return;
    }
    size_t kept = start;
    for (size_t k = 0, at = start; k < cuts; k += 2) {
        size_t head = g_line_cuts[k] + 1 - at, rest = g_line_cuts[k + 1] + 1 - (g_line_cuts[k] + 1 + path_length);
        memmove(text + kept, text + at, head);
        memmove(text + kept + head, text + at + head + path_length, rest);
        kept += head + rest;
        at = g_line_cuts[k + 1] + 1;
    }
    g_lines_length = kept;
    g_segments.push_back(LineSegment{kept, strdup(path), path_length});
}

FILE *job_lines_open() {
    cookie_io_functions_t io = {nullptr, append_lines, nullptr, nullptr};
    return fopencookie(nullptr, "w", io);
}

// The records of the stored lines, sorted; no line is moved. The store
// always keeps one byte free for a final line feed.
SortedLine *job_lines_sort(size_t *n) {
    if (!g_lines) g_lines = static_cast<char *>(big_block_grow(nullptr, 0, g_lines_capacity = 1));
    if (!g_lines) return nullptr;
    char *text = g_lines;
    size_t length = g_lines_length;
    if (length > 0 && text[length - 1] != '\n') text[length++] = '\n';
    // The last segment takes whatever no file's segment holds.
    if (g_segments.empty() || g_segments.back().d_end < length) g_segments.push_back(LineSegment{length, nullptr, 0});
    return sort_lines(text, length, g_segments.data(), g_segments.size(), n);
}

void put_job_lines(LineOutput &out, const SortedLine *lines, size_t from, size_t to) {
    const LineSegment *segments = g_segments.data();
    for (size_t i = from; i < to; ++i) {
        const SortedLine &line = lines[i];
        const LineSegment &segment = segments[line.d_segment];
        size_t head = line_head_length(line, segments);
        put_bytes(out, line.d_line, head);
        if (segment.d_insert) put_bytes(out, segment.d_insert, segment.d_insert_length);
        put_bytes(out, line.d_line + head, line.d_length - head);
    }
}

std::string job_line_whole(const SortedLine &line) {
    std::string whole;
    const LineSegment &segment = g_segments[line.d_segment];
    size_t head = line_head_length(line, g_segments.data());
    whole.append(line.d_line, head);
    if (segment.d_insert) whole.append(segment.d_insert, segment.d_insert_length);
    whole.append(line.d_line + head, line.d_length - head);
    return whole;
}

size_t job_line_length(const SortedLine &line) {
    const LineSegment &segment = g_segments[line.d_segment];
    return line.d_length + (segment.d_insert ? segment.d_insert_length : 0);
}

void put_job_lines_sorted(LineOutput &out) {
    size_t n = 0;
    SortedLine *lines = job_lines_sort(&n);
    if (!lines) {
        output_failed(out, "sort", ENOMEM);
        return;
    }
    put_job_lines(out, lines, 0, n);
    free_sorted_lines(lines, n);
}

char *job_lines_block(size_t *length) {
    size_t n = 0;
    SortedLine *lines = job_lines_sort(&n);
    if (!lines) return nullptr;
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) total += job_line_length(lines[i]);
    char *block = static_cast<char *>(malloc(total + 1)), *at = block;
    for (size_t i = 0; block && i < n; ++i) {
        const SortedLine &line = lines[i];
        const LineSegment &segment = g_segments[line.d_segment];
        size_t head = line_head_length(line, g_segments.data());
        memcpy(at, line.d_line, head);
        at += head;
        if (segment.d_insert) {
            memcpy(at, segment.d_insert, segment.d_insert_length);
            at += segment.d_insert_length;
        }
        memcpy(at, line.d_line + head, line.d_length - head);
        at += line.d_length - head;
    }
    free_sorted_lines(lines, n);
    *length = total;
    return block;
}

void job_lines_release() {
    big_block_free(g_lines, g_lines_capacity);
    g_lines = nullptr;
    g_lines_length = g_lines_capacity = 0;
}
