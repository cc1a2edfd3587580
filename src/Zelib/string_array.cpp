/*
 * Growable arrays of string pointers, a bisecting lookup, line and separator cutting, and a binary
 * min-heap of strings ordered by strcmp. An array's slot block comes from string_array_new, or
 * from push when the block is null. It doubles through resize_block and is freed by release, after
 * which push starts again at sixteen slots. Strings are freed only by free_strings or by whoever
 * made them, so the malloc'd copies from read_lines and split pair with free_strings.
 */
#include "string_array.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

StringArray *string_array_new(int capacity) {
    if (capacity <= 0) capacity = 16;
    StringArray *array = static_cast<StringArray *>(calloc(1, sizeof(StringArray)));
    if (!array) return nullptr;
    array->d_items = static_cast<char **>(calloc(capacity, sizeof(char *)));
    // A failed slot allocation still returns the record, with a null block and capacity 0; the
    // first push then makes sixteen slots.
    array->d_capacity = array->d_items ? capacity : 0;
    return array;
}

void string_array_delete(StringArray *array) {
    if (!array) return;
    release(array);
    free(array);
}

// Always moves to a fresh block and frees the old one only after the copy. On failure it returns
// null with the old block untouched, which is what lets push leave the array as it was.
void *resize_block(void *block, size_t old_size, size_t new_size) {
    void *fresh = malloc(new_size > 0 ? new_size : 1);
    if (!fresh) return nullptr;
    if (block) {
        size_t keep = old_size < new_size ? old_size : new_size;
        if (keep > 0) memcpy(fresh, block, keep);
        free(block);
    }
    return fresh;
}

// Doubling stops where the next count would not fit its 32-bit field.
static const int32_t MAX_CAPACITY = 1 << 30;

bool push(StringArray *array, char *text) {
    if (!array) return false;
    if (!array->d_items) {
        array->d_items = static_cast<char **>(calloc(16, sizeof(char *)));
        if (!array->d_items) return false;
        array->d_capacity = 16;
        array->d_count = 0;
    } else if (array->d_count >= array->d_capacity) {
        size_t old_bytes = (size_t)array->d_capacity * sizeof(char *);
        void *grown = array->d_capacity < MAX_CAPACITY ? resize_block(array->d_items, old_bytes, 2 * old_bytes) : nullptr;
        if (!grown) {
            // An item left out in silence would be a file never tagged or a
            // name never shown: say so, and let the caller see it too.
            fprintf(stderr, "cannot grow a list of %d items: %s\n", array->d_count, strerror(ENOMEM));
            errno = ENOMEM;
            return false;
        }
        array->d_items = static_cast<char **>(grown);
        array->d_capacity *= 2;
    }
    array->d_items[array->d_count++] = text;
    return true;
}

// The table ends at its first null entry; each string goes in as the same pointer, not a copy.
void push_all(StringArray *array, const char *const *table) {
    if (!table) return;
    for (; *table; ++table) push(array, const_cast<char *>(*table));
}

char *at(const StringArray *array, int index) {
    if (!array || index < 0 || index >= array->d_count) return nullptr;
    return array->d_items[index];
}

int count(const StringArray *array) { return array ? array->d_count : 0; }

void for_each(StringArray *array, void (*fn)(void *)) {
    if (!array || !fn) return;
    for (int i = 0; i < array->d_count; ++i) fn(array->d_items[i]);
}

void for_each_cut(StringArray *array) {
    if (!array) return;
    for (int i = 0; i < array->d_count; ++i) cut_line(array->d_items[i]);
}

void release(StringArray *array) {
    if (!array) return;
    free(array->d_items);
    array->d_items = nullptr;
    array->d_capacity = 0;
    array->d_count = 0;
}

void free_strings(StringArray *array) {
    for_each(array, free);
    release(array);
}

// Lines are read whole, whatever their length: tags lines must never split.
bool read_lines(StringArray *array, const char *path) {
    if (!array || !path) return false;
    FILE *file = fopen(path, "r");
    if (!file) return false;
    char *line = nullptr;
    size_t room = 0;
    ssize_t length;
    bool stored = true;
    // getline grows one buffer for all lines and returns each length with its line feed. The loop
    // ends at end of file, at a read error, or at the first line that could not be stored.
    while (stored && (length = getline(&line, &room, file)) > 0) {
        // length + 1 takes in the zero that getline writes after the line.
        char *copy = static_cast<char *>(malloc(length + 1));
        if (copy) memcpy(copy, line, length + 1);
        stored = copy && push(array, copy);
        // When the copy was made but push failed, push has already printed its message; only a
        // failed copy is reported here.
        if (!stored) {
            if (copy) free(copy);
            else fprintf(stderr, "cannot keep a line of %s: %s\n", path, strerror(ENOMEM));
        }
    }
    // A read that stopped early is no end of the file.
    bool failed = !stored || ferror(file);
    int error = !stored ? ENOMEM : errno;
    free(line);
    fclose(file);
    if (failed) errno = error;
    return !failed;
}

int find(const StringArray *array, const char *text) {
    if (!array || !text) return -1;
    for (int i = 0; i < array->d_count; ++i)
        if (strcmp(array->d_items[i], text) == 0) return i;
    return -1;
}

int find_prefix_of(const StringArray *array, const char *text) {
    if (!array || !text) return -1;
    for (int i = 0; i < array->d_count; ++i) {
        const char *item = array->d_items[i];
        // Matches when the item is a prefix of text, not the reverse; with text "abc", items "ab"
        // and "a" both match and the first listed wins.
        if (strncmp(text, item, strlen(item)) == 0) return i;
    }
    return -1;
}

int snfind_fast(const StringArray *array, const char *key, int length) {
    if (!array || !key || array->d_count == 0) return -1;
    auto compare = [&](int i) {
        return length > 0 ? strncmp(array->d_items[i], key, length)
                          : strcmp(array->d_items[i], key);
    };
    // If the first item already sorts after the key, there is no match. Otherwise lo and hi close
    // in until adjacent, then both are tested. Example: with items a, b, c, d and key c, mid 1
    // gives b, so lo becomes 1; mid 2 then matches.
    if (compare(0) > 0) return -1;
    int lo = 0, hi = array->d_count - 1;
    while (hi - lo >= 2) {
        int mid = lo + (hi - lo) / 2;
        int c = compare(mid);
        if (c == 0) return mid;
        if (c < 0) lo = mid;
        else hi = mid;
    }
    if (compare(lo) == 0) return lo;
    if (compare(hi) == 0) return hi;
    return -1;
}

char *cut_line(char *text) {
    if (!text) return nullptr;
    char *p = text;
    while (*p && *p != '\r' && *p != '\n') ++p;
    *p = 0;
    return p;
}

StringArray *split(const char *text, const char *separator) {
    if (!text || !separator || !*separator) return nullptr;
    StringArray *pieces = string_array_new(128);
    size_t sep_len = strlen(separator);
    const char *pos = text;
    const char *hit;
    // Empty pieces between separators are kept, but text after the last separator only when not
    // empty: "a,,b," with "," gives a, an empty piece and b.
    while ((hit = strstr(pos, separator)) != nullptr) {
        push(pieces, strndup(pos, hit - pos));
        pos = hit + sep_len;
    }
    if (*pos) push(pieces, strdup(pos));
    return pieces;
}

StringHeap *heap_new(int capacity) {
    StringHeap *heap = static_cast<StringHeap *>(calloc(1, sizeof(StringHeap)));
    if (!heap) return nullptr;
    // One slot more than capacity, as slot 0 is never used; capacity is not stored, and
    // heap_insert adds no room.
    heap->d_slots = static_cast<char **>(calloc((size_t)(capacity > 0 ? capacity : 0) + 1, sizeof(char *)));
    return heap;
}

static void swap_slots(char **slots, int a, int b) {
    char *t = slots[a];
    slots[a] = slots[b];
    slots[b] = t;
}

void heap_insert(StringHeap *heap, char *text) {
    char **s = heap->d_slots;
    int k = ++heap->d_used;
    s[k] = text;
    // The new string rises while its parent at k / 2 sorts after it. Example: inserting b then a
    // puts a in slot 2 under b, so the two swap.
    while (k > 1 && strcmp(s[k / 2], s[k]) > 0) {
        swap_slots(s, k, k / 2);
        k /= 2;
    }
}

char *heap_pop_min(StringHeap *heap) {
    if (!heap || heap->d_used <= 0) return nullptr;
    char **s = heap->d_slots;
    char *top = s[1];
    // The last string moves to the root and sinks, each time swapping with its smaller child,
    // until no child sorts before it.
    s[1] = s[heap->d_used--];
    int k = 1;
    while (2 * k <= heap->d_used) {
        int c = 2 * k;
        if (c + 1 <= heap->d_used && strcmp(s[c + 1], s[c]) < 0) ++c;
        if (strcmp(s[c], s[k]) >= 0) break;
        swap_slots(s, c, k);
        k = c;
    }
    return top;
}

void heap_release(StringHeap *heap) {
    if (!heap) return;
    free(heap->d_slots);
    free(heap);
}
