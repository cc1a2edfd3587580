// The call hierarchy: the items of the functions under a position, their
// callers from the live "./call_tags" and their callees from their bodies,
// found as the forward call tree finds them, each with the places of the
// calls.
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "condenser.h"
#include "discover.h"
#include "lookup.h"
#include "lsp_answers.h"
#include "lsp_live.h"
#include "lsp_place.h"
#include "lsp_uri.h"
#include "tree.h"

static TextFile g_document, g_calls, g_definitions;

// The file of path: g_calls when it holds it already, else g_definitions
// loaded with it; null when it cannot be read.
static const TextFile *definition_file(const std::string &path) {
    if (text_holds(&g_calls, path)) return &g_calls;
    return text_load(&g_definitions, path.c_str()) ? &g_definitions : nullptr;
}

// An item for a definition; file holds the definition's file.
static json definition_item(const TagEntry &tag, const TextFile *file) {
    int first, last;
    definition_span(file, tag, &first, &last);
    Place name = name_place(file, tag.d_line, tag.d_name);
    if (name.d_line < first || name.d_line > last) name = {first, 0, 0};
    return {{"name", tag.d_name},
            {"kind", symbol_kind(tag.d_kind)},
            {"detail", plain_tree_path(tag.d_file.c_str())},
            {"uri", uri_of_tree_path(tag.d_file)},
            {"range", span_range(file, first, last)},
            {"selectionRange", place_range(name)},
            {"data", {{"file", tag.d_file}, {"line", tag.d_line}, {"kind", std::string(1, tag.d_kind)}}}};
}

// An item for a name without a definition, at a place where it is used.
static json place_item(const std::string &name, const std::string &file, const Place &place) {
    return {{"name", name}, {"kind", symbol_kind('f')}, {"uri", uri_of_tree_path(file)},
            {"range", place_range(place)}, {"selectionRange", place_range(place)}};
}

// The definition of name that a use in file at line most likely means: the
// nearest one above it in that file (a static function), else one in that
// file, else the first. False when there is none.
static bool nearest_definition(const std::string &name, const std::string &file, int line, TagEntry *out) {
    std::vector<TagEntry> tags = definitions_of(name);
    if (tags.empty()) return false;
    const TagEntry *best = nullptr;
    for (const TagEntry &tag : tags) {
        if (strcmp(plain_tree_path(tag.d_file.c_str()), plain_tree_path(file.c_str())) != 0) continue;
        if (!best || (tag.d_line <= line && (best->d_line > line || tag.d_line > best->d_line))) best = &tag;
    }
    *out = best ? *best : tags[0];
    return true;
}

static bool callable(char kind) { return kind == 'f' || kind == 'd'; }

static bool has_calls(const std::string &name) {
    const MappedFile *calls = live_file(LIVE_CALL_TAGS);
    std::string key = name + '\t';
    return calls->d_data && first_line_with(calls, key.data(), key.size()) >= 0;
}

int answer_prepare_call_hierarchy(const json &params, json *result) {
    DocumentPosition position;
    if (!read_document_position(params, &position)) return RPC_INVALID_PARAMS;
    *result = nullptr;
    CursorWord word;
    if (!word_under(position, &g_document, &word)) return 0;
    json items = json::array();
    std::vector<TagEntry> tags = definitions_of_word(word);
    // A function defined in the document itself is the one meant there.
    size_t own = in_same_file(tags, word.d_path);
    if (own > 0) tags.resize(own);
    for (const TagEntry &tag : tags)
        if (callable(tag.d_kind) && text_load(&g_definitions, tag.d_file.c_str()))
            items.push_back(definition_item(tag, &g_definitions));
    // A library function has callers but no definition: it is where it is used.
    if (items.empty() && has_calls(word.d_name)) items.push_back(place_item(word.d_name, word.d_path, word.d_place));
    if (!items.empty()) *result = items;
    return 0;
}

// The name of a CallHierarchyItem and, from its data, the definition it
// stands for (d_line 0 when it has none).
static bool read_item(const json &params, TagEntry *tag) {
    const json *item = member(params, "item");
    if (!item || !read_string(*item, "name", &tag->d_name)) return false;
    tag->d_file.clear();
    tag->d_line = 0;
    tag->d_kind = 'f';
    const json *data = member(*item, "data");
    uint32_t line;
    std::string kind;
    if (data && read_string(*data, "file", &tag->d_file) && read_uint(*data, "line", &line) && line > 0 &&
        line <= (uint32_t)INT32_MAX) {
        tag->d_line = (int)line;
        if (read_string(*data, "kind", &kind) && kind.size() == 1) tag->d_kind = kind[0];
    }
    // An item of another server: its place names the definition.
    std::string uri, path;
    const json *selection = member(*item, "selectionRange");
    const json *start = selection ? member(*selection, "start") : nullptr;
    if (tag->d_line == 0 && read_string(*item, "uri", &uri) && start && read_uint(*start, "line", &line) &&
        tree_path_of_uri(uri, &path) && line < (uint32_t)INT32_MAX)
        nearest_definition(tag->d_name, path, (int)line + 1, tag);
    return true;
}

// The callers of one name in one file, in the order first met.
struct CallerGroup {
    std::string d_caller;
    std::string d_file;
    int d_first_line;
    std::vector<std::pair<int, int>> d_statements;  // line, number of calls
};

int answer_incoming_calls(const json &params, json *result) {
    TagEntry callee;
    if (!read_item(params, &callee)) return RPC_INVALID_PARAMS;
    *result = json::array();
    const MappedFile *calls = live_file(LIVE_CALL_TAGS);
    if (!calls->d_data) return 0;
    std::string key = callee.d_name + '\t';
    long first = first_line_with(calls, key.data(), key.size());
    if (first < 0) return 0;
    size_t end = end_of_run(calls, (size_t)first, key.data(), key.size());
    // A call in a file that defines the name itself means that definition
    // (a static function): of such files only the item's own is kept.
    std::set<std::string> defining;
    if (!callee.d_file.empty())
        for (const TagEntry &tag : definitions_of(callee.d_name))
            if (strcmp(plain_tree_path(tag.d_file.c_str()), plain_tree_path(callee.d_file.c_str())) != 0)
                defining.insert(plain_tree_path(tag.d_file.c_str()));
    std::vector<CallerGroup> groups;
    std::unordered_map<std::string, size_t> group_of;  // caller TAB file -> index
    TagEntry site;
    size_t sites = 0;
    for (size_t at = (size_t)first; at < end && sites < call_site_limit();) {
        const char *line = calls->d_data + at;
        size_t length = line_length(calls, at);
        at += length;
        const char *mark = static_cast<const char *>(memmem(line, length, "\tby\t", 4));
        // Calls outside any function have no caller to show.
        if (!mark || !read_tag_entry(line, length, &site)) continue;
        if (!defining.empty() && defining.count(plain_tree_path(site.d_file.c_str()))) continue;
        ++sites;
        const char *caller = mark + 4;
        size_t caller_length = (size_t)(line + length - caller);
        while (caller_length > 0 && (caller[caller_length - 1] == '\n' || caller[caller_length - 1] == '\r'))
            --caller_length;
        std::string name(caller, caller_length);
        auto found = group_of.emplace(name + '\t' + site.d_file, groups.size());
        if (found.second) groups.push_back({name, site.d_file, site.d_line, {}});
        CallerGroup &group = groups[found.first->second];
        if (!group.d_statements.empty() && group.d_statements.back().first == site.d_line) ++group.d_statements.back().second;
        else group.d_statements.push_back({site.d_line, 1});
        if (site.d_line < group.d_first_line) group.d_first_line = site.d_line;
    }
    std::vector<Place> places;
    for (const CallerGroup &group : groups) {
        places.clear();
        bool readable = text_load(&g_calls, group.d_file.c_str());
        for (const std::pair<int, int> &statement : group.d_statements) {
            if (readable) call_places(&g_calls, statement.first, callee.d_name, statement.second, &places);
            else places.push_back({statement.first - 1, 0, 0});
        }
        json ranges = json::array();
        for (const Place &place : places) ranges.push_back(place_range(place));
        TagEntry definition;
        const TextFile *file = nullptr;
        json call = json::object();
        if (nearest_definition(group.d_caller, group.d_file, group.d_first_line, &definition))
            file = definition_file(definition.d_file);
        call["from"] = file ? definition_item(definition, file) : place_item(group.d_caller, group.d_file, places[0]);
        call["fromRanges"] = std::move(ranges);
        result->push_back(std::move(call));
    }
    return 0;
}

// The calls of a body as the forward tree finds them: (callee, statement).
struct BodyCalls {
    std::vector<std::pair<std::string, int>> d_calls;
};

static void keep_call(void *context, const char *callee, int statement) {
    static_cast<BodyCalls *>(context)->d_calls.emplace_back(callee, statement);
}

// One callee of a body and the places of its calls, in the order first met.
struct CalleeGroup {
    std::string d_name;
    std::vector<Place> d_places;
};

int answer_outgoing_calls(const json &params, json *result) {
    TagEntry caller;
    if (!read_item(params, &caller)) return RPC_INVALID_PARAMS;
    *result = json::array();
    if (caller.d_line == 0 || !is_cxx_path(caller.d_file.c_str()) || !text_load(&g_calls, caller.d_file.c_str()))
        return 0;
    int first, last;
    if (!definition_span(&g_calls, caller, &first, &last)) return 0;
    char *text;
    FileBuffer *body = condense_block(&g_calls.d_source, first, last, &text);
    if (!body) return 0;
    BodyCalls found;
    for_each_call(text, keep_call, &found);
    std::vector<CalleeGroup> groups;
    std::unordered_map<std::string, size_t> group_of;
    std::set<std::pair<std::string, int>> done;
    size_t block = g_calls.d_source.d_starts[first];
    for (const std::pair<std::string, int> &call : found.d_calls) {
        int statement = call.second;
        // A callee called twice in one statement: both places at once.
        if (!done.insert(call).second || statement < 2 || statement >= body->d_mark_capacity) continue;
        auto slot = group_of.emplace(call.first, groups.size());
        if (slot.second) groups.push_back({call.first, {}});
        CalleeGroup &group = groups[slot.first->second];
        // The statement's source: after the end of the one before, to its own end.
        size_t from = block + (size_t)body->d_marks[statement - 1].d_offset + 1;
        size_t to = block + (size_t)body->d_marks[statement].d_offset + 1;
        if (to > g_calls.d_source.d_size) to = g_calls.d_source.d_size;
        size_t before = group.d_places.size();
        const char *source = g_calls.d_source.d_data;
        for (size_t at = from; at < to;) {
            long hit = find_word(source + at, to - at, call.first.data(), call.first.size(), 0, true);
            if (hit < 0) break;
            size_t begin = at + (size_t)hit;
            group.d_places.push_back(offset_place(&g_calls, begin, begin + call.first.size()));
            at = begin + call.first.size();
        }
        if (group.d_places.size() == before) {
            int line = first + body->d_marks[statement].d_line;
            group.d_places.push_back({line, 0, 0});
        }
    }
    file_buffer_free(body);
    for (const CalleeGroup &group : groups) {
        json ranges = json::array();
        for (const Place &place : group.d_places) ranges.push_back(place_range(place));
        TagEntry definition;
        const TextFile *file = nullptr;
        json call = json::object();
        if (nearest_definition(group.d_name, caller.d_file, group.d_places[0].d_line + 1, &definition))
            file = definition_file(definition.d_file);
        call["to"] = file ? definition_item(definition, file) : place_item(group.d_name, caller.d_file, group.d_places[0]);
        call["fromRanges"] = std::move(ranges);
        result->push_back(std::move(call));
    }
    return 0;
}
