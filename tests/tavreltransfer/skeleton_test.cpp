#include "mainwindow.h"

#include <gtest/gtest.h>

TEST(TransferWindowSkeleton, Builds)
{
    MainWindow window;
    EXPECT_FALSE(window.isVisible());
}
