// Colour conversions and encoder outputs of the picture library. Expected
// values are worked out from the conversion formulas (truncation toward zero
// after each step, clipping at the end), not taken from the code.

#include "imagelib_support.h"
#include "picture/imagelib.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace imagelib_colour_test_unit {

namespace
{

using imagelib_test::Px;

// Builds a picture from pixels in row order. A width of 0 means that it is worked out from the
// pixel count, so six pixels with height 2 would give 3; a width passed in must match the count,
// because the library is handed only pointers.
ImageLibPicture pictureOf(const std::vector<Px> &pixels, int width = 0, int height = 1)
{
    if (width == 0)
        width = static_cast<int>(pixels.size()) / height;
    std::vector<uint16_t> r, g, b;
    for (const Px &p : pixels) {
        r.push_back(p[0]);
        g.push_back(p[1]);
        b.push_back(p[2]);
    }
    QString err;
    auto pic = image_lib_from_rgb_planes(width, height, r.data(), g.data(), b.data(), err);
    EXPECT_TRUE(pic) << err.toStdString();
    return pic;
}

// The reverse of pictureOf(): pixels come back in row order, so index 3 of a picture 3 wide is the
// first pixel of row 1. The components are whatever the picture holds at the time, R'G'B' or
// Y'CbCr.
std::vector<Px> pixelsOf(Magick::Image &pic)
{
    const size_t n = pic.columns() * pic.rows();
    std::vector<uint16_t> r(n), g(n), b(n);
    QString err;
    EXPECT_TRUE(image_lib_get_rgb_planes(pic, r.data(), g.data(), b.data(), err));
    std::vector<Px> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({ r[i], g[i], b[i] });
    return out;
}

using Convert = bool (*)(Magick::Image &, int32_t *, int32_t, QString &);

// One conversion of one pixel. The three values of in and out are R', G', B' or Y', Cb, Cr,
// depending on the format code beside them, because the picture keeps Y'CbCr in its red, green and
// blue channels.
struct ColourCase {
    const char *name;
    Convert convert;
    int32_t from;
    int32_t to;
    Px in;
    Px out;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ColourCase. It makes a failing case print its matrix, codes and input instead of raw bytes.
void PrintTo(const ColourCase &c, std::ostream *os)
{
    *os << c.name << " " << c.from << "->" << c.to << " (" << c.in[0] << "," << c.in[1] << "," << c.in[2]
        << ")";
}

// Examples of the arithmetic: BT.709 Y' of (20000, 40000, 10000) is 0.213 * 20000 + 0.715 * 40000
// + 0.072 * 10000 = 33580. Expanding video levels is (v - 4096) * 1.164, so 60160 gives 65258 and
// 32768 gives 33374, the neutral chroma of the expanded form. A Cr of 61416 would expand to 66720
// and is clipped to 65535. Values one or two below the round figure, such as 4095 for 4096, come
// from truncation, so a change from truncating to rounding would break these rows.
const ColourCase kColourCases[] = {
    // BT.709, R'G'B' at video levels to Y'CbCr.
    { "709", image_lib_convert_709, PF_RGB48, PF_YUV48, { 4096, 4096, 4096 }, { 4095, 32768, 32768 } },
    { "709", image_lib_convert_709, PF_RGB48, PF_YUV48, { 32768, 32768, 32768 }, { 32767, 32768, 32768 } },
    { "709", image_lib_convert_709, PF_RGB48, PF_YUV48, { 60160, 60160, 60160 }, { 60160, 32768, 32768 } },
    { "709", image_lib_convert_709, PF_RGB48, PF_YUV48, { 60160, 4096, 4096 }, { 16037, 26208, 61416 } },
    { "709", image_lib_convert_709, PF_RGB48, PF_YUV48, { 20000, 40000, 10000 }, { 33580, 19778, 23958 } },
    { "709", image_lib_convert_709, PF_RGB48, PF_YUV48_EXTENDED, { 60160, 60160, 60160 },
        { 65258, 33374, 33374 } },
    { "709", image_lib_convert_709, PF_RGB48, PF_YUV48_EXTENDED, { 4096, 4096, 4096 }, { 0, 33374, 33374 } },
    { "709", image_lib_convert_709, PF_RGB48, PF_YUV48_EXTENDED, { 60160, 4096, 4096 },
        { 13899, 25738, 65535 } },
    // BT.709, full-range R'G'B' to Y'CbCr.
    { "709", image_lib_convert_709, PF_RGB48_EXTENDED, PF_YUV48, { 0, 0, 0 }, { 4096, 32768, 32768 } },
    { "709", image_lib_convert_709, PF_RGB48_EXTENDED, PF_YUV48, { 65535, 65535, 65535 },
        { 60390, 32768, 32768 } },
    { "709", image_lib_convert_709, PF_RGB48_EXTENDED, PF_YUV48, { 60160, 4096, 4096 },
        { 17874, 27105, 57380 } },
    { "709", image_lib_convert_709, PF_RGB48_EXTENDED, PF_YUV48, { 20000, 40000, 10000 },
        { 32936, 21618, 25188 } },
    { "709", image_lib_convert_709, PF_RGB48_EXTENDED, PF_YUV48_EXTENDED, { 65535, 65535, 65535 },
        { 65526, 33374, 33374 } },
    { "709", image_lib_convert_709, PF_RGB48_EXTENDED, PF_YUV48_EXTENDED, { 20000, 40000, 10000 },
        { 33569, 20395, 24551 } },
    // BT.709, Y'CbCr at video levels to R'G'B'.
    { "709", image_lib_convert_709, PF_YUV48, PF_RGB48, { 4096, 32768, 32768 }, { 4096, 4096, 4096 } },
    { "709", image_lib_convert_709, PF_YUV48, PF_RGB48, { 60160, 32768, 32768 }, { 60160, 60160, 60160 } },
    { "709", image_lib_convert_709, PF_YUV48, PF_RGB48, { 30000, 20000, 50000 }, { 56537, 24427, 6813 } },
    { "709", image_lib_convert_709, PF_YUV48, PF_RGB48_EXTENDED, { 4096, 32768, 32768 }, { 0, 0, 0 } },
    { "709", image_lib_convert_709, PF_YUV48, PF_RGB48_EXTENDED, { 60160, 32768, 32768 },
        { 65258, 65258, 65258 } },
    { "709", image_lib_convert_709, PF_YUV48, PF_RGB48_EXTENDED, { 30000, 20000, 50000 },
        { 61041, 23665, 3162 } },
    // BT.709, expanded Y'CbCr: video white stays video white in PF_RGB48 and
    // is expanded exactly once towards PF_RGB48_EXTENDED.
    { "709", image_lib_convert_709, PF_YUV48_EXTENDED, PF_RGB48, { 0, 33374, 33374 }, { 4094, 4096, 4094 } },
    { "709", image_lib_convert_709, PF_YUV48_EXTENDED, PF_RGB48, { 33374, 33374, 33374 },
        { 32765, 32767, 32765 } },
    { "709", image_lib_convert_709, PF_YUV48_EXTENDED, PF_RGB48, { 65258, 33374, 33374 },
        { 60157, 60159, 60157 } },
    { "709", image_lib_convert_709, PF_YUV48_EXTENDED, PF_RGB48, { 30000, 20000, 50000 },
        { 51864, 25415, 9003 } },
    { "709", image_lib_convert_709, PF_YUV48_EXTENDED, PF_RGB48_EXTENDED, { 0, 33374, 33374 }, { 0, 0, 0 } },
    { "709", image_lib_convert_709, PF_YUV48_EXTENDED, PF_RGB48_EXTENDED, { 33374, 33374, 33374 },
        { 33370, 33373, 33370 } },
    { "709", image_lib_convert_709, PF_YUV48_EXTENDED, PF_RGB48_EXTENDED, { 65258, 33374, 33374 },
        { 65255, 65257, 65255 } },
    { "709", image_lib_convert_709, PF_YUV48_EXTENDED, PF_RGB48_EXTENDED, { 30000, 20000, 50000 },
        { 55601, 24815, 5711 } },
    // BT.601.
    { "601", image_lib_convert_601, PF_RGB48, PF_YUV48, { 60160, 60160, 60160 }, { 60159, 32768, 32768 } },
    { "601", image_lib_convert_601, PF_RGB48, PF_YUV48, { 60160, 4096, 4096 }, { 20859, 23124, 61416 } },
    { "601", image_lib_convert_601, PF_RGB48, PF_YUV48, { 20000, 40000, 10000 }, { 30600, 20878, 25038 } },
    { "601", image_lib_convert_601, PF_RGB48, PF_YUV48_EXTENDED, { 60160, 4096, 4096 },
        { 19512, 22148, 65535 } },
    { "601", image_lib_convert_601, PF_RGB48_EXTENDED, PF_YUV48, { 0, 0, 0 }, { 4096, 32768, 32768 } },
    { "601", image_lib_convert_601, PF_RGB48_EXTENDED, PF_YUV48, { 65535, 65535, 65535 },
        { 60390, 32768, 32768 } },
    { "601", image_lib_convert_601, PF_RGB48_EXTENDED, PF_YUV48, { 60160, 4096, 4096 },
        { 22022, 24470, 57380 } },
    { "601", image_lib_convert_601, PF_RGB48_EXTENDED, PF_YUV48_EXTENDED, { 20000, 40000, 10000 },
        { 30589, 21489, 25633 } },
    { "601", image_lib_convert_601, PF_YUV48, PF_RGB48, { 60160, 32768, 32768 }, { 60160, 60160, 60160 } },
    { "601", image_lib_convert_601, PF_YUV48, PF_RGB48, { 30000, 20000, 50000 }, { 53625, 22262, 7885 } },
    { "601", image_lib_convert_601, PF_YUV48, PF_RGB48_EXTENDED, { 30000, 20000, 50000 },
        { 57651, 21145, 4410 } },
    { "601", image_lib_convert_601, PF_YUV48_EXTENDED, PF_RGB48, { 65258, 33374, 33374 },
        { 60157, 60160, 60157 } },
    { "601", image_lib_convert_601, PF_YUV48_EXTENDED, PF_RGB48, { 30000, 20000, 50000 },
        { 49450, 23760, 9968 } },
    { "601", image_lib_convert_601, PF_YUV48_EXTENDED, PF_RGB48_EXTENDED, { 0, 33374, 33374 }, { 0, 1, 0 } },
    { "601", image_lib_convert_601, PF_YUV48_EXTENDED, PF_RGB48_EXTENDED, { 65258, 33374, 33374 },
        { 65255, 65258, 65255 } },
    { "601", image_lib_convert_601, PF_YUV48_EXTENDED, PF_RGB48_EXTENDED, { 30000, 20000, 50000 },
        { 52792, 22888, 6835 } },
    // Video and full-range R'G'B'.
    { "levels", image_lib_convert_standard_to_extended, PF_RGB48, PF_RGB48_EXTENDED, { 4096, 60160, 32768 },
        { 0, 65258, 33374 } },
    { "levels", image_lib_convert_standard_to_extended, PF_RGB48, PF_RGB48_EXTENDED, { 0, 65535, 20000 },
        { 0, 65535, 18512 } },
    { "levels", image_lib_convert_extended_to_standard, PF_RGB48_EXTENDED, PF_RGB48, { 0, 65535, 32768 },
        { 4096, 60397, 32247 } },
    { "levels", image_lib_convert_extended_to_standard, PF_RGB48_EXTENDED, PF_RGB48, { 4096, 60160, 40000 },
        { 7614, 55779, 38460 } },
};

class ColourTable : public ::testing::TestWithParam<ColourCase>
{
};

TEST_P(ColourTable, ConvertsPixelAndSetsCode)
{
    const ColourCase &c = GetParam();
    // The pixel sits between two others so that a stray index shows.
    auto pic = pictureOf({ { 1, 2, 3 }, c.in, { 4, 5, 6 } });
    // The code is both input and output: it names the format the pixels are in, and a successful
    // conversion replaces it with the target format.
    int32_t code = c.from;
    // Starts with old text so that the check below proves that a successful call clears the
    // message.
    QString err = QStringLiteral("stale");
    ASSERT_TRUE(c.convert(*pic, &code, c.to, err)) << err.toStdString();
    EXPECT_TRUE(err.isEmpty());
    EXPECT_EQ(code, c.to);
    const auto px = pixelsOf(*pic);
    EXPECT_EQ(px[1], c.out);
}

INSTANTIATE_TEST_SUITE_P(Matrices, ColourTable, ::testing::ValuesIn(kColourCases));

// Through expanded Y'CbCr and back, both matrices, both R'G'B' forms: the
// levels come back within the truncation and matrix rounding, so nothing is
// expanded twice or not at all. (Strongly saturated chroma clips when it is
// expanded, so the pixels here keep theirs moderate.)
TEST(ImageLibColour, RoundTripsThroughExpandedYuv)
{
    // These stay within 4096 to 60160, since the expansion clips anything outside those levels and
    // it could not come back.
    const std::vector<Px> video = { { 4096, 4096, 4096 }, { 60160, 60160, 60160 }, { 32768, 32768, 32768 },
        { 40000, 30000, 35000 }, { 20000, 40000, 10000 } };
    // Full-range input may use both ends, as it is first squeezed into video levels: 65535 becomes
    // a Y' of 60390 before the expansion.
    const std::vector<Px> full = { { 0, 0, 0 }, { 65535, 65535, 65535 }, { 32768, 32768, 32768 },
        { 40000, 30000, 35000 }, { 20000, 40000, 10000 } };
    for (Convert convert : { image_lib_convert_709, image_lib_convert_601 }) {
        for (int32_t rgb : { PF_RGB48, PF_RGB48_EXTENDED }) {
            const std::vector<Px> &in = rgb == PF_RGB48 ? video : full;
            auto pic = pictureOf(in);
            // Set once per picture. The first conversion moves it to PF_YUV48_EXTENDED, which is
            // what tells the second one where to start from.
            int32_t code = rgb;
            QString err;
            ASSERT_TRUE(convert(*pic, &code, PF_YUV48_EXTENDED, err)) << err.toStdString();
            ASSERT_TRUE(convert(*pic, &code, rgb, err)) << err.toStdString();
            const auto out = pixelsOf(*pic);
            // The limit of 300 leaves room for truncation but not for a wrong expansion: one
            // expansion too many would take 32768 to 33374, which is 606 away.
            for (size_t i = 0; i < in.size(); ++i)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(out[i][c], in[i][c], 300) << "format " << rgb << " pixel " << i;
        }
    }
}

TEST(ImageLibColour, SameCodeLeavesPixelsUntouched)
{
    for (Convert convert : { image_lib_convert_709, image_lib_convert_601 }) {
        // The values lie below video black, 4096, so a level expansion would clip them to 0 and
        // could not pass unnoticed.
        auto pic = pictureOf({ { 100, 200, 300 } });
        int32_t code = PF_RGB48;
        QString err;
        EXPECT_TRUE(convert(*pic, &code, PF_RGB48, err));
        EXPECT_EQ(code, PF_RGB48);
        EXPECT_EQ(pixelsOf(*pic)[0], (Px { 100, 200, 300 }));
    }
}

TEST(ImageLibColour, RefusesPairsOutsideTheMatrixConversions)
{
    // Refused are R'G'B' to R'G'B', Y'CbCr to Y'CbCr, a source in the component transform's
    // format, and a code of 0. Changing only the levels of R'G'B' is the task of the two level
    // conversions, not of the matrix ones.
    const std::pair<int32_t, int32_t> pairs[] = { { PF_RGB48, PF_RGB48_EXTENDED },
        { PF_YUV48, PF_YUV48_EXTENDED }, { PF_ICT48, PF_RGB48 }, { 0, PF_YUV48 } };
    for (auto [from, to] : pairs) {
        auto pic = pictureOf({ { 100, 200, 300 } });
        int32_t code = from;
        QString err;
        EXPECT_FALSE(image_lib_convert_709(*pic, &code, to, err));
        EXPECT_EQ(err,
            QStringLiteral("Error: Unknown pixel conversion from pixel format %1 to "
                           "pixel format %2")
                .arg(from)
                .arg(to));
        // A refused matrix conversion leaves both the code and the pixels alone, so the caller can
        // still tell what the picture holds. image_lib_get_buffers2() behaves differently and
        // changes the code even when it fails.
        EXPECT_EQ(code, from);
        EXPECT_EQ(pixelsOf(*pic)[0], (Px { 100, 200, 300 }));
    }
}

TEST(ImageLibColour, LevelConversionsTakeOnlyTheirPair)
{
    auto pic = pictureOf({ { 100, 200, 300 } });
    QString err;
    // The code already equals the target here. The matrix conversions accept that as nothing to
    // do, but the level conversions take exactly one source and one target and refuse it.
    int32_t code = PF_RGB48_EXTENDED;
    EXPECT_FALSE(image_lib_convert_standard_to_extended(*pic, &code, PF_RGB48_EXTENDED, err));
    // The numbers in the message are the raw values of the format codes, 1069 for
    // PF_RGB48_EXTENDED and 1067 for PF_RGB48, so renumbering the codes breaks these comparisons.
    EXPECT_EQ(err,
        QStringLiteral("Error: image_lib_convert_standard_to_extended() failed. Unknown "
                       "pixel conversion from pixel format 1069 to pixel format 1069"));
    code = PF_RGB48;
    EXPECT_FALSE(image_lib_convert_extended_to_standard(*pic, &code, PF_RGB48, err));
    EXPECT_EQ(err,
        QStringLiteral("Error: image_lib_convert_standard_to_extended() failed. Unknown "
                       "pixel conversion from pixel format 1067 to pixel format 1067"));
    EXPECT_EQ(code, PF_RGB48);
    EXPECT_EQ(pixelsOf(*pic)[0], (Px { 100, 200, 300 }));
}

TEST(ImageLibColour, IrreversibleComponentTransform)
{
    // Luma is 0.299 R + 0.587 G + 0.114 B, and chroma is centred on 32768. Pure blue gives 0.114 *
    // 65535 = 7470.99, stored as 7470, which shows that results are cut off and not rounded. White
    // gives 65534 for the same reason. Yellow and pure red reach the two ends of the chroma range,
    // 0 and 65535.
    const std::pair<Px, Px> cases[] = {
        { { 0, 0, 0 }, { 0, 32768, 32768 } },
        { { 65535, 65535, 65535 }, { 65534, 32768, 32768 } },
        { { 60160, 4096, 4096 }, { 20859, 23307, 60800 } },
        { { 20000, 40000, 10000 }, { 30600, 21142, 25207 } },
        { { 65535, 0, 0 }, { 19594, 21709, 65535 } },
        { { 0, 0, 65535 }, { 7470, 65535, 27439 } },
        { { 65535, 65535, 0 }, { 58064, 0, 38096 } },
    };
    std::vector<Px> in;
    for (const auto &c : cases)
        in.push_back(c.first);
    auto pic = pictureOf(in);
    QString err;
    ASSERT_TRUE(image_lib_ICT(*pic, err)) << err.toStdString();
    const auto out = pixelsOf(*pic);
    // The transform works in place and keeps the pixel order, so result i belongs to case i.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(out[i], cases[i].second) << "pixel " << i;
}

// Tables with flat regions, so that the expected codes do not hang on the
// last bit of single-precision products.
struct XyzTables {
    // Indexed by the 16-bit sample. Entries that are not set below are 0, so the zero green and
    // blue of the test pixels add nothing and only red decides X, Y and Z.
    std::vector<float> linearise = std::vector<float>(65536, 0.0f);
    // Indexed by the linear value scaled to 0..65535. With one value over the whole middle, a
    // small error in the index cannot change the result.
    std::vector<float> encode = std::vector<float>(65536, 0.5f);
    XyzTables()
    {
        // The two end entries differ from the middle, so a linear value held at 0 or at 1 can be
        // told from one that fell in between.
        encode[0] = 0.0f;
        encode[65535] = 0.75f;
        linearise[100] = 1.0f; // X 0.41, Y 0.21, Z 0.02: all inside 0..1
        linearise[200] = 3.0f; // X above 1, Y 0.64, Z 0.06
        linearise[300] = -1.0f; // below 0
    }
};

TEST(ImageLibColour, XyzThroughTheTwoTables)
{
    XyzTables t;
    auto pic = pictureOf({ { 100, 0, 0 }, { 200, 0, 0 }, { 300, 0, 0 }, { 0, 0, 0 } });
    QString err;
    ASSERT_TRUE(image_lib_convert_to_xyzp(PF_RGB48_EXTENDED, *pic, t.linearise.data(), t.encode.data(), err))
        << err.toStdString();
    const auto out = pixelsOf(*pic);
    // Each of X, Y and Z lands in the flat part: 0.5 * 65535 = 32767.5, cut off to 32767.
    EXPECT_EQ(out[0], (Px { 32767, 32767, 32767 }));
    // A linear X above 1 takes the last entry of the encoding table.
    EXPECT_EQ(out[1], (Px { 49151, 32767, 32767 }));
    // Red 300 linearises to -1, so all three sums are negative. They are held at 0 and take entry
    // 0 of the encoding table, as black does in the next pixel.
    EXPECT_EQ(out[2], (Px { 0, 0, 0 }));
    EXPECT_EQ(out[3], (Px { 0, 0, 0 }));
}

TEST(ImageLibColour, XyzNeedsFullRangeAndBothTables)
{
    XyzTables t;
    auto pic = pictureOf({ { 100, 0, 0 } });
    QString err;
    EXPECT_FALSE(image_lib_convert_to_xyzp(PF_RGB48, *pic, t.linearise.data(), t.encode.data(), err));
    EXPECT_EQ(err,
        QStringLiteral("Error: image_lib_convert_to_xyzp() failed. Source pixel format "
                       "must be RGB48 extended. file "));
    err = QStringLiteral("stale");
    // A missing table is refused without a message: the old text is cleared and nothing takes its
    // place. Callers must go by the return value, as an empty err does not mean success here.
    EXPECT_FALSE(image_lib_convert_to_xyzp(PF_RGB48_EXTENDED, *pic, nullptr, t.encode.data(), err));
    EXPECT_TRUE(err.isEmpty());
    EXPECT_FALSE(image_lib_convert_to_xyzp(PF_RGB48_EXTENDED, *pic, t.linearise.data(), nullptr, err));
    EXPECT_EQ(pixelsOf(*pic)[0], (Px { 100, 0, 0 }));
}

// ---------------------------------------------------------------------------
// 4:2:2 output.

TEST(ImageLibColour, YuvByteCountsOfHd)
{
    QString err;
    auto hd = image_lib_from_rgb_planes(1920, 1080, nullptr, nullptr, nullptr, err);
    ASSERT_TRUE(hd);
    // Large enough for the 10-bit form, which packs two pixels into 5 bytes: 1920 * 1080 / 2 * 5 =
    // 5184000. The 8-bit form takes 4 bytes per pair, or 4147200. The 16 bytes more show a write
    // past the end.
    std::vector<uint8_t> buffer(5184000 + 16, 0xEE);
    EXPECT_TRUE(image_lib_buffer_to_yuv(*hd, false, 4147200, buffer.data(), false, err));
    EXPECT_TRUE(err.isEmpty());
    // The last byte of a pair is its second Y'. Full-range black becomes 4096, and its high byte
    // is 16.
    EXPECT_EQ(buffer[4147199], 16); // Y' of black
    EXPECT_EQ(buffer[4147200], 0xEE);
    EXPECT_TRUE(image_lib_buffer_to_yuv(*hd, true, 5184000, buffer.data(), false, err));
    EXPECT_EQ(buffer[5184000], 0xEE);
    // 5184000 is the right count for 10 bits but wrong for the 8-bit form asked for, so the count
    // must match the chosen depth exactly and being large enough is not sufficient.
    for (int64_t wrong : { int64_t(4147199), int64_t(4147201), int64_t(5184000) }) {
        // The successful calls above have written here, so the buffer is filled again; the first
        // byte then shows that a refusal comes before any output.
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        EXPECT_FALSE(image_lib_buffer_to_yuv(*hd, false, wrong, buffer.data(), false, err));
        EXPECT_EQ(err, QStringLiteral("Error: Picture file size mismatch."));
        EXPECT_EQ(buffer[0], 0xEE);
    }
}

TEST(ImageLibColour, YuvPairsEightAndTenBit)
{
    // Fewer than 720 rows: BT.601 of full-range R'G'B'.
    auto pic = pictureOf({ { 65535, 65535, 65535 }, { 65535, 65535, 65535 }, { 0, 0, 0 }, { 0, 0, 65535 },
                             { 65535, 0, 0 }, { 0, 0, 0 } },
        3, 2);
    QString err;
    // Six pixels make three pairs, taken in order through the whole picture. With a width of 3 the
    // second pair joins the last pixel of row 0 to the first pixel of row 1, so an odd width needs
    // no padding.
    std::vector<uint8_t> out(12);
    ASSERT_TRUE(image_lib_buffer_to_yuv(*pic, false, 12, out.data(), false, err)) << err.toStdString();
    // Cb = ((Cb1 >> 8) + (Cb0 >> 8)) >> 1, Y0, Cr, Y1.
    const std::vector<uint8_t> eight = { 128, 235, 128, 235, //
        (128 + 240) / 2, 16, (128 + 109) / 2, 41, //
        (90 + 128) / 2, 81, (240 + 128) / 2, 16 };
    EXPECT_EQ(out, eight);

    // Three pairs at 5 bytes each.
    std::vector<uint8_t> packed(15);
    ASSERT_TRUE(image_lib_buffer_to_yuv(*pic, true, 15, packed.data(), false, err));
    // White pair: Cb 512, Y 943, Cr 512, Y 943 as 10-bit fields, MSB first.
    EXPECT_EQ(packed[0], 0x80);
    // The fields run on across byte borders: the two low bits of 512 (00) are followed by the six
    // high bits of 943 (111010), which makes 0x3A.
    EXPECT_EQ(packed[1], 0x3A);
    EXPECT_EQ(packed[2], 0xF8);
    EXPECT_EQ(packed[3], 0x03);
    EXPECT_EQ(packed[4], 0xAF);
    // Second pair: Cb (512 + 961) >> 1 = 736, Y 64, Cr (512 + 439) >> 1 = 475, Y 164.
    const unsigned cb = 736, y0 = 64, cr = 475, y1 = 164;
    // The four 10-bit fields form one 40-bit number with Cb on top, so byte 0 is bits 32 to 39 and
    // byte 4 the lowest eight. A 64-bit type is needed to hold it.
    const uint64_t bits = uint64_t(cb) << 30 | uint64_t(y0) << 20 | uint64_t(cr) << 10 | y1;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(packed[5 + i], uint8_t(bits >> (32 - 8 * i))) << "byte " << i;
}

TEST(ImageLibColour, YuvUsesBt709FromSevenHundredTwentyRows)
{
    QString err;
    // The two heights lie on either side of the switch, and the height alone decides; the width of
    // 2 plays no part.
    for (int rows : { 719, 720 }) {
        // Pure red is used because the matrices differ clearly on it: Y' is 62 with BT.709 and 81
        // with BT.601, and Cb is 102 against 90. Cr is 240 with both and would not tell them
        // apart.
        std::vector<uint16_t> r(2 * rows, 65535), z(2 * rows, 0);
        auto pic = image_lib_from_rgb_planes(2, rows, r.data(), z.data(), z.data(), err);
        ASSERT_TRUE(pic);
        std::vector<uint8_t> out(4 * rows);
        ASSERT_TRUE(image_lib_buffer_to_yuv(*pic, false, 4 * rows, out.data(), false, err));
        if (rows == 720)
            EXPECT_EQ((std::vector<uint8_t>(out.begin(), out.begin() + 4)),
                (std::vector<uint8_t> { 102, 62, 240, 62 }));
        else
            EXPECT_EQ((std::vector<uint8_t>(out.begin(), out.begin() + 4)),
                (std::vector<uint8_t> { 90, 81, 240, 81 }));
    }
}

TEST(ImageLibColour, YuvSkipWritesNothing)
{
    auto pic = pictureOf({ { 1, 2, 3 }, { 4, 5, 6 } });
    QString err;
    uint8_t out[4] = { 7, 7, 7, 7 };
    // With the skip flag set the expected count is 0. The next call passes 4, the usual count for
    // two 8-bit pixels, and is refused.
    EXPECT_TRUE(image_lib_buffer_to_yuv(*pic, false, 0, out, true, err));
    EXPECT_FALSE(image_lib_buffer_to_yuv(*pic, false, 4, out, true, err));
    EXPECT_EQ(err, QStringLiteral("Error: Picture file size mismatch."));
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[3], 7);
}

// ---------------------------------------------------------------------------
// Encoder planes.

TEST(ImageLibColour, EncoderPlanesSixteenAndEightBit)
{
    // The first channel has differing high and low bytes to show byte order. The other two hold
    // even steps in their high bytes, so that their means at 8 bits come out whole.
    auto pic = pictureOf({ { 0x1234, 0x0100, 0x0300 }, { 0xABCD, 0x0300, 0x0500 }, { 0xFF00, 0xFFFF, 0xFFFF },
                             { 0x00FF, 0xFFFF, 0xFFFF } },
        2, 2);
    QString err;
    std::vector<uint8_t> p0(8), p1(8), p2(8);
    ASSERT_TRUE(image_lib_get_buffers(*pic, true, p0.data(), p1.data(), p2.data(), err));
    // At 16 bits each plane has all its pixels, two bytes each with the high byte first, whatever
    // the host's order.
    EXPECT_EQ(p0, (std::vector<uint8_t> { 0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00, 0x00, 0xFF }));
    EXPECT_EQ(p1, (std::vector<uint8_t> { 0x01, 0x00, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF }));
    EXPECT_EQ(p2, (std::vector<uint8_t> { 0x03, 0x00, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF }));

    // At 8 bits the second and third planes are half as wide but keep their rows: 2 x 2 pixels
    // give four bytes in the first plane and two in each of the others.
    std::vector<uint8_t> q0(4), q1(2), q2(2);
    ASSERT_TRUE(image_lib_get_buffers(*pic, false, q0.data(), q1.data(), q2.data(), err));
    EXPECT_EQ(q0, (std::vector<uint8_t> { 0x12, 0xAB, 0xFF, 0x00 }));
    // Each entry is the mean of the high bytes of two neighbours in a row: (1 + 3) / 2 = 2 in row
    // 0 and (255 + 255) / 2 = 255 in row 1.
    EXPECT_EQ(q1, (std::vector<uint8_t> { 2, 255 }));
    EXPECT_EQ(q2, (std::vector<uint8_t> { 4, 255 }));
}

TEST(ImageLibColour, EncoderPlanesWithTransforms)
{
    XyzTables t;
    // The first two pixels are for the call without X'Y'Z'. The last two use the entries 100 and
    // 200 of XyzTables and are read from byte 4 on, two bytes per pixel.
    const std::vector<Px> in = { { 20000, 40000, 10000 }, { 65535, 0, 0 }, { 100, 0, 0 }, { 200, 0, 0 } };
    QString err;
    std::vector<uint8_t> p0(8), p1(8), p2(8);

    // Full range without X'Y'Z': the component transform of the R'G'B' values.
    auto pic = pictureOf(in);
    int32_t code = PF_RGB48_EXTENDED;
    ASSERT_TRUE(image_lib_get_buffers2(
        *pic, &code, true, false, nullptr, nullptr, p0.data(), p1.data(), p2.data(), err))
        << err.toStdString();
    // The code now names the format of the planes written, not that of the picture, which keeps
    // its R'G'B' values.
    EXPECT_EQ(code, PF_ICT48);
    EXPECT_EQ((std::vector<uint8_t>(p0.begin(), p0.begin() + 4)),
        (std::vector<uint8_t> { 30600 >> 8, 30600 & 0xFF, 19594 >> 8, 19594 & 0xFF }));
    EXPECT_EQ((std::vector<uint8_t>(p2.begin(), p2.begin() + 4)),
        (std::vector<uint8_t> { 25207 >> 8, 25207 & 0xFF, 0xFF, 0xFF }));

    // With X'Y'Z': (32767, 32767, 32767) and (49151, 32767, 32767) then the transform.
    code = PF_RGB48_EXTENDED;
    // The code had to be set back before this call: the one above left it at PF_ICT48, which
    // stands for components that are ready and need no transform.
    ASSERT_TRUE(image_lib_get_buffers2(
        *pic, &code, true, true, t.linearise.data(), t.encode.data(), p0.data(), p1.data(), p2.data(), err));
    // The fourth pixel gives 0.299 * 49151 + 0.587 * 32767 + 0.114 * 32767 = 37665.8, cut off to
    // 37665. The third has three equal values, so its chroma is the neutral 32768.
    EXPECT_EQ((std::vector<uint8_t>(p0.begin() + 4, p0.end())),
        (std::vector<uint8_t> { 32767 >> 8, 32767 & 0xFF, 37665 >> 8, 37665 & 0xFF }));
    EXPECT_EQ((std::vector<uint8_t>(p1.begin() + 4, p1.end())),
        (std::vector<uint8_t> { 32768 >> 8, 32768 & 0xFF, 30003 >> 8, 30003 & 0xFF }));
    EXPECT_EQ((std::vector<uint8_t>(p2.begin() + 4, p2.end())),
        (std::vector<uint8_t> { 32768 >> 8, 32768 & 0xFF, 40960 >> 8, 40960 & 0xFF }));
    // The picture itself is not changed.
    EXPECT_EQ(pixelsOf(*pic), in);

    // Ready components (PF_ICT48) at 8 bits: the same as the plain planes.
    code = PF_ICT48;
    std::vector<uint8_t> q0(4), q1(2), q2(2), r0(4), r1(2), r2(2);
    // Null tables are accepted when X'Y'Z' is not asked for.
    ASSERT_TRUE(image_lib_get_buffers2(
        *pic, &code, false, false, nullptr, nullptr, q0.data(), q1.data(), q2.data(), err));
    ASSERT_TRUE(image_lib_get_buffers(*pic, false, r0.data(), r1.data(), r2.data(), err));
    EXPECT_EQ(q0, r0);
    EXPECT_EQ(q1, r1);
    EXPECT_EQ(q2, r2);
}

// The on-the-fly path must give what the step-by-step path gives: X'Y'Z'
// in place, the component transform in place, then the plain planes.
TEST(ImageLibColour, EncoderPlanesOnTheFlyMatchTheStepByStepPath)
{
    std::vector<float> linearise(65536), encode(65536);
    for (int i = 0; i < 65536; ++i) {
        linearise[i] = float(std::pow(i / 65535.0, 2.6));
        // The result is rounded to steps of 1/4095, so neighbouring entries are often equal and
        // the table rises in small stairs. A path that picked a different entry near a step would
        // give a different byte.
        encode[i] = float(std::lround(std::pow(i / 65535.0 * 48.0 / 52.37, 1.0 / 2.6) * 4095.0) / 4095.0);
    }
    linearise[65535] = 1.2f; // linear values above 1 as well
    const int width = 70, height = 9;
    const size_t n = size_t(width) * height;
    // The fixed seed keeps the pixels, and so any mismatch, the same from run to run.
    std::mt19937 rng(7);
    std::vector<uint16_t> r(n), g(n), b(n);
    for (size_t i = 0; i < n; ++i) {
        // About one red in six is full scale, which reaches the 1.2 entry of linearise and with it
        // the clamp above 1. The cast keeps the low 16 bits of the 32-bit draw.
        r[i] = uint16_t(rng() % 6 == 0 ? 65535 : rng());
        g[i] = uint16_t(rng());
        b[i] = uint16_t(rng() % 5 == 0 ? 0 : rng());
    }
    for (bool xyz : { true, false }) {
        for (bool sixteen : { true, false }) {
            QString err;
            auto pic = image_lib_from_rgb_planes(width, height, r.data(), g.data(), b.data(), err);
            // A second picture is needed because the step-by-step path changes its pixels in
            // place, while the other path leaves its picture as it was.
            auto steps = image_lib_from_rgb_planes(width, height, r.data(), g.data(), b.data(), err);
            ASSERT_TRUE(pic && steps);
            // At 8 bits the second and third planes fill only half of this. The rest stays 0 in
            // both sets, so whole vectors can still be compared.
            const size_t size = sixteen ? 2 * n : n;
            std::vector<uint8_t> a0(size), a1(size), a2(size), b0(size), b1(size), b2(size);
            int32_t code = PF_RGB48_EXTENDED;
            ASSERT_TRUE(image_lib_get_buffers2(*pic, &code, sixteen, xyz, linearise.data(), encode.data(),
                a0.data(), a1.data(), a2.data(), err));
            if (xyz) {
                ASSERT_TRUE(image_lib_convert_to_xyzp(
                    PF_RGB48_EXTENDED, *steps, linearise.data(), encode.data(), err));
            }
            // Must follow the X'Y'Z' step, as the component transform takes the encoded values and
            // not the R'G'B' ones when both are asked for.
            ASSERT_TRUE(image_lib_ICT(*steps, err));
            ASSERT_TRUE(image_lib_get_buffers(*steps, sixteen, b0.data(), b1.data(), b2.data(), err));
            // Compared for equality with no tolerance: both paths have to cut off at the same
            // points, so changing the arithmetic in one of them means changing it in the other.
            EXPECT_EQ(a0, b0) << "xyz " << xyz << " sixteen " << sixteen;
            EXPECT_EQ(a1, b1) << "xyz " << xyz << " sixteen " << sixteen;
            EXPECT_EQ(a2, b2) << "xyz " << xyz << " sixteen " << sixteen;
        }
    }
}

TEST(ImageLibColour, EncoderPlanesRefuseOddWidthAndOtherFormats)
{
    QString err;
    auto odd = image_lib_from_rgb_planes(1919, 2, nullptr, nullptr, nullptr, err);
    ASSERT_TRUE(odd);
    int32_t code = PF_RGB48_EXTENDED;
    // The plane pointers are null, so the refusal has to come before anything is written.
    EXPECT_FALSE(
        image_lib_get_buffers2(*odd, &code, true, false, nullptr, nullptr, nullptr, nullptr, nullptr, err));
    EXPECT_EQ(err, QStringLiteral("Error: Image width must be an even number."));
    // The code is changed even though the call failed, so it cannot serve as a sign of success. A
    // caller that wants to try again must set the source format anew.
    EXPECT_EQ(code, PF_ICT48);

    auto pic = pictureOf({ { 1, 2, 3 }, { 4, 5, 6 } });
    code = PF_YUV48;
    // Two pixels at 16 bits would need 4 bytes. One array can stand for all three planes, as the
    // call is expected to fail.
    uint8_t p[4];
    EXPECT_FALSE(image_lib_get_buffers2(*pic, &code, true, false, nullptr, nullptr, p, p, p, err));
    EXPECT_EQ(err, QStringLiteral("Error: Unknow source pixel format."));
    EXPECT_EQ(code, PF_ICT48);
}

TEST(ImageLibColour, Clip)
{
    // The range is 0 to 65535 with both ends included, and values inside it pass unchanged.
    EXPECT_EQ(image_lib_clip(-5), 0);
    EXPECT_EQ(image_lib_clip(70000), 65535);
    EXPECT_EQ(image_lib_clip(1234), 1234);
    int64_t a = -1, b = 65536, c = 7;
    // Clips its three arguments in place, each on its own. They are 64-bit, so sums well outside
    // the 16-bit range can be handed over; 65536 is the first value that is cut.
    image_lib_clip3(a, b, c);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 65535);
    EXPECT_EQ(c, 7);
}

} // namespace

} // namespace imagelib_colour_test_unit
