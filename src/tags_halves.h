// How several workers hand their sorted lines to the tags writer: each
// cuts them at one pivot line, offered by the first worker done, and sends
// the lower half on one pipe to the merge in the main process and the upper
// half, behind the byte count of its lower half, on another to a second
// merge that writes them further on in the file; so two merges run at once.
// An update merges all halves in the main process, among the old lines.
#pragma once
#include <vector>

#include "tags_merge.h"

// Makes the board on which the workers agree on the pivot; before any
// worker starts. -1 when it cannot be made.
int halves_board_open();
// In a worker: sorts its lines and sends them on low and high; ends the
// worker with status 1 when it cannot.
void send_sorted_lines(int low, int high);
// Merges the lower halves into out here while a child merges the upper
// halves into their place; the pipes are closed here.
void put_merged_halves(LineOutput &out, const std::vector<int> &lower, const std::vector<int> &upper);
// Merges every half and old's kept lines into out, here, telling whether
// that gave old's lines again (merge_streams); the upper pipes are closed
// here.
void put_halves_with_old(LineOutput &out, const std::vector<int> &lower, const std::vector<int> &upper,
                         const OldLines &old, bool *unchanged);
