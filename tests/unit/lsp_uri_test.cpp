// File URIs of the language server: decoding, the root's limits, and the
// URIs made for the paths of the tags files.
#include <gtest/gtest.h>

#include <string>

#include "lsp_json.h"
#include "lsp_uri.h"

namespace {

// Only file URIs with an empty or localhost authority resolve. They must lie inside the root once
// . and .. are resolved, and they come back as paths starting with "./".
TEST(LspUri, TreePaths) {
    set_tree_root("/work/tree/");
    // Escapes are decoded, even %6D for a plain letter. A cut-short escape, a non-hex escape or an
    // encoded zero byte is refused, and a query or fragment is dropped. The root itself and a
    // sibling such as /work/treehouse name no path.
    struct Case {
        const char *d_uri;
        const char *d_path;  // null: names no path of the tree
    } cases[] = {
        {"file:///work/tree/main.c", "./main.c"},
        {"file:///work/tree/sub/a%20b.c", "./sub/a b.c"},
        {"file:///work/tree/%6Dain.c", "./main.c"},
        {"file://localhost/work/tree/x.c", "./x.c"},
        {"FILE:///work/tree/x.c", "./x.c"},
        {"file:///work/tree/./sub/../y.c", "./y.c"},
        {"file:///work/tree/x.c?query#part", "./x.c"},
        {"file:///work/tree", nullptr},
        {"file:///work/treehouse/x.c", nullptr},
        {"file:///work/tree/../other/x.c", nullptr},
        {"file:///etc/passwd", nullptr},
        {"file://host/work/tree/x.c", nullptr},
        {"file:relative/x.c", nullptr},
        {"http://example.com/work/tree/x.c", nullptr},
        {"file:///work/tree/bad%2", nullptr},
        {"file:///work/tree/bad%zz", nullptr},
        {"file:///work/tree/zero%00.c", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        std::string path;
        bool found = tree_path_of_uri(c.d_uri, &path);
        EXPECT_EQ(found, c.d_path != nullptr) << c.d_uri;
        // The path is compared only when one is expected and found.
        if (found && c.d_path) {
            EXPECT_EQ(path, c.d_path) << c.d_uri;
        }
    }
}

TEST(LspUri, UrisOfTagsPaths) {
    // Without a trailing slash on the root, the URIs still come out with a single separator.
    set_tree_root("/work/tree");
    EXPECT_EQ(uri_of_tree_path("./main.c"), "file:///work/tree/main.c");
    // Blanks, '#' and non-ASCII bytes are escaped in upper-case hex, and an absolute path ignores
    // the root.
    EXPECT_EQ(uri_of_tree_path("sub/a b#1.c"), "file:///work/tree/sub/a%20b%231.c");
    EXPECT_EQ(uri_of_tree_path("/usr/include/stdio.h"), "file:///usr/include/stdio.h");
    EXPECT_EQ(uri_of_tree_path("./\xc3\xa9.c"), "file:///work/tree/%C3%A9.c");
    std::string back;
    // A literal % must be escaped on the way out to survive the round trip.
    ASSERT_TRUE(tree_path_of_uri(uri_of_tree_path("./odd name%.c"), &back));
    EXPECT_EQ(back, "./odd name%.c");
    // Every leading "./" is dropped.
    EXPECT_STREQ(plain_tree_path("././a.c"), "a.c");
    EXPECT_STREQ(plain_tree_path("a.c"), "a.c");
}

// An id with a method is a request, a method alone a notification, and an id with result or error
// a response. A wrong version, a fractional id, a non-string method, scalar params or a non-object
// body is invalid. Broken JSON, bytes that are not UTF-8, or an empty body is a parse error.
TEST(LspJson, MessagesAreClassified) {
    struct Case {
        const char *d_body;
        MessageKind d_kind;
    } cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}", MSG_REQUEST},
        {"{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"method\":\"shutdown\",\"params\":null}", MSG_REQUEST},
        {"{\"jsonrpc\":\"2.0\",\"method\":\"initialized\"}", MSG_NOTIFICATION},
        {"{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":null}", MSG_RESPONSE},
        {"{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":1,\"message\":\"no\"}}", MSG_RESPONSE},
        {"{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"x\"}", MSG_INVALID},
        {"{\"jsonrpc\":\"2.0\",\"id\":1.5,\"method\":\"x\"}", MSG_INVALID},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":3}", MSG_INVALID},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\",\"params\":3}", MSG_INVALID},
        {"{\"jsonrpc\":\"2.0\",\"id\":1}", MSG_INVALID},
        {"[]", MSG_INVALID},
        {"3", MSG_INVALID},
        {"{\"jsonrpc\":", MSG_PARSE_ERROR},
        {"{\"a\":\"\xff\"}", MSG_PARSE_ERROR},
        {"", MSG_PARSE_ERROR},
    };
    for (const Case &c : cases) {
        Message message;
        // The outcome is read from d_kind alone.
        read_message(c.d_body, &message);
        EXPECT_EQ(message.d_kind, c.d_kind) << c.d_body;
    }
}

TEST(LspJson, ParametersOfTheWrongTypeAreRefused) {
    DocumentPosition position;
    json good = json::parse(R"({"textDocument":{"uri":"file:///a"},"position":{"line":3,"character":4}})");
    ASSERT_TRUE(read_document_position(good, &position));
    EXPECT_EQ(position.d_line, 3u);
    EXPECT_EQ(position.d_character, 4u);
    // Negative, quoted or fractional numbers are refused, as are a URI that is no string, a
    // missing textDocument and a body that is no object.
    for (const char *bad : {R"({"textDocument":{"uri":"file:///a"},"position":{"line":-3,"character":4}})",
                            R"({"textDocument":{"uri":"file:///a"},"position":{"line":"3","character":4}})",
                            R"({"textDocument":{"uri":"file:///a"},"position":{"line":3.0,"character":4}})",
                            R"({"textDocument":{"uri":7},"position":{"line":3,"character":4}})",
                            R"({"textDocument":"file:///a","position":{"line":3,"character":4}})",
                            R"({"position":{"line":3,"character":4}})", R"([1])", R"(null)"})
        EXPECT_FALSE(read_document_position(json::parse(bad), &position)) << bad;
    uint32_t big;
    // A number beyond 32 bits is clamped to UINT32_MAX, not refused.
    ASSERT_TRUE(read_uint(json::parse(R"({"n":99999999999})"), "n", &big));
    EXPECT_EQ(big, UINT32_MAX);
    // Bytes that are no UTF-8 are replaced, never thrown about.
    EXPECT_EQ(dump_json(json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

}  // namespace
