// JSON-RPC 2.0 messages of the language server, read and written with
// nlohmann-json's non-throwing calls only (parse without exceptions, every
// value's type checked before it is read, output with bad UTF-8 replaced),
// so that no input makes anything throw. Also the readers of the parameter
// shapes the methods share.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

enum {
    RPC_PARSE_ERROR = -32700,
    RPC_INVALID_REQUEST = -32600,
    RPC_METHOD_NOT_FOUND = -32601,
    RPC_INVALID_PARAMS = -32602,
    RPC_SERVER_NOT_INITIALIZED = -32002,
};

enum MessageKind {
    MSG_PARSE_ERROR,   // not JSON
    MSG_INVALID,       // JSON, but no request, notification or response
    MSG_REQUEST,       // method and id
    MSG_NOTIFICATION,  // method, no id
    MSG_RESPONSE,      // id and result or error: the answer to a request of ours
};

struct Message {
    MessageKind d_kind;
    json d_whole;
    json d_id;             // null when the message has none (or a bad one)
    std::string d_method;
    json d_params;         // null when absent
};

// Classifies one body; d_id is kept whenever it could be read, so that an
// invalid request is still answered under its own id.
void read_message(const std::string &body, Message *message);

// Valid until the next call.
const std::string &response_body(const json &id, const json &result);
std::string error_body(const json &id, int code, const char *text);
std::string notification_body(const char *method, const json &params);
std::string request_body(const json &id, const char *method, const json &params);
// Never throws: bytes that are no UTF-8 become U+FFFD.
std::string dump_json(const json &value);

// The member of object named key, or null when object is no object or has
// no such member.
const json *member(const json &object, const char *key);
bool read_string(const json &object, const char *key, std::string *out);
// A non-negative integer; values past UINT32_MAX read as UINT32_MAX.
bool read_uint(const json &object, const char *key, uint32_t *out);
bool read_bool(const json &object, const char *key, bool *out);

// The shapes of TextDocumentPositionParams and TextDocumentIdentifier.
struct DocumentPosition {
    std::string d_uri;
    uint32_t d_line;
    uint32_t d_character;
};
bool read_document_position(const json &params, DocumentPosition *out);
bool read_document_uri(const json &params, std::string *uri);
