// Header parsing: boxes, marker walk, the checks against the supported
// layout with their codes and texts, and component headers of a writing frame.
#include <gtest/gtest.h>

#include <string>

#include "jp2k_internal.h"
#include "jp2k_testutil.h"

namespace jp2k_header_test_unit {

using namespace jp2ktest;

namespace {

// Holds copies of the frame's fields, since the frame itself is gone by the time a test looks at
// them.
struct Opened {
    int rc;
    std::string err;
    int progressionOrder;
    int samplingFactor;
    int headerLength;
};

// Opens the bytes as a reading frame and gathers the code, the messages and a few parsed fields.
// The parameter is taken by value, so the frame works on a writable copy that lives until the
// frame is destroyed. The fields are filled in after a refusal too, when they show how far parsing
// came.
Opened openRead(Bytes cs)
{
    jp2k_frame *f = jp2k_frame_create();
    testing::internal::CaptureStderr();
    int rc = jp2k_frame_open_memory(f, cs.data(), int(cs.size()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    Opened o{rc, err, f->progressionOrder, f->samplingFactor, f->headerLength};
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
    return o;
}

// Without a newline, find gives npos, and npos + 1 wraps to 0, so the result is empty. A call that
// printed nothing therefore fails the comparison with an expected line.
std::string firstLine(const std::string &s)
{
    return s.substr(0, s.find('\n') + 1);
}

// The change is a plain function pointer, so the lambdas in the table can't capture anything. The
// line leaves out the common prefix kMain but includes the newline, because firstLine keeps it.
struct Refusal {
    const char *name;
    void (*change)(Header &);
    int rc;
    const char *line;
};

const std::string kMain = "JP2K::Error::jp2k_frame_parse_j2c_main_header()::";

} // namespace

TEST(Jp2kHeader, SupportedLayoutIsAccepted)
{
    Header h; // 1920 x 1080, XRsiz 1 2 2, 5 levels, CPRL, 1 layer, 128 x 32, 9/7
    Bytes cs = codestream(h);
    jp2k_frame *f = jp2k_frame_create();
    ASSERT_EQ(jp2k_frame_open_memory(f, cs.data(), int(cs.size()), 0), 0);
    EXPECT_EQ(f->components, 3);
    EXPECT_EQ(f->samplingFactor, jp2k_HD_422);
    // Five levels give six resolutions.
    EXPECT_EQ(f->resolutions, 6);
    EXPECT_EQ(f->bitDepth, 8);
    EXPECT_EQ(f->codeBlockSize, 3);
    EXPECT_EQ(f->transform, 0);
    EXPECT_EQ(f->quantStyle, 2);
    EXPECT_EQ(f->guardBits, 2);
    EXPECT_EQ(f->stepSizes[0], 0x4000);
    // Style 2 carries one step size for each subband. Five levels have 3 * 5 + 1 = 16 subbands, so
    // 15 is the last index, and the test stream numbers its step sizes upwards from 0x4000.
    EXPECT_EQ(f->stepSizes[15], 0x400F);
    EXPECT_EQ(f->tileParts, 1);
    // Main header and SOT ... SOD; then six one-byte packets per component.
    size_t hdr = cs.size() - 18 - 2;
    EXPECT_EQ(f->headerLength, int(hdr));
    EXPECT_EQ(f->dataLength, 18);
    for (int c = 0; c < 3; ++c) {
        // The CPRL order keeps all packets of a component together, so each component is one
        // unbroken range. With 6 bytes each, they start at hdr, hdr + 6 and hdr + 12, which adds
        // up to the 18 bytes of data.
        EXPECT_EQ(f->component[c].offset, int(hdr) + 6 * c);
        EXPECT_EQ(f->component[c].size, 6);
        EXPECT_EQ(f->component[c].packetLengths[5], 1);
    }
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
}

TEST(Jp2kHeader, SamplingFactors)
{
    Header h;
    h.xrsiz = {1, 1, 1};
    // The colour transform works across three components of equal size, which is why it is tried
    // with 4:4:4.
    h.mct = 1;
    EXPECT_EQ(openRead(codestream(h)).samplingFactor, jp2k_HD_444);
    {
        // Opened doesn't carry the colour transform, so this check needs a frame of its own.
        Bytes cs = codestream(h);
        jp2k_frame *f = jp2k_frame_create();
        ASSERT_EQ(jp2k_frame_open_memory(f, cs.data(), int(cs.size()), 0), 0);
        EXPECT_EQ(jp2k_frame_get_color_xform(f), 1);
        jp2k_frame_close(f);
        jp2k_frame_destroy(f);
    }
    // The transform has to go before the stream is reduced to one component, and ssiz is shortened
    // along with xrsiz because both hold one entry per component.
    h.mct = 0;
    h.xrsiz = {1};
    h.ssiz = {7};
    EXPECT_EQ(openRead(codestream(h)).samplingFactor, jp2k_HD_MONO);
    h = Header();
    // The subsampling is the same 1 2 2 that gives jp2k_HD_422 at 1920 x 1080; here the picture
    // size makes it jp2k_SD.
    h.width = 720;
    h.height = 576;
    h.levels = 3;
    EXPECT_EQ(openRead(codestream(h)).samplingFactor, jp2k_SD);
    h = Header();
    // 2048 x 1080 is still accepted. The height1081 case below shows that one more row is refused.
    h.width = 2048;
    EXPECT_EQ(openRead(codestream(h)).rc, 0);
}

class Jp2kHeaderRefusal : public testing::TestWithParam<Refusal> {};

// Each case starts from a header that is accepted and makes one change, so the first message has
// to be about that change. The two wrapping messages are searched for in the whole text rather
// than compared, which leaves room for other lines before them.
TEST_P(Jp2kHeaderRefusal, RefusedWithCodeAndText)
{
    const Refusal &r = GetParam();
    Header h;
    r.change(h);
    Opened o = openRead(codestream(h));
    EXPECT_EQ(o.rc, r.rc);
    EXPECT_EQ(firstLine(o.err), kMain + r.line);
    EXPECT_NE(o.err.find("JP2K::Error::jp2k_frame_open_read_memory()::Failed to parse J2C main header.\n"
                         "JP2K::Error::jp2k_frame_open_memory()::Failed to open J2C memory buffer.\n"),
              std::string::npos)
        << o.err;
}

// Some texts print a derived value: 7 levels are reported as 8, the number of resolutions, and an
// Sqcd of 0x40 has 2 guard bits in its top three bits and style 0 below them, hence 0x00. The
// wording doesn't settle the code: the sampling case says Invalid file but returns
// JP2K_EUNSUPPORTED. QCD must follow COD, whose level count says how many subbands there are. The
// names become test names, so they have to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Jp2kHeaderRefusal,
    testing::Values(
        Refusal{"lrcp", [](Header &h) { h.progression = 0; }, JP2K_EUNSUPPORTED,
                "Unsupported file::Wrong progression order (0).\n"},
        Refusal{"layers", [](Header &h) { h.layers = 2; }, JP2K_EUNSUPPORTED,
                "Unsupported file::Wrong number of layers (2).\n"},
        Refusal{"scod", [](Header &h) { h.scod = 1; }, JP2K_EUNSUPPORTED,
                "Unsupported file::Wrong Scod byte (0x01).\n"},
        Refusal{"levels", [](Header &h) { h.levels = 7; }, JP2K_EUNSUPPORTED,
                "Unsupported file::Too many DWT levels (8).\n"},
        Refusal{"cblk", [](Header &h) { h.xcb = 4, h.ycb = 4; }, JP2K_EUNSUPPORTED,
                "Unsupported file::Wrong codeblock dimensions (4x4).\n"},
        Refusal{"modeswitch", [](Header &h) { h.style = 0x08; }, JP2K_EUNSUPPORTED,
                "Unsupported file::Unsupported mode switch (0x08).\n"},
        Refusal{"wavelet53", [](Header &h) { h.wavelet = 1; }, JP2K_EUNSUPPORTED,
                "Unsupported file::Unsupported wavelet type (1).\n"},
        Refusal{"quant", [](Header &h) { h.sqcd = 0x40; }, JP2K_EUNSUPPORTED,
                "Unsupported file::Unsupported quantization style (0x00).\n"},
        Refusal{"height1081", [](Header &h) { h.width = 2048, h.height = 1081; }, JP2K_EUNSUPPORTED,
                "Unsupported file::Dimensions not supported (2048x1081).\n"},
        Refusal{"sampling", [](Header &h) { h.xrsiz = {1, 2, 1}; }, JP2K_EUNSUPPORTED,
                "Invalid file::Wrong sampling factor.\n"},
        Refusal{"bitdepth", [](Header &h) { h.ssiz = {7, 9, 9}; }, JP2K_EINVAL,
                "Invalid file::Not same bitdepth for all components\n"},
        Refusal{"tiles", [](Header &h) { h.tileWidth = 960; }, JP2K_EUNSUPPORTED,
                "Unsupported file::Several tiles or image offsets not supported.\n"},
        Refusal{"components", [](Header &h) { h.xrsiz = {1, 2, 2, 2}, h.ssiz = {7, 7, 7, 7}; },
                JP2K_EUNSUPPORTED, "Unsupported file::Wrong number of components (4).\n"},
        Refusal{"qcdfirst", [](Header &h) { h.qcdFirst = true; }, JP2K_EINVAL,
                "Invalid file::QCD marker segment before COD.\n"}),
    [](const testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

TEST(Jp2kHeader, LrcpLeavesTheOrderFound)
{
    Header h;
    h.progression = 0;
    Bytes cs = codestream(h);
    jp2k_frame *f = jp2k_frame_create();
    testing::internal::CaptureStderr();
    // The parser is called directly on a frame that was not opened, so there is nothing to close.
    // LRCP differs from the CPRL default, which proves that the value came from the stream
    // although the stream was refused.
    EXPECT_EQ(jp2k_frame_parse_j2c_main_header(cs.data(), cs.size(), f), JP2K_EUNSUPPORTED);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(jp2k_frame_get_prog_order(f), jp2k_LRCP);
    jp2k_frame_destroy(f);
}

TEST(Jp2kHeader, NoEndOfCodestream)
{
    Bytes cs = codestream(Header());
    // Drops the two bytes of the EOC marker. The message comes from the open call instead of the
    // main header parser, so this can't be a row of the table above.
    cs.resize(cs.size() - 2);
    Opened o = openRead(cs);
    EXPECT_EQ(o.rc, JP2K_EINVAL);
    EXPECT_EQ(firstLine(o.err), "JP2K::Error::jp2k_frame_open_read_memory()::Invalid file (no EOC marker)\n");
}

TEST(Jp2kHeader, Jp2BoxesCountIntoTheHeaderLength)
{
    Bytes jp2;
    const uint8_t sig[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    jp2.insert(jp2.end(), sig, sig + 12);
    // A box length counts its own 8 header bytes: 20 is those plus brand, version and one
    // compatible brand of 4 bytes each, and 45 is those plus 37 bytes of content.
    be32(jp2, 20);
    text(jp2, "ftypjp2 ");
    be32(jp2, 0);
    text(jp2, "jp2 ");
    be32(jp2, 45);
    text(jp2, "jp2h");
    jp2.resize(jp2.size() + 37, 0); // box contents are not looked at
    Bytes cs = codestream(Header());
    be32(jp2, uint32_t(cs.size() + 8));
    text(jp2, "jp2c");
    jp2.insert(jp2.end(), cs.begin(), cs.end());
    Opened o = openRead(jp2);
    ASSERT_EQ(o.rc, 0) << o.err;
    // The header length is measured from the start of the file. The three boxes take 12 + 20 + 45
    // = 77 bytes and the jp2c box header 8; the codestream adds all but its 18 packet bytes and
    // its EOC.
    EXPECT_EQ(o.headerLength, 77 + 8 + int(cs.size()) - 18 - 2);
}

TEST(Jp2kHeader, BoxLengths)
{
    Bytes b;
    // A length field of 1 means that the real length follows the type as a 64-bit number, written
    // here as two halves, 0 and 40. The header then takes 16 bytes, so 24 of the 40 are content,
    // and that is the length reported. The cursor ends up behind the whole box.
    be32(b, 1);
    text(b, "test");
    be32(b, 0);
    be32(b, 40);
    b.resize(40, 0xAA);
    jp2k_cursor cur{b.data(), b.data() + b.size()};
    jp2k_box box;
    ASSERT_EQ(jp2k_get_next_box(&cur, &box), 0);
    EXPECT_EQ(box.length, 24u);
    EXPECT_EQ(box.extended, 1);
    EXPECT_EQ(box.content, b.data() + 16);
    EXPECT_EQ(cur.p, b.data() + 40);

    struct Bad {
        uint32_t lbox;
        uint64_t xl;
        int rc;
        const char *line;
    } bad[] = {
        {1, 1ull << 32, JP2K_EUNSUPPORTED, "Unsupported file::Box length too long (4294967296).\n"},
        {1, 15, JP2K_EINVAL, "Invalid file::Invalid extra box length (15).\n"},
        {5, 0, JP2K_EINVAL, "Invalid file::Invalid box length (5).\n"},
        {41, 0, JP2K_EINVAL, "Invalid file::Invalid box length (33).\n"},
    };
    // Each buffer is 40 bytes. A 64-bit length of 15 is smaller than its own 16-byte header, and a
    // plain length of 5 is smaller than 8. A length of 41 leaves 33 bytes of content when 32 are
    // there, which is why the text says 33 and not 41.
    for (const Bad &x : bad) {
        Bytes d;
        be32(d, x.lbox);
        text(d, "test");
        be32(d, uint32_t(x.xl >> 32));
        be32(d, uint32_t(x.xl));
        d.resize(40, 0);
        jp2k_cursor c{d.data(), d.data() + d.size()};
        testing::internal::CaptureStderr();
        EXPECT_EQ(jp2k_get_next_box(&c, &box), x.rc);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("JP2K::Error::jp2k_get_next_box()::") + x.line);
    }
}

TEST(Jp2kHeader, MarkerWalkStaysInsideTheData)
{
    // SOC stands alone without a length. The SIZ length 0x0029 is 41 and counts its own two bytes,
    // which leaves the 39 that are missing here.
    const uint8_t d[] = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00};
    jp2k_cursor cur{d, d + sizeof d};
    jp2k_marker m;
    ASSERT_EQ(jp2k_get_next_marker(&cur, &m), 0);
    EXPECT_EQ(m.code, 0xFF4Fu);
    EXPECT_EQ(m.hasLength, 0);
    EXPECT_EQ(jp2k_get_next_marker(&cur, &m), -1) << "SIZ claims 39 bytes, 1 is there";
    // A marker has to begin with 0xFF, so these two bytes are refused although there are enough of
    // them.
    const uint8_t e[] = {0x12, 0x4F};
    jp2k_cursor c2{e, e + 2};
    EXPECT_EQ(jp2k_get_next_marker(&c2, &m), -1);
}

TEST(Jp2kHeader, TruncatedCodestreamsNeverReadPastTheirEnd)
{
    // Every prefix that still ends in FF D9 is refused or accepted, never read past.
    Bytes cs = codestream(Header());
    // The bound leaves out cs.size() - 2, because a cut there with FF D9 added would be the
    // complete codestream again, which opens without error. The longest cut lacks just the last
    // packet byte, and even that has to be refused.
    for (size_t n = 3; n < cs.size() - 2; ++n) {
        Bytes cut(cs.begin(), cs.begin() + long(n));
        cut.push_back(0xFF);
        cut.push_back(0xD9);
        Opened o = openRead(cut);
        EXPECT_LT(o.rc, 0) << n;
    }
}

namespace {

struct PutResult {
    int rc;
    std::string err, out;
};

// Puts one component into a new writing frame. The source type and sampling factor are set first
// because the component's header is checked against them. Both captures end before the close, so
// err and out hold what the put call printed and nothing that closing an incomplete frame may add.
PutResult put(int sampling, int src, Bytes data, int type)
{
    Bytes buffer(1 << 16);
    jp2k_frame *f = jp2k_frame_create();
    jp2k_frame_open_memory(f, buffer.data(), int(buffer.size()), 1);
    jp2k_frame_set_src_frame_type(f, src);
    jp2k_frame_set_sampling_factor(f, sampling);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int rc = jp2k_frame_put_component(f, data.data(), int(data.size()), type);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
    return {rc, err, out};
}

// A luma component on its own, as a 4:2:2 writing frame takes it: one component of 8 bits, with
// the remaining settings left at their defaults.
Header yHeader()
{
    Header h;
    h.xrsiz = {1};
    h.ssiz = {7};
    return h;
}

} // namespace

TEST(Jp2kHeader, ComponentWithoutEndOfCodestreamIsRefusedFirst)
{
    Bytes y = codestream(yHeader());
    y.resize(y.size() - 2);
    PutResult r = put(jp2k_HD_422, jp2k_J2C, y, jp2k_HD_Y);
    EXPECT_EQ(r.rc, JP2K_EINVAL);
    // The whole text is compared, so a missing EOC may produce these two lines and no others.
    EXPECT_EQ(r.err, "JP2K::Error::jp2k_parse_main_header_cmpnt()::Invalid file (no EOC marker)\n"
                     "JP2K::Error::jp2k_frame_put_component()::Failed to parse main header\n");
}

TEST(Jp2kHeader, ComponentTypeAgainstSamplingFactor)
{
    // The checks come in stages. A 4:2:2 frame takes its chroma as one CbCr part, so Cb alone is
    // refused by type; the two 3s in the text are separate numbers that happen to be equal. Type 7
    // doesn't exist. CbCr does fit the sampling factor, so it gets as far as the next function,
    // which finds one component in the stream where that type needs two. The last call shows that
    // the same bytes pass as Y.
    PutResult r = put(jp2k_HD_422, jp2k_J2C, codestream(yHeader()), jp2k_HD_Cb);
    EXPECT_EQ(r.rc, JP2K_EINVAL);
    EXPECT_EQ(firstLine(r.err),
              "JP2K::Error::jp2k_parse_main_header_cmpnt()::Incompatible sampling factor (3) and component type (3)\n");
    r = put(jp2k_HD_422, jp2k_J2C, codestream(yHeader()), 7);
    EXPECT_EQ(firstLine(r.err), "JP2K::Error::jp2k_parse_main_header_cmpnt()::Invalid component type (7)\n");
    r = put(jp2k_HD_422, jp2k_J2C, codestream(yHeader()), jp2k_HD_CbCr);
    EXPECT_EQ(r.rc, JP2K_EINVAL);
    EXPECT_EQ(firstLine(r.err), "JP2K::Error::jp2k_parse_main_header_j2cfile()::Component type (5) and "
                                "number of components (1) don't match.\n");
    EXPECT_EQ(put(jp2k_HD_422, jp2k_J2C, codestream(yHeader()), jp2k_HD_Y).rc, 0);
}

TEST(Jp2kHeader, ComponentOutsideTheLayoutKeepsTheOrderFound)
{
    Header h = yHeader();
    // The frame is gone when put returns, so the order found in the stream shows in the message
    // alone, as the value 2.
    h.progression = jp2k_RPCL;
    PutResult r = put(jp2k_HD_422, jp2k_J2C, codestream(h), jp2k_HD_Y);
    EXPECT_EQ(r.rc, JP2K_EUNSUPPORTED);
    EXPECT_EQ(firstLine(r.err), "JP2K::Error::jp2k_parse_main_header_j2cfile()::Unsupported file::Wrong "
                                "progression order (2).\n");
}

TEST(Jp2kHeader, RawFrameWithPptContentIsRefused)
{
    Header h = yHeader();
    h.levels = 0;
    Bytes raw = mainHeader(h);
    be16(raw, 0xFF61);
    // The segment length of 6 counts its own two bytes, so the four zero bytes after it are
    // content.
    be16(raw, 6);
    be32(raw, 0);
    // The EOC marker is needed so that the PPT segment, and not a missing end, is what gets
    // refused.
    be16(raw, 0xFFD9);
    PutResult r = put(jp2k_HD_422, jp2k_ADV2x2_RAW, raw, jp2k_HD_Y);
    EXPECT_EQ(r.rc, JP2K_EUNSUPPORTED);
    EXPECT_EQ(r.err, "JP2K::Error::jp2k_parse_main_header_rawfile()::Unsupported::PPT marker segment in RAW mode.\n"
                     "JP2K::Error::jp2k_parse_main_header_rawfile()::Failed to parse RAW file main header.\n"
                     "JP2K::Error::jp2k_frame_put_component()::Failed to parse main header\n");
}

TEST(Jp2kHeader, DevicesStreamHeaderIsDropped)
{
    Bytes y = codestream(yHeader());
    // The prefix is 16 bytes long, four fixed ones and twelve that just count up, so the
    // codestream proper starts at byte 16.
    Bytes adv = {0xFF, 0xFF, 0xFF, 0xF1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    adv.insert(adv.end(), y.begin(), y.end());
    PutResult r = put(jp2k_HD_422, jp2k_J2C, adv, jp2k_HD_Y);
    EXPECT_EQ(r.rc, 0) << r.err;
    // Dropping the prefix is reported on standard output, not as an error, which is why put
    // captures the two outputs separately.
    EXPECT_EQ(r.out, "JP2K::Info::jp2k_parse_main_header_cmpnt()::Found ADV2x2 header. Dropped.\n");
}

} // namespace jp2k_header_test_unit
