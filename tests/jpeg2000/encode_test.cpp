// Encoding: digital-cinema codestreams (Rsiz, MCT flag, 12-bit SIZ, CPRL,
// TLM, tile-parts per component, 4K POC, code-blocks, precincts, guard bits,
// byte limit) against the profile table, decoded by OpenJPEG and Grok; device
// pictures through the codestream library's checks; kit messages.
#include "dcprofile.h"
#include "jpeg2000_testutil.h"
#include "opj_util.h"

#include "jp2k.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <thread>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace encode_test_unit {

namespace {

// Encodes generated pictures and judges the result twice: marker fields are read from the parsed
// codestream, and decoded samples are compared with the formulas that drew the picture. The
// parameterised suites take their cases from small structs like this one. Cinema tests go through
// j2test::encode, while the device picture tests mostly call encodeYCbCr and check the joined
// frame. Further tests damage a good codestream to prove the profile checker, and the last ones
// cover error texts and the removal of comment segments.
struct DciCase {
    const char *name;
    int width, height;
    bool fourK;
    int threads; // 1: a frame-parallel object, no threads of its own
    // The default equals maxFrameBytes in both profile rows, so cases that leave it alone are held
    // to the profile's own limit.
    int limit = 1302083; // 250 Mbit/s at 24 frames per second
    int cut = 0;         // bits a binding limit takes off the samples
    float rate = 2.0f;
};

class Jpeg2000Dci : public ::testing::TestWithParam<DciCase> {};

// Works from the outside in: return state, marker fields, the profile table, step sizes, then
// decoded samples. ASSERT is used where later lines would follow a null pointer or index too far;
// the other checks go on, so that one run shows several faults.
TEST_P(Jpeg2000Dci, CodestreamFollowsTheCinemaRules)
{
    const DciCase &c = GetParam();
    myjp2k drv(c.threads, nullptr, nullptr);
    CPacket p;
    j2test::rgbPacket(p, c.width, c.height);
    const int limit = c.limit;
    auto e = j2test::encode(drv, p, c.width, c.height, c.rate, limit, QString(), true);
    ASSERT_EQ(e.rc, 1) << e.message.toStdString();
    EXPECT_FALSE(p.m_pPicture) << "picture released";
    // The encode leaves the packet marked as holding encoder components, the same mark that
    // EightBitPictureGetsTwelveBitEntries sets by hand.
    EXPECT_EQ(p.m_pixelFormat, PF_ICT48);
    ASSERT_GT(e.offset, 0);
    const uint8_t *cs = e.codestream();
    const size_t n = e.size();
    EXPECT_LE(n, size_t(limit));
    ASSERT_EQ(j2test::be16(cs), 0xFF4Fu);
    ASSERT_EQ(j2test::be16(cs + 2), 0xFF51u);
    EXPECT_TRUE(drv.isDciCodestream(cs, n));
    auto parsed = j2test::parse(cs, n);
    EXPECT_TRUE(parsed.endsWithEoc);

    const auto *siz = parsed.find(0xFF51);
    ASSERT_NE(siz, nullptr);
    EXPECT_EQ(j2test::be16(siz->content.data()), c.fourK ? 4u : 3u) << "Rsiz";
    EXPECT_EQ(j2test::be32(siz->content.data() + 2), uint32_t(c.width));
    EXPECT_EQ(j2test::be32(siz->content.data() + 18), uint32_t(c.width)) << "one tile";
    EXPECT_EQ(j2test::be32(siz->content.data() + 22), uint32_t(c.height)) << "one tile";
    ASSERT_EQ(j2test::be16(siz->content.data() + 34), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(siz->content[size_t(36 + 3 * i)], 0x0B) << "12-bit unsigned";
        EXPECT_EQ(siz->content[size_t(37 + 3 * i)], 1);
    }

    const auto *cod = parsed.find(0xFF52);
    ASSERT_NE(cod, nullptr);
    const j2test::Bytes &k = cod->content;
    EXPECT_EQ(k[0] & 0x01, 1) << "precincts";
    EXPECT_EQ(k[1], 4) << "CPRL";
    EXPECT_EQ(j2test::be16(&k[2]), 1u) << "one layer";
    EXPECT_EQ(k[4], 1) << "MCT";
    EXPECT_EQ(k[5], c.fourK ? 6 : 5) << "levels";
    EXPECT_EQ(k[6], 3) << "code-block width 32";
    EXPECT_EQ(k[7], 3) << "code-block height 32";
    EXPECT_EQ(k[9], 0) << "9/7";
    // Must hold before the loop, which reads one precinct byte for each of the k[5] + 1
    // resolutions.
    ASSERT_EQ(k.size(), size_t(10 + k[5] + 1));
    for (int r = 0; r <= k[5]; ++r)
        EXPECT_EQ(k[size_t(10 + r)], r == 0 ? 0x77 : 0x88) << "precincts 128 then 256 at resolution " << r;

    const auto *qcd = parsed.find(0xFF5C);
    ASSERT_NE(qcd, nullptr);
    EXPECT_EQ(qcd->content[0] >> 5, c.fourK ? 2 : 1) << "guard bits";
    EXPECT_EQ(qcd->content[0] & 0x1F, 2) << "expounded";

    // POC in the main header (4K only), never in a tile-part header.
    EXPECT_EQ(parsed.find(0xFF5F) != nullptr, c.fourK) << "POC";
    for (size_t i = parsed.sots[0].pos + 12; i + 1 < parsed.sots[0].pos + 200 && i + 1 < n; ++i)
        EXPECT_FALSE(cs[i] == 0xFF && cs[i + 1] == 0x5F) << "POC in the first tile-part header";
    // The fields above are compared with literals and here again through the table, so a slip in
    // either the encoder or the checker shows up as a disagreement.
    const auto broken = j2test::cinemaViolations(cs, n, c.fourK ? j2test::kCinema4K : j2test::kCinema2K);
    EXPECT_TRUE(broken.empty()) << "breaks: " << j2test::joined(broken);
    // One tile-part per component, and per progression of the 4K POC.
    const size_t parts = c.fourK ? 6 : 3;
    // Guards the indexing by part number: 3 components make 3 tile-parts in 2K, and two
    // progressions make 6 in 4K.
    ASSERT_EQ(parsed.sots.size(), parts);
    for (size_t i = 0; i < parts; ++i) {
        EXPECT_EQ(parsed.sots[i].content[6], i) << "TPsot";
        EXPECT_EQ(parsed.sots[i].content[7], parts) << "TNsot";
    }
    const auto *tlm = parsed.find(0xFF55);
    ASSERT_NE(tlm, nullptr);

    if (c.cut) {
        // A binding limit: coded from fewer bits, so every step size is 2^cut
        // times that of the 12-bit coding (exponent cut lower).
        CPacket full;
        // The first encode released the picture in p, so the reference coding needs a packet of
        // its own.
        j2test::rgbPacket(full, c.width, c.height);
        // A limit that does not bind: 512 x 272 x 3 is 417,792 samples, and 1,302,083 bytes leave
        // about 25 bits for each.
        auto f = j2test::encode(drv, full, c.width, c.height, 200.0f, 1302083);
        ASSERT_EQ(f.rc, 1) << f.message.toStdString();
        const auto fullParsed = j2test::parse(f.codestream(), f.size());
        const auto *fullQcd = fullParsed.find(0xFF5C);
        ASSERT_NE(fullQcd, nullptr);
        ASSERT_EQ(fullQcd->content.size(), qcd->content.size());
        // Byte 0 is the quantization style; after it each band has 2 bytes, with the exponent in
        // the top 5 bits of the first. With a cut of 2, a band whose full exponent is 13 must show
        // 11.
        for (size_t b = 1; b + 1 < qcd->content.size(); b += 2)
            EXPECT_EQ(qcd->content[b] >> 3, (fullQcd->content[b] >> 3) - c.cut) << "band " << b / 2;
    }

    // Both decoders give back the picture at its 12-bit scale.
    auto d = jp2ktest::decode(cs, n);
    // A second, independent decoder keeps a codestream from passing merely because one decoder is
    // lenient.
    auto g = j2test::grokDecode(cs, n);
    const jp2ktest::Decoded *decoded[2] = {&d, &g};
    for (const jp2ktest::Decoded *x : decoded) {
        ASSERT_TRUE(x->ok) << (x == &d ? "OpenJPEG" : "Grok");
        EXPECT_EQ(x->width, c.width);
        EXPECT_EQ(x->height, c.height);
        ASSERT_EQ(x->planes.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            double error = 0;
            // The source pattern has 16 bits, and the shift by 4 brings its top value 65535 to
            // 4095. The mean error may reach 300 of 4095, about 7 percent, which leaves room for
            // the heavily limited cases but not for a picture returned at a quarter of its scale.
            for (int y = 0; y < c.height; ++y)
                for (int x0 = 0; x0 < c.width; ++x0)
                    error += std::abs(x->planes[size_t(k)][size_t(y) * size_t(c.width) + size_t(x0)] -
                                      (j2test::pattern(x0, y, k, 65535) >> 4));
            EXPECT_LT(error / (double(c.width) * c.height), 300) << "component " << k;
        }
    }
}

// The fields after the thread count are limit, cut and rate. For TwoKCutTwoBits, 60,000 x 8 bits
// over 417,792 samples is 1.15 bits per sample, and a cut of 2 means coding from 12 - 2 = 10 bits.
// The lambda supplies the test name suffix, so the names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Sizes, Jpeg2000Dci,
    ::testing::Values(DciCase{"TwoK", 256, 136, false, 2}, DciCase{"FourK", 4096, 72, true, 2},
        DciCase{"TwoKOneThread", 256, 136, false, 1}, DciCase{"FourKOneThread", 4096, 72, true, 1},
        // Limits that bind (1.15, 0.57 and 0.18 bits per sample): the frames
        // are coded from 10, 9 and 8 bits.
        DciCase{"TwoKCutTwoBits", 512, 272, false, 1, 60000, 2, 4.0f},
        DciCase{"TwoKCutThreeBits", 512, 272, false, 2, 30000, 3},
        DciCase{"FourKCutFourBits", 4096, 72, true, 2, 20000, 4}),
    [](const auto &info) { return std::string(info.param.name); });

// The profile checker names the rule a codestream breaks: a conformant 4K
// codestream with one field changed at a time.
struct Breakage {
    const char *rule;
    unsigned marker; // whose segment is changed; 0xFF90: the first SOT
    // size_t(-1) is a sentinel: it changes the second byte of the marker code, so the segment
    // turns into another kind.
    size_t offset;   // into the segment after its length field
    uint8_t value;
};

class Jpeg2000Profile : public ::testing::TestWithParam<Breakage> {};

// Encodes a good 4K codestream, overwrites one byte and expects the checker to name the rule. The
// segment is located by parsing, so a case gives only a marker and an offset, not an absolute
// position.
TEST_P(Jpeg2000Profile, BrokenRuleIsNamed)
{
    myjp2k drv(2, nullptr, nullptr);
    CPacket p;
    j2test::rgbPacket(p, 4096, 72);
    auto e = j2test::encode(drv, p, 4096, 72, 2.0f, 1302083);
    ASSERT_EQ(e.rc, 1) << e.message.toStdString();
    j2test::Bytes cs(e.codestream(), e.codestream() + e.size());
    // Without this check a rule that was already broken could pass for the effect of the changed
    // byte.
    ASSERT_TRUE(j2test::cinemaViolations(cs.data(), cs.size(), j2test::kCinema4K).empty());
    const Breakage &b = GetParam();
    auto parsed = j2test::parse(cs.data(), cs.size());
    const j2test::Marker *m = b.marker == 0xFF90 ? &parsed.sots[0] : parsed.find(b.marker);
    ASSERT_NE(m, nullptr);
    if (b.offset == size_t(-1))
        cs[m->pos + 1] = b.value; // the marker code itself
    else
        cs[m->pos + 4 + b.offset] = b.value;
    const auto broken = j2test::cinemaViolations(cs.data(), cs.size(), j2test::kCinema4K);
    // Looks for the rule among others, because one byte can break several. Changing 6 levels to 7
    // also breaks the precinct count (17 bytes where 18 are due) and the POC, whose expected bytes
    // depend on the level count.
    EXPECT_NE(std::find(broken.begin(), broken.end(), b.rule), broken.end()) << j2test::joined(broken);
}

// Values are picked to hit the named rule. 0x22 keeps the expounded style in the low 5 bits but
// gives 1 guard bit instead of 2. Marker byte 0x64 turns the POC into a comment, so the main
// header has none. In the first SOT, offset 7 is the tile-part count, changed from 6 to 5, and SIZ
// offset 36 with 7 announces 8 bits.
INSTANTIATE_TEST_SUITE_P(Rules, Jpeg2000Profile,
    ::testing::Values(Breakage{"Rsiz", 0xFF51, 1, 3}, Breakage{"guard bits", 0xFF5C, 0, 0x22},
        Breakage{"POC place", 0xFF5F, size_t(-1), 0x64}, Breakage{"POC progressions", 0xFF5F, 4, 5},
        Breakage{"code-block size", 0xFF52, 6, 4}, Breakage{"code-block style", 0xFF52, 8, 1},
        Breakage{"CPRL progression", 0xFF52, 1, 0}, Breakage{"9/7 irreversible transform", 0xFF52, 9, 1},
        Breakage{"decomposition levels", 0xFF52, 5, 7}, Breakage{"tile-parts", 0xFF90, 7, 5},
        Breakage{"TLM", 0xFF55, 3, 0x7F},
        Breakage{"12-bit unsigned components, not sub-sampled", 0xFF51, 36, 7}),
    [](const auto &info) {
        // Test names may not hold spaces or punctuation, so "9/7 irreversible transform" becomes
        // "97irreversibletransform".
        std::string n;
        for (const char *c = info.param.rule; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                n += *c;
        return n;
    });

TEST(Jpeg2000Profile, ByteLimitsAreRules)
{
    myjp2k drv(1, nullptr, nullptr);
    CPacket p;
    j2test::rgbPacket(p, 256, 136);
    auto e = j2test::encode(drv, p, 256, 136, 24.0f, 30000);
    ASSERT_EQ(e.rc, 1) << e.message.toStdString();
    // Tightens a copy of the 2K row instead of damaging the codestream. One byte below the actual
    // size is enough, as the checker compares with greater-than.
    j2test::CinemaProfile tight = j2test::kCinema2K;
    tight.maxFrameBytes = uint32_t(e.size() - 1);
    tight.maxComponentBytes = 100;
    const auto broken = j2test::cinemaViolations(e.codestream(), e.size(), tight);
    // The exact text also proves that no other rule broke, that three components over the limit
    // yield one name, and that the component rule comes before the frame rule.
    EXPECT_EQ(j2test::joined(broken), "bytes per component, bytes per frame");
}

// A plain TEST runs once under this suite name, beside the parameterised Sizes/Jpeg2000Dci.
TEST(Jpeg2000Dci, EveryFrameWithinTheByteLimit)
{
    myjp2k drv(1, nullptr, nullptr);
    // One encoder serves both limits, so the second frame also shows that nothing from the tighter
    // first one stands in its way. For 98,304 samples, 4,000 bytes are about 0.33 bits each.
    for (int limit : {4000, 9000}) {
        CPacket p;
        j2test::rgbPacket(p, 256, 128);
        auto e = j2test::encode(drv, p, 256, 128, 24.0f, limit);
        ASSERT_EQ(e.rc, 1) << e.message.toStdString();
        EXPECT_LE(e.size(), size_t(limit));
    }
}

TEST(Jpeg2000Dci, EightBitPictureGetsTwelveBitEntries)
{
    // A picture already in encoder components codes at 8 bits and is
    // announced as 12-bit.
    myjp2k drv(1, nullptr, nullptr);
    CPacket p;
    j2test::rgbPacket(p, 64, 64);
    p.m_pixelFormat = PF_ICT48;
    // 16-bit planes read as 8-bit rows: only the header is of interest.
    auto e = j2test::encode(drv, p, 64, 64, 4.0f, 100000);
    ASSERT_EQ(e.rc, 1) << e.message.toStdString();
    auto parsed = j2test::parse(e.codestream(), e.size());
    const auto *siz = parsed.find(0xFF51);
    ASSERT_NE(siz, nullptr);
    // The precision byte holds the bit depth minus one: 0x0B stands for 12 bits, where a true
    // 8-bit entry would be 0x07.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(siz->content[size_t(36 + 3 * i)], 0x0B);
}

TEST(Jpeg2000Patches, FlagsPrecisionAndProfile)
{
    // SOC SIZ ... the COD triple and the 8-bit SIZ entries, written by hand.
    j2test::Bytes c = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x2F, 0x00, 0x00, 0x07, 0x01, 0x01, 0x07, 0x01, 0x01, 0x07, 0x01,
        0x01, 0xFF, 0x52, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x00, 0x05, 0x03, 0x03};
    // The hand-made SIZ goes from Rsiz straight to the component entries, which sit at bytes 8, 11
    // and 14 instead of 42, 45 and 48. The patch therefore has to find them by their content, not
    // by a fixed offset. Byte 25 is the MCT flag in the COD segment.
    myjp2k::patchDci(c.data(), c.size(), false);
    EXPECT_EQ(c[6], 0x00);
    EXPECT_EQ(c[7], 0x03);
    EXPECT_EQ(c[8], 0x0B);
    EXPECT_EQ(c[11], 0x0B);
    EXPECT_EQ(c[14], 0x0B);
    EXPECT_EQ(c[25], 0x01) << "MCT";
    j2test::Bytes d = c;
    // Patches the already patched copy, so Rsiz must go from 3 to 4 and not only from 0.
    myjp2k::patchDci(d.data(), d.size(), true);
    EXPECT_EQ(d[7], 0x04);
}

// Device pictures: Y and CbCr codestreams join through the codestream
// library into one standard frame that OpenJPEG decodes.
struct DeviceCase {
    const char *name;
    int width, height;
    // The jp2k_* constant that the library should derive from the joined frame.
    int sampling;
};

class Jpeg2000Device : public ::testing::TestWithParam<DeviceCase> {};

// Encodes one picture, then has the frame read by two parties: the codestream library, which
// reports sampling and width, and OpenJPEG, which returns the samples.
TEST_P(Jpeg2000Device, JoinsIntoOneStandardFrame)
{
    const DeviceCase &c = GetParam();
    myjp2k drv(2, nullptr, nullptr);
    // encodeYCbCr is given a pointer and no capacity, so the caller has to supply a buffer large
    // enough for a whole frame.
    std::vector<uint8_t> out(kJp2kBufferSize);
    CPacket p;
    j2test::yuvPacket(p, c.width, c.height);
    QString msg;
    uint64_t len = 0;
    ASSERT_EQ(drv.encodeYCbCr(c.width, c.height, 3.0f, 400000, &p, msg, out.data(), len, "JP2K FOR KORVEL"), 1)
        << msg.toStdString();
    ASSERT_GT(len, 0u);
    jp2k_frame *f = jp2k_frame_create();
    ASSERT_EQ(jp2k_frame_open_memory(f, out.data(), int(len), 0), 0) << "the library's narrow checks";
    EXPECT_EQ(jp2k_frame_get_sampling_factor(f), c.sampling);
    EXPECT_EQ(jp2k_frame_get_width(f), c.width);
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
    auto d = jp2ktest::decode(out.data(), len);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.planes.size(), 3u);
    // Chroma has one sample for every two reference columns, which marks the frame as horizontally
    // sub-sampled.
    EXPECT_EQ(d.dx[1], 2);
    // The luma survives coding at 2 bits per pixel.
    long diff = 0;
    // The luma was drawn as 16 plus a pattern of up to 219, so it spans 16 to 235. The integer
    // division below drops the fraction, but a result under 12 still means a mean error under 12
    // levels.
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            diff += std::abs(d.planes[0][size_t(y * c.width + x)] - (16 + j2test::pattern(x, y, 0, 219)));
    EXPECT_LT(diff / (c.width * c.height), 12);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Jpeg2000Device,
    ::testing::Values(DeviceCase{"StandardDefinition359", 352, 288, jp2k_SD},
        DeviceCase{"HighDefinition", 1280, 360, jp2k_HD_422}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Jpeg2000Device, YAndCbCrCodestreamsPassTheNarrowChecks)
{
    // The CbCr codestream alone: two components at half width.
    myjp2k drv(1, nullptr, nullptr);
    std::vector<uint8_t> stripped(kJp2kBufferSize);
    CPacket p;
    j2test::yuvPacket(p, 1280, 720);
    auto e = j2test::encode(drv, p, 1280, 720, 1.0f, 100000, QString(), false, "JP2K FOR KORVEL", 2);
    ASSERT_EQ(e.rc, 1) << e.message.toStdString();
    // Copies the codestream, without the leading bytes and the comment, into a buffer of its own.
    // This must come before the library is given e.out as its frame memory below.
    uint64_t n = myjp2k::stripCodestream(e.out.data(), e.length, e.offset, stripped.data());
    auto parsed = j2test::parse(stripped.data(), n);
    EXPECT_EQ(parsed.find(0xFF64), nullptr) << "comment removed";
    const auto *siz = parsed.find(0xFF51);
    ASSERT_NE(siz, nullptr);
    EXPECT_EQ(j2test::be16(siz->content.data() + 34), 2u);
    // Content byte 37 is the horizontal sub-sampling of the first component; 2 means half the
    // width of the reference grid.
    EXPECT_EQ(siz->content[37], 2) << "XRsiz";
    const auto *qcd = parsed.find(0xFF5C);
    ASSERT_NE(qcd, nullptr);
    EXPECT_EQ(qcd->content[0] >> 5, 2) << "guard bits";
    jp2k_frame *f = jp2k_frame_create();
    ASSERT_EQ(jp2k_frame_open_memory(f, e.out.data(), kJp2kBufferSize, 1), 0);
    jp2k_frame_set_src_frame_type(f, jp2k_J2C);
    jp2k_frame_set_sampling_factor(f, jp2k_HD_422);
    EXPECT_EQ(jp2k_frame_put_component(f, stripped.data(), int(n), jp2k_HD_CbCr), 0);
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
}

// Decoded frames that are not 4:2:2: the chroma is brought to the device
// layout first, or the frame is refused. Chroma is a smooth function of the
// full-picture position, so the expected 4:2:2 planes are known whatever the
// source sampling.
int chromaAt(int c, int x, int y)
{
    // In a 1280 x 720 picture the first chroma plane runs from 60 to 198 and the second from 200
    // down to 66, so the values fit 8 bits without clipping. The opposite slopes would expose
    // swapped planes.
    return c == 1 ? 60 + x / 16 + y / 12 : 200 - x / 20 - y / 10;
}

// Builds a decoded frame of the given format and hands its ownership to the packet. It returns
// void because ASSERT needs that; a failed ASSERT leaves this function only, and the calling test
// goes on.
void framePacket(CPacket &p, int w, int h, AVPixelFormat format)
{
    AVFrame *f = av_frame_alloc();
    f->width = w;
    f->height = h;
    f->format = format;
    // Size and format have to be set beforehand, as FFmpeg derives the planes from them. Rows may
    // be padded, which is why the code below steps by linesize and not by width.
    ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
    p.m_pFrame.reset(f);
    p.m_pixelFormat = format;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    if (!(d->flags & AV_PIX_FMT_FLAG_RGB)) {
        const int sx = d->log2_chroma_w, sy = d->log2_chroma_h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f->data[0][y * f->linesize[0] + x] = uint8_t(16 + j2test::pattern(x, y, 0, 219));
        // Samples the chroma function at full-picture positions. In 4:2:0 both shifts are 1, so
        // sample (10, 10) of the first plane holds the value for (20, 20): 60 + 1 + 1 = 62. Plane
        // sizes round up so that an odd last row or column is filled too.
        for (int c = 1; c <= 2; ++c)
            for (int y = 0; y < AV_CEIL_RSHIFT(h, sy); ++y)
                for (int x = 0; x < AV_CEIL_RSHIFT(w, sx); ++x)
                    f->data[c][y * f->linesize[c] + x] = uint8_t(chromaAt(c, x << sx, y << sy));
    } else {
        // Flat planes of 40, 80 and 120 are enough here, because the planar RGB case expects a
        // refusal and compares no samples.
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < h; ++y)
                memset(f->data[c] + y * f->linesize[c], 40 * (c + 1), size_t(w));
    }
}

struct FrameFormatCase {
    const char *name;
    AVPixelFormat format;
    bool accepted;
};

class Jpeg2000FrameFormat : public ::testing::TestWithParam<FrameFormatCase> {};

// Accepted formats must come out as 4:2:2 with chroma close to the known function; a refused one
// must leave a message and no output length.
TEST_P(Jpeg2000FrameFormat, ChromaIsTakenAtTheDeviceSamplingOrRefused)
{
    const FrameFormatCase &c = GetParam();
    const int w = 1280, h = 720;
    myjp2k drv(2, nullptr, nullptr);
    CPacket p;
    framePacket(p, w, h, c.format);
    std::vector<uint8_t> out(kJp2kBufferSize);
    QString msg;
    uint64_t len = 0;
    const int rc = drv.encodeYCbCr(w, h, 4.0f, 2000000, &p, msg, out.data(), len, "JP2K FOR KORVEL");
    if (!c.accepted) {
        EXPECT_EQ(rc, -1);
        // This refusal carries the prefix "Error: ", unlike the kit's own failures, which reach
        // the caller with "Debug: ".
        EXPECT_TRUE(msg.startsWith("Error: ")) << msg.toStdString();
        EXPECT_EQ(len, 0u);
        return;
    }
    ASSERT_EQ(rc, 1) << msg.toStdString();
    auto d = jp2ktest::decode(out.data(), len);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.planes.size(), 3u);
    ASSERT_EQ(d.dx[1], 2);
    for (int comp = 1; comp <= 2; ++comp) {
        long diff = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 2; ++x)
                diff += std::abs(d.planes[size_t(comp)][size_t(y * (w / 2) + x)] - chromaAt(comp, 2 * x, y));
        EXPECT_LT(diff / (w / 2 * h), 3) << "component " << comp;
    }
    long diff = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            diff += std::abs(d.planes[0][size_t(y * w + x)] - (16 + j2test::pattern(x, y, 0, 219)));
    EXPECT_LT(diff / (w * h), 12);
}

INSTANTIATE_TEST_SUITE_P(Formats, Jpeg2000FrameFormat,
    ::testing::Values(FrameFormatCase{"Yuv422p", AV_PIX_FMT_YUV422P, true},
        FrameFormatCase{"Yuv420p", AV_PIX_FMT_YUV420P, true},
        FrameFormatCase{"Yuv444p", AV_PIX_FMT_YUV444P, true},
        FrameFormatCase{"PlanarRgb", AV_PIX_FMT_GBRP, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Kit messages: an error reaches the caller as one "Debug: " line; a warning
// leaves no trace; threads never mix their texts.
TEST(Jpeg2000Messages, ErrorIsOneDebugLineAndWarningsLeaveNoTrace)
{
    // The constructor argument selects the behaviour: 1 makes the end of a message throw an int, 0
    // does not throw and discards the text.
    kdu_stream_message sink(1);
    kdu_message_formatter f(&sink);
    std::string longText;
    // Thirty words make 200 characters, long enough for the formatter to wrap, so the missing
    // newline below shows that the sink joins the lines. Finding word29 shows that the end was not
    // cut off.
    for (int i = 0; i < 30; ++i)
        longText += "word" + std::to_string(i) + " ";
    f.put_text(longText.c_str());
    EXPECT_THROW(f.flush(true), int);
    EXPECT_EQ(sink.text.rfind("Debug: word0 word1", 0), 0u);
    EXPECT_EQ(sink.text.find('\n'), std::string::npos);
    EXPECT_NE(sink.text.find("word29"), std::string::npos);

    kdu_stream_message wsink(0);
    kdu_message_formatter w(&wsink);
    w.put_text("a warning");
    w.flush(true);
    // The prefix is present even when nothing was kept, so an unused sink is not an empty string.
    EXPECT_EQ(wsink.text, "Debug: ");
}

TEST(Jpeg2000Messages, ThreadsKeepTheirOwnErrors)
{
    QTemporaryDir dir;
    // Each thread has its own settings file, encoder, packets and result string, which leaves the
    // kit's message handling as the place where texts could mix. The invalid order value makes the
    // encodes fail with a text that quotes it, and twenty rounds let the threads overlap. Only the
    // last message is kept.
    auto run = [&](const char *bad, QString *msg) {
        const QString path = dir.filePath(QString::fromLatin1(bad) + ".txt");
        tavrel::test::writeAll(path, QByteArray("Sdims={16,16} Sprecision=12 Corder=") + bad);
        myjp2k drv(1, nullptr, nullptr);
        for (int i = 0; i < 20; ++i) {
            CPacket p;
            j2test::rgbPacket(p, 16, 16);
            *msg = j2test::encode(drv, p, 16, 16, 1.0f, 1000, path).message;
        }
    };
    QString a, b;
    std::thread ta(run, "AAAA", &a), tb(run, "BBBB", &b);
    // Both joins must come before a and b are read and before the temporary directory goes out of
    // scope.
    ta.join();
    tb.join();
    EXPECT_TRUE(a.startsWith("Debug: ")) << a.toStdString();
    EXPECT_TRUE(a.contains("AAAA")) << a.toStdString();
    EXPECT_FALSE(a.contains("BBBB")) << a.toStdString();
    EXPECT_TRUE(b.contains("BBBB")) << b.toStdString();
    EXPECT_FALSE(b.contains("AAAA")) << b.toStdString();
}

TEST(Jpeg2000Messages, MissingDimensionsFailWithTheReaderText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("jp2k_settings.txt");
    // Leaves out Sdims, which the settings in ThreadsKeepTheirOwnErrors do supply, so the failure
    // comes from the missing dimensions.
    tavrel::test::writeAll(path, "Clayers=1 -rate 2");
    myjp2k drv(1, nullptr, nullptr);
    CPacket p;
    j2test::rgbPacket(p, 16, 16);
    auto e = j2test::encode(drv, p, 16, 16, 1.0f, 1000, path);
    EXPECT_EQ(e.rc, -1);
    const QString &msg = e.message;
    EXPECT_TRUE(msg.startsWith("Debug: To use the raw image input file format")) << msg.toStdString();
    EXPECT_FALSE(msg.contains('\n'));
}

TEST(Jpeg2000Messages, NonPositiveRateIsAKitError)
{
    myjp2k drv(1, nullptr, nullptr);
    CPacket p;
    j2test::rgbPacket(p, 32, 32);
    // The picture and limit are ordinary, so the zero rate is the only cause of the failure.
    auto e = j2test::encode(drv, p, 32, 32, 0.0f, 1000);
    EXPECT_EQ(e.rc, -1);
    EXPECT_TRUE(e.message.startsWith("Debug: ")) << e.message.toStdString();
}

} // namespace

namespace {

TEST(Jpeg2000Strip, CommentSegmentIsCutOnlyInsideTheFirstKilobyte)
{
    // Four leading bytes come before SOC. The comment is 2 marker bytes plus a length of 5, which
    // counts itself, so 7 bytes go: 20 - 4 - 7 leaves the 9 bytes expected below.
    j2test::Bytes out = {1, 2, 3, 4, 0xFF, 0x4F, 0xFF, 0x51, 7, 0xFF, 0x64, 0, 5, 'a', 'b', 'c', 0xFF, 0x90, 9, 9};
    j2test::Bytes dest(64);
    uint64_t n = myjp2k::stripCodestream(out.data(), out.size(), 4, dest.data());
    EXPECT_EQ(j2test::Bytes(dest.begin(), dest.begin() + long(n)),
        (j2test::Bytes{0xFF, 0x4F, 0xFF, 0x51, 7, 0xFF, 0x90, 9, 9}));
    // A comment whose SOT lies past the first 1,024 bytes stays.
    j2test::Bytes far = out;
    // Puts 1,100 zeros between the comment and SOT, which moves SOT from index 16 to 1116. The
    // expected output is then everything after the four leading bytes, comment included.
    far.insert(far.begin() + 16, 1100, 0x00);
    dest.assign(far.size(), 0);
    n = myjp2k::stripCodestream(far.data(), far.size(), 4, dest.data());
    EXPECT_EQ(j2test::Bytes(dest.begin(), dest.begin() + long(n)), j2test::Bytes(far.begin() + 4, far.end()));
}

} // namespace

} // namespace encode_test_unit
