/*
 * Runs the language server loop. serve_messages polls standard input and feeds the bytes to a
 * frame reader, and handle_body sends each whole body to the request, notification or response
 * handler. Requests and notifications are looked up by name in g_methods, and g_server's state
 * gates them: before initialize only initialize is carried out, and after shutdown no request is.
 * Rebuild events become $/progress messages once the client answers a
 * window/workDoneProgress/create request for the token. lsp_serve must run first, because
 * send_body writes to the copy of standard output that it takes.
 */
#include "lsp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lsp_answers.h"
#include "lsp_frame.h"
#include "lsp_json.h"
#include "lsp_live.h"
#include "lsp_place.h"
#include "lsp_rebuild.h"
#include "lsp_text.h"
#include "lsp_uri.h"

// STATE_NEW lasts until initialize is answered, and STATE_SHUT_DOWN follows shutdown; end_server's
// exit status depends on which state is reached.
enum ServerState { STATE_NEW, STATE_RUNNING, STATE_SHUT_DOWN };

struct Server {
    int d_out;              // the client's end; standard output is sent to stderr
    ServerState d_state;
    bool d_progress;        // the client takes server-made progress tokens
    int d_progress_count;   // tokens made so far
    bool d_progress_open;   // a "begin" was sent and no "end" yet
    std::string d_token;    // the current token; empty when none
};
// d_out stays -1 until lsp_serve duplicates standard output.
static Server g_server = {-1, STATE_NEW, false, 0, false, ""};

// Sends one message; a client that went away ends the server.
static void send_body(const std::string &body) {
    std::string header = frame_header(body.size());
    struct iovec parts[2] = {{&header[0], header.size()}, {const_cast<char *>(body.data()), body.size()}};
    // writev may take only part of the data. For example, with a 20-byte header and a 100-byte
    // body, n = 50 empties the header, moves the body on by 30 and leaves 70 bytes for the next
    // pass.
    while (parts[0].iov_len + parts[1].iov_len > 0) {
        ssize_t n = writev(g_server.d_out, parts, 2);
        if (n < 0 && errno == EINTR) continue;
        // A zero count or any error other than EINTR ends the process with status 1; with SIGPIPE
        // ignored, a closed client shows up here as an error.
        if (n <= 0) _exit(1);
        for (struct iovec &part : parts) {
            size_t taken = (size_t)n < part.iov_len ? (size_t)n : part.iov_len;
            part.iov_base = static_cast<char *>(part.iov_base) + taken;
            part.iov_len -= taken;
            n -= (ssize_t)taken;
        }
    }
}

static void send_progress(const json &value) {
    send_body(notification_body("$/progress", {{"token", g_server.d_token}, {"value", value}}));
}

static std::string rebuild_message() { return std::string("writing ") + rebuild_what(); }

// Progress of the rebuilds, when the client takes it: a token per run of
// rebuilds, "begin" once the client has made it, "end" when they are done.
static void progress_event(RebuildEvent event) {
    // Without client support every event is dropped, so no token is ever made.
    if (!g_server.d_progress || event == REBUILD_NONE) return;
    if (event == REBUILD_BEGUN) {
        // The token doubles as the request id, which is how progress_created recognises the reply;
        // the first run's token is "zephyr-elk/rebuild/1".
        g_server.d_token = "zephyr-elk/rebuild/" + std::to_string(++g_server.d_progress_count);
        g_server.d_progress_open = false;
        send_body(request_body(g_server.d_token, "window/workDoneProgress/create", {{"token", g_server.d_token}}));
    } else if (event == REBUILD_STEP && g_server.d_progress_open) {
        send_progress({{"kind", "report"}, {"message", rebuild_message()}});
    } else if (event == REBUILD_DONE) {
        if (g_server.d_progress_open) send_progress({{"kind", "end"}, {"message", "tags files ready"}});
        g_server.d_progress_open = false;
        // With the token cleared, a late reply to the create request is ignored.
        g_server.d_token.clear();
    }
}

// The client made the token (or refused it).
static void progress_created(const Message &message) {
    // Only a reply whose string id equals the current token is taken; any other response is
    // dropped.
    if (g_server.d_token.empty() || !message.d_id.is_string() || message.d_id.get<std::string>() != g_server.d_token)
        return;
    // When the client refuses, or the rebuilds ended before the reply came, no "begin" is sent, so
    // no "end" is owed.
    if (member(message.d_whole, "error") || !rebuild_busy()) {
        g_server.d_token.clear();
        return;
    }
    g_server.d_progress_open = true;
    send_progress({{"kind", "begin"}, {"title", "zephyr-elk"}, {"message", rebuild_message()}});
}

static void poll_rebuild() {
    // One event comes from each call, so a step that ends at once is reported within the same
    // pass; after REBUILD_DONE the queue is empty.
    for (RebuildEvent event; (event = rebuild_poll()) != REBUILD_NONE;) {
        progress_event(event);
        if (event == REBUILD_DONE) break;
    }
}

static bool contains_string(const json *list, const char *wanted) {
    // A missing or non-array list counts as not containing the string.
    if (!list || !list->is_array()) return false;
    for (const json &item : *list)
        if (item.is_string() && item.get<std::string>() == wanted) return true;
    return false;
}

// The directory of the workspace, when the client names one.
static void take_root(const json &params) {
    std::string uri, path;
    const json *folders = member(params, "workspaceFolders");
    // rootUri comes first, then the first workspace folder's uri, then an absolute rootPath.
    if (!read_string(params, "rootUri", &uri) && folders && folders->is_array() && !folders->empty())
        read_string((*folders)[0], "uri", &uri);
    if (uri.empty() || !path_of_uri(uri, &path)) {
        if (!read_string(params, "rootPath", &path) || path.empty() || path[0] != '/') return;
    }
    struct stat st;
    // Only a directory that chdir enters becomes the tree root; otherwise the current directory is
    // kept.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || chdir(path.c_str()) != 0) return;
    set_tree_root(path);
}

static int answer_initialize(const json &params, json *result) {
    if (!params.is_object()) return RPC_INVALID_PARAMS;
    const json *capabilities = member(params, "capabilities");
    const json *general = capabilities ? member(*capabilities, "general") : nullptr;
    const json *window = capabilities ? member(*capabilities, "window") : nullptr;
    const json *document = capabilities ? member(*capabilities, "textDocument") : nullptr;
    const json *hover = document ? member(*document, "hover") : nullptr;
    // Columns are counted in UTF-8 only when the client lists "utf-8", and the result reports the
    // choice made.
    bool utf8 = general && contains_string(member(*general, "positionEncodings"), "utf-8");
    set_utf8_columns(utf8);
    if (window) read_bool(*window, "workDoneProgress", &g_server.d_progress);
    set_hover_markdown(hover && contains_string(member(*hover, "contentFormat"), "markdown"));
    const json *options = member(params, "initializationOptions");
    // The default stays in place when there are no initializationOptions or no callSiteLimit.
    uint32_t limit = CALL_SITES_DEFAULT;
    if (options) read_uint(*options, "callSiteLimit", &limit);
    set_call_site_limit(limit);
    take_root(params);
    g_server.d_state = STATE_RUNNING;
    *result = {{"capabilities",
                {{"positionEncoding", utf8 ? "utf-8" : "utf-16"},
                 {"textDocumentSync", {{"openClose", true}, {"change", 0}, {"save", {{"includeText", false}}}}},
                 {"definitionProvider", true},
                 {"referencesProvider", true},
                 {"hoverProvider", true},
                 {"documentSymbolProvider", true},
                 {"workspaceSymbolProvider", true},
                 {"callHierarchyProvider", true}}},
               {"serverInfo", {{"name", "zephyr-elk"}, {"version", "3.0"}}}};
    return 0;
}

// After shutdown, every later request is refused and exit ends with status 0.
static int answer_shutdown(const json &, json *result) {
    g_server.d_state = STATE_SHUT_DOWN;
    *result = nullptr;
    return 0;
}

static void on_initialized(const json &) {
    // Full runs are queued for missing files, and the first one starts at once rather than at the
    // next poll.
    rebuild_missing();
    poll_rebuild();
}

static void end_server(const json &) {
    live_close();
    // _exit skips destructors, so live_close must run first; status 1 means no shutdown came
    // before exit.
    _exit(g_server.d_state == STATE_SHUT_DOWN ? 0 : 1);
}

static void on_saved(const json &) {
    // Both updates are queued; enqueue drops any that are already waiting.
    rebuild_update();
    poll_rebuild();
}

// The answers come from the files on disk: edits in the editor are not read.
static void ignore(const json &) {}

// Each row sets exactly one of the two pointers, and the one that is set decides whether the name
// is treated as a request or a notification.
struct Method {
    const char *d_name;
    int (*d_answer)(const json &params, json *result);  // a request
    void (*d_act)(const json &params);                  // a notification
};

// Every method the server knows.
static const Method g_methods[] = {
    {"initialize", answer_initialize, nullptr},
    {"initialized", nullptr, on_initialized},
    {"shutdown", answer_shutdown, nullptr},
    {"exit", nullptr, end_server},
    {"textDocument/definition", answer_definition, nullptr},
    {"textDocument/references", answer_references, nullptr},
    {"textDocument/hover", answer_hover, nullptr},
    {"textDocument/documentSymbol", answer_document_symbols, nullptr},
    {"workspace/symbol", answer_workspace_symbols, nullptr},
    {"textDocument/prepareCallHierarchy", answer_prepare_call_hierarchy, nullptr},
    {"callHierarchy/incomingCalls", answer_incoming_calls, nullptr},
    {"callHierarchy/outgoingCalls", answer_outgoing_calls, nullptr},
    {"textDocument/didOpen", nullptr, ignore},
    {"textDocument/didChange", nullptr, ignore},
    {"textDocument/didClose", nullptr, ignore},
    {"textDocument/didSave", nullptr, on_saved},
};

static const Method *method_named(const std::string &name) {
    for (const Method &method : g_methods)
        if (name == method.d_name) return &method;
    // Unknown names yield null, which the handlers report or drop.
    return nullptr;
}

static const char *error_text(int code) {
    switch (code) {
    case RPC_PARSE_ERROR: return "parse error";
    case RPC_INVALID_REQUEST: return "invalid request";
    case RPC_METHOD_NOT_FOUND: return "method not found";
    case RPC_INVALID_PARAMS: return "invalid params";
    case RPC_SERVER_NOT_INITIALIZED: return "server not initialized";
    // Any other code an answer returns gets the generic text.
    default: return "request failed";
    }
}

static void send_error(const json &id, int code) { send_body(error_body(id, code, error_text(code))); }

static void handle_request(const Message &message) {
    const Method *method = method_named(message.d_method);
    // Unknown methods are refused before the state is checked, so the check applies even before
    // initialize.
    if (!method || !method->d_answer) return send_error(message.d_id, RPC_METHOD_NOT_FOUND);
    bool initialize = method->d_answer == answer_initialize;
    if (g_server.d_state == STATE_NEW && !initialize) return send_error(message.d_id, RPC_SERVER_NOT_INITIALIZED);
    // A second initialize is an invalid request, and so is every request after shutdown.
    if (g_server.d_state != STATE_NEW && initialize) return send_error(message.d_id, RPC_INVALID_REQUEST);
    if (g_server.d_state == STATE_SHUT_DOWN) return send_error(message.d_id, RPC_INVALID_REQUEST);
    // Every answer sees the files as they are now.
    text_new_request();
    live_refresh();
    json result;
    // Null params become an empty object, so the answers can look up members without checking for
    // null.
    int code = method->d_answer(message.d_params.is_null() ? json::object() : message.d_params, &result);
    if (code != 0) return send_error(message.d_id, code);
    send_body(response_body(message.d_id, result));
}

static void handle_notification(const Message &message) {
    const Method *method = method_named(message.d_method);
    // Unknown notifications are dropped, as are all but exit before initialize.
    if (!method || !method->d_act) return;
    // After shutdown, notifications are still carried out.
    if (g_server.d_state == STATE_NEW && method->d_act != end_server) return;
    method->d_act(message.d_params.is_null() ? json::object() : message.d_params);
}

static void handle_body(const std::string &body) {
    Message message;
    read_message(body, &message);
    switch (message.d_kind) {
    // The id is unknown when parsing fails, so the error carries a null id.
    case MSG_PARSE_ERROR: return send_error(nullptr, RPC_PARSE_ERROR);
    case MSG_INVALID: return send_error(message.d_id, RPC_INVALID_REQUEST);
    case MSG_REQUEST: return handle_request(message);
    case MSG_NOTIFICATION: return handle_notification(message);
    // The only requests the server sends are the progress create requests, so every response is
    // handled as a reply to one.
    case MSG_RESPONSE: return progress_created(message);
    }
}

// Reads framed messages from standard input and answers them until it ends;
// 1 when it cannot be read.
static int serve_messages() {
    FrameReader reader;
    frame_init(&reader);
    std::string body;
    char buffer[65536];
    for (;;) {
        struct pollfd input = {0, POLLIN, 0};
        // While a rebuild runs, look at it every tenth of a second.
        int ready = poll(&input, 1, rebuild_busy() ? 100 : -1);
        if (ready < 0 && errno != EINTR) return 1;
        if (ready > 0) {
            ssize_t n = read(0, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // End of input leaves the loop with status 0, and any other read error also ends it.
            if (n <= 0) break;
            frame_feed(&reader, buffer, (size_t)n);
            // One read may hold several messages or part of one; a bad frame is answered with a
            // null id and reading goes on.
            for (FrameResult got; (got = frame_next(&reader, &body)) != FRAME_MORE;) {
                if (got == FRAME_BAD) send_error(nullptr, RPC_INVALID_REQUEST);
                else handle_body(body);
            }
        }
        // Rebuilds are checked on every wake-up, whether input arrived or the timeout expired.
        poll_rebuild();
    }
    return 0;
}

int lsp_serve(const char *argv0) {
    // Whatever else would print to standard output goes to standard error:
    // standard output carries the protocol alone.
    g_server.d_out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    // The protocol descriptor is at least 3 and close-on-exec, so rebuild children never inherit
    // it; descriptor 1 then points to standard error.
    if (g_server.d_out < 0 || dup2(2, 1) < 0) {
        perror("--lsp: standard output");
        return 1;
    }
    // With SIGPIPE ignored, writing to a client that has gone fails with an error instead of
    // killing the process.
    signal(SIGPIPE, SIG_IGN);
    rebuild_set_program(argv0);
    tree_root();
    // The JSON library and the standard containers throw when memory runs
    // out: the server ends with a word on it, not by abort.
    int status = 1;
    try {
        status = serve_messages();
    } catch (const std::bad_alloc &) {
        fputs("--lsp: not enough memory for a message\n", stderr);
    }
    // Live files are closed on every return path here, including running out of memory.
    live_close();
    return status;
}

