// The start-up: the sequence run inside a window (splash texts, database
// check with an upgrade, the panes as the settings say), and the real Tavrel
// program started as a user would (one copy, "-hide", failed starts, the
// device list backup, "Tavrel_quit").

#include "tvstart_fixture.h"
#include "window_testutil.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "dialogs/dlgoption.h"
#include "../../gui/layout_testutil.h"
#include "platform/singleinstance.h"
#include "settings/settings.h"
#include "shell/mainwindow.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSplashScreen>
#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

namespace startup_test
{

using tvstart_fixture::fileLines;
using tvstart_fixture::waitUntil;

// Exercises the start-up from two sides. The StartupSequence tests build a window in this process
// over a throwaway profile, run initialize() with a splash screen and check the texts it showed,
// the window's state and the log of a recorder script standing in for TavrelSchedule. The Program
// tests launch the real executable with its own home, settings and runtime folders and judge it by
// its trace file and exit code. A test that needs a usable database writes DB_type.xml before the
// start. Where a helper process holds the daemon's channel, its answers decide whether the daemon
// is only spoken to or started.
bool writeDbType(const QString &dbFolder, int version)
{
    if (!QDir().mkpath(dbFolder))
        return false;
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    return writer.writeDbTypeXml(dbFolder + QStringLiteral("/DB_type.xml"), QStringLiteral("DCP/PLX"), version);
}

// Whether `texts` holds `wanted` in this order (others may come between).
bool inOrder(const QStringList &texts, const QStringList &wanted)
{
    // Index of the first wanted text still to be found. It moves on only at a match, so a text
    // listed twice must be seen twice: "Loading device list..." is expected both before and after
    // "Loading tasks...".
    int next = 0;
    for (const QString &t : texts)
        if (next < wanted.size() && t == wanted[next])
            ++next;
    return next == wanted.size();
}

// ---- the sequence inside a window of this process ----

class StartupSequence : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The profile comes first: root() dereferences m_profile, and the settings written below
        // are meant for this profile.
        m_profile = tavrel::test::freshProfileAndStore();
        db = root() + QStringLiteral("/work/DB");
        scheduleLog = root() + QStringLiteral("/schedule.log");
        // The recorder sits at the path the settings give for TavrelSchedule, so a start of the
        // daemon leaves a line in scheduleLog, and a missing log means that nothing was started.
        ASSERT_TRUE(tvstart_fixture::writeRecorderScript(root() + QStringLiteral("/TavrelSchedule"), scheduleLog));
        set(QStringLiteral("/settings/TavrelSchedule"), root() + QStringLiteral("/TavrelSchedule"));
        set(QStringLiteral("/settings/DeviceList"), root() + QStringLiteral("/DeviceList.xml"));
        set(QStringLiteral("/settings/Database"), db);
    }
    void TearDown() override
    {
        // The window goes before the profile whose folder and settings it works on.
        window.reset();
        m_profile.reset();
    }
    void set(const QString &key, const QString &value)
    {
        // A failed ASSERT leaves only this helper; the test is marked as failed but runs on.
        ASSERT_TRUE(globalSettings().setValue(key, value));
    }
    QString root() const { return m_profile->path(); }

    MainWindow &makeWindow()
    {
        // The new window is built before the assignment destroys the old one, so tests that loop
        // reset `window` first to avoid having two alive at once.
        window = tavrel::test::makeWindowWithValidConnections<MainWindow>();
        // Retry and pause are cut to almost nothing to keep the tests quick. The ping timeout
        // stays at half a second because a helper in another process needs time to answer.
        window->deviceListRetryMs = 1;
        window->daemonQuitPauseMs = 0;
        window->daemonPingTimeoutMs = 500;
        return *window;
    }

    // Runs the start-up with a splash screen, keeping its texts.
    bool start(QStringList *texts)
    {
        QSplashScreen splash(QPixmap(QStringLiteral(":/images/SplashScreenTavrel.png")));
        // The texts go straight to the caller's list. The splash screen dies when start() returns,
        // so the list does not change after that.
        QObject::connect(&splash, &QSplashScreen::messageChanged, [texts](const QString &t) { *texts << t; });
        return window->initialize(&splash);
    }

    // Built before SetUp and destroyed after the window, so XDG_RUNTIME_DIR points to the private
    // folder for as long as the window and the helpers use their channels.
    tvstart_fixture::PrivateRuntime runtime;
    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<MainWindow> window;
    QString db;
    QString scheduleLog;
};

TEST_F(StartupSequence, LoadsInOrderAndStartsTheDaemon)
{
    // Version 4 starts without a question, which the empty prompt list at the end relies on; the
    // upgrade tests write version 1.
    ASSERT_TRUE(writeDbType(db, 4));
    tvstart_fixture::PromptRecorder prompts;
    MainWindow &w = makeWindow();
    QStringList texts;
    ASSERT_TRUE(start(&texts));
    // The closing empty text is what messageChanged reports when the message is cleared. Other
    // texts may come between these, hence inOrder() instead of a plain comparison.
    EXPECT_TRUE(inOrder(texts,
        { QStringLiteral("Loading registry..."), QStringLiteral("Loading device list..."),
            QStringLiteral("Loading tasks..."), QStringLiteral("Loading device list..."),
            QStringLiteral("Checking database..."), QStringLiteral("Loading database..."),
            QStringLiteral("Starting daemon..."), QString() }))
        << texts.join(u'|').toStdString();
    EXPECT_TRUE(w.startupDone);
    EXPECT_EQ(w.dbManager->dbType(), QStringLiteral("DCP/PLX"));
    for (QTimer *t : { w.eventTimer, w.deviceStatusTimer, w.connectionTimer }) {
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->isActive());
    }
    EXPECT_TRUE(w.taskManager->isFolderWatchRunning());
    // Nobody answered on its channel: TavrelSchedule started once.
    ASSERT_TRUE(waitUntil([&] { return !fileLines(scheduleLog).isEmpty(); }));
    // The script logs its argument count, a colon and the arguments, so "0:" is one start without
    // arguments; a start with "-init" would read "1:-init".
    EXPECT_EQ(fileLines(scheduleLog), QStringList { QStringLiteral("0:") });
    EXPECT_TRUE(prompts.texts.isEmpty()) << prompts.texts.join(u'\n').toStdString();
    // To look at under a real display: the window as the start-up left it.
    if (const QString dir = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        w.show();
        w.grab().save(dir + QStringLiteral("/mainwindow_startup.png"));
    }
}

// A list left renamed to its lock by a program killed while it rewrote it,
// the executor killed inside the rewrite that lists the clip it had just
// finished: the start-up waits until the lock is stale, takes it over and
// shows the database, its list back in place with the finished clip,
// instead of an empty database until a refresh.
TEST_F(StartupSequence, ListLockLeftByAKilledProgramIsTakenOver)
{
    ASSERT_TRUE(writeDbType(db, 4));
    // A clip folder as an import leaves it once it is done.
    auto clipFolder = [&](const QString &title) {
        myCDB clip;
        KrvMedia &m = clip.m_entry.m_media;
        m.title = title;
        // A new uuid for each clip keeps the folder names apart. The same text ends the folder
        // name and is returned, so that the test can look for the clip in the list.
        m.uuid = krvUuidFromQUuid(QUuid::createUuid());
        m.enc_type = QStringLiteral("JP2K FOR DCINEMA");
        m.video_path = title + QStringLiteral("_v.mxf");
        const QString folder = db + QLatin1Char('/') + title + QLatin1Char('-') + uuidText(m.uuid);
        // EXPECT and not ASSERT, because the lambda returns a value and ASSERT works only in
        // functions returning void.
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(tavrel::test::writeAll(folder + QLatin1Char('/') + m.video_path, "video"));
        EXPECT_TRUE(clip.writeNewContentDbc(folder, m));
        return uuidText(m.uuid);
    };
    const QString listed = clipFolder(QStringLiteral("Trailer"));
    {
        // A manager of its own, destroyed at the end of this block, scans the folder and leaves a
        // db_content.xml that knows "Trailer" alone.
        CDbManager scan(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(scan.loadDatabase(db, nullptr, nullptr, true, nullptr));
    }
    const QByteArray list = tavrel::test::readAll(db + QStringLiteral("/db_content.xml"));
    // From here on there is a lock but no list, as after an interrupted rewrite. The content was
    // read before the rename, for the comparison at the end.
    ASSERT_TRUE(QFile::rename(db + QStringLiteral("/db_content.xml"), db + QStringLiteral("/db_content.lock")));
    // Made after the scan, so the list inside the lock does not hold it. The count of two clips is
    // reached only if the start-up also finds this folder.
    const QString finished = clipFolder(QStringLiteral("Feature"));

    tvstart_fixture::PromptRecorder prompts;
    MainWindow &w = makeWindow();
    QStringList texts;
    ASSERT_TRUE(start(&texts));
    EXPECT_EQ(w.dbManager->clipCount(), 2);
    EXPECT_EQ(w.lwDb->topLevelItemCount(), 2);
    EXPECT_FALSE(QFileInfo::exists(db + QStringLiteral("/db_content.lock")));
    const QByteArray after = tavrel::test::readAll(db + QStringLiteral("/db_content.xml"));
    // Everything before the closing tag must come back byte for byte as the beginning of the new
    // list; the added clip may only follow it.
    EXPECT_TRUE(after.startsWith(list.left(list.indexOf("</DB_LIST>")))) << "the listed clip stays as it was";
    EXPECT_TRUE(after.contains(listed.toLatin1()));
    EXPECT_TRUE(after.contains(finished.toLatin1())) << "the finished clip stays unlisted";
}

TEST_F(StartupSequence, ConfirmedUpgradeStopsPingsAndRestartsTheDaemon)
{
    ASSERT_TRUE(writeDbType(db, 1));
    // The recorder answers a box with its first button, and that is what confirms the upgrade.
    tvstart_fixture::PromptRecorder prompts;
    tavrel::test::ChildProcesses children;
    // The helper prints "ready" once and then "got:" with the text of each message it receives. It
    // has to hold the channel before the window starts up, or the start-up would find no daemon.
    QProcess *daemon = children.start(QStringLiteral(SINGLEINSTANCE_HELPER),
        { QStringLiteral("serve"), QStringLiteral("TavrelSchedule.exe") }, QStringLiteral("ready"));
    makeWindow();
    QStringList texts;
    ASSERT_TRUE(start(&texts));
    // The quit, ten answered pings, then the presence test of the common end.
    QStringList expected { QStringLiteral("ready"), QStringLiteral("got:Tavrel_daemon_quit") };
    // Ten pings and one presence test are empty messages, each printed as a bare "got:". With the
    // two lines above, 13 lines are expected.
    for (int i = 0; i < 11; ++i)
        expected << QStringLiteral("got:");
    // Waiting for at least the expected number lets a surplus line show up as a difference in the
    // comparison below instead of as a timeout.
    ASSERT_TRUE(waitUntil([&] { return children.lines(daemon).size() >= expected.size(); }, 5000));
    EXPECT_EQ(children.lines(daemon), expected);
    // It answered, so nothing was started.
    EXPECT_FALSE(QFileInfo::exists(scheduleLog));
}

TEST_F(StartupSequence, UpgradeStopsPingingAtTheFirstSilence)
{
    ASSERT_TRUE(writeDbType(db, 1));
    tvstart_fixture::PromptRecorder prompts;
    tavrel::test::ChildProcesses children;
    // In "stall" mode the helper is up but stays silent, so the start-up has to give up on it and
    // run the recorder script, whose log the wait below looks for.
    QProcess *daemon = children.start(QStringLiteral(SINGLEINSTANCE_HELPER),
        { QStringLiteral("stall"), QStringLiteral("TavrelSchedule.exe") }, QStringLiteral("ready"));
    makeWindow();
    QStringList texts;
    ASSERT_TRUE(start(&texts));
    // A silent daemon: nothing reaches it, and the common end starts one of
    // its own.
    ASSERT_TRUE(waitUntil([&] { return !fileLines(scheduleLog).isEmpty(); }));
    EXPECT_EQ(children.lines(daemon), QStringList { QStringLiteral("ready") });
}

// The options dialog closed at once, as a Cancel would.
class CancelledOptionsWindow : public MainWindow
{
public:
    int optionRuns = 0;

protected:
    // Returns without opening the dialog, so no modal loop blocks the test and the settings stay
    // as they were.
    void runOptionsDialogModal(DlgOption *) override { ++optionRuns; }
};

// Both databases bring up the options once, and the dialog changes nothing. Without a type file
// the start-up still completes and starts the daemon; with the unsupported type initialize()
// returns false before that step and startupDone stays false.
TEST_F(StartupSequence, UnusableDatabaseOffersTheOptions)
{
    const struct {
        const char *name;
        const char *dbType; // null: no DB_type.xml
        bool started;
    } cases[] = { { "no type file", nullptr, true }, { "type no longer supported", "Z4_JPEG2000", false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with an empty database folder and no log, so nothing left by the case
        // before it can satisfy a check.
        QDir(db).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(db));
        QFile::remove(scheduleLog);
        if (c.dbType) {
            CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
            ASSERT_TRUE(writer.writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), QLatin1String(c.dbType), 4));
        }
        tvstart_fixture::PromptRecorder prompts;
        // Built here because makeWindow() makes a plain MainWindow. It is declared after
        // `prompts`, so it is destroyed while the recorder still answers boxes.
        auto w = std::make_unique<CancelledOptionsWindow>();
        w->deviceListRetryMs = 1;
        QStringList texts;
        QSplashScreen splash(QPixmap(QStringLiteral(":/images/SplashScreenTavrel.png")));
        QObject::connect(&splash, &QSplashScreen::messageChanged, [&texts](const QString &t) { texts << t; });
        EXPECT_EQ(w->initialize(&splash), c.started);
        EXPECT_EQ(w->optionRuns, 1);
        EXPECT_EQ(w->startupDone, c.started);
        EXPECT_EQ(texts.contains(QStringLiteral("Starting daemon...")), c.started);
        if (c.started) {
            EXPECT_TRUE(waitUntil([&] { return !fileLines(scheduleLog).isEmpty(); }));
        } else {
            // There is no event to wait for when nothing should happen. The pause gives a script
            // started by mistake time to write its log.
            QThread::msleep(200);
            EXPECT_FALSE(QFileInfo::exists(scheduleLog));
        }
    }
}

// Unlike the unsupported type above, these failures set startupDone and still reach the daemon
// step although initialize() returns false.
TEST_F(StartupSequence, FailedStartsStillMakeTheDaemonRun)
{
    const struct {
        const char *name;
        bool unreadableSettings;
    } cases[] = { { "no database folder", false }, { "unreadable settings", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(scheduleLog);
        std::unique_ptr<tavrel::test::ScopedEnv> badProfile;
        if (c.unreadableSettings) {
            // The profile folder cannot be made: a file stands in its place.
            ASSERT_TRUE(tavrel::test::writeAll(root() + QStringLiteral("/plainfile"), "x"));
            // The window is made while the profile is still valid, so that the unreadable settings
            // are met by initialize() and not by the constructor.
            makeWindow();
            badProfile = std::make_unique<tavrel::test::ScopedEnv>("USERPROFILE",
                root() + QStringLiteral("/plainfile/profile"));
        } else {
            makeWindow();
        }
        tvstart_fixture::PromptRecorder prompts;
        // The settings' own warnings are plain boxes: close them as they come.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget *box = QApplication::activeModalWidget())
                box->close();
        });
        // initialize() blocks while a box is open, but the timer keeps firing in the box's own
        // event loop. It repeats, so several boxes in a row are closed one after the other.
        closer.start(50);
        QStringList texts;
        EXPECT_FALSE(start(&texts));
        closer.stop();
        EXPECT_TRUE(window->startupDone);
        EXPECT_TRUE(texts.contains(QStringLiteral("Starting daemon...")));
        EXPECT_FALSE(texts.contains(QStringLiteral("Loading tasks...")));
        if (c.unreadableSettings)
            EXPECT_TRUE(prompts.texts.contains(
                QStringLiteral("Tavrel|Cannot read application settings. Tavrel cannot run properly")))
                << prompts.texts.join(u'\n').toStdString();
        else
            EXPECT_TRUE(prompts.texts.isEmpty()) << prompts.texts.join(u'\n').toStdString();
        // USERPROFILE is put back before the window is destroyed, and the window goes before the
        // next case makes its own.
        badProfile.reset();
        window.reset();
    }
}

TEST_F(StartupSequence, CompositionPaneKeepsTheStoredChoice)
{
    ASSERT_TRUE(writeDbType(db, 4));
    for (const char *value : { "1", "0" }) {
        SCOPED_TRACE(value);
        set(QStringLiteral("/settings/DisplayCPL_playlist"), QLatin1String(value));
        MainWindow &w = makeWindow();
        QStringList texts;
        ASSERT_TRUE(start(&texts));
        const bool shown = QLatin1String(value) == QLatin1String("1");
        // isHidden() and not isVisible(): the window is not shown here, so isVisible() would be
        // false for its children whatever the setting says.
        EXPECT_EQ(!w.gbCPL_playlist->isHidden(), shown);
        EXPECT_EQ(!w.pbAddToCPL->isHidden(), shown);
        EXPECT_EQ(w.action_Show_Hide_CPL_playlist->isChecked(), shown);
        // Reads the store through an object of its own, to see that applying the choice at
        // start-up did not write a different value.
        QSettings store(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication));
        EXPECT_EQ(store.value(QStringLiteral("/settings/DisplayCPL_playlist")).toString(), QLatin1String(value));
        window.reset();
    }
}

// Without a saved window state the window opens large enough for every
// control, centred on the screen; a saved size wins afterwards.
TEST_F(StartupSequence, FirstStartShowsEveryControlWholeAndCentred)
{
    ASSERT_TRUE(writeDbType(db, 4));
    tvstart_fixture::PromptRecorder prompts;
    MainWindow &w = makeWindow();
    QStringList texts;
    ASSERT_TRUE(start(&texts));
    w.show();
    // Lets the show and layout events run, so that the sizes and positions measured below are the
    // final ones.
    QCoreApplication::processEvents();
    // Joined into one string so that a failure prints the controls that are cut off.
    EXPECT_EQ(tavrel::test::cutControls(&w).join(u'\n').toStdString(), "");
    const QRect room = w.screen()->availableGeometry();
    // expandedTo() takes the larger value in each direction, so equality means that the window
    // fits. A window of 1000x900 on a room of 1280x800 gives 1280x900, and the centring check is
    // skipped.
    if (room.size().expandedTo(w.size()) == room.size()) {
        const QPoint offCentre = w.frameGeometry().center() - w.screen()->geometry().center();
        // The length is the sum of both offsets: 15 across and 20 down make 35 and pass, 25 and 20
        // make 45 and fail.
        EXPECT_LE(offCentre.manhattanLength(), 40) << offCentre.x() << "," << offCentre.y();
    }
    if (const QString dir = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !dir.isEmpty())
        w.grab().save(dir + QStringLiteral("/mainwindow_first_start.png"));
}

TEST_F(StartupSequence, DeviceListBackupIsTakenBack)
{
    ASSERT_TRUE(writeDbType(db, 4));
    const QString list = root() + QStringLiteral("/DeviceList.xml");
    const QByteArray content = "<?xml version=\"1.0\"?>\n<DEVICELIST/>\n";
    // Only the backup is written; the fixture stores the path of DeviceList.xml but makes no such
    // file. The start-up must therefore bring back the content and leave no ".bak" behind.
    ASSERT_TRUE(tavrel::test::writeAll(list + QStringLiteral(".bak"), content));
    makeWindow();
    QStringList texts;
    ASSERT_TRUE(start(&texts));
    EXPECT_FALSE(QFileInfo::exists(list + QStringLiteral(".bak")));
    EXPECT_EQ(tavrel::test::readAll(list), content);
}

TEST_F(StartupSequence, SplashTextsAreWhiteInTheTopRightCorner)
{
    QSplashScreen splash(QPixmap(QStringLiteral(":/images/SplashScreenTavrel.png")));
    // An image that fails to load has size 0x0, so this stops the test before the areas below lose
    // their meaning.
    ASSERT_EQ(splash.pixmap().size(), QSize(367, 151));
    splash.show();
    MainWindow::showSplashMessage(&splash, QStringLiteral("Starting daemon..."));
    const QImage shot = splash.grab().toImage();
    if (const QString dir = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !dir.isEmpty())
        shot.save(dir + QStringLiteral("/splash.png"));
    // Counts only pure white, so the blended edge pixels of smoothed letters do not match. The
    // loops include bottom() and right() because QRect gives the last row and column inside the
    // area.
    auto whiteIn = [&shot](const QRect &area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (shot.pixel(x, y) == qRgb(255, 255, 255))
                    return true;
        return false;
    };
    const int w = shot.width();
    const int h = shot.height();
    // For 367x151 pixels this is x 183 to 365 and y 0 to 36. The two areas below must hold no pure
    // white at all, neither text nor picture, so a new splash image can break them too.
    EXPECT_TRUE(whiteIn(QRect(w / 2, 0, w / 2, h / 4)));
    EXPECT_FALSE(whiteIn(QRect(0, 0, w / 3, h)));
    EXPECT_FALSE(whiteIn(QRect(0, h / 2, w, h / 2)));
}

// ---- the real program ----

class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = m_root.path() + QStringLiteral("/home");
        config = home + QStringLiteral("/.config");
        ASSERT_TRUE(QDir().mkpath(config));
        trace = m_root.path() + QStringLiteral("/trace");
        db = m_root.path() + QStringLiteral("/work/DB");
        // The file that QSettings uses on Unix for this organization and application under
        // XDG_CONFIG_HOME. Writing it by path prepares the program's settings without touching
        // those of the test process.
        QSettings store(config + QStringLiteral("/") + QLatin1String(CSettings::kOrganization) + u'/'
                + QLatin1String(CSettings::kApplication) + QStringLiteral(".conf"),
            QSettings::IniFormat);
        // QSettings ignores a leading slash, so this names the same entry as
        // "/settings/DeviceList" in the tests above.
        store.setValue(QStringLiteral("settings/DeviceList"), m_root.path() + QStringLiteral("/DeviceList.xml"));
        store.setValue(QStringLiteral("settings/Database"), db);
        // Puts the values on disk before the program is launched; status() then tells whether the
        // write worked.
        store.sync();
        ASSERT_EQ(store.status(), QSettings::NoError);
        // The program resets the TavrelSchedule path to its own folder: a
        // helper answers on the daemon's channel in its place.
        daemon = children.start(QStringLiteral(SINGLEINSTANCE_HELPER),
            { QStringLiteral("serve"), QStringLiteral("TavrelSchedule.exe") }, QStringLiteral("ready"));
    }

    // The three home and config variables lead the program to the settings written in SetUp.
    // XDG_RUNTIME_DIR is the folder this process uses too, without which the helper and sendQuit()
    // could not reach the program.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("USERPROFILE"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TAVREL_STARTUP_TRACE"), trace);
        return env;
    }

    static QString program()
    {
        // TAVREL_BIN_DIR must be set by whoever runs the tests; without it the path is "/Tavrel"
        // and launch() reports a failed start.
        return qEnvironmentVariable("TAVREL_BIN_DIR") + QStringLiteral("/Tavrel");
    }

    std::unique_ptr<QProcess> launch(const QStringList &args)
    {
        // The caller owns the process. If a test ends early, the QProcess destructor kills a
        // program that is still running.
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment());
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(program(), args);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    // The signed exit code, or -1000 when it did not end in time.
    static int finish(QProcess &p, int ms = 30000)
    {
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished(5000);
            return -1000;
        }
        // An exit code arrives as one byte, so a program that returns -1 shows 255, which the
        // casts turn back into -1. A program that crashed gives -1001.
        return p.exitStatus() == QProcess::NormalExit ? int(qint8(quint8(p.exitCode()))) : -1001;
    }

    bool traceHas(const QString &line) const { return fileLines(trace).contains(line); }

    bool sendQuit()
    {
        // Speaks on the channel as another copy of the program would, so a copy must already be
        // listening there.
        QtLocalPeer peer(nullptr, QStringLiteral("Tavrel.exe"));
        return peer.sendMessage(QStringLiteral("Tavrel_quit"), 5000);
    }

    // Members are destroyed from the last to the first: the helper processes go while the runtime
    // folder and the root folder still exist.
    QTemporaryDir m_root;
    tvstart_fixture::PrivateRuntime runtime;
    tavrel::test::ChildProcesses children;
    QProcess *daemon = nullptr;
    QString home, config, trace, db;
};

TEST_F(Program, HideOnlyWithTheSingleExactArgument)
{
    ASSERT_TRUE(writeDbType(db, 4));
    const struct {
        QStringList args;
        const char *state;
    } cases[] = {
        { { QStringLiteral("-hide") }, "hidden" },
        { {}, "shown" },
        { { QStringLiteral("-show") }, "shown" },
        { { QStringLiteral("-HIDE") }, "shown" },
        { { QStringLiteral("-hide ") }, "shown" },
        { { QStringLiteral("-hide"), QStringLiteral("x") }, "shown" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(u',').toStdString());
        // Without this, the "hidden" or "shown" of the case before would end the wait at once.
        QFile::remove(trace);
        auto p = launch(c.args);
        // Waits for either state, so that a wrong one fails on the next check instead of after a
        // minute.
        ASSERT_TRUE(waitUntil([&] { return traceHas(QStringLiteral("hidden")) || traceHas(QStringLiteral("shown")); },
            60000));
        EXPECT_TRUE(traceHas(QLatin1String(c.state)));
        ASSERT_TRUE(sendQuit());
        EXPECT_EQ(finish(*p), 0);
        EXPECT_TRUE(traceHas(QStringLiteral("ended 0")));
    }
}

TEST_F(Program, SecondStartBringsTheFirstForwardAndEnds)
{
    ASSERT_TRUE(writeDbType(db, 4));
    // The first copy starts hidden, so the visible=1 looked for below can only come from the
    // message of the second.
    auto first = launch({ QStringLiteral("-hide") });
    ASSERT_TRUE(waitUntil([&] { return traceHas(QStringLiteral("hidden")); }, 60000));
    auto second = launch({});
    EXPECT_EQ(finish(*second), 0);
    ASSERT_TRUE(waitUntil([&] { return traceHas(QStringLiteral("message Tavrel_Wnd_visible visible=1 minimized=0")); }))
        << fileLines(trace).join(u'\n').toStdString();
    // The second copy never started up.
    EXPECT_EQ(fileLines(trace).count(QStringLiteral("splash Starting application...")), 1);
    ASSERT_TRUE(sendQuit());
    EXPECT_EQ(finish(*first), 0);
}

// The stored path names a folder that SetUp does not create. This differs from the empty account
// below, where no path is stored at all.
TEST_F(Program, MissingDatabaseFolderEndsWithMinusOne)
{
    // No database folder at all: no message, the daemon made to run, -1.
    auto p = launch({});
    EXPECT_EQ(finish(*p), -1);
    EXPECT_TRUE(traceHas(QStringLiteral("failed")));
    EXPECT_FALSE(traceHas(QStringLiteral("shown")));
    // Made sure it runs all the same.
    EXPECT_TRUE(children.waitForLine(daemon, QStringLiteral("got:")));
}

// An account that holds nothing yet: the work root and the default
// database are prepared as TavrelSchedule's "-init" does, and the window
// opens on them.
TEST_F(Program, FirstStartOnAnEmptyAccountPreparesTheDefaultDatabaseAndOpens)
{
    // Removes the settings that SetUp wrote, together with their folder. The next check counts
    // hidden entries too, as ".config" is one.
    ASSERT_TRUE(QDir(config).removeRecursively());
    ASSERT_TRUE(QDir(home).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    auto p = launch({});
    // Ends the wait as well when the program stops by itself, so a failed start is reported
    // without sitting out the two minutes.
    ASSERT_TRUE(waitUntil(
        [&] { return traceHas(QStringLiteral("shown")) || p->state() == QProcess::NotRunning; }, 120000));
    EXPECT_TRUE(traceHas(QStringLiteral("shown"))) << fileLines(trace).join(u'\n').toStdString();
    const QString prepared = home + QStringLiteral("/Velmora Tavrel/Default_DCinema/DB");
    EXPECT_TRUE(QFileInfo(prepared + QStringLiteral("/DB_type.xml")).isFile());
    QSettings store(config + QStringLiteral("/") + QLatin1String(CSettings::kOrganization) + u'/'
            + QLatin1String(CSettings::kApplication) + QStringLiteral(".conf"),
        QSettings::IniFormat);
    // cleanPath() evens out doubled or trailing slashes, so only the folder itself is compared.
    EXPECT_EQ(QDir::cleanPath(store.value(QStringLiteral("settings/Database")).toString()), prepared);
    if (p->state() != QProcess::NotRunning)
        ASSERT_TRUE(sendQuit());
    EXPECT_EQ(finish(*p), 0);
}

// SIGTERM and SIGINT end the program as "Tavrel_quit" does: the loop ends,
// the window goes, the exit code is 0.
TEST_F(Program, StopSignalsEndItAsQuitDoes)
{
    ASSERT_TRUE(writeDbType(db, 4));
    for (int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        QFile::remove(trace);
        auto p = launch({ QStringLiteral("-hide") });
        // The signal is sent only once the start-up is over, so the test covers the running
        // program.
        ASSERT_TRUE(waitUntil([&] { return traceHas(QStringLiteral("hidden")); }, 60000));
        ASSERT_EQ(::kill(pid_t(p->processId()), signal), 0);
        // A program killed by the signal itself would give -1001 here, so 0 shows that it caught
        // the signal and ended normally.
        EXPECT_EQ(finish(*p), 0);
        EXPECT_TRUE(traceHas(QStringLiteral("ended 0")));
    }
}

} // namespace startup_test
