// The two readers of an update over any bytes. An input whose first byte is
// even is a record of file stamps: decoding never reads past it, and what
// decodes encodes and decodes again to the same entries. An odd first byte
// makes the rest an old tags text, a list of paths to drop and new lines
// (the three parts cut at zero bytes): the merge of the kept old lines with
// the new ones, both sorted, must equal a sort of them, and a merge over
// the old text as it comes (unsorted, any lines) must stay within it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fuzz_support.h"
#include "tags_merge.h"
#include "tags_stamps.h"

static void record(const char *data, size_t size) {
    StampHeader header{};
    StampList list;
    if (stamps_decode(data, size, &header, &list) != 0) return;
    StampList first = list;
    std::string again = stamps_encode(header, list);
    StampHeader header2{};
    StampList second;
    if (stamps_decode(again.data(), again.size(), &header2, &second) != 0) abort();
    if (second.d_entries.size() != first.d_entries.size() || !same_stamp(header.d_tags, header2.d_tags) ||
        !same_options(header.d_options, header2.d_options))
        abort();
    // The entries come back sorted by path; compare them as sets.
    std::vector<std::string> a, b;
    for (const StampEntry &e : first.d_entries) a.push_back(std::string(stamp_path(first, e)) + std::to_string(e.d_stamp.d_size));
    for (const StampEntry &e : second.d_entries) b.push_back(std::string(stamp_path(second, e)) + std::to_string(e.d_stamp.d_size));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) abort();
}

static std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at) + "\n");
        at = nl + 1;
    }
    return lines;
}

static std::string file_field(const std::string &line) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return std::string();
    size_t end = line.find('\t', tab + 1);
    if (end == std::string::npos) end = line.size() - 1;
    return line.substr(tab + 1, end - tab - 1);
}

static std::string merged(const std::string &old, const PathSet &drop, const std::string &fresh) {
    OldLines lines{old.data(), old.size(), &drop, -1, old.data()};
    char *block = static_cast<char *>(malloc(fresh.size() + 1));
    memcpy(block, fresh.data(), fresh.size());
    std::vector<LineStream> streams{block_stream(block, fresh.size())};
    const char *path = fuzz_path("merged");
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) abort();
    LineOutput out = line_output(fd, 0);
    merge_streams(out, streams, &lines, nullptr);
    if (finish_output(out) != 0) abort();
    std::string text((size_t)out.d_offset, '\0');
    if (pread(fd, &text[0], text.size(), 0) != (ssize_t)text.size()) abort();
    close(fd);
    return text;
}

static void merge(const char *data, size_t size) {
    std::string input(data, size);
    size_t cut1 = input.find('\0'), cut2 = cut1 == std::string::npos ? cut1 : input.find('\0', cut1 + 1);
    std::string old_text = input.substr(0, cut1);
    std::string drops = cut1 == std::string::npos ? "" : input.substr(cut1 + 1, cut2 - cut1 - 1);
    std::string fresh_text = cut2 == std::string::npos ? "" : input.substr(cut2 + 1);
    std::vector<std::string> paths = lines_of(drops);
    PathSet drop{};
    for (std::string &path : paths) {
        path.pop_back();
        path_set_add(drop, path);
    }
    std::vector<std::string> old_lines = lines_of(old_text), fresh = lines_of(fresh_text);
    std::sort(old_lines.begin(), old_lines.end());
    std::sort(fresh.begin(), fresh.end());
    std::vector<std::string> whole;
    for (const std::string &line : old_lines)
        if (line.find('\t') == std::string::npos || !path_set_has(drop, file_field(line))) whole.push_back(line);
    whole.insert(whole.end(), fresh.begin(), fresh.end());
    std::sort(whole.begin(), whole.end());
    std::string old_sorted, fresh_sorted, want;
    for (const std::string &line : old_lines) old_sorted += line;
    for (const std::string &line : fresh) fresh_sorted += line;
    for (const std::string &line : whole) want += line;
    if (merged(old_sorted, drop, fresh_sorted) != want) abort();
    // As an update finds it: any order, but whole lines.
    if (!old_text.empty() && old_text.back() != '\n') old_text += '\n';
    merged(old_text, drop, fresh_sorted);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > FUZZ_MAX_INPUT) return 0;
    fuzz_setup();
    char *text = fuzz_copy(data + 1, size - 1);
    if (data[0] % 2 == 0) record(text, size - 1);
    else merge(text, size - 1);
    free(text);
    return 0;
}
