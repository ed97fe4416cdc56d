#pragma once

// Shared by the picture library tests.

#include "picture/imagelib.h"

#include <Magick++.h>

#include <array>
#include <cstdint>

namespace imagelib_test
{

// ImageMagick is set up once, before the first test runs.
struct MagickInit {
    MagickInit() { image_lib_initialize(nullptr); }
};
inline const MagickInit magickInit;

using Px = std::array<uint16_t, 3>;

inline Px pixelAt(const Magick::Image &pic, size_t x, size_t y)
{
    const Magick::PixelPacket *p = pic.getConstPixels(x, y, 1, 1);
    return { p->red, p->green, p->blue };
}

} // namespace imagelib_test
