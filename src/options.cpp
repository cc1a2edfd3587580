/*
 * Parses command-line options against one table of names. Each entry says whether the option takes
 * the next argument and what it does, which is mostly setting the mode, a flag or a field of the
 * shared Env. parse_option gets an index into the argument array and moves it past a consumed
 * value, so the caller's loop goes on after it. Some options end the process at once (help,
 * version, the option list, interactive tags), and -C and -L end the run when their directory or
 * list cannot be used. The rest prints usage, matches plugin options held in Env and maps language
 * names to ids.
 */
#include "options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "env.h"
#include "prompt.h"
#include "string_array.h"

// Decides what parse_option does when an option that takes a value is the last argument.
enum OptionArgument {
    ARG_NONE,      // takes nothing
    ARG_CONSUMES,  // takes the next argument; when missing, recognised and inert
    ARG_REQUIRED,  // takes the next argument; when missing, not recognised
};

// d_apply receives the option itself for ARG_NONE and the following argument otherwise.
struct Option {
    const char *d_name;
    OptionArgument d_argument;
    void (*d_apply)(const char *argument);
};

static void set_mode(int mode) { get_env()->d_mode = mode; }
static void set_flag(unsigned flag) { get_env()->d_flags |= flag; }
// Frees the earlier language first, so the last language option wins.
static void set_language(const char *language) {
    free(get_env()->d_language);
    get_env()->d_language = strdup(language);
}
// Ends a run that printed and is done: status 1 when standard output could
// not take what was printed.
[[noreturn]] static void exit_printed() {
    // The flush comes before exit so that a failed write is seen and reported; _exit then leaves
    // without running exit handlers or flushing again.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        perror("write to stdout");
        _exit(1);
    }
    exit(0);
}
static void show_usage(const char *) {
    print_usage();
    exit_printed();
}
static void show_version(const char *) {
    printf("3.0\n");
    exit_printed();
}
// Recognises an option with no effect here, so it is not reported as unknown.
static void nothing(const char *) {}

// The files of a list, one a line; blank lines name none. A list that
// cannot be read ends the run: taken for an empty one, it would turn into a
// run over no files, or a tree's discovery.
static void read_list_file(const char *path) {
    // Names are appended to the same d_files the command line fills, so listed files and file
    // arguments stay in the order they are met.
    StringArray *files = get_env()->d_files;
    FILE *list = fopen(path, "r");
    char *line = nullptr;
    size_t room = 0;
    bool failed = !list;
    while (!failed && getline(&line, &room, list) > 0) {
        cut_line(line);
        // A line that is empty after cut_line names no file; a failed strdup or push is reported
        // as running out of memory.
        char *name = *line ? strdup(line) : nullptr;
        if (*line && (!name || !push(files, name))) {
            free(name);
            errno = ENOMEM;
            failed = true;
        }
    }
    // A directory opens, and fails on its first read; a line without end
    // (/dev/zero) fails when memory runs out, short of the list's end.
    if (list && (ferror(list) || (!failed && !feof(list)))) failed = true;
    // errno is saved before free and fclose can change it.
    int error = errno;
    free(line);
    if (list) fclose(list);
    if (failed) {
        fprintf(stderr, "cannot read file list %s: %s\n", path, strerror(error));
        exit(1);
    }
    // The flag is set only after the whole list was read.
    set_flag(FL_FILE_LIST);
}

// A run that cannot enter its directory must not write into the one it left.
static void change_directory(const char *dir) {
    if (chdir(dir) == 0) return;
    fprintf(stderr, "cannot change directory to %s: %s\n", dir, strerror(errno));
    exit(1);
}

// The option names the editor; it is launched only when select_editor accepts it.
static void editor(const char *option) {
    if (select_editor(option)) launch_editor();
}

// Every option the program knows, tested in this order; the first match acts.
static const Option g_options[] = {
    {"--help", ARG_NONE, show_usage},
    {"-h", ARG_NONE, show_usage},
    {"-V", ARG_NONE, show_version},
    {"--version", ARG_NONE, show_version},
    {"--file", ARG_NONE, [](const char *) { set_mode(MODE_FILE); }},
    {"--the-tt", ARG_NONE, [](const char *) { set_mode(MODE_THE_TT); }},
    {"--structs", ARG_NONE, [](const char *) { set_mode(MODE_STRUCTS); }},
    {"--indent", ARG_NONE, [](const char *) { set_mode(MODE_INDENT); }},
    {"--tags", ARG_NONE, [](const char *) { set_mode(MODE_TAGS); }},
    {"--make-ctags", ARG_NONE, [](const char *) { set_mode(MODE_MAKE_CTAGS); }},
    {"-c", ARG_NONE, [](const char *) { set_mode(MODE_MAKE_CTAGS); }},
    {"--call-tags", ARG_NONE, [](const char *) { set_flag(FL_TAG_STYLE); set_mode(MODE_CALL_TAGS); }},
    {"-ct", ARG_NONE, [](const char *) { set_flag(FL_TAG_STYLE); set_mode(MODE_CALL_TAGS); }},
    {"--cgrep", ARG_CONSUMES, [](const char *a) { set_mode(MODE_CGREP); get_env()->d_cgrep_expr = a; }},
    {"--grep", ARG_CONSUMES, [](const char *a) { set_mode(MODE_GREP); get_env()->d_grep_pattern = a; }},
    {"--replace", ARG_CONSUMES, [](const char *a) { set_mode(MODE_REPLACE); get_env()->d_replace_arg = a; }},
    {"-i", ARG_NONE, [](const char *) { interactive_tags(); exit_printed(); }},
    {"--time-test", ARG_NONE, nothing},
    {"--options", ARG_NONE, [](const char *) { list_plugin_options(); exit_printed(); }},
    {"--verbose", ARG_NONE, [](const char *) { set_flag(FL_VERBOSE); }},
    {"-u", ARG_NONE, [](const char *) { set_flag(FL_REVERSE); }},
    {"--linear", ARG_NONE, [](const char *) { set_flag(FL_LINEAR); }},
    {"-l", ARG_NONE, [](const char *) { set_flag(FL_LINEAR); }},
    {"-C", ARG_REQUIRED, change_directory},
    {"--linux", ARG_NONE, [](const char *) { change_directory("/usr/src/linux"); }},
    {"--debug", ARG_NONE, nothing},
    {"--simulate", ARG_NONE, [](const char *) { set_flag(FL_SIMULATE); }},
    {"--no-links", ARG_NONE, [](const char *) { set_flag(FL_NO_LINKS); }},
    {"-a", ARG_NONE, nothing},
    {"--all", ARG_NONE, nothing},
    {"--test", ARG_NONE, nothing},
    {"-t", ARG_NONE, nothing},
    {"--ctags-append", ARG_NONE, nothing},
    {"-A", ARG_CONSUMES, nothing},
    {"-B", ARG_CONSUMES, nothing},
    {"-j", ARG_CONSUMES, [](const char *n) { get_env()->d_jobs = atoi(n); }},
    {"--tag-style", ARG_NONE, [](const char *) { set_flag(FL_TAG_STYLE); }},
    {"-ts", ARG_NONE, [](const char *) { set_flag(FL_TAG_STYLE); }},
    {"-L", ARG_REQUIRED, read_list_file},
    {"--depth", ARG_CONSUMES, [](const char *n) { get_env()->d_depth = atoi(n); }},
    {"-fn", ARG_NONE, [](const char *) { set_flag(FL_ECHO_FILENAMES); }},
    {"--cxx", ARG_NONE, [](const char *) { set_language("C++"); }},
    {"--perl", ARG_NONE, [](const char *) { set_language("Perl"); }},
    {"--python", ARG_NONE, [](const char *) { set_language("Python"); }},
    {"--ruby", ARG_NONE, [](const char *) { set_language("Ruby"); }},
    {"--php", ARG_NONE, [](const char *) { set_language("PHP"); }},
    {"--java", ARG_NONE, [](const char *) { set_language("Java"); }},
    {"--go", ARG_NONE, [](const char *) { set_language("Go"); }},
    {"--lua", ARG_NONE, [](const char *) { set_language("Lua"); }},
    {"-f", ARG_NONE, [](const char *) { set_mode(MODE_FILES); }},
    {"--cache-load", ARG_NONE, [](const char *) { exit(0); }},
    {"--cache-free", ARG_NONE, [](const char *) { exit(0); }},
    {"-g", ARG_NONE, editor},
    {"--gvim", ARG_NONE, editor},
    {"--emacs", ARG_NONE, editor},
    {"--nano", ARG_NONE, editor},
    {"--kinds", ARG_CONSUMES, [](const char *k) { set_mode(MODE_KINDS); get_env()->d_kinds = k; }},
    {"--thread", ARG_NONE, [](const char *) { set_flag(FL_THREAD); }},
    {"--vim-tags", ARG_NONE, [](const char *) { set_flag(FL_VIM_TAGS); }},
    {"--dot", ARG_NONE, [](const char *) { set_flag(FL_DOT); }},
    {"--lsp", ARG_NONE, [](const char *) { set_mode(MODE_LSP); }},
    {"--update", ARG_NONE, [](const char *) { set_flag(FL_UPDATE); }},
};

// Returns 0 when arg was taken and -1 otherwise, and an argument not starting with '-' is taken as
// a file; for an option with a value, *index moves onto that value so the caller's ++ skips it, as
// in "prog -j 4" with *index 1, where -j applies "4" and *index becomes 2.
int parse_option(StringArray *args, int *index) {
    if (!args || !index) return -1;
    char *arg = at(args, *index);
    if (!arg) return -1;
    if (arg[0] != '-') {
        push(get_env()->d_files, strdup(arg));
        return 0;
    }
    for (const Option &option : g_options) {
        if (strcmp(arg, option.d_name) != 0) continue;
        if (option.d_argument == ARG_NONE) {
            option.d_apply(arg);
            return 0;
        }
        char *value = at(args, *index + 1);
        // When there is no next argument, an ARG_CONSUMES option is still accepted, its function
        // is not called and *index moves past the end; an ARG_REQUIRED option such as -C or -L
        // fails as unknown.
        if (!value) {
            if (option.d_argument == ARG_REQUIRED) return -1;
            ++*index;
            return 0;
        }
        ++*index;
        option.d_apply(value);
        return 0;
    }
    return -1;
}

// The static array is refilled on each call in table order, so both spellings of an option appear;
// n gets the table's size.
const char *const *option_names(int *n) {
    static const char *names[sizeof g_options / sizeof g_options[0]];
    for (size_t i = 0; i < sizeof g_options / sizeof g_options[0]; ++i) names[i] = g_options[i].d_name;
    *n = (int)(sizeof g_options / sizeof g_options[0]);
    return names;
}

static const char g_usage_options[] =
    "\t options:\n"
    "\t\t -C <dir>\t\t-\tchdir to <dir>\n"
    "\t\t--cgrep\t\t\t-\tsearch in code\n"
    "\t\t--grep\t\t\t-\tsearch text\n"
    "\t\t--replace\t\t-\treplace text\n"
    "\t\t--call-tags\t\t-\tcreate \"call_tags\" file\n"
    "\t\t -f\t\t\t-\tcreate \"files\" file\n"
    "\t\t--ctags-append\t\t-\tdon't rewrite \"tags\" file\n"
    "\t\t--depth <arg>\t\t-\tset reentrant level\n"
    "\t\t--file <files>\t\t-\tshow file functions\n"
    "\t\t -fn\t\t\t-\techo filenames\n"
    "\t\t--structs\t\t-\tshow all structs in stream\n"
    "\t\t -i\t\t\t-\tinteractive mode \"tags\"\n"
    "\t\t--indent\t\t-\tindention\n"
    "\t\t -j\t\t\t-\tnumber of jobs\n"
    "\t\t--kinds\t\t\t-\t(c - classes, s - structs, f - functions,\n"
    "\t\t\t\t\t\tm - modules, n - namespaces, p - packages,\n"
    "\t\t\t\t\t\tg - enums, i - interfaces, u - unions)\n"
    "\t\t -L <file>\t\t-\tread files list from file\n"
    "\t\t--lsp\t\t\t-\tlanguage server on stdin/stdout\n"
    "\t\t -c\t\t\t-\tcreate \"tags\" file\n"
    "\t\t--tags\t\t\t-\taccess to tags\n"
    "\t\t--the-tt\t\t-\tC preprocessor\n"
    "\t\t -ts\t\t\t-\tforce ctags style\n"
    "\t\t -u\t\t\t-\treverse call-tree\n";

// Writes to stdout, so the exit_printed that follows in show_usage can report a failed write.
void print_usage() {
    fputs("usage:\t zephyrelk [<function>|<files>] [<options>]\n", stdout);
    fputs(g_usage_options, stdout);
    fputs("\nContact:\n\tZephyr Elk developers <dev@zephyr-elk.invalid>\n", stdout);
}

// Prints the plugin option names separated by spaces, then a newline.
void list_plugin_options() {
    PtrList *list = get_env()->d_plugin_options;
    for (void *item = list_first(list); item; item = list_next(list))
        printf("%s ", static_cast<const char *>(item));
    printf("\n");
}

// Names are compared whole and exactly; main uses this so that options a plugin declares are not
// rejected as unknown.
bool is_plugin_option(const char *option) {
    if (!option) return false;
    PtrList *list = get_env()->d_plugin_options;
    for (void *item = list_first(list); item; item = list_next(list))
        if (strcmp(static_cast<const char *>(item), option) == 0) return true;
    return false;
}

struct LanguageName {
    const char *d_name;
    int d_id;
};
// Both "C" and "C++" map to LANG_CXX; matching is case-sensitive, so "c" gives 0.
static const LanguageName g_language_names[] = {
    {"ALL", LANG_ALL}, {"C", LANG_CXX},       {"C++", LANG_CXX}, {"Perl", LANG_PERL},
    {"Python", LANG_PYTHON}, {"Ruby", LANG_RUBY}, {"PHP", LANG_PHP}, {"Java", LANG_JAVA},
    {"Go", LANG_GO},   {"Lua", LANG_LUA},
};

// 0 stands for no known language, and also for no language set.
int language_id_of(const char *language) {
    if (!language) return 0;
    for (const LanguageName &row : g_language_names)
        if (strcmp(language, row.d_name) == 0) return row.d_id;
    return 0;
}

int language_id() { return language_id_of(get_env()->d_language); }

// The expression is accepted only when it is set and holds no space or tab; otherwise the message
// goes to stderr and the run ends with status 0.
void check_cgrep_expr() {
    const char *expr = get_env()->d_cgrep_expr;
    if (expr && !strpbrk(expr, " \t")) return;
    fputs("Invalid expression.\n", stderr);
    exit(0);
}
