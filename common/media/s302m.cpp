/*
 * Cuts a 302M byte stream into frames and unpacks each frame's bit-reversed words into 16-bit PCM.
 * The parser collects four header bytes, writes the stream's format into the shared codec state,
 * then gathers the rest of the frame, possibly over several calls. The decoder takes its word size
 * from that state and not from the packet, so a header must have been parsed before samples can
 * come out. The first packet decoded after init also settles whether the stream carries Dolby E.
 */
#include "s302m.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Same value as FFmpeg's AV_NOPTS_VALUE, so its time stamps compare directly.
constexpr int64_t kNoPts = INT64_MIN;

// Mirrors the bits of each byte value, for example 0x13 becomes 0xC8.
constexpr std::array<uint8_t, 256> makeReverseTable()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b) {
            if (i & (1 << b))
                r |= 0x80 >> b;
        }
        t[static_cast<size_t>(i)] = static_cast<uint8_t>(r);
    }
    return t;
}

constexpr std::array<uint8_t, 256> kReverse = makeReverseTable();

inline unsigned r(uint8_t b) { return kReverse[b]; }

inline void putSample(uint8_t *out, unsigned value)
{
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

bool hasDolbyEPreamble(const uint8_t *out, int bytes)
{
    static const uint8_t pattern[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x72, 0xF8, 0x1F, 0x4E};
    for (int i = 0; i <= bytes - 13; ++i) {
        if (std::memcmp(out + i, pattern, sizeof pattern) == 0)
            return true;
    }
    return false;
}

} // namespace

int s302mParseHeader(const uint8_t *buf, int size, S302mHeader *header)
{
    if (!buf || size < 4)
        return -1;
    // Word size code: 0, 1 and 2 give 16, 20 and 24 bits; 3 is refused. Bytes 03 C0 40 10 give a
    // frame of 964 bytes, 4 channels and 20 bits.
    const int bitsField = (buf[3] >> 4) & 0x03;
    if (bitsField == 3 || (buf[3] & 0x0F) != 0)
        return -1;
    header->frameSize = ((buf[0] << 8) | buf[1]) + 4;
    header->channels = ((buf[2] >> 6) & 0x03) * 2 + 2;
    header->bitsPerSample = 16 + bitsField * 4;
    header->sampleRate = 48000;
    return 0;
}

void s302mParserInit(S302mParser *parser)
{
    parser->buffer.assign(kS302mMaxFrame, 0);
    parser->pos = 0;
    parser->expected = 0;
}

int s302mParserHeader(S302mParser *parser, S302mCodecState *state)
{
    S302mHeader h;
    if (s302mParseHeader(parser->buffer.data(), parser->pos, &h) < 0)
        return -1;
    state->channels = h.channels;
    state->frameSize = h.frameSize;
    state->sampleRate = h.sampleRate;
    state->bitsPerSample = h.bitsPerSample;
    return h.frameSize;
}

int s302mParse(S302mParser *parser, S302mCodecState *state, const uint8_t **outFrame,
               int *outSize, const uint8_t *in, int inSize, int64_t curFramePts, int64_t pts)
{
    *outFrame = nullptr;
    *outSize = 0;
    // Covers a parser that was never initialised; the copies below rely on the full buffer.
    if (static_cast<int>(parser->buffer.size()) != kS302mMaxFrame)
        s302mParserInit(parser);
    if (!in || inSize <= 0)
        return 0;

    // Between frames, input without a time stamp is swallowed whole, along with any partial
    // header. A frame already begun still continues. The rest of an input handed back after a
    // frame needs a stamp too.
    if (parser->expected == 0 && curFramePts == kNoPts && pts == kNoPts) {
        parser->pos = 0;
        return inSize;
    }

    uint8_t *buf = parser->buffer.data();
    int used = 0;
    while (used < inSize) {
        if (parser->expected == 0) {
            const int take = std::min(4 - parser->pos, inSize - used);
            std::memcpy(buf + parser->pos, in + used, static_cast<size_t>(take));
            parser->pos += take;
            used += take;
            if (parser->pos < 4)
                break;
            const int size = s302mParserHeader(parser, state);
            if (size < 0) {
                // Resynchronise one byte at a time.
                std::memmove(buf, buf + 1, 3);
                // The three kept bytes may start the real header, so only one new byte is read
                // before the next try.
                parser->pos = 3;
                continue;
            }
            parser->expected = std::min(size, kS302mMaxFrame);
        } else {
            const int take = std::min(parser->expected - parser->pos, inSize - used);
            std::memcpy(buf + parser->pos, in + used, static_cast<size_t>(take));
            parser->pos += take;
            used += take;
        }
        // Also true right after the header when the payload is empty, as the size is then 4.
        if (parser->expected > 0 && parser->pos >= parser->expected) {
            *outFrame = buf;
            *outSize = parser->expected;
            parser->pos = 0;
            parser->expected = 0;
            // Stops at one frame; the caller passes the remaining bytes again.
            return used;
        }
    }
    return used;
}

void s302mDecodeInit(S302mCodecState *state)
{
    state->dolbyE = S302M_DOLBYE_UNKNOWN;
}

void s302mDecodeClose(S302mCodecState *) {}

int s302mDecode(S302mCodecState *state, uint8_t *out, int *outBytes, const uint8_t *packet,
                int packetSize)
{
    const int room = out ? std::max(*outBytes, 0) : 0;
    *outBytes = 0;
    if (!packet || packetSize < 0)
        packetSize = 0;

    // A packet shorter than its header gives no samples, but it is still the
    // first packet decoded and settles the Dolby E answer below.
    const uint8_t *p = packet ? packet + std::min(packetSize, 4) : nullptr;
    int left = std::max(packetSize - 4, 0);
    int written = 0;
    // A null out has no room, so no sample is ever written through it.
    const auto fits = [&](int bytes) { return written + bytes <= room; };

    switch (state->bitsPerSample) {
    case 16:
        // Five bytes hold two words. Bytes 80 40 reverse to 01 02 and give the first sample
        // 0x0201.
        for (; left >= 5 && fits(4); p += 5, left -= 5) {
            putSample(out + written, r(p[1]) << 8 | r(p[0]));
            putSample(out + written + 2,
                      ((r(p[4]) & 0x0F) << 12) | (r(p[3]) << 4) | (r(p[2]) >> 4));
            written += 4;
        }
        break;
    case 24:
        // Only the top 16 of the 24 bits are kept, so p[0] is not read.
        for (; left >= 7 && fits(4); p += 7, left -= 7) {
            putSample(out + written, r(p[2]) << 8 | r(p[1]));
            putSample(out + written + 2,
                      ((r(p[6]) & 0x0F) << 12) | (r(p[5]) << 4) | (r(p[4]) >> 4));
            written += 4;
        }
        break;
    case 20:
        for (; left >= 3 && fits(2); p += 3, left -= 3) {
            putSample(out + written, ((r(p[2]) & 0x0F) << 12) | (r(p[1]) << 4) | (r(p[0]) >> 4));
            written += 2;
        }
        break;
    default:
        break;
    }

    // Later packets skip the scan until s302mDecodeInit resets the answer.
    if (state->dolbyE == S302M_DOLBYE_UNKNOWN) {
        if (hasDolbyEPreamble(out, written))
            state->dolbyE = state->bitsPerSample == 16 ? S302M_DOLBYE_16BIT : S302M_DOLBYE_WIDE;
        else
            state->dolbyE = S302M_DOLBYE_NONE;
    }
    *outBytes = written;
    // The whole packet counts as consumed even when out filled up early.
    return packetSize;
}
