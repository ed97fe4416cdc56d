#pragma once

// The 124-byte trailer that follows every picture rendered through the movie
// library or delivered by an already opened input: its first three bytes
// tell the pixel kind, the field layout and the field order.

#include <cstdint>

class CPacket;

struct PictureTrailer {
    static constexpr uint64_t kSize = 124;
    int pixelKind = 0;   // 0 BGRA, 1 16-bit ARGB, 2 ARGB, 3 coded, 4 UYVY, 5 v210, else RGB
    int fieldLayout = 0;
    int fieldOrder = 0;
};

// Reads the trailer at the end of the packet's data and takes it off the
// data. False, with the packet unchanged, when the data is shorter than a
// trailer.
bool takePictureTrailer(CPacket *packet, PictureTrailer &trailer);
