// The message reader of the language server: JSON-RPC bodies cut out of a
// byte stream framed by "Content-Length: N" headers, fed in pieces of any
// size. A frame whose length is missing, unreadable or plainly wrong is
// reported once and passed over up to the next header, so that one bad
// message never stops the stream.
#pragma once
#include <cstddef>
#include <string>

enum FrameResult {
    FRAME_MORE,  // no whole message yet: feed more bytes
    FRAME_BODY,  // *body holds one message body
    FRAME_BAD,   // a frame without a usable length, passed over
};

// Bodies above this many bytes are refused as a wrong length.
const size_t FRAME_MAX_BODY = (size_t)128 << 20;

struct FrameReader {
    std::string d_bytes;  // bytes fed and not yet taken
    size_t d_start;       // first byte of d_bytes not taken
    bool d_skipping;      // after a bad frame: passing over bytes up to a header
};

void frame_init(FrameReader *reader);
void frame_feed(FrameReader *reader, const char *bytes, size_t length);
// The next message of what was fed; FRAME_BAD once per bad frame.
FrameResult frame_next(FrameReader *reader, std::string *body);
// The header of a body of length bytes.
std::string frame_header(size_t length);
// body with its header, ready to be written.
std::string frame_message(const std::string &body);
