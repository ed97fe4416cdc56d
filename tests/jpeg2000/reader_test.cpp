// The memory image reader: sample widths and byte order, the end of the
// rows, the dimensions record and the warning for unread rows.
#include "jpeg2000/buffer_raw_in.h"

#include <gtest/gtest.h>

namespace reader_test_unit {

namespace {

// The dims entries read as rows, columns and bits per sample, so {2, 3, 8} is two rows of three
// bytes, and a third get has nothing left to return.
TEST(Jpeg2000Reader, EightAndSixteenBitSamples)
{
    const uint8_t bytes8[] = {1, 2, 3, 4, 5, 6};
    kdu_image_dims dims = {{2, 3, 8}};
    // The constructor takes this index by reference and moves it on by one for the component it
    // has claimed.
    int next = 0;
    buffer_raw_in r8(bytes8, dims, next, 0, false);
    EXPECT_EQ(next, 1);
    int32_t line[3];
    kdu_line_buf lb{3, line};
    ASSERT_TRUE(r8.get(0, lb, 0));
    EXPECT_EQ(line[0], 1);
    EXPECT_EQ(line[2], 3);
    ASSERT_TRUE(r8.get(0, lb, 0));
    EXPECT_EQ(line[0], 4);
    EXPECT_FALSE(r8.get(0, lb, 0)) << "after the last row";

    const uint8_t bytes16[] = {0x12, 0x34, 0xFF, 0xF0};
    kdu_image_dims d16 = {{1, 2, 16}};
    next = 0;
    buffer_raw_in r16(bytes16, d16, next, 0, false);
    int32_t l2[2];
    kdu_line_buf lb2{2, l2};
    ASSERT_TRUE(r16.get(0, lb2, 0));
    EXPECT_EQ(l2[0], 0x1234) << "most significant byte first";
    EXPECT_EQ(l2[1], 0xFFF0);

    // Samples of 12 bits sit at the top of their 16-bit word: 0x1234 >> 4 gives 0x123 and 0xFFF0
    // >> 4 gives 0xFFF.
    kdu_image_dims d12 = {{1, 2, 12}};
    next = 0;
    buffer_raw_in r12(bytes16, d12, next, 0, false);
    ASSERT_TRUE(r12.get(0, lb2, 0));
    EXPECT_EQ(l2[0], 0x123);
    EXPECT_EQ(l2[1], 0xFFF);
}

TEST(Jpeg2000Reader, DimensionsRecordIsExtendedFromItsLastEntry)
{
    const uint8_t bytes[64] = {};
    kdu_image_dims dims = {{4, 8, 8}, {4, 2, -8}};
    // Index 2 is one past the two entries, so the last one, {4, 2, -8}, is repeated as a third.
    // Its negative depth marks signed samples.
    int next = 2;
    buffer_raw_in r(bytes, dims, next, 0, false);
    EXPECT_EQ(dims.size(), 3u);
    EXPECT_EQ(r.cols, 2);
    EXPECT_TRUE(r.isSigned);
    EXPECT_EQ(r.componentIndex, 2);
    int32_t line[2];
    kdu_line_buf lb{2, line};
    // Reads all four rows, so the reader is destroyed with nothing unread.
    for (int i = 0; i < 4; ++i)
        r.get(2, lb, 0);
}

TEST(Jpeg2000Reader, ErrorsAndTheUnreadRowsWarning)
{
    kdu_stream_message esink(1), wsink(0);
    kdu_message_formatter ef(&esink), wf(&wsink);
    // Declared after the formatters, so it is destroyed before the objects it points to.
    KitHandlerScope scope(&wf, &ef);
    kdu_image_dims dims;
    int next = 0;
    EXPECT_THROW(buffer_raw_in(nullptr, dims, next, 0, false), int);
    EXPECT_EQ(esink.text, "Debug: Unable to read buffer (NULL).");
    // Puts the sink back to its starting prefix, so the next message is compared on its own.
    esink.text = "Debug: ";
    const uint8_t bytes[8] = {};
    next = 0;
    EXPECT_THROW(buffer_raw_in(bytes, dims, next, 0, false), int);
    EXPECT_EQ(esink.text.rfind("Debug: To use the raw image input file format", 0), 0u);
    esink.text = "Debug: ";
    {
        // The inner block ends the reader's life with both rows unread, before the sinks are
        // checked.
        kdu_image_dims d = {{2, 2, 8}};
        next = 0;
        buffer_raw_in r(bytes, d, next, 0, false);
    }
    EXPECT_EQ(wsink.text, "Debug: ") << "the warning leaves no trace";
    EXPECT_EQ(esink.text, "Debug: ");
}

} // namespace

} // namespace reader_test_unit
