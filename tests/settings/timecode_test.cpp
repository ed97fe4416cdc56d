#include "settings/timecode.h"

#include <gtest/gtest.h>

TEST(Timecode, Smoke)
{
    EXPECT_EQ(framesToTimecode(90000, 25, false), "01:00:00:00");
}
