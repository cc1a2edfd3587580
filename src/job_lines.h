// The tag lines one process writes, kept in memory until they are sorted:
// each file's lines are stored without the path that every one of them
// repeats, sorted in byte order of the whole lines, and given out whole.
// The records of a sort point into the store, which job_lines_release ends.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

#include "line_sort.h"
#include "tags_merge.h"

// A stream whose bytes go to the store; null when it cannot be made.
FILE *job_lines_open();
// The lines written since the last call are path's, stored without it.
void job_lines_file_done(const char *path);
// The stored lines in byte order; null when memory runs out.
SortedLine *job_lines_sort(size_t *n);
// Writes the lines of records [from, to) whole, their paths put back.
void put_job_lines(LineOutput &out, const SortedLine *lines, size_t from, size_t to);
std::string job_line_whole(const SortedLine &line);
size_t job_line_length(const SortedLine &line);  // whole, path included
// Writes all stored lines sorted.
void put_job_lines_sorted(LineOutput &out);
// All stored lines sorted into one block of whole lines (malloc'd, the
// caller's); null when memory runs out.
char *job_lines_block(size_t *length);
void job_lines_release();
