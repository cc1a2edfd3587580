// Output and merge of sorted tag lines, for the full run and the update.
#include "tags_merge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "line_sort.h"

int write_all(int fd, const char *data, size_t length, off_t *offset) {
    while (length > 0) {
        ssize_t n = *offset < 0 ? write(fd, data, length) : pwrite(fd, data, length, *offset);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return -1;
        data += n;
        length -= n;
        if (*offset >= 0) *offset += n;
    }
    return 0;
}

static const size_t OUTPUT_BUFFER = 1 << 20;

void output_failed(LineOutput &out, const char *call, int error) {
    out.d_failed = -1;
    if (out.d_call) return;
    out.d_call = call;
    out.d_error = error;
}

LineOutput line_output(int fd, off_t offset) {
    LineOutput out = {fd, 0, static_cast<char *>(malloc(OUTPUT_BUFFER)), 0, offset, nullptr, 0};
    if (!out.d_buffer) output_failed(out, "malloc", ENOMEM);
    return out;
}

static void flush_bytes(LineOutput &out, const char *data, size_t length) {
    if (write_all(out.d_fd, data, length, &out.d_offset) != 0) output_failed(out, "write", errno);
}

void put_bytes(LineOutput &out, const char *data, size_t length) {
    if (out.d_used + length > OUTPUT_BUFFER) {
        flush_bytes(out, out.d_buffer, out.d_used);
        out.d_used = 0;
        if (length > OUTPUT_BUFFER) {
            flush_bytes(out, data, length);
            return;
        }
    }
    // An empty list's data may be null, which memcpy must not be given.
    if (!out.d_buffer || length == 0) return;
    memcpy(out.d_buffer + out.d_used, data, length);
    out.d_used += length;
}

int finish_output(LineOutput &out) {
    if (out.d_buffer) flush_bytes(out, out.d_buffer, out.d_used);
    free(out.d_buffer);
    out.d_buffer = nullptr;
    out.d_used = 0;
    return out.d_failed;
}

static const size_t STREAM_BUFFER = 1 << 20;

LineStream pipe_stream(int fd) {
    return LineStream{fd, static_cast<char *>(malloc(STREAM_BUFFER)), STREAM_BUFFER, 0, 0, 0, false};
}

LineStream block_stream(char *block, size_t length) { return LineStream{-1, block, length, 0, 0, length, true}; }

// Makes the next whole line the head, reading as needed; false at the end.
// A stream cut short within a line (its worker died) ends before that line.
static bool next_stream_line(LineStream &s) {
    for (;;) {
        const char *head = s.d_buffer + s.d_start;
        const void *nl = s.d_start < s.d_end ? memchr(head, '\n', s.d_end - s.d_start) : nullptr;
        if (nl) {
            s.d_next = static_cast<const char *>(nl) - s.d_buffer + 1;
            return true;
        }
        if (s.d_eof) return false;
        memmove(s.d_buffer, head, s.d_end - s.d_start);
        s.d_end -= s.d_start;
        s.d_start = 0;
        if (s.d_capacity - s.d_end < 65536) {
            char *grown = static_cast<char *>(realloc(s.d_buffer, s.d_capacity * 2));
            if (!grown) return false;
            s.d_buffer = grown;
            s.d_capacity *= 2;
        }
        ssize_t n = read(s.d_fd, s.d_buffer + s.d_end, s.d_capacity - s.d_end);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) s.d_eof = true;
        else s.d_end += n;
    }
}

static size_t path_hash(std::string_view path) { return std::hash<std::string_view>()(path); }

static void set_length_bit(PathSet &set, size_t length) { set.d_lengths[(length >> 6) & 63] |= 1ULL << (length & 63); }

void path_set_add(PathSet &set, std::string_view path) {
    if (path_set_has(set, path)) return;
    // At most half full, so that a probe soon meets a free slot.
    if (2 * (set.d_count + 1) > set.d_slots.size()) {
        std::vector<std::string_view> old;
        old.swap(set.d_slots);
        set.d_slots.assign(old.empty() ? 16 : 2 * old.size(), std::string_view());
        set.d_count = 0;
        for (std::string_view held : old)
            if (!held.empty()) path_set_add(set, held);
    }
    if (path.empty()) return;  // a tag line's file field is never empty
    size_t mask = set.d_slots.size() - 1, i = path_hash(path) & mask;
    while (!set.d_slots[i].empty()) i = (i + 1) & mask;
    set.d_slots[i] = path;
    ++set.d_count;
    set_length_bit(set, path.size());
}

bool path_set_has(const PathSet &set, std::string_view path) {
    size_t length = path.size();
    if (set.d_count == 0 || !(set.d_lengths[(length >> 6) & 63] & (1ULL << (length & 63)))) return false;
    size_t mask = set.d_slots.size() - 1;
    for (size_t i = path_hash(path) & mask; !set.d_slots[i].empty(); i = (i + 1) & mask)
        if (set.d_slots[i] == path) return true;
    return false;
}

// Whether the lines an update drops are exactly the lines it adds (files
// touched, or saved unchanged), so that the file would come out as it was.
// Both run in byte order, so the k-th dropped line must equal the k-th
// added one; those not yet paired wait in a queue, which is short unless
// the files differ, and then it is given up.
struct SameLines {
    bool d_same;
    bool d_waiting_dropped;  // what the queue holds: dropped or added lines
    std::deque<std::string> d_waiting;
    size_t d_waiting_bytes;
};

static const size_t SAME_WAITING_MAX = 1 << 20;

static void same_line(SameLines *same, bool dropped, const char *line, size_t length) {
    if (!same || !same->d_same) return;
    if (!same->d_waiting.empty() && same->d_waiting_dropped != dropped) {
        const std::string &first = same->d_waiting.front();
        same->d_same = first.size() == length && memcmp(first.data(), line, length) == 0;
        same->d_waiting_bytes -= first.size();
        same->d_waiting.pop_front();
        return;
    }
    same->d_waiting_dropped = dropped;
    same->d_waiting.emplace_back(line, length);
    same->d_waiting_bytes += length;
    if (same->d_waiting_bytes > SAME_WAITING_MAX) same->d_same = false;
}

// Runs of old lines this long are copied file to file by the kernel: no
// page of the mapping is touched, nor copied through this process.
static const size_t COPY_RANGE_MIN = 1 << 20;

static void put_old_run(LineOutput &out, const OldLines &old, const char *data, size_t length) {
    if (length < COPY_RANGE_MIN || old.d_fd < 0 || out.d_offset < 0 || out.d_failed) {
        put_bytes(out, data, length);
        return;
    }
    flush_bytes(out, out.d_buffer, out.d_used);
    out.d_used = 0;
    loff_t from = data - old.d_base, to = out.d_offset;
    while (length > 0) {
        ssize_t n = copy_file_range(old.d_fd, &from, out.d_fd, &to, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        length -= (size_t)n;
    }
    out.d_offset = to;
    // Where the kernel cannot copy between the two (another file system), the rest is written.
    if (length > 0) flush_bytes(out, data, length);
}

// With this few paths to drop, their lines are found by searching the old
// text for each path in its field, not by reading every line's field.
static const size_t DROP_SEARCH_MAX = 8;

// The starts of the lines in [from, to) whose file field is one of drop's
// paths, in order. REQUIRES: from is a line start.
static std::vector<const char *> dropped_lines(const PathSet &drop, const char *from, const char *to) {
    std::vector<const char *> starts;
    std::string needle;
    for (std::string_view path : drop.d_slots) {
        if (path.empty()) continue;
        needle.assign(1, '\t');
        needle.append(path.data(), path.size());
        for (const char *at = from; at < to;) {
            const char *hit = static_cast<const char *>(memmem(at, to - at, needle.data(), needle.size()));
            if (!hit) break;
            at = hit + 1;
            // The file field ends at a tab, or at the line's end in a call line without caller.
            const char *after = hit + needle.size();
            if (after >= to || (*after != '\t' && *after != '\n')) continue;
            const void *before = hit > from ? memrchr(from, '\n', hit - from) : nullptr;
            const char *start = before ? static_cast<const char *>(before) + 1 : from;
            // Only the line's first tab opens its file field; a name holds none.
            if (memchr(start, '\t', hit - start) != nullptr) continue;
            starts.push_back(start);
        }
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

// The old lines of the dropped paths, when they are few enough to be
// searched for, once over the whole old text; the merge takes them in order.
struct DroppedLines {
    bool d_searched;
    std::vector<const char *> d_starts;
    size_t d_next;
};

static DroppedLines find_dropped(const OldLines &old) {
    DroppedLines dropped = {false, {}, 0};
    if (old.d_drop->d_count == 0 || old.d_drop->d_count > DROP_SEARCH_MAX) return dropped;
    dropped.d_searched = true;
    dropped.d_starts = dropped_lines(*old.d_drop, old.d_text, old.d_text + old.d_length);
    return dropped;
}

// The end of the old line that starts at line.
static const char *old_line_end(const OldLines &old, const char *line) {
    const char *to = old.d_text + old.d_length;
    const char *nl = static_cast<const char *>(memchr(line, '\n', to - line));
    return nl ? nl + 1 : to;
}

// Whether block holds exactly the dropped lines, in order.
static bool dropped_again(const OldLines &old, const DroppedLines &dropped, const char *block, size_t length) {
    const char *at = block, *end = block + length;
    for (const char *line : dropped.d_starts) {
        size_t size = old_line_end(old, line) - line;
        if ((size_t)(end - at) < size || memcmp(at, line, size) != 0) return false;
        at += size;
    }
    return at == end;
}

bool old_lines_again(const OldLines &old, const char *block, size_t length) {
    DroppedLines dropped = find_dropped(old);
    return dropped.d_searched && dropped_again(old, dropped, block, length);
}

// Writes old's lines in [from, to) but those of dropped paths; the kept
// ones go out in runs, each straight from the old file when it is long.
// REQUIRES: from and to are line starts, and dropped's lines below from
// were taken.
static void put_kept(LineOutput &out, const OldLines &old, const char *from, const char *to, SameLines *same,
                     DroppedLines &dropped) {
    if (old.d_drop->d_count == 0) {
        put_old_run(out, old, from, to - from);
        return;
    }
    const char *run = from;
    if (dropped.d_searched) {
        for (; dropped.d_next < dropped.d_starts.size() && dropped.d_starts[dropped.d_next] < to; ++dropped.d_next) {
            const char *line = dropped.d_starts[dropped.d_next], *end = old_line_end(old, line);
            put_old_run(out, old, run, line - run);
            same_line(same, true, line, end - line);
            run = end;
        }
        put_old_run(out, old, run, to - run);
        return;
    }
    for (const char *line = from; line < to;) {
        const char *nl = static_cast<const char *>(memchr(line, '\n', to - line));
        const char *end = nl ? nl + 1 : to;
        const char *tab = static_cast<const char *>(memchr(line, '\t', end - line));
        const char *tab2 = tab ? static_cast<const char *>(memchr(tab + 1, '\t', end - tab - 1)) : nullptr;
        const char *field_end = tab2 ? tab2 : nl;  // a call line without caller ends after its line number
        if (tab && field_end && path_set_has(*old.d_drop, std::string_view(tab + 1, field_end - tab - 1))) {
            put_old_run(out, old, run, line - run);
            same_line(same, true, line, end - line);
            run = end;
        }
        line = end;
    }
    put_old_run(out, old, run, to - run);
}

// The first line start in [from, to) whose line is not below line (a
// line-feed-ended line): a bisection over byte offsets, each probe backing
// up to its line's start.
static const char *lower_bound_line(const char *from, const char *to, const char *line) {
    while (from < to) {
        const char *mid = from + (to - from) / 2;
        const void *before = mid > from ? memrchr(from, '\n', mid - from) : nullptr;
        const char *start = before ? static_cast<const char *>(before) + 1 : from;
        if (line_less(start, line)) {
            const void *nl = memchr(start, '\n', to - start);
            from = nl ? static_cast<const char *>(nl) + 1 : to;
        } else {
            to = start;
        }
    }
    return from;
}

// merge_streams, with old's dropped lines found already.
static void merge_with(LineOutput &out, std::vector<LineStream> &streams, const OldLines *old, bool *unchanged,
                       DroppedLines &dropped) {
    SameLines check = {true, false, {}, 0};
    SameLines *same = old && unchanged ? &check : nullptr;
    std::vector<LineStream *> live;
    for (LineStream &s : streams) {
        if (!s.d_buffer) {
            output_failed(out, "merge", ENOMEM);
        } else if (next_stream_line(s)) {
            live.push_back(&s);
        }
    }
    const char *kept = old ? old->d_text : nullptr, *old_end = old ? old->d_text + old->d_length : nullptr;
    while (!out.d_failed && !live.empty()) {
        size_t best = 0;
        for (size_t i = 1; i < live.size(); ++i)
            if (line_less(live[i]->d_buffer + live[i]->d_start, live[best]->d_buffer + live[best]->d_start))
                best = i;
        LineStream &s = *live[best];
        if (old) {
            // The old lines below this new one go first.
            const char *end = lower_bound_line(kept, old_end, s.d_buffer + s.d_start);
            put_kept(out, *old, kept, end, same, dropped);
            kept = end;
        }
        put_bytes(out, s.d_buffer + s.d_start, s.d_next - s.d_start);
        same_line(same, false, s.d_buffer + s.d_start, s.d_next - s.d_start);
        s.d_start = s.d_next;
        if (!next_stream_line(s)) live.erase(live.begin() + best);
    }
    if (old && !out.d_failed) put_kept(out, *old, kept, old_end, same, dropped);
    if (same) *unchanged = !out.d_failed && check.d_same && check.d_waiting.empty();
    // A stream left before its end ran out of memory for a long line.
    for (LineStream &s : streams) {
        if (s.d_buffer && !s.d_eof && !out.d_failed) output_failed(out, "merge", ENOMEM);
        free(s.d_buffer);
        s.d_buffer = nullptr;
    }
}

void merge_streams(LineOutput &out, std::vector<LineStream> &streams, const OldLines *old, bool *unchanged) {
    DroppedLines dropped = old ? find_dropped(*old) : DroppedLines{false, {}, 0};
    merge_with(out, streams, old, unchanged, dropped);
}

void merge_block_with_old(LineOutput &out, char *block, size_t length, const OldLines &old, bool *unchanged) {
    DroppedLines dropped = find_dropped(old);
    if (dropped.d_searched && dropped_again(old, dropped, block, length)) {
        *unchanged = true;
        free(block);
        return;
    }
    std::vector<LineStream> streams{block_stream(block, length)};
    merge_with(out, streams, &old, unchanged, dropped);
}

void put_merged(LineOutput &out, const std::vector<int> &outputs) {
    std::vector<LineStream> streams;
    for (int fd : outputs) streams.push_back(pipe_stream(fd));
    merge_streams(out, streams, nullptr, nullptr);
}
