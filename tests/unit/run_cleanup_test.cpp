#include "run_cleanup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

// A run (a forked copy of the test) with a temporary file and a child that
// sleeps, ended by a signal: it dies of that signal, the file is gone and
// so is the child, also one that is stopped or holds the signal off.
struct SignalCase {
    int d_signal;
    int d_child_ignores;  // the child ignores the signal, or 0
    bool d_child_stopped;
};

static const SignalCase g_cases[] = {
    {SIGINT, 0, false}, {SIGTERM, 0, false}, {SIGHUP, 0, false},
    {SIGTERM, 0, true}, {SIGINT, SIGINT, false},
    // A timer, a user's signal, a closed pipe or a CPU limit ends a run too.
    {SIGALRM, 0, false}, {SIGUSR1, 0, false}, {SIGUSR2, 0, false}, {SIGPIPE, 0, false},
    {SIGQUIT, 0, false}, {SIGVTALRM, 0, false}, {SIGPROF, 0, false}, {SIGXCPU, 0, false},
};

TEST(RunCleanup, ASignalLeavesNothingBehind) {
    for (const SignalCase &c : g_cases) {
        char temp[] = "/tmp/run_cleanup_test.XXXXXX";
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t run = fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            // No core file from the signals that would write one.
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            cleanup_on_signals();
            cleanup_block_signals(true);
            int fd = mkstemp(temp);
            if (fd < 0) _exit(100);
            cleanup_temp_file(temp);
            cleanup_block_signals(false);
            pid_t child = cleanup_fork();
            if (child == 0) {
                if (c.d_child_ignores) signal(c.d_child_ignores, SIG_IGN);
                if (c.d_child_stopped) raise(SIGSTOP);
                for (;;) pause();
            }
            if (c.d_child_stopped) {
                int status;
                waitpid(child, &status, WUNTRACED);
            }
            if (write(fds[1], &child, sizeof child) != sizeof child) _exit(101);
            if (write(fds[1], temp, sizeof temp) != sizeof temp) _exit(102);
            raise(c.d_signal);
            _exit(103);  // never reached: the signal ends the run
        }
        close(fds[1]);
        pid_t child = 0;
        char made[sizeof temp] = {};
        ASSERT_EQ(read(fds[0], &child, sizeof child), (ssize_t)sizeof child);
        ASSERT_EQ(read(fds[0], made, sizeof made), (ssize_t)sizeof made);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(run, &status, 0), run);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.d_signal) << "signal " << c.d_signal;
        EXPECT_NE(access(made, F_OK), 0) << made << " left behind";
        bool gone = kill(child, 0) != 0 && errno == ESRCH;
        EXPECT_TRUE(gone) << "child of the run left running, signal " << c.d_signal;
        if (!gone) kill(child, SIGKILL);
        unlink(made);
    }
}

// A run that cannot go on ends its children and removes its file.
TEST(RunCleanup, ExitEndsTheChildren) {
    char temp[] = "/tmp/run_cleanup_test.XXXXXX";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        cleanup_on_signals();
        int fd = mkstemp(temp);
        if (fd < 0) _exit(100);
        cleanup_temp_file(temp);
        pid_t child = cleanup_fork();
        if (child == 0)
            for (;;) pause();
        if (write(fds[1], &child, sizeof child) != sizeof child) _exit(101);
        if (write(fds[1], temp, sizeof temp) != sizeof temp) _exit(102);
        cleanup_and_exit(7);
    }
    close(fds[1]);
    pid_t child = 0;
    char made[sizeof temp] = {};
    ASSERT_EQ(read(fds[0], &child, sizeof child), (ssize_t)sizeof child);
    ASSERT_EQ(read(fds[0], made, sizeof made), (ssize_t)sizeof made);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    EXPECT_NE(access(made, F_OK), 0);
    EXPECT_TRUE(kill(child, 0) != 0 && errno == ESRCH);
    unlink(made);
}
