#pragma once

// Parser of VC-1 advanced-profile elementary streams: sequence headers and
// picture types. It decodes no pictures.

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr size_t kVc1MaxUnit = 2097152;

// Parser state the caller keeps for the life of a stream.
struct Vc1Parser {
    // Owned buffers of `capacity` bytes (the second one byte more), left
    // uninitialised: only what a unit uses is touched. A stream parser holds
    // kVc1MaxUnit; a one-shot probe only what its input can fill.
    std::unique_ptr<uint8_t[]> unit;      // unit being gathered
    std::unique_ptr<uint8_t[]> unescaped; // unit without emulation prevention bytes
    size_t capacity = 0;
    bool collecting = false;        // a sequence header start code was seen
    bool unitOpen = false;
    size_t unitLength = 0;
    uint32_t window = 0xFFFFFFFF;   // last four bytes fed
    uint64_t bitPos = 0;            // in the unescaped unit
    size_t unescapedLength = 0;
    // results
    bool sequenceHeader = false;
    int profile = 2;
    int level = 4;
    bool is420 = true;
    bool interlace = false;
    int pictureType = 0; // 1 I, 2 P, 3 B
};

int vc1ParserInit(Vc1Parser *parser);
void vc1ParserFree(Vc1Parser *parser);
// Feeds bytes; 1, or -1 when a unit grows past kVc1MaxUnit bytes.
int vc1ParserFeed(const uint8_t *data, size_t length, Vc1Parser *parser);
// Per packet: the data is fed twice so that its own frame header is decoded.
int vc1ParseBuffer(const uint8_t *data, size_t length, Vc1Parser *parser);
// One-shot look for a sequence header; the parser's buffers are freed after.
int vc1ProbeBuffer(const uint8_t *data, size_t length, Vc1Parser *parser);
