#include "replace.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace {

struct TempDir {
    std::string d_path;
    TempDir() {
        char path[] = "/tmp/zk_replace_XXXXXX";
        d_path = mkdtemp(path);
    }
    ~TempDir() { std::system(("rm -rf '" + d_path + "'").c_str()); }
    std::string write(const std::string &name, const std::string &body, mode_t mode = 0644) const {
        std::string path = d_path + "/" + name;
        std::ofstream(path, std::ios::binary) << body;
        chmod(path.c_str(), mode);
        return path;
    }
    std::set<std::string> names() const {
        std::set<std::string> result;
        DIR *dir = opendir(d_path.c_str());
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.' || (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")))
                result.insert(entry->d_name);
        closedir(dir);
        return result;
    }
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int replaced(const std::string &line, const char *old_text, const char *new_text, std::string *result) {
    TextBuffer out = {nullptr, 0, 0};
    int status = replace_in_line(line.data(), line.size(), old_text, new_text, &out);
    *result = std::string(out.d_data ? out.d_data : "", out.d_length);
    free(out.d_data);
    return status;
}

// Replacement by restarting the search from the start of the line; false
// when it has not ended after a number of steps.
bool restart_from_start(std::string line, const std::string &old_text, const std::string &new_text,
                        std::string *result) {
    for (int steps = 0; steps < 2000; ++steps) {
        size_t at = line.find(old_text);
        if (at == std::string::npos) {
            *result = line;
            return true;
        }
        line.replace(at, old_text.size(), new_text);
        if (line.size() > 4000) return false;
    }
    return false;
}

}  // namespace

TEST(ReplaceInLine, Cases) {
    std::string x510(510, 'x');
    struct Case {
        std::string line;
        const char *old_text, *new_text;
        std::string want;
    } cases[] = {
        {"foo x foofoo afoob\n", "foo", "bar", "bar x barbar abarb\n"},
        {"aXa\n", "a", "b,c", "b,cXb,c\n"},
        {"aab\n", "ab", "b", "b\n"},      // an occurrence made by a replacement is replaced too
        {"aaaa\n", "aa", "a", "a\n"},
        {"aab\n", "ab", "ba", "baa\n"},
        {"abcb\n", "b", "", "ac\n"},
        {"foo foofoo\n", "foo", "xfoo", "xfoo xfooxfoo\n"},  // new holds old: one pass
        {"aXa\n", "a", "aa", "aaXaa\n"},
        {"a;b;\n", ";", ";\n", "a;\nb;\n\n"},
        {"same\n", "same", "same", "same\n"},
        {"none\n", "zz", "y", "none\n"},
        {x510 + "foo" + x510 + "foo\n", "foo", "b", x510 + "b" + x510 + "b\n"},  // no cut at 511 bytes
        {x510 + x510 + "b\n", "xb", "b", "b\n"},
    };
    for (const Case &c : cases) {
        std::string got;
        EXPECT_EQ(replaced(c.line, c.old_text, c.new_text, &got), 0);
        EXPECT_EQ(got, c.want) << c.old_text << "," << c.new_text << " on " << c.line.substr(0, 40);
    }
}

// Undoing an occurrence as it is written gives what restarting from the
// start of the line gives, whenever the latter ends.
TEST(ReplaceInLine, AgreesWithRestartFromStart) {
    std::mt19937 random(11);
    // Short texts over two letters meet often; longer ones over three reach
    // the paths that copy whole runs of the line or of the new text.
    struct Shape {
        const char *letters;
        size_t old_max, new_max, line_max;
    } shapes[] = {{"ab", 3, 4, 30}, {"aab", 6, 9, 80}};
    for (const Shape &shape : shapes) {
        size_t letters = strlen(shape.letters);
        auto word = [&](size_t min, size_t max) {
            std::string text;
            for (size_t i = 0, n = min + random() % (max - min + 1); i < n; ++i)
                text += shape.letters[random() % letters];
            return text;
        };
        int compared = 0;
        for (int round = 0; round < 4000; ++round) {
            std::string old_text = word(1, shape.old_max), new_text = word(0, shape.new_max);
            std::string line = word(0, shape.line_max);
            if (new_text.find(old_text) != std::string::npos) continue;
            std::string want, got;
            if (!restart_from_start(line, old_text, new_text, &want)) continue;
            ASSERT_EQ(replaced(line, old_text.c_str(), new_text.c_str(), &got), 0);
            ASSERT_EQ(got, want) << old_text << "," << new_text << " on " << line;
            ++compared;
        }
        EXPECT_GT(compared, 1000) << shape.letters;
    }
}

TEST(ReplaceInLine, EndlessReplacementIsRefused) {
    std::string got;
    errno = 0;
    EXPECT_EQ(replaced("aaba\n", "aba", "baab", &got), -1);
    EXPECT_EQ(errno, ELOOP);
}

// A replacement that re-creates what it removes is stopped by the growth of
// the line: the memory it took stays a small multiple of the line, however
// long the line (a step count per input byte let a 10 MB line take 3 GB).
TEST(ReplaceInLine, RunawayIsStoppedByTheLinesGrowth) {
    const size_t length = 1 << 20;
    struct Case {
        std::string line;
        const char *old_text, *new_text;
    } cases[] = {
        {std::string(length, 'a') + "ba\n", "aba", "baab"},    // grows by one per step, for ever
        {std::string(length, 'a') + "b\n", "ab", "bba"},       // ends, but only at 2^length bytes
        {"x" + std::string(length, 'a') + "ba\n", "aba", "baab"},
    };
    for (const Case &c : cases) {
        TextBuffer out = {nullptr, 0, 0};
        errno = 0;
        EXPECT_EQ(replace_in_line(c.line.data(), c.line.size(), c.old_text, c.new_text, &out), -1) << c.old_text;
        EXPECT_EQ(errno, ELOOP) << c.old_text;
        EXPECT_LE(out.d_capacity, 8 * c.line.size()) << c.old_text;
        free(out.d_data);
    }
    // Growth that ends is not a runaway: every a doubles the bs after it.
    std::string got;
    EXPECT_EQ(replaced("aaaaaaaaaab\n", "ab", "bba", &got), 0);
    EXPECT_EQ(got, std::string(1024, 'b') + std::string(10, 'a') + "\n");
    // Nor is a long line of single replacements that grow it many times.
    std::string line(length, 'a');
    EXPECT_EQ(replaced(line, "a", "bbbbbbbbbbbbbbbbbbbb", &got), 0);
    EXPECT_EQ(got.size(), 20 * length);
}

TEST(ReplaceInFile, KeepsPermissionBitsAndLeavesNoTemporary) {
    TempDir dir;
    // Only root may write a 0444 file; the others are the owner's to write.
    const mode_t modes[] = {0640, 0755, 0600, 04755, 0444};
    for (mode_t mode : modes) {
        if (mode == 0444 && geteuid() != 0) continue;
        std::string path = dir.write("f.c", "foo(foo);\nbar\n", mode);
        ASSERT_EQ(replace_in_file(path.c_str(), "foo", "zap"), 0);
        EXPECT_EQ(read_file(path), "zap(zap);\nbar\n");
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(dir.names(), std::set<std::string>{"f.c"});
    }
}

// File names go to no shell: quotes, blanks and $( ) are just bytes.
TEST(ReplaceInFile, NamesAreNeverInterpreted) {
    TempDir dir;
    const char *name = "it's a $(touch pwned); `touch pwned2` >x.c";
    std::string path = dir.write(name, "old\n");
    ASSERT_EQ(replace_in_file(path.c_str(), "old", "new"), 0);
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(dir.names(), std::set<std::string>{name});
}

TEST(ReplaceInFile, FailuresLeaveTheOriginalWhole) {
    TempDir dir;
    std::string body = "aaba\nkeep me\n";
    std::string path = dir.write("loop.c", body);
    testing::internal::CaptureStderr();
    EXPECT_EQ(replace_in_file(path.c_str(), "aba", "baab"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "replacement does not end in " + path + ", left as it was\n");
    EXPECT_EQ(read_file(path), body);

    std::string fifo = dir.d_path + "/fifo.c";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(replace_in_file(fifo.c_str(), "a", "b"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot rewrite " + fifo + ", left as it was: not a regular file\n");
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    std::string missing = dir.d_path + "/missing.c";
    testing::internal::CaptureStderr();
    EXPECT_EQ(replace_in_file(missing.c_str(), "a", "b"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot read " + missing + ": No such file or directory\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"loop.c", "fifo.c"}));
}

// The disk filling up half way (here: a file size limit) loses nothing.
TEST(ReplaceInFile, WriteFailureLeavesTheOriginalWhole) {
    TempDir dir;
    std::string body;
    for (int i = 0; i < 1000; ++i) body += "a\n";
    std::string path = dir.write("big.c", body, 0640);
    std::string errors = dir.d_path + "/errors";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {3000, 3000};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(replace_in_file(path.c_str(), "a", "aaaa") == -1 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(path), body);
    EXPECT_EQ(read_file(errors), "cannot rewrite " + path + ", left as it was: File too large\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"big.c", "errors"}));
}

namespace {

struct FileState {
    ino_t d_ino;
    nlink_t d_nlink;
    uid_t d_uid;
    gid_t d_gid;
    mode_t d_mode;
    timespec d_mtime;
};

FileState state_of(const std::string &path) {
    struct stat st = {};
    stat(path.c_str(), &st);
    return {st.st_ino, st.st_nlink, st.st_uid, st.st_gid, st.st_mode, st.st_mtim};
}

std::string attribute(const std::string &path, const char *name) {
    char value[4096];
    ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "<none>" : std::string(value, (size_t)n);
}

// A POSIX access list as the kernel keeps it in system.posix_acl_access.
std::string access_list(std::initializer_list<std::array<uint32_t, 3>> entries) {
    std::string list;
    auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) list += (char)((value >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const auto &entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return list;
}

const uint32_t ACL_USER_OBJ = 1, ACL_USER = 2, ACL_GROUP_OBJ = 4, ACL_MASK = 0x10, ACL_OTHER = 0x20,
               ACL_ANY = 0xffffffff;

// Runs replace_in_file in a child, as user and group nobody when asked;
// the child's status, and what it wrote on standard error in *errors.
int replace_in_child(const std::string &path, const char *old_text, const char *new_text, bool as_nobody,
                     std::string *errors) {
    char name[] = "/tmp/zk_replace_errors_XXXXXX";
    int fd = mkstemp(name);
    pid_t child = fork();
    if (child == 0) {
        dup2(fd, 2);
        if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        _exit(replace_in_file(path.c_str(), old_text, new_text) == 0 ? 0 : 1);
    }
    close(fd);
    int status = -1;
    waitpid(child, &status, 0);
    *errors = read_file(name);
    unlink(name);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// A file with nothing to change is never written: its inode, time, links
// and attributes stay, however its lines fall.
TEST(ReplaceInFile, FileWithoutChangeIsLeftUntouched) {
    TempDir dir;
    struct Case {
        std::string body;
        const char *old_text, *new_text;
    } cases[] = {
        {"nothing here\nat all", "foo", "bar"},
        {"foo(foo);\n", "foo", "foo"},             // equal texts
        {"fo\no\nf\noo\n", "foo", "bar"},          // only across line ends
        {"", "foo", "bar"},
        {std::string(200000, 'x') + "\n", "foo", "bar"},
    };
    for (const Case &c : cases) {
        std::string path = dir.write("f.c", c.body, 0640);
        std::string other = dir.d_path + "/other_name.c";
        ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
        ASSERT_EQ(setxattr(path.c_str(), "user.origin", "kept", 4, 0), 0);
        const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
        FileState before = state_of(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(replace_in_file(path.c_str(), c.old_text, c.new_text), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        FileState after = state_of(path);
        EXPECT_EQ(after.d_ino, before.d_ino);
        EXPECT_EQ(after.d_nlink, 2u);
        EXPECT_EQ(after.d_mtime.tv_sec, 1000000000);
        EXPECT_EQ(read_file(path), c.body);
        EXPECT_EQ(attribute(path, "user.origin"), "kept");
        EXPECT_EQ(dir.names(), (std::set<std::string>{"f.c", "other_name.c"}));
        unlink(other.c_str());
        unlink(path.c_str());
    }
}

// A change in the middle of a long file keeps every byte before it.
TEST(ReplaceInFile, LinesBeforeTheFirstChangeAreKept) {
    TempDir dir;
    std::string head;
    for (int i = 0; i < 20000; ++i) head += "line " + std::to_string(i) + " \r\n";
    std::string path = dir.write("f.c", head + "old\nold tail");
    ASSERT_EQ(replace_in_file(path.c_str(), "old", "new"), 0);
    EXPECT_EQ(read_file(path), head + "new\nnew tail");
}

// Renaming over one name of a file with several would part it from the
// others: such a file is refused while it has something to change.
TEST(ReplaceInFile, FileWithOtherLinksIsRefused) {
    TempDir dir;
    std::string path = dir.write("f.c", "old\n");
    std::string other = dir.d_path + "/g.c";
    ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(replace_in_file(path.c_str(), "old", "new"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot rewrite " + path + ", left as it was: it has 2 hard links\n");
    EXPECT_EQ(read_file(other), "old\n");
    EXPECT_EQ(state_of(path).d_ino, state_of(other).d_ino);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"f.c", "g.c"}));
}

// Extended attributes and access lists go over to the new file; one the
// directory would give the new file, and the old one lacked, does not.
TEST(ReplaceInFile, ExtendedAttributesAreCarriedOver) {
    TempDir dir;
    std::string path = dir.write("f.c", "old\n", 0640);
    std::string list = access_list({{ACL_USER_OBJ, 6, ACL_ANY},
                                    {ACL_USER, 6, 65534},
                                    {ACL_GROUP_OBJ, 4, ACL_ANY},
                                    {ACL_MASK, 6, ACL_ANY},
                                    {ACL_OTHER, 0, ACL_ANY}});
    if (setxattr(path.c_str(), "user.note", "a\0b", 3, 0) != 0 ||
        setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no extended attributes or access lists here: " << strerror(errno);
    mode_t mode = state_of(path).d_mode & 07777;  // the mask is now the group's bits
    std::string fresh = dir.write("fresh.c", "old\n", 0600);
    std::string defaults = access_list({{ACL_USER_OBJ, 7, ACL_ANY},
                                        {ACL_USER, 7, 65534},
                                        {ACL_GROUP_OBJ, 5, ACL_ANY},
                                        {ACL_MASK, 7, ACL_ANY},
                                        {ACL_OTHER, 5, ACL_ANY}});
    ASSERT_EQ(setxattr(dir.d_path.c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0), 0);

    ASSERT_EQ(replace_in_file(path.c_str(), "old", "new"), 0);
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(attribute(path, "user.note"), std::string("a\0b", 3));
    EXPECT_EQ(attribute(path, "system.posix_acl_access"), list);
    EXPECT_EQ(state_of(path).d_mode & 07777, mode);

    ASSERT_EQ(replace_in_file(fresh.c_str(), "old", "new"), 0);
    EXPECT_EQ(read_file(fresh), "new\n");
    EXPECT_EQ(attribute(fresh, "system.posix_acl_access"), "<none>");
    EXPECT_EQ(state_of(fresh).d_mode & 07777, 0600u);
}

// In a directory anyone may write (no sticky bit), a user who is not root
// replaces only files that user may write, and only when the owner, group
// and attributes can be kept; the others stay as they were, owner and all.
TEST(ReplaceInFile, UserRewritesOnlyWhatTheUserMayKeep) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.d_path.c_str(), 0777), 0);
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    struct Case {
        const char *name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool capability;
        const char *message;  // null: replaced
    } cases[] = {
        {"root_owned.c", 0, 0, 0644, false, "Permission denied"},
        {"group_writable.c", 0, nogroup, 0664, false, "its owner and group cannot be kept: Operation not permitted"},
        {"read_only.c", nobody, nogroup, 0444, false, "Permission denied"},
        {"capability.c", nobody, nogroup, 0755, true,
         "its extended attributes cannot be carried over: security.capability: Operation not permitted"},
        {"own.c", nobody, nogroup, 0640, false, nullptr},
    };
    for (const Case &c : cases) {
        std::string path = dir.write(c.name, "old\n", c.mode);
        ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.capability) {
            // Version 2 file capabilities: CAP_NET_RAW (13) permitted.
            const uint32_t caps[5] = {0x02000000, 1u << 13, 0, 0, 0};
            if (setxattr(path.c_str(), "security.capability", caps, sizeof caps, 0) != 0) continue;
        }
        FileState before = state_of(path);
        std::string errors;
        int status = replace_in_child(path, "old", "new", true, &errors);
        ASSERT_NE(status, 99) << "cannot become nobody";
        FileState after = state_of(path);
        EXPECT_EQ(after.d_uid, c.uid) << c.name;
        EXPECT_EQ(after.d_gid, c.gid) << c.name;
        EXPECT_EQ(after.d_mode & 07777, c.mode) << c.name;
        if (c.message) {
            EXPECT_EQ(status, 1) << c.name;
            EXPECT_EQ(errors, "cannot rewrite " + path + ", left as it was: " + c.message + "\n");
            EXPECT_EQ(read_file(path), "old\n") << c.name;
            EXPECT_EQ(after.d_ino, before.d_ino) << c.name;
        } else {
            EXPECT_EQ(status, 0) << errors;
            EXPECT_EQ(read_file(path), "new\n");
        }
    }
    // A directory the user may not write has no room for the new content.
    std::string closed = dir.d_path + "/closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    std::string path = dir.write("closed/own.c", "old\n");
    ASSERT_EQ(chown(path.c_str(), nobody, nogroup), 0);
    std::string errors;
    EXPECT_EQ(replace_in_child(path, "old", "new", true, &errors), 1);
    EXPECT_EQ(errors, "cannot rewrite " + path + ", left as it was: no temporary file beside it: Permission denied\n");
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(dir.names().count("closed"), 1u);
}

// A signal that ends the run while a file is being rewritten removes the
// temporary file, and the run dies of that signal; the file stays whole.
// A signal the run ignores (nohup) is left ignored.
TEST(ReplaceInFile, SignalDuringRewriteLeavesNothingBehind) {
    TempDir dir;
    std::string body;
    for (int i = 0; i < 60000; ++i) body += "old " + std::string(200, 'o') + "\n";
    struct Case {
        int signal;
        bool ignored;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
    for (const Case &c : cases) {
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            std::string path = dir.write("f.c", body);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (c.ignored) signal(c.signal, SIG_IGN);
                _exit(replace_in_file(path.c_str(), "o", "0o") == 0 ? 0 : 1);
            }
            // Wait for the temporary file, then send the signal while it is written.
            int status = 0;
            while (!caught && waitpid(child, &status, WNOHANG) == 0)
                if (dir.names().size() > 1) caught = kill(child, c.signal) == 0;
            if (caught) waitpid(child, &status, 0);
            if (!caught) continue;  // the child was done first: again
            if (c.ignored) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                EXPECT_EQ(read_file(path).size(), body.size() + 201 * 60000);
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << strsignal(c.signal);
                EXPECT_EQ(read_file(path), body) << strsignal(c.signal);
            }
            EXPECT_EQ(dir.names(), std::set<std::string>{"f.c"}) << strsignal(c.signal);
        }
        EXPECT_TRUE(caught) << "never saw the temporary file for " << strsignal(c.signal);
    }
}
