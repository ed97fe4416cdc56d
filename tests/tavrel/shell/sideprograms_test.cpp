// Manuals by database type, Sendrell, and the Profiles command that starts
// TavrelTransfer without arguments.

#include "tvstart_fixture.h"
#include "window_testutil.h"

#include "clipdb/dbmanager.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "shell/mainwindow.h"

#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

namespace sideprograms_test
{

using tvstart_fixture::fileLines;
using tvstart_fixture::waitUntil;

// Triggers the menu actions that open manuals or start other programs and records what reaches the
// outside. Manuals are caught by a URL hook, while programs are replaced by recorder scripts that
// write a line to a log for each start. Tests point the transfer setting at a script in the
// profile, trigger the action, then compare the log, the prompts and the window's childProcess
// pointer. Starts are asynchronous, so logs are polled with waitUntil before their content is
// checked.
class SidePrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        window = tavrel::test::makeWindowWithValidConnections<MainWindow>();
        // Takes the place of the desktop's viewer: the URL is kept for the test and true reports a
        // successful opening.
        window->openManualUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
    }
    void TearDown() override
    {
        // The hook captures this fixture and writes to its list, so the window is destroyed here,
        // while the list still exists.
        window.reset();
        m_profile.reset();
    }

    // Stores the path and reloads, then checks that the settings really return it. A failed ASSERT
    // leaves only this helper, not the calling test.
    void setTransferProgram(const QString &path)
    {
        ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/TavrelTransfer"), path));
        ASSERT_TRUE(globalSettings().load(false, false));
        ASSERT_EQ(globalSettings().transferPath(), path);
    }

    QString root() const { return m_profile->path(); }

    tvstart_fixture::PrivateRuntime runtime;
    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<MainWindow> window;
    QList<QUrl> opened;
};

struct ManualCase {
    const char *name;
    const char *dbType;
    // A pointer to member lets the table name an action without a window; the loop binds it to the
    // actual window with the ->* operator.
    QAction *Ui_MainWindow::*action;
    const char *file; // null: nothing opened
};

TEST_F(SidePrograms, ManualChosenByDatabaseType)
{
    // The type is matched exactly: "z4_hd" in lower case gets the same unit manual as "DCP/PLX",
    // not the Z4 one. The quick reference opens for a Z4 type, while "Korvel" and "DCP/PLX" open
    // nothing.
    const ManualCase cases[] = {
        { "main manual", "DCP/PLX", &Ui_MainWindow::action_VelmoraTavrel_manual, "Tavrel_UserManual_000488_v1_7.pdf" },
        { "main manual on Z4", "Z4_HD", &Ui_MainWindow::action_VelmoraTavrel_manual,
            "Tavrel_UserManual_000488_v1_7.pdf" },
        { "unit manual Z4 HD", "Z4_HD", &Ui_MainWindow::action_Korvel_manual, "Z4HD_User_Manual_000160_v5_0.pdf" },
        { "unit manual Z4 uncompressed", "Z4_UNCOMPRESSED", &Ui_MainWindow::action_Korvel_manual,
            "Z4HD_User_Manual_000160_v5_0.pdf" },
        { "unit manual DCP", "DCP/PLX", &Ui_MainWindow::action_Korvel_manual, "KorvelManual_000105_v3_0.pdf" },
        { "unit manual case differs", "z4_hd", &Ui_MainWindow::action_Korvel_manual, "KorvelManual_000105_v3_0.pdf" },
        { "quick reference Z4", "Z4_UNCOMPRESSED", &Ui_MainWindow::action_Z4_Quick_reference, "Z4quick440.pdf" },
        { "quick reference Korvel", "Korvel", &Ui_MainWindow::action_Z4_Quick_reference, nullptr },
        { "quick reference DCP", "DCP/PLX", &Ui_MainWindow::action_Z4_Quick_reference, nullptr },
    };
    for (const ManualCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row, so that the size of 1 checked below counts this trigger alone.
        opened.clear();
        window->dbManager->setDbType(QString::fromLatin1(c.dbType));
        (window.get()->*c.action)->trigger();
        if (!c.file) {
            EXPECT_TRUE(opened.isEmpty());
            continue;
        }
        // An ASSERT, because the lines after it index the first element.
        ASSERT_EQ(opened.size(), 1);
        EXPECT_TRUE(opened[0].isLocalFile());
        EXPECT_EQ(opened[0].toLocalFile(), tavrel::platform::programFolder() + u'/' + QLatin1String(c.file));
    }
}

TEST_F(SidePrograms, ManualPathWithBlanksStaysOneFileUrl)
{
    // The URL carries the path as it is: no shell, no 8-bit conversion.
    window->action_VelmoraTavrel_manual->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("file"));
    // Converting to a path and back must give an equal URL, which would fail if a character were
    // lost or escaped twice on the way.
    EXPECT_EQ(QUrl::fromLocalFile(opened[0].toLocalFile()), opened[0]);
}

TEST_F(SidePrograms, ProfilesStartsTransferWithoutArgumentsOnce)
{
    tvstart_fixture::PromptRecorder prompts;
    const QString log = root() + QStringLiteral("/transfer.log");
    const QString program = root() + QStringLiteral("/TavrelTransfer");
    // The added command keeps the program alive for the refusal check. With exec the sleep
    // replaces the shell, so the later kill() ends it directly and leaves no orphan.
    ASSERT_TRUE(tvstart_fixture::writeRecorderScript(program, log, QStringLiteral("exec sleep 30")));
    setTransferProgram(program);

    window->action_Profiles->trigger();
    ASSERT_NE(window->childProcess, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !fileLines(log).isEmpty(); }));
    EXPECT_EQ(fileLines(log), QStringList { QStringLiteral("0:") });
    EXPECT_TRUE(prompts.texts.isEmpty());

    // Still running, though it answers on no channel: refused.
    QProcess *first = window->childProcess;
    window->action_Profiles->trigger();
    // The refusal must keep the pointer to the running process, or its end could no longer be
    // followed.
    EXPECT_EQ(window->childProcess, first);
    EXPECT_EQ(prompts.texts,
        QStringList { QStringLiteral("Tavrel|A similar process is already running. Cannot execute operation") });

    // Once it ended, the next start is allowed.
    first->kill();
    // The pointer returns to null once the end of the process has been noticed, and that is what
    // allows the next start.
    ASSERT_TRUE(waitUntil([&] { return window->childProcess == nullptr; }));
    window->action_Profiles->trigger();
    ASSERT_NE(window->childProcess, nullptr);
    // Two lines for three triggers: the first and third started the program, the refused second
    // one left no trace.
    ASSERT_TRUE(waitUntil([&] { return fileLines(log).size() == 2; }));
}

// Here the window has no child of its own; the refusal comes from another process that answers
// under the transfer program's name.
TEST_F(SidePrograms, ProfilesRefusedWhileATransferAnswers)
{
    tvstart_fixture::PromptRecorder prompts;
    const QString log = root() + QStringLiteral("/transfer.log");
    const QString program = root() + QStringLiteral("/TavrelTransfer");
    ASSERT_TRUE(tvstart_fixture::writeRecorderScript(program, log));
    setTransferProgram(program);

    tavrel::test::ChildProcesses children;
    // The helper must be ready before the action is triggered, otherwise nothing would answer and
    // the program would be started.
    children.start(QStringLiteral(SINGLEINSTANCE_HELPER), { QStringLiteral("serve"), QStringLiteral("TavrelTransfer.exe") },
        QStringLiteral("ready"));
    window->action_Profiles->trigger();
    EXPECT_EQ(window->childProcess, nullptr);
    EXPECT_EQ(prompts.texts,
        QStringList { QStringLiteral("Tavrel|A similar process is already running. Cannot execute operation") });
    // Gives a wrongly started script time to write its log; checking at once could pass too early.
    QThread::msleep(200);
    EXPECT_FALSE(QFileInfo::exists(log));
}

// Covers a program file that exists but lacks execute permission: the failure is reported with its
// own message, and no child pointer stays behind that would block a later start.
TEST_F(SidePrograms, ProfilesReportsATransferThatDoesNotStart)
{
    tvstart_fixture::PromptRecorder prompts;
    // There, but not executable.
    const QString program = root() + QStringLiteral("/TavrelTransfer");
    ASSERT_TRUE(tavrel::test::writeAll(program, "#!/bin/sh\n"));
    setTransferProgram(program);
    window->action_Profiles->trigger();
    EXPECT_EQ(window->childProcess, nullptr);
    EXPECT_EQ(prompts.texts, QStringList { QStringLiteral("Tavrel|Cannot execute TavrelTransfer application") });
}

TEST_F(SidePrograms, SendrellStartedFromTheProgramFolderOrReported)
{
    tvstart_fixture::PromptRecorder prompts;
    const QString sendrell = tavrel::platform::programFolder() + QStringLiteral("/Sendrell");
    // The program folder is not part of the test's profile, so a file left by an earlier run could
    // still be there and would spoil the failure case.
    QFile::remove(sendrell);
    // A hidden action reads as disabled; shown, its state tells.
    window->actionStart_Sendrell->setVisible(true);
    window->actionStart_Sendrell->setEnabled(true);

    window->actionStart_Sendrell->trigger();
    EXPECT_EQ(prompts.texts, QStringList { QStringLiteral("Tavrel|Cannot execute Sendrell application") });
    // A failed start must leave the action usable, as the second half of the test triggers it
    // again.
    EXPECT_TRUE(window->actionStart_Sendrell->isEnabled());

    prompts.texts.clear();
    const QString log = root() + QStringLiteral("/sendrell.log");
    ASSERT_TRUE(tvstart_fixture::writeRecorderScript(sendrell, log));
    window->actionStart_Sendrell->trigger();
    // The result is kept so that the script is removed before the ASSERT, which would otherwise
    // leave the test with the file still in the program folder.
    const bool ran = waitUntil([&] { return !fileLines(log).isEmpty(); });
    QFile::remove(sendrell);
    ASSERT_TRUE(ran);
    EXPECT_EQ(fileLines(log), QStringList { QStringLiteral("0:") });
    EXPECT_TRUE(prompts.texts.isEmpty());
    EXPECT_TRUE(window->actionStart_Sendrell->isEnabled());
}

} // namespace sideprograms_test
