// Import of a unit's clip into the open database: the firmware gate, the Z4
// format tests, the remote address TavrelTransfer is started with, and the
// clip-file query a Korvel unit answers (simulated on 127.0.0.1).

#include "dbH_fixture.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "unit_sim.h"

#include <QSignalBlocker>
#include <QTreeWidgetItem>

namespace unitimport_test_unit {

using namespace dbH_test;
using tavrel::sim::SimClip;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitSim;

namespace
{

// The refusal texts below are compared whole with what the prompt showed, so a change of wording
// in the application has to be repeated here.
const QString kBusy = QStringLiteral("A similar process is already running. Cannot execute operation");
const QString kKorvelFirmware =
    QStringLiteral("Please upgrade to korvel firmware version 1.4.28-1 or higher to get this feature available.");
// Expected both from units below the 4.66f number and from a unit whose firmware number is 0.
const QString kZ4Firmware =
    QStringLiteral("Please upgrade to Z4 firmware version 4.66f or higher to get this feature available.");
const QString kUncompressed = QStringLiteral(
    "Database is only compatible with uncompressed 4.2.2 8 or 10 bits file with 16 or 32 bits audio tracks.");
const QString kJpeg2000 = QStringLiteral(
    "Database is only compatible with JPEG 2000 4.2.2 8 or 10 bits file with 16 or 32 bits audio tracks.");

// "4.66f" packed as the unit's firmware numbers are: the codes of its 1st,
// 3rd, 4th and 5th characters, highest byte first.
constexpr qint32 kZ4Feature = ('4' << 24) | ('6' << 16) | ('6' << 8) | 'f';
// One byte per part: 01, 04, 1C (28) and 01. One less is 0x01041C00, which reads as 1.4.28-0 and
// must be refused.
constexpr qint32 kKorvelImport = 0x01041C01; // 1.4.28-1

} // namespace

// Drives the import button against a simulated unit. A test sets the database type, calls addUnit,
// then addDeviceClip, queues an answer if a prompt is expected, and calls import; the result is
// read from the recorded prompts and from the child's logged events. A test that loops over cases
// first drops the groups, the clip rows and the links of the case before.
class UnitImport : public Handoff
{
protected:
    void SetUp() override
    {
        Handoff::SetUp();
        initPorts();
        // A child in this mode ends by itself, so waitForChildGone succeeds without a kill. Tests
        // that need a running child switch to "serve".
        setChildMode("exit");
    }
    void TearDown() override
    {
        // The base class tears down first, so the simulator is still there while that happens.
        Handoff::TearDown();
        sim.reset();
    }

    // The current unit, of the database's kind, on a simulator.
    CDevice *addUnit(DeviceType type, qint32 firmware)
    {
        // Destroys the simulator of an earlier case, so callers close its links beforehand. The
        // new one also starts with an empty record of received frames.
        sim = std::make_unique<UnitSim>();
        // Type 0 is the Korvel unit; the tests' other types, 2 and 3, both get a Z4 simulator.
        sim->state() = tavrel::sim::UnitState::forKind(type == 0 ? UnitKind::Korvel : UnitKind::Z4);
        EXPECT_TRUE(sim->startUdp());
        DeviceManager &dm = window->deviceManager;
        dm.groups.append(CGroup(QStringLiteral("Default")));
        // The group was appended as a temporary, so the stored one is looked up before a device is
        // added to it.
        CGroup *group = dm.findGroup(QStringLiteral("Default"));
        CDevice d(QStringLiteral("unit"), QStringLiteral("127.0.0.1"), type, QStringLiteral("Default"), 1);
        // Needs the port of the running simulator, so it comes after startUdp.
        d.link = openLinkByAddress(QStringLiteral("127.0.0.1"), sim->port());
        EXPECT_NE(d.link, nullptr);
        // EXPECT_NE does not stop the function, and ASSERT_NE cannot be used in one that returns a
        // value, so a failed link is skipped here.
        if (d.link)
            d.link->port->replyTimeout = 1000;
        d.firmwareVersion = firmware;
        if (type != 0)
            d.minFirmware = kZ4Feature;
        group->addDevice(d);
        // The stored device is returned, as the local d ends with this function.
        CDevice *device = group->deviceAt(group->devices.size() - 1);
        // Passing through null makes the next call a change from no unit to this one, even if the
        // new device lands at the address of an earlier case's unit.
        dm.setCurrentGroup(nullptr);
        dm.setCurrentDevice(device);
        return device;
    }

    // A clip of the unit's list with its row in the clip list.
    DeviceClip &addDeviceClip(CDevice *device, const QString &name, bool selected, const QString &description = QString(),
        bool is422 = true, int audioWidth = 16)
    {
        DeviceClip c;
        c.name = name;
        c.description = description;
        c.is422 = is422;
        c.media.audio_sample_width = audioWidth;
        // Both numbers go into the remote address as they are: 0 and 249 give [0,249].
        c.inFrame = 0;
        c.outFrame = 249;
        // Keeps the list's signals from running the window's handlers while the row is added and
        // selected.
        const QSignalBlocker quiet(window->lwClipList);
        // The list owns the row and deletes it on clear(), so the test loops drop the groups,
        // whose clips point to rows, before they clear the list.
        c.treeItem = new QTreeWidgetItem(window->lwClipList, QStringList { name });
        c.treeItem->setSelected(selected);
        device->clips.items.append(c);
        // The reference points into the unit's list and may not survive the next append, so change
        // the clip right away.
        return device->clips.items.last();
    }

    void import()
    {
        // Emitting the signal reaches the connected slots even if the button is disabled.
        emit window->pbImportToDatabase->clicked();
    }

    std::unique_ptr<UnitSim> sim;
    // Answers must be queued before import(), because the prompt comes up during that call.
    tavrel::test::ScriptedPrompts prompts;
};

// Tries each gate at its exact limit, which passes, and one below, which is refused.
TEST_F(UnitImport, FirmwareGateByDatabaseType)
{
    const struct {
        const char *dbType;
        DeviceType type;
        qint32 firmware;
        QString refusal; // empty: started
    } cases[] = {
        { "Korvel", 0, kKorvelImport, {} },
        { "Korvel", 0, kKorvelImport - 1, kKorvelFirmware },
        { "Korvel", 0, 0, kKorvelFirmware },
        { "Z4_HD", 3, kZ4Feature, {} },
        { "Z4_HD", 3, kZ4Feature - 1, kZ4Firmware },
        { "Z4_UNCOMPRESSED", 2, 0, kZ4Firmware },
        // No gate for the other types.
        { "DCP/PLX", 3, 0, {} },
        { "Vestaline", 3, 0, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dbType) + " " + std::to_string(c.firmware));
        window->deviceManager.groups.clear();
        window->lwClipList->clear();
        closeAllLinks();
        window->dbManager->setDbType(QString::fromLatin1(c.dbType));
        CDevice *unit = addUnit(c.type, c.firmware);
        // The description suits the database's format, so firmware is the only ground left for a
        // refusal. The std::string makes this a comparison of text, not of pointers.
        const char *description = c.dbType == std::string("Z4_UNCOMPRESSED") ? "4.2.2 Uncompressed 10 bits" : "4.2.2 JPEG 2000 10 bits";
        addDeviceClip(unit, QStringLiteral("CLIP1"), true, QString::fromLatin1(description));
        // The event count runs on over all cases, so each case compares with its own starting
        // value.
        const int startsBefore = count("start");
        if (!c.refusal.isEmpty())
            prompts.answer(QMessageBox::Ok);
        import();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
            ASSERT_TRUE(waitForEvent("start", startsBefore + 1));
            ASSERT_TRUE(waitForChildGone());
        } else {
            EXPECT_EQ(prompts.texts(), QStringList { c.refusal });
            // value(0) gives a default entry if no prompt was shown, so the case fails without an
            // index out of range.
            EXPECT_EQ(prompts.messages.value(0).icon, QMessageBox::Critical);
            EXPECT_EQ(window->childProcess, nullptr);
            EXPECT_EQ(count("start"), startsBefore);
        }
        prompts.messages.clear();
    }
    // Every other database type reads the clip by its frames.
    EXPECT_EQ(starts().last(),
        (QStringList { QStringLiteral("-add"), QStringLiteral("tcp://127.0.0.1[0,249]/CLIP1") }));
}

// The accepted rows show the rules: the wording is matched with case ("uncompressed" and "jpeg
// 2000" fail), other words may stand between the parts ("250 Mb/s"), and audio of 24 bits is
// refused.
TEST_F(UnitImport, Z4ClipsMustMatchTheDatabaseFormat)
{
    const struct {
        const char *dbType;
        const char *description;
        bool is422;
        int audioWidth;
        bool accepted;
    } cases[] = {
        { "Z4_UNCOMPRESSED", "4.2.2 Uncompressed 10 bits", true, 16, true },
        { "Z4_UNCOMPRESSED", "4.2.2 Uncompressed 8 bits", true, 32, true },
        { "Z4_UNCOMPRESSED", "4.2.2 Uncompressed 10 bits", true, 24, false },
        { "Z4_UNCOMPRESSED", "4.2.2 uncompressed 10 bits", true, 16, false },
        { "Z4_UNCOMPRESSED", "4.2.0 Uncompressed 10 bits", false, 16, false },
        { "Z4_UNCOMPRESSED", "4.2.2 JPEG 2000 10 bits", true, 16, false },
        { "Z4_HD", "4.2.2 JPEG 2000 250 Mb/s 10 bits", true, 32, true },
        { "Z4_HD", "4.2.2 jpeg 2000 10 bits", true, 16, false },
        { "Z4_HD", "4.2.2 JPEG 2000 10 bits", true, 24, false },
        { "Z4_HD", "4.2.2 JPEG 2000 10 bits", false, 16, false },
        // Other types test nothing.
        { "QRT", "anything", false, 24, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dbType) + " " + c.description + " " + std::to_string(c.audioWidth));
        window->deviceManager.groups.clear();
        window->lwClipList->clear();
        closeAllLinks();
        window->dbManager->setDbType(QString::fromLatin1(c.dbType));
        // The firmware is exactly at the limit, so the gate lets every case through to the format
        // test. The unit's type stays 3 throughout; only the database type selects the rule.
        CDevice *unit = addUnit(3, kZ4Feature);
        DeviceClip &clip = addDeviceClip(unit, QStringLiteral("Z4CLIP"), true, QString::fromLatin1(c.description),
            c.is422, c.audioWidth);
        // Frames other than the helper's 0 and 249 show that the range is taken from the clip.
        clip.inFrame = 1200;
        clip.outFrame = 1499;
        const int startsBefore = count("start");
        if (!c.accepted)
            prompts.answer(QMessageBox::Ok);
        import();
        if (c.accepted) {
            EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
            ASSERT_TRUE(waitForEvent("start", startsBefore + 1));
            EXPECT_EQ(starts().last(),
                (QStringList { QStringLiteral("-add"), QStringLiteral("tcp://127.0.0.1[1200,1499]/Z4CLIP") }));
            ASSERT_TRUE(waitForChildGone());
        } else {
            const QString expected = c.dbType == std::string("Z4_HD") ? kJpeg2000 : kUncompressed;
            EXPECT_EQ(prompts.texts(), QStringList { expected });
            EXPECT_EQ(window->childProcess, nullptr);
            EXPECT_EQ(count("start"), startsBefore);
        }
        prompts.messages.clear();
    }
}

// The unit is asked for the clip's file by its name in 8 bytes; the address
// carries the whole name.
TEST_F(UnitImport, KorvelClipsAreFetchedByFtpAddress)
{
    // Short names are filled with zero bytes and long ones cut: "AB" gets six zeros,
    // "LONGCLIPNAME" becomes "LONGCLIP". The explicit size 8 is needed because QByteArray would
    // otherwise stop at the first zero.
    const struct {
        const char *name;
        QByteArray queried;
        const char *address;
    } cases[] = {
        { "AB", QByteArray("AB\0\0\0\0\0\0", 8), "ftp://127.0.0.1/CLIP.MXF/AB" },
        { "EIGHTCHR", QByteArray("EIGHTCHR"), "ftp://127.0.0.1/CLIP.MXF/EIGHTCHR" },
        { "LONGCLIPNAME", QByteArray("LONGCLIP"), "ftp://127.0.0.1/CLIP.MXF/LONGCLIPNAME" },
        // The unit does not know it: the import goes on without a file name.
        { "UNKNOWN", QByteArray("UNKNOWN\0", 8), "ftp://127.0.0.1//UNKNOWN" },
    };
    window->dbManager->setDbType(QStringLiteral("Korvel"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        window->deviceManager.groups.clear();
        window->lwClipList->clear();
        closeAllLinks();
        CDevice *unit = addUnit(0, kKorvelImport);
        // For "UNKNOWN" the simulator's list gets no such clip; the file name is then empty, which
        // leaves the two slashes in the expected address.
        if (QByteArray(c.name) != "UNKNOWN") {
            SimClip s;
            s.id = c.queried;
            sim->state().clips.push_back(s);
        }
        addDeviceClip(unit, QString::fromLatin1(c.name), true);
        const int startsBefore = count("start");
        import();
        ASSERT_TRUE(waitForEvent("start", startsBefore + 1));
        EXPECT_EQ(starts().last(), (QStringList { QStringLiteral("-add"), QString::fromLatin1(c.address) }));
        EXPECT_TRUE(prompts.messages.isEmpty());
        // 6 BE 17 with the 8 name bytes, as sent.
        QByteArray query;
        // Skips the three command bytes and keeps the name from the last matching frame. If no
        // query was sent, query stays empty and the comparison below fails.
        for (const QByteArray &f : sim->received())
            if (f.startsWith(QByteArray::fromHex("69BE17")))
                query = f.mid(3, 8);
        EXPECT_EQ(query, c.queried);
        ASSERT_TRUE(waitForChildGone());
    }
}

// Covers no selection, two selected rows and no current unit; only the middle one may start a
// child.
TEST_F(UnitImport, OnlyTheFirstSelectedClipInListOrder)
{
    window->dbManager->setDbType(QStringLiteral("DCP/PLX"));
    CDevice *unit = addUnit(3, kZ4Feature);

    // Nothing selected: nothing at all.
    addDeviceClip(unit, QStringLiteral("ONE"), false);
    import();
    EXPECT_EQ(window->childProcess, nullptr);

    addDeviceClip(unit, QStringLiteral("TWO"), false);
    addDeviceClip(unit, QStringLiteral("THREE"), true);
    {
        const QSignalBlocker quiet(window->lwClipList);
        // Items[1] is TWO. It is selected after THREE but stands before it in the list, so the
        // expected address shows that list order decides, not the order of selection.
        unit->clips.items[1].treeItem->setSelected(true);
    }
    import();
    ASSERT_TRUE(waitForEvent("start"));
    EXPECT_EQ(starts(), (QList<QStringList> { { QStringLiteral("-add"), QStringLiteral("tcp://127.0.0.1[0,249]/TWO") } }));
    ASSERT_TRUE(waitForChildGone());

    // No current unit: nothing.
    window->deviceManager.setCurrentDevice(nullptr);
    import();
    // The single start is TWO's, so neither the import without a selection nor the one without a
    // unit started anything.
    EXPECT_EQ(count("start"), 1);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(UnitImport, OneTavrelTransferAtATime)
{
    window->dbManager->setDbType(QStringLiteral("Korvel"));
    CDevice *unit = addUnit(0, kKorvelImport);
    addDeviceClip(unit, QStringLiteral("AB"), true);

    // The first import's child still runs.
    setChildMode("serve");
    // trigger() does nothing on a disabled action.
    window->action_Import_to_database->setEnabled(true);
    window->action_Import_to_database->trigger();
    // Waits until the child reports itself, so the second import surely meets a running process.
    ASSERT_TRUE(waitForEvent("ready"));
    ASSERT_NE(window->childProcess, nullptr);
    prompts.answer(QMessageBox::Ok);
    import();
    EXPECT_EQ(prompts.texts(), QStringList { kBusy });
    // A child in "serve" mode is still running at this point and has to be ended before the next
    // part.
    window->childProcess->kill();
    ASSERT_TRUE(waitForChildGone());

    // A TavrelTransfer the user started.
    startUserCopy("serve");
    prompts.answer(QMessageBox::Ok);
    import();
    // The messages were not cleared in between, so the first refusal is still in the list.
    EXPECT_EQ(prompts.texts(), (QStringList { kBusy, kBusy }));
    // The window has no child of its own here, so this refusal comes from the copy started outside
    // it.
    EXPECT_EQ(window->childProcess, nullptr);
    // One start is the first import's child and the other the user's copy; the two refused imports
    // added none.
    EXPECT_EQ(count("start"), 2);
}

} // namespace unitimport_test_unit
