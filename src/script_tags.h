// The tag extractors of the scripting languages: each writes one "tags"
// definition line per package, class, module, function or type of one file
// to out, in the file's own order, and never sorts; a name is cut at its
// first CR or LF before it is written. Also the line walker of the readers.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "condenser.h"
#include "tags_stamps.h"

int perl_tags(const char *path, FILE *out);
int python_tags(const char *path, FILE *out);
int java_tags(const char *path, FILE *out);
int go_tags(const char *path, FILE *out);
int lua_tags(const char *path, FILE *out);
int php_tags(const char *path, FILE *out);
int ruby_tags(const char *path, FILE *out);

// Reads path whole into a new block (freed by the caller) with a zero byte
// after its *size bytes; null, having said which file and why, when it
// cannot be opened as a regular file (a FIFO must not hang the run) or
// memory runs out (errno ENOMEM).
inline char *read_source(const char *path, size_t *size) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    int error = fd < 0 || fstat(fd, &st) != 0 ? errno
                : S_ISDIR(st.st_mode)         ? EISDIR
                : !S_ISREG(st.st_mode)        ? EINVAL
                : st.st_size >= INT_MAX       ? EFBIG
                                              : 0;
    if (error) {
        if (fd >= 0) close(fd);
        fprintf(stderr, "can't open/mmap file %s\n", path);
        errno = error;
        perror("open/mmap");
        errno = error;
        return nullptr;
    }
    stamp_note_opened(path, st);
    size_t want = (size_t)st.st_size;
    char *data = static_cast<char *>(malloc(want + 1));
    size_t done = 0;
    while (data && done < want) {
        ssize_t n = read(fd, data + done, want - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fd);
    if (!data) {
        report_no_memory(path);
        return nullptr;
    }
    data[done] = 0;
    *size = done;
    return data;
}

// Calls on_line with each line of path (writable, without its line feed)
// and its number from 1. The file is read whole, so a line of any length is
// one line and never shifts the numbers of those after it. -1 when the file
// cannot be read (see read_source), else 0.
template <typename OnLine>
int for_each_source_line(const char *path, OnLine on_line) {
    size_t size = 0;
    char *data = read_source(path, &size);
    if (!data) return -1;
    int number = 0;
    for (char *line = data, *end = data + size; line < end;) {
        char *feed = static_cast<char *>(memchr(line, '\n', end - line));
        if (!feed) feed = end;
        *feed = 0;
        on_line(line, ++number);
        line = feed + 1;
    }
    free(data);
    return 0;
}
