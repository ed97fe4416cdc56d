// Codestream checks and conversions (digital-cinema test, JP2 wrapping, BMP
// building), decoding to BMP from bare codestreams, JP2 and MJ2 files, the
// LRCP to CPRL rewrite and the standard-definition JP2 header of joined Z4
// frames. Expected bytes are written from the box and header layouts.
#include "jpeg2000_testutil.h"
#include "opj_util.h"

#include "jp2k.h"
#include "testutil.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace convert_test_unit {

namespace {

using j2test::Bytes;

// Just the first 12 bytes of a codestream: SOC, the SIZ marker, its length (47, for three
// components), Rsiz and four zeros. `leading` puts that many filler bytes in front, so a search
// has to find the markers.
Bytes sizHeader(uint16_t rsiz, size_t leading = 0)
{
    Bytes b(leading, 0x11);
    Bytes s = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x2F, uint8_t(rsiz >> 8), uint8_t(rsiz), 0, 0, 0, 0};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// Rsiz 3 and 4 are the two cinema profiles. 0x0103 has the right low byte but a wrong high one, so
// it shows that both bytes are compared. The call with length 8 covers input that ends right
// behind Rsiz.
TEST(Jpeg2000Checks, IsDciCodestream)
{
    myjp2k drv(2, nullptr, nullptr);
    Bytes a = sizHeader(0x0003), b = sizHeader(0x0004), c = sizHeader(0x0000), d = sizHeader(0x0103);
    EXPECT_TRUE(drv.isDciCodestream(a.data(), a.size()));
    EXPECT_TRUE(drv.isDciCodestream(b.data(), b.size()));
    EXPECT_FALSE(drv.isDciCodestream(c.data(), c.size()));
    EXPECT_FALSE(drv.isDciCodestream(d.data(), d.size()));
    EXPECT_FALSE(drv.isDciCodestream(a.data(), 8));
    // FF 4F FF 51 in the last 8 bytes is not looked at.
    Bytes late = sizHeader(0x0003, 20);
    late.resize(20 + 8);
    EXPECT_FALSE(drv.isDciCodestream(late.data(), late.size()));
}

// 77 bytes: signature box 12, `ftyp` 20 and `jp2h` 45, the last made of its own header 8, `ihdr`
// 22 and `colr` 15. Height comes before width, the component count is fixed at 3, and colour space
// 18 is sYCC. Callers add the `jp2c` box themselves.
Bytes jp2Head(uint32_t height, uint32_t width, uint8_t bpcMinusOne)
{
    Bytes b = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'j', 'p',
        '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' ', 0, 0, 0, 0x2D, 'j', 'p', '2', 'h', 0, 0, 0, 0x16, 'i', 'h', 'd', 'r'};
    j2test::put32(b, height);
    j2test::put32(b, width);
    Bytes rest = {0x00, 0x03, bpcMinusOne, 0x07, 0x01, 0x00, 0, 0, 0, 0x0F, 'c', 'o', 'l', 'r', 1, 0, 0, 0, 0, 0, 18};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(Jpeg2000Checks, J2cToJp2Wraps)
{
    myjp2k drv(2, nullptr, nullptr);
    Bytes cs(1000);
    for (size_t i = 0; i < cs.size(); ++i)
        cs[i] = uint8_t(i);
    Bytes out(2000);
    uint64_t len = 99;
    ASSERT_EQ(drv.j2cToJp2(cs.data(), cs.size(), 1080, 1920, 8, out.data(), &len, out.size()), 1);
    // 77 bytes of `jp2Head`, 8 of the `jp2c` box header and the 1000 of the codestream.
    ASSERT_EQ(len, 1085u);
    Bytes expected = jp2Head(1080, 1920, 7);
    j2test::put32(expected, 1008);
    j2test::tag(expected, "jp2c");
    expected.insert(expected.end(), cs.begin(), cs.end());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 1085), expected);
    // Written out by hand so that `jp2Head` is checked too: 0x0438 is 1080 and 0x0780 is 1920. The
    // content starts at 48, behind 12 + 20 bytes of boxes and two box headers of 8.
    Bytes ihdr = {0x00, 0x00, 0x04, 0x38, 0x00, 0x00, 0x07, 0x80, 0x00, 0x03, 0x07, 0x07, 0x01, 0x00};
    EXPECT_EQ(Bytes(out.begin() + 48, out.begin() + 62), ihdr);

    // An input with its own jp2c box header keeps it.
    Bytes boxed;
    j2test::put32(boxed, 1008);
    j2test::tag(boxed, "jp2c");
    boxed.insert(boxed.end(), cs.begin(), cs.end());
    // The input is 8 bytes longer than before but the result isn't: a second box header would make
    // it 1093.
    ASSERT_EQ(drv.j2cToJp2(boxed.data(), boxed.size(), 1080, 1920, 8, out.data(), &len, out.size()), 1);
    EXPECT_EQ(len, 1085u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 1085), expected);

    // Too small an output, and inputs shorter than a box header.
    EXPECT_EQ(drv.j2cToJp2(cs.data(), cs.size(), 1080, 1920, 8, out.data(), &len, 1084), -1);
    EXPECT_EQ(len, 0u);
    Bytes tiny = {0xFF, 0x4F};
    // Two bytes are too few to hold a box type, so they are wrapped as a bare codestream: 2 + 85 =
    // 87.
    ASSERT_EQ(drv.j2cToJp2(tiny.data(), tiny.size(), 2, 2, 8, out.data(), &len, out.size()), 1);
    EXPECT_EQ(len, 87u);
}

// The file is 54 bytes of headers and 2 x 2 pixels of 4 bytes, 70 in all. The pixels must arrive
// in the order given, without a flip, and with the last argument false they are written alone, as
// 16 bytes.
TEST(Jpeg2000Checks, BuildBmpTwoByTwo)
{
    myjp2k drv(2, nullptr, nullptr);
    Bytes px(16);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(0xA0 + i);
    // Filled with 0xEE so that a header field left unwritten shows up against the expected zeros.
    Bytes out(100, 0xEE);
    uint64_t len = 0;
    drv.buildBmp(out.data(), &len, 2, 2, px.data(), 2, true);
    ASSERT_EQ(len, 70u);
    Bytes head = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0};
    head.resize(54, 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 54), head);
    EXPECT_EQ(Bytes(out.begin() + 54, out.begin() + 70), px);
    drv.buildBmp(out.data(), &len, 2, 2, px.data(), 2, false);
    EXPECT_EQ(len, 16u);
}

class Jpeg2000Decode : public ::testing::Test {
protected:
    // Small three-component picture with half-width chroma. Its size of 96 x 64 is repeated as
    // plain numbers in `checkBmp` and in the tests below, so they have to change together.
    Bytes codestream()
    {
        jp2ktest::EncodeOptions o;
        o.width = 96;
        o.height = 64;
        o.rate = 4.0f;
        return jp2ktest::encode(o);
    }
    // Luma of the OpenJPEG decode of the same codestream, against the BMP's
    // pixels converted by our sYCC code.
    void checkBmp(const Bytes &bmp, uint64_t len, const Bytes &cs)
    {
        // 54 bytes of headers and 4 bytes for each pixel, 24630 in all.
        ASSERT_EQ(len, 54u + 96 * 64 * 4);
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[22], 64) << "positive height: bottom row first";
        auto d = jp2ktest::decode(cs);
        ASSERT_TRUE(d.ok);
        // Bottom-left pixel of the picture is the first one stored.
        int y = d.planes[0][size_t(63 * 96)], cr = d.planes[2][size_t(63 * 48)];
        // Red needs just Y and Cr. Chroma rows are 48 samples wide, so the bottom-left Cr is
        // sample 63 * 48. The result is clamped as a stored byte is, and red is the third byte of
        // a B, G, R, A pixel.
        int r = int(std::lround(y + 1.402 * (cr - 128)));
        r = std::clamp(r, 0, 255);
        EXPECT_NEAR(bmp[54 + 2], r, 1);
        EXPECT_EQ(bmp[54 + 3], 255);
    }
};

// One codestream goes in bare, in a JP2 file and in an MJ2 file, and the same check is made on
// each result, so the containers must not change size, row order or colour.
TEST_F(Jpeg2000Decode, BareJp2AndMj2GiveTheFullPicture)
{
    myjp2k drv(2, nullptr, nullptr);
    Bytes cs = codestream();
    ASSERT_FALSE(cs.empty());
    Bytes out(100000);
    uint64_t len = 0;
    ASSERT_EQ(drv.decodeToBmp(cs.data(), cs.size(), out.data(), &len, true, out.size()), 1);
    checkBmp(out, len, cs);

    Bytes jp2(cs.size() + 100);
    uint64_t jl = 0;
    ASSERT_EQ(drv.j2cToJp2(cs.data(), cs.size(), 64, 96, 8, jp2.data(), &jl, jp2.size()), 1);
    ASSERT_EQ(drv.decodeToBmp(jp2.data(), jl, out.data(), &len, true, out.size()), 1);
    checkBmp(out, len, cs);

    Bytes mj2 = j2test::mj2File(cs);
    ASSERT_EQ(drv.decodeToBmp(mj2.data(), mj2.size(), out.data(), &len, true, out.size()), 1);
    checkBmp(out, len, cs);
}

TEST_F(Jpeg2000Decode, Mj2WithoutVideoAndSmallBuffersFail)
{
    myjp2k drv(2, nullptr, nullptr);
    Bytes cs = codestream();
    Bytes out(100000);
    uint64_t len = 0;
    // The same frame under a sound handler: the data would decode, but the track isn't video.
    Bytes sound = j2test::mj2File(cs, "soun");
    EXPECT_EQ(drv.decodeToBmp(sound.data(), sound.size(), out.data(), &len, true, out.size()), -1);
    EXPECT_TRUE(drv.lastError().contains("MJ2 source contains no video frames at all.")) << drv.lastError().toStdString();
    Bytes empty = j2test::mj2File(cs, "vide", 0);
    EXPECT_EQ(drv.decodeToBmp(empty.data(), empty.size(), out.data(), &len, true, out.size()), -1);
    // Reset so that the size checked below must come from this call, which is given room for just
    // 1000 bytes.
    len = 0;
    EXPECT_EQ(drv.decodeToBmp(cs.data(), cs.size(), out.data(), &len, true, 1000), -1);
    EXPECT_EQ(len, 54u + 96 * 64 * 4) << "the size needed";
    // Neither a codestream marker nor a box type occurs in these bytes.
    Bytes junk(300, 0x42);
    EXPECT_EQ(drv.decodeToBmp(junk.data(), junk.size(), out.data(), &len, true, out.size()), -1);
}

TEST_F(Jpeg2000Decode, OutputSizeDecidesBeforeDecoding)
{
    // Whole and reduced pictures: the exact size fits, one byte less is
    // refused with the size needed, as a caller retrying larger expects.
    myjp2k drv(2, nullptr, nullptr);
    Bytes cs = codestream();
    ASSERT_FALSE(cs.empty());
    struct Case { int reduce; uint64_t needed; };
    // Reducing by 1 halves both sides: 48 x 32 pixels need 6198 bytes, against 24630 for the whole
    // picture.
    for (const Case c : { Case { 0, 54u + 96 * 64 * 4 }, Case { 1, 54u + 48 * 32 * 4 } }) {
        // The vector has exactly the size needed, and the first call is told one byte less. The
        // second must then fill it to the last byte.
        Bytes out(c.needed);
        uint64_t len = 0;
        EXPECT_EQ(drv.decodeToBmp(cs.data(), cs.size(), out.data(), &len, true, c.needed - 1, c.reduce), -1);
        EXPECT_EQ(len, c.needed) << "reduce " << c.reduce;
        EXPECT_TRUE(drv.lastError().contains("more than the output buffer holds")) << drv.lastError().toStdString();
        // Cleared because the refused call left the needed size here, which is also what the
        // successful one must report.
        len = 0;
        EXPECT_EQ(drv.decodeToBmp(cs.data(), cs.size(), out.data(), &len, true, c.needed, c.reduce), 1);
        EXPECT_EQ(len, c.needed);
    }
}

TEST_F(Jpeg2000Decode, SizeFromTheHeaderAloneDecidesLargePictures)
{
    // SIZ claims a picture far larger than the data: the size alone decides,
    // in a bare codestream and inside a JP2 file.
    myjp2k drv(2, nullptr, nullptr);
    Bytes cs = codestream();
    ASSERT_GE(cs.size(), 45u);
    // Overwrites width and height in SIZ, big-endian. They start at 8 and 12, behind SOC, the SIZ
    // marker, its length and Rsiz, two bytes each. The packets stay those of 96 x 64.
    auto withSize = [&](uint32_t w, uint32_t h) {
        Bytes b = cs;
        for (int i = 0; i < 4; ++i) {
            b[8 + i] = uint8_t(w >> (24 - 8 * i));
            b[12 + i] = uint8_t(h >> (24 - 8 * i));
        }
        return b;
    };
    Bytes out(1 << 20);
    struct Case { uint32_t w, h; const char *error; uint64_t needed; };
    // The first case breaks the limit of 65,535 by its height, and 0 skips the length check. The
    // second is within the limit but needs 64,000,054 bytes, far more than the 1,048,576 of `out`.
    for (const Case c : { Case { 64, 2162736,
                 "The codestream declares a picture of 64 x 2,162,736; a picture is at most 65,535 pixels wide and high.",
                 0 },
             Case { 4000, 4000, "more than the output buffer holds", 54u + 4000ull * 4000 * 4 } }) {
        Bytes bare = withSize(c.w, c.h);
        Bytes jp2(bare.size() + 100);
        uint64_t jl = 0;
        // The JP2 header is given the old 64 x 96, so the two sizes disagree. Expecting the same
        // error for both inputs shows that the one in the codestream counts.
        ASSERT_EQ(drv.j2cToJp2(bare.data(), bare.size(), 64, 96, 8, jp2.data(), &jl, jp2.size()), 1);
        jp2.resize(jl);
        for (const Bytes *in : { &bare, &jp2 }) {
            uint64_t len = 0;
            EXPECT_EQ(drv.decodeToBmp(in->data(), in->size(), out.data(), &len, true, out.size()), -1);
            EXPECT_TRUE(drv.lastError().contains(c.error)) << drv.lastError().toStdString();
            if (c.needed) {
                EXPECT_EQ(len, c.needed);
            }
        }
    }
}

// The files a thumbnail or a preview decodes: a JP2 file whose palette
// (ISO/IEC 15444-1 I.5.3.4, with its component mapping) would make 255
// components of a one-component codestream, and a codestream declaring 256
// components inside a JP2 and an MJ2 file, are refused before decoding; the
// same file with a palette of three columns decodes.
TEST_F(Jpeg2000Decode, ContainersThatMakeMoreComponentsThanAPictureAreRefused)
{
    jp2ktest::EncodeOptions o;
    o.width = 96;
    o.height = 64;
    o.components = 1;
    o.rate = 4.0f;
    const Bytes grey = jp2ktest::encode(o);
    ASSERT_FALSE(grey.empty());
    using j2test::box;
    // Wraps the grey codestream in a JP2 file whose palette turns its one component into
    // `columns`. The palette box holds 256 entries, a depth byte of 7 (8 bits) for each column,
    // and the values; the mapping box sends component 0 through palette column `k` for each output
    // channel.
    auto withPalette = [&](int columns) {
        Bytes ihdr, colr = {1, 0, 0}, pclr, cmap;
        j2test::put32(ihdr, 64);
        j2test::put32(ihdr, 96);
        ihdr.insert(ihdr.end(), {0, 1, 7, 7, 0, 0});
        j2test::put32(colr, 17);
        j2test::put16(pclr, 256);
        pclr.push_back(uint8_t(columns));
        pclr.insert(pclr.end(), size_t(columns), 7);
        // Entry by entry, with the columns of one entry side by side. Values wrap at 256: entry
        // 255 of column 1 is 0.
        for (int e = 0; e < 256; ++e)
            for (int k = 0; k < columns; ++k)
                pclr.push_back(uint8_t(e + k));
        for (int k = 0; k < columns; ++k)
            cmap.insert(cmap.end(), {0, 0, 1, uint8_t(k)});
        const Bytes signature = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
        const Bytes ftyp = {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
        const Bytes header = j2test::cat({box("ihdr", ihdr), box("colr", colr), box("pclr", pclr), box("cmap", cmap)});
        return j2test::cat({signature, box("ftyp", ftyp), box("jp2h", header), box("jp2c", grey)});
    };
    // Just SIZ changes: it declares 256 components while the packets are still those of three.
    jp2ktest::Rewrite wide;
    wide.components = 256;
    const Bytes many = jp2ktest::rewrite(codestream(), wide);
    ASSERT_FALSE(many.empty());
    // Exactly the 85 bytes that wrapping adds, so this conversion has no room to spare.
    Bytes manyJp2(many.size() + 85);
    uint64_t jl = 0;
    ASSERT_EQ(myjp2k(1, nullptr, nullptr).j2cToJp2(many.data(), many.size(), 64, 96, 8, manyJp2.data(), &jl,
                  manyJp2.size()),
        1);
    manyJp2.resize(jl);

    myjp2k drv(2, nullptr, nullptr);
    Bytes out(54 + 96 * 64 * 4);
    uint64_t len = 0;
    // Three columns must decode first. That shows the hand-made boxes are accepted, so the refusal
    // of 255 columns below is due to their number.
    EXPECT_EQ(drv.decodeToBmp(withPalette(3).data(), withPalette(3).size(), out.data(), &len, true, out.size()), 1)
        << drv.lastError().toStdString();
    struct Case {
        const char *name;
        Bytes file;
    } cases[] = {
        {"palette of 255 columns", withPalette(255)},
        {"256 components in a JP2 file", manyJp2},
        {"256 components in an MJ2 file", j2test::mj2File(many)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drv.decodeToBmp(c.file.data(), c.file.size(), out.data(), &len, true, out.size()), -1);
        EXPECT_TRUE(drv.lastError().contains("at most 4")) << drv.lastError().toStdString();
    }
}

// Encodes in LRCP order, lets the library reorder the file and decodes both. The samples must
// match exactly, since reordering packets doesn't touch the coded data.
TEST(Jpeg2000Transcode, LrcpBecomesCprlAndDecodesIdentically)
{
    jp2ktest::EncodeOptions o;
    o.width = 640;
    o.height = 360;
    o.progression = 0;
    o.rate = 10.0f;
    Bytes lrcp = jp2ktest::encode(o);
    ASSERT_FALSE(lrcp.empty());
    QTemporaryDir dir;
    const QString path = dir.filePath("in.j2c");
    ASSERT_TRUE(tavrel::test::writeAll(path, QByteArray(reinterpret_cast<const char *>(lrcp.data()), int(lrcp.size()))));
    myjp2k drv(2, nullptr, nullptr);
    Bytes out(kJp2kBufferSize);
    uint64_t len = 0;
    ASSERT_EQ(drv.convert_j2c_lrcp_to_cprl(path, out.data(), &len), 1) << drv.lastError().toStdString();
    // Packets move and the order byte in COD changes, but nothing is added or removed.
    EXPECT_EQ(len, lrcp.size());
    out.resize(len);
    auto parsed = j2test::parse(out.data(), out.size());
    const auto *cod = parsed.find(0xFF52);
    ASSERT_NE(cod, nullptr);
    EXPECT_EQ(cod->content[1], 4);
    auto a = jp2ktest::decode(lrcp), b = jp2ktest::decode(out);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.planes, b.planes);
    EXPECT_NE(out, lrcp);
}

TEST(Jpeg2000Transcode, JoinComponentsRewritesLrcpComponents)
{
    // Y coded in LRCP order; CbCr cut from a CPRL picture by the library.
    jp2ktest::EncodeOptions o;
    o.width = 1280;
    o.height = 720;
    o.rate = 20.0f;
    Bytes full = jp2ktest::encode(o);
    // `o` is reused: `full` was coded above with three components in CPRL order, and from here on
    // it describes luma alone in LRCP order.
    o.progression = 0;
    o.components = 1;
    Bytes y = jp2ktest::encode(o);
    ASSERT_FALSE(y.empty());
    ASSERT_FALSE(full.empty());
    Bytes c(kJp2kBufferSize);
    jp2k_frame *f = jp2k_frame_create();
    ASSERT_EQ(jp2k_frame_open_memory(f, full.data(), int(full.size()), 0), 0);
    // Returns the length written to `c`. The codestream now lies in that buffer, so the frame can
    // be closed before the join.
    int cl = jp2k_frame_get_component(f, c.data(), jp2k_HD_CbCr);
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
    ASSERT_GT(cl, 0);
    myjp2k drv(2, nullptr, nullptr);
    Bytes out(kJp2kBufferSize);
    uint64_t len = 0;
    QString msg;
    ASSERT_EQ(myjp2k::joinComponents(&drv, msg, false, nullptr, 0, false, out.data(), len, out.size(), false,
                  false, y.data(), y.size(), c.data(), uint64_t(cl), false, 8, 0, 0),
        1)
        << msg.toStdString();
    // Compares with the LRCP luma decoded on its own: the rewrite inside the join must leave its
    // samples as they were.
    auto d = jp2ktest::decode(out.data(), len);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.planes[0], jp2ktest::decode(y).planes[0]);
}

// Device components as another coder writes them: opj_compress codes raw
// 8-bit planes (Y alone; Cb and Cr at half width in one codestream) with the
// device layout (5 levels, 128 x 32 code-blocks, 9/7, one layer) in the
// order asked for.
Bytes opjCompress(const QTemporaryDir &dir, const QString &name, int width, int height, bool chroma,
    const char *order)
{
    const QString tool = QStandardPaths::findExecutable("opj_compress");
    if (tool.isEmpty()) {
        // `ADD_FAILURE` instead of an assertion, since GoogleTest's `ASSERT_` macros work only in
        // functions returning void. The empty result then stops the caller.
        ADD_FAILURE() << "opj_compress (libopenjp2-tools) is missing";
        return {};
    }
    const int w = chroma ? width / 2 : width;
    QByteArray raw;
    // Planes are written one after the other. A chroma sample `x` takes the pattern at `2 * x`,
    // and the component number moves up by one, so Cb and Cr get the patterns of components 1 and
    // 2. At 1280 wide, a chroma row has 640 samples.
    for (int c = 0; c < (chroma ? 2 : 1); ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < w; ++x)
                raw.append(char(j2test::pattern(x * (chroma ? 2 : 1), y, c + (chroma ? 1 : 0), 255)));
    const QString in = dir.filePath(name + ".raw"), out = dir.filePath(name + ".j2k");
    if (!tavrel::test::writeAll(in, raw))
        return {};
    QProcess p;
    // The raw format names the picture's full width even for chroma, and the suffix gives the
    // sub-sampling: "1280,720,2,8,u@2x1:2x1". "-n 6" counts resolutions, one more than the 5
    // levels, and "-I" picks the 9/7 transform.
    p.start(tool, {"-i", in, "-o", out, "-F",
                      QStringLiteral("%1,%2,%3,8,u%4").arg(width).arg(height).arg(chroma ? 2 : 1)
                          .arg(chroma ? "@2x1:2x1" : ""),
                      "-p", order, "-b", "128,32", "-n", "6", "-I", "-r", "20"});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "opj_compress failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    const QByteArray b = tavrel::test::readAll(out);
    return Bytes(b.begin(), b.end());
}

struct JoinSize {
    const char *name;
    int width, height;
};

class Jpeg2000JoinLrcp : public ::testing::TestWithParam<JoinSize> {};

// Codes the same chroma twice, in LRCP and CPRL order, and joins both with the same luma. It
// compares the rewrite alone first, then the decoded pictures, and last the bytes of the joined
// frames, so a failure shows how far the two agree.
TEST_P(Jpeg2000JoinLrcp, CbCrCodestreamInLrcpOrderJoinsLikeTheCprlOne)
{
    const JoinSize &s = GetParam();
    QTemporaryDir dir;
    const Bytes y = opjCompress(dir, "y", s.width, s.height, false, "CPRL");
    const Bytes lrcp = opjCompress(dir, "cbcr_lrcp", s.width, s.height, true, "LRCP");
    const Bytes cprl = opjCompress(dir, "cbcr_cprl", s.width, s.height, true, "CPRL");
    ASSERT_FALSE(y.empty() || lrcp.empty() || cprl.empty());
    // The order byte lies 5 behind the marker: marker 2, length 2, Scod 1. Without this check the
    // test would prove nothing if the coder had ignored the order asked for.
    ASSERT_EQ(lrcp[j2test::parse(lrcp.data(), lrcp.size()).find(0xFF52)->pos + 5], jp2k_LRCP);

    myjp2k drv(2, nullptr, nullptr);
    // The rewrite alone gives what the coder writes in CPRL order.
    const QString path = dir.filePath("cbcr_lrcp.j2k");
    Bytes rewritten(kJp2kBufferSize);
    uint64_t rl = 0;
    ASSERT_EQ(drv.convert_j2c_lrcp_to_cprl(path, rewritten.data(), &rl), 1) << drv.lastError().toStdString();
    rewritten.resize(rl);
    // Stricter than equal samples: each packet and each header byte has to be where the coder
    // itself puts it.
    EXPECT_EQ(rewritten, cprl);

    // The two joins differ in the chroma codestream alone, so a difference between their results
    // comes from the chroma path.
    auto join = [&](const Bytes &cbcr, Bytes &out) {
        out.assign(kJp2kBufferSize, 0);
        uint64_t len = 0;
        QString msg;
        EXPECT_EQ(myjp2k::joinComponents(&drv, msg, false, nullptr, 0, false, out.data(), len, out.size(),
                      false, false, y.data(), y.size(), cbcr.data(), cbcr.size(), false, 8, 0, 0),
            1)
            << msg.toStdString();
        out.resize(len);
    };
    Bytes fromCprl, fromLrcp;
    join(cprl, fromCprl);
    join(lrcp, fromLrcp);
    ASSERT_FALSE(fromCprl.empty());
    ASSERT_FALSE(fromLrcp.empty());
    auto a = jp2ktest::decode(fromCprl), b = jp2ktest::decode(fromLrcp);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(b.planes.size(), 3u);
    EXPECT_EQ(b.dx[1], 2);
    EXPECT_EQ(b.dx[2], 2);
    EXPECT_EQ(a.planes, b.planes);
    // The code-blocks are copied, not re-coded: the frames are the same.
    EXPECT_EQ(fromCprl, fromLrcp);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Jpeg2000JoinLrcp,
    ::testing::Values(JoinSize{"Hd720", 1280, 720}, JoinSize{"Hd1080", 1920, 1080}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Jpeg2000Join, StandardDefinitionZ4FrameGetsTheJp2Header)
{
    // A bare SD codestream in a Z4 frame, followed by filler.
    jp2ktest::EncodeOptions o;
    o.width = 720;
    o.height = 486;
    o.rate = 30.0f;
    Bytes cs = jp2ktest::encode(o);
    ASSERT_FALSE(cs.empty());
    myjp2k drv(2, nullptr, nullptr);
    Bytes frame(kJp2kBufferSize);
    uint64_t fl = 0;
    // This call reports success with 0, unlike the conversions and joins here, which return 1.
    ASSERT_EQ(drv.buildZ4Frame(cs.data(), cs.size(), nullptr, 0, 1, 0, 300, 0, 0, frame.data(), &fl), 0);
    Bytes out(kJp2kBufferSize);
    uint64_t len = 0;
    QString msg;
    ASSERT_EQ(myjp2k::joinComponents(&drv, msg, false, frame.data(), fl, true, out.data(), len, out.size(),
                  false, false, nullptr, 0, nullptr, 0, true, 8, 486, 720),
        1)
        << msg.toStdString();
    // Box length and content cover the codestream alone, so filler carried along from the frame
    // would break the comparison.
    Bytes expected = jp2Head(486, 720, 7);
    j2test::put32(expected, uint32_t(cs.size() + 8));
    j2test::tag(expected, "jp2c");
    expected.insert(expected.end(), cs.begin(), cs.end());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + long(len)), expected);

    // The same frame without the JP2 header asked for. The result is still 8 bytes longer than the
    // codestream, and its last two bytes are EOC, so the filler is cut off here as well.
    ASSERT_EQ(myjp2k::joinComponents(&drv, msg, false, frame.data(), fl, false, out.data(), len, out.size(),
                  false, false, nullptr, 0, nullptr, 0, true, 8, 486, 720),
        1);
    EXPECT_EQ(len, cs.size() + 8);
    EXPECT_EQ(out[len - 2], 0xFF);
    EXPECT_EQ(out[len - 1], 0xD9);
}

// The join never writes past the capacity it is given, whichever path builds
// the frame (the library for Y and CbCr, our own header for a standard-
// definition Z4 frame), and a frame that fits exactly is written whole.
struct CapacityCase {
    const char *name;
    bool standardDefinition;
    bool writeJp2;
};

class Jpeg2000JoinCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(Jpeg2000JoinCapacity, NothingIsWrittenPastTheOutputBuffer)
{
    const CapacityCase &c = GetParam();
    myjp2k drv(2, nullptr, nullptr);
    jp2ktest::EncodeOptions o;
    // The size picks the path: 720 x 486 goes into a Z4 frame, 1280 x 720 is split into luma and
    // chroma codestreams. The buffers of the other path are not used.
    o.width = c.standardDefinition ? 720 : 1280;
    o.height = c.standardDefinition ? 486 : 720;
    o.rate = 40.0f;
    Bytes cs = jp2ktest::encode(o);
    ASSERT_FALSE(cs.empty());
    Bytes y(kJp2kBufferSize), cbcr(kJp2kBufferSize), z4(kJp2kBufferSize);
    uint64_t z4Length = 0;
    if (c.standardDefinition) {
        ASSERT_EQ(drv.buildZ4Frame(cs.data(), cs.size(), nullptr, 0, 1, 0, 300, 0, 0, z4.data(), &z4Length), 0);
    } else {
        jp2k_frame *f = jp2k_frame_create();
        ASSERT_EQ(jp2k_frame_open_memory(f, cs.data(), int(cs.size()), 0), 0);
        // The library returns the length it wrote, and the buffer is cut to it because the join
        // takes `size()` as the input length.
        y.resize(size_t(jp2k_frame_get_component(f, y.data(), jp2k_HD_Y)));
        cbcr.resize(size_t(jp2k_frame_get_component(f, cbcr.data(), jp2k_HD_CbCr)));
        jp2k_frame_close(f);
        jp2k_frame_destroy(f);
        ASSERT_FALSE(y.empty() || cbcr.empty());
    }
    // Hides the two argument lists behind one call. Height and width are passed just for standard
    // definition; the other path gets zeros.
    auto join = [&](uint8_t *out, uint64_t capacity, uint64_t &len, QString &msg) {
        if (c.standardDefinition)
            return myjp2k::joinComponents(&drv, msg, false, z4.data(), z4Length, c.writeJp2, out, len, capacity,
                false, false, nullptr, 0, nullptr, 0, true, 8, o.height, o.width);
        return myjp2k::joinComponents(&drv, msg, false, nullptr, 0, c.writeJp2, out, len, capacity, false, false,
            y.data(), y.size(), cbcr.data(), cbcr.size(), false, 8, 0, 0);
    };
    Bytes whole(kJp2kBufferSize);
    uint64_t need = 0;
    QString msg;
    // A first join with plenty of room finds the length needed and gives the reference for the
    // exact fit.
    ASSERT_EQ(join(whole.data(), whole.size(), need, msg), 1) << msg.toStdString();
    whole.resize(need);

    const size_t guard = 256;
    // The exact fit, one byte less to catch an off-by-one, and 100 bytes, which would hold the 85
    // bytes of JP2 headers but not the codestream after them.
    for (uint64_t capacity : {need, need - 1, uint64_t(100)}) {
        SCOPED_TRACE(capacity);
        // The join is told `capacity`, but the vector is 256 bytes longer. An overrun therefore
        // lands in memory the test owns and shows up as a changed 0xEE.
        Bytes out(capacity + guard, 0xEE);
        // A value no join would return here, so the check for 0 shows that a refused join resets
        // the length.
        uint64_t len = 99;
        const int rc = join(out.data(), capacity, len, msg);
        if (capacity == need) {
            EXPECT_EQ(rc, 1) << msg.toStdString();
            EXPECT_EQ(Bytes(out.begin(), out.begin() + long(need)), whole);
        } else {
            EXPECT_LE(rc, 0);
            EXPECT_TRUE(msg.startsWith("Error: ")) << msg.toStdString();
            EXPECT_EQ(len, 0u);
        }
        // Checked after a successful join too, since a frame that fits exactly must also stop at
        // its last byte.
        EXPECT_EQ(Bytes(out.begin() + long(capacity), out.end()), Bytes(guard, 0xEE)) << "written past the capacity";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Jpeg2000JoinCapacity,
    ::testing::Values(CapacityCase{"HighDefinitionCodestream", false, false},
        CapacityCase{"HighDefinitionJp2", false, true}, CapacityCase{"StandardDefinitionCodestream", true, false},
        CapacityCase{"StandardDefinitionJp2", true, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

} // namespace convert_test_unit
