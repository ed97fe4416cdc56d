// Picture buffers: v210, b64a, 8-bit frames and 16-bit planes.

#include "imagelib_support.h"
#include "picture/imagelib.h"

#include <Magick++.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace imagelib_buffers_test_unit {

namespace
{

// One entry per pixel in row order, without row padding. For a picture unpacked from v210 the
// tests read r as Y', g as Cb and b as Cr.
struct Planes {
    std::vector<uint16_t> r, g, b;
};

// Sizes the vectors before the call, because the library writes through bare pointers and is given
// no lengths. EXPECT is used since ASSERT cannot stand in a function that returns a value.
Planes planesOf(Magick::Image &pic)
{
    const size_t n = pic.columns() * pic.rows();
    Planes p { std::vector<uint16_t>(n), std::vector<uint16_t>(n), std::vector<uint16_t>(n) };
    QString err;
    EXPECT_TRUE(image_lib_get_rgb_planes(pic, p.r.data(), p.g.data(), p.b.data(), err));
    return p;
}

// A v210 picture written sample by sample from the layout: per row, groups
// of four little-endian words Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5,
// rows padded to a multiple of 128 bytes. Unused samples and padding are 0.
struct V210 {
    int width, height;
    int64_t rowBytes;
    std::vector<uint16_t> y, cb, cr; // y per pixel, cb and cr per pixel pair
    std::vector<uint8_t> bytes;

    V210(int w, int h, uint32_t seed)
        : width(w)
        , height(h)
    {
        // The integer division must come before the multiplication, as it rounds up to whole
        // blocks of 48 pixels. Width 1280 gives 1327 / 48 = 27 blocks, or 3456 bytes; width 2
        // still takes 128.
        rowBytes = (w + 47) / 48 * 128;
        // A fixed seed gives the same samples on each run, so a failing row and column can be
        // reproduced. The remainder by 1024 keeps samples within 10 bits, which pack() relies on.
        std::mt19937 rng(seed);
        const int pairs = (w + 1) / 2;
        for (int i = 0; i < w * h; ++i)
            y.push_back(static_cast<uint16_t>(rng() % 1024));
        for (int i = 0; i < pairs * h; ++i) {
            cb.push_back(static_cast<uint16_t>(rng() % 1024));
            cr.push_back(static_cast<uint16_t>(rng() % 1024));
        }
        pack();
    }

    // Rebuilds bytes from y, cb and cr alone, so a caller may change the samples and call it
    // again, as the repacking test does.
    void pack()
    {
        const int w = width;
        const int pairs = (w + 1) / 2;
        // The loop below writes only the groups, so the bytes from the last group up to rowBytes
        // keep this 0. At width 1280, 214 groups fill 3424 of the 3456 bytes.
        bytes.assign(static_cast<size_t>(rowBytes * height), 0);
        for (int row = 0; row < height; ++row) {
            // Sample stream of the row in v210 order, zero where no pixel is.
            std::vector<uint16_t> s;
            for (int x0 = 0; x0 < w; x0 += 6) {
                for (int k = 0; k < 6; ++k) {
                    const int x = x0 + k;
                    // A group is completed even where the row ends inside it. Width 2 gives Cb0 Y0
                    // Cr0 Y1 and then eight zeros.
                    const bool have = x < w;
                    // x0 is a multiple of 6, so k and x are odd or even together: the even pixel
                    // brings the chroma of its pair, the odd one only its Y.
                    if (k % 2 == 0)
                        s.push_back(have ? cb[row * pairs + x / 2] : 0);
                    s.push_back(have ? y[row * w + x] : 0);
                    if (k % 2 == 0)
                        s.push_back(have ? cr[row * pairs + x / 2] : 0);
                }
            }
            // s is Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2 Y4 Cr2 Y5 per group.
            uint8_t *dst = bytes.data() + rowBytes * row;
            for (size_t i = 0; i + 2 < s.size(); i += 3, dst += 4) {
                // The first sample takes the lowest bits. Samples are below 1024, so the fields
                // cannot overlap and the top two bits stay 0.
                const uint32_t word = s[i] | uint32_t(s[i + 1]) << 10 | uint32_t(s[i + 2]) << 20;
                // Written byte by byte, low byte first, so the layout does not depend on the
                // host's byte order.
                dst[0] = uint8_t(word);
                dst[1] = uint8_t(word >> 8);
                dst[2] = uint8_t(word >> 16);
                dst[3] = uint8_t(word >> 24);
            }
        }
    }
};

class V210Widths : public ::testing::TestWithParam<int>
{
};

TEST_P(V210Widths, UnpacksEveryPixelAndRepacksToTheSameBytes)
{
    const int width = GetParam();
    // Several rows are needed to show the chroma mean running on over a row end; only the last
    // pixel of the picture is left without a right neighbour.
    const int height = 3;
    V210 v(width, height, static_cast<uint32_t>(width));
    QString err;
    auto pic = image_lib_from_v210(width, height, v.bytes.data(), static_cast<int64_t>(v.bytes.size()), err);
    ASSERT_TRUE(pic) << err.toStdString();
    ASSERT_EQ(pic->columns(), size_t(width));
    ASSERT_EQ(pic->rows(), size_t(height));
    const Planes p = planesOf(*pic);
    const int pairs = (width + 1) / 2;
    const size_t total = size_t(width) * height;
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(row) * width + x;
            // Ten bits become sixteen by a shift alone, so 1023 arrives as 65472 and not as 65535.
            ASSERT_EQ(p.r[i], v.y[i] << 6) << "row " << row << " x " << x;
            if (x % 2 == 0) {
                ASSERT_EQ(p.g[i], v.cb[row * pairs + x / 2] << 6) << "row " << row << " x " << x;
                ASSERT_EQ(p.b[i], v.cr[row * pairs + x / 2] << 6) << "row " << row << " x " << x;
            } else if (i + 1 < total) {
                // Mean of the neighbours through the whole picture: the last
                // odd pixel of a row borrows from the next row's first pixel.
                ASSERT_EQ(p.g[i], (p.g[i - 1] + p.g[i + 1]) >> 1) << "row " << row << " x " << x;
                // The sum is formed in int, so two 16-bit values cannot overflow, and the shift
                // drops a half.
                ASSERT_EQ(p.b[i], (p.b[i - 1] + p.b[i + 1]) >> 1) << "row " << row << " x " << x;
            } else {
                EXPECT_EQ(p.g[i], 0);
                EXPECT_EQ(p.b[i], 0);
            }
        }
    }

    // Back to v210 from the picture's channels: the same bytes.
    V210 back = v;
    // Each sample of the copy is replaced before pack(), so equal bytes cannot come from values
    // left over from v.
    for (size_t i = 0; i < total; ++i)
        back.y[i] = p.r[i] >> 6;
    for (int row = 0; row < height; ++row)
        for (int k = 0; k < pairs; ++k) {
            // Only even pixels are read, since they carry the chroma of their pair unchanged while
            // odd ones hold a mean.
            back.cb[row * pairs + k] = p.g[size_t(row) * width + 2 * k] >> 6;
            back.cr[row * pairs + k] = p.b[size_t(row) * width + 2 * k] >> 6;
        }
    back.pack();
    // This covers the padding as well; the sample comparisons after it show which component went
    // astray.
    EXPECT_EQ(back.bytes, v.bytes);
    EXPECT_EQ(back.y, v.y);
    EXPECT_EQ(back.cb, v.cb);
    EXPECT_EQ(back.cr, v.cr);
}

// 1280 = 213 x 6 + 2, 724 = 120 x 6 + 4, 1024 = 170 x 6 + 4, 1920 = 320 x 6.
INSTANTIATE_TEST_SUITE_P(Rows, V210Widths, ::testing::Values(1280, 1920, 724, 1024, 6, 2));

TEST(ImageLibBuffers, V210OneGroupByHand)
{
    // Cb0 512, Y0 64, Cr0 1023 | Y1 940, Cb1 0, Y2 1 | Cr1 2, Y3 3, Cb2 4 | Y4 5, Cr2 6, Y5 7
    // word 0 = 0x200 | 0x040 << 10 | 0x3FF << 20 = 0x3FF10200
    // word 1 = 0x3AC | 0x000 << 10 | 0x001 << 20 = 0x001003AC
    // word 2 = 0x002 | 0x003 << 10 | 0x004 << 20 = 0x00400C02
    // word 3 = 0x005 | 0x006 << 10 | 0x007 << 20 = 0x00701805
    std::vector<uint8_t> bytes(128, 0);
    // Each word is stored low byte first: 0x3FF10200 becomes 00 02 F1 3F.
    const uint8_t group[16]
        = { 0x00, 0x02, 0xF1, 0x3F, 0xAC, 0x03, 0x10, 0x00, 0x02, 0x0C, 0x40, 0x00, 0x05, 0x18, 0x70, 0x00 };
    std::memcpy(bytes.data(), group, 16);
    QString err;
    auto pic = image_lib_from_v210(6, 1, bytes.data(), 128, err);
    ASSERT_TRUE(pic) << err.toStdString();
    const Planes p = planesOf(*pic);
    EXPECT_EQ(p.r, (std::vector<uint16_t> { 64 * 64, 940 * 64, 1 * 64, 3 * 64, 5 * 64, 7 * 64 }));
    // Even pixels carry their pair's chroma; odd ones the mean of their
    // neighbours; the last pixel none.
    EXPECT_EQ(
        p.g, (std::vector<uint16_t> { 512 * 64, (512 * 64 + 0) >> 1, 0, (0 + 4 * 64) >> 1, 4 * 64, 0 }));
    // 65472 is 1023 * 64. Pixel 1 gets (65472 + 128) >> 1 = 32800 and pixel 3 gets (128 + 384) >>
    // 1 = 256.
    EXPECT_EQ(p.b,
        (std::vector<uint16_t> { 65472, (65472 + 2 * 64) >> 1, 2 * 64, (2 * 64 + 6 * 64) >> 1, 6 * 64, 0 }));
}

TEST(ImageLibBuffers, V210SizeChecks)
{
    const int64_t needed = int64_t(720) * 27 * 128; // 1280 / 48 rounds up to 27 blocks
    // The 16 spare bytes keep the longest length accepted below within real memory.
    std::vector<uint8_t> bytes(needed + 16, 0);
    QString err;
    EXPECT_TRUE(image_lib_from_v210(1280, 720, bytes.data(), needed, err));
    EXPECT_TRUE(err.isEmpty());
    // One byte too many is refused just like a short buffer, whereas exactly 16 too many is
    // accepted after the loop.
    for (int64_t size : { needed - 1, needed - 16, needed + 1, int64_t(0) }) {
        EXPECT_FALSE(image_lib_from_v210(1280, 720, bytes.data(), size, err)) << size;
        EXPECT_EQ(err, QStringLiteral("Error: Invalid data size"));
    }
    EXPECT_TRUE(image_lib_from_v210(1280, 720, bytes.data(), needed + 16, err));
}

TEST(ImageLibBuffers, UnpackV210Word)
{
    uint16_t a, b, c;
    // The fields are 0x003, 0x003 and 0x001 from the low end. Without a mask the third would read
    // 0xC01.
    image_lib_unpack_v210_word(0xC0100C03u, a, b, c); // top two bits are not samples
    EXPECT_EQ(a, 0x003);
    EXPECT_EQ(b, 0x003);
    EXPECT_EQ(c, 0x001);
}

TEST(ImageLibBuffers, B64aWordsAreBigEndian)
{
    const uint8_t bytes[16]
        = { 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x00 };
    QString err;
    auto pic = image_lib_from_b64a(bytes, 2, 1, err);
    ASSERT_TRUE(pic) << err.toStdString();
    const Magick::PixelPacket *px = pic->getConstPixels(0, 0, 2, 1);
    // The first word of a pixel lands in opacity as it was read; an inverted value would be
    // 0xEDCB.
    EXPECT_EQ(px[0].opacity, 0x1234);
    EXPECT_EQ(px[0].red, 0x5678);
    EXPECT_EQ(px[0].green, 0x9ABC);
    EXPECT_EQ(px[0].blue, 0xDEF0);
    EXPECT_EQ(px[1].opacity, 0x0000);
    EXPECT_EQ(px[1].red, 0xFFFF);
    EXPECT_EQ(px[1].green, 0x0001);
    EXPECT_EQ(px[1].blue, 0x8000);
}

// Owns one AVFrame and its buffers, and frees them also when a failed ASSERT leaves the test
// early.
struct Frame {
    AVFrame *f = av_frame_alloc();
    Frame(int format, int w, int h)
    {
        // av_frame_get_buffer() works out the planes from these three fields, so they must be set
        // before it is called.
        f->format = format;
        f->width = w;
        f->height = h;
        EXPECT_EQ(av_frame_get_buffer(f, 64), 0);
    }
    ~Frame() { av_frame_free(&f); }
};

TEST(ImageLibBuffers, EightBitFramesScaleBy256)
{
    // 3 x 2 so that the frame's line size (padded to 64) differs from the row.
    Frame rgb(AV_PIX_FMT_RGB24, 3, 2);
    const uint8_t rows[2][9] = { { 255, 0, 1, 2, 3, 4, 5, 6, 7 }, { 8, 9, 10, 11, 12, 13, 14, 15, 128 } };
    for (int y = 0; y < 2; ++y)
        std::memcpy(rgb.f->data[0] + y * rgb.f->linesize[0], rows[y], 9);
    QString err;
    auto pic = image_lib_from_rgb24_frame(3, 2, rgb.f, err);
    ASSERT_TRUE(pic) << err.toStdString();
    const Planes p = planesOf(*pic);
    // 255 becomes 65280, not 65535: the low byte stays 0, and the way back needs only the high
    // byte.
    EXPECT_EQ(p.r, (std::vector<uint16_t> { 65280, 2 << 8, 5 << 8, 8 << 8, 11 << 8, 14 << 8 }));
    EXPECT_EQ(p.b, (std::vector<uint16_t> { 1 << 8, 4 << 8, 7 << 8, 10 << 8, 13 << 8, 128 << 8 }));

    // The output is tight, 3 x 2 x 3 = 18 bytes without row padding; the extra byte shows a write
    // past the end.
    std::vector<uint8_t> out(18 + 1, 0xEE);
    ASSERT_TRUE(image_lib_get_rgb24(*pic, out.data(), err));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 9), std::vector<uint8_t>(rows[0], rows[0] + 9));
    EXPECT_EQ(
        std::vector<uint8_t>(out.begin() + 9, out.begin() + 18), std::vector<uint8_t>(rows[1], rows[1] + 9));
    EXPECT_EQ(out[18], 0xEE);

    // Planar: plane 0 to red, 1 to green, 2 to blue, and back.
    Frame planar(AV_PIX_FMT_YUV444P, 3, 2);
    // The values differ at each plane, row and column and reach at most 213, so a mixed-up index
    // shows and none wraps in a byte.
    for (int pl = 0; pl < 3; ++pl)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                planar.f->data[pl][y * planar.f->linesize[pl] + x] = uint8_t(100 * pl + 10 * y + x + 1);
    auto pp = image_lib_from_planar_frame(3, 2, planar.f, err);
    ASSERT_TRUE(pp) << err.toStdString();
    const Planes q = planesOf(*pp);
    EXPECT_EQ(q.r[4], (0 + 10 + 1 + 1) << 8);
    EXPECT_EQ(q.g[4], (100 + 10 + 1 + 1) << 8);
    EXPECT_EQ(q.b[5], (200 + 10 + 2 + 1) << 8);
    Frame back(AV_PIX_FMT_YUV444P, 3, 2);
    // Fills the row padding too, so that a write beyond the three pixels of a row can be seen.
    for (int pl = 0; pl < 3; ++pl)
        std::memset(back.f->data[pl], 0xEE, size_t(back.f->linesize[pl]) * 2);
    ASSERT_TRUE(image_lib_get_planar_rgb24(*pp, back.f->data, back.f->linesize, err));
    for (int pl = 0; pl < 3; ++pl)
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(0,
                std::memcmp(back.f->data[pl] + y * back.f->linesize[pl],
                    planar.f->data[pl] + y * planar.f->linesize[pl], 3));
            EXPECT_EQ(back.f->data[pl][y * back.f->linesize[pl] + 3], 0xEE); // past the row
        }
}

TEST(ImageLibBuffers, NullFrameIsRefused)
{
    QString err = QStringLiteral("stale");
    EXPECT_FALSE(image_lib_from_rgb24_frame(4, 4, nullptr, err));
    EXPECT_EQ(err, QStringLiteral("Error: AVFrame should not be NULL"));
    EXPECT_FALSE(image_lib_from_planar_frame(4, 4, nullptr, err));
    EXPECT_EQ(err, QStringLiteral("Error: AVFrame should not be NULL"));
}

TEST(ImageLibBuffers, SixteenBitPlanesAndRgb48)
{
    // Both ends of the range and values with differing bytes show that samples pass through bit
    // for bit, without scaling.
    const std::vector<uint16_t> r = { 0, 1, 65535, 0x1234 }, g = { 2, 3, 4, 0x5678 }, b = { 5, 6, 7, 0x9ABC };
    QString err;
    auto pic = image_lib_from_rgb_planes(2, 2, r.data(), g.data(), b.data(), err);
    ASSERT_TRUE(pic) << err.toStdString();
    Planes p = planesOf(*pic);
    EXPECT_EQ(p.r, r);
    EXPECT_EQ(p.g, g);
    EXPECT_EQ(p.b, b);

    // Four pixels take twelve interleaved words; the thirteenth guards the end.
    std::vector<uint16_t> words(13, 0xEEEE);
    ASSERT_TRUE(image_lib_get_rgb48(*pic, words.data(), err));
    EXPECT_EQ(
        words, (std::vector<uint16_t> { 0, 2, 5, 1, 3, 6, 65535, 4, 7, 0x1234, 0x5678, 0x9ABC, 0xEEEE }));

    const std::vector<uint16_t> r2 = { 9, 9, 9, 9 }, g2 = { 8, 8, 8, 8 }, b2 = { 7, 7, 7, 1 };
    ASSERT_TRUE(image_lib_set_rgb_planes(*pic, r2.data(), g2.data(), b2.data(), err));
    p = planesOf(*pic);
    EXPECT_EQ(p.r, r2);
    EXPECT_EQ(p.b, b2);
}

TEST(ImageLibBuffers, EmptyPictureAndBadSizes)
{
    QString err;
    // Three null planes are no error here: they ask for a black picture without alpha.
    auto pic = image_lib_from_rgb_planes(5, 3, nullptr, nullptr, nullptr, err);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->columns(), 5u);
    EXPECT_EQ(pic->rows(), 3u);
    EXPECT_FALSE(pic->matte());
    EXPECT_EQ(pic->fileName(), "");
    EXPECT_EQ(planesOf(*pic).r, std::vector<uint16_t>(15, 0));

    EXPECT_FALSE(image_lib_from_rgb_planes(0, 3, nullptr, nullptr, nullptr, err));
    EXPECT_TRUE(err.startsWith(QStringLiteral("Error: Failed to create new image : ")));
    // Null data is an error for b64a, unlike the null planes above. Only the start of the message
    // is compared.
    EXPECT_FALSE(image_lib_from_b64a(nullptr, 2, 2, err));
    EXPECT_TRUE(err.startsWith(QStringLiteral("Error: Failed to create new image : ")));
}

} // namespace

} // namespace imagelib_buffers_test_unit
