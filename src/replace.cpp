#include "replace.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "env.h"
#include "string_array.h"

// Room for more bytes and one after them; false (errno ENOMEM) when none.
static bool reserve(TextBuffer *buffer, size_t more) {
    if (buffer->d_capacity - buffer->d_length > more) return true;
    size_t wanted = buffer->d_length + more + 1;
    size_t capacity = buffer->d_capacity ? buffer->d_capacity : 256;
    while (capacity < wanted) capacity *= 2;
    char *grown = static_cast<char *>(realloc(buffer->d_data, capacity));
    if (!grown) {
        errno = ENOMEM;
        return false;
    }
    buffer->d_data = grown;
    buffer->d_capacity = capacity;
    return true;
}

static bool append(TextBuffer *buffer, const char *bytes, size_t length) {
    if (!reserve(buffer, length)) return false;
    memcpy(buffer->d_data + buffer->d_length, bytes, length);
    buffer->d_length += length;
    return true;
}

// One left-to-right pass; the inserted text is never searched again.
static int replace_once_each(const char *line, size_t length, const char *old_text, size_t old_length,
                             const char *new_text, size_t new_length, TextBuffer *out) {
    const char *from = line, *end = line + length;
    while ((size_t)(end - from) >= old_length) {
        const char *hit = static_cast<const char *>(memmem(from, (size_t)(end - from), old_text, old_length));
        if (!hit) break;
        if (!append(out, from, (size_t)(hit - from)) || !append(out, new_text, new_length)) return -1;
        from = hit + old_length;
    }
    return append(out, from, (size_t)(end - from)) ? 0 : -1;
}

// The replacement texts still to be read, as a stack of places in the new
// text, innermost last: after a replacement the new text is read again
// before the rest of what was pending.
struct PendingTexts {
    uint32_t *d_at;
    size_t d_count;
    size_t d_capacity;
};
static PendingTexts g_pending;

static bool push_pending(uint32_t at) {
    if (g_pending.d_count == g_pending.d_capacity) {
        size_t capacity = g_pending.d_capacity ? 2 * g_pending.d_capacity : 64;
        uint32_t *grown = static_cast<uint32_t *>(realloc(g_pending.d_at, capacity * sizeof *grown));
        if (!grown) {
            errno = ENOMEM;
            return false;
        }
        g_pending.d_at = grown;
        g_pending.d_capacity = capacity;
    }
    g_pending.d_at[g_pending.d_count++] = at;
    return true;
}

// Replaces the leftmost occurrence again and again until none is left, as a
// restart from the start of the line would, without the restart: the text
// written to out never holds a whole occurrence, so an occurrence can only
// end in the byte just written, and is undone there. Once old_length - 1
// bytes of one source (the line, or one reading of the new text) stand at
// the end of out, the next occurrence lies in that source alone: memmem
// finds it in the line, and the new text, which never holds the old one,
// is copied to its end at once.
static int replace_until_none(const char *line, size_t length, const char *old_text, size_t old_length,
                              const char *new_text, size_t new_length, TextBuffer *out) {
    // Some pairs re-create what they remove and grow the line for ever
    // (aba,baab on aaba): the line may grow to twice what one pass over it
    // could make, and the work is held to a few times that.
    size_t growth = new_length > old_length ? new_length - old_length : 0;
    size_t limit = 2 * (length + (length / old_length + 1) * growth) + 65536;
    size_t budget = 16 * limit;
    if (new_length > UINT32_MAX) {
        errno = ENOMEM;
        return -1;
    }
    const char *next = line, *end = line + length;
    const char last = old_text[old_length - 1];
    size_t pending_bytes = 0;
    size_t run = 0;  // bytes at the end of out that came from the source being read, in a row
    g_pending.d_count = 0;
    // An occurrence was taken out: its new text waits to be read again, and
    // a line that outgrows the bound is a runaway (ELOOP).
    auto queue_new_text = [&]() {
        run = 0;
        if (new_length > 0) {
            if (!push_pending(0)) return false;
            pending_bytes += new_length;
        }
        if (out->d_length + pending_bytes + (size_t)(end - next) > limit) {
            errno = ELOOP;
            return false;
        }
        return true;
    };
    while (next < end || g_pending.d_count > 0) {
        if (budget <= old_length) {
            errno = ELOOP;
            return -1;
        }
        if (g_pending.d_count > 0) {
            uint32_t *at = &g_pending.d_at[g_pending.d_count - 1];
            if (run + 1 >= old_length) {
                size_t rest = new_length - *at;
                if (!append(out, new_text + *at, rest)) return -1;
                budget -= rest < budget ? rest : budget;
                pending_bytes -= rest;
                --g_pending.d_count;
                run = 0;
                continue;
            }
            if (!reserve(out, 1)) return -1;
            out->d_data[out->d_length++] = new_text[(*at)++];
            --pending_bytes;
            ++run;
            if (*at == new_length) {
                --g_pending.d_count;
                run = 0;
            }
        } else if (run + 1 >= old_length) {
            const char *from = next - (old_length - 1);
            const char *hit = static_cast<const char *>(memmem(from, (size_t)(end - from), old_text, old_length));
            const char *stop = hit ? hit : end;
            if (stop >= next) {
                if (!append(out, next, (size_t)(stop - next))) return -1;
                budget -= (size_t)(stop - next) < budget ? (size_t)(stop - next) : budget;
            } else {
                out->d_length -= (size_t)(next - stop);  // the occurrence began in what was written
            }
            if (!hit) return 0;
            next = hit + old_length;
            if (!queue_new_text()) return -1;
            continue;
        } else {
            if (!reserve(out, 1)) return -1;
            out->d_data[out->d_length++] = *next++;
            ++run;
        }
        --budget;
        if (out->d_data[out->d_length - 1] != last || out->d_length < old_length) continue;
        if (memcmp(out->d_data + out->d_length - old_length, old_text, old_length) != 0) continue;
        budget -= old_length;
        out->d_length -= old_length;
        if (!queue_new_text()) return -1;
    }
    return 0;
}

int replace_in_line(const char *line, size_t length, const char *old_text, const char *new_text,
                    TextBuffer *out) {
    if (!line || !old_text || !new_text || !out || !*old_text) return -1;
    out->d_length = 0;
    size_t old_length = strlen(old_text), new_length = strlen(new_text);
    if (strstr(new_text, old_text))  // equal texts too: nothing changes
        return replace_once_each(line, length, old_text, old_length, new_text, new_length, out);
    return replace_until_none(line, length, old_text, old_length, new_text, new_length, out);
}

// ---------------------------------------------------------------- the files

// The temporary file being written, removed when a signal ends the run. It
// is set and cleared with those signals blocked, so the handler sees either
// no file or a whole name.
static char *volatile g_temporary;
static const int g_end_signals[] = {SIGINT, SIGTERM, SIGHUP};

static void remove_temporary_and_die(int sig) {
    if (g_temporary) unlink(g_temporary);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

// A signal the run was started to ignore (nohup) stays ignored.
static void watch_end_signals() {
    static bool watching;
    if (watching) return;
    watching = true;
    for (int sig : g_end_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction act;
        memset(&act, 0, sizeof act);
        act.sa_handler = remove_temporary_and_die;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}

static void block_end_signals(sigset_t *saved) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : g_end_signals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, saved);
}

// A fresh, exclusively created file beside path: "<path>.tmp.XXXXXX", or,
// when that name is too long, a short hidden one in the same directory.
// It becomes g_temporary; -1 with errno when none can be made.
static int make_temporary(const char *path) {
    size_t length = strlen(path);
    char *name = static_cast<char *>(malloc(length + 32));
    if (!name) return -1;
    watch_end_signals();
    snprintf(name, length + 32, "%s.tmp.XXXXXX", path);
    sigset_t saved;
    block_end_signals(&saved);
    int fd = mkstemp(name);
    if (fd < 0 && errno == ENAMETOOLONG) {
        const char *slash = strrchr(path, '/');
        int dir_length = slash ? (int)(slash - path + 1) : 0;
        snprintf(name, length + 32, "%.*s.zk_replace.XXXXXX", dir_length, path);
        fd = mkstemp(name);
    }
    int error = errno;
    if (fd >= 0) g_temporary = name;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    if (fd < 0) {
        free(name);
        errno = error;
    }
    return fd;
}

// Renames the temporary file over path when keep is set, else (or when
// that fails) removes it; 0, or -1 with errno.
static int end_temporary(const char *path, bool keep) {
    sigset_t saved;
    block_end_signals(&saved);
    char *name = g_temporary;
    int result = keep ? rename(name, path) : 0;
    int error = errno;
    if (!keep || result != 0) unlink(name);
    g_temporary = nullptr;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    free(name);
    errno = error;
    return result;
}

static int left_as_it_was(const char *path, const char *why, const char *detail) {
    fprintf(stderr, "cannot rewrite %s, left as it was: %s%s%s\n", path, why, detail ? ": " : "",
            detail ? detail : "");
    return -1;
}

static int fail_rewrite(const char *path, int error) { return left_as_it_was(path, strerror(error), nullptr); }

// The names of a file's extended attributes, each ended by a zero byte, in
// a new buffer; *size is 0 where the file system keeps none. -1 with errno.
static int list_attributes(int fd, char **names, ssize_t *size) {
    *names = nullptr;
    for (;;) {
        *size = flistxattr(fd, nullptr, 0);
        if (*size < 0 && (errno == ENOTSUP || errno == ENOSYS)) *size = 0;
        if (*size <= 0) return *size < 0 ? -1 : 0;
        free(*names);
        *names = static_cast<char *>(malloc((size_t)*size));
        if (!*names) return -1;
        ssize_t got = flistxattr(fd, *names, (size_t)*size);
        if (got >= 0) {
            *size = got;
            return 0;
        }
        if (errno != ERANGE) return -1;  // else the list grew meanwhile
    }
}

static bool holds_name(const char *names, ssize_t size, const char *name) {
    for (const char *p = names; p < names + size; p += strlen(p) + 1)
        if (strcmp(p, name) == 0) return true;
    return false;
}

// True when fd holds the value already (a label the system gave the new
// file): setting it again could take a permission the user lacks.
static bool holds_value(int fd, const char *name, const char *value, ssize_t length) {
    char held[256];
    if (length > (ssize_t)sizeof held) return false;
    ssize_t n = fgetxattr(fd, name, held, sizeof held);
    return n == length && memcmp(held, value, (size_t)length) == 0;
}

// Gives the new file the extended attributes (and so the access lists) of
// the old one; 0, or the errno of the first that could not be carried,
// named in failed.
static int carry_attributes(int from, int to, char *failed, size_t failed_size) {
    char *names = nullptr, *value = nullptr, *made = nullptr;
    ssize_t size = 0, made_size = 0;
    size_t room = 0;
    int error = list_attributes(from, &names, &size) == 0 ? 0 : errno;
    for (const char *name = names; !error && name < names + size; name += strlen(name) + 1) {
        ssize_t length = -1;
        for (;;) {
            ssize_t wanted = fgetxattr(from, name, nullptr, 0);
            if (wanted < 0) break;
            if ((size_t)wanted >= room) {
                char *grown = static_cast<char *>(realloc(value, (size_t)wanted + 1));
                if (!grown) break;
                value = grown;
                room = (size_t)wanted + 1;
            }
            length = fgetxattr(from, name, value, room);
            if (length >= 0 || errno != ERANGE) break;  // else it grew meanwhile
        }
        bool carried = length >= 0 && (holds_value(to, name, value, length) ||
                                       fsetxattr(to, name, value, (size_t)length, 0) == 0);
        if (!carried) {
            error = errno ? errno : EIO;
            snprintf(failed, failed_size, "%s", name);
        }
    }
    // What the new file got from its directory (a default access list) and
    // the old one lacks goes, where the system lets it.
    if (!error && list_attributes(to, &made, &made_size) == 0)
        for (const char *name = made; name < made + made_size; name += strlen(name) + 1)
            if (!holds_name(names, size, name)) fremovexattr(to, name);
    free(names);
    free(made);
    free(value);
    return error;
}

// A file being rewritten: the original, open for reading, and the stream
// on its temporary file, made when the first line changes.
struct Rewrite {
    const char *d_path;
    int d_in;
    struct stat d_st;
    int d_out;
    FILE *d_stream;
};

// Makes the temporary file, after the checks that the file may be
// replaced, and copies into it the first unchanged bytes of the file;
// 0, or -1 after a message.
static int begin_rewrite(Rewrite *rewrite, off_t unchanged) {
    const char *path = rewrite->d_path;
    // Renaming over one name would part it from the others.
    if (rewrite->d_st.st_nlink > 1) {
        fprintf(stderr, "cannot rewrite %s, left as it was: it has %ju hard links\n", path,
                (uintmax_t)rewrite->d_st.st_nlink);
        return -1;
    }
    // A writable directory lets anyone rename over a file: the file itself
    // must be ours to write.
    if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return fail_rewrite(path, errno);
    int fd = make_temporary(path);
    if (fd < 0) return left_as_it_was(path, "no temporary file beside it", strerror(errno));
    rewrite->d_out = fd;
    rewrite->d_stream = fdopen(fd, "w");
    if (!rewrite->d_stream) {
        int error = errno;
        close(fd);
        end_temporary(path, false);
        return fail_rewrite(path, error);
    }
    char chunk[65536];
    for (off_t at = 0; at < unchanged;) {
        size_t want = unchanged - at < (off_t)sizeof chunk ? (size_t)(unchanged - at) : sizeof chunk;
        ssize_t n = pread(rewrite->d_in, chunk, want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || fwrite(chunk, 1, (size_t)n, rewrite->d_stream) != (size_t)n) {
            int error = n == 0 ? EIO : errno;
            fclose(rewrite->d_stream);
            rewrite->d_stream = nullptr;
            end_temporary(path, false);
            return fail_rewrite(path, error);
        }
        at += n;
    }
    return 0;
}

// Gives the temporary file the owner, group, permission bits and extended
// attributes of the file, puts it on disk and renames it over the file;
// 0, or -1 after a message with the file left as it was.
static int finish_rewrite(Rewrite *rewrite) {
    const char *path = rewrite->d_path;
    const struct stat &st = rewrite->d_st;
    int fd = rewrite->d_out;
    int error = fflush(rewrite->d_stream) != 0 ? errno : 0;
    const char *why = nullptr;
    char failed[256] = "";
    struct stat made;
    if (!error) {
        // The owner first (it clears set-user-ID), then the bits, then the
        // attributes (an access list sets the group bits).
        int chown_error = fchown(fd, st.st_uid, st.st_gid) == 0 ? 0 : errno;
        if (fstat(fd, &made) != 0) {
            error = errno;
        } else if (made.st_uid != st.st_uid || made.st_gid != st.st_gid) {
            error = chown_error ? chown_error : EPERM;
            why = "its owner and group cannot be kept";
        } else if (fchmod(fd, st.st_mode & 07777) != 0) {
            error = errno;
        } else if ((error = carry_attributes(rewrite->d_in, fd, failed, sizeof failed)) != 0) {
            why = "its extended attributes cannot be carried over";
        } else if (fstat(fd, &made) != 0) {
            error = errno;
        } else if ((made.st_mode & 07777) != (st.st_mode & 07777)) {
            error = EPERM;
            why = "its permission bits cannot be kept";
        }
    }
    if (!error && fsync(fd) != 0) error = errno;
    if (fclose(rewrite->d_stream) != 0 && !error) error = errno;
    rewrite->d_stream = nullptr;
    if (!error && end_temporary(path, true) == 0) return 0;
    if (!error) error = errno;
    else end_temporary(path, false);
    if (!why) return fail_rewrite(path, error);
    char detail[512];
    snprintf(detail, sizeof detail, "%s%s%s", failed, *failed ? ": " : "", strerror(error));
    return left_as_it_was(path, why, detail);
}

int replace_in_file(const char *path, const char *old_text, const char *new_text) {
    if (!path || !old_text || !new_text || !*old_text) return -1;
    // Renaming over a symbolic link would put a copy in its place and leave
    // the file it names as it was: a link is not rewritten.
    int in_fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (in_fd < 0) {
        struct stat link;
        if (errno == ELOOP && lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
            return left_as_it_was(path, "a symbolic link", nullptr);
        fprintf(stderr, "cannot read %s: %s\n", path, strerror(errno));
        return -1;
    }
    Rewrite rewrite = {path, in_fd, {}, -1, nullptr};
    // Only a regular file has content to rewrite; a FIFO or device is left.
    int error = fstat(in_fd, &rewrite.d_st) != 0 ? errno : 0;
    FILE *in = error ? nullptr : fdopen(in_fd, "r");
    if (!in || !S_ISREG(rewrite.d_st.st_mode)) {
        if (!error && in) left_as_it_was(path, "not a regular file", nullptr);
        else fail_rewrite(path, error ? error : errno);
        if (in) fclose(in);
        else close(in_fd);
        return -1;
    }

    // Lines go on as they are until the first that changes: a file without
    // a match is never written, and keeps its inode, time and links.
    size_t old_length = strlen(old_text);
    bool refused = false, runaway = false;
    off_t unchanged = 0;
    char *line = nullptr;
    size_t room = 0;
    ssize_t length;
    TextBuffer changed = {nullptr, 0, 0};
    errno = 0;
    while ((length = getline(&line, &room, in)) > 0) {
        const char *text = line;
        size_t text_length = (size_t)length;
        if (memmem(line, (size_t)length, old_text, old_length)) {
            if (replace_in_line(line, (size_t)length, old_text, new_text, &changed) != 0) {
                runaway = errno == ELOOP;
                error = runaway ? ELOOP : ENOMEM;
                break;
            }
            if (changed.d_length != (size_t)length || memcmp(changed.d_data, line, (size_t)length) != 0) {
                text = changed.d_data;
                text_length = changed.d_length;
            }
        }
        if (!rewrite.d_stream) {
            if (text == line) {
                unchanged += length;
                continue;
            }
            if (begin_rewrite(&rewrite, unchanged) != 0) {
                refused = true;
                break;
            }
        }
        errno = 0;
        if (fwrite(text, 1, text_length, rewrite.d_stream) != text_length) {
            error = errno ? errno : EIO;
            break;
        }
    }
    if (!error && !refused && ferror(in)) error = errno ? errno : EIO;
    free(line);
    free(changed.d_data);

    int result = 0;
    if (rewrite.d_stream) {
        if (!error && !refused) {
            result = finish_rewrite(&rewrite);
        } else {
            fclose(rewrite.d_stream);
            end_temporary(path, false);
        }
    }
    fclose(in);
    if (refused || result != 0) return -1;
    if (runaway) {
        fprintf(stderr, "replacement does not end in %s, left as it was\n", path);
        return -1;
    }
    return error ? fail_rewrite(path, error) : 0;
}

int replace_run() {
    Env *env = get_env();
    const char *argument = env->d_replace_arg;
    const char *comma = argument ? strchr(argument, ',') : nullptr;
    if (!comma) return -1;
    if (count(env->d_files) == 0) {
        fputs("No such files.\n", stderr);
        return -1;
    }
    if (comma == argument) {
        fputs("Empty text to replace.\n", stderr);
        return -1;
    }
    char *old_text = strndup(argument, (size_t)(comma - argument));
    if (!old_text) return -1;
    const char *new_text = comma + 1;
    int left = 0;
    for (int i = 0; i < count(env->d_files); ++i)
        if (replace_in_file(at(env->d_files, i), old_text, new_text) != 0) ++left;
    free(old_text);
    return left > 0 ? 1 : 0;
}
