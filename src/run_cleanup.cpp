#include "run_cleanup.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The record is read by the signal handler, so it is plain static memory:
// no allocation, and a slot is whole before the signals are let in.
static const int CHILDREN_MAX = 256;
static volatile pid_t g_children[CHILDREN_MAX];
static volatile int g_child_count;
static char g_temp_path[4096];
static volatile sig_atomic_t g_has_temp;

// Every signal whose default action ends the process and that a user or a
// timer may send: each would leave the file and the workers behind.
static const int g_signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1,
                                SIGUSR2, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU};

static sigset_t cleanup_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : g_signals) sigaddset(&set, sig);
    return set;
}

void cleanup_block_signals(bool block) {
    sigset_t set = cleanup_signal_set();
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// The record changes with the signals held back, and then the mask is as
// the caller had it.
static sigset_t hold_signals() {
    sigset_t set = cleanup_signal_set(), old;
    sigprocmask(SIG_BLOCK, &set, &old);
    return old;
}

static void restore_signals(const sigset_t &old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

void cleanup_child_started(pid_t pid) {
    if (pid <= 0) return;
    sigset_t old = hold_signals();
    if (g_child_count < CHILDREN_MAX) g_children[g_child_count++] = pid;
    restore_signals(old);
}

void cleanup_child_ended(pid_t pid) {
    sigset_t old = hold_signals();
    for (int i = 0; i < g_child_count; ++i) {
        if (g_children[i] != pid) continue;
        g_children[i] = g_children[--g_child_count];
        break;
    }
    restore_signals(old);
}

void cleanup_temp_file(const char *path) {
    if (!path || strlen(path) >= sizeof g_temp_path) {
        g_has_temp = 0;
        return;
    }
    g_has_temp = 0;
    strcpy(g_temp_path, path);
    g_has_temp = 1;
}

// Only async-signal-safe calls: kill, waitpid, nanosleep, unlink. A stopped
// child gets SIGCONT too, so that it can act on the signal; one that has
// not ended a second later (a shell script that waits out its own child)
// is killed.
static void end_children(int sig) {
    for (int i = 0; i < g_child_count; ++i) {
        kill(g_children[i], sig);
        kill(g_children[i], SIGCONT);
    }
    const int rounds_before_kill = 100;
    struct timespec nap = {0, 10 * 1000 * 1000};
    for (int round = 0;; ++round) {
        bool left = false;
        for (int i = 0; i < g_child_count; ++i) {
            if (g_children[i] <= 0) continue;
            pid_t ended = waitpid(g_children[i], nullptr, WNOHANG);
            if (ended < 0 && errno == EINTR) ended = 0;
            if (ended != 0) {
                g_children[i] = 0;  // ended, or no longer a child to wait for
                continue;
            }
            left = true;
            if (round == rounds_before_kill) kill(g_children[i], SIGKILL);
        }
        if (!left) break;
        nanosleep(&nap, nullptr);
    }
    g_child_count = 0;
    if (g_has_temp) unlink(g_temp_path);
    g_has_temp = 0;
}

static void on_signal(int sig) {
    end_children(sig);
    // The signal is held back while its handler runs: it comes again, with
    // its default action, as soon as the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

void cleanup_on_signals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    action.sa_mask = cleanup_signal_set();
    for (int sig : g_signals) {
        struct sigaction old;
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

pid_t cleanup_fork() {
    sigset_t old = hold_signals();
    pid_t pid = fork();
    if (pid > 0 && g_child_count < CHILDREN_MAX) g_children[g_child_count++] = pid;
    if (pid == 0) {
        g_child_count = 0;
        g_has_temp = 0;
    }
    restore_signals(old);
    return pid;
}

void cleanup_and_exit(int status) {
    cleanup_block_signals(true);
    end_children(SIGTERM);
    exit(status);
}
