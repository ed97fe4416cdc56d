/*
 * Checks the conversions between frame counts, timecode text, typed input and packed decimal
 * bytes, mostly by running tables of inputs and expected results. The drop-frame cases also
 * convert in both directions, so the two functions are held to the same numbering.
 */
#include "settings/timecode.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace timecode_test_unit {

namespace
{

struct ToText {
    qint64 frames;
    double rate;
    bool drop;
    const char *text;
};

// Drop-frame skips labels ;00 and ;01 each minute except every tenth, so frame 1800 becomes
// 00:01:00;02 and ten minutes hold 18000 - 18 = 17982 frames. At 50 and 60 the frame field counts
// pairs: 3600 frames at 60 read like 1800 at 30. At 99 hours a day part appears: 4 x 24 + 3.
// Negative counts and rates below one give zero.
const ToText kToText[] = {
    { 0, 25, false, "00:00:00:00" },
    { -5, 25, false, "00:00:00:00" },
    { 90000, 25, false, "01:00:00:00" },
    { 1, 0, false, "00:00:00:00" },
    { 1799, 30, true, "00:00:59;29" },
    { 1800, 30, true, "00:01:00;02" },
    { 17982, 30, true, "00:10:00;00" },
    { 30 * 3600 - 108, 30, true, "01:00:00;00" },
    { 100, 50, false, "00:00:02:00" },
    { 3600, 60, true, "00:01:00;02" },
    { qint64(98) * 3600 * 25, 25, false, "98:00:00:00" },
    { qint64(99) * 3600 * 25, 25, false, "4d 03:00:00:00" },
    { 25 * 61 + 3, 25, false, "00:01:01:03" },
    { 48, 48, false, "00:00:01:00" },
    { 7, 0.5, false, "00:00:00:00" },
};

TEST(Timecode, FramesToTimecodeTable)
{
    for (const ToText &c : kToText)
        EXPECT_EQ(framesToTimecode(c.frames, c.rate, c.drop).toStdString(), c.text)
            << c.frames << " at " << c.rate << (c.drop ? " drop" : "");
}

struct ToFrames {
    const char *text;
    int rate;
    bool drop;
    int frames;
};

// The inverse rules: at 50, one second and label 10 give 50 + 2 x 10 = 70 frames. Fields are found
// by position, not by separator.
const ToFrames kToFrames[] = {
    { "00:01:00;02", 30, true, 1800 },
    { "01:00:00:00", 25, false, 90000 },
    { "00:00:01:10", 50, false, 70 },
    { "00:00:00:0", 25, false, 0 }, // 10 characters
    { "01:00:00;00", 30, true, 107892 },
    { "00:10:00;00", 30, true, 17982 },
    { "xx:00:02:05", 25, false, 55 }, // no digits read as 0
    { "00.00.02.05", 25, false, 55 }, // any separators
    { "", 25, false, 0 },
};

TEST(Timecode, TimecodeToFramesTable)
{
    for (const ToFrames &c : kToFrames)
        EXPECT_EQ(timecodeToFrames(QString::fromLatin1(c.text), c.rate, c.drop), c.frames) << c.text;
}

TEST(Timecode, DropFrameRoundTripsEveryLabelOfTheFirstHour)
{
    // The bound is one drop-frame hour, 108000 - 108 frames. Steps of 7 share no factor with 30,
    // so the frame labels vary from pass to pass.
    for (int f = 0; f < 30 * 3600 - 108; f += 7) {
        const QString tc = framesToTimecode(f, 30, true);
        ASSERT_EQ(timecodeToFrames(tc, 30, true), f) << tc.toStdString();
        // Labels ;00 and ;01 of second 0 exist only in every tenth minute.
        const int minute = tc.mid(3, 2).toInt();
        if (tc.mid(6, 2) == QLatin1String("00") && minute % 10 != 0 && f != 0) {
            EXPECT_GE(tc.mid(9, 2).toInt(), 2) << tc.toStdString();
        }
    }
}

struct Input {
    const char *input;
    bool ok;
    const char *form;
};

// Digits are right-aligned in eight places: short input gains leading zeros and long input keeps
// its last eight digits. In ".2" the 2 counts as a digit, not as the field number.
const Input kInputs[] = {
    { "1:02:03:04", true, "01020304.1" },
    { "123", true, "00000123.1" },
    { "10:00:00:00.2", true, "10000000.2" },
    { ".2", true, "00000002.1" },
    { "123456789", true, "23456789.1" },
    { "", false, "00000000.1" },
    { "01:00:00:00.3", true, "01000000.1" },
};

TEST(Timecode, ParseTimecodeInputTable)
{
    for (const Input &c : kInputs) {
        char dest[11] = "XXXXXXXXXX";
        EXPECT_EQ(parseTimecodeInput(dest, c.input), c.ok) << c.input;
        EXPECT_EQ(QByteArray(dest, 10), QByteArray(c.form)) << c.input;
        EXPECT_EQ(dest[10], '\0'); // exactly 10 bytes written
    }
}

// The bytes come out reversed: frames, seconds, minutes, hours. Field two sets the top bit of the
// seconds (30 becomes B0) or, with true, of the hours (10 becomes 90).
TEST(Timecode, TimecodeTextToBcdMarksFieldTwo)
{
    unsigned char buf[10];
    memcpy(buf, "10203040.2", 10);
    timecodeTextToBcd(buf, false);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 5), QByteArray("\x40\xB0\x20\x10\x00", 5));

    // Refilled because the conversion overwrites its input.
    memcpy(buf, "10203040.2", 10);
    timecodeTextToBcd(buf, true);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 5), QByteArray("\x40\x30\x20\x90\x00", 5));

    memcpy(buf, "23595924.1", 10);
    timecodeTextToBcd(buf, true);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 5), QByteArray("\x24\x59\x59\x23\x00", 5));
}

TEST(Timecode, BcdConversions)
{
    const unsigned char a[] = { 0x47, 0x19 };
    EXPECT_EQ(bcdToInt(a, 2), 4719);
    EXPECT_EQ(bcdToInt(a, 1), 47);
    const unsigned char ab[] = { 0xAB };
    // Nibbles are not range checked: A and B give 10 x 10 + 11 = 111.
    EXPECT_EQ(bcdToInt(ab, 1), 111);
    const unsigned char b[] = { 0x98, 0x76 };
    EXPECT_EQ(bcd2ToInt(b), 9876);
    EXPECT_EQ(intToBcd16(4719), 0x4719);
    EXPECT_EQ(intToBcd16(59), 0x0059);
    EXPECT_EQ(intToBcd16(9999), 0x9999);
    EXPECT_EQ(intToBcd16(0), 0x0000);
    EXPECT_EQ(intToBcd16(12345) >> 12, 12); // above 9999 overflows the top nibble
}

} // namespace

} // namespace timecode_test_unit
