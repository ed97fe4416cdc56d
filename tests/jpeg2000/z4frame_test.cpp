// Z4 device frames against byte vectors written from the frame layout:
// block words, stream headers, declared lengths, swapped payload and the
// block order of two-field frames.
#include "jpeg2000_testutil.h"
#include "opj_util.h"

#include <gtest/gtest.h>

namespace z4frame_test_unit {

namespace {

using j2test::Bytes;

// The i >> 8 term keeps the pattern from repeating every 256 bytes. With seed 3, byte 0 is 3 and
// byte 256 is 4, so data shifted by a whole page shows up in a comparison.
Bytes ramp(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

// One stream's blocks as the layout describes them, swapped payload and all.
std::vector<Bytes> expectedBlocks(const Bytes &stream, uint8_t word, uint8_t marker)
{
    // Every block is 512 bytes. The first holds a 2-byte word, a 16-byte header and 494 payload
    // bytes, and later ones hold the word and 510 payload bytes.
    uint64_t l = stream.size();
    // A length that is a multiple of 4 is declared as it is. Any other length is rounded up with
    // the 16 header bytes counted in: 1001 gives 4 * (1017 / 4 + 1) = 1020, not 1004.
    uint64_t declared = (l + 16) % 4 == 0 ? l : 4 * ((l + 16) / 4 + 1);
    Bytes padded = stream;
    padded.resize(declared, 0);
    std::vector<Bytes> blocks;
    size_t pos = 0;
    bool first = true;
    // The test on first gives an empty stream its header block too.
    while (pos < declared || first) {
        Bytes b = {0, word};
        size_t room = 510;
        if (first) {
            // The count is in 4-byte words, written as two 16-bit halves, high half first, each
            // with its low byte first. For 1000 bytes it is 250, stored as 00 00 FA 00.
            uint32_t wc = uint32_t(declared / 4);
            Bytes h = {0xFF, 0xFF, marker, 0xFF, 0, 0, 0, 0, 4, 1, 2, 0, uint8_t(wc >> 16), uint8_t(wc >> 24),
                uint8_t(wc), uint8_t(wc >> 8)};
            b.insert(b.end(), h.begin(), h.end());
            room = 494;
            first = false;
        }
        Bytes payload(room, 0);
        // Bytes beyond the declared length stay zero, which fills up the last block.
        for (size_t i = 0; i < room && pos + i < declared; ++i)
            payload[i] = padded[pos + i];
        pos += std::min(room, declared - pos);
        // Both room sizes are even, so each payload byte has a partner. The swap covers the zero
        // fill as well, so a last odd data byte moves to the second place of its pair.
        for (size_t i = 0; i + 1 < room; i += 2)
            std::swap(payload[i], payload[i + 1]);
        b.insert(b.end(), payload.begin(), payload.end());
        blocks.push_back(b);
    }
    return blocks;
}

TEST(Jpeg2000Z4, OneStandardDefinitionPicture)
{
    // The 1000 bytes split into 494 in the header block and 506 in the second, which gives two
    // blocks or 1024 bytes.
    myjp2k drv(2, nullptr, nullptr);
    Bytes cs = ramp(1000, 3);
    Bytes out(4096);
    uint64_t len = 0;
    EXPECT_EQ(drv.buildZ4Frame(cs.data(), cs.size(), nullptr, 0, 1, 0, 288, 0, 0, out.data(), &len, out.size()), 0);
    ASSERT_EQ(len, 1024u);
    // The first two bytes are the block word, and the header follows. The fifth argument of
    // buildZ4Frame shows in the marker: 1 gives 0xF0 here, and 0 gives 0xF1 in the next test.
    Bytes head = {0x00, 0x00, 0xFF, 0xFF, 0xF0, 0xFF, 0, 0, 0, 0, 0x04, 0x01, 0x02, 0x00, 0x00, 0x00, 0xFA, 0x00};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), head);
    for (size_t i = 0; i < 494; i += 2) {
        EXPECT_EQ(out[18 + i], cs[i + 1]);
        EXPECT_EQ(out[19 + i], cs[i]);
    }
    EXPECT_EQ(out[512], 0);
    EXPECT_EQ(out[513], 0);
    for (size_t i = 0; i < 506; i += 2) {
        EXPECT_EQ(out[514 + i], cs[494 + i + 1]);
        EXPECT_EQ(out[515 + i], cs[494 + i]);
    }
    // The data of the second block ends at 512 + 2 + 506 = 1020, so the last four bytes are fill.
    EXPECT_EQ(Bytes(out.begin() + 1020, out.begin() + 1024), Bytes(4, 0));
}

TEST(Jpeg2000Z4, OddLengthIsDeclaredRoundedUp)
{
    myjp2k drv(2, nullptr, nullptr);
    Bytes cs = ramp(1001, 9);
    Bytes out(4096);
    uint64_t len = 0;
    EXPECT_EQ(drv.buildZ4Frame(cs.data(), cs.size(), nullptr, 0, 0, 0, 288, 0, 0, out.data(), &len, out.size()), 0);
    EXPECT_EQ(out[4], 0xF1);
    EXPECT_EQ(out[16], 255) << "word count of 1,020 bytes";
    Bytes y1(kJp2kBufferSize), c1(kJp2kBufferSize);
    uint64_t yl = 0, cl = 0;
    // The reader hands back the declared length, not the original one, so a caller sees 1020 -
    // 1001 = 19 zero bytes behind the stream. With a single stream the second buffer stays at
    // length 0.
    ASSERT_EQ(drv.extractZ4Frame(out.data(), len, true, y1.data(), &yl, c1.data(), &cl, nullptr, nullptr, nullptr,
                  nullptr),
        1);
    EXPECT_EQ(Bytes(y1.begin(), y1.begin() + 1001), cs);
    EXPECT_EQ(Bytes(y1.begin() + 1001, y1.begin() + 1020), Bytes(19, 0));
    EXPECT_EQ(cl, 0u);
}

// Two high-definition fields. The streams come from OpenJPEG codestreams
// cut by the codestream library; the block order is the layout's.
TEST(Jpeg2000Z4, TwoHighDefinitionFieldsInterleave)
{
    jp2ktest::EncodeOptions o;
    o.width = 1280;
    o.height = 360;
    o.rate = 20.0f;
    Bytes f1 = jp2ktest::encode(o);
    // Another seed and rate make field 2 differ from field 1, so joining the wrong pair would not
    // pass the comparison of the planes.
    o.seed = 7;
    o.rate = 30.0f;
    Bytes f2 = jp2ktest::encode(o);
    ASSERT_FALSE(f1.empty());
    ASSERT_FALSE(f2.empty());
    myjp2k drv(2, nullptr, nullptr);
    Bytes out(kJp2kBufferSize);
    uint64_t len = 0;
    int64_t pic2 = drv.buildZ4Frame(f1.data(), f1.size(), f2.data(), f2.size(), 1, 0, 360, 0, 0, out.data(), &len);
    ASSERT_GT(pic2, 0);
    EXPECT_EQ(len % 512, 0u);
    EXPECT_FALSE(drv.checkZ4FrameBlocks(out.data(), len)) << "four stream headers";

    // Round trip: the four streams come back in codestream order and the
    // Y and CbCr of field 2 join into a frame OpenJPEG decodes like field 2.
    Bytes y1(kJp2kBufferSize), c1(kJp2kBufferSize), y2(kJp2kBufferSize), c2(kJp2kBufferSize);
    uint64_t l1 = 0, l2 = 0, l3 = 0, l4 = 0;
    ASSERT_EQ(drv.extractZ4Frame(out.data(), len, true, y1.data(), &l1, c1.data(), &l2, y2.data(), &l3, c2.data(),
                  &l4),
        1);
    Bytes joined(kJp2kBufferSize);
    uint64_t jl = 0;
    QString msg;
    // The second true after the buffer size asks for the second picture; the standard-definition
    // test below passes pair == 1 in that place.
    ASSERT_EQ(myjp2k::joinComponents(&drv, msg, false, out.data(), len, false, joined.data(), jl,
                  joined.size(), true, true, nullptr, 0, nullptr, 0, false, 8, 0, 0),
        1)
        << msg.toStdString();
    // Decoded planes are compared instead of bytes, so the joined codestream need not be laid out
    // exactly like f2.
    auto a = jp2ktest::decode(f2);
    auto b = jp2ktest::decode(joined.data(), jl);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.planes, b.planes);
}

TEST(Jpeg2000Z4, BlockOrderOfTwoFieldsFollowsTheTurns)
{
    // Streams of 3,000 / 2,000 / 2,500 / 1,500 bytes through the
    // two-picture block writer, against the frame built by hand.
    const Bytes y1 = ramp(3000, 1), c1 = ramp(2000, 2), y2 = ramp(2500, 3), c2 = ramp(1500, 4);
    // The second argument is the block word: 0 for the Y streams and 1 for the C streams. It does
    // not tell field 1 from field 2; only the position in the frame does.
    auto b1 = expectedBlocks(y1, 0, 0xF0), b2 = expectedBlocks(c1, 1, 0xF0), b3 = expectedBlocks(y2, 0, 0xF0),
         b4 = expectedBlocks(c2, 1, 0xF0);
    // The counts follow from 494 + n * 510. For 3000 bytes five further blocks are needed (3044),
    // for 2000 three (2024), for 2500 four (2534) and for 1500 two (1514).
    ASSERT_EQ(b1.size(), 6u);
    ASSERT_EQ(b2.size(), 4u);
    ASSERT_EQ(b3.size(), 5u);
    ASSERT_EQ(b4.size(), 3u);
    Bytes pad(512, 0);
    pad[1] = 1;
    // Y1 h, C2 h, Y1, C2, Y1, C2, Y1, Y2 h, C1 h, Y2, C1, Y2, C1, Y2, C1, Y2, Y1, pad 00 01, Y1.
    std::vector<Bytes> order = {b1[0], b4[0], b1[1], b4[1], b1[2], b4[2], b1[3], b3[0], b2[0], b3[1], b2[1], b3[2],
        b2[2], b3[3], b2[3], b3[4], b1[4], pad, b1[5]};
    Bytes frame;
    for (const Bytes &b : order)
        frame.insert(frame.end(), b.begin(), b.end());
    // The four streams give 6 + 4 + 5 + 3 = 18 blocks, and one padding block makes 19.
    ASSERT_EQ(frame.size(), 19u * 512);
    const uint8_t *streams[4] = {y1.data(), c1.data(), y2.data(), c2.data()};
    const uint64_t lengths[4] = {y1.size(), c1.size(), y2.size(), c2.size()};
    // The buffer holds exactly the expected frame, so a writer that needs one block more cannot
    // succeed.
    Bytes built(19 * 512);
    uint64_t builtLength = 0;
    // The returned 4096 is a byte offset inside the frame, the start of block 8 counted from zero.
    EXPECT_EQ(myjp2k::writeZ4Blocks(streams, lengths, true, 1, built.data(), &builtLength, built.size()), 4096);
    EXPECT_EQ(builtLength, frame.size());
    EXPECT_EQ(built, frame);
    // Reading it back with four buffers yields the four streams.
    myjp2k drv(2, nullptr, nullptr);
    Bytes o1(kJp2kBufferSize), o2(kJp2kBufferSize), o3(kJp2kBufferSize), o4(kJp2kBufferSize);
    uint64_t l1 = 0, l2 = 0, l3 = 0, l4 = 0;
    ASSERT_EQ(drv.extractZ4Frame(frame.data(), frame.size(), true, o1.data(), &l1, o2.data(), &l2, o3.data(), &l3,
                  o4.data(), &l4),
        1);
    EXPECT_EQ(Bytes(o1.begin(), o1.begin() + 3000), y1);
    EXPECT_EQ(Bytes(o2.begin(), o2.begin() + 2000), c1);
    EXPECT_EQ(Bytes(o3.begin(), o3.begin() + 2500), y2);
    EXPECT_EQ(Bytes(o4.begin(), o4.begin() + 1500), c2);
}

TEST(Jpeg2000Z4, TwoStandardDefinitionFields)
{
    myjp2k drv(2, nullptr, nullptr);
    Bytes f1 = ramp(1000, 5), f2 = ramp(3000, 6);
    Bytes out(65536);
    uint64_t len = 0;
    int64_t pic2 = drv.buildZ4Frame(f1.data(), f1.size(), f2.data(), f2.size(), 1, 0, 240, 0, 0, out.data(), &len,
        out.size());
    // Field 2 needs six blocks and field 1 only two. The turns alternate strictly, so four padding
    // blocks stand in for field 1 and the frame has 12.
    ASSERT_EQ(len, 12u * 512);
    auto e1 = expectedBlocks(f1, 0, 0xF0), e2 = expectedBlocks(f2, 0, 0xF0);
    ASSERT_EQ(e1.size(), 2u);
    ASSERT_EQ(e2.size(), 6u);
    // The offset is half of the 12-block frame, and in this layout a padding block lies there.
    EXPECT_EQ(pic2, 6 * 512);
    Bytes pad(512, 0);
    pad[1] = 1;
    std::vector<Bytes> order = {e1[0], e2[0], e1[1], e2[1], pad, e2[2], pad, e2[3], pad, e2[4], pad, e2[5]};
    Bytes expected;
    for (const Bytes &b : order)
        expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + long(len)), expected);
    // Two stream headers pass this check, while the four of the high-definition frame above fail
    // it. An empty frame passes too.
    EXPECT_TRUE(drv.checkZ4FrameBlocks(out.data(), len));
    EXPECT_TRUE(drv.checkZ4FrameBlocks(out.data(), 0));

    Bytes y1(kJp2kBufferSize), c1(kJp2kBufferSize), y2(kJp2kBufferSize), c2(kJp2kBufferSize);
    uint64_t l1 = 0, l2 = 0, l3 = 0, l4 = 0;
    ASSERT_EQ(drv.extractZ4Frame(out.data(), len, true, y1.data(), &l1, c1.data(), &l2, y2.data(), &l3, c2.data(),
                  &l4),
        1);
    EXPECT_EQ(Bytes(y1.begin(), y1.begin() + 1000), f1);
    EXPECT_EQ(Bytes(y2.begin(), y2.begin() + 3000), f2);
    // The four padding blocks carry word 1 and land in the second buffer. The first counts as a
    // header block with 494 bytes and the others give 510 each: 494 + 3 * 510 = 2024, all zero. A
    // nonzero length here therefore does not prove that there was a second stream.
    EXPECT_EQ(l2, 2024u);
    EXPECT_EQ(Bytes(c1.begin(), c1.begin() + 2024), Bytes(2024, 0));
}

// A device frame with two standard-definition pictures (two fields, or the
// two payloads of a dual frame), built by hand: the pictures' blocks take
// turns, and a picture whose stream has ended gets a padding block (00 01)
// on its turn. Each pair joins into its own picture's codestream.
TEST(Jpeg2000Z4, EachStandardDefinitionPairJoinsItsOwnPicture)
{
    jp2ktest::EncodeOptions o;
    o.width = 720;
    o.height = 243;
    o.rate = 20.0f;
    const Bytes p1 = jp2ktest::encode(o);
    o.seed = 7;
    o.rate = 10.0f;
    const Bytes p2 = jp2ktest::encode(o);
    ASSERT_FALSE(p1.empty());
    ASSERT_FALSE(p2.empty());
    // Equal streams would let a join of the wrong pair pass unnoticed.
    ASSERT_NE(p1, p2);

    const std::vector<Bytes> blocks[2] = {expectedBlocks(p1, 0, 0xF0), expectedBlocks(p2, 0, 0xF0)};
    Bytes pad(512, 0);
    pad[1] = 1;
    Bytes frame;
    size_t next[2] = {0, 0};
    // The loop stops as soon as both streams are used up, so no padding follows the last data
    // block.
    for (int turn = 0; next[0] < blocks[0].size() || next[1] < blocks[1].size(); turn = 1 - turn) {
        const Bytes &b = next[turn] < blocks[turn].size() ? blocks[turn][next[turn]++] : pad;
        frame.insert(frame.end(), b.begin(), b.end());
    }

    myjp2k drv(2, nullptr, nullptr);
    const Bytes *pictures[2] = {&p1, &p2};
    for (int pair = 0; pair < 2; ++pair)
        for (bool jp2 : {false, true}) {
            SCOPED_TRACE(testing::Message() << "pair " << pair << (jp2 ? " JP2" : " codestream"));
            const Bytes &cs = *pictures[pair];
            Bytes expected;
            // The box length includes its own 8 bytes of length and tag.
            j2test::put32(expected, uint32_t(cs.size() + 8));
            j2test::tag(expected, "jp2c");
            expected.insert(expected.end(), cs.begin(), cs.end());
            // The jp2c box is expected in both forms. The JP2 form puts 77 bytes before it, which
            // are counted in the length but not compared.
            const size_t head = jp2 ? 77 : 0; // signature, file type, JP2 header boxes
            Bytes out(kJp2kBufferSize);
            uint64_t len = 0;
            QString msg;
            // The choice of the picture is pair == 1, and the last two arguments repeat the height
            // and width given to the encoder.
            ASSERT_EQ(myjp2k::joinComponents(&drv, msg, false, frame.data(), frame.size(), jp2, out.data(), len,
                          out.size(), true, pair == 1, nullptr, 0, nullptr, 0, true, 8, 243, 720),
                1)
                << msg.toStdString();
            ASSERT_EQ(len, head + expected.size());
            EXPECT_EQ(Bytes(out.begin() + long(head), out.begin() + long(len)), expected);
        }
}

TEST(Jpeg2000Z4, BoundsAreKept)
{
    myjp2k drv(2, nullptr, nullptr);
    Bytes cs = ramp(1000, 3);
    // The frame needs two blocks, 1024 bytes, so 1000 bytes of room must make the call fail and
    // leave a message.
    Bytes out(1000);
    uint64_t len = 0;
    EXPECT_EQ(drv.buildZ4Frame(cs.data(), cs.size(), nullptr, 0, 1, 0, 288, 0, 0, out.data(), &len, out.size()), -1);
    EXPECT_TRUE(drv.lastError().startsWith("Debug: "));
    Bytes frame(2048);
    len = 0;
    ASSERT_EQ(drv.buildZ4Frame(cs.data(), cs.size(), nullptr, 0, 1, 0, 288, 0, 0, frame.data(), &len, frame.size()), 0);
    // The first block's 494 bytes would fit into 600, but the whole stream of 1000 does not. The
    // room is given as the last argument, and both values of the third argument must refuse.
    Bytes y(600), c(600);
    uint64_t yl = 0, cl = 0;
    EXPECT_EQ(drv.extractZ4Frame(frame.data(), len, true, y.data(), &yl, c.data(), &cl, nullptr, nullptr, nullptr,
                  nullptr, y.size()),
        -1);
    EXPECT_EQ(drv.extractZ4Frame(frame.data(), len, false, y.data(), &yl, c.data(), &cl, nullptr, nullptr, nullptr,
                  nullptr, y.size()),
        -1);
}

} // namespace

} // namespace z4frame_test_unit
