/*
 * Scans a byte stream for start codes, gathers the bytes between them into units and decodes two
 * kinds: sequence headers and frame headers. vc1ParserFeed drives this and keeps its state in
 * Vc1Parser, so a unit or a start code may be split across calls. Nothing is gathered before the
 * first sequence header or after an end of sequence. A unit is decoded only when the next start
 * code closes it, which shapes both the parse and the probe call.
 */
#include "vc1parser.h"

#include <algorithm>

namespace {

constexpr uint32_t kSequenceHeader = 0x0000010F;
constexpr uint32_t kEntryPoint = 0x0000010E;
constexpr uint32_t kFrame = 0x0000010D;
constexpr uint32_t kEndOfSequence = 0x0000010A;

// Bits beyond the unit read as zero.
uint32_t readBits(Vc1Parser *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t byte = p->bitPos >> 3;
        unsigned bit = 0;
        if (byte < p->unescapedLength)
            bit = (p->unescaped[byte] >> (7 - (p->bitPos & 7))) & 1;
        v = (v << 1) | bit;
        ++p->bitPos;
    }
    return v;
}

void unescape(Vc1Parser *p, size_t length)
{
    size_t o = 0;
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = p->unit[i];
        // 00 00 03 01 becomes 00 00 01. A 3 that ends the unit or precedes a byte above 3 is kept
        // as data.
        if (zeros >= 2 && b == 3 && i + 1 < length && p->unit[i + 1] <= 3) {
            zeros = 0;
            continue;
        }
        p->unescaped[o++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    p->unescaped[o] = 0;
    p->unescapedLength = o;
}

void decodeSequenceHeader(Vc1Parser *p)
{
    p->profile = static_cast<int>(readBits(p, 2));
    p->level = static_cast<int>(readBits(p, 3));
    p->is420 = readBits(p, 2) == 1;
    // Fields that are not kept must still be read, as reading is what moves bitPos to the next
    // one.
    readBits(p, 8);  // FRMRTQ_POSTPROC, BITRTQ_POSTPROC
    readBits(p, 1);  // POSTPROCFLAG
    readBits(p, 24); // MAX_CODED_WIDTH, MAX_CODED_HEIGHT
    readBits(p, 1);  // PULLDOWN
    p->interlace = readBits(p, 1) != 0;
    readBits(p, 4); // TFCNTRFLAG, FINTERPFLAG, reserved, PSF
    if (readBits(p, 1)) {
        readBits(p, 28);
        if (readBits(p, 1)) {
            if (readBits(p, 4) == 15)
                readBits(p, 16);
        }
        if (readBits(p, 1)) {
            if (readBits(p, 1))
                readBits(p, 16);
            else
                readBits(p, 12);
        }
    }
    p->sequenceHeader = true;
}

void decodeFrameHeader(Vc1Parser *p)
{
    if (p->interlace && readBits(p, 1))
        readBits(p, 1); // FCM
    // The type is a prefix code: 0 gives P, 10 B, 110 I, and a fourth bit splits the rest.
    if (!readBits(p, 1))
        p->pictureType = 2;
    else if (!readBits(p, 1))
        p->pictureType = 3;
    else if (!readBits(p, 1))
        p->pictureType = 1;
    else
        p->pictureType = readBits(p, 1) ? 2 : 3; // skipped : BI
}

void decodeUnit(Vc1Parser *p, size_t length)
{
    if (length < 4)
        return;
    unescape(p, length);
    // The first 32 bits are the start code itself, so header fields begin after them.
    p->bitPos = 32;
    const uint32_t code = (static_cast<uint32_t>(p->unescaped[0]) << 24) |
                          (static_cast<uint32_t>(p->unescaped[1]) << 16) |
                          (static_cast<uint32_t>(p->unescaped[2]) << 8) | p->unescaped[3];
    if (code == kSequenceHeader)
        decodeSequenceHeader(p);
    else if (code == kFrame)
        decodeFrameHeader(p);
    // Entry points carry nothing the callers keep.
}

void restartUnit(Vc1Parser *p)
{
    // The fourth start-code byte is not set here: vc1ParserFeed appends it right after this call.
    p->unit[0] = 0;
    p->unit[1] = 0;
    p->unit[2] = 1;
    p->unitLength = 3;
    p->unitOpen = true;
}

} // namespace

namespace {

void allocateBuffers(Vc1Parser *parser, size_t capacity = kVc1MaxUnit)
{
    parser->unit.reset(new uint8_t[capacity]);
    // The extra byte is for the zero that unescape writes after a unit with nothing removed.
    parser->unescaped.reset(new uint8_t[capacity + 1]);
    parser->capacity = capacity;
    parser->unitOpen = false;
    parser->unitLength = 0;
    parser->unescapedLength = 0;
}

} // namespace

int vc1ParserInit(Vc1Parser *parser)
{
    *parser = Vc1Parser();
    allocateBuffers(parser);
    return 1;
}

void vc1ParserFree(Vc1Parser *parser)
{
    parser->unit.reset();
    parser->unescaped.reset();
    parser->capacity = 0;
    parser->unitOpen = false;
    parser->unitLength = 0;
    parser->unescapedLength = 0;
}

int vc1ParserFeed(const uint8_t *data, size_t length, Vc1Parser *parser)
{
    if (!parser->unit || !parser->unescaped)
        allocateBuffers(parser);
    if (!data)
        return 1;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        parser->window = (parser->window << 8) | b;
        const uint32_t w = parser->window;
        if (w == kSequenceHeader) {
            parser->collecting = true;
            // The 00 00 01 of the new start code has already been appended to the old unit, so
            // three bytes come off: a unit that has grown to 23 bytes is decoded as 20.
            if (parser->unitOpen)
                decodeUnit(parser, parser->unitLength >= 3 ? parser->unitLength - 3 : 0);
            restartUnit(parser);
        } else if (parser->collecting && (w == kFrame || w == kEntryPoint)) {
            if (parser->unitOpen)
                decodeUnit(parser, parser->unitLength >= 3 ? parser->unitLength - 3 : 0);
            restartUnit(parser);
        } else if (parser->collecting && w == kEndOfSequence) {
            if (parser->unitOpen)
                decodeUnit(parser, parser->unitLength >= 3 ? parser->unitLength - 3 : 0);
            parser->unitOpen = false;
            parser->unitLength = 0;
            parser->collecting = false;
        }
        if (parser->unitOpen) {
            // A full unit ends the call at once, with the rest of the input unread.
            if (parser->unitLength >= parser->capacity)
                return -1;
            parser->unit[parser->unitLength++] = b;
        }
    }
    return 1;
}

int vc1ParseBuffer(const uint8_t *data, size_t length, Vc1Parser *parser)
{
    // Type 3 is the answer when no frame header gets decoded. The first feed may close a unit left
    // from the previous packet and report its type; the second meets this packet's start codes
    // again, closes its last frame and overwrites that.
    parser->sequenceHeader = false;
    parser->pictureType = 3;
    vc1ParserFeed(data, length, parser);
    return vc1ParserFeed(data, length, parser);
}

int vc1ProbeBuffer(const uint8_t *data, size_t length, Vc1Parser *parser)
{
    parser->sequenceHeader = false;
    *parser = Vc1Parser();
    // A unit holds its three start-code bytes and at most the input after
    // them, so a short probe never needs the full-size buffers (allocating
    // those dominated the cost of probing small packets).
    allocateBuffers(parser, std::min(kVc1MaxUnit, length + 3));
    // A sequence header is reported only if another start code follows it in the same data. The
    // results outlive the freed buffers.
    const int result = vc1ParserFeed(data, length, parser);
    vc1ParserFree(parser);
    return result;
}
