// Colour conversions between the system's own pixel formats, the JPEG 2000
// component transforms and the encoder outputs.

#include "imagelib.h"
#include "imagelib_internal.h"

#include <Magick++.h>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

using imagelib_detail::clip16;
using imagelib_detail::constPixels;
using imagelib_detail::fileNameOf;
using imagelib_detail::truncTo64;
using imagelib_detail::whatOf;
using imagelib_detail::writablePixels;

// Rewrites pictures between R'G'B' and Y'CbCr, between video and full levels, to X'Y'Z' and to the
// JPEG 2000 colour transform, and packs pixels into byte buffers for encoders. The matrix and
// level conversions share two workers, convertMatrix() and convertLevels(), which check the format
// pair, change the pixels in place and update the caller's format code after success.
// image_lib_convert_to_xyzp() and image_lib_ICT() do one step each over the whole picture, while
// image_lib_get_buffers2() can do both row by row through RowWork and leaves the picture's pixels
// alone. Buffers and lookup tables belong to the caller.
void image_lib_clip3(int64_t &a, int64_t &b, int64_t &c)
{
    a = image_lib_clip(a);
    b = image_lib_clip(b);
    c = image_lib_clip(c);
}

// Limits a value to the 16-bit range: -5 gives 0 and 70000 gives 65535. The argument is 64 bits
// wide so that matrix results outside the range arrive here unwrapped.
int64_t image_lib_clip(int64_t value)
{
    return value < 0 ? 0 : (value > 65535 ? 65535 : value);
}

namespace
{

// One matrix set: R'G'B' (video levels) to Y'CbCr, full-range R'G'B' to
// Y'CbCr, and Y'CbCr to R'G'B' at video levels.
struct Coefficients {
    // Rows are Y, Cb, Cr and columns are R, G, B. The luma row adds up to 1, so video-level input
    // gives video-level luma without an offset.
    double videoToYuv[3][3];
    // The luma row adds up to 0.859, which squeezes the full range into video levels once 4096 is
    // added: 0.859 * 65535 + 4096 gives 60390.
    double fullToYuv[3][3];
    // The two green factors are stored positive and subtracted in yuvToRgb().
    double crToR, crToG, cbToG, cbToB;
};

// Each chroma row adds up to 0, so equal red, green and blue land on the chroma centre. A change
// to one factor alone would tint greys.
constexpr Coefficients kBt709 = {
    { { 0.213, 0.715, 0.072 }, { -0.117, -0.394, 0.511 }, { 0.511, -0.464, -0.047 } },
    { { 0.183, 0.614, 0.062 }, { -0.101, -0.338, 0.439 }, { 0.439, -0.399, -0.040 } },
    1.540,
    0.459,
    0.183,
    1.816,
};

// Reached through image_lib_convert_601(), and chosen by image_lib_buffer_to_yuv() for pictures of
// fewer than 720 rows.
constexpr Coefficients kBt601 = {
    { { 0.299, 0.587, 0.114 }, { -0.172, -0.339, 0.511 }, { 0.511, -0.428, -0.083 } },
    { { 0.257, 0.504, 0.098 }, { -0.148, -0.291, 0.439 }, { 0.439, -0.368, -0.071 } },
    1.371,
    0.698,
    0.336,
    1.732,
};

// Video levels to full range: 4096 becomes 0 and 60160 becomes 65258. Codes below 4096 come out
// negative, so the result must be clipped before it is stored.
inline int64_t expand(int64_t v)
{
    return truncTo64(1.164 * static_cast<double>(v - 4096));
}

// Inverse of expand(): 0 becomes 4096 and 65535 becomes 60397. Both directions truncate, so a
// round trip can lose a code: expand(60397) gives 65534.
inline int64_t compress(int64_t v)
{
    return truncTo64(static_cast<double>(v) / 1.164 + 4096.0);
}

inline bool isRgb(int32_t code)
{
    return code == PF_RGB48 || code == PF_RGB48_EXTENDED;
}

inline bool isYuv(int32_t code)
{
    return code == PF_YUV48 || code == PF_YUV48_EXTENDED;
}

// offsetY is 0 for video-level input, whose own 4096 passes through the matrix, and 4096 for
// full-range input. Results are not clipped here.
inline void rgbToYuv(const double m[3][3], double offsetY, double r, double g, double b, int64_t out[3])
{
    out[0] = truncTo64(m[0][0] * r + m[0][1] * g + m[0][2] * b + offsetY);
    out[1] = truncTo64(m[1][0] * r + m[1][1] * g + m[1][2] * b + 32768.0);
    out[2] = truncTo64(m[2][0] * r + m[2][1] * g + m[2][2] * b + 32768.0);
}

// Expects video-level Y'CbCr and gives video-level R'G'B'. Strong colours can leave the 16-bit
// range: with the BT.709 set, y 60000 and cr 60000 give red 60000 + 1.540 * 27232 = 101937, so the
// caller has to clip.
inline void yuvToRgb(const Coefficients &c, int64_t y, int64_t cb, int64_t cr, int64_t out[3])
{
    const double Y = static_cast<double>(y);
    const double Cb = static_cast<double>(cb - 32768);
    const double Cr = static_cast<double>(cr - 32768);
    out[0] = truncTo64(Y + c.crToR * Cr);
    out[1] = truncTo64(Y - c.crToG * Cr - c.cbToG * Cb);
    out[2] = truncTo64(Y + c.cbToB * Cb);
}

// Common body of the BT.601 and BT.709 conversions. The format code is written last, so after an
// error it still holds the source format.
bool convertMatrix(
    const Coefficients &c, Magick::Image &picture, int32_t *pixelFormat, int32_t target, QString &errorText)
{
    errorText.clear();
    const int32_t from = *pixelFormat;
    // Equal formats count as success, and the picture is not even opened for writing.
    if (target == from)
        return true;
    // Only a change between R'G'B' and Y'CbCr is accepted. PF_RGB48 to PF_RGB48_EXTENDED is
    // refused here and belongs to convertLevels().
    if (!((isRgb(from) && isYuv(target)) || (isYuv(from) && isRgb(target)))) {
        errorText = QStringLiteral("Error: Unknown pixel conversion from pixel format %1 to "
                                   "pixel format %2")
                        .arg(from)
                        .arg(target);
        return false;
    }
    // Each case of the switch below ends at video levels, so the target alone decides whether an
    // expansion must follow.
    const bool expandResult = target == PF_YUV48_EXTENDED || target == PF_RGB48_EXTENDED;
    try {
        Magick::PixelPacket *px = writablePixels(picture);
        const size_t n = picture.columns() * picture.rows();
        for (size_t i = 0; i < n; ++i) {
            Magick::PixelPacket &p = px[i];
            int64_t v[3];
            switch (from) {
            case PF_RGB48:
                rgbToYuv(c.videoToYuv, 0.0, p.red, p.green, p.blue, v);
                break;
            case PF_RGB48_EXTENDED:
                // Full-range input needs the scaled matrix and the luma offset: black (0, 0, 0)
                // becomes 4096, 32768, 32768.
                rgbToYuv(c.fullToYuv, 4096.0, p.red, p.green, p.blue, v);
                break;
            case PF_YUV48:
                yuvToRgb(c, p.red, p.green, p.blue, v);
                break;
            default: // PF_YUV48_EXTENDED
                // Back to video levels first, so that the result is R'G'B'
                // at video levels and the expansion below happens once.
                yuvToRgb(c, compress(p.red), compress(p.green), compress(p.blue), v);
                break;
            }
            // Chroma takes the same mapping as luma, so the centre 32768 becomes 33374. The
            // PF_YUV48_EXTENDED case above undoes this with compress() on all three channels.
            if (expandResult) {
                v[0] = expand(v[0]);
                v[1] = expand(v[1]);
                v[2] = expand(v[2]);
            }
            // Must come after the expansion, which can push a 16-bit value out of range again:
            // 65535 expands to 71514.
            image_lib_clip3(v[0], v[1], v[2]);
            p.red = static_cast<Magick::Quantum>(v[0]);
            p.green = static_cast<Magick::Quantum>(v[1]);
            p.blue = static_cast<Magick::Quantum>(v[2]);
        }
        // Stores the changed pixels back in the image's cache; it has to follow the last write.
        picture.syncPixels();
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: Failed to set to convert frame to yuv (file %1) : %2")
                        .arg(fileNameOf(picture), whatOf(e));
        return false;
    }
    *pixelFormat = target;
    return true;
}

// One body for both directions; toExtended fixes the single format pair that is accepted. Unlike
// in convertMatrix(), a target equal to the current format is an error.
bool convertLevels(
    bool toExtended, Magick::Image &picture, int32_t *pixelFormat, int32_t target, QString &errorText)
{
    errorText.clear();
    const int32_t from = toExtended ? PF_RGB48 : PF_RGB48_EXTENDED;
    const int32_t to = toExtended ? PF_RGB48_EXTENDED : PF_RGB48;
    if (*pixelFormat != from || target != to) {
        errorText = QStringLiteral("Error: image_lib_convert_standard_to_extended() failed. "
                                   "Unknown pixel conversion from pixel format %1 to pixel "
                                   "format %2")
                        .arg(*pixelFormat)
                        .arg(target);
        return false;
    }
    try {
        Magick::PixelPacket *px = writablePixels(picture);
        const size_t n = picture.columns() * picture.rows();
        for (size_t i = 0; i < n; ++i) {
            Magick::PixelPacket &p = px[i];
            if (toExtended) {
                // Clipping matters in this direction: 2000 expands to -2439 and 65535 to 71514.
                p.red = clip16(expand(p.red));
                p.green = clip16(expand(p.green));
                p.blue = clip16(expand(p.blue));
            } else {
                // Results lie between 4096 and 60397, so the clip only narrows the type here.
                p.red = clip16(compress(p.red));
                p.green = clip16(compress(p.green));
                p.blue = clip16(compress(p.blue));
            }
        }
        picture.syncPixels();
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: image_lib_convert_standard_to_extended() failed "
                                   "(file %1) : %2")
                        .arg(fileNameOf(picture), whatOf(e));
        return false;
    }
    *pixelFormat = target;
    return true;
}

// The JPEG 2000 irreversible component transform with chroma centred on
// 32768, one component each. Inputs are 16-bit values, so the results fit.
inline int32_t ictY(double r, double g, double b)
{
    // The factors add up to 1, so the weighted mean cannot exceed the largest input.
    return static_cast<int32_t>(0.299 * r + 0.587 * g + 0.114 * b);
}

inline int32_t ictCb(double r, double g, double b)
{
    // Pure blue at 65535 gives 65535.5, truncated to 65535. Yellow, with red and green at 65535,
    // gives about 0.5, truncated to 0.
    return static_cast<int32_t>(-0.168736 * r - 0.331264 * g + 0.5 * b + 32768.0);
}

inline int32_t ictCr(double r, double g, double b)
{
    return static_cast<int32_t>(0.5 * r - 0.418688 * g - 0.081312 * b + 32768.0);
}

// Quantised index of a linear value: 0 below 0 (and for NaN), 65535 above 1.
inline int32_t quantise(float v)
{
    // Written as v > 0 because a comparison with NaN is false and so selects 0.
    const float low = v > 0.0f ? v : 0.0f;
    const float c = low > 1.0f ? 1.0f : low;
    return static_cast<int32_t>(c * 65535.0f);
}

// One table entry as a 16-bit code, truncated: 0.5 gives 32767. Entries not above 0, NaN included,
// give 0, and entries of 1 or more give 65535. The table needs 65536 entries, as quantise() can
// return any index up to 65535.
inline int64_t encoded(const float *encode, int index)
{
    const float e = 65535.0f * encode[index];
    if (!(e > 0.0f))
        return 0;
    if (e >= 65535.0f)
        return 65535;
    return static_cast<int64_t>(e);
}

// R'G'B' codes to X', Y', Z' through the two tables.
inline void xyzPrime(
    const float *linearise, const float *encode, unsigned red, unsigned green, unsigned blue, int64_t out[3])
{
    // The 16-bit channel code is itself the index, so this table needs 65536 entries as well.
    const float r = linearise[red];
    const float g = linearise[green];
    const float b = linearise[blue];
    // Linear white (1, 1, 1) gives x = 0.950456, y = 1 and z = 1.088754. quantise() then turns x
    // into index 62288 and holds z at 65535. RowWork::xyzThenIct() repeats these factors, so a
    // change has to be made in both places.
    const float x = 0.412453f * r + 0.35758f * g + 0.180423f * b;
    const float y = 0.212671f * r + 0.71516f * g + 0.072169f * b;
    const float z = 0.019334f * r + 0.119193f * g + 0.950227f * b;
    out[0] = encoded(encode, quantise(x));
    out[1] = encoded(encode, quantise(y));
    out[2] = encoded(encode, quantise(z));
}

// One 16-bit value as a big-endian word; written so that compilers turn a
// loop of them into vector byte swaps.
inline void putBigEndian(uint8_t *dst, uint16_t v)
{
    // On a little-endian machine 0x1234 becomes 0x3412, which memcpy() stores as the bytes 12 34.
    // The cast drops the bits that v << 8 moves above the lower 16.
    const uint16_t swapped = static_cast<uint16_t>(v << 8 | v >> 8);
    std::memcpy(dst, &swapped, 2);
}

} // namespace

// The caller picks the matrix set by picking the function; unlike in image_lib_buffer_to_yuv(),
// the picture's height plays no part.
bool image_lib_convert_709(Magick::Image &picture, int32_t *pixelFormat, int32_t target, QString &errorText)
{
    return convertMatrix(kBt709, picture, pixelFormat, target, errorText);
}

bool image_lib_convert_601(Magick::Image &picture, int32_t *pixelFormat, int32_t target, QString &errorText)
{
    return convertMatrix(kBt601, picture, pixelFormat, target, errorText);
}

// Accepts PF_RGB48 to PF_RGB48_EXTENDED only. Codes below 4096 are clipped to 0, so the reverse
// call cannot bring them back.
bool image_lib_convert_standard_to_extended(
    Magick::Image &picture, int32_t *pixelFormat, int32_t target, QString &errorText)
{
    return convertLevels(true, picture, pixelFormat, target, errorText);
}

// Accepts PF_RGB48_EXTENDED to PF_RGB48 only. The full range is squeezed into 4096..60397, so some
// neighbouring input codes share one output code.
bool image_lib_convert_extended_to_standard(
    Magick::Image &picture, int32_t *pixelFormat, int32_t target, QString &errorText)
{
    return convertLevels(false, picture, pixelFormat, target, errorText);
}

// Overwrites red, green and blue with Y, Cb and Cr. No format code is passed, so the caller has to
// record the change itself before the picture goes on to image_lib_get_buffers2() as PF_ICT48.
bool image_lib_ICT(Magick::Image &picture, QString &errorText)
{
    errorText.clear();
    try {
        Magick::PixelPacket *px = writablePixels(picture);
        const size_t n = picture.columns() * picture.rows();
        for (size_t i = 0; i < n; ++i) {
            // All three channels are copied first, since each result needs the original red, green
            // and blue.
            const double r = px[i].red, g = px[i].green, b = px[i].blue;
            px[i].red = clip16(ictY(r, g, b));
            px[i].green = clip16(ictCb(r, g, b));
            px[i].blue = clip16(ictCr(r, g, b));
        }
        picture.syncPixels();
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: image_lib_ICT() failed with file %1 : %2")
                        .arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}

// Leaves X', Y', Z' in red, green and blue. Full-range input is required because the channel codes
// index linearise directly. The format code comes by value, so the caller's copy is not updated.
bool image_lib_convert_to_xyzp(int32_t pixelFormat, Magick::Image &picture, const float *linearise,
    const float *encode, QString &errorText)
{
    errorText.clear();
    if (pixelFormat != PF_RGB48_EXTENDED) {
        errorText = QStringLiteral("Error: image_lib_convert_to_xyzp() failed. Source pixel "
                                   "format must be RGB48 extended. file %1")
                        .arg(fileNameOf(picture));
        return false;
    }
    if (!linearise || !encode)
        return false;
    try {
        Magick::PixelPacket *px = writablePixels(picture);
        const size_t n = picture.columns() * picture.rows();
        for (size_t i = 0; i < n; ++i) {
            int64_t v[3];
            xyzPrime(linearise, encode, px[i].red, px[i].green, px[i].blue, v);
            px[i].red = clip16(v[0]);
            px[i].green = clip16(v[1]);
            px[i].blue = clip16(v[2]);
        }
        picture.syncPixels();
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: Failed to convert from RGB to XYZ' (YCxCz' for 3D). "
                                   "file %1 : %2")
                        .arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}

// Packs full-range R'G'B' pixels as 4:2:2 Y'CbCr, 4 bytes a pair at 8 bits and 5 at 10 bits. There
// is no format code to check, so the caller must pass full-range pixels. 1920x1080 takes 4147200
// bytes at 8 bits and 5184000 at 10.
bool image_lib_buffer_to_yuv(Magick::Image &picture, bool tenBit, int64_t expectedBytes, uint8_t *buffer,
    bool skip, QString &errorText)
{
    errorText.clear();
    try {
        const size_t n = picture.columns() * picture.rows();
        // The picture is treated as one flat list of pixels, so an odd total leaves its last pixel
        // out.
        const int64_t pairs = static_cast<int64_t>(n / 2);
        // A skipped picture produces nothing, so it succeeds only when the caller expects 0 bytes.
        const int64_t bytes = skip ? 0 : pairs * (tenBit ? 5 : 4);
        // The count is known before the first byte: a buffer sized for
        // another count is never written past its end.
        if (bytes != expectedBytes) {
            errorText = QStringLiteral("Error: Picture file size mismatch.");
            return false;
        }
        if (skip)
            return true;
        // The height selects the matrix: 720 rows take BT.709 and 719 rows take BT.601.
        const double(*m)[3] = picture.rows() >= 720 ? kBt709.fullToYuv : kBt601.fullToYuv;
        const Magick::PixelPacket *px = constPixels(picture);
        uint8_t *out = buffer;
        for (int64_t k = 0; k < pairs; ++k) {
            const Magick::PixelPacket &a = px[2 * k];
            const Magick::PixelPacket &b = px[2 * k + 1];
            int64_t p0[3];
            int64_t p1[3];
            // No clipping is needed: 16-bit input gives luma from 4096 to 60390 and chroma from
            // about 3998 to 61537, so the shifted samples fit their 8 or 10 bits.
            rgbToYuv(m, 4096.0, a.red, a.green, a.blue, p0);
            rgbToYuv(m, 4096.0, b.red, b.green, b.blue, p1);
            // The byte order is Cb, Y0, Cr, Y1, with chroma averaged over the two pixels. Two
            // black pixels give 80 10 80 10 in hexadecimal.
            if (!tenBit) {
                *out++ = static_cast<uint8_t>(((p1[1] >> 8) + (p0[1] >> 8)) >> 1);
                *out++ = static_cast<uint8_t>(p0[0] >> 8);
                *out++ = static_cast<uint8_t>(((p1[2] >> 8) + (p0[2] >> 8)) >> 1);
                *out++ = static_cast<uint8_t>(p1[0] >> 8);
            } else {
                // Four 10-bit samples in the same order fill 40 bits, highest bits first. Two
                // black pixels have cb and cr 512 and luma 64, which pack to 80 04 08 00 40 in
                // hexadecimal.
                const unsigned cb = static_cast<unsigned>(((p1[1] >> 6) + (p0[1] >> 6)) >> 1) & 0x3FF;
                const unsigned y0 = static_cast<unsigned>(p0[0] >> 6) & 0x3FF;
                const unsigned cr = static_cast<unsigned>(((p1[2] >> 6) + (p0[2] >> 6)) >> 1) & 0x3FF;
                const unsigned y1 = static_cast<unsigned>(p1[0] >> 6) & 0x3FF;
                *out++ = static_cast<uint8_t>(cb >> 2);
                *out++ = static_cast<uint8_t>((cb & 0x3) << 6 | y0 >> 4);
                *out++ = static_cast<uint8_t>((y0 & 0xF) << 4 | cr >> 6);
                *out++ = static_cast<uint8_t>((cr & 0x3F) << 2 | y1 >> 8);
                *out++ = static_cast<uint8_t>(y1 & 0xFF);
            }
        }
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error with %1 : %2")
                        .arg(QStringLiteral("image_lib_buffer_to_yuv()"), whatOf(e));
        return false;
    }
}

// Splits the channels into three planes with no colour conversion. At 16 bits each plane takes 2
// bytes a pixel; at 8 bits plane0 takes 1 byte a pixel and the other two half as many. No sizes
// are passed, so the caller must have allocated that much.
bool image_lib_get_buffers(Magick::Image &picture, bool sixteenBit, uint8_t *plane0, uint8_t *plane1,
    uint8_t *plane2, QString &errorText)
{
    errorText.clear();
    try {
        const size_t n = picture.columns() * picture.rows();
        const Magick::PixelPacket *px = constPixels(picture);
        if (sixteenBit) {
            for (size_t i = 0; i < n; ++i) {
                putBigEndian(plane0 + 2 * i, px[i].red);
                putBigEndian(plane1 + 2 * i, px[i].green);
                putBigEndian(plane2 + 2 * i, px[i].blue);
            }
        } else {
            for (size_t i = 0; i < n; ++i)
                plane0[i] = static_cast<uint8_t>(px[i].red >> 8);
            // The test on i + 1 keeps the second pixel of a pair inside the picture; with an odd
            // count the last pixel adds no chroma sample.
            for (size_t i = 0; i + 1 < n; i += 2) {
                // One bit of the shift halves the sum and eight reduce it to 8 bits: 32768 + 33280
                // = 66048 gives 129. The sum is made in int, so it does not wrap at 16 bits.
                plane1[i / 2] = static_cast<uint8_t>((px[i].green + px[i + 1].green) >> 9);
                plane2[i / 2] = static_cast<uint8_t>((px[i].blue + px[i + 1].blue) >> 9);
            }
        }
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: image_lib_get_buffers() failed (file %1) : %2")
                        .arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}

#if defined(__x86_64__) && (defined(__clang__) ? __clang_major__ >= 14 : __GNUC__ >= 6)
// The compiler builds the marked function once for AVX2 and once for the baseline, and the
// processor decides at run time which one is called.
#define TAVREL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVREL_VECTOR_CLONES
#endif

namespace
{

// clip16() in 32-bit lanes, for the vector unit.
inline uint16_t clip16i(int32_t v)
{
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// Writes 2 * width bytes, clipping each value on the way.
void putRowBigEndian(const int32_t *values, size_t width, uint8_t *plane)
{
    for (size_t x = 0; x < width; ++x)
        putBigEndian(plane + 2 * x, clip16i(values[x]));
}

// Rows of the digital-cinema path are done in passes, so that everything but
// the table reads runs on vector units.
struct RowWork {
    // Sized once by the constructor and reused for each row, so no row may be wider than the width
    // given there.
    std::vector<int32_t> out[3]; // Y, Cb, Cr of the row
    // Empty until prepareEncoding() has run, which must happen before xyzThenIct() reads it.
    std::vector<uint16_t> encodedTable;

    explicit RowWork(size_t width)
    {
        for (auto &o : out)
            o.resize(width);
    }

    // Works out encoded() for all 65536 indices once per picture, which leaves the pixel loop a
    // plain table read.
    void prepareEncoding(const float *encode)
    {
        encodedTable.resize(65536);
        for (int i = 0; i < 65536; ++i)
            encodedTable[i] = static_cast<uint16_t>(encoded(encode, i));
    }

    // For pixels that are already Y, Cb, Cr: widens them unchanged, so that the output code can
    // treat each source alike.
    void ready(const Magick::PixelPacket *row, size_t width)
    {
        for (size_t x = 0; x < width; ++x) {
            out[0][x] = row[x].red;
            out[1][x] = row[x].green;
            out[2][x] = row[x].blue;
        }
    }

    // Applies the transform to the R'G'B' codes directly, without the two tables.
    void ictOnly(const Magick::PixelPacket *row, size_t width)
    {
        for (size_t x = 0; x < width; ++x) {
            const double R = row[x].red, G = row[x].green, B = row[x].blue;
            out[0][x] = ictY(R, G, B);
            out[1][x] = ictCb(R, G, B);
            out[2][x] = ictCr(R, G, B);
        }
    }

    // Leaves Y, Cb, Cr in `out`, or with `planes` writes them as big-endian
    // words at the row's place in the three planes.
    void xyzThenIct(
        const Magick::PixelPacket *row, size_t width, const float *linearise, uint8_t *const *planes);
};

// Wider vector units where the processor has them; no fused multiply-add,
// so that every result is the same on every processor.
TAVREL_VECTOR_CLONES
void RowWork::xyzThenIct(
    const Magick::PixelPacket *row, size_t width, const float *linearise, uint8_t *const *planes)
{
    // Blocks of a few pixels go through all the steps while their
    // intermediate values stay in the first-level cache.
    constexpr size_t kBlock = 32;
    const uint16_t *enc = encodedTable.data();
    int32_t *o0 = out[0].data(), *o1 = out[1].data(), *o2 = out[2].data();
    for (size_t x0 = 0; x0 < width; x0 += kBlock) {
        // The last block may be short: a width of 70 goes as 32, 32 and 6.
        const size_t n = std::min(kBlock, width - x0);
        // _mm_load_ps() and _mm_store_si128() below require this 16-byte alignment and can fault
        // without it.
        alignas(16) float fr[kBlock], fg[kBlock], fb[kBlock];
        alignas(16) int32_t ix[kBlock], iy[kBlock], iz[kBlock];
        for (size_t k = 0; k < n; ++k) {
            const Magick::PixelPacket &p = row[x0 + k];
            fr[k] = linearise[p.red];
            fg[k] = linearise[p.green];
            fb[k] = linearise[p.blue];
        }
#if defined(__SSE2__)
        // Written out for the vector unit: compilers do not turn the clamps
        // into min and max by themselves. Same operations in the same order
        // as quantise() below; a partial last block is padded with zeros.
        const size_t n4 = (n + 3) & ~size_t(3);
        // With n = 6, n4 is 8 and entries 6 and 7 are cleared; otherwise the last load would read
        // uninitialised floats. n4 stays within the arrays because kBlock is a multiple of 4.
        for (size_t k = n; k < n4; ++k)
            fr[k] = fg[k] = fb[k] = 0.0f;
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 scale = _mm_set1_ps(65535.0f);
        // One matrix row over four pixels. The additions are grouped as in the scalar form, red
        // and green first, because float sums depend on their order.
        const auto index = [&](float a, float b, float c, size_t k) {
            const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), _mm_load_ps(fr + k)),
                                            _mm_mul_ps(_mm_set1_ps(b), _mm_load_ps(fg + k))),
                _mm_mul_ps(_mm_set1_ps(c), _mm_load_ps(fb + k)));
            // max(v, 0) gives 0 for NaN, then min with 1.
            const __m128 clamped = _mm_min_ps(_mm_max_ps(v, zero), one);
            // Truncates like the cast in quantise(). The result lies in 0..65535, so it can index
            // the encoded table without a check.
            return _mm_cvttps_epi32(_mm_mul_ps(clamped, scale));
        };
        for (size_t k = 0; k < n4; k += 4) {
            _mm_store_si128(reinterpret_cast<__m128i *>(ix + k), index(0.412453f, 0.35758f, 0.180423f, k));
            _mm_store_si128(reinterpret_cast<__m128i *>(iy + k), index(0.212671f, 0.71516f, 0.072169f, k));
            _mm_store_si128(reinterpret_cast<__m128i *>(iz + k), index(0.019334f, 0.119193f, 0.950227f, k));
        }
#else
        for (size_t k = 0; k < n; ++k) {
            ix[k] = quantise(0.412453f * fr[k] + 0.35758f * fg[k] + 0.180423f * fb[k]);
            iy[k] = quantise(0.212671f * fr[k] + 0.71516f * fg[k] + 0.072169f * fb[k]);
            iz[k] = quantise(0.019334f * fr[k] + 0.119193f * fg[k] + 0.950227f * fb[k]);
        }
#endif
        int32_t ex[kBlock], ey[kBlock], ez[kBlock];
        // Runs to n, not n4, so the padding goes no further than the index arrays.
        for (size_t k = 0; k < n; ++k) {
            ex[k] = enc[ix[k]];
            ey[k] = enc[iy[k]];
            ez[k] = enc[iz[k]];
        }
        // The 8-bit path of image_lib_get_buffers2() comes here, as it still has to average chroma
        // over pairs.
        if (!planes) {
            for (size_t k = 0; k < n; ++k) {
                const double X = ex[k], Y = ey[k], Z = ez[k];
                o0[x0 + k] = ictY(X, Y, Z);
                o1[x0 + k] = ictCb(X, Y, Z);
                o2[x0 + k] = ictCr(X, Y, Z);
            }
            continue;
        }
        int32_t c0[kBlock], c1[kBlock], c2[kBlock];
        for (size_t k = 0; k < n; ++k) {
            const double X = ex[k], Y = ey[k], Z = ez[k];
            c0[k] = ictY(X, Y, Z);
            c1[k] = ictCb(X, Y, Z);
            c2[k] = ictCr(X, Y, Z);
        }
        // A sample takes two bytes, so the block at pixel x0 starts 2 * x0 bytes into the row. The
        // member out is not written on this path.
        putRowBigEndian(c0, n, planes[0] + 2 * x0);
        putRowBigEndian(c1, n, planes[1] + 2 * x0);
        putRowBigEndian(c2, n, planes[2] + 2 * x0);
    }
}

} // namespace

// Writes Y, Cb, Cr planes from one of three sources: PF_ICT48 pixels as they are, R'G'B' through
// X'Y'Z' when xyz is set, or R'G'B' straight through the transform. The planes need the same sizes
// as in image_lib_get_buffers().
bool image_lib_get_buffers2(Magick::Image &picture, int32_t *pixelFormat, bool sixteenBit, bool xyz,
    const float *linearise, const float *encode, uint8_t *plane0, uint8_t *plane1, uint8_t *plane2,
    QString &errorText)
{
    errorText.clear();
    // Saved first, because the next line overwrites the caller's value and the checks below need
    // the source format.
    const int32_t from = *pixelFormat;
    *pixelFormat = PF_ICT48;
    try {
        const size_t width = picture.columns();
        const size_t height = picture.rows();
        // The 8-bit path averages chroma over x and x + 1 within a row, so an odd width would read
        // past the row's end.
        if (width % 2 != 0) {
            errorText = QStringLiteral("Error: Image width must be an even number.");
            return false;
        }
        if (from != PF_RGB48_EXTENDED && from != PF_ICT48) {
            errorText = QStringLiteral("Error: Unknow source pixel format.");
            return false;
        }
        // A PF_ICT48 picture ignores xyz, and the tables may then be null.
        const bool toXyz = from == PF_RGB48_EXTENDED && xyz;
        if (toXyz && (!linearise || !encode)) {
            errorText = QStringLiteral("Error: image_lib_get_buffers2() failed (file %1) : %2")
                            .arg(fileNameOf(picture), QStringLiteral("no colour conversion tables"));
            return false;
        }
        RowWork work(width);
        if (toXyz)
            work.prepareEncoding(encode);
        for (size_t y = 0; y < height; ++y) {
            // The pointer is good only until the next fetch, so each row is finished before the
            // following one is read.
            const Magick::PixelPacket *row = picture.getConstPixels(0, y, width, 1);
            if (!row) {
                errorText = QStringLiteral("Error: Pixel cache is null.");
                return false;
            }
            // Number of pixels before this row. With width 1920, row 1 starts at byte 3840 of a
            // 16-bit plane, at byte 1920 of 8-bit luma and at byte 960 of 8-bit chroma.
            const size_t base = y * width;
            if (toXyz && sixteenBit) {
                uint8_t *const rowPlanes[3] = { plane0 + 2 * base, plane1 + 2 * base, plane2 + 2 * base };
                work.xyzThenIct(row, width, linearise, rowPlanes);
                continue;
            }
            if (from == PF_ICT48)
                work.ready(row, width);
            else if (toXyz)
                work.xyzThenIct(row, width, linearise, nullptr);
            else
                work.ictOnly(row, width);
            if (sixteenBit) {
                putRowBigEndian(work.out[0].data(), width, plane0 + 2 * base);
                putRowBigEndian(work.out[1].data(), width, plane1 + 2 * base);
                putRowBigEndian(work.out[2].data(), width, plane2 + 2 * base);
            } else {
                const int32_t *c0 = work.out[0].data(), *c1 = work.out[1].data(), *c2 = work.out[2].data();
                for (size_t x = 0; x < width; ++x)
                    plane0[base + x] = static_cast<uint8_t>(clip16i(c0[x]) >> 8);
                for (size_t x = 0; x < width; x += 2) {
                    // base and x are both even, so the halved index is exact and rows of chroma
                    // follow each other without a gap.
                    plane1[(base + x) / 2] = static_cast<uint8_t>((clip16i(c1[x]) + clip16i(c1[x + 1])) >> 9);
                    plane2[(base + x) / 2] = static_cast<uint8_t>((clip16i(c2[x]) + clip16i(c2[x + 1])) >> 9);
                }
            }
        }
        return true;
    } catch (const std::exception &e) {
        errorText = QStringLiteral("Error: image_lib_get_buffers2() failed (file %1) : %2")
                        .arg(fileNameOf(picture), whatOf(e));
        return false;
    }
}

#undef TAVREL_VECTOR_CLONES
