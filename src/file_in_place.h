// A file written beside another that replaces it only once complete (the
// tags files and their records). Where the file system allows, it has no
// name until then (O_TMPFILE), so that a run killed outright (SIGKILL, the
// out-of-memory killer) leaves nothing behind; else it is a named
// temporary file "PATH.XXXXXX", which the signal cleanup removes.
#pragma once
#include <string>

struct NewFile {
    int d_fd;            // -1 when it could not be made
    bool d_unnamed;      // made with O_TMPFILE; named only when it replaces
    std::string d_temp;  // the temporary name it has, if any
};

// Makes the new file for path, open for reading and writing, mode 0666
// less the umask; its descriptor, or -1 with errno (the file could not be
// made by mkstemp either).
int new_file_open(const char *path, NewFile *file);
// Puts the file in path's place; the descriptor stays open. 0, or -1 with
// errno and *call naming what failed ("link", "rename").
int new_file_replace(NewFile *file, const char *path, const char **call);
// Removes the file's temporary name, if it has one, after a failure; the
// descriptor stays open.
void new_file_drop(NewFile *file);
