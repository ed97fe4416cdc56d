// Codestreams made by OpenJPEG are split into components and joined back;
// the result must decode to the very same samples as the original.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "jp2k.h"
#include "opj_util.h"
#include "raw_frame.h"

namespace jp2k_openjpeg_test_unit {

using namespace jp2ktest;

namespace {

using Bytes = std::vector<uint8_t>;

struct Split {
    Bytes y, cbcr;
};

// Cuts one component type out of a codestream; empty on failure.
Bytes getComponent(Bytes cs, int type)
{
    // cs is a by-value copy, so the library gets a writable pointer while the caller's bytes stay
    // as they were.
    jp2k_frame *f = jp2k_frame_create();
    // jp2k_frame_get_component() is given no buffer size, so the buffer has the library's full
    // frame size and is cut to the returned length afterwards.
    Bytes out(JP2K_FRAME_BUFFER_SIZE);
    // Staying 0 when the open fails turns the resize below into an empty result.
    int n = 0;
    if (jp2k_frame_open_memory(f, cs.data(), int(cs.size()), 0) == 0)
        n = jp2k_frame_get_component(f, out.data(), type);
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
    out.resize(size_t(n));
    return out;
}

// Holds only a pointer, so the component's bytes must outlive the call to join().
struct Part {
    const Bytes *data;
    int type;
};

// Joins components into one codestream; empty on failure.
Bytes join(int sampling, int srcType, const std::vector<Part> &parts, int destType = jp2k_J2C,
           int extraSot = 1)
{
    Bytes out(JP2K_FRAME_BUFFER_SIZE);
    jp2k_frame *f = jp2k_frame_create();
    int n = -1;
    // The last argument of the open call is 1 for writing and 0 for reading. Source type, sampling
    // and destination settings are all made before the first component is put; the first failing
    // call skips the rest.
    if (jp2k_frame_open_memory(f, out.data(), int(out.size()), 1) == 0 &&
        jp2k_frame_set_src_frame_type(f, srcType) == 0 && jp2k_frame_set_sampling_factor(f, sampling) == 0 &&
        jp2k_frame_set_dest_frame_type(f, destType) == 0 && jp2k_frame_set_dest_add_extra_SOT(f, extraSot) == 0) {
        bool ok = true;
        // Once a part is refused, ok stays false and the short circuit keeps the later parts from
        // being put.
        for (const Part &p : parts)
            ok = ok && jp2k_frame_put_component(f, p.data->data(), int(p.data->size()), p.type) == 0;
        // Closing is what yields the codestream and its length. It runs even after a refused part,
        // so the frame is closed before it is destroyed; the length is then thrown away through n
        // = -1.
        n = jp2k_frame_close(f);
        if (!ok)
            n = -1;
    } else {
        jp2k_frame_close(f);
    }
    jp2k_frame_destroy(f);
    if (n <= 0)
        return {};
    out.resize(size_t(n));
    return out;
}

// Decoding is the slow part: each original is decoded once per process.
const Decoded &decodedOriginal(const Bytes &original)
{
    static std::map<const Bytes *, Decoded> done;
    auto it = done.find(&original);
    if (it == done.end())
        it = done.emplace(&original, decode(original)).first;
    // std::map does not move its nodes, so the returned reference stays valid while further
    // originals are added.
    return it->second;
}

// A failed ASSERT leaves only this helper, so the calling test still runs its remaining checks.
void expectSameDecode(const Bytes &original, const Bytes &rebuilt)
{
    const Decoded &a = decodedOriginal(original);
    Decoded b = decode(rebuilt);
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // Must hold before the loop, which indexes b.planes with a's count.
    ASSERT_EQ(a.planes.size(), b.planes.size());
    EXPECT_EQ(a.dx, b.dx);
    // Comparing inside EXPECT_TRUE keeps a failure message down to the component number instead of
    // printing whole planes of samples.
    for (size_t c = 0; c < a.planes.size(); ++c)
        EXPECT_TRUE(a.planes[c] == b.planes[c]) << "component " << c << " differs";
}

const Bytes &hd422()
{
    // Encoded on the first call and shared by the tests of this process, hence the const reference
    // handed out.
    static Bytes cs = [] {
        EncodeOptions o; // 1920 x 1080 4:2:2, CPRL, 1 layer, 128 x 32, 9/7
        return encode(o);
    }();
    return cs;
}

// A smaller high-definition picture for the variants.
const Bytes &hd720()
{
    static Bytes cs = [] {
        // Apart from size and rate the defaults of hd422() apply, so the picture is 4:2:2 as well.
        EncodeOptions o;
        o.width = 1280;
        o.height = 720;
        o.rate = 20;
        return encode(o);
    }();
    return cs;
}

// Marker codes of a codestream's main header and tile-part headers, in order.
std::vector<unsigned> markerWalk(const Bytes &cs)
{
    // The walk hops from marker to marker by the lengths in the stream and does not look into
    // packet data.
    std::vector<unsigned> codes;
    size_t p = 0;
    while (p + 2 <= cs.size()) {
        unsigned code = unsigned(cs[p] << 8 | cs[p + 1]);
        codes.push_back(code);
        if (code == 0xFF4F) {
            p += 2;
        } else if (code == 0xFF90) {
            // Psot sits behind the marker, Lsot and Isot, two bytes each, hence offset 6. It
            // counts from the first byte of the SOT marker, so adding it to p lands on the next
            // tile-part or on EOC. 0xFF93 is listed for each SOT without being read.
            uint32_t psot = uint32_t(cs[p + 6]) << 24 | uint32_t(cs[p + 7]) << 16 | uint32_t(cs[p + 8]) << 8 | cs[p + 9];
            codes.push_back(0xFF93);
            p += psot;
        } else if (code == 0xFFD9) {
            break;
        } else {
            // A segment's length field counts itself but not the marker: a COM with length 40
            // moves p by 42.
            p += 2 + size_t(cs[p + 2] << 8 | cs[p + 3]);
        }
    }
    return codes;
}

} // namespace

// Goes the whole way round: split, decode each part alone, join, decode, then split the joined
// stream again.
TEST(Jp2kOpenJpeg, Hd422SplitsAndJoinsBackToTheSamePicture)
{
    const Bytes &cs = hd422();
    ASSERT_FALSE(cs.empty());
    Bytes y = getComponent(cs, jp2k_HD_Y);
    Bytes cbcr = getComponent(cs, jp2k_HD_CbCr);
    ASSERT_FALSE(y.empty());
    ASSERT_FALSE(cbcr.empty());

    // Each part is a standalone codestream of its own.
    Decoded dy = decode(y), dc = decode(cbcr);
    const Decoded &d0 = decodedOriginal(cs);
    ASSERT_TRUE(dy.ok);
    ASSERT_TRUE(dc.ok);
    // The plane counts are asserted because the comparisons below index into both vectors.
    ASSERT_EQ(dy.planes.size(), 1u);
    ASSERT_EQ(dc.planes.size(), 2u);
    EXPECT_TRUE(dy.planes[0] == d0.planes[0]);
    // An extracted part numbers its components from 0, so planes 0 and 1 of the CbCr part are
    // components 1 and 2 of the original.
    EXPECT_TRUE(dc.planes[0] == d0.planes[1]);
    EXPECT_TRUE(dc.planes[1] == d0.planes[2]);

    Bytes joined = join(jp2k_HD_422, jp2k_J2C, {{&y, jp2k_HD_Y}, {&cbcr, jp2k_HD_CbCr}});
    ASSERT_FALSE(joined.empty());
    expectSameDecode(cs, joined);

    // SOC, SIZ, COD, QCD, COM, TLM, PLM, then the Y and the CbCr tile-parts.
    std::vector<unsigned> want = {0xFF4F, 0xFF51, 0xFF52, 0xFF5C, 0xFF64, 0xFF55, 0xFF57,
                                  0xFF90, 0xFF93, 0xFF90, 0xFF93, 0xFFD9};
    EXPECT_EQ(markerWalk(joined), want);

    // The joined codestream reads back and splits again to the same parts.
    EXPECT_EQ(getComponent(joined, jp2k_HD_Y), y);
    // Byte equality is stricter than equal samples: nothing that joining adds or rearranges may
    // show in an extracted part.
    EXPECT_EQ(getComponent(joined, jp2k_HD_CbCr), cbcr);
}

// With extraSot 0 the Y and CbCr data share a single tile-part, and the main header carries a TLM
// but no PLM.
TEST(Jp2kOpenJpeg, JoinWithoutExtraTilePartHeadersIsOneTilePart)
{
    const Bytes &cs = hd720();
    Bytes y = getComponent(cs, jp2k_HD_Y);
    Bytes cbcr = getComponent(cs, jp2k_HD_CbCr);
    Bytes joined = join(jp2k_HD_422, jp2k_J2C, {{&y, jp2k_HD_Y}, {&cbcr, jp2k_HD_CbCr}}, jp2k_J2C, 0);
    ASSERT_FALSE(joined.empty());
    std::vector<unsigned> want = {0xFF4F, 0xFF51, 0xFF52, 0xFF5C, 0xFF64, 0xFF55, 0xFF90, 0xFF93, 0xFFD9};
    EXPECT_EQ(markerWalk(joined), want);
    expectSameDecode(cs, joined);
}

TEST(Jp2kOpenJpeg, Jp2DestinationDecodes)
{
    const Bytes &cs = hd720();
    Bytes y = getComponent(cs, jp2k_HD_Y);
    Bytes cbcr = getComponent(cs, jp2k_HD_CbCr);
    Bytes jp2 = join(jp2k_HD_422, jp2k_J2C, {{&y, jp2k_HD_Y}, {&cbcr, jp2k_HD_CbCr}}, jp2k_JP2);
    // The boxes in front of the codestream take 85 bytes, so a larger size means that codestream
    // bytes follow them.
    ASSERT_GT(jp2.size(), 85u);
    expectSameDecode(cs, jp2);
    // The JP2 file reads back as a frame too.
    EXPECT_EQ(getComponent(jp2, jp2k_HD_Y), y);
}

TEST(Jp2kOpenJpeg, Hd444JoinsThreeTileParts)
{
    EncodeOptions o;
    // Chroma at full width makes the picture 4:4:4, where Cb and Cr are cut out and joined as
    // separate parts.
    o.chromaDx = 1;
    o.width = 1280;
    o.height = 720;
    Bytes cs = encode(o);
    ASSERT_FALSE(cs.empty());
    Bytes y = getComponent(cs, jp2k_HD_Y), cb = getComponent(cs, jp2k_HD_Cb), cr = getComponent(cs, jp2k_HD_Cr);
    ASSERT_FALSE(cr.empty());
    Bytes joined = join(jp2k_HD_444, jp2k_J2C, {{&y, jp2k_HD_Y}, {&cb, jp2k_HD_Cb}, {&cr, jp2k_HD_Cr}});
    ASSERT_FALSE(joined.empty());
    expectSameDecode(cs, joined);
    // One 0xFF90, 0xFF93 pair for each of the three parts, in the order Y, Cb, Cr.
    std::vector<unsigned> want = {0xFF4F, 0xFF51, 0xFF52, 0xFF5C, 0xFF64, 0xFF55, 0xFF57, 0xFF90,
                                  0xFF93, 0xFF90, 0xFF93, 0xFF90, 0xFF93, 0xFFD9};
    EXPECT_EQ(markerWalk(joined), want);
}

// join() leaves extraSot at 1 here, yet an SD frame gets one tile-part because its three
// components arrive as one part. Unlike the HD join with extraSot 0, it does have a PLM.
TEST(Jp2kOpenJpeg, SdFrameIsRewrittenWithOneTilePart)
{
    EncodeOptions o;
    o.width = 720;
    o.height = 576;
    o.precision = 10;
    o.resolutions = 5;
    Bytes cs = encode(o);
    ASSERT_FALSE(cs.empty());
    Bytes all = getComponent(cs, jp2k_SD_YCbCr);
    ASSERT_FALSE(all.empty());
    Bytes joined = join(jp2k_SD, jp2k_J2C, {{&all, jp2k_SD_YCbCr}});
    ASSERT_FALSE(joined.empty());
    expectSameDecode(cs, joined);
    std::vector<unsigned> want = {0xFF4F, 0xFF51, 0xFF52, 0xFF5C, 0xFF64, 0xFF55, 0xFF57, 0xFF90, 0xFF93, 0xFFD9};
    EXPECT_EQ(markerWalk(joined), want);
}

TEST(Jp2kOpenJpeg, RawCodeBlockFramesJoinToTheSamePicture)
{
    const Bytes &cs = hd422();
    // Y without, CbCr with the devices' 16-byte stream header.
    Bytes y = rawFrameFrom(cs, jp2k_HD_Y);
    Bytes cbcr = rawFrameFrom(cs, jp2k_HD_CbCr, true);
    ASSERT_FALSE(y.empty());
    ASSERT_FALSE(cbcr.empty());
    // The packet headers are built anew from the code-block table, so the check is on decoded
    // samples and not on bytes.
    Bytes joined = join(jp2k_HD_422, jp2k_ADV2x2_RAW, {{&y, jp2k_HD_Y}, {&cbcr, jp2k_HD_CbCr}});
    ASSERT_FALSE(joined.empty());
    expectSameDecode(cs, joined);
}

TEST(Jp2kOpenJpeg, CodestreamsOutsideTheLayoutAreRefused)
{
    struct Case {
        const char *name;
        void (*change)(EncodeOptions &);
        int rc;
        // First line on stderr after the function prefix, newline included. The numbers are the
        // codes from the COD segment: 4x4 stands for 64 x 64 since 64 = 2^(4 + 2), and wavelet 1
        // is the reversible 5/3.
        const char *line;
    } cases[] = {
        {"two tiles", [](EncodeOptions &o) { o.tileWidth = 176, o.tileHeight = 288; }, JP2K_EUNSUPPORTED,
         "Unsupported file::Several tiles or image offsets not supported.\n"},
        {"two layers", [](EncodeOptions &o) { o.layers = 2; }, JP2K_EUNSUPPORTED,
         "Unsupported file::Wrong number of layers (2).\n"},
        {"LRCP", [](EncodeOptions &o) { o.progression = 0; }, JP2K_EUNSUPPORTED,
         "Unsupported file::Wrong progression order (0).\n"},
        {"64 x 64 blocks", [](EncodeOptions &o) { o.cblkWidth = 64, o.cblkHeight = 64; }, JP2K_EUNSUPPORTED,
         "Unsupported file::Wrong codeblock dimensions (4x4).\n"},
        {"5/3", [](EncodeOptions &o) { o.irreversible = false; }, JP2K_EUNSUPPORTED,
         "Unsupported file::Unsupported wavelet type (1).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EncodeOptions o;
        // The two-tile case depends on this size: tiles of 176 x 288 cut 352 x 288 into exactly
        // two.
        o.width = 352;
        o.height = 288;
        o.resolutions = 4;
        o.rate = 40;
        c.change(o);
        Bytes cs = encode(o);
        ASSERT_FALSE(cs.empty());
        jp2k_frame *f = jp2k_frame_create();
        testing::internal::CaptureStderr();
        EXPECT_EQ(jp2k_frame_open_memory(f, cs.data(), int(cs.size()), 0), c.rc);
        std::string err = testing::internal::GetCapturedStderr();
        // Only the first line counts; callers may log more after it. With no newline at all, npos
        // + 1 wraps to 0 and the empty string fails the comparison.
        EXPECT_EQ(err.substr(0, err.find('\n') + 1),
                  std::string("JP2K::Error::jp2k_frame_parse_j2c_main_header()::") + c.line);
        jp2k_frame_destroy(f);

        // The same codestream given as a component is refused as well.
        Bytes out(1 << 20);
        f = jp2k_frame_create();
        jp2k_frame_open_memory(f, out.data(), int(out.size()), 1);
        jp2k_frame_set_src_frame_type(f, jp2k_J2C);
        jp2k_frame_set_sampling_factor(f, jp2k_SD);
        testing::internal::CaptureStderr();
        // Any negative code will do here, and the captured text is dropped just to keep the log
        // quiet.
        EXPECT_LT(jp2k_frame_put_component(f, cs.data(), int(cs.size()), jp2k_SD_YCbCr), 0);
        testing::internal::GetCapturedStderr();
        jp2k_frame_close(f);
        jp2k_frame_destroy(f);
    }
}

} // namespace jp2k_openjpeg_test_unit
