// The Korvel settings dialog: the form, the pages shown from and read back
// into hand-written configuration files under the firmware rules, the wipe
// duration in milliseconds and frames, the unit's lists, and the dialog
// against the unit simulator with its FTP side served by pyftpdlib.

#include "dialogs/device/dlgkorvelmsgfirmwareversion.h"
#include "dialogs/device/dlgkorvelsettings.h"
#include "ftpserver_testutil.h"
#include "korvel_testutil.h"
#include "gui/prompt_testutil.h"

#include "devices/deviceaccounts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace dlgkorvelsettings_test_unit {

using namespace tavrel::test;

namespace {

// Takes the entry texts in row order, so a comparison with a QStringList checks the count, the
// order and any duplicate in one step.
QStringList items(const QComboBox *combo)
{
    QStringList l;
    for (int i = 0; i < combo->count(); ++i)
        l << combo->itemText(i);
    return l;
}

// The counterpart of items() for a QListWidget, which hands out item pointers rather than texts.
QStringList listItems(const QListWidget *list)
{
    QStringList l;
    for (int i = 0; i < list->count(); ++i)
        l << list->item(i)->text();
    return l;
}

// ------------------------------------------------------------------ form

struct FormList {
    // The object name of the combo box, looked up with findChild, so it must match the name set in
    // the form letter for letter.
    const char *combo;
    QStringList entries;
};

// Checks the bare form on a plain QDialog, before the dialog class changes anything. That is why
// it has three tabs, the title "Dialog" and a wipe step of 100, where ConstructedDialog expects
// two tabs, "Korvel settings" and a step of 1.
TEST(KorvelSettingsForm, ListsRangesAndCaptions)
{
    QDialog dialog;
    Ui::DlgKorvelSettings form;
    form.setupUi(&dialog);
    EXPECT_EQ(dialog.objectName(), "DlgKorvelSettings");
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    EXPECT_EQ(dialog.size(), QSize(482, 613));
    ASSERT_EQ(form.twDeviceSettings->count(), 3);
    EXPECT_EQ(form.twDeviceSettings->currentIndex(), 1);
    EXPECT_EQ(form.twDeviceSettings->tabText(0), "General");
    EXPECT_EQ(form.twDeviceSettings->tabText(1), "Audio / Video");
    EXPECT_EQ(form.twDeviceSettings->tabText(2), "Playlist");
    // Both wipe boxes start with the same range in the form. The frame box gets its own range
    // later, from updateFeatures; see WipeRangesAndTheClampedEcho.
    for (QSpinBox *s : {form.sbWipeDelay, form.sbWipeDelayFrame}) {
        EXPECT_EQ(s->minimum(), 500);
        EXPECT_EQ(s->maximum(), 4000);
        EXPECT_EQ(s->singleStep(), 100);
    }
    // The object name is streamed into the failure messages, because the loop would otherwise not
    // tell which box is wrong.
    const struct {
        QSpinBox *spin;
        int min, max, step;
    } ranges[] = {{form.sbHz, -1375, 1375, 1}, {form.sbVt, -100, 100, 1}, {form.sbLatencyStop, 0, 60, 1},
        {form.sbLatencyPlay, 0, 60, 1}, {form.sbLatencyLTC, 0, 60, 1}, {form.sbDrift, 0, 20, 1},
        {form.sbDelay, -30, 30, 1}, {form.sbVolume, -48, 12, 1}, {form.sbVbi_2, 0, 4, 1}, {form.sbHPAD, 0, 50, 5},
        {form.sbVPAD, 0, 50, 5}};
    for (const auto &r : ranges) {
        EXPECT_EQ(r.spin->minimum(), r.min) << r.spin->objectName().toStdString();
        EXPECT_EQ(r.spin->maximum(), r.max) << r.spin->objectName().toStdString();
        EXPECT_EQ(r.spin->singleStep(), r.step) << r.spin->objectName().toStdString();
        // A spin box starts at 0 unless its range excludes it. With sbHz the minimum is -1375, so
        // max(0, -1375) gives 0.
        EXPECT_EQ(r.spin->value(), std::max(0, r.min));
    }

    // The fixed entries of each combo box in row order. The three rows with an empty list are
    // boxes that the form leaves empty and the dialog fills at run time.
    const FormList lists[] = {
        {"cbTime", {"Timecode", "A Time"}},
        {"cbInternal", {"Sync In", "Internal", "LTC In"}},
        {"cbTypeAutostart", {"Unknown", "Playlist", "File", "Pattern"}},
        {"cbLoop", {"On", "Off"}},
        {"cbWipeMode", {"Left to right", "Right to left", "Center"}},
        {"cbSidebar_2", {"NONE", "RGB", "YPbPr", "COMPUTER", "UNKNOWN"}},
        {"cbAnamorphic_2", {"Off", "V-Narrow", "V-Wide", "G-Narrow", "V-Sp Wide", "G-Sp Wide", "V-Letter",
                               "G-Letter", "V-PanScan", "G-PanScan", "Anamorphic", "Unknown"}},
        {"cbBIWHDSDI_2", {"Off", "W/B", "While", "B/W", "Black", "Unknown"}},
        {"cbBIW_2_2", {"Top Left", "Top Center", "Top Right", "Botttom Right", "Bottom Center", "Bottom Left",
                          "Unknown"}},
        {"cbLogPos", {"Top Left", "Top Center", "Top Right", "Botttom Right", "Bottom Center", "Bottom Left",
                         "Unknown"}},
        {"cbBIWHDSDI_ext", {"Unknown", "Off", "On"}},
        {"cbHDBIW_size", {"Auto", "Small", "Large", "Unknown"}},
        {"cbFileAutostart", {}},
        {"cbOutputMode", {}},
        {"cbLogo", {}},
    };
    for (const FormList &l : lists) {
        auto *combo = dialog.findChild<QComboBox *>(QString::fromLatin1(l.combo));
        // Stops here on a wrong name, since items() would dereference the null pointer.
        ASSERT_TRUE(combo) << l.combo;
        EXPECT_EQ(items(combo), l.entries) << l.combo;
    }
    // The two long lists are only sampled: the count and the text of the last row, and for
    // cbFormat one row in between.
    EXPECT_EQ(form.cbFormat->count(), 39);
    EXPECT_EQ(form.cbFormat->itemText(15), "480 30");
    EXPECT_EQ(form.cbFormat->itemText(38), "ERROR");
    EXPECT_EQ(form.cbSidebar->count(), 22);
    EXPECT_EQ(form.cbSidebar->itemText(21), "UNKNOWN");
    EXPECT_EQ(form.textLabel1->text(), "Wipe duration :     or");
    EXPECT_EQ(form.pbSaveDefaults->toolTip(), "Transfer all settings to device and save to flash");
    EXPECT_EQ(form.pbDiscard->toolTip(), "Read settings from device");
    EXPECT_TRUE(form.pbReboot->toolTip().isEmpty());
    EXPECT_EQ(form.groupBox9_2_2->title(), "Sync source: ");

    // Retranslating refills the fixed lists from the start.
    form.cbLoop->setCurrentIndex(1);
    // Retranslating clears and refills the box, so the count stays at two but the selection made
    // above is lost and row 0 is current again. Code that retranslates has to restore selections
    // itself.
    form.retranslateUi(&dialog);
    EXPECT_EQ(items(form.cbLoop), QStringList({"On", "Off"}));
    EXPECT_EQ(form.cbLoop->currentIndex(), 0);
}

TEST(KorvelMsgFirmwareVersion, TextAndOk)
{
    DlgKorvelMsgFirmwareVersion d;
    EXPECT_EQ(d.windowTitle(), "Dialog");
    EXPECT_EQ(d.size(), QSize(596, 73));
    EXPECT_EQ(d.ui->label->text(),
        "The current firmware does not support Device Settings, please upgrade your unit to version "
        "1.4.27-67\nor higher.");
    EXPECT_EQ(d.ui->label->alignment(), Qt::AlignCenter);
    d.show();
    // The window has to be on screen before it is grabbed and before isVisible() can say anything
    // about the click on Ok.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // A picture is written only when the variable names a folder. The folder must exist already,
    // because saving does not create it and the check would fail.
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(d.grab().save(QString::fromLocal8Bit(folder) + "/dlgkorvelmsgfirmwareversion.png"));
    }
    // Clicking the real button, rather than calling accept(), also proves that the button box is
    // connected to the dialog.
    d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
}

// ------------------------------------------------------------------ fixture

class KorvelDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The defaults come first, because the folder created on the next line is read from these
        // settings.
        globalSettings().initDefaults();
        QDir().mkpath(globalSettings().settingsFolder());
        initPorts();
        // A failed start ends SetUp here and skips the test body, but TearDown still runs. It
        // copes because resetting an empty dlg does nothing.
        ASSERT_TRUE(unit.start());
        // Names are padded with blanks to eight characters, and the padding counts: the pages show
        // it and the checks expect it.
        unit.sim.state().playlists = {"PLAY1   ", "PLAY2   "};
        unit.sim.state().logos = {"LOGO1   ", "LOGO2   "};
        // The group has to be in the list before the device is added to it, and the device before
        // device() can be called.
        host.devices.groups.append(CGroup(QStringLiteral("Default")));
        host.devices.groups[0].addDevice(unit.record());
        host.devices.setCurrentDevice(device());
        // No parent is given, so the unique_ptr is the only owner. The dialog keeps working with
        // the host, which must therefore outlive it.
        dlg = std::make_unique<DlgKorvelSettings>(nullptr, &host);
        dlg->unitSettleMs = 10;
        // Fixed text stands in for the version lines. The firmware that a test wants is set on the
        // device record through setFirmware() and does not come from this line.
        dlg->firmwareVersionLine = [] { return QStringLiteral("Firmware version : 1.4.27-67"); };
        dlg->sdiVersionLine = [] { return QStringLiteral("KRVSDI version : KRVSDI 2.1"); };
    }
    void TearDown() override
    {
        // The dialog goes first, while the host, the links and the simulator it works with still
        // exist. The links and ports are closed next, and the simulator at their far end stops
        // last.
        dlg.reset();
        closeAllLinks();
        closeAllPorts();
        unit.sim.stop();
    }
    // Valid only once SetUp has added the group and its device, since neither index is checked.
    CDevice *device() { return host.devices.groups[0].deviceAt(0); }
    QString local(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    // Shows a configuration file written here, as a load does.
    void show(const QByteArray &config, Firmware f = {1, 4, 27, 67})
    {
        // The firmware is set before the features are updated and the file is shown, because it
        // decides which groups, entries and values the pages get. The same file gives different
        // pages under different firmware.
        setFirmware(device(), f);
        writeAll(local(QStringLiteral("in.xml")), config);
        dlg->updateFeatures();
        dlg->showConfiguration(local(QStringLiteral("in.xml")));
    }
    // Reads the pages back into dlg->settings, writes them to out.xml and returns its bytes.
    // Calling it changes the dialog's record, and a failed step is reported without stopping, so
    // the bytes returned may then be incomplete.
    QByteArray collected()
    {
        EXPECT_EQ(dlg->collectConfiguration(), 0);
        EXPECT_EQ(dlg->settings.writeConfigurationFile(local(QStringLiteral("out.xml"))), 0);
        return readAll(local(QStringLiteral("out.xml")));
    }

    // Holds the in.xml, out.xml and bad.xml of one test and is deleted with the fixture, so no
    // file carries over to the next test.
    QTemporaryDir dir;
    KorvelUnit unit;
    KorvelHost host;
    // Answers are queued with answer() before the action that raises the prompt, because the
    // prompt is raised and answered inside that call. What was asked can be read afterwards from
    // messages and fileRequests.
    ScriptedPrompts prompts;
    // Declared last, so it would also be destroyed first, ahead of the host and the prompts it
    // uses, if TearDown had not already done it.
    std::unique_ptr<DlgKorvelSettings> dlg;
};

TEST_F(KorvelDialogTest, ConstructedDialog)
{
    EXPECT_EQ(dlg->windowTitle(), "Korvel settings");
    // The form has three tabs; the constructor takes the playlist page out and leaves two.
    EXPECT_EQ(dlg->twDeviceSettings->count(), 2);
    EXPECT_EQ(dlg->twDeviceSettings->currentIndex(), 0);
    EXPECT_EQ(dlg->sbWipeDelay->singleStep(), 1);
    EXPECT_EQ(dlg->sbWipeDelay->minimum(), 500);
    EXPECT_EQ(dlg->sbWipeDelay->maximum(), 4000);
    // The playlist page lives on outside the tabs.
    EXPECT_EQ(dlg->twDeviceSettings->indexOf(dlg->TabPage_2), -1);
    EXPECT_EQ(dlg->lvPlaylist->count(), 0);
    EXPECT_EQ(dlg->ftpUser, "guest");
    EXPECT_EQ(dlg->ftpPassword, korvelGuestPassword());
    EXPECT_EQ(dlg->remoteSettingsFile, "CURRENT.xml");
    EXPECT_TRUE(dlg->localSettingsFile.isEmpty());
    // Constructing the dialog does not show it, and the fixture never does. Tests on its widgets
    // therefore ask isHidden(), not isVisible().
    EXPECT_FALSE(dlg->isVisible());
}

// ------------------------------------------------------------------ show and collect

struct ShowCase {
    const char *name;
    Firmware firmware;
    // Each pair is a text in baseConfig() and its replacement, leading blanks included. An empty
    // replacement removes the element, as ValuesWithoutNames does with PreferredMainDisplay.
    std::vector<std::pair<QByteArray, QByteArray>> edits;
    // Looks at the pages after the file is shown and before anything is collected.
    std::function<void(DlgKorvelSettings &)> check;
};

// Found by GoogleTest through the argument's namespace, so a failure prints the case name instead
// of a dump of the object's bytes.
void PrintTo(const ShowCase &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the fixture, with its simulator and dialog, to the parameter, so that each row of the
// table gets a fresh dialog.
class ShowCollectTest : public KorvelDialogTest, public ::testing::WithParamInterface<ShowCase>
{
};

// Every file of the table comes back byte for byte when nothing was edited,
// and the pages show it as the rules say.
TEST_P(ShowCollectTest, ShowsAndRoundTrips)
{
    const ShowCase &c = GetParam();
    DeviceClip clip;
    // The clip is added before the file is shown, so that it can be offered when the start-up type
    // is File. FileTypeWithoutClips covers a device without one.
    clip.name = QStringLiteral("CLIP0001");
    device()->clips.items.append(clip);
    const QByteArray config = edited(baseConfig(), c.edits);
    show(config, c.firmware);
    // A load that raised an unexpected prompt fails here, with the texts of the prompts in the
    // message.
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(", ").toStdString();
    c.check(*dlg);
    // The stamp is left out on both sides, so everything else in the file must match, including
    // values the pages could not show.
    EXPECT_EQ(withoutStamp(collected()), withoutStamp(config));
    // Collecting twice changes nothing further.
    EXPECT_EQ(withoutStamp(collected()), withoutStamp(config));
}

// Each row gives the firmware, the edits to the base file and the expected pages. Several rows
// hold values that have no entry in a box; for them the round trip matters most, because an
// untouched page must not replace the unit's value.
const ShowCase kShowCases[] = {
    {"OldFirmwarePlaylist", {1, 4, 27, 67}, {},
        [](DlgKorvelSettings &d) {
            EXPECT_EQ(d.cbLoop->currentText(), "On");
            EXPECT_TRUE(d.cbLoop->isEnabled());
            // The row is not the stored value: Internal is row 1 but stands for SyncMode 6, and
            // LTC In is row 2 but is stored as 3.
            EXPECT_EQ(d.cbInternal->currentText(), "Internal");
            EXPECT_EQ(d.cbLock->currentText(), "Lock SD");
            EXPECT_EQ(d.sbHz->value(), -12);
            EXPECT_EQ(items(d.cbTime), QStringList({"Time Code", "A Time"}));
            EXPECT_EQ(d.cbTime->currentText(), "A Time");
            EXPECT_TRUE(d.cbTime->isEnabled());
            // Off and On are offered because the file says "A Time". With timecode the box holds
            // only "N/A"; see ValuesWithoutNames.
            EXPECT_EQ(items(d.cbDrop), QStringList({"Off", "On"}));
            EXPECT_EQ(d.cbDrop->currentText(), "On");
            EXPECT_TRUE(d.gbLocalRemoteswitch->isHidden());
            // The dialog replaces the form's 39 entries with its own 16. Row 0 is "Auto", and a
            // standard without a name adds a further row.
            EXPECT_EQ(d.cbFormat->count(), 16);
            EXPECT_EQ(d.cbFormat->itemText(15), "720 50p");
            EXPECT_EQ(d.cbFormat->currentText(), "1080 50i");
            EXPECT_TRUE(d.cbFormat->isEnabled());
            EXPECT_FALSE(d.cbOutputMode->isHidden());
            // The box is shown, because the file has the PreferredMainDisplay element, but it is
            // disabled here with AutoDetect 0. PatternAndAutoDetect has AutoDetect 1 and expects
            // it enabled.
            EXPECT_FALSE(d.cbOutputMode->isEnabled());
            EXPECT_EQ(d.cbOutputMode->currentText(), "Interlaced only");
            EXPECT_EQ(d.cbSidebar->currentText(), "CINEMASCOPE");
            EXPECT_EQ(d.cbSidebar->count(), 21);
            EXPECT_EQ(d.cbSidebar_2->currentText(), "YPbPr");
            EXPECT_EQ(d.cbAnamorphic_2->currentText(), "G-Narrow");
            EXPECT_EQ(items(d.cbBIWHDSDI_2), QStringList({"Off", "W/B", "B/W", "White", "Black"}));
            EXPECT_EQ(d.cbBIW_2_2->currentText(), "Bottom Left");
            EXPECT_EQ(items(d.cbBIWHDSDI_ext), QStringList({"Normal", "Extended"}));
            EXPECT_EQ(d.cbBIWSDI->currentText(), "Black");
            EXPECT_EQ(d.cbLogPos->currentText(), "Bottom Right");
            EXPECT_EQ(d.cbZoom->currentText(), "x2");
            EXPECT_EQ(d.sbHPAD->value(), 10);
            // "NONE" comes first and then the unit's logos in reverse order: LOGO1, LOGO2 on the
            // unit become LOGO2, LOGO1 in the box.
            EXPECT_EQ(items(d.cbLogo), QStringList({"NONE", "LOGO2   ", "LOGO1   "}));
            EXPECT_EQ(d.cbLogo->currentText(), "LOGO2   ");
            // On this firmware row 0 is start-up mode 1, so mode = row + 1. Newer firmware has no
            // Playlist entry, and File, mode 2, moves up to row 0. The row must therefore not be
            // taken for the mode.
            EXPECT_EQ(items(d.cbTypeAutostart), QStringList({"Playlist", "File", "Pattern"}));
            EXPECT_EQ(d.cbTypeAutostart->currentText(), "Playlist");
            // What this box lists depends on the start-up type: the unit's playlists here, clips
            // for File, and two fixed patterns for Pattern.
            EXPECT_EQ(items(d.cbFileAutostart), QStringList({"PLAY1   ", "PLAY2   "}));
            EXPECT_EQ(d.cbFileAutostart->currentText(), "PLAY1   ");
            EXPECT_EQ(listItems(d.lvPlaylist), QStringList({"PLAY1   ", "PLAY2   "}));
            EXPECT_EQ(d.cbModeAutostart->currentText(), "Play");
            // A playlist leaves no choice between playing and pausing. In these cases only the
            // File type enables this box.
            EXPECT_FALSE(d.cbModeAutostart->isEnabled());
            EXPECT_EQ(d.cbEmulationMode->currentText(), "BVW75");
        }},
    {"NewFirmwareFileAndWipe", {1, 5, 0, 26},
        {{"        <StartupMode value=\"1\">Playlist</StartupMode>", "        <StartupMode value=\"2\">File</StartupMode>"},
            {"        <StartupMedia></StartupMedia>", "        <StartupMedia>CLIP0001</StartupMedia>"},
            {"        <StartupPlaylist>PLAY1   </StartupPlaylist>", "        <StartupPlaylist></StartupPlaylist>"},
            {"        <AccessMode value=\"0\">0</AccessMode>", "        <AccessMode value=\"1\">1</AccessMode>"},
            {"        <WipeRetrigger value=\"0\">Off</WipeRetrigger>",
                "        <WipeRetrigger value=\"1\">On</WipeRetrigger>"}},
        [](DlgKorvelSettings &d) {
            EXPECT_FALSE(d.gbVisualCues->isHidden());
            EXPECT_FALSE(d.cbRetrigger->isHidden());
            EXPECT_FALSE(d.cbFormat->isEnabled());
            // The time mode is locked to timecode, yet the drop choice follows "A Time".
            EXPECT_EQ(d.cbTime->currentText(), "Time Code");
            EXPECT_FALSE(d.cbTime->isEnabled());
            EXPECT_EQ(items(d.cbDrop), QStringList({"Off", "On"}));
            EXPECT_FALSE(d.gbLocalRemoteswitch->isHidden());
            EXPECT_EQ(d.cbLocalRemoteSwitch->currentText(), "Enabled");
            EXPECT_EQ(items(d.cbTypeAutostart), QStringList({"File", "Pattern"}));
            EXPECT_EQ(d.cbTypeAutostart->currentText(), "File");
            // The device's clips come first and "Last file" is added at the end. Choosing "Last
            // file" is stored as an empty StartupMedia.
            EXPECT_EQ(items(d.cbFileAutostart), QStringList({"CLIP0001", "Last file"}));
            EXPECT_EQ(d.cbFileAutostart->currentText(), "CLIP0001");
            EXPECT_TRUE(d.cbModeAutostart->isEnabled());
            EXPECT_EQ(d.cbWipeMode->currentText(), "Center");
            EXPECT_EQ(d.sbWipeDelay->value(), 1020);
            // 1020 ms at 25 frames a second are 25.5 frames, cut to 25. The milliseconds stay at
            // 1020 and are not pulled to the 1000 ms that 25 frames would give.
            EXPECT_EQ(d.sbWipeDelayFrame->value(), 25);
            EXPECT_EQ(d.cbWipeTrigger->currentText(), "Off");
            // The trigger is Off, so there is no polarity to choose.
            EXPECT_FALSE(d.cbWipePolarity->isEnabled());
            EXPECT_EQ(d.cbRetrigger->currentText(), "Enabled");
            // The simulator still holds two playlists, but they are not listed under this
            // firmware.
            EXPECT_TRUE(d.lvPlaylist->count() == 0);
        }},
    {"ValuesWithoutNames", {1, 4, 27, 67},
        {{"        <SyncMode value=\"6\">Internal</SyncMode>", "        <SyncMode value=\"2\">Unknown</SyncMode>"},
            {"        <TimerMode value=\"1\">A Time</TimerMode>", "        <TimerMode value=\"0\">Time Code</TimerMode>"},
            {"        <LoopMode value=\"1\">On</LoopMode>", "        <LoopMode value=\"2\">On</LoopMode>"},
            {"        <PreferredMainDisplay value=\"1\">Interlaced</PreferredMainDisplay>", ""},
            {"        <VideoStandard value=\"5\">1080 50i</VideoStandard>",
                "        <VideoStandard value=\"16\">Unknown</VideoStandard>"},
            {"        <AspectRatio value=\"10\">CINEMASCOPE</AspectRatio>",
                "        <AspectRatio value=\"30\">Unknown</AspectRatio>"},
            {"        <ColorSpace value=\"2\">YPbPr</ColorSpace>", "        <ColorSpace value=\"9\">Unknown</ColorSpace>"},
            {"        <AudioDelay value=\"-5\">-5</AudioDelay>", "        <AudioDelay value=\"99\">99</AudioDelay>"},
            {"        <AuxiliaryMode value=\"3\">G-Narrow</AuxiliaryMode>",
                "        <AuxiliaryMode value=\"12\">Unknown</AuxiliaryMode>"},
            {"        <StartupMode value=\"1\">Playlist</StartupMode>",
                "        <StartupMode value=\"0\">Unknown</StartupMode>"},
            {"        <BIWPos value=\"5\">Bottom Left</BIWPos>", "        <BIWPos value=\"9\">Unknown</BIWPos>"},
            {"        <LogoMode value=\"1\">x2</LogoMode>", "        <LogoMode value=\"-1\">Unknown</LogoMode>"},
            {"        <EmulationMode value=\"2\">BVW75</EmulationMode>",
                "        <EmulationMode value=\"7\">Unknown</EmulationMode>"}},
        [](DlgKorvelSettings &d) {
            // SyncMode 2 has no entry, so "Unknown" is appended and selected. Collecting must see
            // that this row stands for the loaded 2 and keep it.
            EXPECT_EQ(items(d.cbInternal), QStringList({"Sync In", "Internal", "LTC In", "Unknown"}));
            EXPECT_EQ(d.cbInternal->currentText(), "Unknown");
            EXPECT_EQ(d.cbTime->currentText(), "Time Code");
            EXPECT_EQ(items(d.cbDrop), QStringList({"N/A"}));
            // "N/A" is in the list but not selected. The box counts as having no choice, although
            // it holds one row.
            EXPECT_EQ(d.cbDrop->currentIndex(), -1);
            EXPECT_FALSE(d.cbDrop->isEnabled());
            // The element was removed from the file, so the box and its label are hidden, and the
            // round trip must not write the element back.
            EXPECT_TRUE(d.cbOutputMode->isHidden());
            EXPECT_TRUE(d.textLabel4_2_2_2->isHidden());
            // The 16 regular entries and the appended "Unknown".
            EXPECT_EQ(d.cbFormat->count(), 17);
            EXPECT_EQ(d.cbFormat->currentText(), "Unknown");
            EXPECT_EQ(d.cbSidebar->currentText(), "Unknown");
            // The file says 99, but the box ends at 30 and clamps it. The file still has to come
            // back with 99, so the box value alone cannot decide what is stored.
            EXPECT_EQ(d.sbDelay->value(), 30);
            EXPECT_EQ(d.cbTypeAutostart->currentText(), "Unknown");
            // Without a known start-up type there is nothing to list, so the second box is empty
            // and disabled.
            EXPECT_FALSE(d.cbFileAutostart->isEnabled());
            EXPECT_EQ(d.cbFileAutostart->count(), 0);
            EXPECT_EQ(d.cbModeAutostart->currentText(), "Pause");
            EXPECT_EQ(d.cbEmulationMode->currentText(), "Unknown");
        }},
    {"FirmwareWithoutWipe", {1, 5, 0, 20},
        {{"        <TimerMode value=\"1\">A Time</TimerMode>", "        <TimerMode value=\"5\">Unknown</TimerMode>"},
            {"        <AccessMode value=\"0\">0</AccessMode>", "        <AccessMode value=\"4\">4</AccessMode>"}},
        [](DlgKorvelSettings &d) {
            // Build 20 is the last one before the wipe group appears with build 21.
            EXPECT_TRUE(d.gbVisualCues->isHidden());
            // Start-up mode 1 has no name on new firmware.
            EXPECT_EQ(items(d.cbTypeAutostart), QStringList({"File", "Pattern", "Unknown"}));
            EXPECT_EQ(d.cbTypeAutostart->currentText(), "Unknown");
            EXPECT_EQ(d.cbModeAutostart->currentText(), "Pause");
            EXPECT_FALSE(d.cbModeAutostart->isEnabled());
            EXPECT_FALSE(d.cbFileAutostart->isEnabled());
            EXPECT_EQ(items(d.cbTime), QStringList({"Time Code", "A Time", "Unknown"}));
            // AccessMode 4 has no entry. Unlike the boxes that get an "Unknown" row, this one is
            // left with nothing selected, and the 4 still survives the round trip.
            EXPECT_EQ(d.cbLocalRemoteSwitch->currentIndex(), -1);
        }},
    {"PatternAndAutoDetect", {5, 0, 1, 3},
        {{"        <StartupMode value=\"1\">Playlist</StartupMode>",
             "        <StartupMode value=\"3\">Pattern</StartupMode>"},
            {"        <ColorBars value=\"0\">Disable</ColorBars>", "        <ColorBars value=\"1\">Enable</ColorBars>"},
            {"        <StartupPlaylist>PLAY1   </StartupPlaylist>", "        <StartupPlaylist></StartupPlaylist>"},
            {"        <AutoDetect value=\"0\">Disable</AutoDetect>", "        <AutoDetect value=\"1\">Enable</AutoDetect>"},
            {"        <PreferredMainDisplay value=\"1\">Interlaced</PreferredMainDisplay>",
                "        <PreferredMainDisplay value=\"0\">Any</PreferredMainDisplay>"},
            {"        <LogoCurrentID>LOGO2   </LogoCurrentID>", "        <LogoCurrentID>LOGO9   </LogoCurrentID>"}},
        [](DlgKorvelSettings &d) {
            // AutoDetect takes precedence for display: the file still carries video standard 5,
            // but the box shows "Auto".
            EXPECT_EQ(d.cbFormat->currentText(), "Auto");
            EXPECT_TRUE(d.cbOutputMode->isEnabled());
            EXPECT_EQ(d.cbOutputMode->currentText(), "Progressive & Interlaced");
            EXPECT_EQ(d.cbTypeAutostart->currentText(), "Pattern");
            EXPECT_EQ(items(d.cbFileAutostart), QStringList({"Black", "Colorbar"}));
            // ColorBars picks the row here: 0 would be Black, and 1 is Colorbar.
            EXPECT_EQ(d.cbFileAutostart->currentText(), "Colorbar");
            EXPECT_FALSE(d.cbModeAutostart->isEnabled());
            // A logo the unit does not list takes the place of the one it reported first.
            EXPECT_EQ(items(d.cbLogo), QStringList({"NONE", "LOGO2   ", "LOGO9   "}));
            EXPECT_EQ(d.cbLogo->currentText(), "LOGO9   ");
        }},
    {"UnlistedPlaylist", {1, 4, 27, 67},
        {{"        <StartupPlaylist>PLAY1   </StartupPlaylist>", "        <StartupPlaylist>GONE    </StartupPlaylist>"}},
        [](DlgKorvelSettings &d) { EXPECT_EQ(d.cbFileAutostart->currentText(), "GONE    "); }},
};

// The case name becomes the end of the test name, so names in the table must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ShowCollectTest, ::testing::ValuesIn(kShowCases),
    [](const testing::TestParamInfo<ShowCase> &info) { return std::string(info.param.name); });

TEST_F(KorvelDialogTest, RefillsDoNotGrowLists)
{
    const QByteArray config = edited(baseConfig(),
        {{"        <TimerMode value=\"1\">A Time</TimerMode>", "        <TimerMode value=\"7\">Unknown</TimerMode>"},
            {"        <SyncMode value=\"6\">Internal</SyncMode>", "        <SyncMode value=\"4\">Unknown</SyncMode>"}});
    // Each pass meets the same values without names. If a refill appended "Unknown" without first
    // restoring the list, the third pass would leave three of them.
    for (int i = 0; i < 3; ++i)
        show(config);
    EXPECT_EQ(items(dlg->cbTime), QStringList({"Time Code", "A Time", "Unknown"}));
    EXPECT_EQ(dlg->cbInternal->count(), 4);
    // "NONE" and the two logos of the simulator, read again in each pass.
    EXPECT_EQ(dlg->cbLogo->count(), 3);
}

struct EditCase {
    const char *name;
    // Changes the widgets as a user would. The check below then sees only what
    // collectConfiguration() made of it.
    std::function<void(DlgKorvelSettings &)> edit;
    std::function<void(const CDeviceSettings &)> check;
};

void PrintTo(const EditCase &c, std::ostream *os)
{
    *os << c.name;
}

class EditTest : public KorvelDialogTest, public ::testing::WithParamInterface<EditCase>
{
};

TEST_P(EditTest, StoresTheChoice)
{
    // The base file is loaded first, so that fields the edit does not touch hold the unit's values
    // and not those of a new record.
    show(baseConfig());
    GetParam().edit(*dlg);
    EXPECT_EQ(dlg->collectConfiguration(), 0);
    GetParam().check(dlg->settings);
}

const EditCase kEditCases[] = {
    {"LtcIn", [](DlgKorvelSettings &d) { d.cbInternal->setCurrentIndex(2); },
        [](const CDeviceSettings &s) { EXPECT_EQ(s.SyncMode, 3); }},
    {"LoopOff", [](DlgKorvelSettings &d) { d.cbLoop->setCurrentIndex(1); },
        [](const CDeviceSettings &s) { EXPECT_EQ(s.LoopMode, 0); }},
    {"Format720p50", [](DlgKorvelSettings &d) { setComboText(d.cbFormat, QStringLiteral("720 50p")); },
        [](const CDeviceSettings &s) {
            EXPECT_EQ(s.AutoDetect, 0);
            // "720 50p" is row 15 of the box but is stored as 21, so this also checks the
            // translation from entry to value.
            EXPECT_EQ(s.VideoStandard, 21);
        }},
    {"FormatAuto", [](DlgKorvelSettings &d) { d.cbFormat->setCurrentIndex(0); },
        [](const CDeviceSettings &s) {
            EXPECT_EQ(s.AutoDetect, 1);
            // "Auto" only switches the detection on. The standard keeps the 5 it was loaded with.
            EXPECT_EQ(s.VideoStandard, 5);
        }},
    {"FormatNtsc", [](DlgKorvelSettings &d) { d.cbFormat->setCurrentIndex(2); },
        [](const CDeviceSettings &s) { EXPECT_EQ(s.VideoStandard, 1); }},
    {"Colorbar",
        [](DlgKorvelSettings &d) {
            d.cbTypeAutostart->setCurrentIndex(2);
            // setCurrentIndex() does not emit activated(), so it is sent by hand. The dialog then
            // refills cbFileAutostart with the patterns, and only after that does row 1 of it mean
            // Colorbar.
            emit d.cbTypeAutostart->activated(2);
            d.cbFileAutostart->setCurrentIndex(1);
        },
        [](const CDeviceSettings &s) {
            EXPECT_EQ(s.StartupMode, 3);
            EXPECT_EQ(s.ColorBars, 1);
            // The base file names PLAY1 as the start-up playlist. Changing the type has to clear
            // it, or the file would hold a pattern and a playlist at once.
            EXPECT_TRUE(s.StartupPlaylist.isEmpty());
            EXPECT_TRUE(s.StartupMedia.isEmpty());
        }},
    {"LastFile",
        [](DlgKorvelSettings &d) {
            d.cbTypeAutostart->setCurrentIndex(1);
            emit d.cbTypeAutostart->activated(1);
            // Row 1 of this box is stored as AutoPlay 0, so row and value run in opposite
            // directions.
            d.cbModeAutostart->setCurrentIndex(1);
        },
        [](const CDeviceSettings &s) {
            EXPECT_EQ(s.StartupMode, 2);
            EXPECT_EQ(s.AutoPlay, 0);
            // This fixture has no clips, so "Last file" is the only entry after the type changes,
            // and it is stored as an empty name.
            EXPECT_TRUE(s.StartupMedia.isEmpty());
            EXPECT_TRUE(s.StartupPlaylist.isEmpty());
        }},
    {"NoLogo", [](DlgKorvelSettings &d) { d.cbLogo->setCurrentIndex(0); },
        [](const CDeviceSettings &s) {
            // Row 0 is "NONE" and is stored as an empty name, not as the text. The start-up logo
            // is a separate field and keeps its own name.
            EXPECT_TRUE(s.LogoCurrentID.isEmpty());
            EXPECT_EQ(s.StartupLogo, "LOGO1   ");
        }},
    {"OtherLogoAsDefault",
        [](DlgKorvelSettings &d) {
            // The list is "NONE", LOGO2, LOGO1, so row 2 is the first logo of the unit.
            d.cbLogo->setCurrentIndex(2);
            d.savingDefaults = true;
        },
        [](const CDeviceSettings &s) {
            EXPECT_EQ(s.LogoCurrentID, "LOGO1   ");
            EXPECT_EQ(s.StartupLogo, "LOGO1   ");
        }},
    {"TimeCodeDropsNA",
        [](DlgKorvelSettings &d) {
            d.cbTime->setCurrentIndex(0);
            // textActivated() is likewise not emitted by setCurrentIndex(). Without it the dialog
            // would not learn of the new time mode and would keep the Off and On entries.
            emit d.cbTime->textActivated(QStringLiteral("Time Code"));
        },
        [](const CDeviceSettings &s) {
            EXPECT_EQ(s.TimerMode, 0);
            // The base file has drop on. Under timecode the box offers only "N/A", which must be
            // stored as 0 and not as the old choice or as row -1.
            EXPECT_EQ(s.Drop, 0);
        }},
};

INSTANTIATE_TEST_SUITE_P(Edits, EditTest, ::testing::ValuesIn(kEditCases),
    [](const testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

TEST_F(KorvelDialogTest, UnreadableFileChangesNothing)
{
    show(baseConfig());
    // The file breaks off after two opening tags, so it is not well-formed XML and reading it
    // fails.
    writeAll(local(QStringLiteral("bad.xml")), "<KorvelConfigurationFile><ChannelList>");
    prompts.answer(QMessageBox::Ok);
    dlg->showConfiguration(local(QStringLiteral("bad.xml")));
    EXPECT_EQ(prompts.texts(), QStringList({"Failed to read settings"}));
    EXPECT_EQ(prompts.messages[0].title, "Tavrel");
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    // The record and the pages still hold the unit's file: an Apply sends it unchanged.
    EXPECT_EQ(dlg->settings.HMAC, "7f3a9c21e0b4");
    EXPECT_EQ(withoutStamp(collected()), withoutStamp(baseConfig()));
}

TEST_F(KorvelDialogTest, RefusedWithoutConnectedUnit)
{
    show(baseConfig());
    // State 0 makes the dialog treat the unit as not connected. The record itself stays in place.
    device()->state = 0;
    prompts.answer(QMessageBox::Ok);
    dlg->showConfiguration(local(QStringLiteral("in.xml")));
    // Loading and updating each raise their own message, so each needs its own answer.
    prompts.answer(QMessageBox::Ok);
    dlg->pbUpdate->click();
    EXPECT_EQ(prompts.texts(), QStringList(2, "Error: Please check device connection status."));
    // The two entries of the first load are still there: the refusal comes before the list is
    // cleared.
    EXPECT_EQ(dlg->lvPlaylist->count(), 2);
}

// ------------------------------------------------------------------ firmware rules

struct FirmwareCase {
    const char *name;
    Firmware firmware;
    // Stands for the whole wipe group, and also for whether the wipe values of the file reach the
    // widgets.
    bool visualCues;
    // A later addition inside the wipe group, expected from build 26 on, while the group itself
    // starts with build 21.
    bool retrigger;
    bool localRemote;
    bool formatEnabled;
};

void PrintTo(const FirmwareCase &c, std::ostream *os)
{
    *os << c.name;
}

class FirmwareTest : public KorvelDialogTest, public ::testing::WithParamInterface<FirmwareCase>
{
};

TEST_P(FirmwareTest, PagesFollowTheFirmware)
{
    const FirmwareCase &c = GetParam();
    const QByteArray config = edited(baseConfig(),
        {{"        <WipeDelay value=\"1020\">1020 ms</WipeDelay>", "        <WipeDelay value=\"2000\">2000 ms</WipeDelay>"},
            {"        <WipeRetrigger value=\"0\">Off</WipeRetrigger>",
                "        <WipeRetrigger value=\"1\">On</WipeRetrigger>"}});
    // 700 ms and row 0 are markers that differ from the 2000 ms and the On in the file. Afterwards
    // they tell whether the file's values were written to the widgets or left out.
    dlg->sbWipeDelay->setValue(700);
    dlg->cbRetrigger->setCurrentIndex(0);
    show(config, c.firmware);
    // isHidden() reports the group's own state. isVisible() would be false throughout, because the
    // dialog is never shown.
    EXPECT_EQ(!dlg->gbVisualCues->isHidden(), c.visualCues);
    EXPECT_EQ(!dlg->cbRetrigger->isHidden(), c.retrigger);
    EXPECT_EQ(!dlg->textLabel1_2_3_2->isHidden(), c.retrigger);
    EXPECT_EQ(!dlg->gbLocalRemoteswitch->isHidden(), c.localRemote);
    EXPECT_EQ(dlg->cbFormat->isEnabled(), c.formatEnabled);
    EXPECT_TRUE(dlg->cbLoop->isEnabled());
    // The wipe values reach the pages only where the group is shown.
    EXPECT_EQ(dlg->sbWipeDelay->value(), c.visualCues ? 2000 : 700);
    EXPECT_EQ(dlg->cbRetrigger->currentText(), c.retrigger ? "Enabled" : "Disabled");
}

// The builds come in pairs on either side of a limit: 20 and 21 for the wipe group, 25 and 26 for
// the retrigger box. The last row has build 1 under version 5.0.0, so the version must be compared
// before the build number.
const FirmwareCase kFirmwareCases[] = {
    {"Old_1_4_27_67", {1, 4, 27, 67}, false, false, false, true},
    {"Build20", {1, 5, 0, 20}, false, false, true, false},
    {"Build21", {1, 5, 0, 21}, true, false, true, false},
    {"Build25", {1, 5, 0, 25}, true, false, true, false},
    {"Build26", {1, 5, 0, 26}, true, true, true, false},
    {"Five", {5, 0, 0, 1}, true, true, true, false},
};

INSTANTIATE_TEST_SUITE_P(Units, FirmwareTest, ::testing::ValuesIn(kFirmwareCases),
    [](const testing::TestParamInfo<FirmwareCase> &info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ wipe duration

struct WipeCase {
    const char *name;
    int standard; // 0 PAL 25, 1 NTSC 29.97
    // Selects the box that receives the value, which is then in frames if true and in milliseconds
    // if false. The other box has to follow.
    bool setFrames;
    int value;
    int expectMs;
    int expectFrames;
};

void PrintTo(const WipeCase &c, std::ostream *os)
{
    *os << c.name;
}

class WipeTest : public KorvelDialogTest, public ::testing::WithParamInterface<WipeCase>
{
};

TEST_P(WipeTest, BoxesFollowEachOther)
{
    const WipeCase &c = GetParam();
    // The rate is set before updateFeatures(), because the range of the frame box is worked out
    // from it. A range left from the other rate could clamp the value under test.
    dlg->videoStandardIndex = c.standard;
    setFirmware(device(), {1, 5, 0, 26});
    dlg->updateFeatures();
    // Starts from a duration that no case uses. Setting a spin box to the value it already has
    // emits nothing, and the other box would not follow.
    dlg->sbWipeDelay->setValue(2000);
    // The guard must be armed here. If it were not, the next change would only arm it again and
    // the other box would keep its old value.
    ASSERT_TRUE(dlg->wipeSyncArmed);
    if (c.setFrames)
        dlg->sbWipeDelayFrame->setValue(c.value);
    else
        dlg->sbWipeDelay->setValue(c.value);
    EXPECT_EQ(dlg->sbWipeDelay->value(), c.expectMs);
    EXPECT_EQ(dlg->sbWipeDelayFrame->value(), c.expectFrames);
}

// Milliseconds to frames cuts the fraction: 1000 ms at 29.97 are 29.97 frames, so 29. Frames to
// milliseconds goes up: 15 frames are about 500.5 ms, so 501, and 30 frames are just over 1001 ms,
// so 1002. Going up makes the way back give the same count: 501 ms is 15 frames again, while 500
// ms would be 14.
const WipeCase kWipeCases[] = {
    {"Ms1000At25", 0, false, 1000, 1000, 25},
    {"Ms1020At25", 0, false, 1020, 1020, 25},
    {"Frames13At25", 0, true, 13, 520, 13},
    {"Frames100At25", 0, true, 100, 4000, 100},
    {"Frames15At2997", 1, true, 15, 501, 15},
    {"Frames30At2997", 1, true, 30, 1002, 30},
    {"Ms1000At2997", 1, false, 1000, 1000, 29},
};

INSTANTIATE_TEST_SUITE_P(Rates, WipeTest, ::testing::ValuesIn(kWipeCases),
    [](const testing::TestParamInfo<WipeCase> &info) { return std::string(info.param.name); });

TEST_F(KorvelDialogTest, WipeRangesAndTheClampedEcho)
{
    setFirmware(device(), {1, 5, 0, 26});
    dlg->updateFeatures();
    // The limits are 500 and 4000 ms turned into frames with the fraction cut: 12.5 becomes 12 and
    // 4000 ms is exactly 100.
    EXPECT_EQ(dlg->sbWipeDelayFrame->minimum(), 12);
    EXPECT_EQ(dlg->sbWipeDelayFrame->maximum(), 100);
    EXPECT_EQ(dlg->sbWipeDelayFrame->singleStep(), 1);
    dlg->videoStandardIndex = 1;
    dlg->updateFeatures();
    // At 29.97 the same limits give 14.985 and 119.88 frames, cut to 14 and 119.
    EXPECT_EQ(dlg->sbWipeDelayFrame->minimum(), 14);
    EXPECT_EQ(dlg->sbWipeDelayFrame->maximum(), 119);
    dlg->videoStandardIndex = 0;
    // Back to 25 frames a second, since the numbers below are worked out for that rate.
    dlg->updateFeatures();

    dlg->sbWipeDelay->setValue(500);
    ASSERT_EQ(dlg->sbWipeDelayFrame->value(), 12);
    ASSERT_TRUE(dlg->wipeSyncArmed);
    // A change in the normal range first: 13 frames are 520 ms, and the milliseconds follow.
    dlg->sbWipeDelayFrame->setValue(13);
    ASSERT_EQ(dlg->sbWipeDelay->value(), 520);
    // 12 frames are 480 ms, clamped to 500; at 500 already nothing echoes.
    dlg->sbWipeDelay->setValue(500);
    // Moves the frame box to 20 without the dialog noticing, so the milliseconds stay at 500.
    // Setting 12 afterwards is then a real change of the frame box that asks for a duration
    // already there.
    dlg->sbWipeDelayFrame->blockSignals(true);
    dlg->sbWipeDelayFrame->setValue(20);
    dlg->sbWipeDelayFrame->blockSignals(false);
    dlg->sbWipeDelayFrame->setValue(12);
    EXPECT_EQ(dlg->sbWipeDelay->value(), 500);
    // The guard is lowered when one box sets the other and raised again by the answering change.
    // The milliseconds were already 500, so no change came and the guard stayed down.
    EXPECT_FALSE(dlg->wipeSyncArmed);
    // The next change only re-arms the guard.
    dlg->sbWipeDelay->setValue(1000);
    EXPECT_TRUE(dlg->wipeSyncArmed);
    // 1000 ms would be 25 frames. The box keeps 12 because this change was used up in raising the
    // guard.
    EXPECT_EQ(dlg->sbWipeDelayFrame->value(), 12);
}

// ------------------------------------------------------------------ unit lists

TEST_F(KorvelDialogTest, LogosNewestFirstAndCut)
{
    // The third name has eleven characters and is expected cut to eight, as LONGLOGO.
    unit.sim.state().logos = {"A", "B", "LONGLOGONAM"};
    unit.sim.state().logoOnScreen = "B";
    // The file names no current logo, so the one the unit reports on screen, B, is selected
    // instead.
    show(edited(baseConfig(),
        {{"        <LogoCurrentID>LOGO2   </LogoCurrentID>", "        <LogoCurrentID></LogoCurrentID>"}}));
    EXPECT_EQ(items(dlg->cbLogo), QStringList({"NONE", "LONGLOGO", "B", "A"}));
    EXPECT_EQ(dlg->cbLogo->currentText(), "B");

    unit.sim.state().logos.clear();
    unit.sim.state().logoOnScreen.clear();
    show(edited(baseConfig(),
        {{"        <LogoCurrentID>LOGO2   </LogoCurrentID>", "        <LogoCurrentID></LogoCurrentID>"}}));
    EXPECT_EQ(items(dlg->cbLogo), QStringList({"NONE"}));
    EXPECT_EQ(dlg->collectConfiguration(), 0);
    // With only "NONE" in the box, collecting stores an empty name.
    EXPECT_TRUE(dlg->settings.LogoCurrentID.isEmpty());
}

struct PlaylistListCase {
    const char *name;
    // The playlists on the unit, in the order it lists them.
    std::vector<QByteArray> playlists;
    // The name in the configuration file, padding included. It may be missing from the unit's
    // list.
    QByteArray startupPlaylist;
    // The playlist the unit itself reports, which is used when the file names none.
    QByteArray reported;
    QStringList expectItems;
    QString expectCurrent;
    // Kept apart from expectCurrent because the two can differ: the box may show "Unknown" while
    // an empty name is stored.
    QString expectStored;
};

void PrintTo(const PlaylistListCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlaylistListTest : public KorvelDialogTest, public ::testing::WithParamInterface<PlaylistListCase>
{
};

TEST_P(PlaylistListTest, SelectsAndStores)
{
    const PlaylistListCase &c = GetParam();
    // The simulator has to be set up before show(), since the lists are read from it during the
    // load.
    unit.sim.state().playlists = c.playlists;
    unit.sim.state().reportedPlaylist = c.reported;
    show(edited(baseConfig(), {{"        <StartupPlaylist>PLAY1   </StartupPlaylist>",
                                  "        <StartupPlaylist>" + c.startupPlaylist + "</StartupPlaylist>"}}));
    EXPECT_EQ(items(dlg->cbFileAutostart), c.expectItems);
    EXPECT_EQ(dlg->cbFileAutostart->currentText(), c.expectCurrent);
    EXPECT_EQ(dlg->collectConfiguration(), 0);
    EXPECT_EQ(dlg->settings.StartupPlaylist, c.expectStored);
}

// With several playlists, the unit's report decides when the file has no name, and without a
// report the first entry stays selected. A single playlist on the unit wins even over a different
// name in the file.
const PlaylistListCase kPlaylistListCases[] = {
    {"NoneAtAll", {}, "", "", {"Unknown"}, "Unknown", ""},
    // The name stays for the unit, though the box cannot show it.
    {"NoneButConfigured", {}, "PLAY1   ", "", {}, "", "PLAY1   "},
    {"OnlyOneWins", {"ONLY    "}, "OTHER   ", "", {"ONLY    "}, "ONLY    ", "ONLY    "},
    {"ReportedByUnit", {"P1      ", "P2      "}, "", "P2      ", {"P1      ", "P2      "}, "P2      ", "P2      "},
    {"FirstStays", {"P1      ", "P2      "}, "", "", {"P1      ", "P2      "}, "P1      ", "P1      "},
};

INSTANTIATE_TEST_SUITE_P(Units, PlaylistListTest, ::testing::ValuesIn(kPlaylistListCases),
    [](const testing::TestParamInfo<PlaylistListCase> &info) { return std::string(info.param.name); });

TEST_F(KorvelDialogTest, FileTypeWithoutClips)
{
    show(edited(baseConfig(), {{"        <StartupMode value=\"1\">Playlist</StartupMode>",
                                  "        <StartupMode value=\"2\">File</StartupMode>"}}));
    // The fixture adds no clips, so only the fixed entry is left.
    EXPECT_EQ(items(dlg->cbFileAutostart), QStringList({"Last file"}));
}

TEST_F(KorvelDialogTest, ListingsThatNeverEndStop)
{
    unit.sim.state().listing = tavrel::sim::UnitState::Listing::Repeating;
    unit.sim.state().playlists = {"P1      ", "P2      "};
    show(baseConfig());
    // The unit keeps sending the same entry. The dialog has to notice the repetition and keep a
    // single P1, or the load would not return.
    EXPECT_EQ(listItems(dlg->lvPlaylist), QStringList({"P1      "}));

    unit.sim.state().listing = tavrel::sim::UnitState::Listing::Endless;
    unit.sim.state().logos.clear();
    dlg->pbUpdate->click();
    // Here no name gives the end away, so a limit of 10000 entries stops the reading.
    EXPECT_EQ(dlg->lvPlaylist->count(), 10000);
    // The start-up type is Playlist, so this box is filled with the same names and ends at the
    // same limit.
    EXPECT_EQ(dlg->cbFileAutostart->count(), 10000);
}

// ------------------------------------------------------------------ playlist page

TEST_F(KorvelDialogTest, StartAndDeleteNeedAClick)
{
    show(baseConfig());
    ASSERT_EQ(dlg->lvPlaylist->count(), 2);
    // Setting the current row marks the entry but does not emit itemClicked(), which is what the
    // buttons depend on.
    dlg->lvPlaylist->setCurrentRow(1);
    // Loading has already talked to the unit, so the record is emptied to leave only what the
    // buttons send.
    unit.sim.clearReceived();
    dlg->pbStart->click();
    dlg->pbDelete->click();
    dlg->pbGet->click();
    EXPECT_TRUE(unit.sim.received().empty());
    EXPECT_TRUE(prompts.messages.isEmpty());
    // Get, too, does nothing without a click: it does not even ask for a file name.
    EXPECT_TRUE(prompts.fileRequests.isEmpty());

    // Sent by hand in place of a mouse click. From here on the dialog remembers this entry for
    // Start and Delete.
    emit dlg->lvPlaylist->itemClicked(dlg->lvPlaylist->item(1));
    dlg->pbStart->click();
    ASSERT_EQ(unit.sim.received().size(), 1u);
    EXPECT_EQ(unit.sim.received()[0], withSumOf("49 BE 56 50 4C 41 59 32 20 20 20"));

    unit.sim.clearReceived();
    prompts.answer(1); // "&No"
    dlg->pbDelete->click();
    // Answering No must leave the unit untouched, because the deletion cannot be taken back from
    // here.
    EXPECT_TRUE(unit.sim.received().empty());
    prompts.answer(0); // "&Yes"
    dlg->pbDelete->click();
    ASSERT_EQ(prompts.messages.size(), 2);
    // The blanks before "playlist" are the three that pad the name and the one of the sentence.
    EXPECT_EQ(prompts.messages[1].text, "Are you sure you want to delete PLAY2    playlist ?");
    EXPECT_EQ(prompts.messages[1].buttonTexts, QStringList({"&Yes", "&No"}));
    ASSERT_EQ(unit.sim.received().size(), 1u);
    // The command differs from the start command in its third byte, 57 instead of 56, and carries
    // the same eight bytes after it.
    EXPECT_EQ(unit.sim.received()[0], withSumOf("49 BE 57 50 4C 41 59 32 20 20 20"));
    // Deleting does not take the entry out of the list on the page.
    EXPECT_EQ(dlg->lvPlaylist->count(), 2);

    // A double click starts the entry.
    unit.sim.clearReceived();
    // Row 0 is used while the remembered click is on row 1, so this shows that a double click acts
    // on its own entry and not on the remembered one.
    emit dlg->lvPlaylist->itemDoubleClicked(dlg->lvPlaylist->item(0));
    ASSERT_EQ(unit.sim.received().size(), 1u);
    EXPECT_EQ(unit.sim.received()[0], withSumOf("49 BE 56 50 4C 41 59 31 20 20 20"));

    // After an update the old click no longer counts.
    dlg->pbUpdate->click();
    // The choice is remembered as a pointer, so it has to be cleared when the list is filled again
    // and must not be left pointing at an old entry.
    EXPECT_EQ(dlg->selectedPlaylist, nullptr);
    unit.sim.clearReceived();
    dlg->pbStart->click();
    EXPECT_TRUE(unit.sim.received().empty());
}

} // namespace

} // namespace dlgkorvelsettings_test_unit
