// Korvel firmware upgrade against the unit simulator and a real FTP server:
// the package table, the upload into "etc/rc.once/", the reboot and the wait
// with the new versions, the SDI board failure, the reboot-only wait.

#include "dialogs/device/dlgkorvelfirmwareupdate.h"
#include "dialogs/device/dlgkorvelprogresswait.h"

#include "devdlg_testutil.h"
#include "ftpserver_testutil.h"
#include "gui/prompt_testutil.h"
#include "testutil.h"

#include "devices/deviceaccounts.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace firmware_test_unit {

using namespace tavrel::test;

namespace {

// One row of the compatibility table: the firmware version the unit holds, the path of a package
// file, and the expected verdict. The name also becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct PackageCase {
    const char *name;
    int major;
    int minor;
    QString path;
    bool fits;
};

class PackageTable : public ::testing::TestWithParam<PackageCase> {};

// The verdict takes two steps: isNewFirmwareLine reduces the unit's version to one bool, and
// packageFits then sees only the path and that bool. No file is opened, so the paths need not
// exist.
TEST_P(PackageTable, FileNameDecides)
{
    const PackageCase &c = GetParam();
    CDevice unit;
    unit.firmwareMajor = c.major;
    unit.firmwareMinor = c.minor;
    EXPECT_EQ(DlgKorvelFirmwareUpdate::packageFits(c.path, DlgKorvelFirmwareUpdate::isNewFirmwareLine(&unit)), c.fits);
}

// Versions 1.5 and 5.0 count as the new line and take 1.5 or 5.x packages; 1.4, 2.3, 3.0 and a
// version still at 0.0 count as the old line and take 1.4 or 2.x. The marker must open the file
// name itself, in lower case: "old-korvel_patch-2.1.pkg" fails although it contains a fitting
// marker, and a marker in the folder does not help. A krvsdi package fits both lines.
INSTANTIATE_TEST_SUITE_P(Table, PackageTable,
    ::testing::Values(PackageCase{"New15", 1, 5, "/pkgs/korvel_patch-1.5.0_25.pkg", true},
        PackageCase{"New5", 5, 0, "/pkgs/korvel_patch-5.1.2_3.pkg", true},
        PackageCase{"New15RefusesOld", 1, 5, "/pkgs/korvel_patch-2.1.0_1.pkg", false},
        PackageCase{"Old14", 1, 4, "/pkgs/korvel_patch-1.4.27_70.pkg", true},
        PackageCase{"Old2", 2, 3, "/pkgs/korvel_patch-2.0.1_2.pkg", true},
        PackageCase{"Old3RefusesNew", 3, 0, "/pkgs/korvel_patch-5.0.0_1.pkg", false},
        PackageCase{"NeverReadIsOld", 0, 0, "/pkgs/korvel_patch-1.4.0_1.pkg", true},
        PackageCase{"NeverReadRefusesNew", 0, 0, "/pkgs/korvel_patch-1.5.0_1.pkg", false},
        PackageCase{"MarkerInFolderOnly", 1, 4, "/pkgs/korvel_patch-2.1/update.pkg", false},
        PackageCase{"MarkerInsideName", 1, 4, "/pkgs/old-korvel_patch-2.1.pkg", false},
        PackageCase{"CapitalsNew", 5, 0, "/pkgs/KORVEL_PATCH-5.0.pkg", false},
        PackageCase{"CapitalsOld", 1, 4, "/pkgs/KORVEL_PATCH-2.0.pkg", false},
        PackageCase{"SdiOld", 2, 0, "/pkgs/krvsdi_3_1.pkg", true},
        PackageCase{"SdiNew", 5, 0, "/pkgs/krvsdi_3_1.pkg", true},
        PackageCase{"SdiInFolderOnly", 5, 0, "/krvsdi/update.pkg", false}),
    [](const ::testing::TestParamInfo<PackageCase> &i) { return std::string(i.param.name); });

class FirmwareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // simulator or server that did not start.
        ASSERT_TRUE(unit.start());
        device = addCurrentUnit(host, unit.link);
        // 5.1 puts the unit on the new line, so the tests' 5.x packages pass the name check. A
        // test that needs an old unit changes these fields itself.
        device->firmwareMajor = 5;
        device->firmwareMinor = 1;
        // The account must be set before start(), which writes the password to a file and passes
        // the user on the server's command line; a later change would not reach the running
        // server.
        ftp.setAccount(QStringLiteral("admin"), korvelAdminPassword());
        ftp.makeFolders(ftp.remotePath(QStringLiteral("etc/rc.once")));
        ASSERT_TRUE(ftp.start());
        const quint8 firmware[4] = {5, 2, 0, 7};
        // After a reboot the unit reports these values, which the success message then shows as
        // "5.2.0-7" and "12". The lower bound of 600 ms in the reboot-only test relies on the 700
        // given here.
        unit.sim.setRebootResult(700, "5.2.0-7", firmware, 12);
    }
    // The file's content repeats its name, so a test can tell from the uploaded bytes which
    // package arrived.
    QString package(const QString &name)
    {
        const QString path = dir.path() + QLatin1Char('/') + name;
        writeAll(path, "package " + name.toUtf8());
        return path;
    }
    // Needs a started server, because the port is known only once the server has reported it. The
    // user and password are left alone on purpose: the upload has to log in with the dialog's own
    // values, which must match the account from SetUp.
    void prepare(DlgKorvelFirmwareUpdate &d)
    {
        d.deviceAddress = QStringLiteral("127.0.0.1");
        d.ftpPort = ftp.port();
        d.waitTickMs = 100;
    }

    SlotGuard slotGuard;
    TestHost host;
    SimUnit unit;
    CDevice *device = nullptr;
    FtpServer ftp {FtpKind::Pyftpdlib};
    QTemporaryDir dir;
};

TEST_F(FirmwareTest, UploadRebootAndNewVersions)
{
    EXPECT_EQ(korvelAdminPassword(), QStringLiteral("8605"));
    ScriptedPrompts prompts;
    DlgKorvelFirmwareUpdate d(nullptr, &host);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Firmware update"));
    EXPECT_EQ(d.ftpUser, QStringLiteral("admin"));
    prepare(d);
    const QString path = package(QStringLiteral("korvel_patch-5.2.0_7.pkg"));
    // Browse: the chosen path comes back with forward slashes.
    prompts.choose(QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')));
    d.pbBrowse->click();
    ASSERT_EQ(prompts.fileRequests.size(), 1);
    EXPECT_EQ(prompts.fileRequests[0].caption, QStringLiteral("Choose a firmware file"));
    EXPECT_EQ(prompts.fileRequests[0].filter, QStringLiteral("Firmware file (*.pkg)"));
    EXPECT_EQ(d.leFirmware->text(), path);
    d.show();
    screenshot(&d, QStringLiteral("firmware_update"));

    // Answers are used up in the order they are queued: Yes for the question before the upload, Ok
    // for the closing message.
    prompts.answer(QMessageBox::Yes);
    prompts.answer(QMessageBox::Ok);
    // A look at the wait while the unit is away; the upload before it may
    // take a while on a loaded machine, so poll for it.
    whenShown<DlgKorvelProgressWait>([](DlgKorvelProgressWait *w) {
        EXPECT_EQ(w->textLabel2->text(), QStringLiteral("Please wait while upgrading firmware..."));
        screenshot(w, QStringLiteral("firmware_wait"));
    });
    // The click returns only when everything is over: question, upload, wait and closing message
    // all run inside it. The answers and the look at the wait must therefore be set up beforehand.
    d.pbOk->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[0].text,
        QStringLiteral("Upgrade the firmware of Unit A (127.0.0.1) with korvel_patch-5.2.0_7.pkg ?"));
    EXPECT_EQ(prompts.messages[1].title, QStringLiteral("Tavrel"));
    EXPECT_EQ(prompts.messages[1].text,
        QStringLiteral("Korvel rebooted successfully. Firmware version 5.2.0-7. KRVSDI version 12"));
    EXPECT_EQ(readAll(ftp.remotePath(QStringLiteral("etc/rc.once/korvel_patch-5.2.0_7.pkg"))),
        "package korvel_patch-5.2.0_7.pkg");
    EXPECT_TRUE(ftp.received("USER admin"));
    EXPECT_EQ(unit.sim.rebootCount(), 1);
}

TEST_F(FirmwareTest, FailedSdiBoardUpgrade)
{
    const quint8 firmware[4] = {5, 1, 0, 3};
    // Replaces the result set in SetUp. The unit does come back with a readable version, 5.1.0-3,
    // but the board version 255 after a krvsdi package counts as a failed upgrade.
    unit.sim.setRebootResult(300, "5.1.0-3", firmware, 255);
    ScriptedPrompts prompts;
    DlgKorvelFirmwareUpdate d(nullptr, &host);
    prepare(d);
    d.leFirmware->setText(package(QStringLiteral("krvsdi_4_2.pkg")));
    prompts.answer(QMessageBox::Yes);
    prompts.answer(QMessageBox::Ok);
    d.pbOk->click();
    // Accepted says that the procedure ran to its end, not that the upgrade worked; the failure
    // shows only in the message.
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[1].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.messages[1].title, QStringLiteral("Firmware update error !"));
    EXPECT_EQ(prompts.messages[1].text, QStringLiteral("Upgrade failed."));
}

TEST_F(FirmwareTest, RefusedPackageSendsNothing)
{
    ScriptedPrompts prompts;
    DlgKorvelFirmwareUpdate d(nullptr, &host);
    prepare(d);
    d.leFirmware->setText(package(QStringLiteral("korvel_patch-2.1.0_1.pkg")));
    // One answer is enough, since the refusal comes before the upgrade question.
    prompts.answer(QMessageBox::Ok);
    d.pbOk->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Firmware update error"));
    EXPECT_EQ(prompts.messages[0].text,
        QStringLiteral("Device can only be upgraded with 1.5.x_x or 5.x.x_x firmware version"));
    // The refused path is cleared, so each further attempt has to set the field again.
    EXPECT_TRUE(d.leFirmware->text().isEmpty());
    // The start-up probe of the server only reads the greeting and sends no command, so a USER in
    // the log could come only from the dialog.
    EXPECT_FALSE(ftp.log().contains("USER"));
    EXPECT_EQ(unit.sim.rebootCount(), 0);

    // An older unit is told its own line; an empty path says nothing.
    device->firmwareMajor = 1;
    // The dialog already exists at this point, so the new version takes effect only if the line is
    // worked out at the click and not when the dialog is built.
    device->firmwareMinor = 4;
    d.leFirmware->setText(package(QStringLiteral("korvel_patch-5.0.pkg")));
    prompts.answer(QMessageBox::Ok);
    d.pbOk->click();
    // value(1) gives an empty entry when the second message is missing, so the comparison fails
    // instead of reading past the end.
    EXPECT_EQ(prompts.messages.value(1).text,
        QStringLiteral("Device can only be upgraded with 1.4.x_x or 2.x.x_x firmware version"));
    // The second refusal has emptied the field again. No answer is queued for this click, and the
    // count must stay at 2.
    d.pbOk->click();
    EXPECT_EQ(prompts.messages.size(), 2);
}

TEST_F(FirmwareTest, DeclinedOrFailedUploadKeepsTheDialogOpen)
{
    ScriptedPrompts prompts;
    DlgKorvelFirmwareUpdate d(nullptr, &host);
    prepare(d);
    d.show();
    d.leFirmware->setText(package(QStringLiteral("korvel_patch-5.3.pkg")));
    prompts.answer(QMessageBox::No);
    d.pbOk->click();
    EXPECT_FALSE(ftp.log().contains("USER"));

    // The server still holds the password from SetUp, so the login fails after the question has
    // been answered with Yes.
    d.ftpPassword = QStringLiteral("wrong");
    prompts.answer(QMessageBox::Yes);
    prompts.answer(QMessageBox::Ok);
    d.pbOk->click();
    // Three messages in all: the declined question, the accepted question and the upload error.
    // Index 2 is therefore the error.
    ASSERT_EQ(prompts.messages.size(), 3);
    EXPECT_EQ(prompts.messages[2].title, QStringLiteral("Tavrel"));
    EXPECT_TRUE(prompts.messages[2].text.startsWith(QStringLiteral("Error: "))) << prompts.messages[2].text.toStdString();
    EXPECT_TRUE(d.isVisible());
    // The reboot comes after the upload, so a failed upload must leave the unit running.
    EXPECT_EQ(unit.sim.rebootCount(), 0);

    d.pbCancel->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST_F(FirmwareTest, RebootOnlyWaitIgnoresEscape)
{
    DlgKorvelProgressWait w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tavrel"));
    w.rebootMode = true;
    w.tickMs = 50;
    // The mode and the tick must be set before this call: it sends the reboot at once and picks
    // the texts, as the checks before exec() show.
    w.StartTimer(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(unit.sim.rebootCount(), 1);
    EXPECT_EQ(w.textLabel2->text(), QStringLiteral("Please wait while rebooting device..."));
    EXPECT_EQ(w.textLabel2_2->text(), QStringLiteral("<b>Reboot might take up to 5 minutes.</b>"));
    EXPECT_EQ(w.progressBar1->maximum(), 30);
    bool stillOpen = false;
    bool tried = false;
    // On the first tick, while the unit is still away.
    QObject::connect(w.timer, &QTimer::timeout, &w, [&] {
        // The timer already runs before exec() shows the dialog, so ticks that come while it is
        // hidden are skipped. The flag limits the attempt to one tick.
        if (tried || !w.isVisible())
            return;
        tried = true;
        QTest::keyClick(&w, Qt::Key_Escape);
        w.close();
        // Has to be read inside the tick, because the dialog is closed by the time exec() returns.
        stillOpen = w.isVisible();
        screenshot(&w, QStringLiteral("reboot_wait"));
    });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(w.exec(), QDialog::Accepted);
    EXPECT_TRUE(tried);
    EXPECT_TRUE(stillOpen);
    // The unit stays away for 700 ms, but the clock starts only after the reboot was sent; the 100
    // ms of slack covers that gap.
    EXPECT_GE(t.elapsed(), 600);
    EXPECT_FALSE(unit.sim.rebooting());
    EXPECT_EQ(unit.sim.rebootCount(), 1);
    EXPECT_FALSE(w.timer->isActive());
    // Override cursors form a stack in Qt, so a null pointer here means that each one set during
    // the wait was taken off again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A language change sets the texts anew. The label must keep the reboot wording and not fall
    // back to the upgrade wording.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&w, &change);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tavrel"));
    EXPECT_EQ(w.textLabel2->text(), QStringLiteral("Please wait while rebooting device..."));
    EXPECT_EQ(w.textLabel2_2->text(), QStringLiteral("<b>Reboot might take up to 5 minutes.</b>"));
}

// A unit that refuses the reboot, or takes it and answers on with its old
// firmware, was never rebooted: the upgrade is reported as failed.
struct RefusedReboot {
    const char *name;
    enum { Nak, Unanswered, AckWithoutReboot } how;
    const char *message;
};

// FirmwareTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class RefusedRebootTest : public FirmwareTest, public ::testing::WithParamInterface<RefusedReboot>
{
};

TEST_P(RefusedRebootTest, IsNoSuccess)
{
    const RefusedReboot &c = GetParam();
    // The simulator finds the reply to replace by these command bytes, so they must match the
    // reboot request the dialog sends.
    const QByteArray reboot = QByteArray::fromHex("3409");
    switch (c.how) {
    case RefusedReboot::Nak:
        unit.sim.setReply(reboot, tavrel::sim::UnitSim::nak());
        break;
    case RefusedReboot::Unanswered:
        unit.sim.leaveUnanswered(reboot);
        break;
    case RefusedReboot::AckWithoutReboot:
        unit.sim.setReply(reboot, tavrel::sim::UnitSim::ack());
        break;
    }
    ScriptedPrompts prompts;
    DlgKorvelFirmwareUpdate d(nullptr, &host);
    prepare(d);
    // Must follow prepare(), which sets 100.
    d.waitTickMs = 1;
    d.leFirmware->setText(package(QStringLiteral("korvel_patch-5.2.0_7.pkg")));
    prompts.answer(QMessageBox::Yes);
    prompts.answer(QMessageBox::Ok);
    QTest::mouseClick(d.pbOk, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[1].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.messages[1].title, QStringLiteral("Firmware update error !"));
    EXPECT_EQ(prompts.messages[1].text, QString::fromLatin1(c.message));
    EXPECT_FALSE(unit.sim.rebooting());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Without an acknowledgement the reboot itself is reported as failed. An acknowledged reboot that
// never happens gets past that step and ends with the same text as a unit that never comes back.
INSTANTIATE_TEST_SUITE_P(Ways, RefusedRebootTest,
    ::testing::Values(RefusedReboot{"Nak", RefusedReboot::Nak, "Korvel reboot failed. Please repeat upgrade procedure."},
        RefusedReboot{"Unanswered", RefusedReboot::Unanswered, "Korvel reboot failed. Please repeat upgrade procedure."},
        RefusedReboot{"AckWithoutReboot", RefusedReboot::AckWithoutReboot,
            "Upgrade Failed. Please repeat upgrade procedure."}),
    [](const ::testing::TestParamInfo<RefusedReboot> &i) { return std::string(i.param.name); });

TEST_F(FirmwareTest, SdiBoardThatDoesNotAnswerIsAFailure)
{
    // B0 02 refused: the board's version stays "Unknown".
    unit.sim.setReply(QByteArray::fromHex("61B002"), tavrel::sim::UnitSim::nak());
    ScriptedPrompts prompts;
    DlgKorvelFirmwareUpdate upgrade(nullptr, &host);
    // The file does not exist and need not: the upload is left out here, and the wait takes only
    // the path from the dialog.
    upgrade.leFirmware->setText(QStringLiteral("/pkgs/krvsdi_4_2.pkg"));
    DlgKorvelProgressWait w;
    w.firmwareDialog = &upgrade;
    w.tickMs = 20;
    prompts.answer(QMessageBox::Ok);
    w.StartTimer(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(w.packagePath, QStringLiteral("/pkgs/krvsdi_4_2.pkg"));
    EXPECT_EQ(w.exec(), QDialog::Accepted);
    // Only the board query is refused; the reboot itself works. With a krvsdi package, an unknown
    // board version is enough to report failure.
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Upgrade failed."));
}

TEST_F(FirmwareTest, UnitThatNeverComesBackEndsTheWait)
{
    // Each unanswered query costs this timeout, so a small value keeps the many ticks of this test
    // short.
    unit.link->port->replyTimeout = 5;
    unit.sim.setFault(tavrel::sim::UnitFault::Silence);
    ScriptedPrompts prompts;
    DlgKorvelFirmwareUpdate upgrade(nullptr, &host);
    upgrade.leFirmware->setText(QStringLiteral("/pkgs/korvel_patch-5.2.pkg"));
    DlgKorvelProgressWait w;
    w.firmwareDialog = &upgrade;
    w.tickMs = 1;
    prompts.answer(QMessageBox::Ok);
    w.StartTimer(QStringLiteral("127.0.0.1"));
    // No answer to the alive check: no reboot command either.
    EXPECT_EQ(unit.sim.rebootCount(), 0);
    EXPECT_EQ(w.exec(), QDialog::Accepted);
    // The wait gives up after 600 ticks, however long a tick is.
    EXPECT_EQ(w.tickCount, 600);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Firmware update error !"));
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Upgrade Failed. Please repeat upgrade procedure."));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(FirmwareVersionText, OnlyTheDataOfTheReply)
{
    // 7 data bytes, then the checksum: the text ends before the checksum.
    quint8 reply[kReplySize] = {0x77, 0x95, '5', '.', '2', '.', '0', '-', '7', 0x3C};
    EXPECT_EQ(DlgKorvelProgressWait::versionText(reply), QStringLiteral("5.2.0-7"));
    // 0x7A announces 10 data bytes, but the zero after "1.4" ends the text early, so the six 'x'
    // bytes behind it must not appear.
    quint8 padded[kReplySize] = {0x7A, 0x95, '1', '.', '4', 0, 'x', 'x', 'x', 'x', 'x', 'x', 0x11};
    EXPECT_EQ(DlgKorvelProgressWait::versionText(padded), QStringLiteral("1.4"));
}

} // namespace

} // namespace firmware_test_unit
