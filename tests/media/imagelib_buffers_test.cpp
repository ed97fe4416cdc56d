/*
 * Checks that a 4 x 2 image is still returned when all three planes are null.
 */
#include "media/imagelib.h"

#include <Magick++.h>
#include <gtest/gtest.h>

TEST(ImageLibBuffers, Smoke)
{
    image_lib_initialize(nullptr);
    QString err;
    auto p = image_lib_from_rgb_planes(4, 2, nullptr, nullptr, nullptr, err);
    ASSERT_TRUE(p) << err.toStdString();
}
