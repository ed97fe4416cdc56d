// The options run of the window: a Cancel, a switch to an accepted database
// with its reloads, and a refused database after and during start-up.

#include "dialogs/dlgoption.h"
#include "window_testutil.h"

#include "clipdb/dbmanager.h"
#include "gui/prompts.h"
#include "platform/singleinstance.h"
#include "settings/settings.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace optionsrun_test
{

// Drives the options run of a main window built on a fresh profile, then compares the stored
// database setting, the loaded settings, the timers and the number of dialog runs with what they
// were before. The fixture stores an original database of version 4 and builds the window on it. A
// test then sets the start-up state and usually a callback that plays the user inside the dialog
// hook, calls runOptionsDialog and checks its result. Prompts raised on the way are answered by
// the handler below, whose questionAnswer decides whether a version upgrade is accepted.
class RunPrompts : public gui::PromptHandler
{
public:
    // The handler is global, so the previous one is kept and put back by the destructor. Handlers
    // that overlap must therefore be destroyed in reverse order of construction.
    RunPrompts() { m_previous = gui::setPromptHandler(this); }
    ~RunPrompts() override { gui::setPromptHandler(m_previous); }
    int message(const gui::MessageRequest &request) override
    {
        messages << request.text;
        // Questions get `questionAnswer`; by default the last button, which
        // declines (an upgrade included).
        if (request.buttonTexts.isEmpty())
            return int(QMessageBox::Ok);
        // The result is a button index: with two buttons the default -1 gives 1, the last one,
        // while questionAnswer 0 picks the first.
        return questionAnswer >= 0 ? questionAnswer : int(request.buttonTexts.size() - 1);
    }
    QStringList chooseFiles(const gui::FileRequest &, QString *) override { return {}; }
    QStringList messages;
    int questionAnswer = -1;

private:
    gui::PromptHandler *m_previous = nullptr;
};

class OptionsWindow : public MainWindow
{
public:
    using MainWindow::createTimers;
    // Stands in for showing the dialog, so no event loop waits for input. The count rises first,
    // which makes the run number passed to drive start at 1. Without a drive callback nothing is
    // accepted, and the Cancel tests rely on that.
    void runOptionsDialogModal(DlgOption *dialog) override
    {
        ++runs;
        if (drive)
            drive(dialog, runs);
    }
    // Replaces the real check and only counts, so a test can tell whether the reload got as far as
    // asking for it.
    void checkClipUniqueness() override { ++uniquenessChecks; }
    // A timer that was never created counts as stopped, so createTimers() has to come before a
    // check that expects true.
    bool timersRunning() const
    {
        for (QTimer *t : { eventTimer, deviceStatusTimer, connectionTimer })
            if (!t || !t->isActive())
                return false;
        return true;
    }
    std::function<void(DlgOption *, int)> drive;
    int runs = 0;
    int uniquenessChecks = 0;
};

// Returns void because the ASSERT macros need it. A failed write leaves only this helper; the
// calling test is marked failed but carries on.
void writeRunTypeFile(const QString &dbFolder, const QString &type, int version)
{
    QDir().mkpath(dbFolder);
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(writer.writeDbTypeXml(dbFolder + "/DB_type.xml", type, version));
}

// Reads through a QSettings of its own instead of globalSettings(), so it shows what was really
// stored and not what the loaded settings object holds.
QString storedDatabase()
{
    return QSettings(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication))
        .value("settings/Database")
        .toString();
}

class OptionsRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        // A store that names a database "<profile>/base/DB".
        QDir().mkpath(m_profile->path() + "/base/DB");
        ASSERT_TRUE(CSettings::writeKey("/settings/Database", m_profile->path() + "/base/DB"));
        // The store must name the database before this load, which is what brings the folder into
        // the settings object that the window is then built on.
        ASSERT_TRUE(globalSettings().load(false, true));
        ASSERT_EQ(globalSettings().databaseFolder(), m_profile->path() + "/base/DB");
        originalDb = globalSettings().databaseFolder();
        // Version 4 marks the original database as the accepted one; the refused cases write
        // version 1 into the target.
        writeRunTypeFile(originalDb, "DCP/PLX", 4);
        window = tavrel::test::makeWindowWithValidConnections<OptionsWindow>();
        window->createTimers();
        window->dbManager->setLocation(originalDb);
        window->dbManager->setDbType("DCP/PLX");
        // Lies outside the original "base" folder, so a path under it can only come from the
        // dialog's choice.
        target = m_profile->path() + "/elsewhere";
        QDir().mkpath(target);
    }
    void TearDown() override
    {
        // The window goes before the profile whose folders it works in. The prompts member
        // outlives both, as fixture members are destroyed after TearDown, so closing the window
        // still meets the test's own handler.
        window.reset();
        m_profile.reset();
    }

    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<OptionsWindow> window;
    RunPrompts prompts;
    QString originalDb;
    QString target;
};

struct CancelCase
{
    const char *name;
    bool startupDone;
    bool expected;
};

class OptionsRunCancel : public OptionsRunTest, public ::testing::WithParamInterface<CancelCase>
{
};

// Leaves drive unset, so the dialog hook returns with nothing chosen. The result depends on the
// start-up state alone: false once start-up is done, true while it is still going on.
TEST_P(OptionsRunCancel, NothingAcceptedReloadsNothing)
{
    const CancelCase c = GetParam();
    window->startupDone = c.startupDone;
    const QString before = storedDatabase();
    // Starts as true so that a write of false by the run would show.
    bool flag = true;
    EXPECT_EQ(window->runOptionsDialog(&flag), c.expected);
    EXPECT_EQ(window->runs, 1);
    EXPECT_TRUE(flag);
    EXPECT_EQ(window->uniquenessChecks, 0);
    EXPECT_EQ(storedDatabase(), before);
    EXPECT_EQ(globalSettings().databaseFolder(), originalDb);
    EXPECT_TRUE(window->timersRunning());
}

// The last argument turns the case name into the test suffix, such as
// NothingAcceptedReloadsNothing/AfterStartup. GoogleTest allows only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Runs, OptionsRunCancel,
    ::testing::Values(CancelCase { "AfterStartup", true, false }, CancelCase { "DuringStartup", false, true }),
    [](const ::testing::TestParamInfo<CancelCase> &i) { return std::string(i.param.name); });

TEST_F(OptionsRunTest, AcceptedLocationSwitchesAndReloads)
{
    window->startupDone = true;
    window->drive = [this](DlgOption *d, int) {
        d->selectDatabaseLocation(target);
        d->buttonBox->button(QDialogButtonBox::Ok)->click();
    };
    bool flag = true;
    EXPECT_TRUE(window->runOptionsDialog(&flag));
    EXPECT_EQ(window->runs, 1);
    // No stop of TavrelSchedule was asked for: the flag is left alone.
    EXPECT_TRUE(flag);
    // The dialog is given the parent folder and the run adds the last part: "<profile>/elsewhere"
    // is stored as "<profile>/elsewhere/DB".
    EXPECT_EQ(storedDatabase(), target + "/DB");
    EXPECT_EQ(globalSettings().databaseFolder(), target + "/DB");
    EXPECT_EQ(window->dbManager->dbFolder(), target + "/DB");
    EXPECT_EQ(window->dbManager->dbType(), "DCP/PLX");
    EXPECT_EQ(window->taskManager->taskFolder(), globalSettings().tasksFolder());
    // Ties the folder to the new database. The comparison above would also hold if settings and
    // task manager had both kept the old folder.
    EXPECT_TRUE(window->taskManager->taskFolder().startsWith(target + "/DB")) << window->taskManager->taskFolder().toStdString();
    EXPECT_EQ(window->profiles.deviceType(), "DCP/PLX");
    EXPECT_EQ(window->uniquenessChecks, 1);
    EXPECT_TRUE(window->timersRunning());
}

TEST_F(OptionsRunTest, RefusedDatabaseAfterStartupReopensUntilNothingNew)
{
    window->startupDone = true;
    writeRunTypeFile(target + "/DB", "DCP/PLX", 1);
    window->drive = [this](DlgOption *d, int run) {
        // Chooses only in the first run. Repeating the refused choice would have the dialog
        // reopened again instead of letting the second run end the loop.
        if (run == 1) {
            d->selectDatabaseLocation(target);
            d->buttonBox->button(QDialogButtonBox::Ok)->click();
        }
    };
    bool flag = true;
    EXPECT_FALSE(window->runOptionsDialog(&flag));
    // The declined upgrade refuses it; the second run accepts nothing and ends.
    EXPECT_EQ(window->runs, 2);
    EXPECT_EQ(globalSettings().databaseFolder(), originalDb);
    EXPECT_NE(storedDatabase(), target + "/DB");
    EXPECT_EQ(window->uniquenessChecks, 0);
    EXPECT_TRUE(window->timersRunning());
}

// The callback chooses the refused folder in whichever run it is called, so a count of 1 shows
// that the dialog is not reopened during start-up.
TEST_F(OptionsRunTest, RefusedDatabaseDuringStartupEndsTheRun)
{
    window->startupDone = false;
    writeRunTypeFile(target + "/DB", "DCP/PLX", 1);
    window->drive = [this](DlgOption *d, int) {
        d->selectDatabaseLocation(target);
        d->buttonBox->button(QDialogButtonBox::Ok)->click();
    };
    bool flag = true;
    EXPECT_FALSE(window->runOptionsDialog(&flag));
    EXPECT_EQ(window->runs, 1);
    EXPECT_TRUE(flag);
    EXPECT_EQ(globalSettings().databaseFolder(), originalDb);
    EXPECT_EQ(window->uniquenessChecks, 0);
}

TEST_F(OptionsRunTest, NoDatabaseFolderTouchesNothingInTheWorkingFolder)
{
    ASSERT_TRUE(CSettings::writeKey("/settings/Database", QString()));
    globalSettings().load(false, true);
    ASSERT_TRUE(globalSettings().databaseFolder().isEmpty());
    // The manager still holds the folder given in SetUp, so it is emptied along with the setting.
    window->dbManager->setLocation(QString());
    QTemporaryDir cwd;
    ASSERT_TRUE(cwd.isValid());
    const QString before = QDir::currentPath();
    // With an empty database folder, a path built from it could turn relative and land in the
    // current folder. An empty temporary folder makes such a leftover visible.
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    // A value the dialog would not give, so the emptiness check below fails if the callback never
    // ran.
    QString shownLocation = "unset";
    window->drive = [&shownLocation](DlgOption *d, int) {
        shownLocation = d->location;
        d->buttonBox->button(QDialogButtonBox::Ok)->click();
    };
    bool flag = true;
    const bool result = window->runOptionsDialog(&flag);
    // Restored before the checks, with the result kept in a variable, so that the process has left
    // the temporary folder before it is deleted.
    QDir::setCurrent(before);
    EXPECT_TRUE(result);
    EXPECT_TRUE(shownLocation.isEmpty()) << shownLocation.toStdString();
    EXPECT_TRUE(QDir(cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(OptionsRunTest, UpgradeOfNewDatabaseStopsAndRestartsTavrelSchedule)
{
    // A private channel folder, and a stand-in TavrelSchedule that answers
    // and records every message.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Set before the helper starts, because a child process copies the environment at its start;
    // both sides must look for the channel in the same folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QProcess schedule;
    schedule.start(QStringLiteral(SINGLEINSTANCE_HELPER), { QStringLiteral("serve"), QStringLiteral("TavrelSchedule.exe") });
    ASSERT_TRUE(schedule.waitForStarted(5000));
    ASSERT_TRUE(schedule.waitForReadyRead(10000));
    // Waits until the helper reports itself ready, so that the window's first message is not sent
    // too early. Only this line is consumed; the recorded messages stay in the output for later.
    ASSERT_EQ(schedule.readLine().trimmed(), "ready");

    window->startupDone = true;
    window->daemonQuitPauseMs = 0;
    prompts.questionAnswer = 0; // the upgrade is accepted
    writeRunTypeFile(target + "/DB", "DCP/PLX", 1);
    window->drive = [this](DlgOption *d, int) {
        d->selectDatabaseLocation(target);
        d->buttonBox->button(QDialogButtonBox::Ok)->click();
    };
    bool flag = true;
    EXPECT_TRUE(window->runOptionsDialog(&flag));
    EXPECT_FALSE(flag);
    EXPECT_EQ(storedDatabase(), target + "/DB");

    // Ends the helper, so that its output is complete when it is read below.
    QtLocalPeer(nullptr, QStringLiteral("TavrelSchedule.exe")).sendMessage(QStringLiteral("quit"), 5000);
    ASSERT_TRUE(schedule.waitForFinished(10000));
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    QStringList got;
    for (const QByteArray &line : schedule.readAllStandardOutput().split('\n'))
        if (line.startsWith("got:"))
            got << QString::fromUtf8(line.mid(4));
    // The quit, ten answered pings, then the one message that finds it
    // running; the test's own "quit" last.
    QStringList expected { QStringLiteral("Tavrel_daemon_quit") };
    // Ten pings and the final message make 11 empty entries; with the two quits the list holds 13,
    // compared in order.
    for (int i = 0; i < 11; ++i)
        expected << QString();
    expected << QStringLiteral("quit");
    EXPECT_EQ(got, expected);
}

} // namespace optionsrun_test
