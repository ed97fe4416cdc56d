// Stored codec numbers against the codecs they have always meant.

#include "codecmap/codecmap.h"

#include <gtest/gtest.h>

namespace codecmap_test_unit {

namespace {

using namespace tavrel::codecmap;

struct Pair {
    int stored;
    AVCodecID id;
};

// From the numbers records and task files carry.
constexpr Pair kKnown[] = {
    {2, AV_CODEC_ID_MPEG2VIDEO},
    {14, AV_CODEC_ID_RAWVIDEO},
    {25, AV_CODEC_ID_DVVIDEO},
    {28, AV_CODEC_ID_H264},
    {73, AV_CODEC_ID_VC1},
    {74, AV_CODEC_ID_WMV3},
    {91, AV_CODEC_ID_JPEG2000},
    {103, AV_CODEC_ID_DNXHD},
    {133, AV_CODEC_ID_V210},
    {152, AV_CODEC_ID_PRORES},
    {65537, AV_CODEC_ID_PCM_S16BE},
    {65548, AV_CODEC_ID_PCM_S24LE},
    {65549, AV_CODEC_ID_PCM_S24BE},
    {86017, AV_CODEC_ID_MP3},
    {86019, AV_CODEC_ID_AC3},
    {0x16001, AV_CODEC_ID_S302M},
};

TEST(CodecMap, EveryStoredNumberMapsBothWays)
{
    for (const Pair &p : kKnown) {
        SCOPED_TRACE(p.stored);
        EXPECT_EQ(fromStored(p.stored), p.id);
        EXPECT_EQ(toStored(p.id), p.stored);
    }
}

TEST(CodecMap, TodaysNumbersAreNotTakenForStoredOnes)
{
    // FFmpeg renumbered its codecs: its own value of VC-1 (70 here) is no
    // stored number, and the stored 73 is not FFmpeg's 73.
    EXPECT_NE(int(AV_CODEC_ID_VC1), 73);
    EXPECT_EQ(fromStored(int(AV_CODEC_ID_VC1)), AV_CODEC_ID_NONE);
    EXPECT_EQ(fromStored(0), AV_CODEC_ID_NONE);
    EXPECT_EQ(fromStored(-1), AV_CODEC_ID_NONE);
    EXPECT_EQ(toStored(AV_CODEC_ID_NONE), kNone);
    EXPECT_EQ(toStored(AV_CODEC_ID_HEVC), kNone);
}

} // namespace

} // namespace codecmap_test_unit
