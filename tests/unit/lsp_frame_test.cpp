// The language server's frame reader: bodies cut out of any split of the
// stream, and bad frames reported once and passed over up to the next
// message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp_frame.h"

namespace {

// What the reader gives for a stream fed in pieces of the given size: the
// bodies, and "!" for each bad frame.
std::vector<std::string> read_all(const std::string &stream, size_t piece) {
    FrameReader reader;
    frame_init(&reader);
    std::vector<std::string> got;
    std::string body;
    for (size_t at = 0; at < stream.size(); at += piece) {
        frame_feed(&reader, stream.data() + at, std::min(piece, stream.size() - at));
        for (FrameResult result; (result = frame_next(&reader, &body)) != FRAME_MORE;)
            got.push_back(result == FRAME_BAD ? "!" : body);
    }
    return got;
}

std::string framed(const std::string &body) { return frame_message(body); }

struct FrameCase {
    const char *d_name;
    std::string d_stream;
    std::vector<std::string> d_want;
    // A body cut short is given as it is when what follows has not come
    // yet: in small pieces only the next message is sure to be read.
    bool d_only_next_when_split = false;
};

TEST(LspFrame, EveryCaseInEveryPieceSize) {
    const std::string a = "{\"id\":1}", b = "{\"id\":2}";
    const std::vector<FrameCase> cases = {
        {"one", framed(a), {a}},
        {"two in a row", framed(a) + framed(b), {a, b}},
        {"line ends between", framed(a) + "\r\n" + framed(b), {a, b}},
        {"content type too", "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 8\r\n\r\n" + a,
         {a}},
        {"any case, LF only", "content-LENGTH:8\n\n" + a, {a}},
        {"empty body", "Content-Length: 0\r\n\r\n" + framed(a), {"", a}},
        {"no length", "Content-Type: x\r\n\r\n{}" + framed(b), {"!", b}},
        {"length not a number", "Content-Length: 1x\r\n\r\n{}" + framed(b), {"!", b}},
        {"length negative", "Content-Length: -8\r\n\r\n" + a + framed(b), {"!", b}},
        {"length too large", "Content-Length: 99999999999999\r\n\r\n" + a + framed(b), {"!", b}},
        {"length too long", "Content-Length: 50\r\n\r\n" + a + framed(b), {"!", b}},
        {"length too short", "Content-Length: 4\r\n\r\n" + a + framed(b), {"!", b}, true},
        {"garbage before a header", "xx:1}" + framed(b), {"!", b}},
        {"no header at all", "garbage\r\n\r\n" + framed(b), {"!", b}},
        {"a header in a string stays", framed("{\"t\":\"Content-Length: 3\\r\\n\"}"),
         {"{\"t\":\"Content-Length: 3\\r\\n\"}"}},
    };
    for (const FrameCase &c : cases) {
        for (size_t piece : {1, 2, 3, 7, 1000}) {
            std::vector<std::string> got = read_all(c.d_stream, piece);
            if (c.d_only_next_when_split && piece < c.d_stream.size()) {
                ASSERT_FALSE(got.empty()) << c.d_name << " in pieces of " << piece;
                EXPECT_EQ(got.back(), c.d_want.back()) << c.d_name << " in pieces of " << piece;
            } else {
                EXPECT_EQ(got, c.d_want) << c.d_name << " in pieces of " << piece;
            }
        }
    }
}

TEST(LspFrame, WaitsForTheRestOfABody) {
    FrameReader reader;
    frame_init(&reader);
    std::string body;
    frame_feed(&reader, "Content-Length: 4\r\n\r\n{}", 23);
    EXPECT_EQ(frame_next(&reader, &body), FRAME_MORE);
    frame_feed(&reader, "[]", 2);
    EXPECT_EQ(frame_next(&reader, &body), FRAME_BODY);
    EXPECT_EQ(body, "{}[]");
    EXPECT_EQ(frame_next(&reader, &body), FRAME_MORE);
}

TEST(LspFrame, MessageCarriesItsLength) {
    EXPECT_EQ(frame_message("{}"), "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(frame_message("\"\xc3\xa9\""), "Content-Length: 4\r\n\r\n\"\xc3\xa9\"");
}

}  // namespace
