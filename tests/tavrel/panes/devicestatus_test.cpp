// The device status panel against simulated units: the 200 ms poll by unit
// type, the loaded clip and its description, and the device tree's clicks.

#include "paneB_fixture.h"

#include "cinema_canned.h"
#include "cinema_sim.h"
#include "catalog.h"

#include "devices/devicemanager.h"
#include "dialogs/device/dlgkorvelsettings.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QAbstractItemView>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace devicestatus_test_unit {

using namespace paneB_test;

namespace
{

using StatusPanel = Pane;

// The fields and the button start with values that give a change away: "kept" reveals a write or a
// clearing, and the disabled Start button reveals that the button states are updated although page
// 1 of the tabs stops the poll.
TEST_F(StatusPanel, DatabasePageSendsNothingAndKeepsThePane)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    select(addUnit(sim, QStringLiteral("K1"), 0));
    window->tabWidget->setCurrentIndex(1);
    window->edTC->setText(QStringLiteral("kept"));
    window->edFile->setText(QStringLiteral("kept too"));
    window->pbStart->setEnabled(false);
    // Selecting the unit may already have sent requests; dropping them leaves the record to the
    // tick alone.
    sim.clearReceived();

    window->OnTimerUpdateDeviceStatus();

    EXPECT_TRUE(sim.received().empty());
    EXPECT_EQ(window->edTC->text(), QStringLiteral("kept"));
    EXPECT_EQ(window->edFile->text(), QStringLiteral("kept too"));
    // The button states follow the unit on every tick all the same.
    EXPECT_TRUE(window->pbStart->isEnabled());
}

// The settings dialog's transferBusy flag holds back the requests and leaves the fields as they
// are, while the button states go on being updated. Clearing the flag is enough for the next tick
// to send again; the unit need not be selected anew.
TEST_F(StatusPanel, KorvelSettingsTransferHoldsThePoll)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    select(addUnit(sim, QStringLiteral("K1"), 0));
    window->dlgKorvelSettings->transferBusy = true;
    window->edTC->setText(QStringLiteral("kept"));
    window->pbStart->setEnabled(false);
    sim.clearReceived();
    window->OnTimerUpdateDeviceStatus();
    EXPECT_TRUE(sim.received().empty());
    EXPECT_EQ(window->edTC->text(), QStringLiteral("kept"));
    EXPECT_TRUE(window->pbStart->isEnabled());

    window->dlgKorvelSettings->transferBusy = false;
    window->OnTimerUpdateDeviceStatus();
    EXPECT_FALSE(sim.received().empty());
}

// Two separate reasons empty the four fields. The first case leaves the unit connected but
// unselected, the second selects it with state 0, so neither condition can stand in for the other.
// On the database page, by contrast, the fields are kept.
TEST_F(StatusPanel, NoUnitOrLostUnitEmptiesTheFields)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    CDevice *unit = addUnit(sim, QStringLiteral("K1"), 0);
    const struct {
        const char *name;
        bool selected;
        int state;
    } cases[] = { { "no unit", false, 1 }, { "not connected", true, 0 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unit->state = c.state;
        if (c.selected)
            select(unit);
        else
            window->deviceManager.clearSelection();
        // Refilled for each case: the first one leaves the fields empty, and the second would then
        // pass without the tick doing anything.
        for (QLabel *field : { window->edTC, window->edStatus, window->edFreeTime, window->edFile })
            field->setText(QStringLiteral("old"));
        sim.clearReceived();
        window->OnTimerUpdateDeviceStatus();
        EXPECT_TRUE(sim.received().empty());
        for (QLabel *field : { window->edTC, window->edStatus, window->edFreeTime, window->edFile })
            EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString();
    }
}

// A busy unit gets two fixed texts in the timecode and status fields, and its other two fields are
// emptied, not left at their old values. The flag has to be looked at before the first request
// goes out, since the record must stay empty.
TEST_F(StatusPanel, BusyUnitIsLockedAndNotAsked)
{
    UnitSim &sim = startUnit(UnitKind::Z4);
    CDevice *unit = addUnit(sim, QStringLiteral("Z1"), 3);
    unit->busy = true;
    select(unit);
    window->edFreeTime->setText(QStringLiteral("old"));
    window->edFile->setText(QStringLiteral("old"));
    sim.clearReceived();

    window->OnTimerUpdateDeviceStatus();

    EXPECT_EQ(window->edTC->text(), QStringLiteral("LOCKED"));
    EXPECT_EQ(window->edStatus->text(), QStringLiteral("Transferring data..."));
    EXPECT_TRUE(window->edFreeTime->text().isEmpty());
    EXPECT_TRUE(window->edFile->text().isEmpty());
    EXPECT_TRUE(sim.received().empty());
}

// The poll of an idle unit: the requests in order, byte for byte, and what
// the panel shows of the answers.
TEST_F(StatusPanel, PollRequestsAndAnswersByUnitType)
{
    // The low half of a first byte counts the data bytes after the command byte: 60 36 carries
    // none, 61 0C 03 carries one.
    const QByteArray timerMode = frame("60 36");
    const QByteArray time = frame("61 0C 03");
    const QByteArray status = frame("61 20 0A");
    const QByteArray korvelMode = frame("61 BD 14");
    const QByteArray clipStatus = frame("61 C1 01");
    // The mode request 61 BD 14 depends on type and firmware together: type 0 gets it at 1.5 and
    // 5.0 but not at 1.4, and types 5 and 6 do not get it even at 5.0. The kind of simulator does
    // not decide, as the QRT case on a Korvel simulator shows. The clip status request closes the
    // round in each case.
    const struct {
        const char *name;
        UnitKind kind;
        DeviceType type;
        int major, minor;
        std::vector<QByteArray> requests;
    } cases[] = {
        { "Korvel 1.4", UnitKind::Korvel, 0, 1, 4, { timerMode, time, status, clipStatus } },
        { "Korvel 1.5", UnitKind::Korvel, 0, 1, 5, { timerMode, time, status, korvelMode, clipStatus } },
        { "Korvel 5.0", UnitKind::Korvel, 0, 5, 0, { timerMode, time, status, korvelMode, clipStatus } },
        { "Vestaline", UnitKind::Vestaline, 5, 5, 0, { timerMode, time, status, clipStatus } },
        { "Z4_HD", UnitKind::Z4, 3, 5, 0, { timerMode, time, status, clipStatus } },
        { "Z4_UNCOMPRESSED", UnitKind::Z4, 2, 1, 5, { timerMode, time, status, clipStatus } },
        { "DCP/PLX", UnitKind::CinemaControl, 4, 1, 5, { timerMode, time, status, clipStatus } },
        { "QRT", UnitKind::Korvel, 6, 5, 0, { timerMode, time, status, clipStatus } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(c.kind);
        // Frames, seconds, minutes, hours in BCD; status byte 1 bit 0 = play,
        // status byte 0 bit 0 = the unit's remote flag.
        const quint8 bcd[4] = { 0x10, 0x20, 0x30, 0x01 };
        std::copy(bcd, bcd + 4, sim.state().currentTime);
        sim.state().status[0] = 0x01;
        sim.state().status[1] = 0x01;
        // The answer's data is 14 01: the first byte repeats the request's data byte, the second
        // is the flag that ends up in korvelStatusFlag.
        sim.setReply(QByteArray::fromHex("61BD14"), UnitSim::frame(7, 0xBD, QByteArray("\x14\x01", 2)));
        CDevice *unit = addUnit(sim, QString::fromLatin1(c.name), c.type);
        unit->firmwareMajor = c.major;
        unit->firmwareMinor = c.minor;
        select(unit);
        // The box starts at Local although the simulator's remote flag is set. A change to Remote
        // therefore shows that the tick applied the flag, and a box still at Local shows that a
        // unit not asked for its mode leaves the box alone.
        window->cbRemoteLocal->setCurrentIndex(window->cbRemoteLocal->findText(QStringLiteral("Local")));
        sim.clearReceived();

        window->OnTimerUpdateDeviceStatus();

        EXPECT_EQ(sim.received(), c.requests);
        // The time bytes 10 20 30 01 are read from the last to the first: 01 hours, 30 minutes, 20
        // seconds, 10 frames. The dot before the frames is the non-drop form; a drop-frame time
        // has a semicolon there.
        EXPECT_EQ(window->edTC->text(), QStringLiteral("  01:30:20.10 F1    "));
        EXPECT_EQ(window->edStatus->text(), QStringLiteral("PLAY"));
        // The lists of five requests are the ones that hold the mode request, so the size serves
        // instead of a separate column.
        const bool modeAsked = c.requests.size() == 5;
        EXPECT_EQ(unit->korvelStatusFlag, modeAsked ? 1 : 0);
        EXPECT_EQ(window->cbRemoteLocal->currentText(), modeAsked ? QStringLiteral("Remote") : QStringLiteral("Local"));
        // The simulator's default clip status ("01 01") names no clip.
        window->deviceManager.clearSelection();
    }
}

// A missing answer is not treated like a lost unit: the last timecode and status stay on the
// panel, whereas a unit with state 0 has them emptied.
TEST_F(StatusPanel, UnansweredRequestsLeaveTheirFields)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    select(addUnit(sim, QStringLiteral("K1"), 0));
    window->edTC->setText(QStringLiteral("10:00:00:00"));
    window->edStatus->setText(QStringLiteral("STOP"));
    // The tick waits for answers that do not come, so a short timeout keeps the test brief. The
    // silence is switched on after the selection, which still meets an answering unit.
    window->deviceManager.currentDevice()->link->port->replyTimeout = 100;
    sim.setFault(tavrel::sim::UnitFault::Silence);
    window->OnTimerUpdateDeviceStatus();
    EXPECT_EQ(window->edTC->text(), QStringLiteral("10:00:00:00"));
    EXPECT_EQ(window->edStatus->text(), QStringLiteral("STOP"));
}

// At 1.4 the button needs timer mode 1. At 1.5 and 5.0 mode 0 is enough, yet at 2.5 it is not, so
// the firmware rule cannot be written as a plain "1.5 or later".
TEST_F(StatusPanel, TcOffsetButtonByTimerModeAndFirmware)
{
    const struct {
        int major, minor;
        quint8 timerMode;
        bool enabled;
    } cases[] = {
        { 1, 4, 0, false },
        { 1, 4, 1, true },
        { 1, 5, 0, true },
        { 5, 0, 0, true },
        { 5, 1, 1, true },
        { 2, 5, 0, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " mode " << int(c.timerMode));
        UnitSim &sim = startUnit(UnitKind::Korvel);
        sim.state().timerMode = c.timerMode;
        CDevice *unit = addUnit(sim, QStringLiteral("K"), 0);
        unit->firmwareMajor = c.major;
        unit->firmwareMinor = c.minor;
        select(unit);
        // The button starts in the opposite state, so a tick that leaves it untouched fails the
        // case.
        window->pbModifyTCOffset->setEnabled(!c.enabled);
        window->OnTimerUpdateDeviceStatus();
        EXPECT_EQ(window->pbModifyTCOffset->isEnabled(), c.enabled);
    }
}

// The unit reports AB12 in four characters, while the listed IDs have eight with blanks at the
// end. The reported ID is padded before it is shown and compared; without that it would equal
// neither listed ID, and the row would stay unmarked.
TEST_F(StatusPanel, Z4LoadedClipWithShortIdIsPaddedAndShownOnce)
{
    UnitSim &sim = startUnit(UnitKind::Z4);
    sim.state().clips = { z4Clip("AB12    ", 1, 5), z4Clip("CD34    ", 3, 5) };
    CDevice *unit = addUnit(sim, QStringLiteral("Z1"), 3);
    select(unit);
    // The list has to be read before the tick, which looks for the loaded ID among the clips
    // already listed.
    reload();
    ASSERT_EQ(unit->clips.size(), 2);
    reportLoaded(sim, "AB12");

    window->OnTimerUpdateDeviceStatus();

    EXPECT_EQ(window->edOID->text(), QStringLiteral("AB12    "));
    EXPECT_EQ(window->edFile->text(), QStringLiteral("AB12    "));
    EXPECT_TRUE(loadedIcon(clipRow(QStringLiteral("AB12    "))));
    EXPECT_TRUE(plainIcon(clipRow(QStringLiteral("CD34    "))));
    // The description of the loaded clip: uncompressed 10 bits.
    EXPECT_EQ(window->edVideoInformation->text(), QStringLiteral("Uncompressed 10 bits"));
    EXPECT_EQ(window->edYuv->text(), QStringLiteral("4.2.2 10 bits"));
    EXPECT_EQ(window->edFormat->text(), QStringLiteral("1080 50i"));

    // The next tick finds the same clip: the poll's requests and nothing else.
    window->edYuv->setText(QStringLiteral("untouched"));
    sim.clearReceived();
    window->OnTimerUpdateDeviceStatus();
    // These four requests are the plain poll of a Z4 unit. A loaded ID equal to the one already
    // shown starts no further questions.
    EXPECT_EQ(sim.received(), (std::vector<QByteArray>{ frame("60 36"), frame("61 0C 03"), frame("61 20 0A"),
                                  frame("61 C1 01") }));
    EXPECT_EQ(window->edFile->text(), QStringLiteral("AB12    "));
    // Filling in the description again would have put the chroma text back over this marker.
    EXPECT_EQ(window->edYuv->text(), QStringLiteral("untouched"));
}

// Three kinds of answer mean that no clip is loaded: a reply with no data, one whose first data
// byte is 0x11, and no reply. The old ID is dropped in each case, so the panel does not go on
// describing a clip that is gone. Silence on this request thus clears a field, while silence on
// the timecode request keeps one.
TEST_F(StatusPanel, NoClipLoadedByReply)
{
    const struct {
        const char *name;
        QByteArray reply; // empty: no answer
        DeviceType type;
        const char *freeTime;
    } cases[] = {
        { "no data, Korvel", UnitSim::frame(7, 0xC1), 0, "" },
        { "0x11, cinema", UnitSim::frame(7, 0xC1, QByteArray("\x11\x01", 2)), 4, "NO FILE LOADED" },
        // The description of a Vestaline unit empties the title again.
        { "silent, Vestaline", QByteArray(), 5, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Korvel);
        // The canned reply is tied to the clip status request, so the other requests of the poll
        // are still answered as usual.
        sim.setReply(QByteArray::fromHex("61C101"), c.reply);
        CDevice *unit = addUnit(sim, QStringLiteral("U"), c.type);
        unit->link->port->replyTimeout = 300;
        select(unit);
        window->edOID->setText(QStringLiteral("OLDCLIP1"));
        window->edFreeTime->setText(QStringLiteral("old"));
        window->OnTimerUpdateDeviceStatus();
        EXPECT_EQ(window->edFile->text(), QStringLiteral("NO FILE LOADED"));
        EXPECT_TRUE(window->edOID->text().isEmpty());
        // The title field depends on the type: the cinema unit shows the notice here too, the
        // Korvel and Vestaline units end with an empty field.
        EXPECT_EQ(window->edFreeTime->text(), QLatin1String(c.freeTime));
    }
}

// Eight blanks are data, so they count as an ID and not as "no clip loaded". A test for emptiness
// on the trimmed text would take the wrong branch here.
TEST_F(StatusPanel, IdOfBlanksIsShownAsIs)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    sim.state().clips = { korvelClip("CLIP0001") };
    CDevice *unit = addUnit(sim, QStringLiteral("K1"), 0);
    select(unit);
    reload();
    reportLoaded(sim, QByteArray(8, ' '));
    window->OnTimerUpdateDeviceStatus();
    EXPECT_EQ(window->edOID->text(), QString(8, QLatin1Char(' ')));
    EXPECT_EQ(window->edFile->text(), QString(8, QLatin1Char(' ')));
    EXPECT_EQ(window->edFreeTime->text(), QString(8, QLatin1Char(' ')));
    // No listed clip has this ID, so the row stays unmarked while the three fields show the
    // blanks.
    EXPECT_TRUE(plainIcon(clipRow(QStringLiteral("CLIP0001"))));
}

// The reply's data ends at its count: the checksum and older bytes behind
// it are no part of the ID.
TEST_F(StatusPanel, LoadedIdStopsAtTheReplyData)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    sim.state().clips = { korvelClip("XY      ") };
    CDevice *unit = addUnit(sim, QStringLiteral("K1"), 0);
    select(unit);
    reload();
    reportLoaded(sim, "XY");
    window->OnTimerUpdateDeviceStatus();
    // The reply's two characters are padded with six blanks to give the listed ID. Were the
    // checksum byte taken in as a third character, neither this text nor the row would match.
    EXPECT_EQ(window->edOID->text(), QStringLiteral("XY      "));
    EXPECT_TRUE(loadedIcon(clipRow(QStringLiteral("XY      "))));
}

// The unit holds the UUID as 16 raw bytes, the list holds it as text with dashes, so the two must
// be brought to one form before they are compared. The clip list is put in by hand; no management
// server is started.
TEST_F(StatusPanel, CinemaServerMatchesUuidWithBracesAgainstDashes)
{
    UnitSim &sim = startUnit(UnitKind::CinemaControl);
    SimClip feature;
    feature.id = "00112233";
    feature.uuid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    sim.state().clips = { feature };
    CDevice *unit = addUnit(sim, QStringLiteral("Server"), 4);
    select(unit);
    // Two compositions as the server lists them.
    DeviceClip a;
    a.name = QStringLiteral("00112233");
    a.uuid = QStringLiteral("00112233-4455-6677-8899-aabbccddeeff");
    a.media.title = QStringLiteral("Feature One");
    a.description = QStringLiteral("JP2K 1998x1080 @ 24.00 fps");
    a.audioText = QStringLiteral("PCM, 6 Tracks");
    a.durationText = QStringLiteral("00:01:00:00");
    // The copy differs from a in name, UUID and title, and it goes first into the list. A lookup
    // that simply took the first clip would mark Trailer.
    DeviceClip b = a;
    b.name = QStringLiteral("99887766");
    b.uuid = QStringLiteral("99887766-5544-3322-1100-ffeeddccbbaa");
    b.media.title = QStringLiteral("Trailer");
    unit->clips.items = { b, a };
    window->fillDeviceClipViews();
    reportLoaded(sim, "00112233");
    sim.clearReceived();

    window->OnTimerUpdateDeviceStatus();

    // One UUID question per listed clip, for the loaded ID.
    EXPECT_EQ(countFrames(sim, "E6"), 2);
    EXPECT_TRUE(loadedIcon(clipRow(QStringLiteral("Feature One"))));
    EXPECT_TRUE(plainIcon(clipRow(QStringLiteral("Trailer"))));
    EXPECT_EQ(window->edFreeTime->text(), QStringLiteral("Feature One"));
    // The file field keeps the eight-character ID the unit reported, while the ID field changes to
    // the full UUID.
    EXPECT_EQ(window->edFile->text(), QStringLiteral("00112233"));
    // The description finds the clip by its UUID and shows it whole.
    EXPECT_EQ(window->edOID->text(), QStringLiteral("00112233-4455-6677-8899-aabbccddeeff"));
    EXPECT_EQ(window->edFilename->text(), QStringLiteral("Feature One"));
    EXPECT_EQ(window->edFormat->text(), QStringLiteral("JP2K 1998x1080 @ 24.00 fps"));
    EXPECT_EQ(window->edAudio->text(), QStringLiteral("PCM, 6 Tracks"));
    EXPECT_EQ(window->edDuration->text(), QStringLiteral("00:01:00:00"));

    // Another UUID from the unit: no clip is marked.
    sim.state().clips[0].uuid = QByteArray::fromHex("0011223344556677000000000000000f");
    // With this field emptied, the tick treats the loaded ID as new and looks it up again; an ID
    // already shown is passed over.
    window->edFile->clear();
    window->OnTimerUpdateDeviceStatus();
    EXPECT_TRUE(plainIcon(clipRow(QStringLiteral("Feature One"))));
}

// A rate text with the word "uncompressed", in capitals or not and with or without a depth behind
// it, turns the chroma text 4.2.2 into "4.2.2 10 bits". The JPEG 2000 clip has the same bitDepth
// of 10 but shows 4.2.2 alone.
TEST_F(StatusPanel, Z4ChromaTextByCompression)
{
    const struct {
        const char *compression;
        const char *yuv;
    } cases[] = {
        { "Uncompressed 10 bits", "4.2.2 10 bits" },
        { "UNCOMPRESSED 10 BITS", "4.2.2 10 bits" },
        { "uncompressed", "4.2.2 10 bits" },
        { "JPEG 2000 100 Mbits/s", "4.2.2" },
    };
    UnitSim &sim = startUnit(UnitKind::Z4);
    CDevice *unit = addUnit(sim, QStringLiteral("Z1"), 2);
    select(unit);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.compression);
        DeviceClip clip;
        clip.name = QStringLiteral("Z4CLIP01");
        clip.rateText = QLatin1String(c.compression);
        clip.chromaText = QStringLiteral("4.2.2");
        clip.bitDepth = 10;
        clip.audioText = QStringLiteral("4 Tracks, 16 bits");
        clip.durationText = QStringLiteral("00:00:10:00 [00:00:12:00]");
        clip.media.video_standard = 4;
        // The list is replaced by hand for each case, so one unit and one simulator serve the
        // whole table.
        unit->clips.items = { clip };
        // The ID field is the input of showDeviceClipInfo: its text names the clip to look up in
        // the current unit's list, so it must be set before the call.
        window->edOID->setText(QStringLiteral("Z4CLIP01"));
        window->showDeviceClipInfo();
        EXPECT_EQ(window->edYuv->text(), QLatin1String(c.yuv));
        EXPECT_EQ(window->edVideoInformation->text(), QLatin1String(c.compression));
        EXPECT_EQ(window->edFormat->text(), QStringLiteral("1080 25p"));
        EXPECT_EQ(window->edAudio->text(), QStringLiteral("4 Tracks, 16 bits"));
        EXPECT_EQ(window->edDuration->text(), QStringLiteral("00:00:10:00 [00:00:12:00]"));
    }
    // A clip the list does not hold empties the description.
    window->edOID->setText(QStringLiteral("OTHER001"));
    // With no match the fields are emptied, so the description from the last case does not stay
    // under another clip's ID.
    window->showDeviceClipInfo();
    for (QLineEdit *field : { window->edYuv, window->edVideoInformation, window->edFormat, window->edAudio,
             window->edDuration })
        EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString();
}

// The description of a Korvel clip is found by the ID in edOID, and this test reads no clip list
// beforehand. The separator before the frames in edTC chooses the form of the times: a semicolon
// gives drop-frame, a dot non-drop.
TEST_F(StatusPanel, KorvelClipDescriptionFromTheUnit)
{
    const struct {
        const char *name;
        bool offsetSupported;
        const char *tc;
        const char *offset;
        const char *duration;
    } cases[] = {
        // 50 frames of offset at 25 frames a second; a drop-frame timecode
        // on the unit gives the drop-frame form, except for the clip's own
        // offset text.
        { "offset in frames", true, "  10:00:00;00 F1    ", "00:00:02;00", "00:00:10;00" },
        { "offset text of the clip", false, "  10:00:00;00 F1    ", "00:00:02:00", "00:00:10;00" },
        { "non-drop", true, "  10:00:00.00 F1    ", "00:00:02:00", "00:00:10:00" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Korvel);
        SimClip clip = korvelClip("CLIP0001", "Opening");
        clip.standard = 5; // 1080 50i
        clip.rateMbps = 50;
        clip.gop = 2;
        clip.inFrame = 0;
        // Both ends count: frames 0 to 249 are 250 frames, which is 10 seconds at 25 frames a
        // second.
        clip.outFrame = 249;
        clip.tcOffset = 50;
        clip.tcOffsetFlag = false;
        clip.audioTracks = 4;
        clip.audioParam = 3;
        sim.state().clips = { clip };
        CDevice *unit = addUnit(sim, QStringLiteral("K1"), 0);
        // With support, the offset is worked out from the frame count and follows the form of the
        // timecode: 50 frames become 00:00:02;00. Without it the clip's own text is shown
        // unchanged, which is why the second case has a colon in the offset but a semicolon in the
        // duration.
        unit->tcOffsetSupported = c.offsetSupported;
        select(unit);
        window->edTC->setText(QLatin1String(c.tc));
        window->edOID->setText(QStringLiteral("CLIP0001"));
        window->showDeviceClipInfo();
        EXPECT_EQ(window->edFilename->text(), QStringLiteral("Opening"));
        EXPECT_EQ(window->edFormat->text(), QStringLiteral("1080 50i"));
        EXPECT_EQ(window->edBitrate->text(), QStringLiteral("50 Mb/s"));
        EXPECT_EQ(window->edGop->text(), QStringLiteral("Gop: IP"));
        EXPECT_EQ(window->edAudio->text(), QStringLiteral("PCM, 4 Tracks, 48 kHz"));
        EXPECT_EQ(window->edAudioDelay->text(), QStringLiteral("3"));
        EXPECT_EQ(window->edDuration->text(), QLatin1String(c.duration));
        EXPECT_EQ(window->edTCOffset->text(), QLatin1String(c.offset));
        // The window keeps the clip's frame rate as a number beside the text fields; standard 5
        // gives 25.
        EXPECT_EQ(window->clipFrameRate, 25);
        EXPECT_TRUE(window->edFreeTime->text().isEmpty());
    }
    // A clip the unit does not know: the description stays empty.
    window->edOID->setText(QStringLiteral("NOCLIP01"));
    window->showDeviceClipInfo();
    EXPECT_TRUE(window->edFilename->text().isEmpty());
    // The offset and the delay go back to zero texts instead of empty ones, and the frame rate to
    // 0, so nothing of the previous clip is left to calculate with.
    EXPECT_EQ(window->edTCOffset->text(), QStringLiteral("00:00:00:00"));
    EXPECT_EQ(window->edAudioDelay->text(), QStringLiteral("0"));
    EXPECT_EQ(window->clipFrameRate, 0);
}

// Frames 0 to 1799 are 1800 frames, one minute at 30 a second. Drop-frame counting leaves out the
// numbers 00 and 01 at the start of a minute, except in minutes divisible by ten, so the length
// reads 00:01:00;02; non-drop counting gives 00:01:00:00.
TEST_F(StatusPanel, DropFrameDurationFollowsTheTimecode)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    SimClip clip = korvelClip("CLIP0001");
    clip.standard = 1; // NTSC, 30 frames
    clip.inFrame = 0;
    clip.outFrame = 1799; // one minute
    sim.state().clips = { clip };
    select(addUnit(sim, QStringLiteral("K1"), 0));
    window->edOID->setText(QStringLiteral("CLIP0001"));
    window->edTC->setText(QStringLiteral("  10:00:00;00 F1    "));
    window->showDeviceClipInfo();
    EXPECT_EQ(window->edDuration->text(), QStringLiteral("00:01:00;02"));
    // The clip and its ID stay the same; the changed separator alone switches the form on the
    // second call.
    window->edTC->setText(QStringLiteral("  10:00:00.00 F1    "));
    window->showDeviceClipInfo();
    EXPECT_EQ(window->edDuration->text(), QStringLiteral("00:01:00:00"));
}

// Clicks a row of the device tree as a user does.
void clickRow(QTreeWidget *tree, QTreeWidgetItem *row)
{
    ASSERT_NE(row, nullptr);
    // A row scrolled out of sight has a rectangle outside the viewport, where the click would miss
    // it.
    tree->scrollToItem(row);
    // visualItemRect gives viewport coordinates, so the event goes to the viewport and not to the
    // tree. A mouse click selects the row and emits itemClicked by itself, so callers need no
    // setSelected, but the window has to be shown.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(row).center());
}

// Polls, letting events run, until the condition holds or a generous bound.
template <typename F> bool eventually(F condition)
{
    // At 10 ms a turn the bound is at least 30 seconds. qWait runs the event loop, so results sent
    // to the GUI thread can arrive in the meantime. The condition is called many times and must
    // have no side effects.
    for (int i = 0; i < 3000 && !condition(); ++i)
        QTest::qWait(10);
    // Asked once more, so a condition that becomes true during the last wait still counts.
    return condition();
}

// Picks an item of a choice list as a user does: open it (F4), click the
// item.
void chooseItem(QComboBox *combo, const QString &text)
{
    const int row = combo->findText(text);
    // findText gives -1 for a text the box does not hold, and no item could be clicked with that
    // index.
    ASSERT_GE(row, 0) << text.toStdString();
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_F4);
    QAbstractItemView *view = combo->view();
    // The popup need not be up as soon as the key is handled; the item's rectangle is taken once
    // the list is visible.
    ASSERT_TRUE(eventually([&] { return view->isVisible(); }));
    const QRect rect = view->visualRect(combo->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

// The Remote/Local box shows the unit's own mode by its text, and the text
// a user picks is the mode the unit is sent.
TEST_F(StatusPanel, RemoteLocalShowsAndSendsByItsText)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    sim.setReply(QByteArray::fromHex("61BD14"), UnitSim::frame(7, 0xBD, QByteArray("\x14\x01", 2)));
    CDevice *unit = addUnit(sim, QStringLiteral("K1"), 0);
    // On a type 0 unit firmware 5 brings the mode request into the poll, and with it the box
    // follows the unit.
    unit->firmwareMajor = 5;
    window->show();
    select(unit);
    // The chosen text differs from the shown one in both cases, so the pick is a real change of
    // the box. Local has to go out as 00 1D and Remote as 00 0C.
    const struct {
        const char *name;
        quint8 remoteFlag;
        const char *shown;
        const char *chosen;
        const char *sent;
    } cases[] = {
        { "RemoteUnit", 0x01, "Remote", "Local", "00 1D" },
        { "LocalUnit", 0x00, "Local", "Remote", "00 0C" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the tick, which carries it into the box: bit 0 set gives Remote, bit 0 clear
        // gives Local.
        sim.state().status[0] = c.remoteFlag;
        window->OnTimerUpdateDeviceStatus();
        ASSERT_TRUE(window->cbRemoteLocal->isVisible());
        EXPECT_EQ(window->cbRemoteLocal->currentText(), QLatin1String(c.shown));

        sim.clearReceived();
        chooseItem(window->cbRemoteLocal, QLatin1String(c.chosen));
        EXPECT_EQ(window->cbRemoteLocal->currentText(), QLatin1String(c.chosen));
        std::vector<QByteArray> commands;
        for (const QByteArray &f : sim.received()) {
            // The upper half of the first byte is the command group. The two mode commands are in
            // group 0, while the poll's requests start with 6 and are skipped, so a poll that runs
            // during the pick does not upset the comparison.
            if ((quint8(f[0]) >> 4) == 0)
                commands.push_back(f);
        }
        // Comparing the whole list also catches a command that is sent twice for one pick.
        EXPECT_EQ(commands, std::vector<QByteArray> { frame(c.sent) });
    }
}

// A cinema server with no clip loaded: its management service is asked when
// the unit is selected, not on every tick, and a service that holds its
// answer never holds the window.
TEST_F(StatusPanel, CinemaServerInformationOnlyOnChangeAndOffTheGuiThread)
{
    tavrel::sim::CinemaSim server;
    tavrel::sim::CannedServer canned;
    tavrel::sim::installCannedReplies(server, canned);
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> asked { 0 };
    // The handler counts first and waits afterwards, so the test can see that the request has
    // arrived while its answer is still held.
    server.setHandler(ID_CMD_GETDATADISKSPACEUSAGE, [&](const void *, void *reply) {
        ++asked;
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before sleeping as well, so a release that came earlier is not
        // missed, and a spurious wake-up goes back to waiting.
        released.wait(lock, [&] { return release; });
        auto *rep = static_cast<REPLY_GETDATADISKSPACEUSAGE *>(reply);
        // Both sizes divide evenly by 1048576: 4398046511104 bytes give 4194304 MB in total and
        // 1099511627776 bytes give 1048576 MB available, the numbers in the expected text.
        rep->total = 4398046511104ull;
        rep->available = 1099511627776ull;
        return 0;
    });
    // The flag changes under the handler's mutex, so the change cannot fall between the handler's
    // check and its sleep. The inner block gives the mutex back before notify_all, so a woken
    // handler can take it at once.
    const auto releaseServer = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        released.notify_all();
    };
    ASSERT_TRUE(server.start(0));
    UnitSim &control = startUnit(UnitKind::CinemaControl);
    control.setReply(QByteArray::fromHex("61C101"), UnitSim::frame(7, 0xC1, QByteArray("\x11\x01", 2)));
    CDevice *unit = addUnit(control, QStringLiteral("Screen 1"), 4, QStringLiteral("Cinema"));
    unit->serverPort = server.port();
    window->show();
    fillTree();
    window->twDevice->expandAll();
    clickRow(window->twDevice, unitRow(QStringLiteral("Screen 1")));
    ASSERT_EQ(window->deviceManager.currentDevice(), unit);

    // The service holds its answer while the window polls on.
    for (int tick = 0; tick < 5; ++tick)
        window->OnTimerUpdateDeviceStatus();
    // The request is made off the GUI thread, so its arrival is waited for and not expected right
    // after the ticks.
    EXPECT_TRUE(eventually([&] { return asked.load() > 0; }));
    // The control side's answer is on the panel while the service still holds its own, so the two
    // are independent. The free-space line stays empty until the service answers.
    EXPECT_EQ(window->edFile->text(), QStringLiteral("NO FILE LOADED"));
    EXPECT_TRUE(window->tlDiskFreeSpace->text().isEmpty());
    releaseServer();
    EXPECT_TRUE(eventually([&] {
        // After the release the answer still has to reach the GUI thread, so the text is waited
        // for while events run.
        return window->tlDiskFreeSpace->text() == QStringLiteral("Space available : 1048576 MB (Total : 4194304 MB)");
    })) << window->tlDiskFreeSpace->text().toStdString();

    // Nothing changed: no tick connects again.
    const int connections = server.connections();
    for (int tick = 0; tick < 20; ++tick)
        window->OnTimerUpdateDeviceStatus();
    QCoreApplication::processEvents();
    EXPECT_EQ(server.connections(), connections);
    EXPECT_EQ(window->tlDiskFreeSpace->text(), QStringLiteral("Space available : 1048576 MB (Total : 4194304 MB)"));

    // The selection and the tree are emptied first, so the window has no current unit when the
    // server stops.
    window->deviceManager.clearSelection();
    window->twDevice->clear();
    server.stop();
}

// The free-space line belongs to the unit shown: choosing an unconnected
// unit or a group, or losing the unit, empties it.
TEST_F(StatusPanel, FreeSpaceLineFollowsTheUnit)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    sim.state().clips = { korvelClip("CLIP0001", "Evening news") };
    reportLoaded(sim, "CLIP0001");
    CDevice *shown = addUnit(sim, QStringLiteral("K1"), 0, QStringLiteral("Studio"));
    UnitSim &silent = startUnit(UnitKind::Korvel);
    silent.setFault(tavrel::sim::UnitFault::Silence);
    CDevice *away = addUnit(silent, QStringLiteral("K2"), 0, QStringLiteral("Studio"));
    // Should a click on this silent unit send a request after all, the short timeout limits the
    // wait.
    away->link->port->replyTimeout = 100;
    away->state = 0;
    window->show();
    const struct {
        const char *name;
        // The rows are looked up when the function runs, not when the table is built, because the
        // tree is filled again in between and pointers to the old rows would no longer be valid.
        std::function<void()> change;
    } cases[] = {
        { "UnconnectedUnit", [&] { clickRow(window->twDevice, unitRow(QStringLiteral("K2"))); } },
        { "Group", [&] { clickRow(window->twDevice, groupRow(QStringLiteral("Studio"))); } },
        { "UnitLost", [&] { shown->state = 0; } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Connected again at the start of each turn, so a case that loses the unit cannot affect
        // one that follows it.
        shown->state = 1;
        fillTree();
        window->twDevice->expandAll();
        clickRow(window->twDevice, unitRow(QStringLiteral("K1")));
        ASSERT_EQ(window->deviceManager.currentDevice(), shown);
        window->OnTimerUpdateDeviceStatus();
        // The line has to hold a text at this point; starting from an empty one, the check at the
        // end would prove nothing.
        ASSERT_TRUE(window->tlDiskFreeSpace->text().startsWith(QStringLiteral("Space available : ")))
            << window->tlDiskFreeSpace->text().toStdString();
        fillTree();
        window->twDevice->expandAll();
        c.change();
        // Losing the unit involves no click, so in that case it is this tick that notices the
        // changed state and empties the line.
        window->OnTimerUpdateDeviceStatus();
        EXPECT_EQ(window->tlDiskFreeSpace->text(), QString());
    }
}

// ---- the device tree ----

using DeviceTreeClicks = Pane;

// A unit row carries its address as a child row, and a click on the child counts for the unit: the
// selection moves up to the parent row. The second of two units is the target, so falling back to
// the first one would fail.
TEST_F(DeviceTreeClicks, AddressRowSelectsItsUnit)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    addUnit(sim, QStringLiteral("K1"), 0);
    CDevice *second = addUnit(sim, QStringLiteral("K2"), 0);
    fillTree();
    QTreeWidgetItem *unit = unitRow(QStringLiteral("K2"));
    ASSERT_NE(unit, nullptr);
    QTreeWidgetItem *address = unit->child(0);
    address->setSelected(true);

    emit window->twDevice->itemClicked(address, 0);

    // The click rebuilds the tree: look the rows up again.
    EXPECT_EQ(window->deviceManager.currentDevice(), second);
    unit = unitRow(QStringLiteral("K2"));
    ASSERT_NE(unit, nullptr);
    EXPECT_TRUE(unit->isSelected());
    EXPECT_FALSE(unit->child(0)->isSelected());
    EXPECT_EQ(window->deviceManager.currentGroup(), nullptr);
}

// The unit is selected and its list read beforehand, so the click on the group has something to
// give up. Frames starting with A0 14 belong to a reading of the clip list, and none may follow
// the click.
TEST_F(DeviceTreeClicks, GroupRowEmptiesTheUnitSelectionWithoutReloading)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    sim.state().clips = { korvelClip("CLIP0001") };
    CDevice *unit = addUnit(sim, QStringLiteral("K1"), 0, QStringLiteral("Studio"));
    select(unit);
    reload();
    fillTree();
    sim.clearReceived();

    emit window->twDevice->itemClicked(groupRow(QStringLiteral("Studio")), 0);

    EXPECT_EQ(window->deviceManager.currentDevice(), nullptr);
    // Stops the test on null, since the next check reads the group's name.
    ASSERT_NE(window->deviceManager.currentGroup(), nullptr);
    EXPECT_EQ(window->deviceManager.currentGroup()->name, QStringLiteral("Studio"));
    EXPECT_EQ(countFrames(sim, "A0 14"), 0);
    EXPECT_EQ(window->selectedDeviceClip, nullptr);
}

TEST_F(DeviceTreeClicks, NoSelectionLeftClearsBoth)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    CDevice *unit = addUnit(sim, QStringLiteral("K1"), 0);
    window->deviceManager.setCurrentDevice(unit);
    window->deviceManager.setCurrentGroup(window->deviceManager.findGroup(QStringLiteral("Default")));
    fillTree();
    // The row must be selected before the clearing: clearing an empty selection changes nothing
    // and emits no signal. As itemClicked is not emitted here, the change of selection alone has
    // to reset both the unit and the group.
    unitRow(QStringLiteral("K1"))->setSelected(true);
    window->twDevice->clearSelection();
    EXPECT_EQ(window->deviceManager.currentDevice(), nullptr);
    EXPECT_EQ(window->deviceManager.currentGroup(), nullptr);
}

TEST_F(DeviceTreeClicks, UnknownUnitRowClearsTheSelection)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    select(addUnit(sim, QStringLiteral("K1"), 0));
    fillTree();
    QTreeWidgetItem *row = unitRow(QStringLiteral("K1"));
    // A click finds its unit by the text of the row. A name the manager does not know must leave
    // no unit current, although K1 was selected before the click.
    row->setText(0, QStringLiteral("renamed elsewhere"));
    emit window->twDevice->itemClicked(row, 0);
    EXPECT_EQ(window->deviceManager.currentDevice(), nullptr);
    EXPECT_EQ(window->deviceManager.currentGroup(), nullptr);
}

// Which clicks reload the clip list, and the playlist table's column 4.
TEST_F(DeviceTreeClicks, UnitClickReloadsByTypeAndTitlesTheSegmentColumn)
{
    // The first click on a unit reads its list once, whatever the type. On a second click on the
    // same unit a Korvel list is not read again, while the Vestaline and Z4 lists are.
    const struct {
        const char *name;
        UnitKind kind;
        DeviceType type;
        bool busy;
        bool reloadAgain; // a second click on the same unit
        const char *column4;
    } cases[] = {
        { "Korvel", UnitKind::Korvel, 0, false, false, "Loop" },
        { "Vestaline", UnitKind::Vestaline, 5, false, true, "Loop" },
        { "Z4_HD", UnitKind::Z4, 3, false, true, "Segment" },
        // Not by the click: the clip tab's rules reread a Z4 unit's list.
        { "Z4_UNCOMPRESSED busy", UnitKind::Z4, 2, true, true, "Segment" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With no current unit left over from the previous case, the first click below counts as
        // choosing a new one.
        window->deviceManager.clearSelection();
        UnitSim &sim = startUnit(c.kind);
        // Types 0 and 5 get clips in the Korvel form, the two Z4 types in their own.
        sim.state().clips = { c.type == 0 || c.type == 5 ? korvelClip("CLIP0001") : z4Clip("CLIP0001", 3, 5) };
        CDevice *unit = addUnit(sim, QString::fromLatin1(c.name), c.type);
        fillTree();
        sim.clearReceived();

        emit window->twDevice->itemClicked(unitRow(QString::fromLatin1(c.name)), 0);
        EXPECT_EQ(window->deviceManager.currentDevice(), unit);
        // A new unit is always read; the busy flag then keeps the poll away.
        EXPECT_EQ(countFrames(sim, "A0 14"), 1);
        EXPECT_EQ(window->tablePl->horizontalHeaderItem(4)->text(), QLatin1String(c.column4));

        // The flag is set after the first click, so it bears on the second one alone.
        unit->busy = c.busy;
        sim.clearReceived();
        emit window->twDevice->itemClicked(unitRow(QString::fromLatin1(c.name)), 0);
        EXPECT_EQ(countFrames(sim, "A0 14"), c.reloadAgain ? 1 : 0);
    }
}

// A cinema server whose management service reads every request and
// answers none: a click on the unit and the Update button return at once,
// the window takes its events while the list is read, and each asks for the
// list once.
TEST_F(DeviceTreeClicks, SilentCinemaServerLeavesTheWindowAnswering)
{
    tavrel::sim::CinemaSim server;
    tavrel::sim::CannedServer canned;
    tavrel::sim::installCannedReplies(server, canned);
    server.setFault(tavrel::sim::CinemaSim::Fault::Silence);
    ASSERT_TRUE(server.start(0));
    const srv_message_descriptor *listing = nullptr;
    // The table ends with a null pointer. The descriptor found here supplies the key by which list
    // requests are told from other messages to the server.
    for (const srv_message_descriptor *const *d = PackerTbl; *d; ++d)
        if ((*d)->id == ID_CMD_GETCPLLIST)
            listing = *d;
    ASSERT_NE(listing, nullptr);
    const auto listRequests = [&] {
        int n = 0;
        // The size is tested first, so a request shorter than the 16 key bytes is not compared.
        // The count runs over the server's whole record, which is why the test keeps a running
        // total in asked.
        for (const std::vector<uint8_t> &r : server.requests())
            n += r.size() >= 16 && std::equal(r.begin(), r.begin() + 16, listing->key) ? 1 : 0;
        return n;
    };
    UnitSim &control = startUnit(UnitKind::CinemaControl);
    CDevice *unit = addUnit(control, QStringLiteral("Screen 1"), 4, QStringLiteral("Cinema"));
    unit->serverPort = server.port();
    window->show();
    fillTree();
    window->twDevice->expandAll();

    const struct {
        const char *name;
        std::function<void()> ask;
    } requests[] = {
        { "click on the unit", [&] { clickRow(window->twDevice, unitRow(QStringLiteral("Screen 1"))); } },
        { "Update", [&] { QTest::mouseClick(window->pbUpdateDeviceClipList, Qt::LeftButton); } },
    };
    int asked = 0;
    for (const auto &r : requests) {
        SCOPED_TRACE(r.name);
        QElapsedTimer clock;
        clock.start();
        r.ask();
        // The action itself must come back quickly; a read on the GUI thread would hold it while
        // the server stays silent.
        EXPECT_LT(clock.elapsed(), 1000);
        ASSERT_EQ(window->deviceManager.currentDevice(), unit);
        bool fired = false;
        // The timer fires from the event loop, so fired shows that the window took events after
        // the request was started.
        QTimer::singleShot(20, window.get(), [&fired] { fired = true; });
        EXPECT_TRUE(eventually([&] { return fired && listRequests() == asked + 1; }));
        // The clock started before the action, so this covers the wait above as well; eventually
        // alone would allow 30 seconds.
        EXPECT_LT(clock.elapsed(), 1500) << "the window waited for the server";
        ++asked;
        // The request's wait ends and the list comes back empty: nobody asks
        // again for it.
        QTest::qWait(2600);
        EXPECT_EQ(listRequests(), asked);
        EXPECT_EQ(window->lwClipList->topLevelItemCount(), 0);
    }

    window->deviceManager.clearSelection();
    window->twDevice->clear();
    server.stop();
}

// The unit is entered as type 0 while its simulator is a cinema control unit. The click identifies
// it, corrects the type to 4 and writes the device list.
TEST_F(DeviceTreeClicks, TypeFoundByIdentificationIsSaved)
{
    UnitSim &sim = startUnit(UnitKind::CinemaControl);
    CDevice *unit = addUnit(sim, QStringLiteral("Server"), 0);
    unit->serverPort = 1; // no management side: the list stays empty
    fillTree();
    const QString file = globalSettings().deviceListFile();
    // With the old file gone, a file found afterwards must have been written by the click.
    QFile::remove(file);

    emit window->twDevice->itemClicked(unitRow(QStringLiteral("Server")), 0);

    EXPECT_EQ(unit->type, 4);
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // A second manager loads the list, so the type checked below comes from the file and not from
    // the unit in memory.
    DeviceManager reread;
    ASSERT_TRUE(reread.load(file));
    ASSERT_NE(reread.findDeviceByName(QStringLiteral("Server")), nullptr);
    EXPECT_EQ(reread.findDeviceByName(QStringLiteral("Server"))->type, 4);
}

TEST_F(DeviceTreeClicks, LanguageChangeKeepsTheColumnsOfTheUnit)
{
    UnitSim &sim = startUnit(UnitKind::Z4);
    select(addUnit(sim, QStringLiteral("Z1"), 3));
    window->setClipListHeader();
    // Set by hand to the title a click on a Z4 unit gives this column. The language change must
    // not turn it back into "Loop".
    window->tablePl->horizontalHeaderItem(4)->setText(QStringLiteral("Segment"));
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers the event before it returns, so the headers can be checked at once.
    QCoreApplication::sendEvent(window.get(), &change);
    EXPECT_EQ(window->lwClipList->headerItem()->text(0), QStringLiteral("ID"));
    EXPECT_EQ(window->lwClipList->headerItem()->text(2), QStringLiteral("Video information"));
    EXPECT_TRUE(window->lwClipList->isColumnHidden(5));
    EXPECT_EQ(window->tablePl->horizontalHeaderItem(4)->text(), QStringLiteral("Segment"));
}

} // namespace

} // namespace devicestatus_test_unit
