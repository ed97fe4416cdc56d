#include <QApplication>
#include <QStandardPaths>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Windowed code is tested without a display; the settings store is
    // redirected away from the user's own.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
