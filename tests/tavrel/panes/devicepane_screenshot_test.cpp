// The device pane as a user sees it, with simulated units selected through
// the device tree: a Korvel unit, a Z4 unit, a cinema server and a busy
// unit (pictures saved when TAVREL_SCREENSHOT_DIR is set).

#include "paneB_fixture.h"

#include "cinema_canned.h"
#include "cinema_sim.h"

#include <QApplication>
#include <QTest>

namespace devicepane_screenshot_test_unit {

using namespace paneB_test;

namespace
{

// Fixture for the pictures. A test gives a simulator its clips, transport state and loaded clip
// first, adds it as a device, then calls clickUnit, which makes the window read that state. Checks
// on a few fields stand next to the screenshots, so a picture is tied to known content.
class DevicePaneShots : public Pane
{
protected:
    void SetUp() override
    {
        Pane::SetUp();
        window->resize(1280, 860);
        window->show();
    }

    // Selects the unit by its tree row and lets one status tick run.
    void clickUnit(const QString &name)
    {
        // Filling the tree replaces its rows, so the unit's row is looked up afterwards. A failed
        // ASSERT in here ends this helper, not the test that called it.
        fillTree();
        window->twDevice->expandAll();
        QTreeWidgetItem *row = unitRow(name);
        ASSERT_NE(row, nullptr);
        row->setSelected(true);
        // Emitting the signal by hand does not select the row as a mouse click would, hence
        // setSelected before it.
        emit window->twDevice->itemClicked(row, 0);
        window->OnTimerUpdateDeviceStatus();
        QApplication::processEvents();
    }

    // The bytes run frames, seconds, minutes, hours in BCD, so this state reads 10:25:34 and 12
    // frames; bit 0 of status byte 1 means play.
    static void playing(UnitSim &sim)
    {
        const quint8 bcd[4] = { 0x12, 0x34, 0x25, 0x10 };
        std::copy(bcd, bcd + 4, sim.state().currentTime);
        sim.state().status[1] = 0x01;
    }
};

TEST_F(DevicePaneShots, KorvelUnit)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    SimClip a = korvelClip("NEWS0001", "Evening news");
    SimClip b = korvelClip("PROMO002", "Station promo");
    b.standard = 7;
    b.rateMbps = 25;
    b.gop = 3;
    b.outFrame = 719;
    b.audioTracks = 2;
    b.tcOffset = 25;
    SimClip c = korvelClip("FILM0003", "Feature film");
    c.standard = 1;
    // Standard 1 runs at 30 frames a second: with an in point of 0, frames 0 to 107999 are 108000
    // frames, one hour.
    c.outFrame = 107999;
    c.audioFormat = 2;
    sim.state().clips = { a, b, c };
    playing(sim);
    reportLoaded(sim, "PROMO002");
    addUnit(sim, QStringLiteral("Korvel studio A"), 0, QStringLiteral("Studio"));
    // State 0 makes this unit an unconnected one, so it can share the first unit's simulator.
    addUnit(sim, QStringLiteral("Korvel studio B"), 0, QStringLiteral("Studio"))->state = 0;
    clickUnit(QStringLiteral("Korvel studio A"));
    EXPECT_TRUE(loadedIcon(clipRow(QStringLiteral("Station promo"))));
    EXPECT_EQ(window->edStatus->text(), QStringLiteral("PLAY"));
    screenshot(window.get(), QStringLiteral("devicepane_korvel"));
    window->tabClip->setCurrentIndex(1);
    EXPECT_EQ(window->edFilename->text(), QStringLiteral("Station promo"));
    screenshot(window.get(), QStringLiteral("devicepane_korvel_info"));
}

TEST_F(DevicePaneShots, Z4Unit)
{
    UnitSim &sim = startUnit(UnitKind::Z4);
    sim.state().clips = { z4Clip("REC1    ", 1, 5), z4Clip("J2K0002 ", 5, 4), z4Clip("STEREO03", 4, 7, true) };
    playing(sim);
    // The ID is reported without its blanks while the list holds it padded to eight characters;
    // the icon check below needs the two to match.
    reportLoaded(sim, "REC1");
    addUnit(sim, QStringLiteral("Z4 ingest"), 3, QStringLiteral("Ingest"));
    clickUnit(QStringLiteral("Z4 ingest"));
    EXPECT_TRUE(loadedIcon(clipRow(QStringLiteral("REC1    "))));
    EXPECT_EQ(window->edYuv->text(), QStringLiteral("4.2.2 10 bits"));
    screenshot(window.get(), QStringLiteral("devicepane_z4"));
    window->tabClip->setCurrentIndex(1);
    screenshot(window.get(), QStringLiteral("devicepane_z4_info"));
}

TEST_F(DevicePaneShots, CinemaServer)
{
    tavrel::sim::CinemaSim server;
    tavrel::sim::CannedServer canned;
    tavrel::sim::installCannedReplies(server, canned);
    ASSERT_TRUE(server.start(0));
    // Two simulators make up this unit: control answers the transport and loaded-clip requests,
    // server delivers the clip list. The UUID set here has to equal that of the listed Feature
    // One, or its row gets no loaded icon.
    UnitSim &control = startUnit(UnitKind::CinemaControl);
    SimClip feature;
    feature.id = "00112233";
    feature.uuid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    control.state().clips = { feature };
    playing(control);
    reportLoaded(control, "00112233");
    CDevice *unit = addUnit(control, QStringLiteral("Screen 1"), 4, QStringLiteral("Cinema"));
    // The port must be set before the click, which starts the reading of the list.
    unit->serverPort = server.port();
    clickUnit(QStringLiteral("Screen 1"));
    // The server's list is read off the GUI thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return unit->clips.size() == 2; }, 10000)) << unit->clips.size();
    // The status poll's next tick finds the loaded clip among them.
    window->OnTimerUpdateDeviceStatus();
    EXPECT_TRUE(loadedIcon(clipRow(QStringLiteral("Feature One"))));
    EXPECT_EQ(window->edFreeTime->text(), QStringLiteral("Feature One"));
    EXPECT_EQ(window->tablePlClipList->rowCount(), 0);
    screenshot(window.get(), QStringLiteral("devicepane_cinema"));
    window->deviceManager.clearSelection();
    window->twDevice->clear();
    server.stop();
}

TEST_F(DevicePaneShots, BusyUnit)
{
    UnitSim &sim = startUnit(UnitKind::Z4);
    sim.state().clips = { z4Clip("REC1    ", 1, 5) };
    CDevice *unit = addUnit(sim, QStringLiteral("Z4 playout"), 2, QStringLiteral("Playout"));
    clickUnit(QStringLiteral("Z4 playout"));
    // The unit is clicked while idle and becomes busy afterwards. Clearing the record then makes
    // the check for no requests cover both the tree rebuild and the tick.
    unit->busy = true;
    sim.clearReceived();
    fillTree();
    window->twDevice->expandAll();
    window->OnTimerUpdateDeviceStatus();
    EXPECT_EQ(window->edTC->text(), QStringLiteral("LOCKED"));
    EXPECT_TRUE(sim.received().empty());
    screenshot(window.get(), QStringLiteral("devicepane_busy"));
}

} // namespace

} // namespace devicepane_screenshot_test_unit
