// Device list editing: removal of a unit or a group with its refusals (task
// files written by the task writer, drop-in folders), the forced save of an
// emptied list, new units, and the network, firmware and settings actions.

#include "panea_fixture.h"

#include "gui/prompt_testutil.h"

#include "devices/deviceaccounts.h"
#include "dialogs/device/dgladddevice.h"
#include "dialogs/device/dlgkorvelfirmwareupdate.h"
#include "dialogs/device/dlgkorvelip.h"
#include "dialogs/device/dlgkorvelipdetectiontype.h"
#include "dialogs/device/dlgkorvelmsgfirmwareversion.h"
#include "dialogs/device/dlgkorvelsettings.h"
#include "dialogs/z4/dlgz4settings.h"
#include "sources/jobmodel.h"
#include "sources/taskwriter.h"
#include "tasks/dropin.h"
#include "tasks/task.h"

#include <QFile>
#include <QTest>
#include <QRadioButton>
#include <QSignalSpy>

namespace panea_deviceedit_test_unit {

using namespace paneA_test;
using tavrel::test::readAll;
using tavrel::test::ScriptedPrompts;

namespace
{

// Each test works on a database folder inside its own profile, so the tasks and drop-in lists that
// the helpers write are the ones the window consults. The hooks are set through a global function
// and one of them captures the fixture, so they go in after the base SetUp and come out before the
// base TearDown.
class DeviceEdit : public PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        // Task files go into the task folder beside the database folder.
        const QString db = m_profile->path() + QStringLiteral("/db/");
        // Making _Reports also makes the db folder above it, since mkpath creates missing parents.
        QDir().mkpath(db + QStringLiteral("_Reports"));
        // Has to be stored before the helpers run: they ask the settings for the task folder and
        // the drop-in list file.
        globalSettings().setValue(QStringLiteral("/settings/Database"), db);
        TaskWriterHooks hooks;
        // The clips named in addTransferTask are never created on disk, so the check accepts
        // whatever source it is given.
        hooks.check = [](CMySource &) { return true; };
        hooks.newUuid = [this] {
            // The counter goes in as decimal digits padded with zeros to twelve, so the first UUID
            // is 00000000-0000-4000-8000-000000000001 and a run gives the same ones again.
            return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(++m_uuids, 12, 10, QLatin1Char('0')));
        };
        setTaskWriterHooks(hooks);
    }
    void TearDown() override
    {
        // Taken out first, because newUuid holds a pointer to this fixture.
        setTaskWriterHooks({});
        PaneTest::TearDown();
    }

    // A transfer of one clip to `address`, written by the task writer and
    // read into the window's task list; the statuses are what the executor
    // would have reported.
    void addTransferTask(const QString &address, const QString &jobStatus, const QString &stepStatus)
    {
        const QString folder = globalSettings().tasksFolder();
        // A failed ASSERT here leaves only this helper; the calling test goes on and fails at its
        // own checks.
        ASSERT_TRUE(QDir().mkpath(folder));
        CMySource job(QString(), nullptr, 0, QStringLiteral("Korvel"), nullptr, QStringLiteral("Transfer"),
            QStringLiteral("-db_sendto"));
        // The number is the count of UUIDs handed out so far, so the first task of a test names
        // clip0.mov. The title and the clip ID use the same number.
        auto *in = new CMyInputSource(QStringLiteral("/media/in/clip%1.mov").arg(m_uuids), false, QString());
        in->baseFile = QStringLiteral("clip");
        in->location = QStringLiteral("/media/in");
        job.addInput(in);
        job.title = QStringLiteral("Clip %1").arg(m_uuids);
        QString id = QStringLiteral("CLIP%1").arg(m_uuids);
        job.setClipId(id);
        // Handed over by pointer, so the list is a local that lives until the task file has been
        // written.
        const QStringList addresses = { address };
        job.setSchedule(false, nullptr, &addresses);
        QString path;
        ASSERT_TRUE(job.writeTaskFile(folder, path, QString(), QString(), QStringLiteral("Normal"), QString(), false,
            false, true))
            << job.errorText.toStdString();
        // Loads the file just written, through the path that writeTaskFile filled in; the window
        // thus meets the task as it would one from disk.
        ASSERT_TRUE(window->taskManager->loadTaskFile(path)) << path.toStdString();
        CTask *step = window->taskManager->findTask(path);
        ASSERT_NE(step, nullptr);
        // Makes sure the task really points at the unit. Otherwise the cases that expect no
        // refusal could pass merely because the address was lost on the way.
        ASSERT_EQ(step->transferIp(), address);
        // Both statuses are set in memory only, after loading; the file keeps what the writer put
        // there. The step and its whole job are set apart because the removal rule looks at each:
        // a finished job frees the unit even if its step still reads "Pending".
        step->status = stepStatus;
        window->taskManager->fullTaskOfTask(step)->status = jobStatus;
    }

    void addDropin(const QString &address, bool checked)
    {
        CDropinManager dropins;
        // The stored list is read first, so that a second call adds to the folders of the first
        // instead of replacing them.
        dropins.load(globalSettings().dropinListFile(), window->databaseType, nullptr);
        CDropin folder;
        // Numbered by the folders already listed: drop0 on an empty list, then drop1.
        folder.folder = m_profile->path() + QStringLiteral("/drop%1").arg(dropins.folders.size());
        folder.checked = checked;
        folder.profile = QStringLiteral("MPEG2");
        // The destination is called "unit" whatever the device's name is. A refusal that names K5
        // or K3 therefore has to find the device by its address and take the name from the device
        // list.
        folder.addDevice(DropinDevice { QStringLiteral("unit"), address, QString(), QString() });
        dropins.append(folder);
        ASSERT_TRUE(dropins.save(globalSettings().dropinListFile(), window->databaseType));
    }

    // UUIDs handed out in this test; it also numbers the clips of the transfer tasks.
    int m_uuids = 0;
};

// One row of the removal table: what is sent to which address, how far it has got, and the refusal
// expected. The statuses count only when there is a task address.
struct RemoveCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    // A task to the unit (empty address: none), or a drop-in folder.
    const char *taskAddress;
    const char *jobStatus;
    const char *stepStatus;
    int dropin; // 0 none, 1 checked, 2 not checked
    const char *refusal; // empty: the question is asked and answered Yes
};

class RemoveUnit : public DeviceEdit, public ::testing::WithParamInterface<RemoveCase>
{
};

// Tries to remove K5 from a group that also holds K6. The second unit gives tasks another address
// to go to, and shows that a removal takes out K5 alone and leaves the list file with the other
// unit.
TEST_P(RemoveUnit, RefusedWhileSomethingSendsToIt)
{
    const RemoveCase &c = GetParam();
    PaneWindow &w = makeWindow();
    CDevice *unit = addUnit(QStringLiteral("Hall"), QStringLiteral("K5"), 0, QStringLiteral("10.0.0.5"));
    addUnit(QStringLiteral("Hall"), QStringLiteral("K6"), 0, QStringLiteral("10.0.0.6"));
    if (*c.taskAddress)
        addTransferTask(QLatin1String(c.taskAddress), QLatin1String(c.jobStatus), QLatin1String(c.stepStatus));
    if (c.dropin)
        addDropin(QStringLiteral("10.0.0.5"), c.dropin == 1);
    w.deviceManager.setCurrentDevice(unit);
    w.fillDeviceTree();

    // The answers are queued before the click, since the prompts come up while the click is still
    // being handled. A refusal is closed by its standard Ok button; the question has buttons of
    // its own and is answered by position, 0 for Yes and 1 for No.
    ScriptedPrompts prompts;
    if (*c.refusal)
        prompts.answer(QMessageBox::Ok);
    else
        prompts.answer(0);
    w.click("pbRemove");
    // Exactly one message in either case: a refusal comes instead of the question, not after it.
    ASSERT_EQ(prompts.messages.size(), 1);
    const ScriptedPrompts::Message &m = prompts.messages[0];
    EXPECT_EQ(m.title, QStringLiteral("Tavrel"));
    if (*c.refusal) {
        EXPECT_EQ(m.icon, QMessageBox::Critical);
        EXPECT_EQ(m.text, QLatin1String(c.refusal));
        EXPECT_EQ(treeText(), QStringList({ "Hall: K5 K6" }));
        // The test has saved no list so far, so a file here would mean that the refused removal
        // had saved one.
        EXPECT_FALSE(QFile::exists(listFile()));
    } else {
        EXPECT_EQ(m.icon, QMessageBox::Information);
        EXPECT_EQ(m.text, QStringLiteral("Are you sure you want to delete device K5 from group Hall (Ip : 10.0.0.5) ?"));
        EXPECT_EQ(m.buttonTexts, QStringList({ "&Yes", "&No" }));
        EXPECT_EQ(treeText(), QStringList({ "Hall: K6" }));
        EXPECT_EQ(w.deviceManager.currentDevice(), nullptr);
        EXPECT_TRUE(readAll(listFile()).contains("K6"));
        EXPECT_FALSE(readAll(listFile()).contains("K5"));
    }
    // Removal must leave the window's timers running whether it was refused or carried out.
    EXPECT_TRUE(w.allTimersRunning());
}

const char kTaskRefusal[] = "K5 device is still used on task manager.";
const char kDropinRefusal[] = "K5 device is used as destination device for drop-in folder option.";

// A transfer holds the unit only while both its job and its step are unfinished. "Done " with the
// trailing space has to count as finished, just as "Done" does. In the last row a task and a
// checked drop-in folder both apply, and the single message must be the one about the folder,
// which fixes the order of the two checks.
INSTANTIATE_TEST_SUITE_P(Cases, RemoveUnit,
    ::testing::Values(RemoveCase { "Unused", "", "", "", 0, "" },
        RemoveCase { "PendingTransfer", "10.0.0.5", "Pending", "Pending", 0, kTaskRefusal },
        RemoveCase { "RunningTransfer", "10.0.0.5", "Running", "Running", 0, kTaskRefusal },
        RemoveCase { "StepDone", "10.0.0.5", "Running", "Done", 0, "" },
        RemoveCase { "StepDoneWithWarnings", "10.0.0.5", "Running", "Done ", 0, "" },
        RemoveCase { "StepFailed", "10.0.0.5", "Running", "Failed", 0, "" },
        RemoveCase { "JobDone", "10.0.0.5", "Done", "Pending", 0, "" },
        RemoveCase { "JobCancelled", "10.0.0.5", "Cancelled", "Running", 0, "" },
        RemoveCase { "OtherUnit", "10.0.0.6", "Running", "Running", 0, "" },
        RemoveCase { "CheckedDropin", "", "", "", 1, kDropinRefusal },
        RemoveCase { "UncheckedDropin", "", "", "", 2, "" },
        RemoveCase { "DropinBeforeTask", "10.0.0.5", "Running", "Running", 1, kDropinRefusal }),
    [](const auto &info) { return std::string(info.param.name); });

// The same removal reached through the menu action, answered with the second button: the unit
// stays current and nothing is saved.
TEST_F(DeviceEdit, NoKeepsTheUnit)
{
    PaneWindow &w = makeWindow();
    w.deviceManager.setCurrentDevice(addUnit(QStringLiteral("Hall"), QStringLiteral("K5"), 0, QStringLiteral("10.0.0.5")));
    ScriptedPrompts prompts;
    prompts.answer(1);
    w.trigger(w.action_Remove);
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_NE(w.deviceManager.currentDevice(), nullptr);
    EXPECT_FALSE(QFile::exists(listFile()));
    EXPECT_TRUE(w.allTimersRunning());
}

// Groups follow a stricter rule than units. The finished transfer to K6 no longer holds K6 itself,
// as the isDeviceUsedByTasks check shows, yet its group is refused, and without a question first.
TEST_F(DeviceEdit, GroupWithAFinishedTransferStays)
{
    PaneWindow &w = makeWindow();
    addUnit(QStringLiteral("Hall"), QStringLiteral("K5"), 0, QStringLiteral("10.0.0.5"));
    addUnit(QStringLiteral("Hall"), QStringLiteral("K6"), 0, QStringLiteral("10.0.0.6"));
    addTransferTask(QStringLiteral("10.0.0.6"), QStringLiteral("Done"), QStringLiteral("Done"));
    w.deviceManager.setCurrentGroup(w.deviceManager.findGroup(QStringLiteral("Hall")));
    EXPECT_FALSE(w.isDeviceUsedByTasks(w.deviceManager.findDeviceByName(QStringLiteral("K6"))));
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    w.click("pbRemove");
    EXPECT_EQ(prompts.texts(), QStringList({ "Hall group is used on task manager. Cannot remove group." }));
    EXPECT_EQ(w.deviceManager.groupCount(), 1);
    EXPECT_TRUE(w.allTimersRunning());
}

// For drop-in folders the group is asked about first and refused after the Yes, so two answers are
// queued. K1's folder is unchecked and does not count; the search has to go on to K3, whose folder
// is checked, and name that unit.
TEST_F(DeviceEdit, GroupWithADropinDestinationNamesTheUnit)
{
    PaneWindow &w = makeWindow();
    addUnit(QStringLiteral("Hall"), QStringLiteral("K1"), 0, QStringLiteral("10.0.0.1"));
    addUnit(QStringLiteral("Hall"), QStringLiteral("K2"), 0, QStringLiteral("10.0.0.2"));
    addUnit(QStringLiteral("Hall"), QStringLiteral("K3"), 0, QStringLiteral("10.0.0.3"));
    addDropin(QStringLiteral("10.0.0.1"), false);
    addDropin(QStringLiteral("10.0.0.3"), true);
    w.deviceManager.setCurrentGroup(w.deviceManager.findGroup(QStringLiteral("Hall")));
    ScriptedPrompts prompts;
    prompts.answer(0);
    prompts.answer(QMessageBox::Ok);
    w.click("pbRemove");
    EXPECT_EQ(prompts.texts(), QStringList({ "Are you sure you want to delete group Hall ?",
                                   "K3 device is used as destination device for drop-in folder option." }));
    EXPECT_EQ(w.deviceManager.groupCount(), 1);
    EXPECT_TRUE(w.allTimersRunning());
}

TEST_F(DeviceEdit, RemovingTheLastUnitStillWritesTheList)
{
    PaneWindow &w = makeWindow();
    w.deviceManager.setCurrentDevice(addUnit(QStringLiteral("Hall"), QStringLiteral("K5"), 0, QStringLiteral("10.0.0.5")));
    // Puts a file with K5 on disk first, so the comparison below proves that the emptied list has
    // replaced it and was not skipped.
    ASSERT_TRUE(w.saveDeviceList(listFile(), false));
    ScriptedPrompts prompts;
    prompts.answer(0);
    w.click("pbRemove");
    // Compared byte for byte: the group stays with an empty DEVICE block, and lines end in CR LF.
    EXPECT_EQ(readAll(listFile()), QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<GROUP>\r\n"
                                              "<param name=\"Hall\"/>\r\n<DEVICE>\r\n</DEVICE>\r\n</GROUP>\r\n"));

    // Then the group, the last one: the default group is written in its place.
    w.deviceManager.setCurrentGroup(w.deviceManager.findGroup(QStringLiteral("Hall")));
    prompts.answer(0);
    w.click("pbRemove");
    EXPECT_EQ(readAll(listFile()), QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<GROUP>\r\n"
                                              "<param name=\"Default\"/>\r\n<DEVICE>\r\n</DEVICE>\r\n</GROUP>\r\n"));
    // The default group goes into the file, but it does not become the current one.
    EXPECT_EQ(w.deviceManager.currentGroup(), nullptr);
}

// No group or unit is made current and no answer is queued, so the click must return without a
// prompt.
TEST_F(DeviceEdit, NothingSelectedNothingHappens)
{
    PaneWindow &w = makeWindow();
    addUnit(QStringLiteral("Hall"), QStringLiteral("K5"), 0, QStringLiteral("10.0.0.5"));
    ScriptedPrompts prompts;
    w.click("pbRemove");
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_EQ(w.deviceManager.groups[0].devices.size(), 1);
}

// One way of adding a unit: the window's database type, the device type of the units already
// there, what is selected beforehand, and the group the new unit must land in.
struct NewUnitCase {
    const char *name;
    const char *database;
    DeviceType type;
    // True selects the group Second; false selects unit B inside Second, and then the first group
    // is expected instead.
    bool groupSelected;
    const char *group;
};

class NewUnit : public DeviceEdit, public ::testing::WithParamInterface<NewUnitCase>
{
};

TEST_P(NewUnit, JoinsTheGroupAndIsPolled)
{
    const NewUnitCase &c = GetParam();
    PaneWindow &w = makeWindow();
    w.databaseType = QLatin1String(c.database);
    DeviceLink *link = startUnit(c.type == 4 ? tavrel::sim::UnitKind::CinemaControl : tavrel::sim::UnitKind::Korvel);
    ASSERT_NE(link, nullptr);
    w.deviceManager.unitUdpPort = sim(0).port();
    CDevice *first = addUnit(QStringLiteral("First"), QStringLiteral("A"), c.type, QStringLiteral("10.0.0.1"));
    addUnit(QStringLiteral("Second"), QStringLiteral("B"), c.type, QStringLiteral("10.0.0.2"));
    if (c.groupSelected)
        w.deviceManager.setCurrentGroup(w.deviceManager.findGroup(QStringLiteral("Second")));
    else
        w.deviceManager.setCurrentDevice(w.deviceManager.findDeviceByName(QStringLiteral("B")));
    (void)first;

    // No case uses type -2, so a dialog that never opened fails the type check below.
    DeviceType shownType = -2;
    QString shownGroup;
    // Registered before the click, because the dialog runs its own event loop and the click
    // returns only when it closes. The values are copied out here and checked afterwards.
    onModal<DglAddDevice>([&](DglAddDevice *dlg) {
        shownType = dlg->getDevice().type;
        shownGroup = dlg->cbGroup->currentText();
        dlg->edName->setText(QStringLiteral("New one"));
        dlg->sb1->setValue(127);
        dlg->sb2->setValue(0);
        dlg->sb3->setValue(0);
        dlg->sb4->setValue(1);
        // A disabled button ignores click(), so it is enabled by hand rather than relying on the
        // edits above to do it.
        dlg->pbAdd->setEnabled(true);
        dlg->pbAdd->click();
    });
    // The button and the menu action lead to the same.
    if (c.type == 4)
        w.trigger(w.action_New_device);
    else
        w.click("pbNewDevice");
    EXPECT_EQ(shownType, c.type);
    EXPECT_EQ(shownGroup, QLatin1String(c.group));
    CDevice *added = w.deviceManager.findDeviceByName(QStringLiteral("New one"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->group, QLatin1String(c.group));
    EXPECT_EQ(w.deviceManager.currentDevice(), added);
    // The link already open to that address is shared, not opened a second time.
    EXPECT_EQ(added->link, link);
    EXPECT_EQ(added->state, 1) << "polled once";
    EXPECT_GT(sim(0).requestCount(), 0u);
    EXPECT_TRUE(readAll(listFile()).contains("\"New one\"\tip=\"127.0.0.1\" group=\"" + QByteArray(c.group)));
    EXPECT_TRUE(treeItem(QStringLiteral("New one"))->isSelected());
    EXPECT_TRUE(w.allTimersRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, NewUnit,
    ::testing::Values(NewUnitCase { "KorvelIntoSelectedGroup", "Korvel", 0, true, "Second" },
        NewUnitCase { "UnitSelectedGoesToTheFirstGroup", "Korvel", 0, false, "First" },
        NewUnitCase { "CinemaServer", "DCP/PLX", 4, true, "Second" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeviceEdit, NetworkSettingsOfAZ4UnitOfferTheSerialPortOnly)
{
    PaneWindow &w = makeWindow();
    DeviceLink *link = startUnit(tavrel::sim::UnitKind::Z4);
    ASSERT_NE(link, nullptr);
    w.deviceManager.setCurrentDevice(addUnit(QStringLiteral("G"), QStringLiteral("Z"), 3, QStringLiteral("127.0.0.1"), link, 1));
    // Sets the polling position to the only unit, so that the poll after the dialog meets it.
    w.pollGroupIndex = 0;
    w.pollDeviceIndex = 0;
    // Both flags start at the opposite of what is expected, so the test also fails if the dialog
    // never opens.
    bool currentEnabled = true;
    bool serialChosen = false;
    onModal<DlgKorvelIpDetectionType>([&](DlgKorvelIpDetectionType *dlg) {
        currentEnabled = dlg->radioButton1->isEnabled();
        serialChosen = dlg->radioButton2->isChecked();
        screenshot(dlg, QStringLiteral("paneA_network_z4"));
        dlg->reject();
    });
    // Taken after the setup, so only requests caused by the action are counted.
    const quint64 before = sim(0).requestCount();
    w.trigger(w.action_IP_address);
    EXPECT_FALSE(currentEnabled);
    EXPECT_TRUE(serialChosen);
    EXPECT_GT(sim(0).requestCount(), before) << "connections polled after the dialog";
    EXPECT_TRUE(w.allTimersRunning());
}

// The counterpart of the Z4 test: for this unit the first choice is both enabled and already
// chosen.
TEST_F(DeviceEdit, NetworkSettingsOfAConnectedKorvelOfferTheCurrentDevice)
{
    PaneWindow &w = makeWindow();
    DeviceLink *link = startUnit();
    ASSERT_NE(link, nullptr);
    w.deviceManager.setCurrentDevice(addUnit(QStringLiteral("G"), QStringLiteral("K"), 0, QStringLiteral("127.0.0.1"), link, 1));
    bool currentChosen = false;
    onModal<DlgKorvelIpDetectionType>([&](DlgKorvelIpDetectionType *dlg) {
        currentChosen = dlg->radioButton1->isEnabled() && dlg->radioButton1->isChecked();
        dlg->reject();
    });
    w.trigger(w.action_IP_address);
    EXPECT_TRUE(currentChosen);
}

// Opened as the window opens it, on a unit that acknowledges the network
// reads without data: a failed read, and the unit's gateway is never
// written with the zeros of no reply.
TEST_F(DeviceEdit, NetworkReadsAnsweredWithAnAckAreFailedReads)
{
    PaneWindow &w = makeWindow();
    DeviceLink *link = startUnit();
    ASSERT_NE(link, nullptr);
    w.deviceManager.setCurrentDevice(addUnit(QStringLiteral("G"), QStringLiteral("K"), 0, QStringLiteral("127.0.0.1"), link, 1));
    // Both network reads are answered with a bare acknowledgement, which is a valid reply but
    // carries no address data.
    sim(0).setReply(QByteArray::fromHex("61BD01"), tavrel::sim::UnitSim::ack());
    sim(0).setReply(QByteArray::fromHex("61BD07"), tavrel::sim::UnitSim::ack());
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    prompts.answer(0);
    bool settingsShown = false;
    // Not expected to run. Should the settings open after all, this fills them in and presses OK,
    // so that a wrong write would show up in the frames checked below.
    onModal<DlgKorvelIp>([&](DlgKorvelIp *ip) {
        // What a user who types the unit's address and mask does.
        settingsShown = true;
        ip->sb_ip1->setValue(10);
        ip->sb_ip4->setValue(5);
        ip->sb_subnetMask1->setValue(255);
        ip->sb_subnetMask2->setValue(255);
        ip->sb_subnetMask3->setValue(255);
        QTest::mouseClick(ip->pbOk, Qt::LeftButton);
        if (ip->isVisible())
            ip->reject();
    });
    // Accepts the choice the dialog starts with, which for a connected Korvel is the current
    // device. The reject is there so that a dialog that stays open cannot block the test.
    onModal<DlgKorvelIpDetectionType>([&](DlgKorvelIpDetectionType *dlg) {
        QTest::mouseClick(dlg->pbOk, Qt::LeftButton);
        if (dlg->isVisible())
            dlg->reject();
    });
    w.trigger(w.action_IP_address);
    EXPECT_FALSE(settingsShown);
    ASSERT_FALSE(prompts.messages.isEmpty());
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Failed to get network settings."));
    for (const QByteArray &frame : sim(0).received()) {
        EXPECT_FALSE(frame.startsWith(QByteArray::fromHex("45BD08"))) << frame.toHex(' ').toStdString();
        EXPECT_FALSE(frame.startsWith(QByteArray::fromHex("49BD01"))) << frame.toHex(' ').toStdString();
    }
    // The last byte of the simulated gateway is still 1; zeros written from a missing reply would
    // have made it 0.
    EXPECT_EQ(sim(0).state().gateway[3], 1);
    EXPECT_TRUE(w.allTimersRunning());
}

TEST_F(DeviceEdit, SettingsOfAnOldKorvelShowTheFirmwareMessage)
{
    PaneWindow &w = makeWindow();
    CDevice *unit = addUnit(QStringLiteral("G"), QStringLiteral("K"), 0, QStringLiteral("10.0.0.1"), nullptr, 1);
    // The unit is connected but lacks the extended information; this is what leads to the firmware
    // message in place of the settings.
    unit->extendedInfo = false;
    w.deviceManager.setCurrentDevice(unit);
    bool shown = false;
    bool paused = false;
    onModal<DlgKorvelMsgFirmwareVersion>([&](DlgKorvelMsgFirmwareVersion *dlg) {
        shown = true;
        // Read while the dialog is open, since the timers run again once the action returns.
        paused = !w.deviceStatusTimer->isActive();
        dlg->reject();
    });
    w.trigger(w.action_Device_settings);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(paused);
    EXPECT_TRUE(w.allTimersRunning());
    EXPECT_TRUE(w.dlgKorvelSettings->isHidden());
}

TEST_F(DeviceEdit, Z4SettingsLoadWhenHiddenOrAnotherUnit)
{
    PaneWindow &w = makeWindow();
    DeviceLink *l1 = startUnit(tavrel::sim::UnitKind::Z4);
    DeviceLink *l2 = startUnit(tavrel::sim::UnitKind::Z4);
    ASSERT_TRUE(l1 && l2);
    CDevice *z1 = addUnit(QStringLiteral("G"), QStringLiteral("Z1"), 3, QStringLiteral("127.0.0.1"), l1, 1);
    CDevice *z2 = addUnit(QStringLiteral("G"), QStringLiteral("Z2"), 2, QStringLiteral("127.0.0.2"), l2, 1);
    z1->extendedInfo = z2->extendedInfo = true;
    // Counts the frames a simulator received whose second byte is C0 and whose first byte has 6 as
    // its high half: 61 C0 counts, 45 C0 does not. The casts matter where char is signed, as C0
    // would otherwise compare as -64. Frames of one byte are skipped before the second is read.
    const auto pageReads = [this](int i) {
        int n = 0;
        for (const QByteArray &f : sim(i).received())
            n += f.size() > 1 && static_cast<quint8>(f[1]) == 0xC0 && (static_cast<quint8>(f[0]) >> 4) == 6;
        return n;
    };

    w.deviceManager.setCurrentDevice(z1);
    w.click("pbDeviceSettings");
    EXPECT_TRUE(w.dlgZ4Settings->isVisible());
    // The baseline for the first unit: pressing again for the same unit must leave it equal, and
    // reopening after the dialog was closed must raise it.
    const int first = pageReads(0);
    EXPECT_GT(first, 0);
    screenshot(w.dlgZ4Settings, QStringLiteral("paneA_z4settings"));

    // Shown for the same unit: its pages stay.
    w.click("pbDeviceSettings");
    EXPECT_EQ(pageReads(0), first);

    // Another unit: its pages are read.
    w.deviceManager.setCurrentDevice(z2);
    w.click("pbDeviceSettings");
    EXPECT_GT(pageReads(1), 0);

    // Closed, then pressed again for the first unit.
    w.dlgZ4Settings->reject();
    w.deviceManager.setCurrentDevice(z1);
    w.click("pbDeviceSettings");
    EXPECT_GT(pageReads(0), first);
    EXPECT_TRUE(w.dlgKorvelSettings->isHidden());
}

TEST_F(DeviceEdit, FirmwareUpdateOfTheConnectedUnit)
{
    PaneWindow &w = makeWindow();
    // Set to a value of the test's own, to show that the dialog gets its port from the window.
    w.korvelFtpPort = 2121;
    CDevice *unit = addUnit(QStringLiteral("G"), QStringLiteral("K"), 0, QStringLiteral("10.0.0.8"), nullptr, 0);
    w.deviceManager.setCurrentDevice(unit);
    int shown = 0;
    onModal<DlgKorvelFirmwareUpdate>([&](DlgKorvelFirmwareUpdate *dlg) { ++shown; dlg->reject(); });
    w.trigger(w.action_Firmware_update);
    // Gives a dialog opened with a delay the time to appear before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(shown, 0) << "not connected";
    // The handler above was never used; it is dropped so that it cannot answer the dialogs of the
    // loop below.
    cancelModals();

    unit->state = 1;
    // The spy counts over both rounds, so the order matters: the rejected round must leave it at 0
    // and the accepted one brings it to 1. The other way round, the rejected round would still see
    // the 1.
    QSignalSpy pageRefresh(w.tabClip, &QTabWidget::currentChanged);
    for (bool accept : { false, true }) {
        QString address;
        quint16 port = 0;
        bool paused = false;
        onModal<DlgKorvelFirmwareUpdate>([&](DlgKorvelFirmwareUpdate *dlg) {
            address = dlg->deviceAddress;
            port = dlg->ftpPort;
            paused = !w.eventTimer->isActive();
            if (accept)
                dlg->accept();
            else
                dlg->reject();
        });
        w.trigger(w.action_Firmware_update);
        EXPECT_EQ(address, QStringLiteral("10.0.0.8"));
        EXPECT_EQ(port, 2121);
        EXPECT_TRUE(paused);
        EXPECT_TRUE(w.allTimersRunning());
        // Only new firmware makes the shown clip page read again.
        EXPECT_EQ(pageRefresh.count(), accept ? 1 : 0);
    }
}

} // namespace

} // namespace panea_deviceedit_test_unit
