/*
 * Answers the server handlers' questions about names: which tags lines define a name, where the
 * name and its block stand in a loaded file, where calls stand in a statement, and which word a
 * position points at. Definitions come from the live tags mapping, found through first_line_with
 * and end_of_run with the name and a tab as the key. Places are turned into LSP columns through
 * make_place, so the Place, range and location builders all work in LSP units. The call site limit
 * is one setting for the whole process.
 */
#include "lsp_place.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "discover.h"
#include "env.h"
#include "lookup.h"
#include "lsp_live.h"
#include "lsp_uri.h"

// How far below its tag line a definition's name is looked for.
enum { NAME_LINES = 8, STATEMENT_LINES = 30 };

// The name is the text before the first tab, so a line without a tab is refused. clear_tag runs on
// both paths, after d_file has copied location.file.
bool read_tag_entry(const char *line, size_t length, TagEntry *entry) {
    TagLocation location = {};
    const char *tab = static_cast<const char *>(memchr(line, '\t', length));
    bool parsed = tab && parse_tag_line_n(line, length, nullptr, &location);
    if (parsed) {
        entry->d_name.assign(line, (size_t)(tab - line));
        entry->d_file = location.file;
        entry->d_line = location.line;
        entry->d_kind = tag_kind_letter(line, length);
    }
    clear_tag(&location);
    return parsed;
}

std::vector<TagEntry> definitions_of(const std::string &name) {
    std::vector<TagEntry> found;
    const MappedFile *tags = live_file(LIVE_TAGS);
    if (name.empty() || !tags->d_data) return found;
    // The tab ends the key, so looking up "foo" does not pick up the lines of "foobar".
    std::string key = name + '\t';
    long first = first_line_with(tags, key.data(), key.size());
    if (first < 0) return found;
    size_t end = end_of_run(tags, (size_t)first, key.data(), key.size());
    for (size_t at = (size_t)first; at < end;) {
        size_t length = line_length(tags, at);
        TagEntry entry;
        if (read_tag_entry(tags->d_data + at, length, &entry)) found.push_back(entry);
        at += length;
    }
    return found;
}

static bool same_path(const std::string &a, const std::string &b) {
    // Both paths go through plain_tree_path before strcmp, so only their plain forms have to
    // match.
    return strcmp(plain_tree_path(a.c_str()), plain_tree_path(b.c_str())) == 0;
}

std::vector<TagEntry> definitions_of_word(const CursorWord &word) {
    std::vector<TagEntry> found;
    // A qualified word looks up "scope::name" first and falls back to the bare name only when that
    // finds nothing; "A::run" with no such tag looks up "run".
    if (!word.d_qualified.empty()) found = definitions_of(word.d_qualified);
    if (found.empty()) found = definitions_of(word.d_name);
    // stable_partition moves the definitions in the word's own file to the front and keeps the
    // tags order within both groups; in_same_file relies on this.
    std::stable_partition(found.begin(), found.end(),
                          [&](const TagEntry &tag) { return same_path(tag.d_file, word.d_path); });
    return found;
}

size_t in_same_file(const std::vector<TagEntry> &tags, const std::string &path) {
    size_t n = 0;
    while (n < tags.size() && same_path(tags[n].d_file, path)) ++n;
    return n;
}

static size_t g_call_site_limit = CALL_SITES_DEFAULT;

void set_call_site_limit(size_t limit) { g_call_site_limit = limit; }
// A limit of 0 means no limit and is returned as SIZE_MAX, so callers can compare counts without a
// special case.
size_t call_site_limit() { return g_call_site_limit ? g_call_site_limit : SIZE_MAX; }

// SymbolKind of each kind letter of the tags file.
struct KindRow {
    char d_letter;
    int d_kind;
};
// Letters not listed here, and 0 for a line without one, fall through to 13 in symbol_kind.
static const KindRow g_kinds[] = {
    {'f', 12},  // Function
    {'c', 5},   // Class
    {'s', 23},  // Struct
    {'n', 3},   // Namespace
    {'t', 26},  // TypeParameter: LSP has no kind for a type alias
    {'d', 14},  // Constant: LSP has no kind for a macro
    {'p', 4},   // Package
    {'m', 2},   // Module
};

int symbol_kind(char kind) {
    for (const KindRow &row : g_kinds)
        if (row.d_letter == kind) return row.d_kind;
    return 13;  // Variable
}

json range_json(int line, size_t start, int end_line, size_t end) {
    return {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", end_line}, {"character", end}}}};
}

json place_range(const Place &place) { return range_json(place.d_line, place.d_start, place.d_line, place.d_end); }

json span_range(const TextFile *file, int first, int last) {
    const char *text;
    size_t length;
    // The end column is the LSP width of the last line. A last line outside the file gives column
    // 0.
    size_t end = text_line(file, last, &text, &length) ? lsp_column(text, length, length) : 0;
    return range_json(first, 0, last, end);
}

json location_json(const std::string &file, const json &range) {
    return {{"uri", uri_of_tree_path(file)}, {"range", range}};
}

// Columns come in as byte offsets into text and go out as LSP columns through lsp_column.
static Place make_place(const char *text, size_t length, int line, size_t start, size_t end) {
    return {line, lsp_column(text, length, start), lsp_column(text, length, end)};
}

Place name_place(const TextFile *file, int tag_line, const std::string &name) {
    // "scope::name" stands as itself, or as its last part in a class body.
    Place missing = {tag_line > 0 ? tag_line - 1 : 0, 0, 0};
    if (tag_line < 1 || tag_line > file->d_source.d_lines) return missing;
    std::string last = name;
    size_t scope = name.rfind("::");
    if (scope != std::string::npos) last = name.substr(scope + 2);
    for (const std::string &wanted : {name, last}) {
        for (int line = tag_line - 1; line < tag_line - 1 + NAME_LINES; ++line) {
            const char *text;
            size_t length;
            if (!text_line(file, line, &text, &length)) break;
            long at = find_word(text, length, wanted.data(), wanted.size(), 0, false);
            if (at >= 0) return make_place(text, length, line, (size_t)at, (size_t)at + wanted.size());
            // The head ends here: what follows is the body.
            if (memchr(text, '{', length) || memchr(text, ';', length)) break;
        }
        if (wanted == last) break;
    }
    return missing;
}

// Languages whose blocks close with a brace; the others span the head line.
static bool has_brace_blocks(const std::string &path) {
    int language = language_of_path(path.c_str());
    return language == LANG_CXX || language == LANG_JAVA || language == LANG_GO || language == LANG_PHP ||
           language == LANG_PERL;
}

bool definition_span(const TextFile *file, const TagEntry &tag, int *first, int *last) {
    *first = *last = tag.d_line > 0 ? tag.d_line - 1 : 0;
    // For a line out of range, first and last stay on the clamped tag line and false is returned.
    if (tag.d_line < 1 || tag.d_line > file->d_source.d_lines) return false;
    if (!has_brace_blocks(tag.d_file)) return true;
    // block_lines works on a copy of the SourceFile struct, not on file's own, and is told whether
    // the tag is a function ('f').
    SourceFile source = file->d_source;
    int head, end;
    // When block_lines finds no block, the span stays the tag line alone and true is still
    // returned.
    if (block_lines(&source, tag.d_line, tag.d_kind == 'f', &head, &end)) {
        *first = head;
        *last = end;
    }
    return true;
}

// True when a line ends a statement before the one looked for.
static bool ends_statement(const char *text, size_t length) {
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) --length;
    // A line ends the earlier statement when its last non-blank character is ;, { or }.
    return length > 0 && (text[length - 1] == ';' || text[length - 1] == '{' || text[length - 1] == '}');
}

void call_places(const TextFile *file, int line, const std::string &name, int count, std::vector<Place> *out) {
    std::vector<Place> found;
    // From the statement's last line upwards, to the end of the one before.
    for (int at = line - 1; at >= 0 && at > line - 1 - STATEMENT_LINES && (int)found.size() < count; --at) {
        const char *text;
        size_t length;
        if (!text_line(file, at, &text, &length)) break;
        if (at < line - 1 && ends_statement(text, length)) break;
        std::vector<Place> here;
        for (long hit = find_word(text, length, name.data(), name.size(), 0, true); hit >= 0;
             hit = find_word(text, length, name.data(), name.size(), (size_t)hit + name.size(), true))
            here.push_back(make_place(text, length, at, (size_t)hit, (size_t)hit + name.size()));
        // Hits from earlier lines go in front, so found stays in text order. With count 2, a last
        // line holding three calls leaves three places here, which the trim below cuts to the last
        // two.
        found.insert(found.begin(), here.begin(), here.end());
    }
    // Finding nothing still yields one place: the statement's last line at column 0.
    if (found.empty()) found.push_back({line > 0 ? line - 1 : 0, 0, 0});
    // The last ones found are those nearest the statement's end.
    if ((int)found.size() > count) found.erase(found.begin(), found.end() - count);
    out->insert(out->end(), found.begin(), found.end());
}

Place offset_place(const TextFile *file, size_t begin, size_t end) {
    const SourceFile &source = file->d_source;
    // The line that holds begin: the last start at or below it.
    int lo = 0, hi = source.d_lines - 1;
    while (lo < hi) {
        int mid = lo + (hi - lo + 1) / 2;
        if (source.d_starts[mid] <= begin) lo = mid;
        else hi = mid - 1;
    }
    const char *text;
    size_t length;
    if (!text_line(file, lo, &text, &length)) return {0, 0, 0};
    size_t start = begin - source.d_starts[lo];
    size_t stop = end - source.d_starts[lo];
    // end is clamped to the line, so a range that runs past its line stops at that line's end.
    if (stop > length) stop = length;
    return make_place(text, length, lo, start, stop);
}

bool word_under(const DocumentPosition &position, TextFile *file, CursorWord *word) {
    const char *text;
    size_t length;
    // The line number is checked against INT32_MAX before it is cast to int.
    if (!tree_path_of_uri(position.d_uri, &word->d_path) || !text_load(file, word->d_path.c_str()) ||
        position.d_line > (uint32_t)INT32_MAX || !text_line(file, (int)position.d_line, &text, &length))
        return false;
    // byte_column turns the LSP character into a byte offset. An offset equal to length (the
    // cursor just after the last character) still goes to word_at.
    size_t at = byte_column(text, length, position.d_character);
    size_t start, end;
    if (at > length || !word_at(text, length, at, &start, &end)) return false;
    word->d_name.assign(text + start, end - start);
    word->d_qualified.clear();
    // One scope word directly before "::" makes d_qualified: with the cursor on bar in
    // "Foo::bar(", it is "Foo::bar", and "A::B::c" gives "B::c". start >= 3 leaves room for a
    // character before the colons.
    if (start >= 3 && text[start - 1] == ':' && text[start - 2] == ':') {
        size_t scope_end = start - 2, scope_start;
        size_t scope_word_end;
        if (word_at(text, length, scope_end - 1, &scope_start, &scope_word_end) && scope_word_end == scope_end)
            word->d_qualified.assign(text + scope_start, end - scope_start);
    }
    word->d_place = make_place(text, length, (int)position.d_line, start, end);
    return true;
}
