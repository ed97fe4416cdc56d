// Files fetched from a Korvel unit over FTP against pyftpdlib with the
// unit's "guest" and "admin" accounts: thumbnails (Korvel units only, not
// while the settings dialog transfers, unit names that would leave the
// unit's folder refused), the settings reload and its result, log files
// (twice in one second into one folder); no password ever logged.

#include "panea_fixture.h"

#include "gui/prompt_testutil.h"
#include "tavrel/dialogs/device/korvel_testutil.h"

#include "devices/deviceaccounts.h"
#include "dialogs/device/dlgkorveldatetime.h"
#include "dialogs/device/dlgkorvelsettings.h"
#include "dialogs/z4/dlgz4settings.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QTest>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

namespace panea_korvelftp_test_unit {

using namespace paneA_test;
using tavrel::test::readAll;
using tavrel::test::ScriptedPrompts;
using tavrel::test::writeAll;

namespace
{

// The unit's FTP side: one folder, two accounts, every command logged.
class KorvelFtpServer
{
public:
    // Kills a server that is still running and waits up to 5 s for it to end, so the process is
    // gone before m_dir removes the folder it serves and logs into.
    ~KorvelFtpServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Starts the Python server and returns true once it has announced its port. The passwords
    // reach it through files, so its command line carries only their paths. False means the
    // process did not start within 5 s, printed nothing within 15 s, or printed something other
    // than the ready line.
    bool start()
    {
        root = m_dir.path() + QStringLiteral("/root");
        QDir().mkpath(root);
        const QString guest = m_dir.path() + QStringLiteral("/guest");
        const QString admin = m_dir.path() + QStringLiteral("/admin");
        writeAll(guest, korvelGuestPassword().toUtf8());
        writeAll(admin, korvelAdminPassword().toUtf8());
        m_log = m_dir.path() + QStringLiteral("/server.log");
        m_process.start(QStringLiteral("/usr/bin/python3"),
            { tavrel::test::dataPath(QStringLiteral("tavrel/panes/panea_ftpserver.py")), QStringLiteral("--root"), root,
                QStringLiteral("--guest-password-file"), guest, QStringLiteral("--admin-password-file"), admin,
                QStringLiteral("--log"), m_log });
        if (!m_process.waitForStarted(5000) || !m_process.waitForReadyRead(15000))
            return false;
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("ready "))
            return false;
        // The port is known only from this line: "ready 2121" loses its first six characters and
        // leaves 2121.
        port = quint16(line.mid(6).toUInt());
        return true;
    }
    // Creates the parent folders first, so a path such as "settings/CURRENT.xml" works on an empty
    // root. Tests put the same path again to change what the unit serves.
    void put(const QString &relative, const QByteArray &bytes)
    {
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        writeAll(path, bytes);
    }
    QByteArray log() const { return readAll(m_log); }
    // Counts by prefix over the whole log since start(), so numbers add up through a test. "USER"
    // matches a login with either account, "USER guest" only that one.
    int count(const QByteArray &command) const { return int(log().count("<- " + command)); }

    QString root;
    // Stays 0 until start() has read the ready line.
    quint16 port = 0;

private:
    // Declared before m_process, so it is destroyed after it.
    QTemporaryDir m_dir;
    QString m_log;
    QProcess m_process;
};

// Draws a teal picture with white text and encodes it in memory. The size is the caller's, so a
// test can work out the scaled size it expects.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Sans"), height / 3));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("CLIP 1"));
    // The painter has to let go of the image before the image is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Joins the window, a simulated unit and the FTP server. The unit answers the device protocol over
// UDP while the server plays the file side of the same address, and a test uses either or both.
class KorvelFtp : public PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        // From here on a Qt message that contains either password fails the test, through the
        // handler of the base fixture's guard.
        guard.secrets = { korvelGuestPassword(), korvelAdminPassword() };
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // port.
        ASSERT_TRUE(server.start());
    }
    // Builds a new window on each call and destroys the previous one, so a test calls it once and
    // keeps the reference. It hides the base fixture's member of the same name, which is therefore
    // written PaneTest::window below.
    PaneWindow &window()
    {
        PaneWindow &w = makeWindow();
        // The server's port is known only at run time, so the window is pointed at it before
        // anything is fetched.
        w.korvelFtpPort = server.port;
        return w;
    }
    // Puts a red picture into the preview, so that an empty one afterwards proves it was cleared
    // and not merely never filled.
    void showSomething()
    {
        QPixmap p(20, 20);
        p.fill(Qt::red);
        PaneTest::window->pixPreview->setPixmap(p);
    }

    // A connected Korvel unit, current in the window, whose settings file
    // the FTP side serves.
    CDevice *currentKorvelWithSettings(PaneWindow &w)
    {
        // Null when the simulator or its link could not be opened; callers assert on the result
        // before they go on.
        DeviceLink *link = startUnit();
        if (!link)
            return nullptr;
        CDevice *unit = addUnit(QStringLiteral("G"), QStringLiteral("K"), 0, QStringLiteral("127.0.0.1"), link, 1);
        tavrel::test::setFirmware(unit, { 1, 4, 27, 67 });
        unit->extendedInfo = true;
        server.put(QStringLiteral("settings/CURRENT.xml"), tavrel::test::baseConfig());
        w.deviceManager.setCurrentDevice(unit);
        w.dlgKorvelSettings->unitSettleMs = 10;
        return unit;
    }

    // Still running while the window goes away: TearDown resets the window before the fixture's
    // own members are destroyed.
    KorvelFtpServer server;
    // The desktop's launcher, which gets the folders opened.
    tavrel::test::FakeLauncher launcher;
};

TEST_F(KorvelFtp, ThumbnailOfAKorvelClip)
{
    PaneWindow &w = window();
    server.put(QStringLiteral("CLIP 1.m2v.png"), pngBytes(600, 100));
    // No link and state 0: a thumbnail needs only the unit's address and the FTP port, not a
    // connected unit.
    CDevice *unit = addUnit(QStringLiteral("G"), QStringLiteral("K"), 0, QStringLiteral("127.0.0.1"));
    w.loadKorvelThumbnail(unit, QStringLiteral("CLIP 1"));
    ASSERT_FALSE(w.pixPreview->pixmap().isNull());
    // The 600 x 100 picture is shown at half size, 300 x 50, with its proportions kept.
    EXPECT_EQ(w.pixPreview->pixmap().size(), QSize(300, 50));
    EXPECT_EQ(server.count("USER guest"), 1);
    // The clip name gets ".m2v.png" appended, and its blank goes through the command unchanged.
    EXPECT_EQ(server.count("RETR CLIP 1.m2v.png"), 1);
    EXPECT_TRUE(w.allTimersRunning());
    EXPECT_TRUE(QFile::exists(globalSettings().tempFolder() + QStringLiteral("/thumbnail.png")));
    w.deviceManager.setCurrentDevice(unit);
    w.fillDeviceTree();
    w.resize(1280, 860);
    w.show();
    QCoreApplication::processEvents();
    screenshot(&w, QStringLiteral("paneA_korvel_thumbnail"));

    // A clip without a thumbnail: an empty picture.
    w.loadKorvelThumbnail(unit, QStringLiteral("NOPNG"));
    // The first clip's picture was still showing, so a null pixmap means the failed fetch cleared
    // it.
    EXPECT_TRUE(w.pixPreview->pixmap().isNull());
    EXPECT_TRUE(w.allTimersRunning());
}

// One reason for not fetching per case: no unit, a unit that is no Korvel, a busy settings dialog
// or an unacceptable clip name.
struct NoThumbnailCase {
    const char *name;
    DeviceType type; // -2: no unit
    const char *clip;
    bool dialogTransfers;
};

class NoThumbnail : public KorvelFtp, public ::testing::WithParamInterface<NoThumbnailCase>
{
};

TEST_P(NoThumbnail, NoConnectionAndAnEmptyPicture)
{
    const NoThumbnailCase &c = GetParam();
    PaneWindow &w = window();
    // Both files exist on the server, so "CLIP1" and "sub/CLIP1" could be fetched. An empty
    // picture then comes from the refusal and not from a missing file.
    server.put(QStringLiteral("CLIP1.m2v.png"), pngBytes(60, 10));
    server.put(QStringLiteral("sub/CLIP1.m2v.png"), pngBytes(60, 10));
    CDevice *unit = c.type == -2 ? nullptr
                                 : addUnit(QStringLiteral("G"), QStringLiteral("U"), c.type, QStringLiteral("127.0.0.1"));
    w.dlgKorvelSettings->transferBusy = c.dialogTransfers;
    showSomething();
    w.loadKorvelThumbnail(unit, QLatin1String(c.clip));
    EXPECT_TRUE(w.pixPreview->pixmap().isNull());
    // Not even a login: the refusal comes before the connection is made.
    EXPECT_EQ(server.count("USER"), 0);
    w.dlgKorvelSettings->transferBusy = false;
}

// The name cases use type 0 with an idle dialog, so the name alone can be what stops them. The
// case names become part of the test names, where gtest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, NoThumbnail,
    ::testing::Values(NoThumbnailCase { "NoUnit", -2, "CLIP1", false },
        NoThumbnailCase { "Z4Hd", 3, "CLIP1", false },
        NoThumbnailCase { "Z4Uncompressed", 2, "CLIP1", false },
        NoThumbnailCase { "CinemaServer", 4, "CLIP1", false },
        NoThumbnailCase { "SettingsDialogTransfers", 0, "CLIP1", true },
        NoThumbnailCase { "NameWithSlash", 0, "sub/CLIP1", false },
        NoThumbnailCase { "NameWithBackslash", 0, "sub\\CLIP1", false },
        NoThumbnailCase { "NameUp", 0, "../CLIP1", false },
        NoThumbnailCase { "DotDot", 0, "..", false },
        NoThumbnailCase { "EmptyName", 0, "", false }),
    [](const auto &info) { return std::string(info.param.name); });

class SettingsReload : public KorvelFtp
{
protected:
    // Counts the load commands the first simulated unit has received since it started. It needs
    // startUnit() to have been called, because sim(0) indexes the unit list directly.
    int loadCommands()
    {
        int n = 0;
        for (const QByteArray &f : sim(0).received())
            n += f.startsWith(kLoad) ? 1 : 0;
        return n;
    }
    // Load settings "CURRENT.xml" (group 4, extended Korvel command).
    const QByteArray kLoad = tavrel::test::withSumOf("49 BD 33 43 55 52 52 45 4E 54 00");
};

// Goes through four reloads in a fixed order: new settings, the same again, an edited file, and a
// silent unit. The counts carry over from step to step, so a step added in between shifts the
// later numbers.
TEST_F(SettingsReload, TrueOnlyWhenTheSettingsChanged)
{
    PaneWindow &w = window();
    DeviceLink *link = startUnit();
    ASSERT_NE(link, nullptr);
    CDevice *unit = addUnit(QStringLiteral("G"), QStringLiteral("K"), 0, QStringLiteral("127.0.0.1"), link, 1);
    server.put(QStringLiteral("settings/CURRENT.xml"), tavrel::test::baseConfig());
    const QString local = globalSettings().settingsFolder() + QStringLiteral("/CURRENT.xml");

    EXPECT_TRUE(w.loadKorvelSettingsFromDevice(unit));
    EXPECT_EQ(unit->settings.VideoStandard, 5);
    // The local copy is byte for byte what the unit served.
    EXPECT_EQ(readAll(local), tavrel::test::baseConfig());
    EXPECT_EQ(loadCommands(), 1);
    EXPECT_TRUE(w.allTimersRunning());

    // Read again, unchanged.
    EXPECT_FALSE(w.loadKorvelSettingsFromDevice(unit));
    EXPECT_EQ(loadCommands(), 2);
    // The second reload sent its command and fetched the file again, so false comes from finding
    // nothing changed and not from skipping the work.
    EXPECT_EQ(server.count("RETR settings/CURRENT.xml"), 2);

    server.put(QStringLiteral("settings/CURRENT.xml"),
        tavrel::test::edited(tavrel::test::baseConfig(),
            { { "        <VideoStandard value=\"5\">1080 50i</VideoStandard>",
                "        <VideoStandard value=\"2\">1080 59.94i</VideoStandard>" } }));
    EXPECT_TRUE(w.loadKorvelSettingsFromDevice(unit));
    EXPECT_EQ(unit->settings.VideoStandard, 2);

    // The unit does not answer the load command: no file is fetched.
    sim(0).setFault(tavrel::sim::UnitFault::Silence);
    EXPECT_FALSE(w.loadKorvelSettingsFromDevice(unit));
    // Still the three fetches of the earlier steps; the silent unit added none.
    EXPECT_EQ(server.count("RETR settings/CURRENT.xml"), 3);
    EXPECT_TRUE(w.allTimersRunning());
}

// Each unit misses a single condition: the first is a Korvel but has state 0, the second has state
// 1 but type 3. Both have a working link, so a wrongly sent command would reach the simulator and
// be counted.
TEST_F(SettingsReload, OnlyForAConnectedKorvel)
{
    PaneWindow &w = window();
    DeviceLink *link = startUnit();
    ASSERT_NE(link, nullptr);
    server.put(QStringLiteral("settings/CURRENT.xml"), tavrel::test::baseConfig());
    CDevice *offline = addUnit(QStringLiteral("G"), QStringLiteral("K"), 0, QStringLiteral("127.0.0.1"), link, 0);
    CDevice *z4 = addUnit(QStringLiteral("G"), QStringLiteral("Z"), 3, QStringLiteral("127.0.0.1"), link, 1);
    EXPECT_FALSE(w.loadKorvelSettingsFromDevice(offline));
    EXPECT_FALSE(w.loadKorvelSettingsFromDevice(z4));
    EXPECT_FALSE(w.loadKorvelSettingsFromDevice(nullptr));
    EXPECT_EQ(loadCommands(), 0);
    EXPECT_EQ(server.count("USER"), 0);
}

// Replaces the clock the log folder's name is made from, so the test knows the name beforehand and
// can move the time itself.
class PinnedClockWindow : public PaneWindow
{
public:
    QDateTime currentLocalTime() const override { return now; }
    QDateTime now = QDateTime(QDate(2026, 12, 17), QTime(10, 11, 12, 100), Qt::LocalTime);
};

TEST_F(KorvelFtp, LogsTwiceInOneSecondGoIntoOneFolder)
{
    // Repeats the steps of makeWindow() and window() by hand, since those create a plain
    // PaneWindow with the real clock.
    PaneTest::window = std::make_unique<PinnedClockWindow>();
    auto &w = static_cast<PinnedClockWindow &>(*PaneTest::window);
    w.createTimers();
    w.change_timer_state(true);
    w.korvelFtpPort = server.port;
    server.put(QStringLiteral("log/update.log"), "update\n");
    server.put(QStringLiteral("log/xferlog"), "xfer\n");
    // Only three of the nine log files asked for exist; the other six are refused in each run.
    server.put(QStringLiteral("log/korveldevd.log.gz.3"), QByteArray(5000, 'z'));
    w.deviceManager.setCurrentDevice(addUnit(QStringLiteral("G"), QStringLiteral("K"), 0, QStringLiteral("127.0.0.1")));
    QTemporaryDir target;
    ScriptedPrompts prompts;

    const QString folder = target.path() + QStringLiteral("/Korvel_log_261217-101112");
    for (int run = 0; run < 2; ++run) {
        prompts.choose(target.path());
        // Run 0 adds nothing and stays at 12.100 s; run 1 adds 800 ms and reaches 12.900 s. Both
        // are in second 12, so both give the folder name ending in 101112.
        w.now = w.now.addMSecs(run * 800);
        w.trigger(w.action_Retrieve_log_files_from_Korvel);
        ASSERT_EQ(prompts.fileRequests.size(), run + 1);
        EXPECT_EQ(prompts.fileRequests[run].kind, gui::FileRequest::ExistingDirectory);
        EXPECT_EQ(prompts.fileRequests[run].caption, QStringLiteral("Select destination folder for log files :"));
        // Still a single folder after the second run.
        EXPECT_EQ(QDir(target.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
            QStringList({ "Korvel_log_261217-101112" }));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
            QStringList({ "korveldevd.log.gz.3", "update.log", "xferlog" }));
        EXPECT_EQ(readAll(folder + QStringLiteral("/xferlog")), "xfer\n");
        // The launcher's run is waited for before its argument is read.
        ASSERT_TRUE(launcher.waitForRuns(run + 1));
        EXPECT_EQ(QUrl(launcher.runs().value(run)).toLocalFile(), folder);
        EXPECT_TRUE(w.allTimersRunning());
    }
    // Nine files each time, each over a connection of its own as admin.
    EXPECT_EQ(server.count("USER admin"), 18);
    // A file the unit lacks is asked for (and refused) all the same.
    EXPECT_EQ(server.count("SIZE /log/korveldevd.log.gz.5"), 2);
    EXPECT_EQ(server.count("USER guest"), 0);
    EXPECT_TRUE(prompts.messages.isEmpty()) << "failed fetches are not reported";
}

TEST_F(KorvelFtp, LogsWithoutAUnitOrAFolder)
{
    PaneWindow &w = window();
    ScriptedPrompts prompts;
    // Queued before the action is triggered, because the question is asked and answered inside
    // that call.
    prompts.answer(QMessageBox::Ok);
    w.trigger(w.action_Retrieve_log_files_from_Korvel);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Device disconnected ?"));
    EXPECT_TRUE(prompts.fileRequests.isEmpty());

    w.deviceManager.setCurrentDevice(addUnit(QStringLiteral("G"), QStringLiteral("K"), 0, QStringLiteral("127.0.0.1")));
    prompts.choose(QString());
    w.trigger(w.action_Retrieve_log_files_from_Korvel);
    // With a unit selected but no folder chosen the action ends before any login, and no folder is
    // opened.
    EXPECT_EQ(server.count("USER"), 0);
    EXPECT_TRUE(launcher.runs().isEmpty());
}

TEST_F(KorvelFtp, ClockDialogPausesTheTimers)
{
    PaneWindow &w = window();
    DeviceLink *link = startUnit();
    ASSERT_NE(link, nullptr);
    w.deviceManager.setCurrentDevice(addUnit(QStringLiteral("G"), QStringLiteral("K"), 0, QStringLiteral("127.0.0.1"), link, 1));
    bool paused = false;
    // Set up before the trigger, which does not return until the modal dialog is closed. If the
    // dialog never came, paused would stay false and the check below would fail.
    onModal<DlgKorvelDateTime>([&](DlgKorvelDateTime *dlg) {
        paused = !w.connectionTimer->isActive();
        dlg->reject();
    });
    w.trigger(w.action_Date_and_time_settings);
    EXPECT_TRUE(paused);
    EXPECT_TRUE(w.allTimersRunning());
}

TEST_F(KorvelFtp, SettingsButtonShowsTheKorvelSettingsOfTheUnit)
{
    PaneWindow &w = window();
    ASSERT_NE(currentKorvelWithSettings(w), nullptr);
    w.click("pbDeviceSettings");
    EXPECT_TRUE(w.dlgKorvelSettings->isVisible());
    EXPECT_EQ(w.dlgKorvelSettings->deviceAddress, QStringLiteral("127.0.0.1"));
    // The window hands its own FTP port on to the dialog.
    EXPECT_EQ(w.dlgKorvelSettings->ftpPort, server.port);
    EXPECT_EQ(server.count("RETR settings/CURRENT.xml"), 1);
    EXPECT_TRUE(w.dlgZ4Settings->isHidden());
    screenshot(w.dlgKorvelSettings, QStringLiteral("paneA_korvelsettings"));

    // The same unit again: the pages stay as they are.
    w.click("pbDeviceSettings");
    EXPECT_EQ(server.count("RETR settings/CURRENT.xml"), 1);

    // Losing the unit closes the dialog.
    sim(0).setFault(tavrel::sim::UnitFault::Silence);
    // Both indexes at 0 make the direct call below poll this unit, the first of the first group,
    // without waiting for the connection timer.
    w.pollGroupIndex = 0;
    w.pollDeviceIndex = 0;
    w.updateConnectionStatus();
    EXPECT_TRUE(w.dlgKorvelSettings->isHidden());
}

// A user who changes the unit's time mode and closes the settings dialog
// finds the window's clip list read again from the unit.
TEST_F(KorvelFtp, TimeModeChangeReloadsTheWindowsClipList)
{
    PaneWindow &w = window();
    ASSERT_NE(currentKorvelWithSettings(w), nullptr);
    w.show();
    QTest::mouseClick(w.pbDeviceSettings, Qt::LeftButton);
    DlgKorvelSettings *dlg = w.dlgKorvelSettings;
    ASSERT_TRUE(dlg->isVisible());
    // The list is empty and the clip is put on the unit only after this, so the one entry at the
    // end can come only from a later read.
    ASSERT_EQ(w.lwClipList->topLevelItemCount(), 0);

    tavrel::sim::SimClip clip;
    clip.id = "CLIP0001";
    clip.title = "Evening news";
    sim(0).state().clips = { clip };
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    // The time mode picked from its list, as a user does.
    dlg->cbTime->setFocus();
    QTest::keyClick(dlg->cbTime, Qt::Key_F4);
    QAbstractItemView *view = dlg->cbTime->view();
    // Waits up to 3000 x 10 ms, about 30 s, for the list to open.
    for (int i = 0; i < 3000 && !view->isVisible(); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(view->isVisible());
    const QModelIndex timeCode = dlg->cbTime->model()->index(dlg->cbTime->findText(QStringLiteral("Time Code")), 0);
    // Item views take mouse events on their viewport, and visualRect gives viewport coordinates.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(timeCode).center());
    ASSERT_EQ(dlg->cbTime->currentText(), QStringLiteral("Time Code"));
    ASSERT_TRUE(dlg->timeModeChanged);

    QTest::mouseClick(dlg->pbClose, Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    // Closing uses the flag up, so the same change does not count again at the next close.
    EXPECT_FALSE(dlg->timeModeChanged);
    EXPECT_EQ(w.lwClipList->topLevelItemCount(), 1);
}

} // namespace

} // namespace panea_korvelftp_test_unit

