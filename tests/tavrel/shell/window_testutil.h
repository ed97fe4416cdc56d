#pragma once

// Set-up shared by the main-window fixtures: a private work root and settings
// store, and a window built with a check on its signal connections.

#include "testutil.h"

#include "settings/settings.h"
#include "shell/mainwindow.h"
#include "sources/jobmodel.h"
#include "sources/taskwriter.h"
#include "tasks/taskmanager.h"

#include <QSettings>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace tavrel::test
{

// A fresh work root with an empty settings store inside it, loaded with the
// defaults. The store is this process's own: test suites run side by side.
inline std::unique_ptr<ScopedUserProfile> freshProfileAndStore()
{
    auto profile = std::make_unique<ScopedUserProfile>();
    const QString store = profile->path() + QStringLiteral("/config");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store);
    QSettings(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication)).clear();
    globalSettings().initDefaults();
    return profile;
}

inline QStringList &noMatchingSignalMessages()
{
    static QStringList messages;
    return messages;
}

// Builds the window; a connection to a signal that does not exist is only
// logged by Qt, so the log is watched while the window wires itself up.
template <class Window>
std::unique_ptr<Window> makeWindowWithValidConnections()
{
    noMatchingSignalMessages().clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (text.contains(QLatin1String("No matching signal")))
                noMatchingSignalMessages() << text;
        });
    auto window = std::make_unique<Window>();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(noMatchingSignalMessages().isEmpty()) << noMatchingSignalMessages().join(u'\n').toStdString();
    return window;
}

// Writes `job` as a normal-priority task file into the tasks folder and has
// the window's task list load it; the step found for it, or null.
inline CTask *writeAndLoadTask(MainWindow &window, CMySource &job)
{
    QString path;
    EXPECT_TRUE(job.writeTaskFile(globalSettings().tasksFolder(), path, QString(), QString(),
        QStringLiteral("Normal"), QString(), false, false, true))
        << job.errorText.toStdString();
    EXPECT_TRUE(window.taskManager->loadTaskFile(path)) << path.toStdString();
    CTask *step = window.taskManager->findTask(path);
    EXPECT_NE(step, nullptr);
    return step;
}

} // namespace tavrel::test
