// The trailer after rendered pictures: three bytes read from the last 124,
// which are taken off the picture data.

#include "encode/picturetrailer.h"
#include "packet/packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace picturetrailer_test_unit {

TEST(PictureTrailer, ReadAndTakenOff)
{
    // With a picture of 0 bytes the packet is nothing but the trailer, which must still be read
    // and leave an empty packet.
    struct Case {
        size_t picture;
        bool ok;
    } cases[] = {{0, true}, {16, true}, {1000, true}};
    for (const Case &c : cases) {
        // The filler differs from the trailer's values, so bytes read from the wrong place would
        // show.
        std::vector<uint8_t> data(c.picture, 0x55);
        std::vector<uint8_t> trailer(124, 0);
        trailer[0] = 5;
        trailer[1] = 1;
        trailer[2] = 0;
        // The fourth byte is set too, but only the first three are expected back.
        trailer[3] = 9;
        data.insert(data.end(), trailer.begin(), trailer.end());
        CPacket p;
        ASSERT_TRUE(p.copyBuffer(data.data(), data.size()));
        PictureTrailer t;
        ASSERT_EQ(takePictureTrailer(&p, t), c.ok) << c.picture;
        EXPECT_EQ(p.dataSize(), c.picture);
        EXPECT_EQ(t.pixelKind, 5);
        EXPECT_EQ(t.fieldLayout, 1);
        EXPECT_EQ(t.fieldOrder, 0);
    }
}

TEST(PictureTrailer, ShorterThanATrailerIsRefused)
{
    // 123 is one byte short of a trailer, and size 0 leaves the packet without a buffer. A refusal
    // must not shorten the data.
    for (size_t size : {size_t(0), size_t(1), size_t(123)}) {
        CPacket p;
        std::vector<uint8_t> data(size, 3);
        if (size) {
            ASSERT_TRUE(p.copyBuffer(data.data(), size));
        }
        PictureTrailer t;
        EXPECT_FALSE(takePictureTrailer(&p, t)) << size;
        EXPECT_EQ(p.dataSize(), size);
    }
}

} // namespace picturetrailer_test_unit
