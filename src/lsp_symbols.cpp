// Definitions, references, hover, the symbols of a document and of the
// workspace, from the live "./tags" and "./call_tags".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "condenser.h"
#include "discover.h"
#include "env.h"
#include "lookup.h"
#include "lsp_answers.h"
#include "lsp_live.h"
#include "lsp_place.h"
#include "lsp_uri.h"
#include "statement.h"

// Workspace symbols: at most this many answers, from at most this many
// tags lines looked at.
enum { SYMBOLS_MAX = 300, SYMBOL_LINES_MAX = 5000 };
// Hover: the heads of at most this many definitions, each condensed from at
// most this many lines.
enum { HOVER_MAX = 3, HEAD_LINES_MAX = 20 };

static TextFile g_document, g_source;

// The places of the names of the word's definitions, added to locations.
static void add_definitions(const CursorWord &word, json *locations) {
    for (const TagEntry &tag : definitions_of_word(word)) {
        Place place = {tag.d_line - 1, 0, 0};
        if (text_load(&g_source, tag.d_file.c_str())) place = name_place(&g_source, tag.d_line, tag.d_name);
        locations->push_back(location_json(tag.d_file, place_range(place)));
    }
}

int answer_definition(const json &params, json *result) {
    DocumentPosition position;
    if (!read_document_position(params, &position)) return RPC_INVALID_PARAMS;
    *result = json::array();
    CursorWord word;
    if (word_under(position, &g_document, &word)) add_definitions(word, result);
    return 0;
}

// Every call of name in "./call_tags": runs of lines with the same file and
// line are one statement, whose calls found(file, line, count) is given,
// until found returns false.
template <typename Found>
static void for_call_statements(const std::string &name, Found found) {
    const MappedFile *calls = live_file(LIVE_CALL_TAGS);
    if (name.empty() || !calls->d_data) return;
    std::string key = name + '\t';
    long first = first_line_with(calls, key.data(), key.size());
    if (first < 0) return;
    size_t end = end_of_run(calls, (size_t)first, key.data(), key.size());
    TagEntry last, entry;
    int count = 0;
    for (size_t at = (size_t)first; at < end;) {
        size_t length = line_length(calls, at);
        bool ok = read_tag_entry(calls->d_data + at, length, &entry);
        at += length;
        if (!ok) continue;
        if (count > 0 && entry.d_file == last.d_file && entry.d_line == last.d_line) {
            ++count;
            continue;
        }
        if (count > 0 && !found(last.d_file, last.d_line, count)) return;
        last = entry;
        count = 1;
    }
    if (count > 0) found(last.d_file, last.d_line, count);
}

int answer_references(const json &params, json *result) {
    DocumentPosition position;
    bool declarations = false;
    if (!read_document_position(params, &position)) return RPC_INVALID_PARAMS;
    const json *context = member(params, "context");
    if (context && member(*context, "includeDeclaration") && !read_bool(*context, "includeDeclaration", &declarations))
        return RPC_INVALID_PARAMS;
    *result = json::array();
    CursorWord word;
    if (!word_under(position, &g_document, &word)) return 0;
    if (declarations) add_definitions(word, result);
    std::vector<Place> places;
    for_call_statements(word.d_name, [&](const std::string &file, int line, int count) {
        places.clear();
        if (text_load(&g_source, file.c_str())) call_places(&g_source, line, word.d_name, count, &places);
        else places.push_back({line - 1, 0, 0});
        for (const Place &place : places) result->push_back(location_json(file, place_range(place)));
        return result->size() < call_site_limit();
    });
    return 0;
}

// The language of a markdown code block for a file.
static const char *fence_language(const std::string &path) {
    switch (language_of_path(path.c_str())) {
    case LANG_CXX: return "cpp";
    case LANG_PERL: return "perl";
    case LANG_PYTHON: return "python";
    case LANG_RUBY: return "ruby";
    case LANG_PHP: return "php";
    case LANG_JAVA: return "java";
    case LANG_GO: return "go";
    case LANG_LUA: return "lua";
    default: return "";
    }
}

// The head of a definition: for C and C++ its condensed first statement
// (comments gone, blanks collapsed), else its first line.
static std::string definition_head(const TextFile *file, const TagEntry &tag) {
    int first, last;
    bool inside = definition_span(file, tag, &first, &last);
    std::string head;
    if (inside && is_cxx_path(tag.d_file.c_str())) {
        if (last > first + HEAD_LINES_MAX) last = first + HEAD_LINES_MAX;
        char *text;
        FileBuffer *buffer = condense_block(&file->d_source, first, last, &text);
        char *position = text, *statement;
        if (buffer && split_statement(&position, &statement) != 0) head = statement;
        file_buffer_free(buffer);
    }
    if (head.empty()) {
        const char *text;
        size_t length;
        if (text_line(file, first, &text, &length)) head.assign(text, length);
    }
    size_t begin = head.find_first_not_of(" \t"), end = head.find_last_not_of(" \t");
    return begin == std::string::npos ? std::string() : head.substr(begin, end - begin + 1);
}

static bool g_markdown;

void set_hover_markdown(bool markdown) { g_markdown = markdown; }

int answer_hover(const json &params, json *result) {
    DocumentPosition position;
    if (!read_document_position(params, &position)) return RPC_INVALID_PARAMS;
    *result = nullptr;
    CursorWord word;
    if (!word_under(position, &g_document, &word)) return 0;
    std::vector<TagEntry> tags = definitions_of_word(word);
    std::string text;
    for (size_t i = 0; i < tags.size() && i < HOVER_MAX; ++i) {
        const TagEntry &tag = tags[i];
        std::string head = text_load(&g_source, tag.d_file.c_str()) ? definition_head(&g_source, tag) : "";
        std::string where = std::string(plain_tree_path(tag.d_file.c_str())) + ":" + std::to_string(tag.d_line);
        if (!text.empty()) text += g_markdown ? "\n\n---\n\n" : "\n\n";
        if (g_markdown) text += "```" + std::string(fence_language(tag.d_file)) + "\n" + head + "\n```\n" + where;
        else text += head + "\n" + where;
    }
    if (tags.empty()) return 0;
    *result = {{"contents", {{"kind", g_markdown ? "markdown" : "plaintext"}, {"value", text}}},
               {"range", place_range(word.d_place)}};
    return 0;
}

// One symbol of a document with its span, before nesting.
struct DocumentEntry {
    TagEntry d_tag;
    int d_first, d_last;
    Place d_name;
};

static json symbol_json(const DocumentEntry &entry, const TextFile *file) {
    json range = span_range(file, entry.d_first, entry.d_last);
    Place name = entry.d_name;
    // The name's place must lie inside the range.
    if (name.d_line < entry.d_first || name.d_line > entry.d_last) name = {entry.d_first, 0, 0};
    return {{"name", entry.d_tag.d_name}, {"kind", symbol_kind(entry.d_tag.d_kind)}, {"range", range},
            {"selectionRange", place_range(name)}, {"children", json::array()}};
}

// The tags lines the extractor of the file's language writes for it.
static std::vector<TagEntry> tags_of_file(const std::string &path) {
    std::vector<TagEntry> tags;
    char *lines = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&lines, &size);
    if (!out) return tags;
    route_tags(path.c_str(), out);
    fclose(out);
    for (char *line = lines; line && line < lines + size;) {
        char *nl = static_cast<char *>(memchr(line, '\n', (size_t)(lines + size - line)));
        size_t length = nl ? (size_t)(nl - line) + 1 : (size_t)(lines + size - line);
        TagEntry tag;
        if (read_tag_entry(line, length, &tag)) tags.push_back(tag);
        line += length;
    }
    free(lines);
    return tags;
}

int answer_document_symbols(const json &params, json *result) {
    std::string uri, path;
    if (!read_document_uri(params, &uri)) return RPC_INVALID_PARAMS;
    *result = json::array();
    if (!tree_path_of_uri(uri, &path) || !text_load(&g_document, path.c_str())) return 0;
    std::vector<TagEntry> tags = tags_of_file(path);
    std::vector<DocumentEntry> entries;
    for (size_t i = 0; i < tags.size(); ++i) {
        const TagEntry &tag = tags[i];
        // A C++ definition "scope::name" is also written as "name" on the
        // same line: the document lists it once.
        if (i > 0 && tags[i - 1].d_line == tag.d_line && tags[i - 1].d_kind == tag.d_kind) {
            const std::string &before = tags[i - 1].d_name;
            if (before.size() > tag.d_name.size() + 2 &&
                before.compare(before.size() - tag.d_name.size() - 2, std::string::npos, "::" + tag.d_name) == 0)
                continue;
        }
        DocumentEntry entry = {tag, 0, 0, name_place(&g_document, tag.d_line, tag.d_name)};
        definition_span(&g_document, tag, &entry.d_first, &entry.d_last);
        entries.push_back(entry);
    }
    // Nested by their spans: a symbol holds those that begin inside it.
    std::stable_sort(entries.begin(), entries.end(), [](const DocumentEntry &a, const DocumentEntry &b) {
        return a.d_first != b.d_first ? a.d_first < b.d_first : a.d_last > b.d_last;
    });
    std::vector<json> stack;
    std::vector<int> stack_last;
    auto close_one = [&]() {
        json done = std::move(stack.back());
        stack.pop_back();
        stack_last.pop_back();
        (stack.empty() ? *result : stack.back()["children"]).push_back(std::move(done));
    };
    for (const DocumentEntry &entry : entries) {
        while (!stack.empty() && (entry.d_first > stack_last.back() || entry.d_last > stack_last.back())) close_one();
        stack.push_back(symbol_json(entry, &g_document));
        stack_last.push_back(entry.d_last);
    }
    while (!stack.empty()) close_one();
    return 0;
}

static char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// A candidate of the workspace symbols and its rank: the exact name, then
// names that begin with the query as typed, then the same without regard
// to case; shorter names first within each.
struct SymbolHit {
    int d_rank;
    TagEntry d_tag;
};

// Lines of the tags file that begin with prefix; each entry whose name
// passes keep goes to hits, up to *budget lines looked at.
template <typename Keep>
static void scan_prefix(const MappedFile *tags, const std::string &prefix, int *budget, Keep keep) {
    long first = first_line_with(tags, prefix.data(), prefix.size());
    if (first < 0) return;
    for (size_t at = (size_t)first; *budget > 0 && line_begins_with(tags, at, prefix.data(), prefix.size());) {
        size_t length = line_length(tags, at);
        --*budget;
        TagEntry tag;
        if (tags->d_data[at] != '!' && read_tag_entry(tags->d_data + at, length, &tag)) keep(tag);
        at += length;
    }
}

// How many leading bytes of the query take part in the case variants:
// every letter doubles the number of bisections.
enum { VARIANT_LETTERS_MAX = 10 };

int answer_workspace_symbols(const json &params, json *result) {
    std::string query;
    if (!read_string(params, "query", &query)) return RPC_INVALID_PARAMS;
    *result = json::array();
    const MappedFile *tags = live_file(LIVE_TAGS);
    if (!tags->d_data || query.find('\t') != std::string::npos || query.find('\n') != std::string::npos) return 0;
    std::vector<SymbolHit> hits;
    int budget = SYMBOL_LINES_MAX;
    scan_prefix(tags, query, &budget, [&](const TagEntry &tag) {
        hits.push_back({tag.d_name == query ? 0 : 1, tag});
    });
    // The case variants of the query's head, each bisected; the rest of the
    // query is compared without regard to case.
    size_t head = 0;
    int letters = 0;
    while (head < query.size() && letters < VARIANT_LETTERS_MAX) {
        if (fold(query[head]) != query[head] || (query[head] >= 'a' && query[head] <= 'z')) ++letters;
        ++head;
    }
    std::vector<size_t> letter_at;
    for (size_t i = 0; i < head; ++i)
        if ((query[i] >= 'a' && query[i] <= 'z') || (query[i] >= 'A' && query[i] <= 'Z')) letter_at.push_back(i);
    budget = SYMBOL_LINES_MAX;
    for (unsigned mask = 0; mask < (1u << letter_at.size()) && budget > 0; ++mask) {
        std::string variant = query.substr(0, head);
        for (size_t k = 0; k < letter_at.size(); ++k) {
            char c = fold(variant[letter_at[k]]);
            variant[letter_at[k]] = (mask >> k) & 1 ? (char)(c - 'a' + 'A') : c;
        }
        // The query as typed was scanned above.
        if (variant == query.substr(0, head) && head == query.size()) continue;
        scan_prefix(tags, variant, &budget, [&](const TagEntry &tag) {
            if (tag.d_name.size() < query.size() || tag.d_name.compare(0, query.size(), query) == 0) return;
            for (size_t i = head; i < query.size(); ++i)
                if (fold(tag.d_name[i]) != fold(query[i])) return;
            hits.push_back({tag.d_name.size() == query.size() ? 2 : 3, tag});
        });
    }
    std::stable_sort(hits.begin(), hits.end(), [](const SymbolHit &a, const SymbolHit &b) {
        if (a.d_rank != b.d_rank) return a.d_rank < b.d_rank;
        if (a.d_tag.d_name.size() != b.d_tag.d_name.size()) return a.d_tag.d_name.size() < b.d_tag.d_name.size();
        return a.d_tag.d_name < b.d_tag.d_name;
    });
    for (size_t i = 0; i < hits.size() && i < SYMBOLS_MAX; ++i) {
        const TagEntry &tag = hits[i].d_tag;
        int line = tag.d_line > 0 ? tag.d_line - 1 : 0;
        result->push_back({{"name", tag.d_name},
                           {"kind", symbol_kind(tag.d_kind)},
                           {"location", location_json(tag.d_file, range_json(line, 0, line, 0))}});
    }
    return 0;
}
