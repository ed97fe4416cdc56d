#include "platform/platform.h"
#include "testutil.h"

#include <QDir>
#include <gtest/gtest.h>

namespace platform_test_unit {

using namespace tavrel::platform;

TEST(Platform, UserProfilePrefersUserProfileOverHome)
{
    tavrel::test::ScopedUserProfile profile;
    EXPECT_EQ(userProfileFolder(), profile.path());
    qputenv("USERPROFILE", "");
    EXPECT_EQ(userProfileFolder(), qEnvironmentVariable("HOME").isEmpty()
                                       ? QDir::homePath()
                                       : qEnvironmentVariable("HOME"));
}

TEST(Platform, VolumeSpaceAsksNearestExistingParent)
{
    QTemporaryDir dir;
    quint64 freeBytes = 0, total = 0;
    ASSERT_TRUE(volumeSpace(dir.filePath("not/yet/there"), &freeBytes, &total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
}

TEST(Platform, ProcessorCountAndLibraryPath)
{
    EXPECT_GE(processorCount(), 1);
    EXPECT_TRUE(vlmQtLibraryPath().startsWith(programFolder() + "/"));
    EXPECT_TRUE(vlmQtLibraryPath().endsWith("/libVlmQt.so"));
}

} // namespace platform_test_unit
