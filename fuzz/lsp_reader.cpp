// The language server's message reader over any bytes: the input is fed to
// the frame reader in pieces whose sizes come from the input itself, every
// body is read as a JSON-RPC message, its parameters through the shared
// readers, and an answer is written for it. Checks that the reader always
// moves on (a bad frame never repeats in place), that a body lies within
// what was fed, and that nothing throws.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lsp_frame.h"
#include "lsp_json.h"
#include "lsp_uri.h"
#include "support/fuzz_support.h"

static void read_body(const std::string &body) {
    Message message;
    read_message(body, &message);
    DocumentPosition position;
    std::string text;
    uint32_t number;
    bool flag;
    read_document_position(message.d_params, &position);
    read_document_uri(message.d_params, &text);
    if (read_string(message.d_params, "query", &text)) tree_path_of_uri(text, &text);
    read_uint(message.d_params, "line", &number);
    read_bool(message.d_params, "includeDeclaration", &flag);
    const json *item = member(message.d_params, "item");
    if (item) read_string(*item, "name", &text);
    std::string answer = message.d_kind == MSG_PARSE_ERROR ? error_body(nullptr, RPC_PARSE_ERROR, "parse error")
                                                           : response_body(message.d_id, message.d_whole);
    frame_message(answer);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > FUZZ_MAX_INPUT) return 0;
    fuzz_setup();
    set_tree_root("/tmp/tree");
    FrameReader reader;
    frame_init(&reader);
    std::string body;
    size_t fed = 0, results = 0;
    for (size_t at = 0; at < size;) {
        // A piece of 1 to 64 bytes, its size taken from the byte it starts at.
        size_t piece = 1 + data[at] % 64;
        if (piece > size - at) piece = size - at;
        frame_feed(&reader, reinterpret_cast<const char *>(data + at), piece);
        at += piece;
        fed += piece;
        for (FrameResult got; (got = frame_next(&reader, &body)) != FRAME_MORE;) {
            // Every result takes at least one byte of what was fed.
            if (++results > fed) abort();
            if (reader.d_start > reader.d_bytes.size()) abort();
            if (got == FRAME_BODY) {
                if (body.size() > fed) abort();
                read_body(body);
            }
        }
    }
    return 0;
}
