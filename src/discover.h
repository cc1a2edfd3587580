// Source discovery (find, by extension) and routing of one file to the
// action of the current mode and the extractor of its language.
#pragma once
#include <cstdio>
struct StringArray;
// Every source file below ".", in the order find gives them; with
// regular_only, only regular files (after following links). Null, with a
// message on standard error, when find could not run or failed: a tree
// that was not walked whole is never taken for an empty one.
StringArray *discover_files(bool regular_only);
// The same, calling found (with context) for each file as find gives it,
// while find walks on.
StringArray *discover_files_each(bool regular_only, void (*found)(const char *path, void *context), void *context);
// The same files one at a time, taken while find still runs: the name
// returned is valid until the next call; null at the end. Open is null and
// close -1, each with a message, when find cannot start or fails; close
// waits for find. A forked child that leaves find to its parent forgets the
// stream instead.
struct FindStream;
FindStream *find_stream_open(bool regular_only);
// A stream of names read from fd in packets of NUL-ended names: a socket
// the workers share, each taking the next packet when it is ready for more.
// A packet holds at most NAME_PACKET_MAX bytes.
const int NAME_PACKET_MAX = 65536;
FindStream *name_stream(int fd);
const char *find_stream_next(FindStream *stream);
// From now on the stream gives names without an extension as they are,
// for the reader of the packets they are dealt in to try their mode line.
void find_stream_pass_bare(FindStream *stream);
int find_stream_close(FindStream *stream);
void find_stream_forget(FindStream *stream);
int language_of_path(const char *path);
bool is_cxx_path(const char *path);
// The action's result: -1 (with errno) when the file could not be done.
int route_file(const char *path, FILE *out);
int route_tags(const char *path, FILE *out);
// -f: 0, or -1 when discovery failed.
int print_file_list();
