#include "lsp_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

enum Step { STEP_TAGS, STEP_CALL_TAGS, STEP_TAGS_UPDATE, STEP_CALL_TAGS_UPDATE };

struct StepRow {
    Step d_step;
    const char *d_what;
    const char *d_options[3];  // null-ended; -j is added to full runs
    int d_fallback;            // the step run when this one ends with status 1, or -1
};

// Every step and how the program is asked for it.
static const StepRow g_steps[] = {
    {STEP_TAGS, "tags", {"-c", nullptr, nullptr}, -1},
    {STEP_CALL_TAGS, "call_tags", {"--call-tags", nullptr, nullptr}, -1},
    {STEP_TAGS_UPDATE, "tags", {"-c", "--update", nullptr}, STEP_TAGS},
    {STEP_CALL_TAGS_UPDATE, "call_tags", {"--call-tags", "--update", nullptr}, STEP_CALL_TAGS},
};

static std::string g_program = "zephyr-elk";
static std::deque<Step> g_queue;
static pid_t g_child = -1;
static Step g_running;

void rebuild_set_program(const char *argv0) {
    if (argv0 && *argv0) g_program = argv0;
}

static void enqueue(Step step) {
    for (Step queued : g_queue)
        if (queued == step) return;
    g_queue.push_back(step);
}

void rebuild_missing() {
    if (access("./tags", F_OK) != 0) enqueue(STEP_TAGS);
    if (access("./call_tags", F_OK) != 0) enqueue(STEP_CALL_TAGS);
}

void rebuild_update() {
    enqueue(STEP_TAGS_UPDATE);
    enqueue(STEP_CALL_TAGS_UPDATE);
}

static bool full_run(Step step) { return g_steps[step].d_fallback < 0; }

// Runs step in a child that reads nothing of the client's input and writes
// nothing into the client's output; -1 when no child could be made.
static pid_t start(Step step) {
    std::vector<std::string> args = {"zephyr-elk"};
    for (const char *option : g_steps[step].d_options)
        if (option) args.push_back(option);
    if (full_run(step)) {
        long cores = sysconf(_SC_NPROCESSORS_ONLN);
        args.push_back("-j");
        args.push_back(std::to_string(cores < 1 ? 1 : cores > 8 ? 8 : cores));
    }
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0) _exit(127);
    // A refused update is run again in full, which says what went wrong.
    if (!full_run(step) && dup2(null, 2) < 0) _exit(127);
    // The editor stays quick while the tree is read.
    if (nice(10) == -1) {}
    execv("/proc/self/exe", argv.data());
    execvp(g_program.c_str(), argv.data());
    _exit(127);
}

static bool start_next() {
    while (!g_queue.empty()) {
        Step step = g_queue.front();
        g_queue.pop_front();
        pid_t pid = start(step);
        if (pid > 0) {
            g_child = pid;
            g_running = step;
            return true;
        }
    }
    return false;
}

RebuildEvent rebuild_poll() {
    if (g_child < 0) return !g_queue.empty() && start_next() ? REBUILD_BEGUN : REBUILD_NONE;
    int status;
    pid_t done = waitpid(g_child, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return REBUILD_NONE;
    g_child = -1;
    // An update the program does not know yet is a full rebuild.
    if (done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1 && g_steps[g_running].d_fallback >= 0)
        g_queue.push_front((Step)g_steps[g_running].d_fallback);
    return start_next() ? REBUILD_STEP : REBUILD_DONE;
}

bool rebuild_busy() { return g_child > 0 || !g_queue.empty(); }

const char *rebuild_what() { return g_child > 0 ? g_steps[g_running].d_what : ""; }
