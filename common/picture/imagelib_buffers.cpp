// Picture buffers: building pictures from flat buffers and frames, and
// copying pictures back into them.

#include "imagelib.h"
#include "imagelib_internal.h"

#include <Magick++.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <QByteArray>

#include <algorithm>
#include <mutex>
#include <stdexcept>

using imagelib_detail::constPixels;
using imagelib_detail::fileNameOf;
using imagelib_detail::newPicture;
using imagelib_detail::whatOf;
using imagelib_detail::writablePixels;

namespace imagelib_detail
{

QString fileNameOf(const Magick::Image &picture)
{
    return QString::fromUtf8(picture.fileName().c_str());
}

QString whatOf(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Throws on a bad size or an ImageMagick error instead of filling an error text; the public
// builders call it inside their try blocks and turn the exception into a null result.
std::unique_ptr<Magick::Image> newPicture(int width, int height)
{
    if (width <= 0 || height <= 0)
        throw std::invalid_argument(
            QStringLiteral("invalid picture size %1x%2").arg(width).arg(height).toStdString());
    const std::string geometry = QStringLiteral("%1x%2").arg(width).arg(height).toStdString();
    auto picture = std::make_unique<Magick::Image>(Magick::Geometry(geometry), Magick::Color(0, 0, 0));
    picture->depth(16);
    picture->fileName(std::string());
    makeWritable(*picture);
    return picture;
}

// ImageMagick images share their pixels between copies until one is modified, so modifyImage first
// gives this picture its own. Direct class then makes each pixel hold its own colour; in a palette
// picture the colour comes from a colormap index, and values written to the pixels would not be
// what counts.
void makeWritable(Magick::Image &picture)
{
    picture.modifyImage();
    if (picture.classType() != Magick::DirectClass)
        picture.classType(Magick::DirectClass);
}

// The pointer covers the whole picture, row after row without padding, so pixel (x, y) is at y *
// columns + x. It belongs to the picture's pixel cache: use it before the next pixel request on
// the same picture and never free it. A null from the library becomes an exception, so callers
// need no check.
const Magick::PixelPacket *constPixels(const Magick::Image &picture)
{
    const Magick::PixelPacket *px = picture.getConstPixels(0, 0, picture.columns(), picture.rows());
    if (!px)
        throw std::runtime_error("pixel cache is not available");
    return px;
}

// makeWritable has to come first, since it may replace the pixel storage and a pointer taken
// earlier would still refer to the old one. After writing through the result the caller must call
// syncPixels, or the changes may not reach the picture.
Magick::PixelPacket *writablePixels(Magick::Image &picture)
{
    makeWritable(picture);
    Magick::PixelPacket *px = picture.getPixels(0, 0, picture.columns(), picture.rows());
    if (!px)
        throw std::runtime_error("pixel cache is not available");
    return px;
}

} // namespace imagelib_detail

void image_lib_initialize(const char *programPath)
{
    // The flag lets the first call alone initialise the library, even when several threads arrive
    // together; the path given by later calls is ignored.
    static std::once_flag once;
    std::call_once(once, [programPath] { Magick::InitializeMagick(programPath); });
}

// The top two bits of the word are dropped. For example, 0x20010200 gives 512, 64 and 512.
void image_lib_unpack_v210_word(uint32_t word, uint16_t &first, uint16_t &second, uint16_t &third)
{
    first = static_cast<uint16_t>(word & 0x3FF);
    second = static_cast<uint16_t>((word >> 10) & 0x3FF);
    third = static_cast<uint16_t>((word >> 20) & 0x3FF);
}

namespace
{

const QString kCreateFailed = QStringLiteral("Error: Failed to create new image : %1");
const QString kNullFrame = QStringLiteral("Error: AVFrame should not be NULL");

// Three 8-bit planes (`planar`) or packed RGB24 bytes into a new picture,
// each byte shifted left by 8.
ImageLibPicture fromFrame(int width, int height, const AVFrame *frame, bool planar, QString &errorText)
{
    errorText.clear();
    if (!frame) {
        errorText = kNullFrame;
        return nullptr;
    }
    try {
        auto picture = newPicture(width, height);
        Magick::PixelPacket *px = writablePixels(*picture);
        for (int y = 0; y < height; ++y) {
            // Widened before multiplying, so that the pixel offset of a large picture does not
            // overflow int.
            Magick::PixelPacket *row = px + static_cast<size_t>(y) * width;
            if (planar) {
                // Lines are found through linesize because FFmpeg may pad them beyond the width
                // or, with a negative linesize, store them bottom-up; hence the signed offset. The
                // frame must hold at least width x height pixels, as its own dimensions are not
                // consulted.
                const uint8_t *p0 = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
                const uint8_t *p1 = frame->data[1] + static_cast<ptrdiff_t>(y) * frame->linesize[1];
                const uint8_t *p2 = frame->data[2] + static_cast<ptrdiff_t>(y) * frame->linesize[2];
                for (int x = 0; x < width; ++x) {
                    // The low byte stays 0, so 255 becomes 65280 and not 65535. Taking the high
                    // byte again, as image_lib_get_rgb24 does, returns the original value exactly.
                    row[x].red = static_cast<Magick::Quantum>(p0[x] << 8);
                    row[x].green = static_cast<Magick::Quantum>(p1[x] << 8);
                    row[x].blue = static_cast<Magick::Quantum>(p2[x] << 8);
                }
            } else {
                const uint8_t *src = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
                for (int x = 0; x < width; ++x) {
                    row[x].red = static_cast<Magick::Quantum>(src[3 * x] << 8);
                    row[x].green = static_cast<Magick::Quantum>(src[3 * x + 1] << 8);
                    row[x].blue = static_cast<Magick::Quantum>(src[3 * x + 2] << 8);
                }
            }
        }
        picture->syncPixels();
        return picture;
    } catch (const std::exception &e) {
        errorText = kCreateFailed.arg(whatOf(e));
        return nullptr;
    }
}

size_t pixelCount(const Magick::Image &picture)
{
    return picture.columns() * picture.rows();
}

} // namespace

ImageLibPicture image_lib_from_rgb24_frame(int width, int height, const AVFrame *frame, QString &errorText)
{
    return fromFrame(width, height, frame, false, errorText);
}

ImageLibPicture image_lib_from_planar_frame(int width, int height, const AVFrame *frame, QString &errorText)
{
    return fromFrame(width, height, frame, true, errorText);
}

ImageLibPicture image_lib_from_rgb_planes(int width, int height, const uint16_t *red, const uint16_t *green,
    const uint16_t *blue, QString &errorText)
{
    errorText.clear();
    try {
        auto picture = newPicture(width, height);
        // One missing plane is enough to skip the copy; the black picture is still returned as a
        // success. The planes are read as width words per row with no padding.
        if (red && green && blue) {
            const size_t n = static_cast<size_t>(width) * height;
            Magick::PixelPacket *px = writablePixels(*picture);
            for (size_t i = 0; i < n; ++i) {
                px[i].red = red[i];
                px[i].green = green[i];
                px[i].blue = blue[i];
            }
            picture->syncPixels();
        }
        return picture;
    } catch (const std::exception &e) {
        errorText = kCreateFailed.arg(whatOf(e));
        return nullptr;
    }
}

ImageLibPicture image_lib_from_v210(
    int width, int height, const uint8_t *buffer, int64_t byteSize, QString &errorText)
{
    errorText.clear();
    if (width <= 0 || height <= 0 || !buffer) {
        errorText = QStringLiteral("Error: Invalid data size");
        return nullptr;
    }
    // Rows are padded to whole blocks of 48 pixels in 128 bytes: width 1920 gives 40 blocks or
    // 5120 bytes, and width 1280 gives 27 blocks or 3456 bytes. The 64-bit arithmetic carries over
    // into the size check below, which accepts surplus bytes after the last row.
    const int64_t rowBytes = (static_cast<int64_t>(width) + 47) / 48 * 128;
    if (byteSize % 16 != 0 || byteSize < rowBytes * height) {
        errorText = QStringLiteral("Error: Invalid data size");
        return nullptr;
    }
    try {
        auto picture = newPicture(width, height);
        Magick::PixelPacket *px = writablePixels(*picture);
        for (int y = 0; y < height; ++y) {
            const uint8_t *src = buffer + rowBytes * y;
            Magick::PixelPacket *row = px + static_cast<size_t>(y) * width;
            // A partial group at the end of the row is unpacked like a full
            // one; the row stride always holds the whole group of 16 bytes.
            for (int x0 = 0; x0 < width; x0 += 6, src += 16) {
                // Four words of three samples carry six pixels: six luma samples and three pairs
                // of chroma.
                uint16_t s[12];
                for (int w = 0; w < 4; ++w) {
                    // Assembled byte by byte as little-endian, so neither the host's byte order
                    // nor the alignment of the buffer matters.
                    const uint32_t word = uint32_t(src[4 * w]) | uint32_t(src[4 * w + 1]) << 8
                        | uint32_t(src[4 * w + 2]) << 16 | uint32_t(src[4 * w + 3]) << 24;
                    image_lib_unpack_v210_word(word, s[3 * w], s[3 * w + 1], s[3 * w + 2]);
                }
                // Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5
                static constexpr int kLuma[6] = { 1, 3, 5, 7, 9, 11 };
                static constexpr int kCb[3] = { 0, 4, 8 };
                static constexpr int kCr[3] = { 2, 6, 10 };
                // Limits the last group to the pixels that exist: at width 1280 it starts at 1278
                // and stores 2, so nothing is written past the row.
                const int n = std::min(6, width - x0);
                for (int i = 0; i < n; ++i) {
                    Magick::PixelPacket &p = row[x0 + i];
                    // Ten bits become sixteen by a shift of 6, which puts luma 64 at 4096 and 940
                    // at 60160, and neutral chroma 512 at 32768, the centre used for Y'CbCr
                    // pictures.
                    p.red = static_cast<Magick::Quantum>(s[kLuma[i]] << 6);
                    // Chroma exists for every second pixel only. Pixel 4 of a group, for instance,
                    // takes Cb from s[8] and Cr from s[10]; the odd pixels are filled in after all
                    // rows are unpacked.
                    if (i % 2 == 0) {
                        p.green = static_cast<Magick::Quantum>(s[kCb[i / 2]] << 6);
                        p.blue = static_cast<Magick::Quantum>(s[kCr[i / 2]] << 6);
                    }
                }
            }
        }
        // Odd pixels, counted through the whole picture, take the mean of
        // their neighbours' chroma; the last pixel has no right neighbour.
        const size_t total = static_cast<size_t>(width) * height;
        // Runs as a separate pass because the right neighbour must already hold its chroma. The
        // sum is formed in int, so two 16-bit values cannot overflow: 32768 and 33024 give 32896.
        for (size_t i = 1; i + 1 < total; i += 2) {
            px[i].green = static_cast<Magick::Quantum>((px[i - 1].green + px[i + 1].green) >> 1);
            px[i].blue = static_cast<Magick::Quantum>((px[i - 1].blue + px[i + 1].blue) >> 1);
        }
        picture->syncPixels();
        return picture;
    } catch (const std::exception &e) {
        errorText = kCreateFailed.arg(whatOf(e));
        return nullptr;
    }
}

ImageLibPicture image_lib_from_b64a(const uint8_t *buffer, int width, int height, QString &errorText)
{
    errorText.clear();
    try {
        // Thrown inside the try block so that a missing buffer is reported through the same text
        // as a bad size. The buffer's length is not passed in, so the caller must guarantee 8
        // bytes for each pixel.
        if (!buffer)
            throw std::invalid_argument("no b64a buffer");
        auto picture = newPicture(width, height);
        const size_t n = static_cast<size_t>(width) * height;
        Magick::PixelPacket *px = writablePixels(*picture);
        const uint8_t *src = buffer;
        for (size_t i = 0; i < n; ++i, src += 8) {
            // The high byte comes first in each word: bytes 0x12 and 0x34 make 0x1234, whatever
            // the host's byte order.
            px[i].opacity = static_cast<Magick::Quantum>(src[0] << 8 | src[1]);
            px[i].red = static_cast<Magick::Quantum>(src[2] << 8 | src[3]);
            px[i].green = static_cast<Magick::Quantum>(src[4] << 8 | src[5]);
            px[i].blue = static_cast<Magick::Quantum>(src[6] << 8 | src[7]);
        }
        picture->syncPixels();
        return picture;
    } catch (const std::exception &e) {
        errorText = kCreateFailed.arg(whatOf(e));
        return nullptr;
    }
}

namespace
{

// The readers below fill both places with one two-argument arg call, so a file name that itself
// contains "%2" is not mistaken for the second placeholder.
const QString kGetRgbFailed = QStringLiteral("Error: Failed to get rgb data with file %1 : %2");

} // namespace

// The buffer needs 3 x columns x rows bytes, taken from the picture's own size, with no padding
// between rows; opacity is left out. The pixels are obtained before the first write, so a failure
// there leaves the buffer untouched.
bool image_lib_get_rgb24(Magick::Image &picture, uint8_t *buffer, QString &errorText)
{
    errorText.clear();
    try {
        const Magick::PixelPacket *px = constPixels(picture);
        const size_t n = pixelCount(picture);
        for (size_t i = 0; i < n; ++i) {
            // The low byte is cut off, not rounded: 0x10FF gives 16, just as 0x1000 does.
            buffer[3 * i] = static_cast<uint8_t>(px[i].red >> 8);
            buffer[3 * i + 1] = static_cast<uint8_t>(px[i].green >> 8);
            buffer[3 * i + 2] = static_cast<uint8_t>(px[i].blue >> 8);
        }
        return true;
    } catch (const std::exception &e) {
        errorText = kGetRgbFailed.arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}

// Lays the samples out like image_lib_get_rgb24 but passes all 16 bits through unchanged, so the
// buffer needs 3 x columns x rows words.
bool image_lib_get_rgb48(Magick::Image &picture, uint16_t *buffer, QString &errorText)
{
    errorText.clear();
    try {
        const Magick::PixelPacket *px = constPixels(picture);
        const size_t n = pixelCount(picture);
        for (size_t i = 0; i < n; ++i) {
            buffer[3 * i] = px[i].red;
            buffer[3 * i + 1] = px[i].green;
            buffer[3 * i + 2] = px[i].blue;
        }
        return true;
    } catch (const std::exception &e) {
        errorText = kGetRgbFailed.arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}

bool image_lib_get_planar_rgb24(
    Magick::Image &picture, uint8_t *const planes[3], const int lineSizes[3], QString &errorText)
{
    errorText.clear();
    try {
        const Magick::PixelPacket *px = constPixels(picture);
        const size_t width = picture.columns();
        const size_t height = picture.rows();
        for (size_t y = 0; y < height; ++y) {
            const Magick::PixelPacket *row = px + y * width;
            // Each plane advances by its own line size, which may exceed the picture's width; the
            // bytes beyond the width are not touched.
            uint8_t *p0 = planes[0] + static_cast<ptrdiff_t>(y) * lineSizes[0];
            uint8_t *p1 = planes[1] + static_cast<ptrdiff_t>(y) * lineSizes[1];
            uint8_t *p2 = planes[2] + static_cast<ptrdiff_t>(y) * lineSizes[2];
            for (size_t x = 0; x < width; ++x) {
                p0[x] = static_cast<uint8_t>(row[x].red >> 8);
                p1[x] = static_cast<uint8_t>(row[x].green >> 8);
                p2[x] = static_cast<uint8_t>(row[x].blue >> 8);
            }
        }
        return true;
    } catch (const std::exception &e) {
        errorText = kGetRgbFailed.arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}

// Each array must have room for columns x rows words. The layout is the one
// image_lib_set_rgb_planes and image_lib_from_rgb_planes read, so samples can be taken out,
// changed and put back.
bool image_lib_get_rgb_planes(
    Magick::Image &picture, uint16_t *red, uint16_t *green, uint16_t *blue, QString &errorText)
{
    errorText.clear();
    try {
        const Magick::PixelPacket *px = constPixels(picture);
        const size_t n = pixelCount(picture);
        for (size_t i = 0; i < n; ++i) {
            red[i] = px[i].red;
            green[i] = px[i].green;
            blue[i] = px[i].blue;
        }
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: Failed to get rgb buffers with file %1 : %2")
                        .arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}

// Overwrites the colours of an existing picture and keeps its size and opacity. Unlike
// image_lib_from_rgb_planes it has no case for absent planes: all three must be present and hold
// columns x rows words.
bool image_lib_set_rgb_planes(Magick::Image &picture, const uint16_t *red, const uint16_t *green,
    const uint16_t *blue, QString &errorText)
{
    errorText.clear();
    try {
        // Detaches the picture from any copies sharing its pixels, so they keep their old colours.
        Magick::PixelPacket *px = writablePixels(picture);
        const size_t n = pixelCount(picture);
        for (size_t i = 0; i < n; ++i) {
            px[i].red = red[i];
            px[i].green = green[i];
            px[i].blue = blue[i];
        }
        // Hands the written pixels back to the picture's cache; the result is reported as success
        // only after this has passed without an exception.
        picture.syncPixels();
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: Failed to set rgb buffers for file %1 : %2")
                        .arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}
