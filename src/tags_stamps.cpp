// The record of file stamps beside a tags file, in a compact form: a
// kernel tree has 55,000 files, read at every update.
#include "tags_stamps.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <ctime>

#include "discover.h"
#include "env.h"
#include "file_in_place.h"
#include "options.h"
#include "run_cleanup.h"
#include "tags_merge.h"

const char STAMPS_SUFFIX[] = ".stamps";

// Layout of a record; every number is an unsigned LEB128 varint, "zz" a
// difference taken modulo 2^64 and zigzag-coded so that small ones of
// either sign stay short:
//   "ZKSTAMP1"                          magic and version, 8 bytes
//   mode flags language named           the options
//   size mtime_ns inode device          the tags file as written
//   count                               entries that follow
//   per entry, in byte order of paths:
//     shared rest bytes[rest]           the path: how many bytes it shares
//                                       with the previous one, then its own
//     size + 1                          0 for an absent file: nothing follows
//     zz(mtime_ns - previous mtime_ns)  files of one checkout share times
//     zz(ctime_ns - mtime_ns)           often 0
//     zz(inode - previous inode)
//     zz(device - previous device)
//   check                               FNV-1a of all bytes before, 8 bytes
static const char STAMPS_MAGIC[8] = {'Z', 'K', 'S', 'T', 'A', 'M', 'P', '1'};
static const size_t STAMPS_CHECK_BYTES = 8;

static uint64_t fnv1a(const char *data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ (unsigned char)data[i]) * 0x100000001b3ULL;
    return hash;
}

bool same_stamp(const FileStamp &a, const FileStamp &b) {
    return a.d_size == b.d_size && a.d_mtime_ns == b.d_mtime_ns && a.d_ctime_ns == b.d_ctime_ns &&
           a.d_inode == b.d_inode && a.d_device == b.d_device;
}

// Nanoseconds since the epoch; a time past what they hold (after 2262,
// before 1677) is held as the nearest they can: later than any run, so
// such a file is read again by every update, or earlier than any.
static int64_t time_ns(const struct timespec &t) {
    int64_t ns;
    if (__builtin_mul_overflow((int64_t)t.tv_sec, (int64_t)1000000000, &ns) ||
        __builtin_add_overflow(ns, (int64_t)t.tv_nsec, &ns))
        return t.tv_sec < 0 ? INT64_MIN + 1 : INT64_MAX;
    return ns == INT64_MIN ? INT64_MIN + 1 : ns;
}

FileStamp stamp_of_stat(const struct stat &st) {
    return FileStamp{(uint64_t)st.st_size, time_ns(st.st_mtim), time_ns(st.st_ctim), (uint64_t)st.st_ino,
                     (uint64_t)st.st_dev};
}

FileStamp stamp_of_path(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return FileStamp{STAMP_ABSENT, 0, 0, 0, 0};
    return stamp_of_stat(st);
}

// Directories kept open for stamp_of_found, the most recently used last.
struct OpenDirectory {
    std::string d_path;
    int d_fd;
};
static std::vector<OpenDirectory> g_directories;
static const size_t OPEN_DIRECTORIES_MAX = 16;

// The directory, opened or kept open, or -1 to stat by the whole path.
static int directory_of(std::string_view directory) {
    for (size_t i = g_directories.size(); i-- > 0;) {
        if (g_directories[i].d_path != directory) continue;
        std::rotate(g_directories.begin() + (ptrdiff_t)i, g_directories.begin() + (ptrdiff_t)i + 1,
                    g_directories.end());
        return g_directories.back().d_fd;
    }
    std::string name(directory.empty() ? "/" : directory);
    int fd = open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Never near the open-file limit: the walk still opens files to read
    // their mode lines, and one it could not open would be lost.
    static long limit = -1;
    if (limit < 0) {
        struct rlimit rl;
        limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? (long)rl.rlim_cur : LONG_MAX;
    }
    if (fd + (long)OPEN_DIRECTORIES_MAX + 16 > limit) {
        close(fd);
        return -1;
    }
    if (g_directories.size() == OPEN_DIRECTORIES_MAX) {
        close(g_directories.front().d_fd);
        g_directories.erase(g_directories.begin());
    }
    g_directories.push_back(OpenDirectory{std::move(name), fd});
    return fd;
}

FileStamp stamp_of_found(const char *path) {
    const char *slash = strrchr(path, '/');
    int fd = slash ? directory_of(std::string_view(path, slash - path)) : -1;
    if (fd < 0) return stamp_of_path(path);
    struct stat st;
    if (fstatat(fd, slash + 1, &st, 0) != 0) return FileStamp{STAMP_ABSENT, 0, 0, 0, 0};
    return stamp_of_stat(st);
}

void stamp_found_done() {
    for (const OpenDirectory &directory : g_directories) close(directory.d_fd);
    g_directories.clear();
}

static std::string g_opened_path;
static struct stat g_opened;
static bool g_opened_known;

void stamp_note_opened(const char *path, const struct stat &st) {
    g_opened_path.assign(path);
    g_opened = st;
    g_opened_known = true;
}

FileStamp stamp_of_read_path(const char *path) {
    if (!g_opened_known || g_opened_path != path) return stamp_of_path(path);
    g_opened_known = false;
    return stamp_of_stat(g_opened);
}

bool same_options(const StampOptions &a, const StampOptions &b) {
    return a.d_mode == b.d_mode && a.d_flags == b.d_flags && a.d_language == b.d_language &&
           a.d_named == b.d_named;
}

StampOptions run_stamp_options(bool named) {
    Env *env = get_env();
    return StampOptions{(uint32_t)env->d_mode, env->d_flags & (FL_VIM_TAGS | FL_SIMULATE),
                        (uint32_t)language_id(), named ? 1u : 0u};
}

bool stamps_cover(const char *path) {
    if (!path || strpbrk(path, "\t\n\r")) return false;
    return get_env()->d_mode == MODE_CALL_TAGS ? is_cxx_path(path) : language_of_path(path) != 0;
}

void stamp_add(StampList &list, std::string_view path, const FileStamp &stamp) {
    list.d_entries.push_back(StampEntry{list.d_paths.size(), (uint32_t)path.size(), stamp});
    list.d_paths.append(path.data(), path.size());
}

// No stat gives this time: an entry marked with it matches no file.
static const int64_t STAMP_UNKNOWN_TIME = INT64_MIN;

void stamps_mark_racy(StampList &list, int64_t since_ns) {
    for (StampEntry &entry : list.d_entries) {
        FileStamp &s = entry.d_stamp;
        if (s.d_size != STAMP_ABSENT && (s.d_mtime_ns >= since_ns || s.d_ctime_ns >= since_ns))
            s.d_mtime_ns = STAMP_UNKNOWN_TIME;
    }
}

int64_t stamp_clock_now() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static void put_varint(std::string &out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back((char)(value | 0x80));
        value >>= 7;
    }
    out.push_back((char)value);
}

static uint64_t zigzag(uint64_t difference) {
    return (difference << 1) ^ (uint64_t)((int64_t)difference >> 63);
}

static uint64_t unzigzag(uint64_t value) { return (value >> 1) ^ (0 - (value & 1)); }

std::string stamps_encode(const StampHeader &header, StampList &list) {
    std::sort(list.d_entries.begin(), list.d_entries.end(), [&list](const StampEntry &a, const StampEntry &b) {
        return stamp_path(list, a) < stamp_path(list, b);
    });
    std::string out(STAMPS_MAGIC, sizeof STAMPS_MAGIC);
    const StampOptions &options = header.d_options;
    for (uint64_t value : {options.d_mode, options.d_flags, options.d_language, options.d_named})
        put_varint(out, value);
    const FileStamp &tags = header.d_tags;
    for (uint64_t value : {tags.d_size, (uint64_t)tags.d_mtime_ns, tags.d_inode, tags.d_device})
        put_varint(out, value);
    put_varint(out, list.d_entries.size());
    std::string_view previous;
    uint64_t mtime = 0, inode = 0, device = 0;
    for (const StampEntry &entry : list.d_entries) {
        std::string_view path = stamp_path(list, entry);
        size_t shared = 0;
        while (shared < path.size() && shared < previous.size() && path[shared] == previous[shared]) ++shared;
        put_varint(out, shared);
        put_varint(out, path.size() - shared);
        out.append(path.data() + shared, path.size() - shared);
        previous = path;
        const FileStamp &s = entry.d_stamp;
        put_varint(out, s.d_size + 1);
        if (s.d_size == STAMP_ABSENT) continue;
        put_varint(out, zigzag((uint64_t)s.d_mtime_ns - mtime));
        put_varint(out, zigzag((uint64_t)s.d_ctime_ns - (uint64_t)s.d_mtime_ns));
        put_varint(out, zigzag(s.d_inode - inode));
        put_varint(out, zigzag(s.d_device - device));
        mtime = (uint64_t)s.d_mtime_ns;
        inode = s.d_inode;
        device = s.d_device;
    }
    uint64_t check = fnv1a(out.data(), out.size());
    for (size_t i = 0; i < STAMPS_CHECK_BYTES; ++i) out.push_back((char)(check >> (8 * i)));
    return out;
}

// A reader over the bytes of a record that turns false at the first byte
// that does not fit, and stays so.
struct StampReader {
    const char *d_at;
    const char *d_end;
    bool d_good;
};

static uint64_t get_varint(StampReader &r) {
    uint64_t value = 0;
    for (int shift = 0; r.d_good && shift < 64; shift += 7) {
        if (r.d_at == r.d_end) break;
        unsigned char byte = (unsigned char)*r.d_at++;
        value |= (uint64_t)(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return value;
    }
    r.d_good = false;
    return 0;
}

static uint32_t get_small(StampReader &r) {
    uint64_t value = get_varint(r);
    if (value > UINT32_MAX) r.d_good = false;
    return (uint32_t)value;
}

int stamps_decode(const char *data, size_t size, StampHeader *header, StampList *list) {
    if (!data || size < sizeof STAMPS_MAGIC + STAMPS_CHECK_BYTES || memcmp(data, STAMPS_MAGIC, sizeof STAMPS_MAGIC))
        return -1;
    size_t body = size - STAMPS_CHECK_BYTES;
    uint64_t check = 0;
    for (size_t i = 0; i < STAMPS_CHECK_BYTES; ++i) check |= (uint64_t)(unsigned char)data[body + i] << (8 * i);
    if (check != fnv1a(data, body)) return -1;
    StampReader r{data + sizeof STAMPS_MAGIC, data + body, true};
    StampOptions &options = header->d_options;
    options.d_mode = get_small(r);
    options.d_flags = get_small(r);
    options.d_language = get_small(r);
    options.d_named = get_small(r);
    FileStamp &tags = header->d_tags;
    tags.d_size = get_varint(r);
    tags.d_mtime_ns = (int64_t)get_varint(r);
    tags.d_ctime_ns = 0;
    tags.d_inode = get_varint(r);
    tags.d_device = get_varint(r);
    uint64_t entries = get_varint(r);
    // Each entry takes three bytes at least.
    if (!r.d_good || entries > (uint64_t)(r.d_end - r.d_at) / 3) return -1;
    list->d_paths.clear();
    list->d_entries.clear();
    list->d_entries.reserve(entries);
    size_t previous = 0, previous_length = 0;
    uint64_t mtime = 0, inode = 0, device = 0;
    for (uint64_t i = 0; i < entries && r.d_good; ++i) {
        uint64_t shared = get_varint(r), rest = get_varint(r);
        if (!r.d_good || shared > previous_length || rest > (uint64_t)(r.d_end - r.d_at) ||
            shared + rest > UINT32_MAX)
            return -1;
        size_t start = list->d_paths.size();
        list->d_paths.append(list->d_paths, previous, shared);
        list->d_paths.append(r.d_at, rest);
        r.d_at += rest;
        FileStamp s{get_varint(r) - 1, 0, 0, 0, 0};
        if (s.d_size != STAMP_ABSENT) {
            mtime += unzigzag(get_varint(r));
            s.d_mtime_ns = (int64_t)mtime;
            s.d_ctime_ns = (int64_t)(mtime + unzigzag(get_varint(r)));
            s.d_inode = inode += unzigzag(get_varint(r));
            s.d_device = device += unzigzag(get_varint(r));
        }
        previous = start;
        previous_length = shared + rest;
        list->d_entries.push_back(StampEntry{start, (uint32_t)previous_length, s});
    }
    return r.d_good && r.d_at == r.d_end ? 0 : -1;
}

static std::string stamps_path(const char *tags_path) { return std::string(tags_path) + STAMPS_SUFFIX; }

int stamps_write(const char *tags_path, const StampHeader &header, StampList &list) {
    std::string path = stamps_path(tags_path);
    std::string bytes = stamps_encode(header, list);
    NewFile file;
    int fd = new_file_open(path.c_str(), &file);
    if (fd < 0) {
        fprintf(stderr, "file %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    off_t offset = 0;
    int saved = write_all(fd, bytes.data(), bytes.size(), &offset) != 0 ? errno : 0;
    const char *call = nullptr;
    if (!file.d_unnamed && close(fd) != 0 && !saved) saved = errno;
    if (!saved && new_file_replace(&file, path.c_str(), &call) != 0) saved = errno;
    if (saved) new_file_drop(&file);
    if (file.d_unnamed) close(fd);
    if (!saved) return 0;
    fprintf(stderr, "file %s: %s\n", path.c_str(), strerror(saved));
    return -1;
}

int stamps_read(const char *tags_path, StampHeader *header, StampList *list) {
    std::string path = stamps_path(tags_path);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    std::string bytes;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize((size_t)st.st_size);
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
        bytes.resize(got);
    }
    close(fd);
    return stamps_decode(bytes.data(), bytes.size(), header, list);
}
