// Definition heads. A head is read in three pieces: what leads it (access
// labels, template <...>, attributes, specifiers), the declaration before
// the name, and what follows the parameter list (const, noexcept, ...). Each
// piece is a run of words and bracket groups checked by a few prefix tests.
#include "head.h"

#include <cstring>
#include <initializer_list>

#include "classify.h"

static inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
static inline bool name_byte(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// Letters, digits and '_', looked up: the scans test every byte of a head.
static const struct NameBytes {
    bool d_name[256];
    NameBytes() : d_name() {
        for (int c = 0; c < 256; ++c) d_name[c] = name_byte(c);
    }
} g_name_bytes;
static inline bool is_name_char(char c) { return g_name_bytes.d_name[(unsigned char)c]; }
// The condenser keeps form feeds (page breaks in GNU sources) as they are.
static inline const char *blanks(const char *p) {
    while (*p == ' ' || *p == '\f' || *p == '\v' || *p == '\t') ++p;
    return p;
}
static size_t word_length(const char *p) {
    size_t n = 0;
    while (is_name_char(p[n])) ++n;
    return n;
}
// The first byte decides most tests: only then are the words measured.
static bool word_at(const char *p, const char *word) {
    if (p[0] != word[0]) return false;
    size_t n = strlen(word);
    return strncmp(p, word, n) == 0 && !is_name_char(p[n]);
}
static bool word_is(const char *p, size_t n, const char *word) {
    return n > 0 && p[0] == word[0] && strlen(word) == n && memcmp(p, word, n) == 0;
}
// A set of words, found by their first byte and length before any compare:
// most tests fail on the first byte.
struct WordSet {
    static const int MAX = 48;
    const char *d_words[MAX];
    unsigned char d_lengths[MAX];
    unsigned char d_first[257];  // words beginning with byte c: d_first[c] to d_first[c + 1]
    int d_count = 0;
    WordSet(std::initializer_list<const char *> words) : d_words(), d_lengths(), d_first() {
        for (int c = 0; c < 256; ++c) {
            d_first[c] = (unsigned char)d_count;
            for (const char *w : words)
                if ((unsigned char)w[0] == c && d_count < MAX) {
                    d_words[d_count] = w;
                    d_lengths[d_count++] = (unsigned char)strlen(w);
                }
        }
        d_first[256] = (unsigned char)d_count;
    }
};

static bool word_in(const char *p, size_t n, const WordSet &set) {
    unsigned char c = (unsigned char)p[0];
    for (int i = set.d_first[c]; i < set.d_first[c + 1]; ++i)
        if (set.d_lengths[i] == n && memcmp(p, set.d_words[i], n) == 0) return true;
    return false;
}

// Past the literal that opens at p; at the terminating zero when it does not close.
static const char *past_literal(const char *p) {
    char quote = *p++;
    for (; *p; ++p) {
        if (*p == '\\' && p[1]) ++p;
        else if (*p == quote) return p + 1;
    }
    return p;
}

// Bytes that a scan over parentheses stops at: '(', ')', quotes, the end.
static const struct ParenStops {
    bool d_stop[256];
    ParenStops() : d_stop() {
        for (unsigned char c : {'(', ')', '"', '\'', '\0'}) d_stop[c] = true;
    }
} g_paren_stops;

// What each byte is to the scan of a head.
enum { HEAD_OTHER, HEAD_NAME, HEAD_QUOTE, HEAD_OPEN, HEAD_STOP, HEAD_END };
static const struct HeadBytes {
    unsigned char d_class[256];
    HeadBytes() : d_class() {
        for (int c = 0; c < 256; ++c) d_class[c] = name_byte(c) ? HEAD_NAME : HEAD_OTHER;
        d_class[(unsigned char)'"'] = d_class[(unsigned char)'\''] = HEAD_QUOTE;
        d_class[(unsigned char)'('] = HEAD_OPEN;
        for (unsigned char c : {')', '{', '}', ';'}) d_class[c] = HEAD_STOP;
        d_class[0] = HEAD_END;
    }
} g_head_bytes;

// Past the parenthesised group that opens at p; null when it does not close.
static const char *past_parens(const char *p) {
    int depth = 0;
    for (;;) {
        while (!g_paren_stops.d_stop[(unsigned char)*p]) ++p;
        char c = *p;
        if (c == 0) return nullptr;
        if (c == '"' || c == '\'') {
            p = past_literal(p);
            continue;
        }
        if (c == '(') ++depth;
        else if (--depth == 0) return p + 1;
        ++p;
    }
}

// Past the group that opens at p; null when it does not close.
static const char *past_group(const char *p, char open, char close) {
    if (open == '(') return past_parens(p);
    int depth = 0;
    while (*p) {
        char c = *p;
        if (c == '"' || c == '\'') {
            p = past_literal(p);
            continue;
        }
        if (c == open) ++depth;
        else if (c == close && --depth == 0) return p + 1;
        ++p;
    }
    return nullptr;
}

// Past template arguments that open at p; '<' and '>' inside parentheses
// (a comparison, the arrow of x->y) do not count.
static const char *past_angles(const char *p) {
    int depth = 0, parens = 0;
    while (*p) {
        char c = *p;
        if (c == '"' || c == '\'') {
            p = past_literal(p);
            continue;
        }
        if (c == '(') ++parens;
        else if (c == ')') {
            if (parens == 0) return nullptr;
            --parens;
        } else if (parens == 0 && (c == ';' || c == '{')) {
            return nullptr;
        } else if (parens == 0 && c == '<') {
            ++depth;
        } else if (parens == 0 && c == '>' && --depth == 0) {
            return p + 1;
        }
        ++p;
    }
    return nullptr;
}

// A word that decorates a declaration rather than naming anything:
// __attribute__, __printf, __cold, GTY, _GLIBCXX_NOEXCEPT, LLVM_READONLY.
static bool attribute_like(const char *p, size_t n) {
    if (n > 2 && p[0] == '_' && p[1] == '_') return true;
    bool upper = false;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] >= 'a' && p[i] <= 'z') return false;
        if (is_upper(p[i])) upper = true;
    }
    return upper && n >= 2;
}

static const WordSet g_attribute_words({"alignas", "_Alignas", "__declspec", "__attribute__",
                                                "__attribute"});
static const WordSet g_specifiers({"virtual",  "inline",   "constexpr", "consteval",  "constinit",
                                           "explicit", "friend",   "static",    "__inline",   "__inline__",
                                           "__forceinline", "__extension__"});
// Words that begin a statement and never a definition head.
static const WordSet g_statement_words({
    "if",    "else",   "for",   "while",    "switch",    "do",       "return",   "throw",  "case",
    "default", "goto", "catch", "__catch",  "try",       "new",      "delete",   "sizeof", "using",
    "co_return", "co_yield", "co_await", "typedef", "static_assert", "_Static_assert"});
// Words that are never the name of a function.
static const WordSet g_not_names({
    "if",      "else",     "for",        "while",         "switch",       "do",      "return",
    "throw",   "case",     "catch",      "__catch",       "sizeof",       "alignof", "decltype",
    "typeof",  "__typeof__", "__typeof", "static_assert", "_Static_assert", "defined", "alignas",
    "__attribute__", "__attribute", "__declspec", "noexcept", "new", "delete", "goto"});
// Words allowed between the ')' of a head and its '{', each with its own
// parentheses where it has them.
static const WordSet g_tail_words({"const", "volatile", "noexcept", "override", "final",
                                           "throw", "try",      "mutable",  "transaction_safe"});

// The bytes a lead word can begin with: labels, template, specifiers,
// attributes, "[[" and macro words.
static const struct LeadBytes {
    bool d_lead[256];
    LeadBytes() : d_lead() {
        for (const char *p = "pstvicefa_[QABCDEFGHIJKLMNOPRSTUVWXYZ"; *p; ++p) d_lead[(unsigned char)*p] = true;
    }
} g_lead_bytes;

// requires C<T>, requires (A<T> && B<T>), requires A<T> || B<T>
static const char *skip_requires(const char *p) {
    if (!word_at(p, "requires")) return p;
    p = blanks(p + 8);
    for (;;) {
        if (*p == '(') {
            const char *q = past_group(p, '(', ')');
            if (!q) return p;
            p = q;
        } else {
            while (is_name_char(*p) || *p == ':') ++p;
            if (*p == '<') {
                const char *q = past_angles(p);
                if (!q) return p;
                p = q;
            }
        }
        p = blanks(p);
        if ((p[0] == '&' && p[1] == '&') || (p[0] == '|' && p[1] == '|')) p = blanks(p + 2);
        else return p;
    }
}

// Passes over what may lead a head: access labels (public:, Qt's slots:),
// template <...> with its requires clause, [[...]], attributes with their
// arguments, specifiers (virtual, static, inline, ...), and macro words
// (_GLIBCXX20_CONSTEXPR) when two words still follow.
static const char *skip_lead(const char *s, bool labels_only = false, bool *declared = nullptr) {
    static const WordSet access({"public", "protected", "private"});
    static const WordSet qt({"slots", "Q_SLOTS", "signals", "Q_SIGNALS"});
    for (;;) {
        s = blanks(s);
        // Most heads begin with a type: only these bytes can begin a lead.
        char first = s[0];
        if (!g_lead_bytes.d_lead[(unsigned char)first]) return s;
        size_t n = word_length(s);
        if (n == 0) {
            if (s[0] == '[' && s[1] == '[') {
                const char *q = past_group(s, '[', ']');
                if (!q) return s;
                s = q;
                continue;
            }
            return s;
        }
        const char *q = blanks(s + n);
        bool label = first == 'p' && word_in(s, n, access);
        if (label && word_in(q, word_length(q), qt)) q = blanks(q + word_length(q));
        else if (!label && (first == 's' || first == 'Q') && word_in(s, n, qt)) label = true;
        // A macro that stands for an access label: JSON_PRIVATE_UNLESS_TESTED:
        else if (!label && is_upper(first) && attribute_like(s, n)) label = true;
        if (label && q[0] == ':' && q[1] != ':') {
            s = q + 1;
            continue;
        }
        if (first == 't' && word_is(s, n, "template") && *q == '<') {
            q = past_angles(q);
            if (!q) return s;
            s = skip_requires(blanks(q));
            continue;
        }
        if (labels_only || first == 'p' || first == 't') return s;
        if (!is_upper(first) && word_in(s, n, g_specifiers)) {
            if (declared) *declared = true;
            s = q;
            continue;
        }
        bool attribute = (first == 'a' || first == '_') && word_in(s, n, g_attribute_words);
        if (!attribute && !attribute_like(s, n)) return s;
        if (*q == '(') {
            q = past_group(q, '(', ')');
            if (!q) return s;
            q = blanks(q);
        } else if (attribute) {
            return s;
        }
        // A macro word is passed over when a head still follows it.
        static const WordSet heads({"template", "class", "struct", "union", "enum", "namespace",
                                            "typedef", "using"});
        // "__be32 *f (...)": a type, not a macro, when a declarator follows.
        if (!attribute && (!is_name_char(*q) || count_words(q) < 2) && !word_in(q, word_length(q), heads) &&
            !word_in(q, word_length(q), g_specifiers))
            return s;
        s = q;
    }
}

// The length of a name at p with its qualifiers and template arguments:
// A::B<T>::c, ::f; 0 when p holds no name.
static size_t qualified_length(const char *p) {
    const char *start = p;
    if (p[0] == ':' && p[1] == ':') p += 2;
    for (;;) {
        if (*p == '~') ++p;
        size_t n = word_length(p);
        if (n == 0) return 0;
        p += n;
        if (*p == '<') {
            const char *q = past_angles(p);
            if (q) p = q;
        }
        if (p[0] == ':' && p[1] == ':' && (is_name_char(p[2]) || p[2] == '~')) {
            p += 2;
            continue;
        }
        return p - start;
    }
}

// Copies [begin, end) into buffer without template arguments, a leading
// "::" and blanks, except one blank before a word ("operator new"): the name
// is never longer than the text it came from.
static char *copy_name(const char *begin, const char *end, char *buffer) {
    if (end - begin >= 2 && begin[0] == ':' && begin[1] == ':') begin += 2;
    size_t n = 0;
    // Most names are plain words: copied at once.
    size_t length = end > begin ? (size_t)(end - begin) : 0;
    if (!memchr(begin, '<', length) && !memchr(begin, ' ', length)) {
        memcpy(buffer, begin, length);
        buffer[length] = 0;
        return length > 0 ? buffer : nullptr;
    }
    for (const char *p = begin; p < end;) {
        // A conversion operator keeps its type whole: operator basic_string<C>.
        if (*p == '<' && p > begin && is_name_char(p[-1]) && !(n >= 8 && memmem(buffer, n, "operator", 8))) {
            const char *q = past_angles(p);
            if (q && q <= end) {
                p = q;
                continue;
            }
        }
        if (*p == ' ') {
            if (n > 0 && is_name_char(buffer[n - 1]) && p + 1 < end && (is_name_char(p[1]))) buffer[n++] = ' ';
            ++p;
            continue;
        }
        buffer[n++] = *p++;
    }
    buffer[n] = 0;
    return n > 0 ? buffer : nullptr;
}

// STMT_STRUCT, STMT_CLASS, STMT_UNION or STMT_ENUM, with STMT_TYPEDEF after
// "typedef", when h heads such a body; its name in [*name, *name + *length),
// empty when anonymous. Attribute words with or without arguments
// (GTY (()), __attribute__ ((...)), LLVM_LIBRARY_VISIBILITY) may stand
// before the name; "final" and a base list after a lone ':' after it.
static int type_head(const char *h, const char **name, size_t *length) {
    const char *r = h;
    int typedef_bit = 0;
    if (word_at(r, "typedef")) {
        r = blanks(r + 7);
        typedef_bit = STMT_TYPEDEF;
    }
    if (word_at(r, "static")) r = blanks(r + 6);
    if (word_at(r, "const")) r = blanks(r + 5);
    int kind;
    if (word_at(r, "struct")) kind = STMT_STRUCT, r += 6;
    else if (word_at(r, "class")) kind = STMT_CLASS, r += 5;
    else if (word_at(r, "union")) kind = STMT_UNION, r += 5;
    else if (word_at(r, "enum")) kind = STMT_ENUM, r += 4;
    else return 0;
    if (kind == STMT_ENUM) {
        const char *q = blanks(r);
        if (word_at(q, "class")) r = q + 5;
        else if (word_at(q, "struct")) r = q + 6;
    }
    const char *best = nullptr, *fallback = nullptr;
    size_t best_length = 0, fallback_length = 0;
    for (;;) {
        r = blanks(r);
        if (*r == 0 || (r[0] == ':' && r[1] != ':')) break;
        if (r[0] == '[' && r[1] == '[') {
            r = past_group(r, '[', ']');
            if (!r) return 0;
            continue;
        }
        size_t n = qualified_length(r);
        if (n == 0) return 0;  // '*', '&', '=', a group alone: a declarator
        const char *after = blanks(r + n);
        if (*after == '(') {
            // A macro with its arguments, when a name follows; NAME (...) at
            // the end is a function returning this type.
            const char *q = past_group(after, '(', ')');
            if (!q || *blanks(q) == 0 || !(attribute_like(r, n) || word_in(r, n, g_attribute_words))) return 0;
            r = q;
            continue;
        }
        if (!word_is(r, n, "final")) {
            if (attribute_like(r, n) && !strstr(r, "::")) fallback = r, fallback_length = n;
            else best = r, best_length = n;
        }
        r = after;
    }
    if (!best) best = fallback, best_length = fallback_length;
    if (name) *name = best, *length = best ? best_length : 0;
    return kind | typedef_bit;
}

// Past the name of the operator that "operator" at p begins: operator==,
// operator (), operator[], operator new[], operator bool, operator"" _x.
static const char *operator_end(const char *p) {
    static const char symbols[] = "+-*/%^&|~!=<>,[]";
    const char *q = blanks(p + 8);
    if (q[0] == '(' && q[1] == ')') return q + 2;
    if (q[0] == '(' && q[1] == ' ' && q[2] == ')') return q + 3;
    if (*q && strchr(symbols, *q)) {
        while (*q && strchr(symbols, *q)) ++q;
        return q;
    }
    if (q[0] == '"' && q[1] == '"') {
        q = blanks(q + 2);
        return q + word_length(q);
    }
    if (word_at(q, "new") || word_at(q, "delete")) {
        q += word_length(q);
        const char *r = blanks(q);
        if (r[0] == '[' && r[1] == ']') return r + 2;
        return q;
    }
    // A conversion: the type's words up to the parameter list.
    const char *end = q;
    while (*q && *q != '(') {
        if (*q == '<') {
            const char *r = past_angles(q);
            if (!r) return end;
            q = r;
        } else {
            ++q;
        }
        if (q[-1] != ' ') end = q;
    }
    return end;
}

// What follows the ')' of a head up to its '{': const, &, &&, noexcept (...),
// throw (), override, final, try, macro words with or without arguments, or
// the rest after -> (a trailing return type), requires, or a lone ':' (a
// constructor's initialisers).
static bool tail_ok(const char *p) {
    for (;;) {
        p = blanks(p);
        if (*p == 0) return true;
        if (p[0] == ':' && p[1] != ':') return true;
        if (p[0] == '-' && p[1] == '>') return true;
        if (*p == '&') {
            ++p;
            continue;
        }
        if (p[0] == '[' && p[1] == '[') {
            p = past_group(p, '[', ']');
            if (!p) return false;
            continue;
        }
        size_t n = word_length(p);
        if (n == 0) return false;
        if (word_is(p, n, "requires")) return true;
        if (!word_in(p, n, g_tail_words) && !attribute_like(p, n) && !word_in(p, n, g_attribute_words)) return false;
        p = blanks(p + n);
        if (*p == '(') {
            p = past_group(p, '(', ')');
            if (!p) return false;
        }
    }
}

// What stands before the name: type words, '*', '&', qualified names with
// template arguments, attribute words with their arguments, extern "C".
// A ',', '.', '=', '+', '-', '!', '?' or a lone ':' (a goto label before a
// loop macro, a case before an if) makes it no declaration.
static bool prefix_ok(const char *p, const char *end) {
    bool word = false;
    while (p < end) {
        char c = *p;
        if (is_name_char(c)) {
            size_t n = word_length(p);
            if (!word && word_in(p, n, g_statement_words)) return false;
            word = true;
            p += n;
            if (*p == '<') {
                const char *q = past_angles(p);
                if (!q || q > end) return false;
                p = q;
            }
        } else if (c == ' ' || c == '*' || c == '&') {
            ++p;
        } else if (c == ':' && p[1] == ':') {
            p += 2;
        } else if (c == '(' && word) {
            const char *q = past_group(p, '(', ')');
            if (!q || q > end) return false;
            p = q;
        } else if (c == '[' && p[1] == '[') {
            const char *q = past_group(p, '[', ']');
            if (!q || q > end) return false;
            p = q;
        } else if (c == '"') {
            p = past_literal(p);
        } else {
            return false;
        }
    }
    return word;
}

struct FunctionHead {
    const char *d_name;      // the name, with its qualifiers
    const char *d_name_end;
    bool d_bare;             // NAME (...) alone: a call, or a constructor
    const char *d_end;       // the statement's terminating zero
};

// The head last classified: its name is asked for next, and the analysis is
// not run twice. Known by its place, its end and its first and last bytes.
static struct {
    const char *d_text;
    FunctionHead d_head;
    char d_first, d_last;
} g_last_head;

static void remember_head(const char *text, const FunctionHead &head) {
    g_last_head.d_text = text;
    g_last_head.d_head = head;
    g_last_head.d_first = text[0];
    g_last_head.d_last = head.d_end > text ? head.d_end[-1] : 0;
}

static bool recall_head(const char *text, FunctionHead *head) {
    const FunctionHead &last = g_last_head.d_head;
    if (text != g_last_head.d_text || !text || text[0] != g_last_head.d_first || *last.d_end != 0 ||
        (last.d_end > text ? last.d_end[-1] : 0) != g_last_head.d_last)
        return false;
    *head = last;
    return true;
}

// A function definition head: [prefix] name (parameters) [tail], with at
// most sixteen groups of parentheses outside template arguments.
static bool function_head(const char *h, FunctionHead *head, bool declared = false) {
    if (word_in(h, word_length(h), g_statement_words)) return false;
    const int max_groups = 16;
    const char *open[max_groups], *close[max_groups];
    int groups = 0;
    const char *op = nullptr, *op_end = nullptr;
    const char *p = h;
    for (;;) {
        // Blanks, '*', '&', ':' and the like are passed in one run.
        while (g_head_bytes.d_class[(unsigned char)*p] == HEAD_OTHER) ++p;
        char c = *p;
        int kind = g_head_bytes.d_class[(unsigned char)c];
        if (c == 0) break;
        if (kind == HEAD_QUOTE) {
            p = past_literal(p);
        } else if (c == '(') {
            const char *q = past_parens(p);
            if (!q || groups == max_groups) return false;
            open[groups] = p;
            close[groups++] = q;
            p = q;
        } else if (kind == HEAD_STOP) {
            return false;
        } else {
            const char *word = p;
            while (g_head_bytes.d_class[(unsigned char)*p] == HEAD_NAME) ++p;
            if (!op && p - word == 8 && memcmp(word, "operator", 8) == 0) {
                op = word;
                op_end = p = operator_end(word);
                continue;
            }
            if (*p == '<') {
                const char *q = past_angles(p);
                if (q) p = q;
            }
        }
    }
    // The parameters: the first group after a name that only a tail follows.
    // NAME (x) (params) names a function made by a macro after the macro.
    const char *end = p;
    int param = -1;
    const char *named = nullptr;  // the group the name stands before
    for (int i = 0; i < groups && param < 0; ++i) {
        if (op ? open[i] < op_end : false) continue;
        const char *at = open[i];
        if (!op) {
            const char *b = open[i];
            while (b > h && b[-1] == ' ') --b;
            if (i > 0 && b == close[i - 1]) b = at = open[i - 1];
            while (b > h && b[-1] == ' ') --b;
            if (b == h || !(is_name_char(b[-1]) || b[-1] == '>')) continue;
            // void __attribute__ ((weak)) __iowrite32_copy (...)
            const char *w = b;
            while (w > h && is_name_char(w[-1])) --w;
            if (word_in(w, b - w, g_not_names)) continue;
        }
        if (tail_ok(close[i])) param = i, named = at;
        else if (op) return false;
    }
    if (param < 0) return false;
    const char *name_end = op ? op_end : named;
    while (name_end > h && name_end[-1] == ' ') --name_end;
    const char *name = op ? op : name_end;
    // Back over the qualifiers and template arguments of the name.
    for (;;) {
        if (name > h && name[-1] == '>') {
            int depth = 0;
            const char *q = name;
            while (q > h) {
                --q;
                if (*q == '>') ++depth;
                else if (*q == '<' && --depth == 0) break;
            }
            if (depth != 0) return false;
            name = q;
            continue;
        }
        if (name > h && is_name_char(name[-1])) {
            --name;
            continue;
        }
        if (name > h && name[-1] == '~') {
            --name;
            continue;
        }
        if (name - h >= 2 && name[-1] == ':' && name[-2] == ':') {
            name -= 2;
            continue;
        }
        break;
    }
    if (name == name_end || (name[0] >= '0' && name[0] <= '9')) return false;
    if (!op) {
        // The last word of the name outside template arguments.
        const char *last = nullptr, *last_end = nullptr;
        for (const char *p = name; p < name_end;) {
            if (*p == '<') {
                const char *q = past_angles(p);
                p = q && q <= name_end ? q : name_end;
            } else if (is_name_char(*p)) {
                last = p;
                p += word_length(p);
                last_end = p;
            } else {
                ++p;
            }
        }
        if (!last || word_in(last, last_end - last, g_not_names)) return false;
        if (name_end[-1] == ':') return false;
    }
    const char *prefix_end = name;
    while (prefix_end > h && prefix_end[-1] == ' ') --prefix_end;
    // static NAME (...): a specifier makes a definition of a bare name.
    bool bare = prefix_end == h && !declared;
    if (prefix_end != h && !prefix_ok(h, prefix_end)) return false;
    if (bare && (op || name[0] == '~' || memchr(name, ':', name_end - name))) bare = false;
    head->d_name = name;
    head->d_name_end = name_end;
    head->d_bare = bare;
    head->d_end = end;
    return true;
}

int classify_head(const char *s, char end) {
    if (end == ';') {
        // Only an alias, or a typedef behind a label, a page break or a lead
        // word, is new here: using, template, public, protected, private,
        // slots, signals, Q_SLOTS, __extension__, _GLIBCXX_END_NAMESPACE.
        char a = s[0];
        bool lead_word = a == '_' || is_upper(a) || a == '\f';
        if (!lead_word && !word_at(s, "using") && !word_at(s, "typedef") && !word_at(s, "template") && !word_at(s, "public") &&
            !word_at(s, "protected") && !word_at(s, "private") && !word_at(s, "slots") && !word_at(s, "signals"))
            return 0;
        // Macro calls are many: only a typedef or alias behind a macro word matters.
        if (lead_word && !strstr(s, "typedef") && !strstr(s, "using")) return 0;
        const char *h = skip_lead(s);
        if (word_at(h, "typedef")) return STMT_TYPEDEF;  // typedef ::std::string name too
        if (!word_at(h, "using")) return 0;
        const char *q = blanks(h + 5);
        size_t n = word_length(q);
        if (n == 0 || word_is(q, n, "namespace")) return STMT_OTHER;
        q = blanks(q + n);
        return q[0] == '=' && q[1] != '=' ? STMT_TYPEDEF : STMT_OTHER;
    }
    bool declared = false;
    const char *h = skip_lead(s, false, &declared);
    const char *name;
    size_t length;
    int type = type_head(h, &name, &length);
    if (type) return (length || (type & STMT_TYPEDEF)) ? type : STMT_OTHER;
    if (word_in(h, word_length(h), g_statement_words)) return 0;
    if (word_at(h, "namespace")) return STMT_NAMESPACE;
    // Only a statement with parentheses can be a function head.
    if (!strchr(h, '(')) return 0;
    FunctionHead head;
    if (!function_head(h, &head, declared)) return 0;
    remember_head(s, head);
    return head.d_bare ? STMT_CALL : STMT_FUNCTION;
}

char *bare_head_word(const char *text, char *buffer) {
    FunctionHead head;
    if (!recall_head(text, &head) && !function_head(skip_lead(text), &head)) return nullptr;
    if (!head.d_bare) return nullptr;
    return copy_name(head.d_name, head.d_name_end, buffer);
}

// The declared name of one part [p, end) of a declaration list: the name in
// a pointer group ("(*name)", "(CALLBACK *name)"), or the word before a
// parameter list (a function type), or the last word outside brackets that
// is no attribute (__mode (SI), __aligned (8)); an attribute word only when
// nothing else is there.
static char *part_name(const char *p, const char *end, char *buffer) {
    const char *last = nullptr, *last_end = nullptr;    // the last name word
    const char *word = nullptr, *word_end = nullptr;    // the word right before p
    const char *macro = nullptr, *macro_end = nullptr;  // the last attribute word
    const char *before = nullptr, *before_end = nullptr;  // the name word before last
    int names = 0;
    while (p < end) {
        char c = *p;
        if (c == '(') {
            const char *q = past_group(p, '(', ')');
            if (!q || q > end) return nullptr;
            // (*name), (&name), (CALLBACK *name), (C::*name): at most one
            // word or a class before the pointer, and the name alone after it.
            const char *in = blanks(p + 1);
            size_t lead = qualified_length(in);
            // (name) (parameters): a function type's name in parentheses.
            if (lead && *blanks(in + lead) == ')' && *blanks(q) == '(') return copy_name(in, in + lead, buffer);
            if (lead && in[lead] == ':' && in[lead + 1] == ':') in += lead + 2;
            else if (lead && in[lead] == ' ') in = blanks(in + lead);
            if (*in == '*' || *in == '&' || *in == '^') {
                while (*in == '*' || *in == '&' || *in == '^' || *in == ' ') ++in;
                if (word_at(in, "const")) in = blanks(in + 5);
                size_t n = word_length(in);
                const char *after = blanks(in + n);
                if (n && (*after == ')' || *after == '[' || *after == '('))
                    return copy_name(in, in + n, buffer);
            }
            // A function type names the word before its parameters; an upper
            // case word after a type and a name is a macro with arguments
            // (int aligned_t ALIGN (8)).
            if (word && word == last) {
                bool underscores = word[0] == '_' && word[1] == '_';
                if (!underscores && (!attribute_like(word, word_end - word) || names < 3))
                    return copy_name(last, last_end, buffer);
                last = before, last_end = before_end;
            }
            word = nullptr;
            p = q;
        } else if (c == ':' && p[1] == ':') {
            p += 2;
        } else if (c == '[' || c == '=' || c == ':') {
            break;
        } else if (is_name_char(c)) {
            word = p;
            p += word_length(p);
            word_end = p;
            size_t n = word_end - word;
            // decltype (x), __attribute__ ((x)) are no names; __mode (SI),
            // after a name, neither (see the group above).
            if (word_in(word, n, g_attribute_words) || word_in(word, n, g_not_names)) {
                macro = word, macro_end = word_end;
            } else {
                before = last, before_end = last_end;
                last = word, last_end = word_end;
                ++names;
            }
            if (*p == '<') {
                const char *q = past_angles(p);
                if (q && q <= end) p = q;
            }
        } else if (c == '"' || c == '\'') {
            p = past_literal(p);
        } else {
            if (c != ' ') word = nullptr;
            ++p;
        }
    }
    if (last) return copy_name(last, last_end, buffer);
    return macro ? copy_name(macro, macro_end, buffer) : nullptr;
}

int declarator_names(const char *text, char *const *names, int max) {
    const char *p = skip_lead(text);
    if (word_at(p, "typedef")) p = blanks(p + 7);
    int found = 0;
    const char *part = p;
    for (;; ++p) {
        char c = *p;
        if (c == '(' || c == '[') {
            const char *q = past_group(p, c, c == '(' ? ')' : ']');
            if (!q) break;
            p = q - 1;
        } else if (c == '<' && p > part && is_name_char(p[-1])) {
            const char *q = past_angles(p);
            if (q) p = q - 1;
        } else if (c == '"' || c == '\'') {
            p = past_literal(p) - 1;
        } else if (c == ',' || c == 0) {
            if (found < max && part_name(part, p, names[found])) ++found;
            if (c == 0) break;
            part = p + 1;
        }
    }
    return found;
}

char *head_name(const char *text, int cls, char *buffer) {
    FunctionHead head;
    if ((cls & (STMT_FUNCTION | STMT_CALL)) && recall_head(text, &head))
        return copy_name(head.d_name, head.d_name_end, buffer);
    const char *h = skip_lead(text);
    if (cls & STMT_NAMESPACE) {
        h = blanks(h + 9);
        if (h[0] == '[' && h[1] == '[') {
            h = past_group(h, '[', ']');
            if (!h) return nullptr;
            h = blanks(h);
        }
        size_t n = qualified_length(h);
        return n ? copy_name(h, h + n, buffer) : nullptr;
    }
    if (cls & (STMT_STRUCT | STMT_CLASS | STMT_UNION | STMT_ENUM)) {
        const char *name;
        size_t length;
        if (!type_head(h, &name, &length) || length == 0) return nullptr;
        return copy_name(name, name + length, buffer);
    }
    if (cls & (STMT_FUNCTION | STMT_CALL)) {
        if (!function_head(h, &head)) return nullptr;
        return copy_name(head.d_name, head.d_name_end, buffer);
    }
    if (cls & STMT_TYPEDEF) {
        if (word_at(h, "using")) {
            h = blanks(h + 5);
            size_t n = word_length(h);
            return n ? copy_name(h, h + n, buffer) : nullptr;
        }
        return declarator_names(text, &buffer, 1) ? buffer : nullptr;
    }
    return nullptr;
}

const char *head_text(const char *text) {
    // Only a label or a template clause moves the line: most heads begin otherwise.
    const char *p = blanks(text);
    if (*p != 'p' && *p != 't' && *p != 's' && *p != 'Q') return p;
    return skip_lead(p, true);
}
