// The burnt-in frame number: box sizes and places for the common picture
// sizes, the digits against our digit pictures, offsets, long numbers, and
// the 8-bit paths (RGBA drawn directly, Y'CbCr through a conversion).

#include "encode/overlay.h"
#include "packet/packet.h"

#include <gtest/gtest.h>

#include <Magick++.h>

#include <QImage>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace overlay_test_unit {

namespace {

// Packet and frame share one buffer: the frame's planes only point into p's memory, so p must
// outlive any use of them. With an alignment of 1 the rows are packed, so an RGBA row of 1920
// pixels takes 7680 bytes. The fill goes into every byte, alpha and chroma included.
void makeFrame(CPacket &p, AVPixelFormat fmt, int w, int h, uint8_t fill)
{
    const int size = av_image_get_buffer_size(fmt, w, h, 1);
    ASSERT_TRUE(p.allocBuffer(uint64_t(size)));
    std::memset(p.data(), fill, size_t(size));
    p.m_pFrame.reset(av_frame_alloc());
    av_image_fill_arrays(p.m_pFrame->data, p.m_pFrame->linesize, p.data(), fmt, w, h, 1);
    p.m_pFrame->format = fmt;
    p.m_pFrame->width = w;
    p.m_pFrame->height = h;
}

// Steps by the frame's own line size and 4 bytes a pixel, giving the address of the red byte.
// Nothing checks the range, so x and y must lie inside the picture.
const uint8_t *rgbaAt(const CPacket &p, int x, int y)
{
    return p.m_pFrame->data[0] + size_t(y) * size_t(p.m_pFrame->linesize[0]) + size_t(x) * 4;
}

// Cell i (80 columns) of an unscaled number compared with a digit picture.
bool cellMatches(const CPacket &p, const COverlay &o, int cell, const QImage &digit)
{
    // Both sides must have the same byte order before their bytes can be compared.
    const QImage d = digit.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < d.height(); ++y)
        for (int x = 0; x < d.width(); ++x) {
            // The step of 80 columns holds only where the number is 640 wide (eight cells of 80),
            // which is the case for a picture 1920 wide.
            const uint8_t *px = rgbaAt(p, o.x + cell * 80 + x, o.y + y);
            const uint8_t *ex = d.constScanLine(y) + x * 4;
            // Three bytes: red, green and blue count, alpha does not.
            if (std::memcmp(px, ex, 3) != 0)
                return false;
        }
    return true;
}

// Cuts one cell out of the picture of eight zeros, 80 by 163 pixels at the cell's own place.
QImage templateCell(int cell)
{
    return QImage(QStringLiteral(":/images/00000000.png")).copy(cell * 80, 0, 80, 163);
}

} // namespace

TEST(FrameNumberOverlay, BoxSizeAndPlace)
{
    // The expected box is a third of the width, rounded down, centred on the bottom edge, and its
    // height follows 163 to 640. For 1280x720: 1280 / 3 gives 426, 163 * 426 / 640 gives 108, x is
    // (1280 - 426) / 2 = 427 and y is 720 - 108 = 612.
    struct Case {
        int w, h, nw, nh, x, y;
    } cases[] = {
        {1920, 1080, 640, 163, 640, 917},
        {720, 576, 240, 61, 240, 515},
        {1280, 720, 426, 108, 427, 612},
        {2048, 1080, 682, 173, 683, 907},
    };
    for (const Case &c : cases) {
        CPacket p;
        makeFrame(p, AV_PIX_FMT_RGBA, c.w, c.h, 0x40);
        COverlay o;
        ASSERT_TRUE(o.burnFrameNumber(&p, AV_PIX_FMT_RGBA, c.w, c.h)) << c.w;
        EXPECT_EQ(o.numberWidth, c.nw) << c.w;
        EXPECT_EQ(o.numberHeight, c.nh) << c.w;
        EXPECT_EQ(o.x, c.x) << c.w;
        EXPECT_EQ(o.y, c.y) << c.w;
        // The box's corners (black background) replace the picture; just
        // outside it the picture stays.
        EXPECT_EQ(rgbaAt(p, c.x, c.y)[0], 0) << c.w;
        // The opposite corner: the last column and last row that still belong to the box, so a box
        // one pixel too small fails here.
        EXPECT_EQ(rgbaAt(p, c.x + c.nw - 1, c.h - 1)[0], 0) << c.w;
        EXPECT_EQ(rgbaAt(p, c.x - 1, c.y)[0], 0x40) << c.w;
        EXPECT_EQ(rgbaAt(p, c.x, c.y - 1)[0], 0x40) << c.w;
        EXPECT_EQ(rgbaAt(p, c.x + c.nw, c.h - 1)[0], 0x40) << c.w;
    }
}

TEST(FrameNumberOverlay, DigitsOffsetsAndLongNumbers)
{
    // The number shown is the frame plus one, less the offset: 41 + 1 - 10 = 32. Frame 123456788
    // becomes 123456789, of which the eight cells hold the first eight digits.
    struct Case {
        int64_t frame;
        int offset;
        const char *shown; // the eight cells
    } cases[] = {
        {0, 0, "00000001"},
        {41, 10, "00000032"},
        {123456788, 0, "12345678"}, // nine digits: the last is not drawn
    };
    for (const Case &c : cases) {
        CPacket p;
        // This size keeps the digits unscaled, which cellMatches needs for an exact comparison.
        makeFrame(p, AV_PIX_FMT_RGBA, 1920, 1080, 0x40);
        p.m_frameNumber = c.frame;
        p.m_reserved = c.offset;
        COverlay o;
        ASSERT_TRUE(o.burnFrameNumber(&p, AV_PIX_FMT_RGBA, 1920, 1080));
        for (int i = 0; i < 8; ++i) {
            const int d = c.shown[i] - '0';
            // A zero is compared with the same cell of the zeros' picture, the other digits each
            // with a picture of their own.
            const QImage ref = d == 0 ? templateCell(i) : QImage(QStringLiteral(":/images/%1.png").arg(d));
            ASSERT_FALSE(ref.isNull());
            EXPECT_TRUE(cellMatches(p, o, i, ref)) << c.frame << " cell " << i << " should be " << d;
        }
    }
}

TEST(FrameNumberOverlay, EmptyPictureFails)
{
    CPacket p;
    // The frame itself is valid, so the refusals below come from the arguments alone.
    makeFrame(p, AV_PIX_FMT_RGBA, 16, 16, 0);
    COverlay o;
    EXPECT_FALSE(o.burnFrameNumber(&p, AV_PIX_FMT_RGBA, 0, 16));
    EXPECT_FALSE(o.burnFrameNumber(&p, AV_PIX_FMT_RGBA, 16, 0));
    EXPECT_FALSE(o.burnFrameNumber(nullptr, AV_PIX_FMT_RGBA, 16, 16));
}

TEST(FrameNumberOverlay, YuvFrameGetsABlackBox)
{
    CPacket p;
    // 128 in all three planes is a mid grey without colour.
    makeFrame(p, AV_PIX_FMT_YUV420P, 1920, 1080, 128);
    COverlay o;
    ASSERT_TRUE(o.burnFrameNumber(&p, AV_PIX_FMT_YUV420P, 1920, 1080));
    const AVFrame *f = p.m_pFrame.get();
    auto luma = [&](int x, int y) { return f->data[0][size_t(y) * size_t(f->linesize[0]) + size_t(x)]; };
    // Two pixels in from the box's corner at (640, 917). Black is 16 and white 235 in
    // limited-range luma, and the tolerances leave room for rounding in the conversion.
    EXPECT_NEAR(luma(642, 919), 16, 2) << "the box's black";
    EXPECT_NEAR(luma(100, 100), 128, 2) << "outside the box";
    // The last digit is a 1: its upper right bar is white.
    EXPECT_NEAR(luma(640 + 7 * 80 + 68, 917 + 40), 235, 3);
}

TEST(FrameNumberOverlay, Screenshot)
{
    const QString dir = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR");
    CPacket p;
    makeFrame(p, AV_PIX_FMT_RGBA, 1280, 720, 0x60);
    p.m_frameNumber = 1234;
    COverlay o;
    ASSERT_TRUE(o.burnFrameNumber(&p, AV_PIX_FMT_RGBA, 1280, 720));
    // The image wraps the frame's memory without a copy, so p has to stay alive until it is saved.
    const QImage shot(p.m_pFrame->data[0], 1280, 720, p.m_pFrame->linesize[0], QImage::Format_RGBA8888);
    // Without the variable the test still checks that the number can be burnt in, but writes
    // nothing.
    if (!dir.isEmpty()) {
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/overlay_1280x720_1235.png")));
    }
}

TEST(FrameNumberOverlay, LibraryPictureGetsTheNumber)
{
    QImage grey(720, 576, QImage::Format_RGB32);
    grey.fill(QColor(96, 96, 96));
    CPacket p;
    // The packet takes over the picture that release() gives up.
    p.m_pPicture.reset(image_lib_from_qimage(grey).release());
    ASSERT_TRUE(p.m_pPicture);
    p.m_frameNumber = 7;
    COverlay o;
    ASSERT_TRUE(o.burnFrameNumber(&p, -1, 720, 576));
    EXPECT_EQ(o.numberFrame, nullptr) << "no 8-bit frame for a library picture";
    auto back = image_lib_to_qimage(*p.m_pPicture);
    ASSERT_TRUE(back);
    // The box of a 720x576 picture starts at (240, 515): this pixel is just inside it, the next
    // one just left of it, and the last one well above.
    EXPECT_EQ(qGray(back->pixel(241, 516)), 0) << "the box";
    EXPECT_EQ(qGray(back->pixel(239, 516)), 96) << "left of the box";
    EXPECT_EQ(qGray(back->pixel(360, 100)), 96);
}

} // namespace overlay_test_unit
