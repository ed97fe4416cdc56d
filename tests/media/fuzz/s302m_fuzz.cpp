#include "media/s302m.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: chunk size of the feed and whether time stamps come with it.
    const size_t chunk = (data[0] & 0x3F) + 1;
    const bool stamped = (data[0] & 0x40) == 0;
    ++data;
    --size;
    // Buffers made once: allocating and clearing them for every input cost
    // far more than the parsing. The parser starts empty for each input.
    static S302mParser parser;
    static std::vector<uint8_t> out(200000);
    if (parser.buffer.empty())
        s302mParserInit(&parser);
    parser.pos = 0;
    parser.expected = 0;
    S302mCodecState state;
    s302mDecodeInit(&state);
    for (size_t at = 0; at < size; at += chunk) {
        const int len = static_cast<int>(size - at < chunk ? size - at : chunk);
        int off = 0;
        while (off < len) {
            const uint8_t *frame = nullptr;
            int frameSize = 0;
            const int64_t pts = stamped ? 1000 : INT64_MIN;
            const int used = s302mParse(&parser, &state, &frame, &frameSize, data + at + off,
                                        len - off, pts, pts);
            if (used <= 0)
                break;
            off += used;
            if (frame) {
                int bytes = static_cast<int>(out.size());
                s302mDecode(&state, out.data(), &bytes, frame, frameSize);
            }
        }
    }
    // The decoder also meets packets that did not come through the parser.
    for (int bits : {16, 20, 24}) {
        S302mCodecState raw;
        s302mDecodeInit(&raw);
        raw.bitsPerSample = bits;
        int bytes = 64;
        s302mDecode(&raw, out.data(), &bytes, data, static_cast<int>(size));
    }
    return 0;
}
