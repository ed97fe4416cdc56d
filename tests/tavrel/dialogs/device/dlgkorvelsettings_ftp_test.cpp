// The Korvel settings dialog against the unit simulator, its configuration
// file served over FTP by pyftpdlib from the unit's folder: reading, applying,
// defaults, reboot, exports, playlists, and the dialog staying with its unit.

#include "dialogs/device/dlgkorvelsettings.h"
#include "ftpserver_testutil.h"
#include "korvel_testutil.h"
#include "devices/deviceaccounts.h"
#include "gui/prompt_testutil.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace dlgkorvelsettings_ftp_test_unit {

using namespace tavrel::test;

namespace {

const QByteArray kLoad = withSumOf("49 BD 33 43 55 52 52 45 4E 54 00");
// Differs from the load frame in its third byte, 34 against 33; the rest of the payload is the
// same.
const QByteArray kSaveAs = withSumOf("49 BD 34 43 55 52 52 45 4E 54 00");
const QByteArray kDefaults = withSumOf("41 BD 30");
const QByteArray kApply = withSumOf("20 B0");
const QByteArray kReboot = withSumOf("34 09 41 53 41 50");

class KorvelFtpTest : public ::testing::Test
{
protected:
    // Brings up the unit first, then the host's device record, then the FTP server with its file,
    // and last the dialog, which needs the port the server was given.
    void SetUp() override
    {
        globalSettings().initDefaults();
        QDir().mkpath(globalSettings().settingsFolder());
        initPorts();
        ASSERT_TRUE(unit.start());
        // The unit reports names padded with blanks to eight characters, and the tests compare
        // them with the padding in place.
        unit.sim.state().playlists = {"PLAY1   ", "abcd    "};
        unit.sim.state().logos = {"LOGO1   ", "LOGO2   "};
        host.devices.groups.append(CGroup(QStringLiteral("Default")));
        host.devices.groups[0].addDevice(unit.record());
        host.devices.setCurrentDevice(device());
        // In place before the server starts, so a dialog can read a configuration from the first
        // moment.
        server.putFile(QStringLiteral("settings/CURRENT.xml"), baseConfig());
        ASSERT_TRUE(server.start());
        dlg = std::make_unique<DlgKorvelSettings>(nullptr, &host);
        dlg->ftpPort = server.port();
        // A short settling time keeps the many loads and applies of these tests quick.
        dlg->unitSettleMs = 10;
        // Fixed texts supplied through the dialog's own hooks, so the version lines do not depend
        // on a real unit.
        dlg->firmwareVersionLine = [] { return QStringLiteral("Firmware version : 1.4.27-67"); };
        dlg->sdiVersionLine = [] { return QStringLiteral("KRVSDI version : KRVSDI 2.1"); };
    }
    void TearDown() override
    {
        // The dialog goes first, while the host, the links and the server it works with still
        // exist.
        dlg.reset();
        server.stop();
        closeAllLinks();
        closeAllPorts();
        unit.sim.stop();
    }
    // Looked up at each call instead of being kept, because tests add a second device to the same
    // group later.
    CDevice *device() { return host.devices.groups[0].deviceAt(0); }
    QString local(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    // Reads the server's copy of the file, which is what the unit would find after an upload.
    QByteArray onUnit() const { return readAll(server.remotePath(QStringLiteral("settings/CURRENT.xml"))); }
    // The frames the unit received, without the listings the pages ask for.
    std::vector<QByteArray> commands() const
    {
        std::vector<QByteArray> c;
        for (const QByteArray &f : unit.sim.received()) {
            // Leaves out frames longer than one byte whose first byte has 6 as its upper half. A
            // frame starting with 49 has 4 there and stays in.
            if (!(f.size() > 1 && (static_cast<quint8>(f[0]) >> 4) == 6))
                c.push_back(f);
        }
        return c;
    }

    QTemporaryDir dir;
    KorvelUnit unit;
    KorvelHost host;
    FtpServer server{FtpKind::Pyftpdlib};
    ScriptedPrompts prompts;
    std::unique_ptr<DlgKorvelSettings> dlg;
};

// The dialog remembers its unit by deviceAddress, and this test follows that memory through
// opening, closing and rebooting by counting load frames.
TEST_F(KorvelFtpTest, OpensOnceClosesAndReboots)
{
    dlg->showForUnit(device());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(unit.count(kLoad), 1);
    EXPECT_EQ(dlg->cbFileAutostart->currentText(), "PLAY1   ");
    EXPECT_EQ(dlg->remoteSettingsFile, "settings/CURRENT.xml");
    EXPECT_EQ(dlg->localSettingsFile, globalSettings().settingsFolder() + "/CURRENT.xml");
    EXPECT_EQ(readAll(dlg->localSettingsFile), baseConfig());
    EXPECT_FALSE(dlg->transferBusy);

    // Showing the dialog again for the same unit must not reload, which would overwrite values the
    // user is editing.
    dlg->showForUnit(device());
    EXPECT_EQ(unit.count(kLoad), 1);

    dlg->pbClose->click();
    EXPECT_FALSE(dlg->isVisible());
    // Close clears the address, so the next showing counts as a new unit and loads again.
    EXPECT_TRUE(dlg->deviceAddress.isEmpty());
    dlg->showForUnit(device());
    EXPECT_EQ(unit.count(kLoad), 2);

    int refreshed = 0;
    dlg->refreshConnections = [&] { ++refreshed; };
    // Answers with the first button, which confirms; index 1 further down is "No".
    prompts.answer(0);
    dlg->pbReboot->click();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text,
        "Are you sure you want to reboot device 127.0.0.1 ? (This will close this window.)");
    EXPECT_EQ(unit.count(kReboot), 1);
    EXPECT_EQ(refreshed, 1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // Unlike Close, a reboot keeps the address. The next showing therefore sends no load, and the
    // count stays at 2.
    EXPECT_EQ(dlg->deviceAddress, "127.0.0.1");
    dlg->showForUnit(device());
    EXPECT_EQ(unit.count(kLoad), 2);

    // "No" keeps the unit running.
    prompts.answer(1);
    dlg->pbReboot->click();
    EXPECT_EQ(unit.count(kReboot), 1);
}

TEST_F(KorvelFtpTest, ApplyUnchangedSendsTheUnitsFile)
{
    dlg->showForUnit(device());
    // Drops the frames from opening, so the list below holds those of Apply and nothing else.
    unit.sim.clearReceived();
    dlg->pbSaveSettings->click();
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(", ").toStdString();
    // Compared without the stamp, the one part in which an unchanged file may differ.
    EXPECT_EQ(withoutStamp(onUnit()), withoutStamp(baseConfig()));
    // The whole list is compared, so a missing, extra or reordered frame fails. The closing load
    // reads the settings back after they were applied.
    const std::vector<QByteArray> expected{kSaveAs, kApply, kLoad};
    EXPECT_EQ(commands(), expected);
    EXPECT_FALSE(dlg->transferBusy);
}

TEST_F(KorvelFtpTest, DefaultsTakeTheLogoAndReachTheUnit)
{
    dlg->showForUnit(device());
    setComboText(dlg->cbLogo, QStringLiteral("LOGO1   "));
    // A value changed on the page but not applied, to show that saving defaults sends the current
    // pages and not the file read earlier.
    dlg->sbVolume->setValue(-10);
    unit.sim.clearReceived();
    dlg->pbSaveDefaults->click();
    // The same sequence as Apply, with the defaults frame between save-as and apply.
    const std::vector<QByteArray> expected{kSaveAs, kDefaults, kApply, kLoad};
    EXPECT_EQ(commands(), expected);
    const QByteArray sent = onUnit();
    // The logo chosen in one box goes into two elements, the startup logo and the current logo, so
    // both are checked.
    EXPECT_TRUE(sent.contains("<StartupLogo>LOGO1   </StartupLogo>\n")) << sent.toStdString();
    EXPECT_TRUE(sent.contains("<LogoCurrentID>LOGO1   </LogoCurrentID>\n"));
    EXPECT_TRUE(sent.contains("<AudioVolume value=\"-10\">-10</AudioVolume>\n"));
    // The flag must be down again, or a later plain Apply could be taken for a save of defaults.
    EXPECT_FALSE(dlg->savingDefaults);

    // Discard reads the unit again.
    unit.sim.clearReceived();
    dlg->pbDiscard->click();
    EXPECT_EQ(commands(), std::vector<QByteArray>{kLoad});
}

TEST_F(KorvelFtpTest, ApplyWhileDisconnected)
{
    dlg->showForUnit(device());
    // Marks the unit as disconnected while its FTP server keeps running, which separates the two
    // routes.
    device()->state = 0;
    dlg->sbVolume->setValue(-20);
    unit.sim.clearReceived();
    prompts.answer(QMessageBox::Ok);
    dlg->pbSaveSettings->click();
    EXPECT_EQ(prompts.texts(), QStringList({"Error: Please check device connection status."}));
    // The upload does not depend on the device state: the new volume is on the server although no
    // command frame was sent.
    EXPECT_TRUE(onUnit().contains("<AudioVolume value=\"-20\">-20</AudioVolume>\n"));
    EXPECT_TRUE(unit.sim.received().empty());

    // With the upload failing the user is told why, and nothing further
    // happens.
    server.stop();
    dlg->sbVolume->setValue(-30);
    prompts.answer(QMessageBox::Ok);
    dlg->pbSaveSettings->click();
    // The list of messages keeps growing through a test, so this is the second one and has index
    // 1.
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_TRUE(prompts.messages[1].text.startsWith(QStringLiteral("Failed to send settings to device\nError: ")))
        << prompts.messages[1].text.toStdString();
    EXPECT_TRUE(unit.sim.received().empty());
    EXPECT_FALSE(dlg->transferBusy);
}

// A Qt message handler is a plain function that cannot capture anything, so its list and the
// handler it replaced live at namespace scope.
QStringList loggedLines;
QtMessageHandler loggedPrevious = nullptr;

void keepLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    loggedLines << message;
    // Passes the line on, so messages still reach the usual output while they are being gathered.
    if (loggedPrevious)
        loggedPrevious(type, context, message);
}

// The guest password is the stored setting, and no line the dialog or its
// transfers log carries it, also when a transfer fails.
TEST_F(KorvelFtpTest, GuestPasswordFromTheSettingsNeverLogged)
{
    const QString password = QStringLiteral("Gst-7q#x");
    // Stored before the dialog is built, because the dialog has the password as soon as it is
    // constructed, as the assertion below shows.
    setKorvelGuestPassword(password);
    server.stop();
    server.setAccount(QStringLiteral("guest"), password);
    // The server is restarted to take the new account, and the port is read afresh afterwards
    // because it may have changed.
    ASSERT_TRUE(server.start());
    DlgKorvelSettings fresh(nullptr, &host);
    fresh.ftpPort = server.port();
    fresh.unitSettleMs = 10;
    ASSERT_EQ(fresh.ftpPassword, password);

    loggedLines.clear();
    loggedPrevious = qInstallMessageHandler(keepLogLine);
    fresh.showForUnit(device());
    // A filled box proves that the login with the new password worked, so the log covers a
    // successful transfer too.
    EXPECT_EQ(fresh.cbFileAutostart->currentText(), "PLAY1   ");
    // From here on transfers fail, which brings in the error messages where a password could slip
    // through.
    server.stop();
    prompts.answerAllWith(QMessageBox::Ok);
    fresh.sbVolume->setValue(-12);
    fresh.pbSaveSettings->click();
    fresh.pbDiscard->click();
    // The earlier handler is put back before the list is walked, so nothing is added during the
    // loop.
    qInstallMessageHandler(loggedPrevious);
    for (const QString &line : loggedLines)
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
    for (const QString &text : prompts.texts())
        EXPECT_FALSE(text.contains(password)) << text.toStdString();
    // The setting outlives this test, and dialogs built later would pick up the changed password.
    setKorvelGuestPassword(QStringLiteral("plinth"));
}

TEST_F(KorvelFtpTest, LoadRefusedByTheUnit)
{
    dlg->showForUnit(device());
    dlg->sbVolume->setValue(-20);
    // The three bytes are the start of the load frame, so it is the load that gets refused.
    unit.sim.setReply(QByteArray::fromHex("49BD33"), tavrel::sim::UnitSim::nak());
    unit.sim.setFault(tavrel::sim::UnitFault::Silence);
    prompts.answer(QMessageBox::Ok);
    dlg->pbDiscard->click();
    EXPECT_EQ(prompts.texts(), QStringList({"Failed to read current settings from device"}));
    // A failed reload from the same unit keeps the user's unsaved -20. With a different unit the
    // pages are blanked instead, as the OtherUnitTest cases show.
    EXPECT_EQ(dlg->sbVolume->value(), -20);
}

TEST_F(KorvelFtpTest, StaysWithItsUnit)
{
    KorvelUnit other;
    ASSERT_TRUE(other.start(QStringLiteral("K2")));
    host.devices.groups[0].addDevice(other.record());
    dlg->showForUnit(device());
    // Moves the host's selection while the dialog stays open on the first unit. From now on,
    // anything that follows the selection would reach the wrong unit.
    host.devices.setCurrentDevice(host.devices.groups[0].deviceAt(1));
    ASSERT_EQ(host.devices.currentDevice()->name, "K2");

    dlg->pbSaveDefaults->click();
    // Clicks the first playlist through the view's signal, so that Start has something to play.
    emit dlg->lvPlaylist->itemClicked(dlg->lvPlaylist->item(0));
    dlg->pbStart->click();
    prompts.answer(0);
    dlg->pbReboot->click();
    EXPECT_TRUE(prompts.messages.size() == 1) << prompts.texts().join(", ").toStdString();
    // No frame at all may have reached the newly selected unit, not even a listing.
    EXPECT_TRUE(other.sim.received().empty());
    EXPECT_EQ(unit.count(kDefaults), 1);
    EXPECT_EQ(unit.count(kReboot), 1);
    // The playlist start also went to the unit the dialog was opened for.
    EXPECT_EQ(unit.count(withSumOf("49 BE 56 50 4C 41 59 31 20 20 20")), 1);
    // TearDown stops the fixture's own simulator only, so the second one is stopped here.
    other.sim.stop();
}

// The window moves the open dialog from one unit to the next; when the second
// unit's configuration cannot be read, nothing of the first reaches it.
enum class ReadFault { FileMissing, FtpDown, LoadRefused };

// One way for the second unit's read to fail, and the start of the message the user must then see.
struct OtherUnitCase {
    const char *name;
    ReadFault fault;
    const char *message;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// raw bytes.
void PrintTo(const OtherUnitCase &c, std::ostream *os)
{
    *os << c.name;
}

class OtherUnitTest : public KorvelFtpTest, public ::testing::WithParamInterface<OtherUnitCase>
{
};

// Opens the dialog on one unit, breaks the read, moves to the second unit and tries to send. Both
// units share the one FTP server, so an upload of the first unit's values would show in the same
// log and file.
TEST_P(OtherUnitTest, FailedReadNeverSendsTheFirstUnitsSettings)
{
    const OtherUnitCase &c = GetParam();
    KorvelUnit other;
    ASSERT_TRUE(other.start(QStringLiteral("K2")));
    host.devices.groups[0].addDevice(other.record());
    CDevice *second = host.devices.groups[0].deviceAt(1);

    dlg->showForUnit(device());
    // The first unit's value must really be on the page, or the blank page checked later would
    // prove nothing.
    ASSERT_EQ(dlg->sbVolume->value(), -6);
    ASSERT_TRUE(prompts.messages.isEmpty());

    // The fault is set after the first read has succeeded, so it hits the second unit's read
    // alone.
    switch (c.fault) {
    case ReadFault::FileMissing:
        QFile::remove(server.remotePath(QStringLiteral("settings/CURRENT.xml")));
        break;
    case ReadFault::FtpDown:
        server.stop();
        break;
    case ReadFault::LoadRefused:
        other.sim.setReply(QByteArray::fromHex("49BD33"), tavrel::sim::UnitSim::nak());
        break;
    }
    host.devices.setCurrentDevice(second);
    prompts.answer(QMessageBox::Ok);
    dlg->showForUnit(second);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].text.startsWith(QString::fromLatin1(c.message)))
        << prompts.messages[0].text.toStdString();

    // The pages no longer show the first unit's values, and neither Apply
    // nor Save as defaults can send anything.
    EXPECT_EQ(dlg->sbVolume->text(), "");
    EXPECT_EQ(dlg->cbFormat->currentText(), "");
    EXPECT_EQ(dlg->cbLoop->currentText(), "");
    // The autostart list comes from the unit, so here the entries go as well as the choice.
    EXPECT_EQ(dlg->cbFileAutostart->count(), 0);
    EXPECT_FALSE(dlg->pbSaveSettings->isEnabled());
    EXPECT_FALSE(dlg->pbSaveDefaults->isEnabled());
    other.sim.clearReceived();
    // Mouse clicks on the disabled buttons must change nothing: still one message, no upload in
    // the server's log and no frame at the unit.
    QTest::mouseClick(dlg->pbSaveSettings, Qt::LeftButton);
    QTest::mouseClick(dlg->pbSaveDefaults, Qt::LeftButton);
    EXPECT_EQ(prompts.messages.size(), 1) << prompts.texts().join(", ").toStdString();
    EXPECT_FALSE(server.log().contains("STOR"));
    EXPECT_TRUE(other.sim.received().empty());

    // Once the second unit's own file is read, Apply sends that unit's values.
    other.sim.clearReplies();
    // The restarted server may listen on another port, so the dialog is given the current one.
    if (c.fault == ReadFault::FtpDown) {
        ASSERT_TRUE(server.start());
        dlg->ftpPort = server.port();
    }
    // A different volume and a different HMAC mark this file as the second unit's, so the upload
    // further down can be traced to it.
    server.putFile(QStringLiteral("settings/CURRENT.xml"),
        edited(baseConfig(), {{"        <AudioVolume value=\"-6\">-6</AudioVolume>",
                                  "        <AudioVolume value=\"-3\">-3</AudioVolume>"},
                                 {"    <HMAC>7f3a9c21e0b4</HMAC>", "    <HMAC>0000beef0000</HMAC>"}}));
    // Discard is the way out of the failed state: it reads again and, on success, enables the save
    // buttons.
    QTest::mouseClick(dlg->pbDiscard, Qt::LeftButton);
    EXPECT_EQ(dlg->sbVolume->value(), -3);
    EXPECT_TRUE(dlg->pbSaveSettings->isEnabled());
    QTest::mouseClick(dlg->pbSaveSettings, Qt::LeftButton);
    EXPECT_EQ(prompts.messages.size(), 1) << prompts.texts().join(", ").toStdString();
    const QByteArray sent = onUnit();
    EXPECT_TRUE(sent.contains("<AudioVolume value=\"-3\">-3</AudioVolume>")) << sent.toStdString();
    // The HMAC has no box on the pages checked here; finding the second file's value shows that
    // the upload was built from that file and not from the first one.
    EXPECT_TRUE(sent.contains("<HMAC>0000beef0000</HMAC>"));
    EXPECT_EQ(other.count(kApply), 1);
    EXPECT_EQ(unit.count(kApply), 0);
    other.sim.stop();
}

// A refused load is not a transfer error, so its message carries no "Error: " part; the two FTP
// faults do.
const OtherUnitCase kOtherUnitCases[] = {
    {"FileMissing", ReadFault::FileMissing, "Failed to read current settings from device\nError: "},
    {"FtpDown", ReadFault::FtpDown, "Failed to read current settings from device\nError: "},
    {"LoadRefused", ReadFault::LoadRefused, "Failed to read current settings from device"},
};

INSTANTIATE_TEST_SUITE_P(Faults, OtherUnitTest, ::testing::ValuesIn(kOtherUnitCases),
    [](const testing::TestParamInfo<OtherUnitCase> &info) { return std::string(info.param.name); });

// Whether the pages show `w` to the user of this unit: on its page, not
// hidden for the firmware (the page itself may be behind another tab).
bool shownOnItsPage(QWidget *w, DlgKorvelSettings &d)
{
    for (int page = 0; page < d.twDeviceSettings->count(); ++page) {
        // Visibility is asked relative to the page. A plain isVisible would call each box on a tab
        // in the background hidden.
        if (d.twDeviceSettings->widget(page)->isAncestorOf(w))
            return w->isVisibleTo(d.twDeviceSettings->widget(page));
    }
    // A widget that lies on none of the tabs counts as not shown.
    return false;
}

// What the pages show, a line per box in name order: a combo box's items
// and, where the box is shown, its current item; a spin box's text where
// it is shown.
std::string pagesShown(DlgKorvelSettings &d)
{
    // The map sorts by object name, so two dialogs give the same text whatever order findChildren
    // returns.
    QMap<QString, QString> shown;
    for (QComboBox *combo : d.twDeviceSettings->findChildren<QComboBox *>()) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QString line = QStringLiteral("[%1]").arg(items.join(QLatin1Char('|')));
        // The current item is written only for a shown box. For a hidden one the list alone is
        // compared, so a leftover choice there causes no false difference.
        if (shownOnItsPage(combo, d))
            line += QStringLiteral(" at %1 \"%2\"").arg(combo->currentIndex()).arg(combo->currentText());
        else
            line += QStringLiteral(" hidden");
        shown[combo->objectName()] = line;
    }
    for (QAbstractSpinBox *spin : d.twDeviceSettings->findChildren<QAbstractSpinBox *>())
        shown[spin->objectName()] = shownOnItsPage(spin, d) ? spin->text() : QStringLiteral("hidden");
    QString lines;
    for (auto it = shown.cbegin(); it != shown.cend(); ++it)
        lines += it.key() + QStringLiteral(": ") + it.value() + QLatin1Char('\n');
    return lines.toStdString();
}

// The dialog lives as long as the window: one failed read must not leave
// boxes blank or without their lists for the units read after it. Every
// box shows what a dialog opened afresh on that unit shows (boxes the
// firmware hides keep their lists, their values are nobody's).
TEST_F(KorvelFtpTest, EveryBoxComesBackAfterAFailedRead)
{
    KorvelUnit other;
    ASSERT_TRUE(other.start(QStringLiteral("K2")));
    // Newer than 1.5.0-25: the wipe boxes and the re-trigger are shown.
    host.devices.groups[0].addDevice(other.record({1, 5, 0, 30}));
    CDevice *second = host.devices.groups[0].deviceAt(1);
    // Gives the yardstick: a new dialog with the same port and version lines, opened on the given
    // unit and turned into text. It has no failed read behind it, so any difference comes from the
    // long-lived dialog's past.
    const auto fresh = [&](CDevice *d) {
        DlgKorvelSettings f(nullptr, &host);
        f.ftpPort = server.port();
        f.unitSettleMs = 10;
        f.firmwareVersionLine = dlg->firmwareVersionLine;
        f.sdiVersionLine = dlg->sdiVersionLine;
        f.showForUnit(d);
        return pagesShown(f);
    };

    // Removed before the first showing, so the long-lived dialog starts out with a failed read.
    QFile::remove(server.remotePath(QStringLiteral("settings/CURRENT.xml")));
    prompts.answer(QMessageBox::Ok);
    dlg->showForUnit(device());
    ASSERT_EQ(prompts.messages.size(), 1);
    // Index -1 means no choice, the blanked state the boxes have to recover from.
    EXPECT_EQ(dlg->cbChaseMode->currentIndex(), -1);

    server.putFile(QStringLiteral("settings/CURRENT.xml"), baseConfig());
    // First recovery: same unit, file back in place, read again with Discard.
    QTest::mouseClick(dlg->pbDiscard, Qt::LeftButton);
    ASSERT_TRUE(dlg->pbSaveSettings->isEnabled());
    EXPECT_EQ(pagesShown(*dlg), fresh(device()));

    // Another unit, another firmware, other values in every two-state box.
    server.putFile(QStringLiteral("settings/CURRENT.xml"),
        edited(baseConfig(), {{"        <LoopMode value=\"1\">On</LoopMode>", "        <LoopMode value=\"0\">Off</LoopMode>"},
                                 {"        <ChaseMode value=\"1\">On</ChaseMode>", "        <ChaseMode value=\"0\">Off</ChaseMode>"},
                                 {"        <AccessMode value=\"0\">0</AccessMode>", "        <AccessMode value=\"1\">1</AccessMode>"},
                                 {"        <SDSync value=\"1\">Enable</SDSync>", "        <SDSync value=\"0\">Disable</SDSync>"},
                                 {"        <Rendering value=\"1\">Enable</Rendering>", "        <Rendering value=\"0\">Disable</Rendering>"},
                                 {"        <SPDIF value=\"0\">Disable</SPDIF>", "        <SPDIF value=\"1\">Enable</SPDIF>"},
                                 {"        <WipeMode value=\"2\">Hz Center</WipeMode>", "        <WipeMode value=\"1\">Hz Right</WipeMode>"},
                                 {"        <WipeTrigger value=\"1\">Manual</WipeTrigger>", "        <WipeTrigger value=\"0\">Auto</WipeTrigger>"},
                                 {"        <WipePolarity value=\"0\">High</WipePolarity>", "        <WipePolarity value=\"1\">Low</WipePolarity>"},
                                 {"        <WipeRetrigger value=\"0\">Off</WipeRetrigger>", "        <WipeRetrigger value=\"1\">On</WipeRetrigger>"}}));
    host.devices.setCurrentDevice(second);
    // Second recovery: moving to a unit with newer firmware, where boxes hidden until now appear
    // and must have their lists and values.
    dlg->showForUnit(second);
    EXPECT_EQ(prompts.messages.size(), 1) << prompts.texts().join(", ").toStdString();
    EXPECT_EQ(pagesShown(*dlg), fresh(second));

    // The boxes of the form's own lists, by name, with their lists whole and
    // the unit's values shown.
    struct Box {
        QComboBox *combo;
        int items;
        const char *value;
    };
    // Values are spelled out here because comparing two dialogs would miss a mistake that both
    // share. Each must match the file edited above, for example ChaseMode 0 shown as "Off".
    for (const Box &b : {Box{dlg->cbLoop, 2, "Off"}, Box{dlg->cbChaseMode, 2, "Off"}, Box{dlg->cbLocalRemoteSwitch, 2, "Enabled"},
             Box{dlg->cbLock, 2, "Lock HD"}, Box{dlg->cbModeAutostart, 2, "Pause"}, Box{dlg->cbAudio, 2, "Off"},
             Box{dlg->cbSpdif, 2, "On"}, Box{dlg->cbWipeMode, 3, "Right to left"}, Box{dlg->cbWipeTrigger, 2, "On"},
             Box{dlg->cbWipePolarity, 2, "Falling edge"}, Box{dlg->cbRetrigger, 2, "Enabled"}}) {
        // Names the box in a failure, which a loop over one set of checks would otherwise hide.
        SCOPED_TRACE(b.combo->objectName().toStdString());
        EXPECT_TRUE(shownOnItsPage(b.combo, *dlg));
        EXPECT_EQ(b.combo->count(), b.items);
        EXPECT_EQ(b.combo->currentText(), QString::fromLatin1(b.value));
    }
    other.sim.stop();
}

// With the unit's FTP service down, every transfer of the dialog tells the
// user why it failed.
struct FtpDownCase {
    const char *name;
    // Takes the base fixture because FtpDownTest, itself parameterised by this struct, is not
    // declared yet. The lambdas cast down to it, which holds since the test passes itself.
    std::function<void(KorvelFtpTest &)> press;
    const char *message;
};

void PrintTo(const FtpDownCase &c, std::ostream *os)
{
    *os << c.name;
}

class FtpDownTest : public KorvelFtpTest, public ::testing::WithParamInterface<FtpDownCase>
{
public:
    // The fixture's members are protected, so the lambdas in the case table reach them through
    // these public functions.
    DlgKorvelSettings *dialog() { return dlg.get(); }
    QString localFile(const QString &name) const { return local(name); }
    ScriptedPrompts &scripted() { return prompts; }
};

TEST_P(FtpDownTest, ShowsTheFtpError)
{
    const FtpDownCase &c = GetParam();
    // Opened while the server still runs, so the pages and lists are filled and the buttons can be
    // used.
    dlg->showForUnit(device());
    // The GetPlaylist case clicks the first entry, so the list must have arrived.
    ASSERT_EQ(dlg->lvPlaylist->count(), 2);
    server.stop();
    unit.sim.clearReceived();
    // One answer is queued for the one error box each case must bring up.
    prompts.answer(QMessageBox::Ok);
    c.press(*this);
    ASSERT_EQ(prompts.messages.size(), 1) << prompts.texts().join(", ").toStdString();
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(prompts.messages[0].text.startsWith(QString::fromLatin1(c.message)))
        << prompts.messages[0].text.toStdString();
    EXPECT_TRUE(prompts.messages[0].text.contains(QStringLiteral("Error: ")));
    // The busy flag has to come down after a failure too, not just after a finished transfer.
    EXPECT_FALSE(dlg->transferBusy);
    // Nothing was taken over by the unit.
    EXPECT_EQ(unit.count(kApply), 0);
}

const FtpDownCase kFtpDownCases[] = {
    {"Apply", [](KorvelFtpTest &t) { QTest::mouseClick(static_cast<FtpDownTest &>(t).dialog()->pbSaveSettings, Qt::LeftButton); },
        "Failed to send settings to device\n"},
    {"SaveAsDefaults",
        [](KorvelFtpTest &t) { QTest::mouseClick(static_cast<FtpDownTest &>(t).dialog()->pbSaveDefaults, Qt::LeftButton); },
        "Failed to send settings to device\n"},
    {"Discard", [](KorvelFtpTest &t) { QTest::mouseClick(static_cast<FtpDownTest &>(t).dialog()->pbDiscard, Qt::LeftButton); },
        "Failed to read current settings from device\n"},
    {"SendPlaylist",
        [](KorvelFtpTest &t) {
            auto &f = static_cast<FtpDownTest &>(t);
            const QString file = f.localFile(QStringLiteral("SHOW.VCL"));
            writeAll(file, "playlist");
            // Queued before the click, because pressing Send opens the file chooser at once.
            f.scripted().choose(file);
            QTest::mouseClick(f.dialog()->pbSend, Qt::LeftButton);
        },
        "Failed to send playlist SHOW.VCL to device.\n"},
    {"GetPlaylist",
        [](KorvelFtpTest &t) {
            auto &f = static_cast<FtpDownTest &>(t);
            f.dialog()->lvPlaylist->setCurrentRow(0);
            QListWidget *list = f.dialog()->lvPlaylist;
            // The list is on a page that is never shown: its item is clicked
            // through the view's own signal.
            emit list->itemClicked(list->item(0));
            // An empty name makes local() return the temporary folder itself, the destination the
            // chooser would hand back.
            f.scripted().choose(f.localFile(QString()));
            QTest::mouseClick(f.dialog()->pbGet, Qt::LeftButton);
        },
        "Failed to get playlist PLAY1.VCL from device.\n"},
};

INSTANTIATE_TEST_SUITE_P(Transfers, FtpDownTest, ::testing::ValuesIn(kFtpDownCases),
    [](const testing::TestParamInfo<FtpDownCase> &info) { return std::string(info.param.name); });

// A configuration file far larger than any real one (a few KB) is neither
// fetched whole nor parsed, from the unit or from the PC.
TEST_F(KorvelFtpTest, OversizedConfigurationIsRefused)
{
    dlg->showForUnit(device());
    ASSERT_EQ(dlg->sbVolume->value(), -6);
    // Still well-formed, with 3 << 20 = 3145728 filler bytes inside an XML comment. The volume is
    // changed to -3, so parsing the file after all would show on the page.
    const QByteArray big = edited(baseConfig(),
        {{"        <AudioVolume value=\"-6\">-6</AudioVolume>", "        <AudioVolume value=\"-3\">-3</AudioVolume>"},
            {"  <ChannelList>", "  <!-- " + QByteArray(3 << 20, 'x') + " -->\n  <ChannelList>"}});
    ASSERT_GT(big.size(), 3 << 20);
    server.putFile(QStringLiteral("settings/CURRENT.xml"), big);

    prompts.answer(QMessageBox::Ok);
    QTest::mouseClick(dlg->pbDiscard, Qt::LeftButton);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].text.startsWith(QStringLiteral("Failed to read current settings from device\nError: ")))
        << prompts.messages[0].text.toStdString();
    // Below 1048576 bytes, so the transfer was broken off early and the whole 3 MB did not land on
    // the PC.
    EXPECT_LT(QFileInfo(dlg->localSettingsFile).size(), 1 << 20);
    EXPECT_EQ(dlg->sbVolume->value(), -6);

    const QString imported = local(QStringLiteral("big.xml"));
    writeAll(imported, big);
    // The same file taken from the PC goes through no transfer, so the import has to apply a size
    // limit of its own.
    prompts.choose(imported);
    prompts.answer(QMessageBox::Ok);
    QTest::mouseClick(dlg->pbLoadSettings, Qt::LeftButton);
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[1].text, QStringLiteral("Failed to read settings"));
    EXPECT_EQ(dlg->sbVolume->value(), -6);
}

// The name picked in the chooser, and the name the file must then have on disk.
struct SaveCase {
    const char *name;
    const char *chosen;
    const char *written;
};

void PrintTo(const SaveCase &c, std::ostream *os)
{
    *os << c.name;
}

class SaveAsTest : public KorvelFtpTest, public ::testing::WithParamInterface<SaveCase>
{
};

TEST_P(SaveAsTest, ExportsWithItsEnding)
{
    dlg->showForUnit(device());
    unit.sim.clearReceived();
    prompts.choose(local(QString::fromLatin1(GetParam().chosen)));
    dlg->pbSave->click();
    ASSERT_EQ(prompts.fileRequests.size(), 1);
    EXPECT_EQ(prompts.fileRequests[0].caption, "Save setting file as");
    EXPECT_EQ(prompts.fileRequests[0].dir, globalSettings().settingsFolder());
    EXPECT_EQ(prompts.fileRequests[0].filter, "Settings file (*.xml)");
    // Reads from the expected name, so a file written under any other ending fails here.
    EXPECT_EQ(withoutStamp(readAll(local(QString::fromLatin1(GetParam().written)))), withoutStamp(baseConfig()));
    // An export stays on the PC: the unit receives no frame of any kind.
    EXPECT_TRUE(unit.sim.received().empty());
}

// The ending is recognised in either case and kept as typed. Anything else gets .xml added behind
// it, so export.txt becomes export.txt.xml.
const SaveCase kSaveCases[] = {
    {"NoEnding", "export", "export.xml"},
    {"Ending", "export.xml", "export.xml"},
    {"UpperCaseEnding", "export.XML", "export.XML"},
    {"OtherEnding", "export.txt", "export.txt.xml"},
};

INSTANTIATE_TEST_SUITE_P(Names, SaveAsTest, ::testing::ValuesIn(kSaveCases),
    [](const testing::TestParamInfo<SaveCase> &info) { return std::string(info.param.name); });

TEST_F(KorvelFtpTest, ExportFailsAndImportWaitsForApply)
{
    dlg->showForUnit(device());
    // The folder does not exist, so writing fails and the user must be told.
    prompts.choose(local(QStringLiteral("missing/folder/x.xml")));
    prompts.answer(QMessageBox::Ok);
    dlg->pbSave->click();
    EXPECT_EQ(prompts.texts(), QStringList({"Failed to save settings to file"}));

    // Only the volume differs from the unit's file, so a 3 on the page can come from the import
    // alone.
    const QByteArray imported = edited(baseConfig(),
        {{"        <AudioVolume value=\"-6\">-6</AudioVolume>", "        <AudioVolume value=\"3\">3</AudioVolume>"}});
    writeAll(local(QStringLiteral("import.xml")), imported);
    prompts.choose(local(QStringLiteral("import.xml")));
    unit.sim.clearReceived();
    dlg->pbLoadSettings->click();
    EXPECT_EQ(prompts.fileRequests.last().caption, "Choose a settings file to open");
    EXPECT_EQ(dlg->sbVolume->value(), 3);
    EXPECT_EQ(commands(), std::vector<QByteArray>{});
    // The unit's file is still the original byte for byte: an import fills the pages and waits for
    // Apply.
    EXPECT_EQ(onUnit(), baseConfig());
}

// ------------------------------------------------------------------ playlists

struct SendCase {
    // A file name offered for sending, and whether the dialog should let it go to the unit.
    const char *name;
    const char *file;
    bool sent;
};

void PrintTo(const SendCase &c, std::ostream *os)
{
    *os << c.name;
}

class SendTest : public KorvelFtpTest, public ::testing::WithParamInterface<SendCase>
{
};

TEST_P(SendTest, OnlyPlainNamesOfEightGo)
{
    const SendCase &c = GetParam();
    dlg->showForUnit(device());
    const QString file = local(QString::fromLatin1(c.file));
    writeAll(file, "playlist " + QByteArray(c.file));
    prompts.choose(file);
    // Only a refused name brings up a message, so an answer is queued for those cases alone.
    if (!c.sent)
        prompts.answer(QMessageBox::Ok);
    dlg->pbSend->click();
    EXPECT_EQ(prompts.fileRequests.last().caption, "Choose a playlist file to send");
    EXPECT_EQ(prompts.fileRequests.last().filter, "Settings file (*.vcl)");
    // Playlists go to the root of the unit's FTP folder, not to settings.
    const QString remote = server.remotePath(QString::fromLatin1(c.file));
    if (c.sent) {
        EXPECT_TRUE(prompts.messages.isEmpty());
        EXPECT_EQ(readAll(remote), "playlist " + QByteArray(c.file));
    } else {
        EXPECT_EQ(prompts.texts(), QStringList({"Playlist filename must be 8 characters max."}));
        EXPECT_FALSE(QFile::exists(remote));
        // STOR is the FTP upload command; its absence shows that the name was refused before any
        // transfer began.
        EXPECT_FALSE(server.log().contains("STOR"));
    }
}

// Eight characters before the ending pass and nine do not. "ab.cdefghijk" has two before its first
// dot but twelve in all, so counting up to the first dot would wrongly let it through. "ab cd" is
// short enough and is refused for its blank.
const SendCase kSendCases[] = {
    {"Eight", "ABCDEFGH.VCL", true},
    {"LowerCaseEnding", "abc_1-2.vcl", true},
    {"Nine", "ABCDEFGHI.VCL", false},
    {"TwoBeforeTheDot", "ab.cdefghijk.vcl", false},
    {"Blank", "ab cd.vcl", false},
};

INSTANTIATE_TEST_SUITE_P(Files, SendTest, ::testing::ValuesIn(kSendCases),
    [](const testing::TestParamInfo<SendCase> &info) { return std::string(info.param.name); });

TEST_F(KorvelFtpTest, GetFetchesTheUpperCaseName)
{
    server.putFile(QStringLiteral("ABCD.VCL"), "the playlist");
    dlg->showForUnit(device());
    ASSERT_EQ(dlg->lvPlaylist->count(), 2);
    // The second entry is "abcd" with four blanks; the file asked for has the blanks removed, the
    // letters in upper case and .VCL added.
    emit dlg->lvPlaylist->itemClicked(dlg->lvPlaylist->item(1));
    prompts.choose(dir.path());
    dlg->pbGet->click();
    EXPECT_EQ(prompts.fileRequests.last().caption, "Select destination folder for playlist");
    EXPECT_EQ(prompts.fileRequests.last().kind, gui::FileRequest::ExistingDirectory);
    EXPECT_EQ(readAll(local(QStringLiteral("ABCD.VCL"))), "the playlist");
    EXPECT_TRUE(server.received("RETR ABCD.VCL"));

    // A name the unit reports that is no plain name never becomes a file.
    unit.sim.state().playlists = {"../x    "};
    // Reads the list again, which now holds a name that would lead out of the chosen folder as
    // ../X.VCL.
    dlg->pbUpdate->click();
    emit dlg->lvPlaylist->itemClicked(dlg->lvPlaylist->item(0));
    prompts.choose(dir.path());
    prompts.answer(QMessageBox::Ok);
    dlg->pbGet->click();
    // The name is checked although it came from the unit, and it gets the same message as a bad
    // file name on sending.
    EXPECT_EQ(prompts.texts().last(), "Playlist filename must be 8 characters max.");
    EXPECT_FALSE(QFile::exists(dir.path() + "/../X.VCL"));
}

// ------------------------------------------------------------------ slots and pictures

TEST_F(KorvelFtpTest, LanguageChangeKeepsWhatWasShown)
{
    dlg->showForUnit(device());
    // Taken before the event, so the number of formats can be compared once the texts have been
    // set again.
    const QStringList format = [&] {
        QStringList l;
        for (int i = 0; i < dlg->cbFormat->count(); ++i)
            l << dlg->cbFormat->itemText(i);
        return l;
    }();
    // Spoils one label on purpose; its return to the proper text proves that the language change
    // was handled.
    dlg->textLabel1->setText(QStringLiteral("changed"));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(dlg.get(), &change);
    EXPECT_EQ(dlg->textLabel1->text(), "Wipe duration :     or");
    EXPECT_EQ(dlg->cbFormat->count(), format.size());
    EXPECT_EQ(dlg->cbFormat->currentText(), "1080 50i");
    EXPECT_EQ(dlg->cbFileAutostart->currentText(), "PLAY1   ");
    EXPECT_EQ(dlg->cbLoop->currentText(), "On");
    EXPECT_EQ(dlg->windowTitle(), "Korvel settings");
    dlg->pbSaveSettings->click();
    // Applying afterwards must still produce the unit's own file, so no choice was lost or shifted
    // when the lists were refilled.
    EXPECT_EQ(withoutStamp(onUnit()), withoutStamp(baseConfig()));
}

QtMessageHandler previousHandler = nullptr;
QStringList slotWarnings;

// Gathers Qt's warnings about slots named for automatic connection that found no signal, and
// passes all messages on.
void failOnUnmatchedSlot(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("No matching signal")))
        slotWarnings << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

TEST_F(KorvelFtpTest, EverySlotIsConnected)
{
    // Installed around the constructor alone, as that is where the automatic connections are made
    // and the warnings come.
    previousHandler = qInstallMessageHandler(failOnUnmatchedSlot);
    slotWarnings.clear();
    DlgKorvelSettings fresh(nullptr, &host);
    qInstallMessageHandler(previousHandler);
    EXPECT_TRUE(slotWarnings.isEmpty()) << slotWarnings.join("\n").toStdString();

    fresh.ftpPort = server.port();
    fresh.unitSettleMs = 10;
    fresh.showForUnit(device());
    // Each slot driven through its widget's signal.
    emit fresh.cbTime->textActivated(QStringLiteral("A Time"));
    // The combo signals are emitted directly because textActivated and activated report a user's
    // choice; setting the index from code does not raise them.
    EXPECT_TRUE(fresh.cbDrop->isEnabled());
    emit fresh.cbTime->textActivated(QStringLiteral("Time Code"));
    EXPECT_FALSE(fresh.cbDrop->isEnabled());
    emit fresh.cbFormat->textActivated(QStringLiteral("PAL"));
    EXPECT_FALSE(fresh.cbOutputMode->isEnabled());
    emit fresh.cbFormat->textActivated(QStringLiteral("Auto"));
    EXPECT_TRUE(fresh.cbOutputMode->isEnabled());
    emit fresh.cbWipeTrigger->activated(1);
    EXPECT_FALSE(fresh.cbWipePolarity->isEnabled());
    emit fresh.cbWipeTrigger->activated(0);
    EXPECT_TRUE(fresh.cbWipePolarity->isEnabled());
    emit fresh.cbBIWHDSDI_ext->activated(0);
    // The two delay boxes follow each other at 40 to a frame: 1000 gives 25 frames, and 50 frames
    // give 2000 back.
    fresh.sbWipeDelay->setValue(1000);
    EXPECT_EQ(fresh.sbWipeDelayFrame->value(), 25);
    fresh.sbWipeDelayFrame->setValue(50);
    EXPECT_EQ(fresh.sbWipeDelay->value(), 2000);
    // The index is set first and the signal sent after it, so the box and the slot agree on the
    // choice.
    fresh.cbTypeAutostart->setCurrentIndex(2);
    emit fresh.cbTypeAutostart->activated(2);
    EXPECT_EQ(fresh.cbFileAutostart->count(), 2);
    fresh.reject();
    EXPECT_FALSE(fresh.isVisible());
}

TEST_F(KorvelFtpTest, TimeModeChangeReloadsClipsOnClose)
{
    int reloads = 0;
    // Counts the calls of the hook that reloads the device's clips, to show it runs once and at
    // closing.
    dlg->reloadDeviceClips = [&] { ++reloads; };
    dlg->showForUnit(device());
    dlg->activateWindow();
    // A widget has the focus only in an active window, so the test waits for activation before it
    // relies on hasFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    dlg->cbTime->setFocus();
    ASSERT_TRUE(dlg->cbTime->hasFocus());
    emit dlg->cbTime->textActivated(QStringLiteral("Time Code"));
    // The change is only noted here; the reload follows when the dialog closes, and the flag is
    // then cleared.
    EXPECT_TRUE(dlg->timeModeChanged);
    dlg->pbClose->click();
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(dlg->timeModeChanged);
}

TEST_F(KorvelFtpTest, Screenshots)
{
    // Newer than 1.5.0-25, so the boxes that depend on the firmware appear in the pictures as
    // well.
    setFirmware(device(), {1, 5, 0, 26});
    server.putFile(QStringLiteral("settings/CURRENT.xml"),
        edited(baseConfig(), {{"        <StartupMode value=\"1\">Playlist</StartupMode>",
                                  "        <StartupMode value=\"2\">File</StartupMode>"},
                                 {"        <StartupMedia></StartupMedia>", "        <StartupMedia>CLIP0001</StartupMedia>"}}));
    DeviceClip clip;
    clip.name = QStringLiteral("CLIP0001");
    // The clip named as startup media must be in the device's list before the dialog opens, so
    // that the box can offer it.
    device()->clips.items.append(clip);
    dlg->showForUnit(device());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(", ").toStdString();
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    const char *names[] = {"dlgkorvelsettings_general.png", "dlgkorvelsettings_audiovideo.png"};
    for (int page = 0; page < 2; ++page) {
        dlg->twDeviceSettings->setCurrentIndex(page);
        // Lets the tab switch be laid out and painted before the picture is taken.
        QApplication::processEvents();
        const QImage shot = dlg->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        // Without a folder the pages are still drawn and checked, but no file is written.
        if (!folder.isEmpty()) {
            EXPECT_TRUE(shot.save(QString::fromLocal8Bit(folder) + "/" + names[page]));
        }
    }
}

} // namespace

} // namespace dlgkorvelsettings_ftp_test_unit
