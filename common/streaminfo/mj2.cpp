// Box walk over an MJ2 file: moov/trak/mdia (hdlr "vide"), then
// minf/stbl with stsd (colour of the sample entry), stsz and stco/co64.
#include "mj2.h"
#include "j2kbounds.h"

#include <cstring>

namespace {

// A view into the caller's buffer: nothing is copied, so the file bytes must outlive it. `length`
// excludes the header, and the fifth byte of `type` stays zero as a terminator.
struct Box {
    const uint8_t *content = nullptr;
    uint64_t length = 0;
    char type[5] = {};
};

uint64_t be64(const uint8_t *p)
{
    return (uint64_t(loadBe32(p)) << 32) | loadBe32(p + 4);
}

// The next box at *pos inside [data, data + end); false at the end or on a
// box that does not fit.
bool nextBox(const uint8_t *data, uint64_t end, uint64_t &pos, Box &box)
{
    // Testing pos first keeps the unsigned subtraction from wrapping.
    if (pos >= end || end - pos < 8)
        return false;
    const uint8_t *p = data + pos;
    uint64_t size = loadBe32(p), head = 8;
    memcpy(box.type, p + 4, 4);
    // Size 1 means a 64-bit size follows the type, making the header 16 bytes; size 0 means the
    // box runs to the end of its container.
    if (size == 1) {
        if (end - pos < 16)
            return false;
        size = be64(p + 8);
        head = 16;
    } else if (size == 0) {
        size = end - pos;
    }
    // A size below the header would wrap `length`. Refusing it also moves pos on by at least 8
    // each time, so the callers' loops end.
    if (size < head || size > end - pos)
        return false;
    box.content = p + head;
    box.length = size - head;
    pos += size;
    return true;
}

// Searches one level only and takes the first match. A box that does not fit ends the walk, hiding
// any after it; `out` is then left alone.
bool findChild(const uint8_t *data, uint64_t length, const char *type, Box &out)
{
    uint64_t pos = 0;
    Box b;
    while (nextBox(data, length, pos, b))
        if (memcmp(b.type, type, 4) == 0) {
            out = b;
            return true;
        }
    return false;
}

// `sample` is written only after the last failure return, so a rejected track leaves it untouched.
bool trackSample(const Box &trak, const uint8_t *file, uint64_t fileLength, Mj2Sample &sample)
{
    Box mdia, hdlr, minf, stbl, stsz, stco;
    if (!findChild(trak.content, trak.length, "mdia", mdia) || !findChild(mdia.content, mdia.length, "hdlr", hdlr))
        return false;
    if (hdlr.length < 12 || memcmp(hdlr.content + 8, "vide", 4) != 0)
        return false;
    if (!findChild(mdia.content, mdia.length, "minf", minf) || !findChild(minf.content, minf.length, "stbl", stbl) ||
        !findChild(stbl.content, stbl.length, "stsz", stsz))
        return false;
    if (stsz.length < 12)
        return false;
    uint64_t size = loadBe32(stsz.content + 4), count = loadBe32(stsz.content + 8);
    if (count == 0)
        return false;
    // A nonzero size is shared by all samples; zero means a table of sizes follows the count, its
    // first entry at byte 12.
    if (size == 0) {
        if (stsz.length < 16)
            return false;
        size = loadBe32(stsz.content + 12);
    }
    uint64_t offset = 0;
    // The first sample starts the first chunk, so the first chunk offset locates it. Offsets count
    // from the start of the file, not of the box.
    if (findChild(stbl.content, stbl.length, "stco", stco)) {
        if (stco.length < 12 || loadBe32(stco.content + 4) == 0)
            return false;
        offset = loadBe32(stco.content + 8);
    } else if (findChild(stbl.content, stbl.length, "co64", stco)) {
        if (stco.length < 16 || loadBe32(stco.content + 4) == 0)
            return false;
        offset = be64(stco.content + 8);
    } else {
        return false;
    }
    // Compared by subtraction so that a huge co64 offset cannot overflow a sum: in a 1000-byte
    // file, offset 900 allows a size of 100 but not 101.
    if (offset > fileLength || size > fileLength - offset || size == 0)
        return false;
    const uint8_t *s = file + offset;
    // A sample is a contiguous-codestream box (possibly followed by others).
    uint64_t pos = 0;
    Box jp2c;
    if (size >= 8 && memcmp(s + 4, "jp2c", 4) == 0 && nextBox(s, size, pos, jp2c)) {
        sample.codestream = jp2c.content;
        sample.length = jp2c.length;
    } else {
        sample.codestream = s;
        sample.length = size;
    }
    // Colour of the sample entry: stsd / mjp2 entry / jp2h / colr.
    sample.sycc = false;
    Box stsd, entry, jp2h, colr;
    // Colour is optional: a failed step here leaves `sycc` false and the sample still counts.
    if (findChild(stbl.content, stbl.length, "stsd", stsd) && stsd.length > 8) {
        uint64_t p2 = 8;
        if (nextBox(stsd.content, stsd.length, p2, entry) && memcmp(entry.type, "mjp2", 4) == 0 &&
            entry.length > 78 && findChild(entry.content + 78, entry.length - 78, "jp2h", jp2h) &&
            findChild(jp2h.content, jp2h.length, "colr", colr) && colr.length >= 7 && colr.content[0] == 1)
            sample.sycc = loadBe32(colr.content + 3) == 18;
    }
    return true;
}

} // namespace

bool mj2IsMotionJpeg2000(const uint8_t *data, uint64_t length)
{
    static const uint8_t sig[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    // 24 bytes hold the 12-byte signature, an 8-byte box header and the 4-byte brand.
    if (!data || length < 24 || memcmp(data, sig, 12) != 0)
        return false;
    uint64_t pos = 12;
    Box ftyp;
    return nextBox(data, length, pos, ftyp) && memcmp(ftyp.type, "ftyp", 4) == 0 && ftyp.length >= 4 &&
           memcmp(ftyp.content, "mjp2", 4) == 0;
}

bool mj2FirstSample(const uint8_t *data, uint64_t length, Mj2Sample &sample)
{
    Box moov, trak;
    if (!data || !findChild(data, length, "moov", moov))
        return false;
    uint64_t pos = 0;
    // A track that is not video or has no usable sample is passed over, and the next is tried.
    while (nextBox(moov.content, moov.length, pos, trak))
        if (memcmp(trak.type, "trak", 4) == 0 && trackSample(trak, data, length, sample))
            return true;
    return false;
}

bool jp2FindTopBox(const uint8_t *data, uint64_t length, const char *type, const uint8_t **content,
    uint64_t *contentLength)
{
    Box box;
    if (!data || !findChild(data, length, type, box))
        return false;
    *content = box.content;
    *contentLength = box.length;
    return true;
}
