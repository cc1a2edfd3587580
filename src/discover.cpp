#include "discover.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "call_tags.h"
#include "condenser.h"
#include "cxx_tags.h"
#include "env.h"
#include "options.h"
#include "run_cleanup.h"
#include "script_tags.h"
#include "search.h"
#include "string_array.h"
#include "text.h"

typedef int (*Extractor)(const char *path, FILE *out);

struct Language {
    const char *d_extension;
    int d_id;
    Extractor d_tags;
};

// Every source extension, its language and its tag extractor, in the order
// discovery tests them.
static const Language g_languages[] = {
    {"c", LANG_CXX, cxx_tags},
    {"cxx", LANG_CXX, cxx_tags},
    {"cpp", LANG_CXX, cxx_tags},
    {"h", LANG_CXX, cxx_tags},
    {"hpp", LANG_CXX, cxx_tags},
    {"cc", LANG_CXX, cxx_tags},
    {"cp", LANG_CXX, cxx_tags},
    {"c++", LANG_CXX, cxx_tags},
    {"C", LANG_CXX, cxx_tags},
    {"hh", LANG_CXX, cxx_tags},
    {"hxx", LANG_CXX, cxx_tags},
    {"h++", LANG_CXX, cxx_tags},
    {"H", LANG_CXX, cxx_tags},
    {"tcc", LANG_CXX, cxx_tags},
    {"txx", LANG_CXX, cxx_tags},
    {"ipp", LANG_CXX, cxx_tags},
    {"inl", LANG_CXX, cxx_tags},
    {"ixx", LANG_CXX, cxx_tags},
    {"cppm", LANG_CXX, cxx_tags},
    {"pl", LANG_PERL, perl_tags},
    {"pm", LANG_PERL, perl_tags},
    {"ph", LANG_PERL, perl_tags},
    {"py", LANG_PYTHON, python_tags},
    {"rb", LANG_RUBY, ruby_tags},
    {"php", LANG_PHP, php_tags},
    {"go", LANG_GO, go_tags},
    {"java", LANG_JAVA, java_tags},
    {"lua", LANG_LUA, lua_tags},
};

// Files without an extension that name their language in an editor mode
// line among their first lines (libstdc++'s <vector> says "-*- C++ -*-").
static const Language g_mode_line_languages[] = {
    {"c++", LANG_CXX, cxx_tags},
    {"c", LANG_CXX, c_tags},
};

// The mode named by "-*- NAME -*-", "-*- mode: NAME; ... -*-" or "mode: NAME"
// in text, as [*start, return); null when there is none.
static const char *mode_line_name(const char *text, const char **start) {
    const char *p = strstr(text, "-*-");
    const char *mode = nullptr;
    for (const char *q = text; (q = strchr(q, ':')) != nullptr; ++q)
        if (q - text >= 4 && strncasecmp(q - 4, "mode", 4) == 0) {
            mode = q + 1;
            break;
        }
    if (!mode && !p) return nullptr;
    if (!mode) mode = p + 3;
    while (*mode == ' ' || *mode == '\t') ++mode;
    const char *end = mode;
    while (*end && !strchr(" \t;\n\r", *end) && strncmp(end, "-*-", 3) != 0) ++end;
    *start = mode;
    return end;
}

// One short read of the file's start: its first three lines decide.
static const Language *mode_line_row(const char *path) {
    const char *base = strrchr(path, '/');
    if (strchr(base ? base + 1 : path, '.')) return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    char head[512];
    ssize_t n = read(fd, head, sizeof head - 1);
    close(fd);
    if (n <= 0) return nullptr;
    head[n] = 0;
    char *end = head;
    for (int line = 0; line < 3 && end; ++line) end = strchr(end + (line > 0), '\n');
    if (end) *end = 0;
    const char *start;
    const char *stop = mode_line_name(head, &start);
    if (!stop) return nullptr;
    for (const Language &row : g_mode_line_languages)
        if ((size_t)(stop - start) == strlen(row.d_extension) && strncasecmp(start, row.d_extension, stop - start) == 0)
            return &row;
    return nullptr;
}

static const Language *language_row(const char *path) {
    const char *dot = file_extension(path);
    if (dot)
        for (const Language &row : g_languages)
            if (strcmp(dot + 1, row.d_extension) == 0) return &row;
    // The same path is asked for again when it is routed: read it once.
    static std::string last_path;
    static const Language *last_row = nullptr;
    if (!path) return nullptr;
    if (last_path != path) {
        last_row = mode_line_row(path);
        last_path = path;
    }
    return last_row;
}

int language_of_path(const char *path) {
    const Language *row = language_row(path);
    return row ? row->d_id : 0;
}

bool is_cxx_path(const char *path) { return language_of_path(path) == LANG_CXX; }

// find marks a link with this byte before its name (see find_stream_open),
// where a name always begins with ".".
static const char LINK_MARK = '\001';

// find with its output on a pipe, NUL-separated so that any file name (a
// line feed included) comes back whole, read while it runs.
struct FindStream {
    int d_fd;
    pid_t d_pid;
    char *d_buffer;
    size_t d_length;    // bytes held
    size_t d_start;     // first byte not yet handed out
    size_t d_capacity;
    bool d_eof;
    bool d_packets;  // one name per packet, from a socket shared with other readers
    bool d_pass_bare;  // names without an extension go on unread
};

// Starts find with its names on a pipe. It inherits that pipe and standard
// error, where its own messages (an unreadable directory) reach the user,
// and no other descriptor: it has the same descriptors to walk the tree with
// as from a shell. With regular_only, find itself passes over all but
// regular files and links, typed from the directory entry, which saves a
// stat of every file; a link comes marked, and is followed here once its
// name is that of a source. find follows no link itself: a link loop is no
// failure of the walk. Null, with a message, when find cannot be started.
FindStream *find_stream_open(bool regular_only) {
    static const char *const all[] = {"find", ".", "-name", "*", "-print0", nullptr};
    static const char *const regular[] = {"find", ".", "-name", "*", "(", "-type", "f", "-print0", "-o", "-type",
                                          "l", "-printf", "\001%p\\0", ")", nullptr};
    FindStream *stream = static_cast<FindStream *>(calloc(1, sizeof(FindStream)));
    int fds[2] = {-1, -1};
    int error = !stream ? ENOMEM : pipe2(fds, O_CLOEXEC) != 0 ? errno : 0;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool prepared = false;
    if (error == 0) {
        error = posix_spawn_file_actions_init(&actions);
        if (error == 0 && (error = posix_spawnattr_init(&attributes)) != 0) posix_spawn_file_actions_destroy(&actions);
        prepared = error == 0;
    }
    sigset_t none;
    sigemptyset(&none);
    if (prepared) {
        error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // The signals are held back here until find is recorded as a child
        // to end; find itself starts with none held.
        if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
        if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    if (error == 0) {
        cleanup_block_signals(true);
        error = posix_spawnp(&stream->d_pid, "find", &actions, &attributes,
                             const_cast<char *const *>(regular_only ? regular : all), environ);
        if (error == 0) cleanup_child_started(stream->d_pid);
        cleanup_block_signals(false);
    }
    if (prepared) {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    if (fds[1] >= 0) close(fds[1]);
    if (error != 0) {
        fprintf(stderr, "cannot run find: %s\n", strerror(error));
        if (fds[0] >= 0) close(fds[0]);
        free(stream);
        return nullptr;
    }
    stream->d_fd = fds[0];
    return stream;
}

// The next name find gave, or null at its end; valid until the next call.
static char *next_name(FindStream *stream) {
    for (;;) {
        char *start = stream->d_buffer + stream->d_start;
        size_t held = stream->d_length - stream->d_start;
        char *nul = held > 0 ? static_cast<char *>(memchr(start, 0, held)) : nullptr;
        if (nul) {
            stream->d_start = nul + 1 - stream->d_buffer;
            return start;
        }
        if (stream->d_eof) return nullptr;
        // Keep the unfinished name, then read more behind it.
        if (held > 0) memmove(stream->d_buffer, start, held);
        stream->d_length = held;
        stream->d_start = 0;
        if (stream->d_capacity - stream->d_length < 4096) {
            size_t capacity = stream->d_capacity * 2 + 65536;
            char *grown = static_cast<char *>(realloc(stream->d_buffer, capacity));
            if (!grown) return nullptr;
            stream->d_buffer = grown;
            stream->d_capacity = capacity;
        }
        ssize_t n = read(stream->d_fd, stream->d_buffer + stream->d_length, stream->d_capacity - stream->d_length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) stream->d_eof = true;
        else stream->d_length += n;
    }
}

FindStream *name_stream(int fd) {
    FindStream *stream = static_cast<FindStream *>(calloc(1, sizeof(FindStream)));
    if (!stream) return nullptr;
    stream->d_fd = fd;
    stream->d_packets = true;
    if (!(stream->d_buffer = static_cast<char *>(malloc(stream->d_capacity = NAME_PACKET_MAX + 1)))) {
        free(stream);
        return nullptr;
    }
    return stream;
}

// The next name of a stream of packets of NUL-ended names, which other
// readers share: each receive takes one whole packet.
static char *next_packet(FindStream *stream) {
    while (stream->d_start >= stream->d_length) {
        ssize_t n = recv(stream->d_fd, stream->d_buffer, NAME_PACKET_MAX, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;
        stream->d_buffer[n] = 0;  // a packet cut short still ends in a zero
        stream->d_length = n;
        stream->d_start = 0;
    }
    char *name = stream->d_buffer + stream->d_start;
    stream->d_start += strlen(name) + 1;
    return name;
}

// Links to anything but a regular file (a directory, a device, nothing, a
// loop) are passed over in silence.
const char *find_stream_next(FindStream *stream) {
    if (!stream) return nullptr;
    while (char *name = stream->d_packets ? next_packet(stream) : next_name(stream)) {
        bool link = name[0] == LINK_MARK;
        if (link) ++name;
        // The worker that takes a bare name reads its mode line, not the
        // process that deals the names.
        const char *base = strrchr(name, '/');
        bool bare = stream->d_pass_bare && !strchr(base ? base + 1 : name, '.');
        if (!bare && !language_row(name)) continue;
        struct stat st;
        if (link && (stat(name, &st) != 0 || !S_ISREG(st.st_mode))) continue;
        return name;
    }
    return nullptr;
}

int find_stream_close(FindStream *stream) {
    if (!stream) return -1;
    close(stream->d_fd);
    int status = 0;
    pid_t pid = stream->d_pid;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (pid > 0) cleanup_child_ended(pid);
    free(stream->d_buffer);
    free(stream);
    if (pid <= 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return 0;
    // find has said why on standard error; a tree it could not walk whole
    // would give a tags file without some of its files.
    if (WIFSIGNALED(status)) fprintf(stderr, "find was killed by signal %d\n", WTERMSIG(status));
    else fprintf(stderr, "find failed with status %d\n", WEXITSTATUS(status));
    return -1;
}

void find_stream_pass_bare(FindStream *stream) { stream->d_pass_bare = true; }

void find_stream_forget(FindStream *stream) {
    if (!stream) return;
    close(stream->d_fd);
    free(stream->d_buffer);
    free(stream);
}

StringArray *discover_files(bool regular_only) { return discover_files_each(regular_only, nullptr, nullptr); }

StringArray *discover_files_each(bool regular_only, void (*each)(const char *path, void *context), void *context) {
    FindStream *stream = find_stream_open(regular_only);
    if (!stream) return nullptr;
    StringArray *found = string_array_new(1024);
    while (const char *path = find_stream_next(stream)) {
        if (each) each(path, context);
        push(found, strdup(path));
    }
    if (find_stream_close(stream) == 0) return found;
    free_strings(found);
    string_array_delete(found);
    return nullptr;
}

int route_tags(const char *path, FILE *out) {
    const Language *row = language_row(path);
    if (!row || !row->d_tags) return -1;
    return row->d_tags(path, out);
}

static int grep_action(const char *path, FILE *) { return grep_file(path); }

struct ModeAction {
    int d_mode;
    bool d_cxx_only;  // other files are passed over in silence
    Extractor d_act;
};

// What each file-processing mode does with one file.
static const ModeAction g_mode_actions[] = {
    {MODE_CALL_TAGS, true, cxx_call_tags},
    {MODE_CGREP, true, cgrep_file},
    {MODE_GREP, false, grep_action},
    {MODE_MAKE_CTAGS, false, route_tags},
};

int route_file(const char *path, FILE *out) {
    if (!path) return -1;
    for (const ModeAction &action : g_mode_actions) {
        if (action.d_mode != get_env()->d_mode) continue;
        if (!action.d_cxx_only || is_cxx_path(path)) return action.d_act(path, out);
        return 0;
    }
    return 0;
}

// The files a tags run would read: regular files only, and no name that
// cannot stand in a line.
int print_file_list() {
    int wanted = language_id();
    StringArray *files = discover_files(true);
    if (!files) return -1;
    for (int i = 0; i < count(files); ++i) {
        const char *path = at(files, i);
        if (strpbrk(path, "\t\n\r")) fprintf(stderr, "file name holds a tab or line feed, passed over: %s\n", path);
        else if (wanted == LANG_ALL || wanted == language_of_path(path)) printf("%s\n", path);
    }
    free_strings(files);
    string_array_delete(files);
    return 0;
}
