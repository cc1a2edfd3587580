#include "line_map.h"

#include <climits>
#include <cstdlib>

void line_map_start(LineMap *map, int source_size) {
    free(map->d_marks);
    map->d_count = 0;
    // Typical code has a statement end every 30 bytes or so.
    map->d_capacity = (source_size > 0 ? source_size : 0) / 16 + 16;
    map->d_marks = static_cast<LineMark *>(malloc(sizeof(LineMark) * (size_t)map->d_capacity));
    map->d_failed = !map->d_marks;
    if (!map->d_marks) map->d_capacity = 0;
    else map->d_marks[0] = {0, 0, 0};
}

bool line_map_grow(LineMap *map) {
    // Entries are numbered in 32 bits: the block never holds more.
    long grown = (long)map->d_capacity * 2 + 16;
    if (grown > INT_MAX) grown = INT_MAX;
    void *block = grown > map->d_capacity ? realloc(map->d_marks, sizeof(LineMark) * (size_t)grown) : nullptr;
    if (!block) {
        map->d_failed = true;
        return false;
    }
    map->d_marks = static_cast<LineMark *>(block);
    map->d_capacity = (int32_t)grown;
    return true;
}
