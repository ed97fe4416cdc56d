#pragma once

// Helpers shared by the picture library's source files.

#include <Magick++.h>
#include <QString>
#include <cstdint>
#include <exception>
#include <memory>

namespace imagelib_detail
{

// The file the picture was read from, empty for pictures built in memory.
QString fileNameOf(const Magick::Image &picture);

// ImageMagick's own text of an error.
QString whatOf(const std::exception &e);

// A new opaque black picture of width x height ("%1x%2") at 16 bits.
// Throws on failure, like the ImageMagick calls around it.
std::unique_ptr<Magick::Image> newPicture(int width, int height);

// Gets the picture ready for writes to its pixel cache: direct colour, so
// that no colour map overrides the written pixels.
void makeWritable(Magick::Image &picture);

// All pixels of the picture in one fetch, read-only. Throws when the pixel
// cache cannot be reached.
const Magick::PixelPacket *constPixels(const Magick::Image &picture);

// All pixels of the picture in one fetch, writable (after makeWritable());
// the caller calls syncPixels() when done. Throws like constPixels().
Magick::PixelPacket *writablePixels(Magick::Image &picture);

inline uint16_t clip16(int64_t v)
{
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// trunc() of a finite double, to 64 bits.
inline int64_t truncTo64(double v)
{
    return static_cast<int64_t>(v);
}

} // namespace imagelib_detail
