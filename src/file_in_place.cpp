// Files that replace others whole: unnamed until complete where possible.
#include "file_in_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "run_cleanup.h"

// The directory that holds path ("." for a bare name).
static std::string directory_of_path(const char *path) {
    std::string directory(path);
    size_t slash = directory.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : directory.substr(0, slash);
}

int new_file_open(const char *path, NewFile *file) {
    *file = NewFile{-1, false, std::string()};
    mode_t mask = umask(0);
    umask(mask);
    // An unnamed file gets its name through /proc when it replaces path.
    if (access("/proc/self/fd", X_OK) == 0) {
        int fd = open(directory_of_path(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666 & ~mask);
        if (fd >= 0) {
            *file = NewFile{fd, true, std::string()};
            return fd;
        }
    }
    std::string temp = std::string(path) + ".XXXXXX";
    // A signal that comes once the file exists finds it recorded.
    cleanup_block_signals(true);
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    int error = errno;
    if (fd >= 0) cleanup_temp_file(temp.c_str());
    cleanup_block_signals(false);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    fchmod(fd, 0666 & ~mask);
    *file = NewFile{fd, false, temp};
    return fd;
}

// Six letters for a temporary name, as mkstemp picks them.
static void fill_random(char *six) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static uint64_t state;
    if (state == 0) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        state = (((uint64_t)now.tv_sec << 30) ^ (uint64_t)now.tv_nsec ^ ((uint64_t)getpid() << 40)) | 1;
    }
    for (int i = 0; i < 6; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        six[i] = letters[(state >> 33) % 62];
    }
}

// Gives the unnamed file a temporary name beside path; 0 or -1 with errno.
static int name_unnamed(NewFile *file, const char *path) {
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", file->d_fd);
    for (int tries = 0; tries < 100; ++tries) {
        std::string temp = std::string(path) + ".XXXXXX";
        fill_random(&temp[temp.size() - 6]);
        cleanup_block_signals(true);
        int linked = linkat(AT_FDCWD, proc, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
        int error = errno;
        if (linked == 0) cleanup_temp_file(temp.c_str());
        cleanup_block_signals(false);
        if (linked == 0) {
            file->d_temp = temp;
            return 0;
        }
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int new_file_replace(NewFile *file, const char *path, const char **call) {
    if (file->d_unnamed && file->d_temp.empty() && name_unnamed(file, path) != 0) {
        *call = "link";
        return -1;
    }
    if (rename(file->d_temp.c_str(), path) != 0) {
        *call = "rename";
        return -1;
    }
    file->d_temp.clear();
    cleanup_temp_file(nullptr);
    return 0;
}

void new_file_drop(NewFile *file) {
    if (!file->d_temp.empty()) unlink(file->d_temp.c_str());
    file->d_temp.clear();
    cleanup_temp_file(nullptr);
}
