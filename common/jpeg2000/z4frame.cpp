// Z4 device frames: codestreams cut into 512-byte blocks tagged luma or
// chroma, payload carried as byte-swapped 16-bit words, each stream opened
// by a 16-byte header naming its length in 32-bit words.
#include "jp2k.h"
#include "myjp2k.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint64_t kBlock = 512;

// A write cursor over one codestream. `pos` runs towards `declared`, not `length`, so the stream
// keeps taking room until its zero tail is out as well.
struct Z4Stream {
    const uint8_t *data = nullptr;
    uint64_t length = 0;   // real bytes; zeros follow up to `declared`
    uint64_t declared = 0;
    uint64_t pos = 0;
    bool started = false;
    uint8_t word = 0; // block word: 0 luma, 1 chroma
    uint64_t blocks = 0;

    bool hasBytes() const { return declared > 0 && (!started || pos < declared); }
};

// The header counts 32-bit words, so the result is a multiple of four. An aligned length comes
// back unchanged: 8 stays 8. Any other becomes the next multiple of four plus 16: 5 gives 4 * (21
// / 4 + 1) = 24.
uint64_t declaredLength(uint64_t l)
{
    if ((l + 16) % 4 == 0)
        return l;
    return 4 * ((l + 16) / 4 + 1);
}

// `*outLength` is both the caller's result and the write position. A block that would pass
// `capacity` is refused before a byte is written, so a failed call leaves only complete blocks
// behind.
struct Writer {
    uint8_t *out;
    uint64_t *outLength;
    uint64_t capacity;
    uint8_t marker;

    bool block(Z4Stream &s)
    {
        if (*outLength + kBlock > capacity)
            return false;
        uint8_t *b = out + *outLength;
        memset(b, 0, kBlock);
        b[1] = s.word;
        uint8_t *payload = b + 2;
        // The two tag bytes leave 510 of 512, and a stream's first block loses 16 more to the
        // header. Both sizes are even, so no swapped pair is split between blocks.
        uint64_t room = 510;
        if (!s.started) {
            const uint64_t wc = s.declared / 4;
            // These bytes are laid down already swapped, since the loop below starts after them.
            // The word count goes out high half first with each half reversed: 0x00012345 becomes
            // 01 00 45 23.
            const uint8_t h[16] = {0xFF, 0xFF, marker, 0xFF, 0, 0, 0, 0, 0x04, 0x01, 0x02, 0x00,
                uint8_t(wc >> 16), uint8_t(wc >> 24), uint8_t(wc), uint8_t(wc >> 8)};
            memcpy(payload, h, 16);
            payload += 16;
            room = 494;
            s.started = true;
        }
        // The block's share comes from the declared length while the copy stops at the real one;
        // the memset above supplies the zeros in between.
        uint64_t n = std::min(room, s.declared - s.pos);
        if (s.pos < s.length)
            memcpy(payload, s.data + s.pos, std::min(n, s.length - s.pos));
        s.pos += n;
        // Covers the whole room, because after an odd number of bytes the last one must change
        // places with the zero behind it.
        for (uint64_t i = 0; i + 1 < room; i += 2)
            std::swap(payload[i], payload[i + 1]);
        *outLength += kBlock;
        ++s.blocks;
        return true;
    }

    bool padding(uint8_t word)
    {
        if (*outLength + kBlock > capacity)
            return false;
        memset(out + *outLength, 0, kBlock);
        out[*outLength + 1] = word;
        *outLength += kBlock;
        return true;
    }
};

Jp2kBuffer zeroed(uint64_t n)
{
    return Jp2kBuffer(static_cast<uint8_t *>(calloc(1, n)));
}

// Y and CbCr codestreams of one high-definition picture.
bool splitHd(const uint8_t *cs, uint64_t len, Jp2kBuffer &y, uint64_t &yLen, Jp2kBuffer &c, uint64_t &cLen)
{
    y = zeroed(kJp2kBufferSize);
    c = zeroed(kJp2kBufferSize);
    if (!y || !c || len > uint64_t(INT32_MAX))
        return false;
    // The library reads from a buffer of its own; the caller's stays untouched.
    Jp2kBuffer copy(static_cast<uint8_t *>(malloc(len ? len : 1)));
    jp2k_frame *f = jp2k_frame_create();
    if (!copy || !f) {
        if (f)
            jp2k_frame_destroy(f);
        return false;
    }
    memcpy(copy.get(), cs, len);
    bool ok = jp2k_frame_open_memory(f, copy.get(), int(len), 0) == 0;
    // A result of 0 counts as failure like a negative one, and chroma is tried only after luma
    // gave bytes.
    int a = ok ? jp2k_frame_get_component_n(f, y.get(), kJp2kBufferSize - 32, jp2k_HD_Y) : 0;
    int b = ok && a > 0 ? jp2k_frame_get_component_n(f, c.get(), kJp2kBufferSize - 32, jp2k_HD_CbCr) : 0;
    if (ok)
        jp2k_frame_close(f);
    jp2k_frame_destroy(f);
    yLen = uint64_t(a > 0 ? a : 0);
    cLen = uint64_t(b > 0 ? b : 0);
    return a > 0 && b > 0;
}

} // namespace

int64_t myjp2k::buildZ4Frame(const uint8_t *first, uint64_t firstLength, const uint8_t *second, uint64_t secondLength,
    int markerSelector, int, int height, int, int, uint8_t *out, uint64_t *outLength, uint64_t outCapacity)
{
    *outLength = 0;
    const bool hd = height > 359;
    const int pictures = second ? 2 : 1;
    // Owns the split streams, which `streams` merely points into, so it must outlive the
    // writeZ4Blocks call. Pictures that are not split leave the chroma entry null.
    Jp2kBuffer bufs[4];
    const uint8_t *streams[4] = {};
    uint64_t lengths[4] = {};
    const uint8_t *cs[2] = {first, second};
    const uint64_t csLen[2] = {firstLength, secondLength};
    for (int p = 0; p < pictures; ++p) {
        if (!cs[p])
            return -1;
        if (hd) {
            if (!splitHd(cs[p], csLen[p], bufs[2 * p], lengths[2 * p], bufs[2 * p + 1], lengths[2 * p + 1]))
                return -1;
            streams[2 * p] = bufs[2 * p].get();
            streams[2 * p + 1] = bufs[2 * p + 1].get();
        } else {
            if (csLen[p] > kJp2kBufferSize)
                return -1;
            streams[2 * p] = cs[p];
            lengths[2 * p] = csLen[p];
        }
    }
    int64_t rc = writeZ4Blocks(streams, lengths, pictures == 2, markerSelector, out, outLength, outCapacity);
    // The block writer's sign for a full buffer stays internal; callers of this method see -1.
    if (rc == -2) {
        errorSink->text = "Debug: The Z4 frame does not fit into the output buffer.";
        return -1;
    }
    return rc;
}

int64_t myjp2k::writeZ4Blocks(const uint8_t *const streams[4], const uint64_t lengths[4], bool twoPictures,
    int markerSelector, uint8_t *out, uint64_t *outLength, uint64_t capacity)
{
    *outLength = 0;
    Z4Stream s[4]; // Y1, C1, Y2, C2
    for (int i = 0; i < (twoPictures ? 4 : 2); ++i) {
        s[i].data = streams[i];
        s[i].length = streams[i] ? lengths[i] : 0;
        s[i].declared = s[i].length ? declaredLength(s[i].length) : 0;
        s[i].word = uint8_t(i % 2);
    }
    Writer w{out, outLength, capacity, uint8_t(markerSelector == 1 ? 0xF0 : 0xF1)};
    if (!twoPictures) {
        bool luma = true;
        // Luma starts, and once one stream is finished the other takes its turns too: three luma
        // blocks and one chroma block come out as Y C Y Y.
        while (s[0].hasBytes() || s[1].hasBytes()) {
            Z4Stream &next = (luma && s[0].hasBytes()) || !s[1].hasBytes() ? s[0] : s[1];
            if (!w.block(next))
                return -2;
            luma = !luma;
        }
        return 0;
    }
    // Two pictures: turns alternate picture 1 and 2; the mode says which
    // stream a turn prefers (A: Y1 / C2, B: C1 / Y2).
    bool modeA = true;
    uint64_t turn = 0;
    uint64_t pic2Bytes = 0;
    // Picture 1 owns the even block places and picture 2 the odd ones, which is how extractZ4Frame
    // tells them apart. A picture that finishes early gets padding blocks until the other is done.
    // With two blocks of Y1 and one each of C1, Y2 and C2 the order is Y1 C2 Y1 Y2 C1; the mode
    // flips at the fourth block, where C2 has run out.
    while (s[0].hasBytes() || s[1].hasBytes() || s[2].hasBytes() || s[3].hasBytes()) {
        const int pic = int(turn % 2);
        Z4Stream &preferred = pic == 0 ? (modeA ? s[0] : s[1]) : (modeA ? s[3] : s[2]);
        Z4Stream &other = pic == 0 ? (modeA ? s[1] : s[0]) : (modeA ? s[2] : s[3]);
        if (preferred.hasBytes()) {
            if (!w.block(preferred))
                return -2;
            pic2Bytes += pic == 1 ? kBlock : 0;
        } else if (other.hasBytes()) {
            if (!w.block(other))
                return -2;
            pic2Bytes += pic == 1 ? kBlock : 0;
            modeA = !modeA;
        } else if (!w.padding(preferred.word)) {
            return -2;
        }
        ++turn;
    }
    if (*outLength % kBlock || pic2Bytes % kBlock)
        return -1;
    // Padding is not counted, so the example above gives 1024.
    return int64_t(pic2Bytes);
}

int myjp2k::extractZ4Frame(const uint8_t *frame, uint64_t length, bool go, uint8_t *y1, uint64_t *y1Length,
    uint8_t *c1, uint64_t *c1Length, uint8_t *y2, uint64_t *y2Length, uint8_t *c2, uint64_t *c2Length,
    uint64_t capacity)
{
    *y1Length = 0;
    *c1Length = 0;
    if (!go)
        return -1;
    const bool two = y2 && c2 && y2Length && c2Length;
    uint8_t *bufs[2][2] = {{y1, c1}, {y2, c2}};
    uint64_t *lens[2][2] = {{y1Length, c1Length}, {y2Length, c2Length}};
    bool seen[2][2] = {};
    int pic = 0;
    // Only whole blocks are read: a cut-off last block is left out.
    for (uint64_t pos = 0; frame && pos + kBlock <= length; pos += kBlock) {
        const uint8_t *b = frame + pos;
        int kind = b[0] == 0 && b[1] == 0 ? 0 : b[0] == 0 && b[1] == 1 ? 1 : -1;
        if (kind >= 0 && bufs[pic][kind]) {
            // A stream's first block is entered behind tag and header, 2 + 16 = 18. The length in
            // the header is not read, so the output grows by 494 and then 510 bytes a block, zero
            // tail included.
            const uint8_t *payload = seen[pic][kind] ? b + 2 : b + 18;
            const uint64_t n = seen[pic][kind] ? 510 : 494;
            seen[pic][kind] = true;
            uint64_t &len = *lens[pic][kind];
            if (len + n > capacity) {
                errorSink->text = "Debug: A stream of the Z4 frame does not fit into its buffer.";
                return -1;
            }
            uint8_t *d = bufs[pic][kind] + len;
            for (uint64_t i = 0; i + 1 < n; i += 2) {
                d[i] = payload[i + 1];
                d[i + 1] = payload[i];
            }
            len += n;
        }
        // Runs for skipped blocks too, since the place in the frame decides the picture.
        if (two)
            pic = 1 - pic;
    }
    return 1;
}

bool myjp2k::checkZ4FrameBlocks(const uint8_t *frame, uint64_t length)
{
    int headers = 0;
    for (uint64_t pos = 0; frame && pos + 6 <= length; pos += kBlock) {
        const uint8_t *b = frame + pos;
        if (b[2] == 0xFF && b[3] == 0xFF && (b[4] == 0xF0 || b[4] == 0xF1) && b[5] == 0xFF)
            ++headers;
    }
    // One picture opens at most two streams, luma and chroma, so a third header turns the frame
    // down.
    return headers <= 2;
}
