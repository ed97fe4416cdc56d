/*
 * Checks the packet queue of CStream through its calls and its counters: slots are claimed,
 * filled, looked up, handed to a worker and recycled, and bytes and audio samples are read back
 * out of the queued packets. A packet's path starts with FindFreeSlot, which claims a slot, and
 * goes on with StorePacket or StorePacketFrom, which fills it. The put helper joins the two steps,
 * so on a fresh stream frame i lands in slot i, and many expectations rest on that. The tests also
 * follow m_count, m_bytesQueued, m_nextFrame and m_lastFrame, which storing and removing must keep
 * in step.
 */
#include "mediafile/stream.h"

#include "AS_DCP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace stream_test_unit {

namespace
{

// Stores a packet of the given bytes with the next frame number.
int put(CStream &s, const std::vector<uint8_t> &bytes, int64_t position = 0, bool needsDecode = true,
    bool outputReady = false, bool needsConvert = true, int64_t frame = -1)
{
    // The search claims the slot it returns. A store or MarkSlotFree has to follow, or later
    // searches keep skipping the slot.
    const int slot = s.FindFreeSlot();
    EXPECT_GE(slot, 0);
    // ASSERT_GE cannot be used in a function that returns a value, and EXPECT_GE carries on after
    // a failure, so the helper has to leave before a negative slot reaches StorePacket.
    if (slot < 0)
        return -1;
    // The false after the null side pointers is keepInUse: the claim ends with the store, so the
    // packet can be taken afterwards. A frame of -1 asks for the stream's next number.
    EXPECT_TRUE(s.StorePacket(slot, bytes.data(), int64_t(bytes.size()), position, 1234,
        needsDecode, needsConvert, outputReady, true, nullptr, -1, 0, nullptr, 0, 0, 0, nullptr,
        nullptr, false, 0, 1, -1, -1, frame));
    return slot;
}

// A limit below 34 replaces the one in force, downwards or upwards: 4 then 33 gives 33. 34 is
// refused and the previous value stays, which the row 33 then 34 proves; the first row alone would
// read 34 either way.
TEST(StreamLimits, SetQueueLimitAcceptsOnlyBelowThirtyFour)
{
    struct Case {
        int first, second;
        int expected;
    } cases[] = {
        {34, -1, 34}, // 34 is the constructor's value only
        {33, -1, 33},
        {33, 34, 33},
        {4, -1, 4},
        {4, 4, 4},
        {4, 33, 33},
    };
    for (const Case &c : cases) {
        CStream s(1, 34);
        s.setQueueLimit(c.first);
        // A second value of -1 means that the row makes one call.
        if (c.second >= 0)
            s.setQueueLimit(c.second);
        EXPECT_EQ(s.m_slotLimit, c.expected) << c.first << " then " << c.second;
    }
}

// Three one-byte packets fill a queue limited to three slots, so the next search must fail
// although the stream was built for 34. The rest follows the counters through a refill, a removal
// and a claim.
TEST(StreamSlots, FreeSlotStopsAtTheLimitAndStoresCount)
{
    CStream s(1, 34);
    s.setQueueLimit(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(put(s, {uint8_t(i)}), i);
    EXPECT_EQ(s.FindFreeSlot(), -1) << "slots above the limit must not be handed out";
    EXPECT_EQ(s.m_count, 3);
    EXPECT_EQ(s.FreeSlots(), 0);
    EXPECT_EQ(s.m_nextFrame, 3);
    EXPECT_EQ(s.m_lastFrame, 2);

    // Refilling a queued frame by its number keeps the count.
    const int slot = s.FindSlot(1, false);
    ASSERT_EQ(slot, 1);
    const uint8_t data[2] = {7, 8};
    // The last argument names frame 1 outright, so no new number is drawn: m_nextFrame stays 3 and
    // the packet in slot 1 is replaced, not added.
    ASSERT_TRUE(s.StorePacket(slot, data, 2, 0, 0, false, false, true, true, nullptr, -1, 0,
        nullptr, 0, 0, 0, nullptr, nullptr, false, 0, 1, -1, -1, 1));
    EXPECT_EQ(s.m_count, 3);
    EXPECT_EQ(s.m_nextFrame, 3);
    EXPECT_EQ(s.PacketAt(1)->dataSize(), 2u);
    // The refill adds its 2 bytes and the replaced byte stays counted: 1 + 1 + 1 + 2 = 5.
    EXPECT_EQ(s.m_bytesQueued, 5);

    // A claimed slot is not free: the next search skips it.
    s.RemovePacket(0);
    EXPECT_EQ(s.m_count, 2);
    const int claimed = s.FindFreeSlot();
    EXPECT_EQ(claimed, 0);
    // Slot 0 is claimed but empty and slots 1 and 2 hold packets, so nothing is left below the
    // limit until MarkSlotFree gives slot 0 back.
    EXPECT_EQ(s.FindFreeSlot(), -1);
    s.MarkSlotFree(claimed);
    EXPECT_EQ(s.FindFreeSlot(), 0);
}

// StorePacket takes a long row of arguments of like types, so neighbouring values differ here and
// a swapped pair shows up in the wrong field. The three extra buffers have the sizes 3, 2 and 1
// for the same reason.
TEST(StreamSlots, StoreMapsTheFieldsOntoThePacket)
{
    CStream s(0, 34);
    MediaIndexEntry entry;
    entry.offset = 99;
    const uint8_t data[4] = {1, 2, 3, 4};
    const uint8_t extra[3] = {5, 6, 7};
    const uint8_t side1[2] = {8, 9};
    const uint8_t side2[1] = {10};
    const int slot = s.FindFreeSlot();
    // The four flags alternate true, false, true, false. The closing -1 asks for the next frame
    // number, which is 0 on a fresh stream.
    ASSERT_TRUE(s.StorePacket(slot, data, 4, 77, 88, true, false, true, false, &entry, 5, 4, extra,
        3, 2, 1, side1, side2, true, 1, 0, 11, 12, -1));
    const CPacket *p = s.PacketAt(slot);
    EXPECT_TRUE(p->isInUse()) << "keepInUse";
    EXPECT_EQ(p->m_frameNumber, 0);
    EXPECT_EQ(p->m_position, 77);
    EXPECT_EQ(p->m_timestamp, 88);
    EXPECT_EQ(p->m_pending, 1);     // needsDecode
    EXPECT_EQ(p->m_readerFlag, 0);  // needsConvert
    EXPECT_EQ(p->m_encoded, 1);     // outputReady
    EXPECT_EQ(p->m_hasOutput, 0);   // repeatFlag
    EXPECT_EQ(p->m_pixelFormat, 5);
    EXPECT_EQ(p->m_kind, 4);
    EXPECT_EQ(p->m_dbTypeFlag, 1);
    EXPECT_EQ(p->m_readerMark, 0);
    EXPECT_EQ(p->m_sourceRef1, 11);
    EXPECT_EQ(p->m_sourceRef2, 12);
    EXPECT_EQ(p->m_indexEntry.offset, 99u);
    ASSERT_EQ(p->m_sourceDataSize, 3u);
    EXPECT_EQ(std::memcmp(p->m_pSourceData.get(), extra, 3), 0);
    ASSERT_EQ(p->m_extLineSize1, 2u);
    EXPECT_EQ(std::memcmp(p->m_pExtLine1.get(), side1, 2), 0);
    ASSERT_EQ(p->m_extLineSize2, 1u);
    EXPECT_EQ(p->m_pExtLine2.get()[0], 10);

    // Appending grows the data and records the new size in the entry.
    const uint8_t more[2] = {0xAA, 0xBB};
    // The 4 stored bytes and the 2 new ones make 6, and that total must agree in the packet, in
    // its index entry and in the stream's byte counter.
    ASSERT_TRUE(s.AppendToPacket(slot, more, 2));
    ASSERT_EQ(p->dataSize(), 6u);
    const uint8_t expected[6] = {1, 2, 3, 4, 0xAA, 0xBB};
    EXPECT_EQ(std::memcmp(p->data(), expected, 6), 0);
    EXPECT_EQ(p->m_indexEntry.aux_value, 6u);
    EXPECT_EQ(s.m_bytesQueued, 6);

    // A negative size cannot be allocated: error text, slot reset.
    const int other = s.FindFreeSlot();
    // The failed store must leave no half-filled packet: frame number -1 marks the slot as empty,
    // and the count still covers just the first packet.
    EXPECT_FALSE(s.StorePacket(other, data, -5, 0, 0, true, true, false, true, nullptr, -1, 0));
    EXPECT_EQ(s.ErrorText(), QStringLiteral("Error: Failed to allocate memory."));
    EXPECT_EQ(s.PacketAt(other)->m_frameNumber, -1);
    EXPECT_EQ(s.m_count, 1);
}

// The third argument of StorePacketFrom chooses between taking the source's buffers and copying
// them. Comparing addresses tells the two apart, since the bytes are equal in both cases.
TEST(StreamSlots, StoreFromMovesFrameBuffersAndBuffer)
{
    CStream s(1, 34);
    CPacket src;
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_TRUE(src.copyBuffer(data, 3));
    src.m_frameNumber = 41;
    src.m_repeatCount = 3;
    src.m_pMpeg2Frame.reset(new ASDCP::MPEG2::FrameBuffer());
    // Both raw addresses have to be noted before the store, because the source's own pointers are
    // null afterwards.
    ASDCP::MPEG2::FrameBuffer *frame = src.m_pMpeg2Frame.get();
    const uint8_t *buffer = src.data();

    const int slot = s.FindFreeSlot();
    ASSERT_TRUE(s.StorePacketFrom(slot, src, true));
    const CPacket *p = s.PacketAt(slot);
    EXPECT_EQ(p->data(), buffer) << "the buffer moves";
    EXPECT_EQ(src.data(), nullptr);
    EXPECT_EQ(p->m_pMpeg2Frame.get(), frame);
    EXPECT_EQ(src.m_pMpeg2Frame, nullptr);
    EXPECT_EQ(p->m_frameNumber, 41);
    EXPECT_EQ(p->m_repeatCount, 3);
    // The slot was claimed by FindFreeSlot; storing from another packet ends that claim, and the
    // source's frame number 41 is kept instead of drawing a new one.
    EXPECT_FALSE(p->isInUse());
    EXPECT_EQ(s.m_lastFrame, 41);
    EXPECT_EQ(s.m_count, 1);

    // Without take, the data is copied and the source keeps its own.
    CPacket copySrc;
    ASSERT_TRUE(copySrc.copyBuffer(data, 3));
    copySrc.m_frameNumber = 42;
    const int slot2 = s.FindFreeSlot();
    ASSERT_TRUE(s.StorePacketFrom(slot2, copySrc, false));
    EXPECT_NE(s.PacketAt(slot2)->data(), copySrc.data());
    ASSERT_EQ(s.PacketAt(slot2)->dataSize(), 3u);
    EXPECT_EQ(std::memcmp(s.PacketAt(slot2)->data(), data, 3), 0);
    EXPECT_NE(copySrc.data(), nullptr);
}

// The same frame number can be queued twice. Slots 0 and 2 both hold frame 0 here, and a lookup by
// number must settle on slot 0, while the front moves on to slot 2 once slot 0 is claimed.
TEST(StreamLookup, DuplicatesResolveToTheLowerSlot)
{
    CStream s(1, 34);
    put(s, {1}, 0, true, false, true, -1); // frame 0 in slot 0
    put(s, {2}, 0, true, false, true, -1); // frame 1 in slot 1
    // Slot 2 receives another frame 0.
    const int dup = s.FindFreeSlot();
    ASSERT_EQ(dup, 2);
    const uint8_t b = 3;
    ASSERT_TRUE(s.StorePacket(dup, &b, 1, 0, 0, true, true, false, true, nullptr, -1, 0, nullptr,
        0, 0, 0, nullptr, nullptr, false, 0, 1, -1, -1, 0));
    EXPECT_EQ(s.FindSlot(0, false), 0);
    EXPECT_EQ(s.Front(), s.PacketAt(0));
    EXPECT_EQ(s.FindPacket(0), s.PacketAt(0));
    // The calls above have left slot 0 claimed, which sets up the checks that follow.
    EXPECT_TRUE(s.PacketAt(0)->isInUse());
    // The claimed lower slot is skipped by the front, not by lookups.
    EXPECT_EQ(s.Front(), s.PacketAt(2));
    // Neither flag asks for any progress, so an unclaimed frame would pass; it is the claim that
    // makes the answer false. LowestFrame still counts the claimed packet.
    EXPECT_FALSE(s.IsFrameReady(0, false, false));
    EXPECT_EQ(s.LowestFrame(), 0);
}

// IsFrameReady takes two demands after the frame number: that the packet is decoded and that its
// output is ready. Frame 0 is decoded without output, so it fails just the row that asks for
// output; frame 1 is still undecoded; frame 5 was never queued.
TEST(StreamLookup, ReadinessAndMarkers)
{
    CStream s(1, 34);
    EXPECT_FALSE(s.IsFrameReady(0, false, false));
    EXPECT_FALSE(s.HasEndMarker());
    put(s, {1}, 0, /*needsDecode*/ false, /*outputReady*/ false);
    put(s, {2}, 0, true, false);
    struct Case {
        int64_t frame;
        bool decoded, ready, expected;
    } cases[] = {
        {0, false, false, true}, {0, true, false, true}, {0, true, true, false},
        {1, false, false, true}, {1, true, false, false}, {5, false, false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(s.IsFrameReady(c.frame, c.decoded, c.ready), c.expected)
            << c.frame << " " << c.decoded << " " << c.ready;
    EXPECT_TRUE(s.HasUndecoded());
    EXPECT_TRUE(s.HasPendingWork());

    const int slot = s.FindFreeSlot();
    s.StoreEndMarker(slot);
    EXPECT_TRUE(s.HasEndMarker());
    // The marker is stored under frame number -1000. LowestFrame has to pass over it, or it would
    // win over frame 0.
    EXPECT_EQ(s.FindSlot(-1000, false), slot);
    EXPECT_EQ(s.LowestFrame(), 0) << "the end marker is not a frame";
}

// Removal goes by frame number, while RecyclePacket takes the packet itself. Both must lower the
// count once per queued packet and leave it alone for an empty slot.
TEST(StreamRecycle, RemoveAndRecycleKeepCountersRight)
{
    CStream s(1, 34);
    put(s, {1, 2, 3});
    put(s, {4});
    const uint8_t *kept = s.PacketAt(0)->data();
    // Empty slots carry frame number -1, so a removal of -1 must not match one of them and lower
    // the count.
    s.RemovePacket(-1);
    EXPECT_EQ(s.m_count, 2);
    s.RemovePacket(1); // the packet stored last
    // Removing the packet stored last also clears the note of it, so m_lastFrame never names a
    // frame that has gone.
    EXPECT_EQ(s.m_lastFrame, -1);
    EXPECT_EQ(s.m_count, 1);
    s.DropFront();
    EXPECT_EQ(s.m_count, 0);
    EXPECT_EQ(s.PacketAt(0)->m_frameNumber, -1);
    EXPECT_EQ(s.PacketAt(0)->data(), kept) << "a recycled slot keeps its buffer";
    s.RecyclePacket(s.PacketAt(0)); // empty: nothing
    EXPECT_EQ(s.m_count, 0);
}

// needsDecode, outputReady, needsConvert of each queued frame 0..n-1.
struct Flags {
    bool decode, ready, convert;
};

// One row for TakeNextPacket. The inUse entries are slot indexes, which equal the frame numbers
// because the queue starts empty. The expected status is 1 with a packet and 0 when nothing suits
// at the moment.
struct TakeCase {
    const char *name;
    std::vector<Flags> frames;
    std::vector<int> inUse;
    int mode;
    bool inOrder, decodeOnly, encodeStage;
    int status;
    int64_t frame; // -1: none
};

class TakeNext : public ::testing::TestWithParam<TakeCase> {};

// Queues the row's frames, claims some as another worker would, then asks once for a packet. The
// packet handed out must already be claimed, so that a second worker cannot get it too.
TEST_P(TakeNext, PicksTheRightPacket)
{
    const TakeCase &c = GetParam();
    CStream s(0, 34);
    for (const Flags &f : c.frames)
        put(s, {1}, 0, f.decode, f.ready, f.convert);
    for (int f : c.inUse)
        s.PacketAt(f)->setInUse(true);
    // 99 is none of the expected results, so a call that leaves status unset fails the check.
    int status = 99;
    CPacket *p = s.TakeNextPacket(c.mode, c.inOrder, c.decodeOnly, c.encodeStage, &status);
    EXPECT_EQ(status, c.status);
    if (c.frame < 0) {
        EXPECT_EQ(p, nullptr);
    } else {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_frameNumber, c.frame);
        EXPECT_TRUE(p->isInUse());
    }
}

const Flags kRaw{true, false, true};      // read, nothing done
const Flags kDecoded{false, false, true}; // decoded, not encoded
const Flags kDone{false, true, false};    // decoded and output-ready
// Undecoded yet output-ready: mode 1 takes such a packet and mode 3 refuses it, which tells the
// two modes apart.
const Flags kReadyUndecoded{true, true, true};

// In order, a claimed raw frame 0 blocks frame 1, but a claimed frame 0 that is done lets frame 1
// through. With frames 0 and 1 both claimed, frame 2 is two past the lowest and is refused.
// Without that demand, the lowest unclaimed packet that suits the mode and stage wins: mode 4
// passes over frame 0 when it needs no conversion, and the encode stage passes over a raw one.
INSTANTIATE_TEST_SUITE_P(Modes, TakeNext,
    ::testing::Values(
        TakeCase{"Empty", {}, {}, 1, false, false, false, 0, -1},
        TakeCase{"DecoderTakesLowestRaw", {kDone, kRaw, kRaw}, {}, 1, false, false, false, 1, 1},
        TakeCase{"DecoderSkipsClaimed", {kRaw, kRaw}, {0}, 1, false, false, false, 1, 1},
        TakeCase{"InOrderRefusesPastClaimedLowest", {kRaw, kRaw}, {0}, 1, true, false, false, 0, -1},
        TakeCase{"InOrderNextAfterDone", {kDone, kReadyUndecoded}, {0}, 1, true, false, false, 1, 1},
        TakeCase{"InOrderNotTwoAhead", {kDone, kRaw, kReadyUndecoded}, {0, 1}, 1, true, false, false, 0, -1},
        TakeCase{"Mode3NeedsNotReady", {kReadyUndecoded, kRaw}, {}, 3, false, false, false, 1, 1},
        TakeCase{"Mode4NeedsConvert", {{true, false, false}, kRaw}, {}, 4, false, false, false, 1, 1},
        TakeCase{"OtherModeTakesUnfinished", {kDone, kDecoded}, {}, 0, false, false, false, 1, 1},
        TakeCase{"EncodeStageSkipsUndecoded", {kRaw, kDecoded}, {}, 0, false, false, true, 1, 1},
        TakeCase{"DecodeStageOnlySkipsDecoded", {kDecoded, kRaw}, {}, 0, false, true, false, 1, 1},
        TakeCase{"NothingPasses", {kDone}, {}, 1, false, false, false, 0, -1}),
    [](const ::testing::TestParamInfo<TakeCase> &i) { return std::string(i.param.name); });

// Status -1 tells a worker to stop, where 0 means try again later. The marker uses up no frame
// number: the packet put after it is still frame 0, and it is handed out with status 1.
TEST(TakeNextEnd, EndMarkerAloneEndsTheStream)
{
    CStream s(0, 34);
    s.StoreEndMarker(s.FindFreeSlot());
    int status = 9;
    EXPECT_EQ(s.TakeNextPacket(1, false, false, false, &status), nullptr);
    EXPECT_EQ(status, -1);
    put(s, {1});
    CPacket *p = s.TakeNextPacket(1, false, false, false, &status);
    EXPECT_EQ(status, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_frameNumber, 0);
}

// A packet's position is its byte offset in the stream, so the queue covers bytes 0 to 6 and 10 to
// 11. Reading 4 bytes from 2 takes two from each of the first packets; reading 4 from 5 copies
// bytes 5 and 6, meets the gap at 7 and returns false. Reading consumes nothing, so the rows share
// one stream.
TEST(StreamAudio, ReadBytesAcrossPacketsAndGaps)
{
    CStream s(1, 34);
    put(s, {0, 1, 2, 3}, 0);
    put(s, {4, 5, 6}, 4);
    put(s, {10, 11}, 10); // bytes 7..9 are missing
    struct Case {
        int64_t pos, len;
        bool ok;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, 4, true, {0, 1, 2, 3}},
        {2, 4, true, {2, 3, 4, 5}},
        {0, 7, true, {0, 1, 2, 3, 4, 5, 6}},
        {10, 2, true, {10, 11}},
        {5, 4, false, {5, 6}},  // stops at the gap, keeps what it copied
        {12, 1, false, {}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out(size_t(c.len), 0xEE);
        EXPECT_EQ(s.ReadBytes(c.pos, c.len, out.data()), c.ok) << c.pos;
        // Just the bytes that should have arrived are compared, so a failed read is checked for
        // what it copied before it stopped.
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.bytes.size()), c.bytes) << c.pos;
    }

    // A recycled slot between queued packets: the later slot is still found.
    s.RemovePacket(0);
    std::vector<uint8_t> out(2);
    EXPECT_TRUE(s.ReadBytes(10, 2, out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 11}));
}

// Stream of 3 channels, 16-bit samples s(frame, ch) = frame * 16 + ch.
void fillThreeChannels(CStream &s, int frames)
{
    s.m_channels = 3;
    std::vector<uint8_t> bytes;
    for (int f = 0; f < frames; ++f)
        for (int ch = 0; ch < 3; ++ch) {
            // Samples are stored low byte first. Frame 1, channel 2 holds 1 * 16 + 2 = 18, so a
            // wrong value names the frame and channel it came from.
            const uint16_t v = uint16_t(f * 16 + ch);
            bytes.push_back(uint8_t(v & 0xFF));
            bytes.push_back(uint8_t(v >> 8));
        }
    // Split over two packets to cross a packet boundary.
    const size_t half = 8;
    // One frame is 3 * 2 = 6 bytes, so a cut at 8 falls inside frame 1, after its first sample.
    // The helper therefore needs at least two frames.
    put(s, std::vector<uint8_t>(bytes.begin(), bytes.begin() + half), 0);
    put(s, std::vector<uint8_t>(bytes.begin() + half, bytes.end()), int64_t(half));
}

// trackPos picks the first source channel, m_dstChannel the first output channel and count the
// length of the run. Reading one channel from 1 gives 1 for frame 0 and 17 for frame 1; the other
// outputs keep their -1. The block copy has 3 channels on both sides, so whole frames pass
// through.
TEST(StreamAudio, CopyTrackSamplesRuns)
{
    struct Case {
        const char *name;
        int pos, dst, count, outChannels, mode;
        std::vector<int16_t> expected; // 2 frames x outChannels, -1 untouched
    } cases[] = {
        {"SecondChannelToFirstOfFour", 1, 0, 1, 4, 0, {1, -1, -1, -1, 17, -1, -1, -1}},
        {"RunOfTwoToSlots2And3", 1, 2, 2, 4, 0, {-1, -1, 1, 2, -1, -1, 17, 18}},
        {"BlockCopy", 0, 0, 3, 3, 1, {0, 1, 2, 16, 17, 18}},
    };
    for (const Case &c : cases) {
        CStream s(1, 34);
        fillThreeChannels(s, 2);
        CAudioTrack t;
        t.m_dubTrack.type = 1;
        t.m_dubTrack.trackPos = c.pos;
        t.m_dstChannel = c.dst;
        s.m_tracks.push_back(t);
        std::vector<int16_t> out(size_t(2 * c.outChannels), -1);
        EXPECT_TRUE(s.CopyTrackSamples(0, c.count, out.data(), 2, c.outChannels, c.mode)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }

    // A silence track copies nothing and forgets the queued bytes.
    CStream s(1, 34);
    fillThreeChannels(s, 2);
    CAudioTrack t;
    // Type -1 marks silence. The output keeps its -1 values, so a caller that wants zeros must
    // clear the buffer beforehand, and the 12 queued bytes drop to 0.
    t.m_dubTrack.type = -1;
    s.m_tracks.push_back(t);
    std::vector<int16_t> out(6, -1);
    s.CopyTrackSamples(0, 3, out.data(), 2, 3, 1);
    EXPECT_EQ(out, std::vector<int16_t>(6, -1));
    EXPECT_EQ(s.m_bytesQueued, 0);
    EXPECT_FALSE(s.CopyTrackSamples(5, 1, out.data(), 2, 3, 0)) << "no such track";
}

// Flush empties the queue but keeps the stream's identity and its numbering, so the next packet
// would be frame 2. Reset also forgets the stream index, channels and tracks and starts again at
// frame 0.
TEST(StreamReset, ResetAndFlushReturnSlotsToEmpty)
{
    CStream s(1, 34);
    put(s, {1});
    put(s, {2});
    s.m_streamIndex = 3;
    s.m_channels = 2;
    s.m_tracks.emplace_back();
    s.Flush();
    EXPECT_EQ(s.m_count, 0);
    EXPECT_EQ(s.m_bytesQueued, 0);
    EXPECT_EQ(s.m_streamIndex, 3) << "a flush keeps the stream";
    EXPECT_EQ(s.m_nextFrame, 2);
    s.Reset();
    EXPECT_EQ(s.m_streamIndex, -1);
    EXPECT_EQ(s.m_channels, 0);
    EXPECT_EQ(s.m_nextFrame, 0);
    EXPECT_TRUE(s.m_tracks.empty());
    EXPECT_EQ(s.m_timeMark, -1);
}

} // namespace

} // namespace stream_test_unit
