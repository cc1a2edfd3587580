#include "the_fly.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "condenser.h"
#include "env.h"
#include "fly_text.h"
#include "line_map.h"

// The tokenizer's working state, one for the process.
struct FlyState {
    const char *d_in;
    int d_in_len;
    int d_pos;
    char *d_out;
    int d_out_len;
    int d_line;
    LineMap d_map;
    bool d_blank_done;
    char d_prev;
    // Here-documents opened on the current line: their bodies run from the
    // line feed at d_heredoc_from to the one that ends the last terminator
    // line, d_heredoc_to; both -1 when none is open.
    int d_heredoc_from;
    int d_heredoc_to;
};
static FlyState fly;

static void fly_trace(int line, const char *marker) {
    Env *env = get_env();
    if (!env || !env->d_debug) return;
    fprintf(env->d_debug, "\tBUG at file %s line %i \"%s\"\n", "src/the_fly", line, marker);
    fflush(env->d_debug);
}

static inline bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

static inline bool is_word(char c) { return is_alnum(c) || c == '_'; }

static inline void fly_put(char c) { fly.d_out[fly.d_out_len++] = c; }

// The quote-like operator whose word starts at p (m, q, qq, qw, qr, qx, s,
// tr, y): the length of its word, and its number of parts in *parts; 0 for
// any other word. p[1] may be the zero byte after the source; p[2] is read
// only when p[1] is a letter of the source.
static inline int quote_word(const char *p, int *parts) {
    char a = p[0], b = p[1];
    if (!is_word(b)) {
        if (a == 'm' || a == 'q') {
            *parts = 1;
            return 1;
        }
        if (a == 's' || a == 'y') {
            *parts = 2;
            return 1;
        }
        return 0;
    }
    if (is_word(p[2])) return 0;
    if (a == 't' && b == 'r') {
        *parts = 2;
        return 2;
    }
    if (a == 'q' && (b == 'q' || b == 'w' || b == 'r' || b == 'x')) {
        *parts = 1;
        return 2;
    }
    return 0;
}

// Whether the quote-like operator word at in[pos] (of n bytes) opens a
// literal: it is a word of its own, not a variable's or a method's name
// ($s, ->s, Foo::s, the file test -s, sub s), and a delimiter follows that is not
// the end of a hash key ({s}, s => 1) or of a list (s, t).
static bool quote_opens(const char *in, int pos, int n) {
    if (pos > 0) {
        char before = in[pos - 1];
        if (is_word(before) || before == '$' || before == '@' || before == '%' || before == '&' ||
            before == '*' || before == ':' || before == '-' || before == '\'')
            return false;
        if (before == '>' && pos > 1 && in[pos - 2] == '-') return false;
        // A sub of that name (sub m { ... }).
        int w = pos;
        while (w > 0 && (in[w - 1] == ' ' || in[w - 1] == '\t')) --w;
        if (w >= 3 && w < pos && memcmp(in + w - 3, "sub", 3) == 0 && (w == 3 || !is_word(in[w - 4]))) return false;
    }
    const char *d = in + pos + n;
    bool spaced = *d == ' ' || *d == '\t';
    while (*d == ' ' || *d == '\t') ++d;
    char c = *d;
    if (c == 0 || c == '\n' || c == '\r' || is_word(c) || c == ';' || c == ')' || c == '}') return false;
    if (c == '=' && d[1] == '>') return false;
    // After blanks only a bracket or a slash opens (qw (a b), s {a}{b}).
    if (spaced) return c == '(' || c == '[' || c == '{' || c == '<' || c == '/';
    return true;
}

// Words after which a term is expected, so that a '/' after them opens a
// regular expression (split /,/, and /x/, return /y/ ? 1 : 0).
static bool term_follows(const char *w, int n) {
    static const char *const words[] = {"and",    "or",    "not",   "xor", "if",   "elsif", "unless",
                                        "while",  "until", "return", "split", "grep", "map",  "join",
                                        "push",   "unshift", "when", "eq",  "ne",   "lt",   "gt",
                                        "le",     "ge",    "cmp",   "x"};
    if (n > 7) return false;
    for (const char *word : words)
        if ((int)strlen(word) == n && memcmp(word, w, n) == 0) return true;
    return false;
}

// Whether the '/' at in[pos] opens a regular expression, after prev, the
// last significant byte: not after a term (a variable, a closing bracket,
// a number), nor in "$/"; after a word only when the word is an operator
// or a function that takes a pattern.
static bool slash_opens(const char *in, int pos, char prev) {
    if (prev == ')' || prev == ']' || prev == '}' || prev == '$') return false;
    if (!is_word(prev)) return true;
    int end = pos;
    while (end > 0 && (in[end - 1] == ' ' || in[end - 1] == '\t' || in[end - 1] == '\n')) --end;
    int begin = end;
    while (begin > 0 && is_word(in[begin - 1])) --begin;
    if (begin > 0) {
        char before = in[begin - 1];
        if (before == '$' || before == '@' || before == '%' || before == '&' || before == ':' || before == '>' ||
            before == '-')
            return false;
    }
    return term_follows(in + begin, end - begin);
}

bool fly_is_regex() {
    const char *p = fly.d_in + fly.d_pos;
    if (*p == '/') return slash_opens(fly.d_in, fly.d_pos, fly.d_prev);
    int parts;
    int n = quote_word(p, &parts);
    return n > 0 && quote_opens(fly.d_in, fly.d_pos, n);
}

static inline char closing_of(char open) {
    switch (open) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    }
    return open;
}

// Skips the regular expression or quote-like operator at d_pos, over as
// many lines as it takes: its parts, each with its delimiters (brackets
// nest; s{a}{b} takes a second pair, s/a/b/ shares the middle one). When it
// is not closed before the end, its first byte is written as code instead.
void fly_skip_regex() {
    const char *in = fly.d_in;
    int len = fly.d_in_len;
    int start = fly.d_pos;
    int parts = 1;
    int i = start + (in[start] == '/' ? 0 : quote_word(in + start, &parts));
    while (in[i] == ' ' || in[i] == '\t') ++i;
    int lines = 0;
    for (int part = 0; part < parts; ++part) {
        char open = in[i];
        char close = closing_of(open);
        int depth = 0;
        for (++i;; ++i) {
            if (i >= len) {
                fly_trace(154, "Varkel 2006.2");
                fly_put(in[start]);
                return;
            }
            char c = in[i];
            if (c == '\\') {
                if (in[++i] == '\n') ++lines;
            } else if (c == '\n') {
                ++lines;
            } else if (c == close) {
                if (depth == 0) break;
                --depth;
            } else if (c == open && close != open) {
                ++depth;
            }
        }
        // A bracketed first part is followed by the second one's own
        // opening delimiter, maybe after blanks.
        if (part + 1 < parts && close != open) {
            for (++i; i < len && (in[i] == ' ' || in[i] == '\t' || in[i] == '\n'); ++i)
                if (in[i] == '\n') ++lines;
        }
    }
    // The modifiers (/x, /gr) go with it.
    while (is_alnum(in[i + 1])) ++i;
    fly.d_line += lines;
    fly.d_pos = i;
    fly.d_prev = ')';
}

// The terminator line of a here-document: the line from body on that holds
// the word alone (after blanks when indented), maybe with a carriage
// return; the position of the line feed that ends it, len when it ends the
// source, -1 when there is none.
static int heredoc_end(const char *in, int len, int body, const char *word, int word_len, bool indented) {
    // A terminator at a line's start (the common case) is searched for as a
    // line feed and the word: bodies of thousands of lines are passed at once.
    char pattern[128];
    if (!indented && word_len + 1 <= (int)sizeof pattern && body > 0) {
        pattern[0] = '\n';
        memcpy(pattern + 1, word, word_len);
        for (int from = body - 1; from < len;) {
            const char *hit = find_bytes(in + from, len - from, pattern, word_len + 1);
            if (!hit) return -1;
            int end = (int)(hit - in) + 1 + word_len;
            if (end == len || in[end] == '\n') return end;
            if (in[end] == '\r' && (end + 1 == len || in[end + 1] == '\n')) return end + 1;
            from = (int)(hit - in) + 1;
        }
        return -1;
    }
    for (int line = body; line < len;) {
        const char *feed = static_cast<const char *>(memchr(in + line, '\n', len - line));
        int end = feed ? (int)(feed - in) : len;
        int k = line;
        if (indented)
            while (k < end && (in[k] == ' ' || in[k] == '\t')) ++k;
        int rest = end - k - word_len;
        if ((rest == 0 || (rest == 1 && in[end - 1] == '\r')) && memcmp(in + k, word, word_len) == 0) return end;
        line = end + 1;
    }
    return -1;
}

// Opens the here-document whose "<<" stands at d_pos ("<<EOT", "<<\"EOT\"",
// "<<'EOT'", "<<~EOT", "<<\EOT"): finds its terminator line after the
// bodies already open on this line and moves d_pos to the marker's last
// byte; the rest of the line is code. false when "<<" opens none (a shift
// operator, "<<=", "<<$x"). When the terminator is missing, d_pos moves to
// the end of the source.
static bool fly_open_heredoc() {
    const char *in = fly.d_in;
    int len = fly.d_in_len;
    int i = fly.d_pos + 2;
    bool indented = in[i] == '~';
    if (indented) ++i;
    int j = i;
    while (in[j] == ' ' || in[j] == '\t') ++j;
    const char *word;
    int word_len, marker_end;
    char quote = in[j];
    if (quote == '"' || quote == '\'' || quote == '`') {
        const char *close = static_cast<const char *>(memchr(in + j + 1, quote, len - j - 1));
        if (!close || memchr(in + j + 1, '\n', close - in - j - 1)) return false;
        word = in + j + 1;
        word_len = (int)(close - word);
        marker_end = (int)(close - in) + 1;
    } else {
        if (j != i) return false;
        if (in[i] == '\\') ++i;
        if (!is_word(in[i]) || (in[i] >= '0' && in[i] <= '9')) return false;
        int k = i;
        while (is_word(in[k])) ++k;
        word = in + i;
        word_len = k - i;
        marker_end = k;
    }
    int body;
    if (fly.d_heredoc_to >= 0) {
        body = fly.d_heredoc_to + 1;
    } else {
        const char *feed = static_cast<const char *>(memchr(in + marker_end, '\n', len - marker_end));
        body = feed ? (int)(feed - in) + 1 : len;
        fly.d_heredoc_from = feed ? (int)(feed - in) : -1;
    }
    int end = body < len ? heredoc_end(in, len, body, word, word_len, indented) : -1;
    if (end < 0) {
        fly_trace(84, "fly_skip fail !");
        fly.d_pos = len;
        return true;
    }
    fly.d_heredoc_to = end;
    fly.d_pos = marker_end - 1;
    return true;
}

// Passes over the bodies of the here-documents opened on the line that the
// line feed at d_pos ends: d_pos moves to the line feed that ends the last
// terminator line, and the lines between are counted.
void fly_skip() {
    fly.d_line += count_char(fly.d_in + fly.d_pos, fly.d_in + fly.d_heredoc_to, '\n');
    fly.d_pos = fly.d_heredoc_to;
    fly.d_heredoc_from = fly.d_heredoc_to = -1;
}

// Byte classes of the main loop; the rest is copied as it is. The letters
// that may open a quote-like operator ('m', 'q', 's', 't', 'y') and '/'
// have a class of their own: they are tested for one before their other
// rules.
enum : unsigned char {
    FLY_COPY, FLY_WORD, FLY_PAREN, FLY_END, FLY_BLANK, FLY_QUOTE, FLY_EQUALS, FLY_LESS, FLY_HASH,
    FLY_REGEX_LETTER, FLY_SLASH
};
struct FlyClasses {
    unsigned char d_of[256];
    FlyClasses() : d_of() {
        for (int c = 0; c < 256; ++c)
            if (is_alnum((char)c)) d_of[c] = FLY_WORD;
        for (const char *c = "mqsty"; *c; ++c) d_of[(unsigned char)*c] = FLY_REGEX_LETTER;
        d_of[(unsigned char)'/'] = FLY_SLASH;
        d_of[(unsigned char)'('] = d_of[(unsigned char)')'] = FLY_PAREN;
        d_of[(unsigned char)';'] = d_of[(unsigned char)'{'] = d_of[(unsigned char)'}'] = FLY_END;
        d_of[(unsigned char)' '] = d_of[(unsigned char)'\t'] = d_of[(unsigned char)'\n'] = FLY_BLANK;
        d_of[(unsigned char)'"'] = d_of[(unsigned char)'\''] = d_of[(unsigned char)'`'] = FLY_QUOTE;
        d_of[(unsigned char)'='] = FLY_EQUALS;
        d_of[(unsigned char)'<'] = FLY_LESS;
        d_of[(unsigned char)'#'] = FLY_HASH;
    }
};
static const FlyClasses fly_classes;

// A stretch that starts at a letter or digit and holds only bytes copied as
// they are, blanks after a letter or digit (each the one blank of its run),
// '#' after '$', '=' (its line-start rule cannot apply inside), and the
// letters of words that cannot be quote-like operators, condenses to
// itself: it is copied at once. This tells whether byte c, after byte
// before and followed by byte next, ends such a stretch.
static inline bool ends_stretch(char c, char before, char next) {
    switch (c) {
    case '(': case ')': case ';': case '{': case '}': case '\t': case '\n':
    case '"': case '\'': case '`': case '<': case '/':
        return true;
    case ' ':
        return !is_alnum(before);
    case '#':
        return before != '$';
    case 'm': case 's': case 'y':
        return !is_word(before) && !is_word(next);
    case 'q':
        return !is_word(before) && (!is_word(next) || next == 'q' || next == 'w' || next == 'r' || next == 'x');
    case 't':
        return !is_word(before) && next == 'r';
    }
    return false;
}

// Where the runs of the 64 source bytes from d_base end: bit i of d_stops is
// set when byte d_base + i ends a stretch, of d_solid when it is no blank;
// d_feeds marks the line feeds. Bytes past the source set d_stops and
// d_solid, so every run ends at the source's end.
struct FlyWindow {
    int d_base;
    uint64_t d_stops;
    uint64_t d_solid;
    uint64_t d_feeds;
};

#ifdef __SSE2__
static inline __m128i bytes_equal(__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); }

// Lanes of x holding a byte in [low, low + span].
static inline __m128i bytes_within(__m128i x, char low, char span) {
    __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(low));
    return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(span)), t);
}

static inline uint64_t lane_bits(__m128i lanes, int k) {
    return (uint64_t)(unsigned)_mm_movemask_epi8(lanes) << (16 * k);
}
#endif

static void fly_window_fill(FlyWindow &w, const char *in, int len, int base) {
    w.d_base = base;
    w.d_stops = w.d_solid = w.d_feeds = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time, each with the byte before it (so not at the
    // source's first byte). A stop found here may be a byte that could stay
    // in the stretch ('!', '%', '&', control bytes, '#' after '$'): the
    // stretch is only cut shorter, and the main loop takes that byte by its
    // own rules. Every byte that must end a stretch is found.
    if (base > 0 && base + 64 <= len) {
        for (int k = 0; k < 4; ++k) {
            const char *p = in + base + 16 * k;
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - 1));
            __m128i alnum_before = _mm_or_si128(bytes_within(_mm_or_si128(y, _mm_set1_epi8(0x20)), 'a', 25),
                                                bytes_within(y, '0', 9));
            __m128i space = bytes_equal(x, ' ');
            __m128i feed = bytes_equal(x, '\n');
            __m128i tab = bytes_equal(x, '\t');
            // Up to ')': blanks, quotes, '#', parentheses, and '$' to take out.
            __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(')')), x);
            __m128i stop = _mm_andnot_si128(_mm_or_si128(space, bytes_equal(x, '$')), low);
            stop = _mm_or_si128(stop, _mm_andnot_si128(alnum_before, space));
            stop = _mm_or_si128(stop, _mm_or_si128(bytes_equal(x, '/'), bytes_equal(x, '`')));
            stop = _mm_or_si128(stop, bytes_within(x, ';', 1));  // ';' and '<'
            stop = _mm_or_si128(stop, bytes_equal(x, '{'));
            stop = _mm_or_si128(stop, bytes_equal(x, '}'));
            // The first letter of a word that may be a quote-like operator:
            // m, q, s, y alone, tr, qq, qw, qr, qx.
            __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
            __m128i word_after = _mm_or_si128(
                _mm_or_si128(bytes_within(_mm_or_si128(z, _mm_set1_epi8(0x20)), 'a', 25), bytes_within(z, '0', 9)),
                bytes_equal(z, '_'));
            __m128i is_q = bytes_equal(x, 'q');
            __m128i alone = _mm_or_si128(_mm_or_si128(bytes_equal(x, 'm'), bytes_equal(x, 's')),
                                         _mm_or_si128(bytes_equal(x, 'y'), is_q));
            __m128i letter = _mm_andnot_si128(word_after, alone);
            letter = _mm_or_si128(letter, _mm_and_si128(bytes_equal(x, 't'), bytes_equal(z, 'r')));
            __m128i q_pair = _mm_or_si128(_mm_or_si128(bytes_equal(z, 'q'), bytes_equal(z, 'w')),
                                          _mm_or_si128(bytes_equal(z, 'r'), bytes_equal(z, 'x')));
            letter = _mm_or_si128(letter, _mm_and_si128(is_q, q_pair));
            __m128i word_before = _mm_or_si128(alnum_before, bytes_equal(y, '_'));
            stop = _mm_or_si128(stop, _mm_andnot_si128(word_before, letter));
            w.d_stops |= lane_bits(stop, k);
            w.d_feeds |= lane_bits(feed, k);
            w.d_solid |= lane_bits(_mm_or_si128(_mm_or_si128(space, feed), tab), k);
        }
        w.d_solid = ~w.d_solid;
        return;
    }
#endif
    for (int i = 0; i < 64; ++i) {
        uint64_t bit = (uint64_t)1 << i;
        if (base + i >= len) {
            w.d_stops |= bit;
            w.d_solid |= bit;
            continue;
        }
        char c = in[base + i];
        char before = base + i > 0 ? in[base + i - 1] : 0;
        if (ends_stretch(c, before, in[base + i + 1])) w.d_stops |= bit;
        if (c != ' ' && c != '\t' && c != '\n') w.d_solid |= bit;
        if (c == '\n') w.d_feeds |= bit;
    }
}

// The first byte at or after pos whose bit is set in the window's field
// (d_stops or d_solid); the window moves forward as needed. Adds the line
// feeds passed to *lines when it is given.
static inline int fly_run_end(FlyWindow &w, uint64_t FlyWindow::*bits, const char *in, int len, int pos,
                              int *lines) {
    for (;;) {
        if (pos >= len) return len;
        if (pos < w.d_base || pos >= w.d_base + 64) fly_window_fill(w, in, len, pos);
        int shift = pos - w.d_base;
        uint64_t rest = (w.*bits) >> shift;
        uint64_t feeds = w.d_feeds >> shift;
        if (rest) {
            int run = __builtin_ctzll(rest);
            if (lines) {
                for (feeds &= ((uint64_t)1 << run) - 1; feeds; feeds &= feeds - 1) ++*lines;
            }
            return pos + run;
        }
        if (lines) {
            for (; feeds; feeds &= feeds - 1) ++*lines;
        }
        pos = w.d_base + 64;
    }
}

int fly_condense(const char *source, int size, char *out) {
    fly.d_in = source;
    fly.d_in_len = size > 0 ? size : 0;
    fly.d_out = out;
    line_map_start(&fly.d_map, fly.d_in_len);

    // The loop keeps the state in locals: stores through the output pointer
    // could otherwise alias the state record. The steps that work on the
    // record get it in sync before they run.
    const unsigned char *of = fly_classes.d_of;
    const char *in = source;
    int len = fly.d_in_len;
    int pos = 0;
    char *o = out;
    int line = 0;
    bool blank_done = false;
    char prev = 'a';
    FlyWindow window = {-64, 0, 0, 0};
    LineMap map = fly.d_map;
    auto to_state = [&] {
        fly.d_pos = pos;
        fly.d_out_len = (int)(o - out);
        fly.d_line = line;
        fly.d_prev = prev;
        fly.d_blank_done = blank_done;
        fly.d_map = map;
    };
    auto from_state = [&] {
        pos = fly.d_pos;
        o = out + fly.d_out_len;
        line = fly.d_line;
        map = fly.d_map;
        prev = fly.d_prev;
    };
    // The line feed where the bodies of open here-documents begin, or -1.
    int heredoc_from = -1;
    fly.d_heredoc_from = fly.d_heredoc_to = -1;
    // An interpreter line (#!) is passed over; its newline is then counted
    // by the loop like any other. A file may also open with POD.
    if (len > 0 && in[0] == '#') {
        const char *nl = static_cast<const char *>(memchr(in + 1, '\n', len - 1));
        pos = nl ? (int)(nl - in) : len;
    }
    for (; pos < len; ++pos) {
        char c = in[pos];
        char before = pos > 0 ? in[pos - 1] : 0;
        switch (of[(unsigned char)c]) {
        case FLY_SLASH:
        case FLY_REGEX_LETTER: {
            int parts, n = 0;
            if (c == '/' ? slash_opens(in, pos, prev)
                         : (n = quote_word(in + pos, &parts)) > 0 && quote_opens(in, pos, n)) {
                to_state();
                fly_skip_regex();
                from_state();
                break;
            }
            if (c == '/') {
                // Division; "//" is the defined-or operator, never a pattern.
                prev = c;
                *o++ = c;
                if (in[pos + 1] == '/') *o++ = in[++pos];
                break;
            }
        }
            // A letter that starts no quote-like operator begins a word.
            [[fallthrough]];
        case FLY_WORD: {
            // A stretch (see ends_stretch) starts at a letter or digit; none
            // of its bytes after the first can start a regular expression.
            // It is copied at once.
            int end = fly_run_end(window, &FlyWindow::d_stops, in, len, pos + 1, nullptr);
            int run = end - pos;
            // The text never runs ahead of three times the bytes read, so out has room.
            o = copy_stretch(o, in, pos, run, len);
            pos = end - 1;
            // The last blank or letter or digit sets the blank flag (the
            // first byte is one); the other bytes leave it. A blank in a
            // stretch follows a letter or digit, so prev, the last byte that
            // is no blank, is the one before.
            int k = pos;
            while (in[k] != ' ' && !is_alnum(in[k])) --k;
            blank_done = in[k] == ' ';
            prev = in[pos] == ' ' ? in[pos - 1] : in[pos];
            break;
        }
        default:
            // Code ends at __END__ or __DATA__ on a line of its own.
            if (c == '_' && (before == '\n' || pos == 0) &&
                (strncmp(in + pos, "__END__", 7) == 0 || strncmp(in + pos, "__DATA__", 8) == 0))
                goto done;
            prev = c;
            *o++ = c;
            break;
        case FLY_PAREN:
            if (!blank_done) *o++ = ' ';
            *o++ = c;
            *o++ = ' ';
            blank_done = true;
            prev = c;
            break;
        case FLY_END: {
            // The statement walker takes an end right after a backslash for an
            // escaped one, so the text shows a backslash before exactly the
            // ends that have no map entry: those escaped in the source.
            bool with_entry = before != '\\';
            if (with_entry && (!blank_done || (o > out && o[-1] == '\\'))) *o++ = ' ';
            *o++ = c;
            if (with_entry) line_map_add(&map, line, pos);
            *o++ = ' ';
            blank_done = true;
            prev = c;
            break;
        }
        case FLY_BLANK:
            // A run of blanks leaves one, or none after another blank.
            if (!blank_done) {
                *o++ = ' ';
                blank_done = true;
            }
            if (heredoc_from >= 0 && pos <= heredoc_from) {
                // The line that opened here-documents ends: their bodies go.
                int end = fly_run_end(window, &FlyWindow::d_solid, in, len, pos, nullptr);
                if (end <= heredoc_from) {
                    pos = end - 1;
                    break;
                }
                to_state();
                fly.d_pos = pos;
                fly_skip();
                from_state();
                heredoc_from = -1;
                if (pos >= len) break;
            }
            pos = fly_run_end(window, &FlyWindow::d_solid, in, len, pos, &line) - 1;
            break;
        case FLY_QUOTE:
            if (before == '$' || (c == '\'' && (before == '&' || is_alnum(before)))) {
                prev = c;
                *o++ = c;
            } else if (c == '`') {
                // A command in backquotes is a literal too.
                int i = pos + 1;
                for (; i < len && in[i] != '`'; ++i) {
                    if (in[i] == '\\') ++i;
                    if (in[i] == '\n') ++line;
                }
                pos = i < len ? i : len - 1;
                prev = c;
                *o++ = '"';
                *o++ = '"';
            } else {
                const char *end = skip_string_lines(in + pos, in + len + 1, &line);
                pos = (int)(end - in);
                prev = c;
                *o++ = c;
                *o++ = c;
            }
            break;
        case FLY_EQUALS:
            if ((before == '\n' || pos == 0) && ((in[pos + 1] | 0x20) >= 'a' && (in[pos + 1] | 0x20) <= 'z')) {
                // A POD block (=head1, =pod, =begin) runs to its "=cut" line.
                const char *cut = find_bytes(in + pos, len - pos, "\n=cut", 5);
                while (cut && is_word(cut[5])) cut = find_bytes(cut + 1, len - (int)(cut + 1 - in), "\n=cut", 5);
                const char *feed = cut ? static_cast<const char *>(memchr(cut + 1, '\n', len - (cut + 1 - in))) : nullptr;
                if (feed) {
                    line += count_char(in + pos, cut, '\n') + 1;
                    pos = (int)(feed - in) - 1;
                } else {
                    pos = len;
                }
            } else {
                *o++ = c;
            }
            prev = '=';
            break;
        case FLY_LESS:
            if (in[pos + 1] != '<') {
                *o++ = c;
                prev = '<';
                break;
            }
            to_state();
            if (!fly_open_heredoc()) {
                // A shift operator ("1 << 2", "$x <<= 1") or "<<$x".
                *o++ = '<';
                *o++ = '<';
                ++pos;
                prev = '<';
                break;
            }
            from_state();
            if (pos >= len) {
                // No terminator: the rest is skipped and no end written.
                *o++ = 0;
                goto done;
            }
            // A here-document is a literal; its body goes at the end of the line.
            heredoc_from = fly.d_heredoc_from;
            *o++ = '"';
            *o++ = '"';
            prev = '"';
            break;
        case FLY_HASH:
            if (before == '$') {
                *o++ = c;
            } else {
                const char *nl = static_cast<const char *>(memchr(in + pos, '\n', len - pos));
                pos = nl ? (int)(nl - in) - 1 : len - 1;
            }
            prev = '#';
            break;
        }
    }
done:
    *o++ = 0;
    to_state();
    return fly.d_out_len;
}

LineMark *fly_take_marks(int *count, int *capacity) {
    LineMark *marks = fly.d_map.d_marks;
    if (count) *count = fly.d_map.d_count;
    if (capacity) *capacity = fly.d_map.d_capacity;
    fly.d_map.d_marks = nullptr;
    fly.d_map.d_capacity = 0;
    return marks;
}

char *fly_load(FileBuffer *buffer) {
    if (!buffer) return nullptr;
    // Opening is the test of readability: no separate access call per file.
    if (file_buffer_read(buffer) != 0) {
        if (errno == ENOMEM) report_no_memory(buffer->d_path);
        else fprintf(stderr, "No such file %s\n", buffer->d_path ? buffer->d_path : "");
        return nullptr;
    }
    int size = buffer->d_size > 0 ? buffer->d_size : 0;
    // No source byte gives more than three bytes of text; one or two zeros end it.
    char *text = static_cast<char *>(malloc((size_t)size * 4 + 4));
    if (!text) {
        report_no_memory(buffer->d_path);
        return nullptr;
    }
    text[0] = 0;
    buffer->d_text = text;
    int written = fly_condense(buffer->d_data, size, text);
    buffer->d_text_len = written > 0 ? written - 1 : 0;
    int count = 0;
    buffer->d_marks = fly_take_marks(&count, nullptr);
    // Only written entries count as held: a reader past them gets no line.
    buffer->d_mark_capacity = buffer->d_marks ? count + 1 : 0;
    // A line map that could not grow lost the statements after it.
    if (fly.d_map.d_failed) {
        report_no_memory(buffer->d_path);
        return nullptr;
    }
    return text;
}
