#pragma once

// What a JPEG 2000 frame's headers may ask of a decoder, read from the bytes
// alone: the pictures this suite codes and reads bound the components,
// tiles, code-blocks and packets a frame may declare. Below the coding
// libraries, so that anything that probes a movie can refuse a frame before
// a decoder sets it up.

#include <cstdint>
#include <string>

// Big-endian 32-bit fields, as codestream markers and JP2 boxes store them.
inline uint32_t loadBe32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A header refused: `malformed` when it cannot be read, else it declares
// more than a picture has.
struct J2kRefusal {
    std::string text;
    bool malformed = false;
};

// A component's extent from v0 to v1 with subsampling d at 1/2^reduce.
uint64_t reducedExtent(uint64_t v0, uint64_t v1, uint64_t d, int reduce);
// The codestream of a JP2 file; false when the boxes before it do not fit.
bool jp2Codestream(const uint8_t *data, uint64_t length, const uint8_t *&codestream, uint64_t &codestreamLength);
// The first component's size at 1/2^reduce from SIZ; false without one.
bool sizPictureSize(const uint8_t *data, uint64_t length, int reduce, uint64_t &w, uint64_t &h);
// Why a picture of w x h pixels is more than any picture of ours ("The
// codestream declares a picture of 60,000 x 60,000; ..."), or empty.
std::string pictureSizeRefusal(uint64_t w, uint64_t h);
// The main and tile-part headers of a codestream (from its SOC) against the
// bounds; throws J2kRefusal.
void checkDecodable(const uint8_t *c, uint64_t n);
// A JP2 file's palette against the bounds; throws J2kRefusal.
void checkPalette(const uint8_t *data, uint64_t length);
// A codestream, or with `jp2` a JP2 file: its size, headers and palette;
// throws J2kRefusal.
void j2kCheckCodestreamHeader(const uint8_t *data, uint64_t length, bool jp2);

// A frame (codestream, JP2 file or MJ2 file) as a decoder would be handed
// it: 1 when its headers fit a picture, -1 when they declare more (what, in
// `why`), 0 when they cannot be read (left to the reader that decodes).
int j2kCheckHeader(const uint8_t *data, uint64_t length, std::string *why);
