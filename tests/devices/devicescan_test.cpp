// Device records against the simulated units: the poll state table, the
// identification, the information texts, clip deletion, the clip records
// filled from a unit or a cinema server, and the clip scans with their end,
// cancel and playlist-event rules.

#include "devices/deviceaccounts.h"
#include "devices/device.h"
#include "devices/devvalues.h"
#include "address_cases.h"
#include "devtest_support.h"
#include "settings/utils.h"

#include "catalog.h"
#include "cinema_canned.h"
#include "cinema_sim.h"
#include "srv_client.h"

#include <cstring>

#include <QApplication>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace devicescan_test_unit {

using tavrel::sim::SimClip;
using tavrel::sim::SimEvent;
using tavrel::sim::UnitFault;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitSim;

namespace {

// Runs device records against simulated units and cinema servers and checks what they send, store
// and show. A test sets the simulator's state or a fixed reply, makes a CDevice joined to the
// simulator, calls one operation and then reads the record or the count of requests. Units are
// reached through the link of the fixture, servers through a port number put into the record.
// Scans block while their progress dialog runs events, which is where Canceller steps in. The
// simulator must be started before a device is made, since the link or port comes from it.
class Unit : public testing::Test {
protected:
    void SetUp() override
    {
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // link.
        ASSERT_TRUE(fx.start(tavrel::test::Transport::Udp));
    }
    void TearDown() override
    {
        fx.finish();
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }
    // Makes a record that talks to the simulator. Requests travel over the link set here, and the
    // state says whether the poll already counts the unit as connected (1) or not (0).
    CDevice device(DeviceType type, int state = 0)
    {
        CDevice d(QStringLiteral("unit"), QStringLiteral("127.0.0.1"), type, QStringLiteral("G"), state);
        d.setLink(fx.link);
        return d;
    }
    // Sets the id alone. The other fields keep the simulator's defaults, and expected texts such
    // as four tracks or ten seconds rest on them.
    static SimClip korvelClip(const char *id)
    {
        SimClip c;
        c.id = QByteArray(id);
        return c;
    }

    QTemporaryDir m_config;
    QByteArray m_oldConfig;
    tavrel::test::LinkFixture fx;
};

// Cancels the scan's progress dialog once `when` says so (checked whenever
// the dialog processes events).
class Canceller {
public:
    // Has to be created before the scan, because the scan does not return until it ends or is
    // cancelled. The timer fires when the dialog processes events inside the scan.
    explicit Canceller(std::function<bool(QProgressDialog *)> when)
        : m_when(std::move(when))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            // The scan creates its own dialog and does not hand it out, so it is looked up among
            // the top-level widgets.
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QProgressDialog *>(w);
                // The condition is asked just for a visible dialog, so it may use the pointer
                // without a check and does not react to one already closed.
                if (dialog && dialog->isVisible() && m_when(dialog))
                    dialog->cancel();
            }
        });
        // An interval of zero fires on each pass of the event loop, so a progress value is noticed
        // soon after it is set.
        m_timer.start(0);
    }

private:
    // Declared before the timer and so destroyed after it: the timer's callback cannot run once
    // the condition is gone.
    std::function<bool(QProgressDialog *)> m_when;
    QTimer m_timer;
};

// ---- poll state table ----

TEST_F(Unit, BusyDeviceSendsNothing)
{
    CDevice d = device(0, 1);
    d.busy = true;
    const quint64 before = fx.sim.requestCount();
    // Starts as true, so the check below shows that the call itself writes false.
    bool changed = true;
    EXPECT_FALSE(d.updateConnection(&changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(fx.sim.requestCount(), before);
    EXPECT_EQ(d.state, 1);
}

// Walks through the poll states in order: 0 to 1 on the first answer, 1 again, 1 to 0 on silence,
// 0 again. Both changes return false and empty the clip list, as its clips belong to the
// connection that changed.
TEST_F(Unit, NewConnectionThenSilence)
{
    CDevice d = device(0);
    d.clips.items.append(DeviceClip());
    bool changed = true;
    EXPECT_FALSE(d.updateConnection(&changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(d.state, 1);
    EXPECT_TRUE(d.clips.items.isEmpty());
    // Still answering, nothing changed.
    EXPECT_TRUE(d.updateConnection(&changed));
    EXPECT_EQ(d.type, 0);

    d.clips.items.append(DeviceClip());
    fx.sim.setFault(UnitFault::Silence);
    EXPECT_FALSE(d.updateConnection(&changed));
    EXPECT_EQ(d.state, 0);
    EXPECT_TRUE(d.clips.items.isEmpty());
    // True means that the state stayed the same, not that the unit answers: a silent unit already
    // at state 0 returns true as well.
    EXPECT_TRUE(d.updateConnection(&changed));
    EXPECT_EQ(d.state, 0);
}

// The name a unit reports can turn the record into type 4 and fill in the default account, but it
// must not override a type or account that the user chose otherwise.
TEST_F(Unit, IdentificationRetypesOnlyCinemaServersAndFillsOnlyEmptyAccount)
{
    const DeviceAccount defaults = defaultServerAccount();
    EXPECT_EQ(defaults.password, QStringLiteral("tarbel"));

    // A Korvel answering with its own name keeps the type the user gave it.
    CDevice korvel = device(0);
    bool changed = true;
    korvel.updateConnection(&changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(korvel.type, 0);
    EXPECT_EQ(korvel.state, 1);

    fx.sim.state().productName = "orv500xy";
    // Starts with a login and no password, so the two fields show both rules: the login given is
    // kept and the empty password is filled.
    CDevice typed = device(0);
    typed.login = QStringLiteral("mine");
    // The result is false because the state went from 0 to 1. The change of type is reported
    // apart, through the flag.
    EXPECT_FALSE(typed.updateConnection(&changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(typed.type, 4);
    EXPECT_EQ(typed.state, 1);
    EXPECT_EQ(typed.login, QStringLiteral("mine"));
    EXPECT_EQ(typed.password, defaults.password);
    // The next poll finds type 4 already set, so nothing is reported as changed a second time.
    EXPECT_TRUE(typed.updateConnection(&changed));
    EXPECT_FALSE(changed);

    // Already type 4 with a full account: identification has nothing to change.
    CDevice own = device(4);
    own.login = QStringLiteral("l");
    own.password = QStringLiteral("p");
    own.updateConnection(&changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(own.login, QStringLiteral("l"));
    EXPECT_EQ(own.password, QStringLiteral("p"));

    // A unit that does not name itself keeps its type.
    fx.sim.setReply(UnitSim::frame(6, 0xB1).left(2), UnitSim::nak());
    // The reply set above is keyed by the first two bytes of the identification request and
    // refuses it. The unit still answers the poll, so the state becomes 1 while the type stays 3.
    CDevice silentName = device(3);
    silentName.updateConnection(&changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(silentName.type, 3);
    EXPECT_EQ(silentName.state, 1);
}

// The address ends up on a command line, so arpArguments has to refuse any text that is not four
// numbers from 0 to 255, including options and text after the address.
TEST(DeviceArp, OnlyDottedAddressesReachTheCommand)
{
    // The command gets the address without leading zeros.
    const struct {
        const char *text;
        const char *passed;
    } good[] = { { "192.168.0.10", "192.168.0.10" }, { "192.168.000.010", "192.168.0.10" },
        { "000.000.000.000", "0.0.0.0" } };
    for (const auto &c : good) {
        QStringList args;
        EXPECT_TRUE(CDevice::arpArguments(QString::fromLatin1(c.text), &args)) << c.text;
        // The whole list is compared, so no further argument can slip in beside the option and the
        // address.
        EXPECT_EQ(args, (QStringList { QStringLiteral("-d"), QString::fromLatin1(c.passed) })) << c.text;
    }
    QStringList args;
    for (const char *bad : { "1.2.3", "1.2.3.4;reboot", "-f", "256.1.1.1", "1.2.3.4 5", "::1", "" })
        EXPECT_FALSE(CDevice::arpArguments(QString::fromLatin1(bad), &args)) << bad;
    for (const char *bad : tavrel::test::kNotAddresses)
        EXPECT_FALSE(CDevice::arpArguments(QString::fromLatin1(bad), &args)) << '"' << bad << '"';
}

// The handle has one owner. Copying or assigning a record takes its data and clips but leaves the
// handle with the source, as two owners would close it twice.
TEST(DeviceCopy, ManagementHandleStaysWithItsOwner)
{
    CDevice a(QStringLiteral("srv"), QStringLiteral("10.0.0.5"), 4, QStringLiteral("G"), 1);
    a.login = QStringLiteral("l");
    a.firmwareVersion = 7;
    a.serverTlsPort = 2;
    a.clips.items.append(DeviceClip());
    srv_client *held = srv_client_new();
    ASSERT_NE(held, nullptr);
    // The record takes ownership, and the raw pointer is kept just to compare with.
    a.serverClient.reset(held);

    const CDevice b(a);
    EXPECT_EQ(b.serverClient.get(), nullptr);
    EXPECT_EQ(a.serverClient.get(), held);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.login, a.login);
    EXPECT_EQ(b.firmwareVersion, 7);
    EXPECT_EQ(b.serverTlsPort, 2);
    EXPECT_EQ(b.clips.size(), 1);

    // Assigning over an owner closes its handle (the leak check sees it);
    // assigning to itself keeps it.
    CDevice c;
    // Gives the target a handle of its own, so that the assignment has one to release.
    c.serverClient.reset(srv_client_new());
    c = a;
    EXPECT_EQ(c.serverClient.get(), nullptr);
    EXPECT_EQ(c.ip, a.ip);
    CDevice &same = a;
    // Assigning to itself must be noticed first: dropping the target's handle as usual would close
    // the one that has to be kept.
    a = same;
    EXPECT_EQ(a.serverClient.get(), held);
}

TEST(DeviceTypes, Names)
{
    // Type 1 has no name, although the list reader accepts it and turns it into type 4.
    EXPECT_EQ(CDevice::typeName(1), QStringLiteral("Unknown"));
    EXPECT_EQ(CDevice::typeName(-1), QStringLiteral("Unknown"));
    EXPECT_EQ(CDevice::typeName(4), QStringLiteral("DCP/PLX"));
    EXPECT_EQ(CDevice::typeName(2), QStringLiteral("Z4_UNCOMPRESSED"));
}

// ---- partition table ----

TEST_F(Unit, PartitionTableStopsAtTheFirstInvalidRecord)
{
    using tavrel::test::hex;
    // Records are asked for by number, the third byte of the request. Record 0 is good, 1 is
    // refused, 2 is good and 3 is all zero.
    fx.sim.setReply(hex("61 A6 00"), UnitSim::frame(7, 0xA6, hex("00 00 01 00 00 00 02 00 01 02 01 00")));
    fx.sim.setReply(hex("61 A6 01"), UnitSim::nak());
    fx.sim.setReply(hex("61 A6 02"), UnitSim::frame(7, 0xA6, hex("00 00 00 10 00 00 00 20 03 04 01 00")));
    fx.sim.setReply(hex("61 A6 03"), UnitSim::frame(7, 0xA6, hex("00 00 00 00 00 00 00 00 00 00 00 00")));
    DevPartitionTable table;
    // A leftover value in a record that is not reached, to show that the table is cleared before
    // it is filled.
    table.records[4].valid = 9;
    devctl_read_partition_table(fx.link, &table);
    EXPECT_EQ(QByteArray(table.magic, 4), QByteArray("vorn"));
    // The refused record 1 does not end the reading, as record 2 is still fetched. Record 3 ends
    // it, and the count of 3 includes the refused one.
    EXPECT_EQ(table.count, 3u);
    // The numbers are sent with the high byte first: 00 00 01 00 is 0x100 and 00 00 02 00 is
    // 0x200. The two bytes after them are the keys 1 and 2.
    EXPECT_EQ(table.records[0].first, 0x100u);
    EXPECT_EQ(table.records[0].second, 0x200u);
    EXPECT_EQ(table.records[0].keyA, 1);
    EXPECT_EQ(table.records[0].keyB, 2);
    EXPECT_EQ(table.records[1].valid, 0);
    EXPECT_EQ(table.records[2].first, 0x10u);
    EXPECT_EQ(table.records[4].valid, 0);
}

// ---- information texts ----

TEST_F(Unit, KorvelInformationNeedsExtendedFirmware)
{
    CDevice d = device(0, 1);
    d.updateInfo();
    EXPECT_TRUE(d.extendedInfo);
    // One byte per part of 1.4.27-67: 01, 04, 1B for 27 and 43 for 67.
    EXPECT_EQ(d.firmwareVersion, 0x01041B43);
    EXPECT_EQ(d.firmwareText, QStringLiteral("Firmware version : 1.4.27-67"));
    EXPECT_TRUE(d.sdiText.startsWith(QStringLiteral("KRVSDI version : ")));
    EXPECT_EQ(d.spaceText, QStringLiteral("Space available : 1000 MB (Total : 2000 MB)"));

    // One build lower is already too old for the extended information. The texts from the first
    // call have to be emptied, or the record would show values it can no longer read.
    fx.sim.state().version95 = "1.4.27-66";
    d.updateInfo();
    EXPECT_EQ(d.firmwareVersion, 0x01041B42);
    EXPECT_FALSE(d.extendedInfo);
    EXPECT_TRUE(d.firmwareText.isEmpty());
    EXPECT_TRUE(d.sdiText.isEmpty());
    EXPECT_TRUE(d.spaceText.isEmpty());
}

TEST_F(Unit, Z4InformationTexts)
{
    fx.sim.state().kind = UnitKind::Z4;
    fx.sim.state().version95 = "4.66f";
    // 1024 MB is shown as 1 GB, while the 512 MB used further down stays in MB.
    fx.sim.state().diskBytes = 1024ull * 1048576ull;
    CDevice d = device(3, 1);
    d.updateInfo();
    // The number is made of the character codes with the dot left out: 34 for 4, 36 and 36 for 66,
    // and 66 for the letter f.
    EXPECT_EQ(d.firmwareVersion, 0x34363666);
    EXPECT_EQ(d.minFirmware, 0x34363666);
    EXPECT_EQ(d.spaceText, QStringLiteral("Space available : 1 GB"));
    EXPECT_EQ(d.firmwareText, QStringLiteral("Firmware version : 4.66f"));

    fx.sim.state().diskBytes = 512ull * 1048576ull;
    d.updateInfo();
    EXPECT_EQ(d.spaceText, QStringLiteral("Space available : 512  MB"));

    // Without the letter at the end the version is not accepted, and both numbers fall back to 0
    // instead of keeping those of the earlier call.
    fx.sim.state().version95 = "4.66";
    d.updateInfo();
    EXPECT_EQ(d.firmwareMajor, 0);
    EXPECT_EQ(d.firmwareVersion, 0);
}

// Either of two conditions gives the capability: timer mode 0, or firmware 1.5 even when the timer
// mode is 1.
TEST_F(Unit, TimeCodeOffsetCapability)
{
    CDevice d = device(0, 1);
    fx.sim.state().timerMode = 0;
    d.tcOffsetCapability();
    EXPECT_TRUE(d.tcOffsetSupported);
    fx.sim.state().timerMode = 1;
    d.tcOffsetCapability();
    EXPECT_FALSE(d.tcOffsetSupported);
    d.firmwareMajor = 1;
    d.firmwareMinor = 5;
    d.tcOffsetCapability();
    EXPECT_TRUE(d.tcOffsetSupported);
}

TEST_F(Unit, DeleteOnQrtUsesTheControlLink)
{
    fx.sim.state().clips = { korvelClip("CLIP0001"), korvelClip("CLIP0002") };
    CDevice d = device(6, 1);
    DeviceClip clip;
    clip.name = QStringLiteral("CLIP0001");
    // Forgets earlier traffic, so the frame checked below is the one that the deletion sent.
    fx.sim.clearReceived();
    d.deleteClip(&clip);
    ASSERT_EQ(fx.sim.received().size(), 1u);
    // After the two command bytes come the eight character codes of CLIP0001, and withSum adds the
    // checksum.
    EXPECT_EQ(fx.sim.received()[0], tavrel::test::withSum(tavrel::test::hex("A8 10 43 4C 49 50 30 30 30 31")));
    EXPECT_EQ(fx.sim.state().clips.size(), 1u);
}

// ---- clip records and scans ----

TEST_F(Unit, KorvelScanFillsDetailsAndDropsBadClips)
{
    SimClip titled = korvelClip("CLIP0001");
    titled.title = "Opening";
    SimClip untitled = korvelClip("CLIP0002");
    untitled.audioFormat = 2;
    untitled.audioTracks = 2;
    // The one bad clip: its standard of 63 keeps it off the list, so four clips in the unit give
    // three records.
    SimClip bad = korvelClip("CLIP0003");
    bad.standard = 63;
    // Covers the other branches at once: no audio, a drop-frame standard, another picture group
    // and another chroma format.
    SimClip silent = korvelClip("CLIP0004");
    silent.audioTracks = 0;
    silent.standard = 1;
    silent.gop = 3;
    silent.chroma = 1;
    fx.sim.state().clips = { titled, untitled, bad, silent };

    CDevice d = device(0, 1);
    d.refreshClipList(nullptr);
    ASSERT_EQ(d.clips.size(), 3);
    const DeviceClip &a = d.clips.items[0];
    EXPECT_EQ(a.name, QStringLiteral("CLIP0001"));
    EXPECT_EQ(a.media.title, QStringLiteral("Opening"));
    EXPECT_EQ(a.description, QStringLiteral("Mpeg2 4.2.2 1080 50i 50 Mb/s"));
    EXPECT_EQ(a.rateText, QStringLiteral("50 Mb/s"));
    EXPECT_EQ(a.gopText, QStringLiteral("Gop: I Only"));
    EXPECT_EQ(a.chromaText, QStringLiteral("4.2.2"));
    EXPECT_EQ(a.audioText, QStringLiteral("PCM, 4 Tracks, 48 kHz"));
    EXPECT_EQ(a.inText, QStringLiteral("00:00:00:00"));
    // The out point is the last frame itself: ten seconds at 25 frames are 250 frames, and frame
    // 249 is 9 seconds and 24 frames.
    EXPECT_EQ(a.outText, QStringLiteral("00:00:09:24"));
    EXPECT_EQ(a.durationText, QStringLiteral("00:00:10:00"));
    EXPECT_EQ(a.media.video_standard, 5);
    const DeviceClip &b = d.clips.items[1];
    // A clip without a title shows its id instead.
    EXPECT_EQ(b.media.title, QStringLiteral("CLIP0002"));
    // The AC3 text leaves out the track count, although the clip has two tracks.
    EXPECT_EQ(b.audioText, QStringLiteral("AC3, 48 kHz"));
    const DeviceClip &c = d.clips.items[2];
    EXPECT_EQ(c.name, QStringLiteral("CLIP0004"));
    EXPECT_EQ(c.audioText, QStringLiteral("NA"));
    EXPECT_EQ(c.gopText, QStringLiteral("Gop: IBP"));
    EXPECT_EQ(c.chromaText, QStringLiteral("4.2.0"));
    EXPECT_EQ(c.media.timecode_drop, 1);
    // The same 250 frames counted at 30 to the second: 249 is 8 times 30 plus 9. The semicolon
    // marks drop-frame time code.
    EXPECT_EQ(c.outText, QStringLiteral("00:00:08;09"));
    EXPECT_TRUE(d.events.items.isEmpty());
}

// One exchange per listed clip (and one for the end of the list) and six for
// the details of each Korvel clip, after the alive check.
TEST_F(Unit, ScanSendsOnlyTheNeededRequests)
{
    fx.sim.state().clips = { korvelClip("CLIP0001"), korvelClip("CLIP0002"), korvelClip("CLIP0003") };
    CDevice d = device(0, 1);
    const quint64 before = fx.sim.requestCount();
    d.refreshClipList(nullptr);
    ASSERT_EQ(d.clips.size(), 3);
    // For three clips this makes 23 requests, so one extra exchange per clip would be noticed.
    EXPECT_EQ(fx.sim.requestCount() - before, 1u + 4u + 3u * 6u);
}

// The same scan over the serial line.
TEST(SerialUnit, KorvelScanOverThePseudoTerminal)
{
    // The fixture class is not used here because it opens its link over UDP. Start and finish are
    // therefore called by hand.
    tavrel::test::LinkFixture serial;
    ASSERT_TRUE(serial.start(tavrel::test::Transport::Pty));
    SimClip a;
    a.id = "SERIAL01";
    SimClip b;
    b.id = "SERIAL02";
    b.title = "Second";
    serial.sim.state().clips = { a, b };
    // The path of the serial line stands in the place where the other records hold an address.
    CDevice d(QStringLiteral("serial"), serial.sim.serialPath(), 0, QStringLiteral("G"), 1);
    d.setLink(serial.link);
    d.refreshClipList(nullptr);
    ASSERT_EQ(d.clips.size(), 2);
    EXPECT_EQ(d.clips.items[1].media.title, QStringLiteral("Second"));
    EXPECT_EQ(d.clips.items[0].description, QStringLiteral("Mpeg2 4.2.2 1080 50i 50 Mb/s"));
    serial.finish();
}

// For type 5 the description is just the rate, without the format and standard shown for a Korvel
// clip.
TEST_F(Unit, VestalineDescriptionIsTheRate)
{
    fx.sim.state().kind = UnitKind::Vestaline;
    fx.sim.state().clips = { korvelClip("VCLIP001") };
    CDevice d = device(5, 1);
    d.refreshClipList(nullptr);
    ASSERT_EQ(d.clips.size(), 1);
    EXPECT_EQ(d.clips.items[0].description, QStringLiteral("50 Mb/s"));
}

TEST_F(Unit, ListingEnds)
{
    fx.sim.state().clips = { korvelClip("CLIP0001") };
    // Data byte 1 of 0x24 ends the listing at once.
    fx.sim.setReply(UnitSim::frame(0xA, 0x14).left(2), UnitSim::frame(7, 0x14, QByteArray("X\x24YYYYYY", 8)));
    CDevice d = device(0, 1);
    d.refreshClipList(nullptr);
    EXPECT_TRUE(d.clips.items.isEmpty());

    // Removes the first fixed reply, so the second one is tested alone: here the value 0x94 in
    // data byte 0 ends the listing. The letters Y and Z are no hex digits, so they cannot become
    // part of the escape before them.
    fx.sim.clearReplies();
    fx.sim.setReply(UnitSim::frame(0xA, 0x14).left(2), UnitSim::frame(7, 0x14, QByteArray("\x94ZZZZZZZ", 8)));
    d.refreshClipList(nullptr);
    EXPECT_TRUE(d.clips.items.isEmpty());

    // A silent unit fails the alive check: both lists empty.
    fx.sim.clearReplies();
    fx.sim.setFault(UnitFault::Silence);
    // An entry from an earlier scan, to show that a failed alive check empties the list instead of
    // leaving old clips.
    d.clips.items.append(DeviceClip());
    d.refreshClipList(nullptr);
    EXPECT_TRUE(d.clips.items.isEmpty());
    EXPECT_TRUE(d.events.items.isEmpty());
}

// Cancelling while details are read discards the whole clip list, including clips whose details
// were already complete. The event pass and the server scan keep what they found.
TEST_F(Unit, CancellingTheDetailPassEmptiesTheClips)
{
    fx.sim.state().clips = { korvelClip("CLIP0001"), korvelClip("CLIP0002"), korvelClip("CLIP0003") };
    CDevice d = device(0, 1);
    Canceller cancel([](QProgressDialog *p) { return p->value() >= 1; });
    d.refreshClipList(nullptr);
    EXPECT_TRUE(d.clips.items.isEmpty());
}

// Builds the format bytes that a simulated Z4 reports: rate code in byte 0, standard in byte 1,
// sample depth in byte 4 and audio tracks in byte 5. The others stay zero.
QByteArray z4Format(quint8 rateCode, quint8 standard, quint8 tracks)
{
    QByteArray f(11, '\0');
    f[0] = char(rateCode);
    f[1] = char(standard);
    f[4] = 1; // 10 bits
    f[5] = char(tracks);
    return f;
}

class Z4Unit : public Unit {
protected:
    void SetUp() override
    {
        // The base class starts the simulator and opens the link; this class then turns the unit
        // into a Z4 with two clips and three events.
        Unit::SetUp();
        fx.sim.state().kind = UnitKind::Z4;
        SimClip a;
        a.id = "Z4CLIP_A";
        a.videoFormat = z4Format(3, 5, 4); // 1080 50i
        // Points of an interlaced clip count fields, two to a frame, so 100 to 299 with a length
        // of 200 means frames 50 to 149 with a length of 100.
        a.z4In = 100;
        a.z4Out = 299;
        a.z4Duration = 200;
        SimClip b;
        b.id = "Z4CLIP_B";
        b.videoFormat = z4Format(1, 4, 0); // 1080 25p, uncompressed 10 bits
        b.z4In = 0;
        // The value -1 stands for a clip without an out point.
        b.z4Out = -1;
        b.z4Duration = 300;
        fx.sim.state().clips = { a, b };
        SimEvent e1;
        e1.clipId = "Z4CLIP_A";
        e1.inPoint = 12;
        e1.outPoint = 34;
        e1.value1 = 200;
        e1.value2 = 399;
        SimEvent e2;
        e2.clipId = "Z4CLIP_B";
        e2.value1 = 50;
        e2.value2 = 99;
        // This event names a clip that the unit does not hold, so the scan is expected to leave it
        // out.
        SimEvent e3;
        e3.clipId = "NOCLIP01";
        fx.sim.state().events = { { 1, e1 }, { 2, e2 }, { 7, e3 } };
    }
};

TEST_F(Z4Unit, ScanReadsClipsAndPlaylistEvents)
{
    CDevice d = device(3, 1);
    d.refreshClipList(nullptr);
    ASSERT_EQ(d.clips.size(), 2);
    const DeviceClip &a = d.clips.items[0];
    EXPECT_EQ(a.inFrame, 50);
    EXPECT_EQ(a.outFrame, 149);
    EXPECT_EQ(a.durationFrames, 100);
    // Both values are 2 for the interlaced clip, which is why the points above are half of what
    // the unit reports.
    EXPECT_EQ(a.frameMultiplier, 2);
    EXPECT_EQ(a.frameDivisor, 2);
    EXPECT_EQ(a.inText, QStringLiteral("00:00:02:00"));
    // Frame 149 is 5 times 25 plus 24.
    EXPECT_EQ(a.outText, QStringLiteral("00:00:05:24"));
    // Both parts show 100 frames: the length given by the unit is 200 halved, and from 50 to 149
    // inclusive is 100 as well.
    EXPECT_EQ(a.durationText, QStringLiteral("00:00:04:00 [00:00:04:00]"));
    EXPECT_EQ(a.rateText, QStringLiteral("JPEG 2000 ") + bitrateCodeName(3, 5));
    EXPECT_EQ(a.description, QStringLiteral("4.2.2 JPEG 2000 %1 10 bits").arg(bitrateCodeName(3, 5)));
    EXPECT_EQ(a.audioText, QStringLiteral("4 Tracks, 16 bits"));
    EXPECT_TRUE(a.is422);
    EXPECT_EQ(a.media.title, QStringLiteral("Z4CLIP_A"));

    // No out point: the clip runs to its last frame.
    const DeviceClip &b = d.clips.items[1];
    EXPECT_EQ(b.inFrame, 0);
    // With no out point and a length of 300, the last frame is 299. The standard is progressive,
    // so nothing is halved.
    EXPECT_EQ(b.outFrame, 299);
    EXPECT_EQ(b.durationText, QStringLiteral("00:00:12:00 [00:00:12:00]"));
    EXPECT_EQ(b.description, QStringLiteral("4.2.2 ") + bitrateCodeName(1, 4));
    EXPECT_EQ(b.audioText, QStringLiteral("NA"));
    EXPECT_FALSE(b.formatFlag);

    // Of the three events, number 7 is missing because its clip is not on the list.
    ASSERT_EQ(d.events.size(), 2);
    const DeviceClip &e1 = d.events.items[0];
    EXPECT_EQ(e1.eventNumber, 1);
    EXPECT_EQ(e1.name, QStringLiteral("Z4CLIP_A"));
    // These two come from the event's own in and out points and are stored as sent, while the
    // texts below come from its other pair of values.
    EXPECT_EQ(e1.eventIn, 12);
    EXPECT_EQ(e1.eventOut, 34);
    EXPECT_EQ(e1.inText, QStringLiteral("00:00:04:00"));
    // The field values 200 to 399 become frames 100 to 199, and 199 is 7 times 25 plus 24.
    EXPECT_EQ(e1.outText, QStringLiteral("00:00:07:24"));
    EXPECT_EQ(e1.durationText, QStringLiteral("00:00:04:00"));
    // Progressive 25: not halved, though the event before was.
    const DeviceClip &e2 = d.events.items[1];
    EXPECT_EQ(e2.eventNumber, 2);
    EXPECT_EQ(e2.inText, QStringLiteral("00:00:02:00"));
    EXPECT_EQ(e2.outText, QStringLiteral("00:00:03:24"));
    EXPECT_EQ(e2.durationText, QStringLiteral("00:00:02:00"));
    // The search goes by event number and not by position: number 2 stands at index 1.
    EXPECT_EQ(d.events.findById(2), &d.events.items[1]);
}

TEST_F(Z4Unit, CancellingTheEventPassKeepsEventsFound)
{
    CDevice d = device(3, 1);
    // Cancels once the progress reaches 7, written as the two clips plus five. Events 1 and 2 have
    // been found by then, and both stay on the list.
    Canceller cancel([](QProgressDialog *p) { return p->value() >= 2 + 5; });
    d.refreshClipList(nullptr);
    EXPECT_EQ(d.clips.size(), 2);
    ASSERT_EQ(d.events.size(), 2);
    EXPECT_EQ(d.events.items[1].eventNumber, 2);
}

TEST_F(Z4Unit, SingleClipFromDevice)
{
    DeviceClip clip;
    // Three refusals before a good call: no link, an empty name, and a type that has no clip
    // reader.
    EXPECT_FALSE(clip.fromDevice(nullptr, 3, QStringLiteral("Z4CLIP_A"), false));
    EXPECT_FALSE(clip.fromDevice(fx.link, 3, QString(), false));
    EXPECT_FALSE(clip.fromDevice(fx.link, 1, QStringLiteral("Z4CLIP_A"), false));
    // A name longer than the id still finds the clip. The record keeps the name as given, and the
    // title is the id of eight characters.
    ASSERT_TRUE(clip.fromDevice(fx.link, 3, QStringLiteral("Z4CLIP_A_LONGER"), false));
    EXPECT_EQ(clip.name, QStringLiteral("Z4CLIP_A_LONGER"));
    EXPECT_EQ(clip.media.title, QStringLiteral("Z4CLIP_A"));

    // An interlaced clip without an out point: -1 is seen before halving
    // (halved it would read 0), and the out point is the last frame.
    SimClip c;
    c.id = "Z4CLIP_C";
    c.videoFormat = z4Format(3, 5, 2);
    c.z4In = 40;
    c.z4Out = -1;
    c.z4Duration = 200;
    fx.sim.state().clips.push_back(c);
    ASSERT_TRUE(clip.fromDevice(fx.link, 3, QStringLiteral("Z4CLIP_C"), false));
    // The in point of 40 is not used when the out point is missing: the clip is taken whole, from
    // 0 to 99, which is 200 fields or 100 frames.
    EXPECT_EQ(clip.inFrame, 0);
    EXPECT_EQ(clip.outFrame, 99);
    EXPECT_EQ(clip.durationFrames, 100);
    EXPECT_EQ(clip.durationText, QStringLiteral("00:00:04:00 [00:00:04:00]"));
}

// ---- cinema servers ----

class Server : public testing::Test {
protected:
    // The replies are installed before the start, so even the first connection finds its handlers.
    // Port 0 lets the system choose a free port, which device() then reads from the simulator.
    void SetUp() override
    {
        tavrel::sim::installCannedReplies(sim, server);
        ASSERT_TRUE(sim.start(0));
    }
    // No link is set: these records reach the simulator over the network, through their address
    // and serverPort.
    CDevice device(DeviceType type)
    {
        CDevice d(QStringLiteral("srv"), QStringLiteral("127.0.0.1"), type, QStringLiteral("G"), 1);
        d.serverPort = sim.port();
        return d;
    }
    tavrel::sim::CinemaSim sim;
    tavrel::sim::CannedServer server;
};

TEST_F(Server, ScanListsCompositionPlaylists)
{
    CDevice d = device(4);
    d.refreshClipList(nullptr);
    ASSERT_EQ(d.clips.size(), 2);
    const DeviceClip &a = d.clips.items[0];
    EXPECT_EQ(a.uuid, QStringLiteral("00112233-4455-6677-8899-aabbccddeeff"));
    // The short name is the first eight characters of the identifier.
    EXPECT_EQ(a.name, QStringLiteral("00112233"));
    EXPECT_EQ(a.media.title, QStringLiteral("Feature One"));
    EXPECT_EQ(a.description, QStringLiteral("JP2K 1998x1080 @ 24.00 fps"));
    EXPECT_EQ(a.rateText, a.description);
    EXPECT_EQ(a.media.video_standard, 33); // "2K 24p"
    // The length is 1440 frames, and at 24 frames per second that is 60 seconds.
    EXPECT_EQ(a.durationText, QStringLiteral("00:01:00:00"));
    EXPECT_EQ(a.outText, a.durationText);
    // For playlists the out point equals the length, while for clips of the units it is the last
    // frame, one less.
    EXPECT_EQ(a.outFrame, 1440);
    EXPECT_EQ(a.audioText, QStringLiteral("PCM, 6 Tracks"));
    const DeviceClip &b = d.clips.items[1];
    // Same size and rate as the first playlist but without the JP2K mark, and so another video
    // standard.
    EXPECT_EQ(b.description, QStringLiteral("1998x1080 @ 24.00 fps"));
    EXPECT_EQ(b.media.video_standard, 7); // "1080 24p"
    // The management handle is needed just during the scan and is given up when it ends.
    EXPECT_EQ(d.serverClient.get(), nullptr);
}

TEST_F(Server, EmptyTitleDropsThePlaylist)
{
    sim.setHandler(ID_CMD_GETCPL2, [](const void *, void *reply) {
        auto *rep = static_cast<REPLY_GETCPL2 *>(reply);
        // Zeroing the reply leaves the title empty, while the rate and size set below are valid.
        // The playlist is therefore dropped for its title and nothing else.
        std::memset(rep, 0, sizeof *rep);
        rep->edit_rate_num = 24;
        rep->edit_rate_den = 1;
        rep->width = 1998;
        rep->height = 1080;
        return 0;
    });
    // Type 6 is listed through the server connection too, although its clips are deleted over the
    // control link.
    CDevice d = device(6);
    d.refreshClipList(nullptr);
    EXPECT_TRUE(d.clips.items.isEmpty());
}

TEST_F(Server, CancellingKeepsPlaylistsFound)
{
    {
        // The simulator's handlers share this data, so the mutex is held while a third playlist is
        // added. With three on the server, cancelling at 2 leaves one unread.
        std::lock_guard<std::mutex> lock(server.mutex);
        server.cpls.push_back(tavrel::sim::canned::kCplA);
    }
    CDevice d = device(4);
    Canceller cancel([](QProgressDialog *p) { return p->value() >= 2; });
    d.scanServerClips(nullptr);
    EXPECT_EQ(d.clips.size(), 2);
}

TEST_F(Server, InformationAndDeletion)
{
    CDevice d = device(4);
    d.updateInfo();
    EXPECT_EQ(d.spaceText, QStringLiteral("Space available : 1048576 MB (Total : 4194304 MB)"));
    EXPECT_EQ(d.firmwareText, QStringLiteral("PLX software version : 3.1.4-1"));
    EXPECT_EQ(d.sdiText, QStringLiteral("PLX hardware version : 2.7.8-1"));

    // Just the identifier is filled in, as a server deletes by it and not by the name.
    DeviceClip clip;
    clip.uuid = QStringLiteral("00112233-4455-6677-8899-aabbccddeeff");
    d.deleteClip(&clip);
    EXPECT_EQ(server.uuidArgs.count(ID_CMD_DELETECPL), 1u);

    // No server: empty texts.
    CDevice none = device(4);
    // Nothing of the simulator listens on this port, so the connection fails and the texts must be
    // left empty.
    none.serverPort = 1;
    none.updateInfo();
    EXPECT_TRUE(none.spaceText.isEmpty());
    EXPECT_TRUE(none.firmwareText.isEmpty());
}

TEST_F(Server, OnlyDottedAddressesAreDialled)
{
    // Spellings that are not plain dotted addresses must be refused before a connection is tried.
    for (const char *bad : tavrel::test::kNotLoopbackAddresses) {
        CDevice d = device(4);
        d.ip = QString::fromLatin1(bad);
        d.updateInfo();
        EXPECT_TRUE(d.spaceText.isEmpty()) << '"' << bad << '"';
    }
    // Empty texts alone could also come from a failed connection. The count shows that the
    // simulator was not reached at all.
    EXPECT_EQ(sim.connections(), 0);
    CDevice padded = device(4);
    // Leading zeros are the one liberty allowed: this spelling is brought to its plain form and
    // does reach the simulator.
    padded.ip = QString::fromLatin1(tavrel::test::kPaddedLoopback);
    padded.updateInfo();
    EXPECT_EQ(padded.spaceText, QStringLiteral("Space available : 1048576 MB (Total : 4194304 MB)"));
}

} // namespace

} // namespace devicescan_test_unit
