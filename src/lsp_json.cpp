/*
 * Turns one message body into a classified Message and builds the outgoing bodies, using only
 * nlohmann-json calls that report failure instead of throwing. read_message parses the body once
 * and keeps the id whenever it is a string or an integer. It then checks the version, the id's
 * type, the method and the params in that order, and leaves MSG_INVALID at the first rule broken.
 * The writers share append_json, which serializes with bad UTF-8 replaced. response_body writes
 * into one static buffer, so its result must be used before the next call. member and the read_*
 * helpers check each value's type before reading it, and the document readers combine them.
 */
#include "lsp_json.h"

#include <cstdint>

// Only strings and integers are ids, so a float, boolean, object or array id is never kept.
static bool valid_id(const json &id) { return id.is_string() || id.is_number_integer(); }

void read_message(const std::string &body, Message *message) {
    message->d_kind = MSG_INVALID;
    message->d_id = nullptr;
    message->d_method.clear();
    message->d_params = nullptr;
    // The false argument makes parse return a discarded value instead of throwing, and the null
    // callback keeps every value.
    message->d_whole = json::parse(body, nullptr, false);
    const json &whole = message->d_whole;
    if (whole.is_discarded()) {
        message->d_kind = MSG_PARSE_ERROR;
        message->d_whole = nullptr;
        return;
    }
    if (!whole.is_object()) return;
    const json *id = member(whole, "id");
    // The id is stored before any rule is checked, so {"id":7,"jsonrpc":"1.0"} ends as MSG_INVALID
    // but still has d_id 7.
    if (id && valid_id(*id)) message->d_id = *id;
    const json *version = member(whole, "jsonrpc");
    if (version && !(version->is_string() && version->get_ref<const std::string &>() == "2.0")) return;
    const json *method = member(whole, "method");
    // An id of the wrong type (say 1.5) makes the message invalid. An explicit null id passes here
    // and still counts as an id below, so a method with "id":null becomes MSG_REQUEST with a null
    // d_id.
    if (id && !valid_id(*id) && !id->is_null()) return;
    if (method) {
        if (!method->is_string()) return;
        message->d_method = method->get<std::string>();
        const json *params = member(whole, "params");
        // A null is taken as no parameters, as some clients send it.
        if (params && !params->is_null()) {
            // Parameters are structured: an object or an array.
            if (!params->is_object() && !params->is_array()) return;
            message->d_params = *params;
        }
        message->d_kind = id ? MSG_REQUEST : MSG_NOTIFICATION;
        return;
    }
    // Without a method, only an object with an id and a result or error member is a response;
    // anything else stays MSG_INVALID.
    if (id && (member(whole, "result") || member(whole, "error"))) message->d_kind = MSG_RESPONSE;
}

// Serializes straight onto the end of text with no pretty printing and no ASCII escaping, so
// non-ASCII text is written as UTF-8. The replace handler turns bytes that are not UTF-8 into
// U+FFFD instead of throwing.
static void append_json(std::string *text, const json &value) {
    nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char>(*text), ' ',
                                               json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
}

std::string dump_json(const json &value) {
    std::string text;
    append_json(&text, value);
    return text;
}

const std::string &response_body(const json &id, const json &result) {
    // One string kept from answer to answer, the result written into it in
    // place: a large answer copied or grown anew would free large blocks,
    // each of which makes the allocator sweep every small block freed
    // before it.
    static std::string text;
    // assign keeps the capacity of earlier answers, so writing an answer no larger than the
    // biggest so far allocates nothing.
    text.assign("{\"jsonrpc\":\"2.0\",\"id\":");
    append_json(&text, id);
    text.append(",\"result\":");
    append_json(&text, result);
    text.push_back('}');
    return text;
}

std::string error_body(const json &id, int code, const char *text) {
    json message = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}};
    return dump_json(message);
}

std::string notification_body(const char *method, const json &params) {
    json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    return dump_json(message);
}

std::string request_body(const json &id, const char *method, const json &params) {
    json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    return dump_json(message);
}

// The returned pointer points into object, so it is only good while object is alive and unchanged.
const json *member(const json &object, const char *key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool read_string(const json &object, const char *key, std::string *out) {
    const json *value = member(object, key);
    if (!value || !value->is_string()) return false;
    *out = value->get<std::string>();
    return true;
}

bool read_uint(const json &object, const char *key, uint32_t *out) {
    const json *value = member(object, key);
    // is_number_unsigned holds only for non-negative integers, so -1 or 2.0 read as absent and
    // *out is left as it was.
    if (!value || !value->is_number_unsigned()) return false;
    uint64_t number = value->get<uint64_t>();
    *out = number > UINT32_MAX ? UINT32_MAX : (uint32_t)number;
    return true;
}

bool read_bool(const json &object, const char *key, bool *out) {
    const json *value = member(object, key);
    if (!value || !value->is_boolean()) return false;
    *out = value->get<bool>();
    return true;
}

bool read_document_uri(const json &params, std::string *uri) {
    const json *document = member(params, "textDocument");
    return document && read_string(*document, "uri", uri);
}

bool read_document_position(const json &params, DocumentPosition *out) {
    const json *position = member(params, "position");
    // Evaluation stops at the first failing reader, so out may be partly filled when false is
    // returned.
    return read_document_uri(params, &out->d_uri) && position && read_uint(*position, "line", &out->d_line) &&
           read_uint(*position, "character", &out->d_character);
}
