/*
 * Checks the two conversions behind frame timing: the audio samples that belong to a video frame,
 * and the frame rate that a measured frame duration stands for. The sample counts depend on the
 * database type, the rate text and the frame number. They are compared frame by frame first and
 * then as sums over whole cycles, so a wrong entry and a slow drift both show. The durations are
 * tried at the edges of each class. The tests share no state and can run in any order.
 */
#include "mediafile/cadence.h"

#include <gtest/gtest.h>

#include <vector>

namespace cadence_test_unit {

namespace
{

struct CadenceCase {
    const char *db;
    const char *rate;
    std::vector<int> firstFrames; // frames 0, 1, 2 ...
};

TEST(Cadence, TablesPerDatabaseType)
{
    const CadenceCase cases[] = {
        {"Korvel", "29.97", {1602, 1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602}},
        {"Z4_HD", "29.97", {1602, 1602, 1602, 1602, 1600, 1602}},
        {"Z4_UNCOMPRESSED", "29.97", {1602, 1602, 1602, 1602, 1600}},
        {"DCP/PLX", "29.97", {1602, 1601, 1602, 1601, 1602}},
        {"Korvel", "59.94", {1600, 0, 1602, 0, 1602, 0, 1602, 0, 1602, 0, 1600}},
        {"QRT", "59.94", {801, 801, 801, 801, 800, 801}},
        {"Vestaline", "59.94", {801, 801, 800, 801, 801, 801}},
        {"Korvel", "50.00", {1920, 0, 1920, 0}},
        {"Vestaline", "50.00", {960, 960, 960}},
        {"Z4_HD", "50.00", {960, 960}},
        {"Korvel", "47.95", {2002, 0, 2002}},
        {"QRT", "47.95", {1001, 1001}},
        {"Korvel", "48.00", {2000, 0}},
        {"DCP/PLX", "48.00", {1000, 1000}},
        {"Korvel", "60.00", {1600, 0}},
        {"Z4_HD", "60.00", {800, 800}},
        {"Korvel", "23.98", {2002, 2002}},
        {"QRT", "24.00", {2000, 2000}},
        {"Vestaline", "25.00", {1920, 1920}},
        {"Korvel", "30.00", {1600, 1600}},
        {"Korvel", "24", {0, 0}},
        {"Z4_HD", "25", {0}},
        {"Vestaline", "", {0}},
    };
    for (const CadenceCase &c : cases)
        for (size_t n = 0; n < c.firstFrames.size(); ++n)
            EXPECT_EQ(audioSamplesPerFrame(c.db, c.rate, int(n)), c.firstFrames[n])
                << c.db << " " << c.rate << " frame " << n;
}

// 48000 samples a second over any whole cycle, for every table.
TEST(Cadence, CyclesCarryTheRightSampleCount)
{
    struct Sum {
        const char *rate;
        int frames, samples;
    } sums[] = {{"29.97", 5, 8008}, {"59.94", 10, 8008}, {"47.95", 2, 2002}, {"23.98", 1, 2002}};
    for (const char *db : {"Korvel", "Z4_HD", "Vestaline"})
        for (const Sum &s : sums) {
            // Begins at multiples of the cycle length, so 29.97 is summed from frames 0, 5, 10 and
            // 15.
            for (int start = 0; start < 20; start += s.frames) {
                int total = 0;
                for (int n = start; n < start + s.frames; ++n)
                    total += audioSamplesPerFrame(db, s.rate, n);
                EXPECT_EQ(total, s.samples) << db << " " << s.rate << " from " << start;
            }
        }
}

// A class includes its lower edge and ends just below the next: 1498 is 60.00, 1501 is already
// 59.94 and 1504 is unknown. Negative and huge durations are unknown too.
TEST(FrameRate, DurationClasses)
{
    struct Case {
        double ticks;
        const char *text;
        // Rates over 1001 are given by their numerator: 30000 stands for 30000/1001, which is
        // 29.97.
        int code; // 0: not written
    } cases[] = {
        {1497.9, "Unknown", 0}, {1498, "60.00", 60},   {1500.99, "60.00", 60}, {1501, "59.94", 60000},
        {1503.9, "59.94", 60000}, {1504, "Unknown", 0}, {1797, "50.00", 50},   {1803.5, "50.00", 50},
        {1873, "48.00", 48},     {1876, "47.95", 48000}, {1880, "47.95", 48000}, {2997, "30.00", 30},
        {3002.9, "30.00", 30},   {3003.4, "29.97", 30000}, {3006, "29.97", 30000}, {3596, "Unknown", 0},
        {3597, "25.00", 25},     {3604, "25.00", 25},   {3747, "24.00", 24},   {3752.9, "24.00", 24},
        {3753, "23.98", 24000},  {3756, "23.98", 24000}, {3757, "Unknown", 0}, {-3003, "Unknown", 0},
        {1e300, "Unknown", 0},
    };
    for (const Case &c : cases) {
        // Reset for each case, so that a 0 afterwards proves that an unknown duration left the
        // variable alone.
        int code = 0;
        EXPECT_EQ(frameRateFromDuration(c.ticks, &code), QString::fromLatin1(c.text)) << c.ticks;
        EXPECT_EQ(code, c.code) << c.ticks;
    }
}

} // namespace

} // namespace cadence_test_unit
