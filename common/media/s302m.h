#pragma once

// SMPTE 302M (AES3 audio in MPEG transport streams): our own parser and
// decoder. FFmpeg cannot take an outside codec, so every place that sees a
// stream with AV_CODEC_ID_S302M calls these functions directly.

#include <cstdint>
#include <vector>

// Largest frame the parser collects.
constexpr int kS302mMaxFrame = 90000;

// Dolby E answer of the first decoded packet.
enum S302mDolbyE : int {
    S302M_DOLBYE_UNKNOWN = -1,
    S302M_DOLBYE_NONE = 0,
    S302M_DOLBYE_16BIT = 16,
    S302M_DOLBYE_WIDE = -2, // Dolby E in 20- or 24-bit words
};

// What the parser learns from the frame headers and the decoder from the
// first packet: stands in for the codec context fields of the stream.
struct S302mCodecState {
    int sampleRate = 0;
    int channels = 0;
    int frameSize = 0;     // total frame size, header included
    int bitsPerSample = 0; // 16, 20 or 24
    int dolbyE = S302M_DOLBYE_UNKNOWN;
};

struct S302mHeader {
    int frameSize = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int sampleRate = 0;
};

// Reads the 4-byte header at buf. 0, or -1 when it is invalid or short.
int s302mParseHeader(const uint8_t *buf, int size, S302mHeader *header);

struct S302mParser {
    std::vector<uint8_t> buffer; // kS302mMaxFrame bytes
    int pos = 0;                 // bytes held in buffer
    int expected = 0;            // size of the frame being collected, 0 none
};

void s302mParserInit(S302mParser *parser);

// Parses the header at the start of the parser's buffer into the state.
// The frame size, or -1.
int s302mParserHeader(S302mParser *parser, S302mCodecState *state);

// Frames a stream of 302M bytes. curFramePts and pts are the time stamps of
// the input (AV_NOPTS_VALUE when none); a frame only starts in input that has
// one. Returns the input bytes consumed; *outFrame/*outSize give a complete
// frame (valid until the next call) or null/0.
int s302mParse(S302mParser *parser, S302mCodecState *state, const uint8_t **outFrame,
               int *outSize, const uint8_t *in, int inSize, int64_t curFramePts, int64_t pts);

void s302mDecodeInit(S302mCodecState *state);
void s302mDecodeClose(S302mCodecState *state);

// Decodes one frame (header included) into interleaved signed 16-bit
// little-endian samples. *outBytes holds the room of out in bytes on entry
// and the bytes written on return. Returns the packet bytes consumed.
int s302mDecode(S302mCodecState *state, uint8_t *out, int *outBytes, const uint8_t *packet,
                int packetSize);
