// The device tree and list of the main window: the list read in up to ten
// tries, the tree filtered by the open database's type, the expand state
// kept across rebuilds, new and edited groups and units.

#include "panea_fixture.h"

#include "dialogs/device/dgladddevice.h"
#include "dialogs/device/dlgaddgroup.h"
#include "ui_dlgaddgroup.h"

#include <QElapsedTimer>
#include <QFile>

namespace panea_devicetree_test_unit {

using namespace paneA_test;
using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace
{

// A list file as the device list writes it (ISO 8859-1, CR LF).
QByteArray listBytes(const QByteArray &groups, const QByteArray &devices)
{
    // The group lines come first, then one DEVICE element with the units of all groups. Tests
    // compare whole files with this, so order, tabs and line ends all count.
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<GROUP>\r\n" + groups + "<DEVICE>\r\n" + devices
        + "</DEVICE>\r\n</GROUP>\r\n";
}

QByteArray groupLine(const char *name)
{
    return QByteArray("<param name=\"") + name + "\"/>\r\n";
}

QByteArray deviceLine(const char *name, const char *ip, const char *group, int type)
{
    // A tab follows the name, spaces part the rest. Values go in unescaped, so they must not hold
    // characters that XML reserves.
    return QByteArray("<param name=\"") + name + "\"\tip=\"" + ip + "\" group=\"" + group + "\" type=\""
        + QByteArray::number(type) + "\" login=\"\" password=\"\"/>\r\n";
}

class DeviceTree : public PaneTest
{
};

// The result also picks the retry pause and the time limit in the test; tree is what is shown
// after the load, whether or not it worked.
struct LoadCase {
    const char *name;
    QByteArray file; // empty: no file
    bool result;
    QStringList tree;
};

class DeviceListLoad : public DeviceTree, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(DeviceListLoad, TenTries)
{
    const LoadCase &c = GetParam();
    PaneWindow &w = makeWindow();
    // Long pauses where none may happen, short ones where ten must.
    w.deviceListRetryMs = c.result ? 2000 : 20;
    if (!c.file.isEmpty()) {
        ASSERT_TRUE(writeAll(listFile(), c.file));
    }
    // Started after the file is written, so only the load is timed. At 2000 ms a single pause
    // breaks the limit for a good file; at 20 ms ten pauses add up to the 200 ms that a failed
    // load must at least take.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(w.loadDeviceList(), c.result);
    // A failed read sleeps after each of its ten tries; a good one not at all.
    if (c.result) {
        EXPECT_LT(clock.elapsed(), 2000);
    } else {
        EXPECT_GE(clock.elapsed(), 10 * 20);
    }
    // A failed load must still leave something to show: the group Default without units.
    w.fillDeviceTree();
    EXPECT_EQ(treeText(), c.tree);
}

// CutShort ends inside a tag, so the file exists but cannot be parsed. It is retried like a
// missing one and gives the same tree.
INSTANTIATE_TEST_SUITE_P(Files, DeviceListLoad,
    ::testing::Values(LoadCase { "TwoGroups",
                          listBytes(groupLine("Default") + groupLine("Studio"),
                              deviceLine("K1", "10.0.0.1", "Default", 0) + deviceLine("Z", "10.0.0.2", "Studio", 3)),
                          true, { "Default: K1", "Studio: Z" } },
        LoadCase { "Missing", QByteArray(), false, { "Default:" } },
        LoadCase { "CutShort", "<?xml version=\"1.0\"?>\r\n<GROUP>\r\n<param name=\"A\"", false, { "Default:" } }),
    [](const auto &info) { return std::string(info.param.name); });

struct FilterCase {
    const char *name;
    const char *database;
    bool displayAll;
    QStringList tree;
};

class DeviceFilter : public DeviceTree, public ::testing::WithParamInterface<FilterCase>
{
};

TEST_P(DeviceFilter, ShowsUnitsOfTheDatabaseType)
{
    const FilterCase &c = GetParam();
    PaneWindow &w = makeWindow();
    w.databaseType = QLatin1String(c.database);
    const struct {
        const char *name;
        DeviceType type;
    } units[] = { { "K", 0 }, { "ZU", 2 }, { "ZH", 3 }, { "S", 4 }, { "V", 5 }, { "Q", 6 } };
    for (const auto &u : units)
        addUnit(QStringLiteral("All"), QLatin1String(u.name), u.type, QStringLiteral("10.0.0.%1").arg(u.type + 1));
    // The check mark is the reverse of displayAll. setChecked signals nothing if the mark already
    // stands that way; the two toggles below run the slot for certain and end in the state set
    // here.
    w.action_Display_only_devices_compatible_with_database->setChecked(!c.displayAll);
    // The slot runs on every change of the check mark; force one run.
    w.action_Display_only_devices_compatible_with_database->toggle();
    w.action_Display_only_devices_compatible_with_database->toggle();
    EXPECT_EQ(globalSettings().displayAllDevice(), c.displayAll);
    // A separate QSettings object shows that the value reached the stored settings, as the text 1
    // or 0.
    EXPECT_EQ(QSettings(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication))
                  .value(QStringLiteral("/settings/DisplayAllDevice"))
                  .toString(),
        c.displayAll ? QStringLiteral("1") : QStringLiteral("0"));
    EXPECT_EQ(treeText(), c.tree);
}

// Either Z4 name shows both type 2 and type 3, while the other names match one type. V turns up
// only in AllShown, where the database type no longer matters.
INSTANTIATE_TEST_SUITE_P(Types, DeviceFilter,
    ::testing::Values(FilterCase { "KorvelOnly", "Korvel", false, { "All: K" } },
        FilterCase { "BothZ4ForZ4HD", "Z4_HD", false, { "All: ZU ZH" } },
        FilterCase { "BothZ4ForZ4Uncompressed", "Z4_UNCOMPRESSED", false, { "All: ZU ZH" } },
        FilterCase { "CinemaServer", "DCP/PLX", false, { "All: S" } },
        FilterCase { "Qrt", "QRT", false, { "All: Q" } },
        FilterCase { "AllShown", "Korvel", true, { "All: K ZU ZH S V Q" } }),
    [](const auto &info) { return std::string(info.param.name); });

// K1 and Hall are closed, K2 is opened and Studio is left alone, so both states are checked for
// units and for groups. A rebuild replaces the items, so the state has to be kept by name and not
// by item.
TEST_F(DeviceTree, CollapsedItemsStayCollapsedAcrossRebuilds)
{
    PaneWindow &w = makeWindow();
    addUnit(QStringLiteral("Studio"), QStringLiteral("K1"), 0, QStringLiteral("10.0.0.1"));
    addUnit(QStringLiteral("Studio"), QStringLiteral("K2"), 0, QStringLiteral("10.0.0.2"));
    addUnit(QStringLiteral("Hall"), QStringLiteral("K3"), 0, QStringLiteral("10.0.0.3"));
    w.fillDeviceTree();
    w.twDevice->expandItem(treeItem(QStringLiteral("K1")));
    w.twDevice->expandItem(treeItem(QStringLiteral("K2")));
    w.twDevice->collapseItem(treeItem(QStringLiteral("K1")));
    w.twDevice->collapseItem(treeItem(QStringLiteral("Hall")));
    // A tree item whose names match nothing changes nothing.
    QTreeWidgetItem stray(QStringList { QStringLiteral("Nowhere") });
    w.rememberDeviceExpandState(&stray, false);

    // Two toggles rebuild the tree and bring the filter back to where it was. The items are then
    // looked up anew, as the old ones are gone.
    w.action_Display_only_devices_compatible_with_database->toggle();
    w.action_Display_only_devices_compatible_with_database->toggle();
    ASSERT_NE(treeItem(QStringLiteral("K1")), nullptr);
    EXPECT_FALSE(treeItem(QStringLiteral("K1"))->isExpanded());
    EXPECT_TRUE(treeItem(QStringLiteral("K2"))->isExpanded());
    EXPECT_FALSE(treeItem(QStringLiteral("Hall"))->isExpanded());
    EXPECT_TRUE(treeItem(QStringLiteral("Studio"))->isExpanded());
}

TEST_F(DeviceTree, NewGroupIsSelectedAndSaved)
{
    PaneWindow &w = makeWindow();
    addUnit(QStringLiteral("Default"), QStringLiteral("K1"), 0, QStringLiteral("10.0.0.1"));
    w.deviceManager.setCurrentDevice(w.deviceManager.findDeviceByName(QStringLiteral("K1")));
    bool timersPaused = false;
    // Set up before the click, because the click does not return until the modal dialog is closed.
    // The timer is checked in here since it is paused only while the dialog is open.
    onModal<DlgAddGroup>([&](DlgAddGroup *dlg) {
        timersPaused = !w.connectionTimer->isActive();
        dlg->form()->edName->setText(QStringLiteral("Hall 2"));
        dlg->form()->pbModify->click();
    });
    w.click("pbNewGroup");
    EXPECT_TRUE(timersPaused);
    EXPECT_TRUE(w.allTimersRunning());
    // Making the new group current clears the current unit, so K1, set above, is no longer it.
    EXPECT_EQ(w.deviceManager.currentDevice(), nullptr);
    ASSERT_NE(w.deviceManager.currentGroup(), nullptr);
    EXPECT_EQ(w.deviceManager.currentGroup()->name, QStringLiteral("Hall 2"));
    EXPECT_EQ(treeText(), QStringList({ "Default: K1", "Hall 2:" }));
    EXPECT_TRUE(treeItem(QStringLiteral("Hall 2"))->isSelected());
    EXPECT_EQ(readAll(listFile()),
        listBytes(groupLine("Default") + groupLine("Hall 2"), deviceLine("K1", "10.0.0.1", "Default", 0)));

    // Cancelled: nothing changes.
    onModal<DlgAddGroup>([](DlgAddGroup *dlg) { dlg->form()->pbCancel->click(); });
    // Opened by the menu action this time instead of the button; the count stays at 2.
    w.trigger(w.action_New_group);
    EXPECT_EQ(w.deviceManager.groupCount(), 2);
}

// The file ties a unit to its group by name alone, so a rename that missed the units would leave
// them naming a group that is gone. K0 shows that other groups stay as they are.
TEST_F(DeviceTree, GroupRenameCarriesIntoItsUnits)
{
    PaneWindow &w = makeWindow();
    addUnit(QStringLiteral("Default"), QStringLiteral("K0"), 0, QStringLiteral("10.0.0.9"));
    addUnit(QStringLiteral("Studio"), QStringLiteral("K1"), 0, QStringLiteral("10.0.0.1"));
    addUnit(QStringLiteral("Studio"), QStringLiteral("S2"), 4, QStringLiteral("10.0.0.2"));
    // With a group current and no unit, Edit opens the group dialog instead of the unit dialog.
    w.deviceManager.setCurrentGroup(w.deviceManager.findGroup(QStringLiteral("Studio")));
    onModal<DlgAddGroup>([](DlgAddGroup *dlg) {
        dlg->form()->edName->setText(QStringLiteral("Booth"));
        dlg->form()->pbModify->click();
    });
    w.trigger(w.action_Edit);
    EXPECT_EQ(treeText(), QStringList({ "Default: K0", "Booth: K1 S2" }));
    for (const CDevice &d : w.deviceManager.findGroup(QStringLiteral("Booth"))->devices)
        EXPECT_EQ(d.group, QStringLiteral("Booth"));
    EXPECT_EQ(readAll(listFile()),
        listBytes(groupLine("Default") + groupLine("Booth"),
            deviceLine("K0", "10.0.0.9", "Default", 0) + deviceLine("K1", "10.0.0.1", "Booth", 0)
                + deviceLine("S2", "10.0.0.2", "Booth", 4)));
    // Read back, every unit is still in its group.
    DeviceManager again;
    // A fresh manager starts without these units, so what it finds comes from the file.
    ASSERT_TRUE(again.load(listFile()));
    ASSERT_NE(again.findGroup(QStringLiteral("Booth")), nullptr);
    EXPECT_EQ(again.findGroup(QStringLiteral("Booth"))->devices.size(), 2);
}

// Nothing is saved before the first click, so the file compared after the cancel was written by
// the cancelled edit, still with the old name.
TEST_F(DeviceTree, EditUnitTakesTheDialogsRecordEvenWhenCancelledTheListIsSaved)
{
    PaneWindow &w = makeWindow();
    addUnit(QStringLiteral("Default"), QStringLiteral("K1"), 0, QStringLiteral("10.0.0.1"));
    w.deviceManager.setCurrentDevice(w.deviceManager.findDeviceByName(QStringLiteral("K1")));
    onModal<DglAddDevice>([](DglAddDevice *dlg) {
        dlg->edName->setText(QStringLiteral("Korvel One"));
        dlg->pbCancel->click();
    });
    w.click("pbEdit");
    EXPECT_EQ(treeText(), QStringList({ "Default: K1" }));
    EXPECT_EQ(readAll(listFile()), listBytes(groupLine("Default"), deviceLine("K1", "10.0.0.1", "Default", 0)));

    onModal<DglAddDevice>([](DglAddDevice *dlg) {
        dlg->edName->setText(QStringLiteral("Korvel One"));
        // click() does nothing on a disabled button, so it is enabled by hand first.
        dlg->pbAdd->setEnabled(true);
        dlg->pbAdd->click();
    });
    w.click("pbEdit");
    EXPECT_EQ(treeText(), QStringList({ "Default: Korvel One" }));
    EXPECT_EQ(readAll(listFile()),
        listBytes(groupLine("Default"), deviceLine("Korvel One", "10.0.0.1", "Default", 0)));
    ASSERT_NE(w.deviceManager.currentDevice(), nullptr);
    EXPECT_EQ(w.deviceManager.currentDevice()->name, QStringLiteral("Korvel One"));
}

// With neither a unit nor a group current no dialog is expected, so no handler is set up. Unlike a
// cancelled edit this must not write the list, and the timers must not be left paused.
TEST_F(DeviceTree, EditWithNothingSelectedWritesNothing)
{
    PaneWindow &w = makeWindow();
    addUnit(QStringLiteral("Default"), QStringLiteral("K1"), 0, QStringLiteral("10.0.0.1"));
    w.click("pbEdit");
    EXPECT_FALSE(QFile::exists(listFile()));
    EXPECT_TRUE(w.allTimersRunning());
}

} // namespace

} // namespace panea_devicetree_test_unit
