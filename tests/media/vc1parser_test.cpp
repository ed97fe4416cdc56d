#include "media/clipmxf.h"
#include "media/vc1parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace vc1parser_test_unit {

namespace {

struct Bits {
    std::vector<uint8_t> bytes;
    int bit = 0;
    Bits &u(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bit % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> (bit % 8));
            ++bit;
        }
        return *this;
    }
    // Stuffing to the byte boundary: a 1 and zeros.
    std::vector<uint8_t> done()
    {
        u(1, 1);
        while (bit % 8)
            u(0, 1);
        return bytes;
    }
};

// Start code and the payload with emulation prevention bytes inserted.
std::vector<uint8_t> unit(uint8_t suffix, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> out = {0, 0, 1, suffix};
    int zeros = 0;
    for (uint8_t b : payload) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

struct SeqParams {
    int profile = 3; // advanced
    int level = 2;
    int colordiff = 1;
    bool interlace = false;
    bool displayExt = true;
    int aspect = 15;
    int frameRateInd = 0;
};

// Advanced-profile sequence header, field by field.
std::vector<uint8_t> sequenceHeader(const SeqParams &p)
{
    Bits b;
    b.u(p.profile, 2).u(p.level, 3).u(p.colordiff, 2).u(3, 3).u(31, 5).u(1, 1);
    b.u(959, 12).u(539, 12).u(0, 1).u(p.interlace, 1).u(0, 1).u(0, 1).u(1, 1).u(0, 1);
    b.u(p.displayExt, 1);
    if (p.displayExt) {
        b.u(1919, 14).u(1079, 14).u(1, 1).u(p.aspect, 4);
        if (p.aspect == 15)
            b.u(16, 8).u(9, 8);
        b.u(1, 1).u(p.frameRateInd, 1);
        if (p.frameRateInd)
            b.u(0xABCD, 16);
        else
            b.u(2, 8).u(2, 4);
        b.u(0, 1); // COLOR_FORMAT_FLAG
    }
    b.u(0, 1); // HRD_PARAM_FLAG
    return unit(0x0F, b.done());
}

std::vector<uint8_t> entryPoint()
{
    Bits b;
    b.u(0, 1).u(1, 1).u(0, 1).u(0x5A, 8).u(1, 2).u(0, 1);
    return unit(0x0E, b.done());
}

// Frame header: FCM when interlaced, then PTYPE, then some payload bytes.
std::vector<uint8_t> frame(const char *ptype, int fcm = -1, size_t extra = 40)
{
    Bits b;
    if (fcm == 0)
        b.u(0, 1);
    else if (fcm > 0)
        b.u(1, 1).u(fcm - 1, 1);
    for (const char *c = ptype; *c; ++c)
        b.u(*c == '1', 1);
    for (size_t i = 0; i < extra; ++i)
        b.u(static_cast<uint32_t>(0x11 * (i % 7)), 8);
    return unit(0x0D, b.done());
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ParserHolder {
    Vc1Parser p;
    ParserHolder() { vc1ParserInit(&p); }
    ~ParserHolder() { vc1ParserFree(&p); }
};

} // namespace

TEST(Vc1Parser, InitialValues)
{
    ParserHolder h;
    EXPECT_FALSE(h.p.sequenceHeader);
    EXPECT_EQ(h.p.profile, 2);
    EXPECT_EQ(h.p.level, 4);
    EXPECT_TRUE(h.p.is420);
    EXPECT_FALSE(h.p.interlace);
    EXPECT_EQ(h.p.window, 0xFFFFFFFFu);
    EXPECT_TRUE(h.p.unit);
    EXPECT_TRUE(h.p.unescaped);
}

TEST(Vc1Parser, SequenceHeaderFields)
{
    struct Case {
        SeqParams seq;
    } cases[4];
    cases[1].seq.interlace = true;
    cases[1].seq.colordiff = 2;
    cases[1].seq.level = 4;
    cases[2].seq.displayExt = false;
    cases[2].seq.level = 0;
    cases[3].seq.aspect = 3;
    cases[3].seq.frameRateInd = 1;
    cases[3].seq.interlace = true;
    for (const Case &c : cases) {
        ParserHolder h;
        const auto data = cat({sequenceHeader(c.seq), entryPoint(), frame("110")});
        ASSERT_EQ(vc1ProbeBuffer(data.data(), data.size(), &h.p), 1);
        EXPECT_TRUE(h.p.sequenceHeader);
        EXPECT_EQ(h.p.profile, c.seq.profile);
        EXPECT_EQ(h.p.level, c.seq.level);
        EXPECT_EQ(h.p.is420, c.seq.colordiff == 1);
        EXPECT_EQ(h.p.interlace, c.seq.interlace);
        EXPECT_FALSE(h.p.unit); // probing frees the buffers
    }
}

TEST(Vc1Parser, SequenceHeaderNeedsAFollowingStartCode)
{
    const auto seq = sequenceHeader(SeqParams{});
    ParserHolder h;
    vc1ParserFeed(seq.data(), seq.size(), &h.p);
    EXPECT_FALSE(h.p.sequenceHeader);
    ParserHolder h2;
    EXPECT_EQ(vc1ParseBuffer(seq.data(), seq.size(), &h2.p), 1);
    EXPECT_TRUE(h2.p.sequenceHeader);
}

TEST(Vc1Parser, PictureTypes)
{
    struct Case {
        const char *ptype;
        bool interlace;
        int fcm;
        int type;
    } cases[] = {{"0", false, -1, 2},  {"10", false, -1, 3},  {"110", false, -1, 1},
                 {"1110", false, -1, 3}, {"1111", false, -1, 2}, {"110", true, 0, 1},
                 {"10", true, 1, 3},     {"110", true, 2, 1},     {"0", true, 2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ptype) + (c.interlace ? " interlaced" : ""));
        SeqParams seq;
        seq.interlace = c.interlace;
        ParserHolder h;
        // The packet of the stream's first frame, then one packet per frame.
        const auto first = cat({sequenceHeader(seq), entryPoint(), frame("110", c.interlace ? 0 : -1)});
        ASSERT_EQ(vc1ParseBuffer(first.data(), first.size(), &h.p), 1);
        EXPECT_EQ(h.p.pictureType, 1);
        const auto next = frame(c.ptype, c.interlace ? c.fcm : -1);
        ASSERT_EQ(vc1ParseBuffer(next.data(), next.size(), &h.p), 1);
        EXPECT_FALSE(h.p.sequenceHeader);
        EXPECT_EQ(h.p.pictureType, c.type);
    }
}

TEST(Vc1Parser, DataBeforeSequenceHeaderIsIgnored)
{
    ParserHolder h;
    const auto data = cat({frame("110"), frame("0")});
    vc1ParseBuffer(data.data(), data.size(), &h.p);
    EXPECT_FALSE(h.p.sequenceHeader);
    EXPECT_EQ(h.p.pictureType, 3); // untouched after the reset of the call
    EXPECT_FALSE(h.p.unitOpen);
}

TEST(Vc1Parser, EndOfSequenceStopsCollecting)
{
    ParserHolder h;
    const auto data = cat({sequenceHeader(SeqParams{}), frame("110"), {0, 0, 1, 0x0A}, frame("0"),
                           frame("10"), {0, 0, 1, 0x0A}});
    vc1ParserFeed(data.data(), data.size(), &h.p);
    EXPECT_TRUE(h.p.sequenceHeader);
    EXPECT_EQ(h.p.pictureType, 1);
    EXPECT_FALSE(h.p.collecting);
}

TEST(Vc1Parser, EmulationPreventionBytes)
{
    // INTERLACE is bit 41 of the sequence header payload (mask 0x40 of
    // byte 5). Written 00 00 03 02 00 00 40, the 03 is dropped and byte 5 is
    // 0x40; written 00 00 03 04 00 00 40, the 03 stays and byte 5 is 0x00.
    auto run = [](const std::vector<uint8_t> &payload) {
        ParserHolder h;
        const auto data = cat({{0, 0, 1, 0x0F}, payload, {0, 0, 1, 0x0D, 0x80}});
        vc1ParserFeed(data.data(), data.size(), &h.p);
        return std::make_pair(h.p.sequenceHeader, h.p.interlace);
    };
    EXPECT_EQ(run({0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x40}), std::make_pair(true, true));
    EXPECT_EQ(run({0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x40}), std::make_pair(true, false));
    // 00 00 03 03 00: the first 03 is dropped, the second is data.
    EXPECT_EQ(run({0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x40}), std::make_pair(true, true));
}

TEST(Vc1Parser, UnitSizeLimit)
{
    for (size_t extra : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(extra);
        // Sequence header start code plus payload: a unit of exactly the
        // limit, the start code that ends it is not part of it.
        std::vector<uint8_t> data = {0, 0, 1, 0x0F};
        data.resize(kVc1MaxUnit + extra, 0x55);
        ParserHolder h;
        EXPECT_EQ(vc1ParserFeed(data.data(), data.size(), &h.p), extra ? -1 : 1);
        if (!extra) {
            const uint8_t end[] = {0, 0, 1, 0x0D, 0xC0};
            EXPECT_EQ(vc1ParserFeed(end, 3, &h.p), -1); // the 00 00 01 overflows
        }
        // A probe sizes its buffers to its input but keeps the same limit.
        Vc1Parser probe;
        EXPECT_EQ(vc1ProbeBuffer(data.data(), data.size(), &probe), extra ? -1 : 1);
    }
}

TEST(Vc1Parser, ProbeOfShortInputsFindsTheHeader)
{
    // Inputs from nothing up to a whole sequence header, cut at every byte:
    // the short buffers a probe sizes for them are never overrun.
    const auto seq = sequenceHeader(SeqParams{});
    const auto data = cat({seq, entryPoint()});
    for (size_t n = 0; n <= data.size(); ++n) {
        Vc1Parser probe;
        EXPECT_EQ(vc1ProbeBuffer(data.data(), n, &probe), 1);
        // The header is decoded once the next start code is complete.
        EXPECT_EQ(probe.sequenceHeader, n >= seq.size() + 4) << n;
    }
}

// The decoder of a VC-1 track file is configured with the sequence header
// and entry point that an intra frame carries before its frame start code.
TEST(Vc1SequenceHeaders, TakenFromTheFrontOfAFrame)
{
    const std::vector<uint8_t> seq = sequenceHeader(SeqParams{});
    const std::vector<uint8_t> ep = entryPoint();
    const std::vector<uint8_t> pic = frame("110");
    const std::vector<uint8_t> headers = cat({seq, ep});
    const QByteArray expected(reinterpret_cast<const char *>(headers.data()), int(headers.size()));
    struct Case {
        const char *name;
        std::vector<uint8_t> frame;
        QByteArray headers;
    } cases[] = {
        {"headers_then_frame", cat({seq, ep, pic}), expected},
        {"leading_bytes_skipped", cat({{0x12, 0x00, 0x00}, seq, ep, pic}), expected},
        {"no_frame_start_code", cat({seq, ep}), expected},
        {"frame_only", pic, QByteArray()},
        {"frame_before_headers", cat({pic, seq}), QByteArray(reinterpret_cast<const char *>(seq.data()), int(seq.size()))},
        {"empty", {}, QByteArray()},
        {"cut_start_code", {0x00, 0x00, 0x01}, QByteArray()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vc1SequenceHeaders(c.frame.data(), uint32_t(c.frame.size())), c.headers) << c.name;
}

} // namespace vc1parser_test_unit
