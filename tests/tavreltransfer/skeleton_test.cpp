/*
 * Checks that a MainWindow can be constructed and starts out hidden.
 */
#include "mainwindow.h"

#include <gtest/gtest.h>

namespace skeleton_test_unit {

TEST(TransferWindowSkeleton, Builds)
{
    MainWindow window;
    EXPECT_FALSE(window.isVisible());
}

} // namespace skeleton_test_unit
