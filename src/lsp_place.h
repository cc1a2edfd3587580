// Names of the tree as the language server hands them out: definitions read
// from the live "./tags" by bisection, their places (the line and columns of
// the name, the span of the definition's block) and the call places of a
// statement, as LSP ranges, locations and symbol kinds; and the word under
// a document position.
#pragma once
#include <string>
#include <vector>

#include "lsp_json.h"
#include "lsp_text.h"

// One definition line of "./tags".
struct TagEntry {
    std::string d_name;
    std::string d_file;
    int d_line;    // 1-based
    char d_kind;   // the kind letter, 0 when the line has none
};

// A name in a file: 0-based line, LSP columns [d_start, d_end).
struct Place {
    int d_line;
    size_t d_start;
    size_t d_end;
};

// Every definition of name, in the order of "./tags".
std::vector<TagEntry> definitions_of(const std::string &name);
// The tags line [line, line + length) as an entry; false when it is none.
bool read_tag_entry(const char *line, size_t length, TagEntry *entry);
// At most this many call sites make an answer of references or callers, the
// first ones of "./call_tags" (0: no limit): a name called from everywhere
// would give an answer no editor can show in time.
const size_t CALL_SITES_DEFAULT = 1000;
void set_call_site_limit(size_t limit);
size_t call_site_limit();
// LSP SymbolKind of a kind letter.
int symbol_kind(char kind);

// Where the name of a definition stands: on its tag line or one of the few
// lines after it (a head may be split); the tag line at column 0 when the
// name is not there. REQUIRES: file holds the definition's file.
Place name_place(const TextFile *file, int tag_line, const std::string &name);
// Lines [*first, *last] (0-based) of the definition's block: the head to the
// end of the body for the brace languages, the head line alone otherwise.
// False when the tag's line lies outside the file (a stale tags file); the
// span is then that line alone.
bool definition_span(const TextFile *file, const TagEntry &tag, int *first, int *last);
// The places of count calls of name in the statement that ends on line
// (1-based, as "call_tags" gives it); at least one place.
void call_places(const TextFile *file, int line, const std::string &name, int count, std::vector<Place> *out);
// The place at byte offset [begin, end) of a loaded file.
Place offset_place(const TextFile *file, size_t begin, size_t end);

json range_json(int line, size_t start, int end_line, size_t end);
json place_range(const Place &place);
// Lines [first, last] as a range, from the start of the first to the end of the last.
json span_range(const TextFile *file, int first, int last);
json location_json(const std::string &file, const json &range);

// The word under a position of a document of the tree.
struct CursorWord {
    std::string d_name;       // the identifier
    std::string d_qualified;  // "scope::name" when a scope stands before it, else empty
    std::string d_path;       // the document's tree path
    Place d_place;
};
// false when the document is outside the tree or unreadable, or the
// position lies past its end or on no word.
bool word_under(const DocumentPosition &position, TextFile *file, CursorWord *word);
// The definitions of the word: those of its qualified form when it has any,
// those in the word's own file first (a static function is the one meant).
std::vector<TagEntry> definitions_of_word(const CursorWord &word);
// How many definitions of tags are in path (they come first, as above).
size_t in_same_file(const std::vector<TagEntry> &tags, const std::string &path);
