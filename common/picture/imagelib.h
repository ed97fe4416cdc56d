#pragma once

// The picture library: every change of pixel form goes through here. A
// picture is a Magick::Image at 16 bits per sample (red, green, blue and
// opacity, 0 opaque). Its pixel format is kept by the caller in a 32-bit code
// beside it: an FFmpeg pixel format or one of the PF_ codes below.
//
// Y'CbCr pictures keep Y' in red, Cb in green and Cr in blue, chroma centred
// on 32768. Routines that report errors clear the caller's error text on
// entry, catch every ImageMagick error and answer false or a null picture
// with a text that begins "Error: ". No routine keeps state or takes a lock;
// one picture is used by one thread at a time.

#include <QString>
#include <cstdint>
#include <memory>

namespace Magick
{
class Image;
}
struct AVFrame;
class QImage;

// The system's own pixel-format codes.
inline constexpr int32_t PF_RGB48 = 1067; // R'G'B', video levels 4096..60160
inline constexpr int32_t PF_YUV48 = 1068; // Y'CbCr, video levels
inline constexpr int32_t PF_RGB48_EXTENDED = 1069; // R'G'B', full range 0..65535
inline constexpr int32_t PF_YUV48_EXTENDED = 1070; // Y'CbCr, each component expanded from video levels
inline constexpr int32_t PF_ICT48 = 1071; // components ready for the JPEG 2000 encoder

using ImageLibPicture = std::unique_ptr<Magick::Image>;

// Initialises ImageMagick once per program, before any routine here runs.
void image_lib_initialize(const char *programPath);

// ---------------------------------------------------------------------------
// Building pictures from buffers. Each returns a new picture or null.

// Packed RGB24 FFmpeg frame (plane 0, 3 bytes per pixel).
ImageLibPicture image_lib_from_rgb24_frame(int width, int height, const AVFrame *frame, QString &errorText);
// Three 8-bit planes: plane 0 to red, 1 to green, 2 to blue.
ImageLibPicture image_lib_from_planar_frame(int width, int height, const AVFrame *frame, QString &errorText);
// Three 16-bit planes of width x height words into red, green, blue unchanged.
// Without planes (all null) the picture is left at its initial black.
ImageLibPicture image_lib_from_rgb_planes(int width, int height, const uint16_t *red, const uint16_t *green,
    const uint16_t *blue, QString &errorText);
// v210 rows of ceil(width / 48) x 128 bytes into a 16-bit Y'CbCr picture.
ImageLibPicture image_lib_from_v210(
    int width, int height, const uint8_t *buffer, int64_t byteSize, QString &errorText);
// b64a: big-endian alpha, red, green, blue words per pixel (width x height x 8 bytes).
ImageLibPicture image_lib_from_b64a(const uint8_t *buffer, int width, int height, QString &errorText);

// ---------------------------------------------------------------------------
// Copying pictures into caller-sized buffers. True on success.

// 3 bytes per pixel: high bytes of red, green, blue.
bool image_lib_get_rgb24(Magick::Image &picture, uint8_t *buffer, QString &errorText);
// 3 words per pixel in host order (FFmpeg's RGB48LE on this platform).
bool image_lib_get_rgb48(Magick::Image &picture, uint16_t *buffer, QString &errorText);
// High bytes of red, green, blue into planes 0, 1, 2 with their line sizes.
bool image_lib_get_planar_rgb24(
    Magick::Image &picture, uint8_t *const planes[3], const int lineSizes[3], QString &errorText);
bool image_lib_get_rgb_planes(
    Magick::Image &picture, uint16_t *red, uint16_t *green, uint16_t *blue, QString &errorText);
bool image_lib_set_rgb_planes(Magick::Image &picture, const uint16_t *red, const uint16_t *green,
    const uint16_t *blue, QString &errorText);

// One v210 word into its three 10-bit samples (bits 0-9, 10-19, 20-29).
void image_lib_unpack_v210_word(uint32_t word, uint16_t &first, uint16_t &second, uint16_t &third);

// ---------------------------------------------------------------------------
// Reading, Qt exchange and picture operations.

ImageLibPicture image_lib_read(const QString &path);
// With `key` the picture becomes its own matte: red, green and blue take the
// opacity, and the opacity becomes 0.
ImageLibPicture image_lib_read_picture(const QString &path, QString &errorText, bool key);
bool image_lib_get_info(const QString &path, QString &text, int &width, int &height, bool &alpha);
// True when the picture needs the 16-bit path: TGA, DPX or TIFF by name,
// more than 8 bits per sample, or an alpha channel.
bool image_lib_is_extended_picture(const QString &path);

ImageLibPicture image_lib_from_qimage(const QImage &image, const QString &format = QStringLiteral("BMP"));
std::unique_ptr<QImage> image_lib_to_qimage(
    Magick::Image &picture, const QString &format = QStringLiteral("BMP"));
std::unique_ptr<QImage> image_lib_read_qimage(const QString &path);

// Scale to width x height (aspect ignored), then crop `cropLeft` columns and
// `cropTop` rows from each side, then add `padLeft` columns and `padTop` rows
// on each side in the black of the picture's colour model (`yuv`: Y'CbCr).
// The right and bottom margins are taken for the interface but not used.
bool image_lib_scale(Magick::Image &picture, int width, int height, int padLeft, int padTop, int padRight,
    int padBottom, int cropLeft, int cropTop, int cropRight, int cropBottom, QString &errorText, bool yuv);
// The same for an interlaced picture that stays interlaced: its two fields
// are two moments, so each is scaled on its own lines to half the height and
// woven again; the vertical crop and pad move the picture by an even number
// of rows, keeping each field's lines in their parity. A picture without two
// whole fields is scaled as one frame.
bool image_lib_scale_fields(Magick::Image &picture, int width, int height, int padLeft, int padTop,
    int padRight, int padBottom, int cropLeft, int cropTop, int cropRight, int cropBottom, QString &errorText,
    bool yuv);
bool image_lib_overlay(
    Magick::Image &picture, int x, int y, const Magick::Image &overlay, QString &errorText);
void image_lib_swap_fields(Magick::Image &picture);
bool image_lib_mix_fields(const Magick::Image &current, const Magick::Image &next, ImageLibPicture &first,
    ImageLibPicture &second, QString &errorText);
bool image_lib_fill_field(
    int field, const Magick::Image &source, Magick::Image &destination, QString &errorText);
// The number over a background of eight zero digits, with the digit pictures
// ":/images/1.png" .. ":/images/9.png" of the program's resources.
ImageLibPicture image_lib_get_frame_number(int64_t frameNumber, const QImage &background, QString &errorText);
bool image_lib_is_black(Magick::Image &picture, QString &errorText);

// ---------------------------------------------------------------------------
// Colour conversions in place and encoder outputs.

bool image_lib_convert_709(Magick::Image &picture, int32_t *pixelFormat, int32_t target, QString &errorText);
bool image_lib_convert_601(Magick::Image &picture, int32_t *pixelFormat, int32_t target, QString &errorText);
bool image_lib_convert_standard_to_extended(
    Magick::Image &picture, int32_t *pixelFormat, int32_t target, QString &errorText);
bool image_lib_convert_extended_to_standard(
    Magick::Image &picture, int32_t *pixelFormat, int32_t target, QString &errorText);
bool image_lib_ICT(Magick::Image &picture, QString &errorText);
// Full-range R'G'B' to X'Y'Z' through a linearisation table and an encoding
// table of 65536 entries each. The pixel-format code is left to the caller.
bool image_lib_convert_to_xyzp(int32_t pixelFormat, Magick::Image &picture, const float *linearise,
    const float *encode, QString &errorText);

// 4:2:2 Y'CbCr of a full-range R'G'B' picture: UYVY, or packed 10-bit with
// `tenBit`. The buffer must hold `expectedBytes`.
bool image_lib_buffer_to_yuv(Magick::Image &picture, bool tenBit, int64_t expectedBytes, uint8_t *buffer,
    bool skip, QString &errorText);
// Encoder planes of a picture whose components are ready (PF_ICT48). 16-bit:
// three planes of big-endian words; 8-bit: Y per pixel, Cb and Cr per pair.
bool image_lib_get_buffers(Magick::Image &picture, bool sixteenBit, uint8_t *plane0, uint8_t *plane1,
    uint8_t *plane2, QString &errorText);
// The same with the transforms done on the fly; sets *pixelFormat to
// PF_ICT48 before anything else.
bool image_lib_get_buffers2(Magick::Image &picture, int32_t *pixelFormat, bool sixteenBit, bool xyz,
    const float *linearise, const float *encode, uint8_t *plane0, uint8_t *plane1, uint8_t *plane2,
    QString &errorText);

void image_lib_clip3(int64_t &a, int64_t &b, int64_t &c);
int64_t image_lib_clip(int64_t value);
