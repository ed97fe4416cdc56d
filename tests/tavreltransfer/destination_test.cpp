// The transfer dock: units offered per database type, ticks stored into the
// selected sources, apply to all, schedule, timecode offset typing, and the
// tree rebuilt after a connection poll against a simulated unit.

#include "todest_fixture.h"

#include "devices/devlink.h"
#include "devices/comport.h"
#include "sim/unit/unit_sim.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTest>

namespace destination_test {

using todest_fixture::addUnit;
using todest_fixture::unitItem;
using todest_fixture::unitNames;

// One unit of every type (and one not identified) in two groups.
void fillEveryType(DeviceManager &devices)
{
    addUnit(devices, QStringLiteral("Hall"), QStringLiteral("korvel"), QStringLiteral("10.0.0.1"),
        todest_fixture::kKorvel, 1);
    addUnit(devices, QStringLiteral("Hall"), QStringLiteral("z4u"), QStringLiteral("10.0.0.2"),
        todest_fixture::kZ4Uncompressed, 1);
    // State 0 makes this unit not connected, which the tests on lost ticks and on the apply button
    // rely on.
    addUnit(devices, QStringLiteral("Hall"), QStringLiteral("z4hd"), QStringLiteral("10.0.0.3"), todest_fixture::kZ4Hd,
        0);
    addUnit(devices, QStringLiteral("Booth"), QStringLiteral("dcp"), QStringLiteral("10.0.0.4"), todest_fixture::kDcp,
        1);
    addUnit(devices, QStringLiteral("Booth"), QStringLiteral("vest"), QStringLiteral("10.0.0.5"),
        todest_fixture::kVestaline, 1);
    addUnit(devices, QStringLiteral("Booth"), QStringLiteral("qrt"), QStringLiteral("10.0.0.6"), todest_fixture::kQrt,
        1);
    // Type -1 stands for a unit not identified. It is offered only under a database type that
    // filters nothing, such as "Elsewhere".
    addUnit(devices, QStringLiteral("Booth"), QStringLiteral("mystery"), QStringLiteral("10.0.0.7"), -1, 0);
}

struct UnitListCase {
    const char *dbType;
    // Names in tree order, the groups in the order they were added and the units likewise within
    // each.
    QStringList units;
};

class UnitsPerDatabaseType : public ttsources_fixture::WindowTest,
                             public ::testing::WithParamInterface<UnitListCase>
{
};

// Besides the names, this pins down the shape of the tree: groups on top, units below them, and
// two information rows under each unit.
TEST_P(UnitsPerDatabaseType, TreeListsTheUnitsThatSuitTheDatabase)
{
    fillEveryType(window->m_deviceManager);
    // The type has to be set before the tree is filled, because the filter is applied while the
    // tree is built.
    window->m_dbManager.setDbType(QString::fromLatin1(GetParam().dbType));
    window->fillUnitsTree();
    EXPECT_EQ(unitNames(window->lvUnits), GetParam().units);
    // Both groups stay even when one has no suitable unit: for "QRT" the Hall group is empty.
    ASSERT_EQ(window->lvUnits->topLevelItemCount(), 2);
    EXPECT_EQ(window->lvUnits->topLevelItem(0)->text(0), QStringLiteral("Hall"));
    for (const QString &name : GetParam().units) {
        QTreeWidgetItem *item = unitItem(window->lvUnits, name);
        ASSERT_NE(item, nullptr);
        // The flags are compared exactly, so a unit can be ticked but not selected.
        EXPECT_EQ(item->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled) << name.toStdString();
        EXPECT_EQ(item->checkState(0), Qt::Unchecked);
        ASSERT_EQ(item->childCount(), 2);
        // The two rows below a unit hold its address and its type name. They are disabled, so they
        // cannot be taken for units to tick.
        EXPECT_FALSE(item->child(0)->flags() & Qt::ItemIsEnabled);
        EXPECT_FALSE(item->child(1)->flags() & Qt::ItemIsEnabled);
    }
}

// Both Z4 database types accept both kinds of Z4 unit, while the other known types accept only
// their own. A type without a rule gets the full list.
const UnitListCase kUnitListCases[] = {
    { "Z4_HD", { "z4u", "z4hd" } },
    { "Z4_UNCOMPRESSED", { "z4u", "z4hd" } },
    { "Korvel", { "korvel" } },
    { "DCP/PLX", { "dcp" } },
    { "Vestaline", { "vest" } },
    { "QRT", { "qrt" } },
    { "Elsewhere", { "korvel", "z4u", "z4hd", "dcp", "vest", "qrt", "mystery" } },
};

INSTANTIATE_TEST_SUITE_P(Cases, UnitsPerDatabaseType, ::testing::ValuesIn(kUnitListCases),
    [](const ::testing::TestParamInfo<UnitListCase> &info) {
        // Test names may not hold a slash, so "DCP/PLX" becomes "DCPPLX".
        QString name = QString::fromLatin1(info.param.dbType);
        name.remove(QLatin1Char('/'));
        return name.toStdString();
    });

class DeviceListFile : public ttsources_fixture::WindowTest
{
};

TEST_F(DeviceListFile, UnitsComeFromTheListFileOfTheSettings)
{
    const QString path = globalSettings().deviceListFile();
    // The settings only give the path, so its folder is created before the file is written.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    // Two units in one group differ in type: "left" with type 4 must be listed, "old" with type 0
    // must not.
    ASSERT_TRUE(tavrel::test::writeAll(path,
        QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<GROUP>\r\n<param name=\"Booth\"/>\r\n"
                   "<DEVICE>\r\n<param name=\"left\" ip=\"10.1.1.1\" group=\"Booth\" type=\"4\"/>\r\n"
                   "<param name=\"old\" ip=\"10.1.1.2\" group=\"Booth\" type=\"0\"/>\r\n"
                   "</DEVICE>\r\n</GROUP>\r\n")));
    ASSERT_TRUE(window->loadDeviceList());
    window->fillUnitsTree();
    ASSERT_EQ(window->lvUnits->topLevelItemCount(), 1);
    EXPECT_EQ(window->lvUnits->topLevelItem(0)->text(0), QStringLiteral("Booth"));
    EXPECT_EQ(unitNames(window->lvUnits), QStringList { QStringLiteral("left") });
    QTreeWidgetItem *left = unitItem(window->lvUnits, QStringLiteral("left"));
    ASSERT_EQ(left->childCount(), 2);
    EXPECT_EQ(left->child(0)->text(0), QStringLiteral("10.1.1.1"));
    // The number 4 from the file is shown as the name of the type.
    EXPECT_EQ(left->child(1)->text(0), QStringLiteral("DCP/PLX"));
}

TEST_F(DeviceListFile, UnreadableListLeavesTheDefaultGroupWithoutUnits)
{
    const QString path = globalSettings().deviceListFile();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    // The XML stops inside a tag, so parsing fails. The tree is filled all the same, to show that
    // a failed load leaves the window usable.
    ASSERT_TRUE(tavrel::test::writeAll(path, QByteArray("<GROUP><param name=\"Bad\"")));
    EXPECT_FALSE(window->loadDeviceList());
    window->fillUnitsTree();
    EXPECT_TRUE(unitNames(window->lvUnits).isEmpty());
}

// Shared start for the dock tests: seven units in two groups, and three sources clip0 to clip2,
// ticked but neither selected nor current. Each test then selects and makes current what it needs.
class Destination : public ttsources_fixture::WindowTest
{
protected:
    void SetUp() override
    {
        // The base class comes first, since the lines after it use the window.
        ttsources_fixture::WindowTest::SetUp();
        window->m_qsMode = QStringLiteral("-db_sendto");
        window->twSrcList->setSelectionMode(QAbstractItemView::ExtendedSelection);
        fillEveryType(window->m_deviceManager);
        // A type without a filter keeps all seven units in the tree, so a test can reach any of
        // them by name.
        window->m_dbManager.setDbType(QStringLiteral("Elsewhere"));
        window->fillUnitsTree();
        for (int i = 0; i < 3; ++i)
            addStartSource(media + QStringLiteral("/clip%1.mov").arg(i));
        for (CMySource *s : window->m_listSources)
            s->listItem->setCheckState(0, Qt::Checked);
    }

    // Stands in for a mouse click: it sets the tick and then calls the slot, which a change made
    // from code would not trigger. A failed assertion in here leaves only this helper, not the
    // test.
    void tick(const QString &unit, Qt::CheckState state = Qt::Checked)
    {
        QTreeWidgetItem *item = unitItem(window->lvUnits, unit);
        ASSERT_NE(item, nullptr);
        item->setCheckState(0, state);
        window->on_lvUnits_itemClicked(item, 0);
    }

    // Sets the index directly and refreshes the dock alone. Showing a source overwrites the ticks
    // in the tree, so call this before ticking units.
    void makeCurrent(int index)
    {
        window->m_iCurrentSource = index;
        window->showDestinationSettings();
    }
};

TEST_F(Destination, UnconnectedUnitsLoseTheirTickAndSelectedSourcesShareTheList)
{
    window->m_listSources[0]->listItem->setSelected(true);
    window->m_listSources[2]->listItem->setSelected(true);
    // Selected but not ticked: left alone.
    window->m_listSources[1]->listItem->setCheckState(0, Qt::Unchecked);
    makeCurrent(0);
    // These two ticks are set without a click. The click on korvel that follows then has to handle
    // the whole tree, not just the item clicked.
    unitItem(window->lvUnits, QStringLiteral("z4hd"))->setCheckState(0, Qt::Checked); // not connected
    unitItem(window->lvUnits, QStringLiteral("dcp"))->setCheckState(0, Qt::Checked);
    tick(QStringLiteral("korvel"));

    // The list follows the tree and not the order of ticking: korvel is ticked last but comes
    // first.
    const QStringList expected { QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.4") };
    EXPECT_EQ(window->m_listSources[0]->transfer.destinations, expected);
    EXPECT_EQ(window->m_listSources[2]->transfer.destinations, expected);
    EXPECT_TRUE(window->m_listSources[1]->transfer.destinations.isEmpty());
    // The tick is removed from the tree too, so the dock does not show a unit that was not stored.
    EXPECT_EQ(unitItem(window->lvUnits, QStringLiteral("z4hd"))->checkState(0), Qt::Unchecked);

    // Taking a tick off shrinks the list again.
    tick(QStringLiteral("korvel"), Qt::Unchecked);
    // The list is built anew from the ticks at each click, so only dcp is left.
    EXPECT_EQ(window->m_listSources[0]->transfer.destinations, QStringList { QStringLiteral("10.0.0.4") });
}

TEST_F(Destination, ClickWithoutCurrentSourceChangesNothing)
{
    window->m_listSources[0]->listItem->setSelected(true);
    // The source is selected and ticked, so the missing current source is the only thing that can
    // stop the click.
    window->m_iCurrentSource = -1;
    tick(QStringLiteral("korvel"));
    EXPECT_TRUE(window->m_listSources[0]->transfer.destinations.isEmpty());
}

TEST_F(Destination, ApplyToAllGivesEveryTickedUnitAndKeepsEachSchedule)
{
    const QDateTime later = QDateTime::currentDateTime().addDays(2);
    // A null unit list leaves the stored units alone, so only the schedule of this source is set.
    window->m_listSources[1]->setSchedule(true, &later, nullptr);
    makeCurrent(0);
    // The apply button tests no connection.
    unitItem(window->lvUnits, QStringLiteral("z4hd"))->setCheckState(0, Qt::Checked);
    unitItem(window->lvUnits, QStringLiteral("qrt"))->setCheckState(0, Qt::Checked);
    // Read before the button is clicked, to prove that the first source keeps its own date even
    // though it is not scheduled.
    const QDateTime firstBefore = window->m_listSources[0]->transfer.schedule;
    window->pbApplySelectiontoAll->click();

    // The address of z4hd is in the list although that unit is not connected, unlike after a click
    // in the tree. No source was selected either, so the button does not depend on the selection.
    const QStringList expected { QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.6") };
    for (CMySource *s : window->m_listSources)
        EXPECT_EQ(s->transfer.destinations, expected);
    EXPECT_FALSE(window->m_listSources[0]->transfer.scheduled);
    // Dates are compared in whole seconds here, so a loss of milliseconds on the way does not
    // count as a change.
    EXPECT_EQ(window->m_listSources[0]->transfer.schedule.toSecsSinceEpoch(), firstBefore.toSecsSinceEpoch());
    EXPECT_TRUE(window->m_listSources[1]->transfer.scheduled);
    EXPECT_EQ(window->m_listSources[1]->transfer.schedule.toSecsSinceEpoch(), later.toSecsSinceEpoch());
}

TEST_F(Destination, ShowingASourceTicksExactlyItsUnits)
{
    const QStringList units { QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.6") };
    const QDateTime when = QDateTime::currentDateTime().addDays(1);
    // The source is filled directly and not through the dock, so the checks below test only the
    // way from source to widgets.
    window->m_listSources[1]->setSchedule(true, &when, &units);
    makeCurrent(1);
    // All seven units are checked, so a tick too many is found as well as one missing.
    for (const char *name : { "korvel", "z4u", "z4hd", "dcp", "vest", "qrt", "mystery" }) {
        const QString unit = QString::fromLatin1(name);
        const bool wanted = unit == QLatin1String("z4u") || unit == QLatin1String("qrt");
        EXPECT_EQ(unitItem(window->lvUnits, unit)->checkState(0), wanted ? Qt::Checked : Qt::Unchecked) << name;
    }
    EXPECT_TRUE(window->cbSchedule->isChecked());
    EXPECT_TRUE(window->EdDateTime->isEnabled());
    EXPECT_EQ(window->EdDateTime->dateTime().toSecsSinceEpoch(), when.toSecsSinceEpoch());

    // Going to a source without units or schedule must clear what the previous one left in the
    // dock.
    makeCurrent(0);
    EXPECT_EQ(unitItem(window->lvUnits, QStringLiteral("z4u"))->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(window->cbSchedule->isChecked());
    EXPECT_FALSE(window->EdDateTime->isEnabled());
}

TEST_F(Destination, ScheduleBoxGoesToSelectedTickedSourcesAndTheDateOnlyToTheCurrent)
{
    window->m_listSources[0]->listItem->setSelected(true);
    window->m_listSources[1]->listItem->setSelected(true);
    const QStringList units { QStringLiteral("10.0.0.1") };
    // The second source gets a unit of its own, to show that the schedule box does not copy the
    // current source's empty list over it.
    window->m_listSources[1]->setSchedule(false, nullptr, &units);
    makeCurrent(0);
    window->cbSchedule->click();
    EXPECT_TRUE(window->EdDateTime->isEnabled());
    EXPECT_TRUE(window->m_listSources[0]->transfer.scheduled);
    EXPECT_TRUE(window->m_listSources[1]->transfer.scheduled);
    EXPECT_EQ(window->m_listSources[1]->transfer.destinations, units) << "the unit list stays";
    // The third source is ticked but not selected, so it is passed over.
    EXPECT_FALSE(window->m_listSources[2]->transfer.scheduled);

    const QDateTime when = QDateTime::currentDateTime().addDays(3);
    // A changed date emits the widget's signal at once, so no further step is needed to store it.
    window->EdDateTime->setDateTime(when);
    EXPECT_EQ(window->m_listSources[0]->transfer.schedule.toSecsSinceEpoch(), when.toSecsSinceEpoch());
    EXPECT_NE(window->m_listSources[1]->transfer.schedule.toSecsSinceEpoch(), when.toSecsSinceEpoch());
}

struct OffsetCase {
    const char *name;
    int dropFrame;
    const char *typed;
    const char *shown;
};

class OffsetTyping : public Destination, public ::testing::WithParamInterface<OffsetCase>
{
};

TEST_P(OffsetTyping, SeparatorsFollowTheTimecodeKind)
{
    // The drop-frame flag has to be in place before the source is shown and the text is set, as it
    // decides the separator before the frames.
    window->m_listSources[0]->mediaInfo(0).timecode_drop = GetParam().dropFrame;
    makeCurrent(0);
    window->leTCOffset->setText(QString::fromLatin1(GetParam().typed));
    EXPECT_EQ(window->leTCOffset->text(), QString::fromLatin1(GetParam().shown));
}

// Only the separator before the frames changes: a semicolon for flag 1, a comma for any other
// value tried, 7 included. What was typed there, even "#", makes no difference.
const OffsetCase kOffsetCases[] = {
    { "NonDropComma", 0, "01:02:03:04", "01:02:03,04" },
    { "DropSemicolon", 1, "01:02:03:04", "01:02:03;04" },
    { "DropFromComma", 1, "01:02:03,04", "01:02:03;04" },
    { "NonDropFromSemicolon", 0, "10:20:30;15", "10:20:30,15" },
    { "OtherFlagIsNonDrop", 7, "01:02:03#04", "01:02:03,04" },
};

INSTANTIATE_TEST_SUITE_P(Cases, OffsetTyping, ::testing::ValuesIn(kOffsetCases),
    [](const ::testing::TestParamInfo<OffsetCase> &info) { return std::string(info.param.name); });

TEST_F(Destination, OffsetShownAtOnceButStoredOnlyWhenEditingFinishes)
{
    window->m_listSources[0]->mediaInfo(0).timecode_drop = 0;
    // The offset box is usable only while the source has a unit.
    const QStringList units { QStringLiteral("10.0.0.1") };
    // The source's own date is handed back to setSchedule, so the call changes nothing but the
    // units.
    const QDateTime when = window->m_listSources[0]->transfer.schedule;
    window->m_listSources[0]->setSchedule(false, &when, &units);
    makeCurrent(0);
    // The field shows the comma while the stored text keeps its colon: showing an offset does not
    // rewrite it.
    EXPECT_EQ(window->leTCOffset->text(), QStringLiteral("00:00:00,00"));
    EXPECT_EQ(window->m_listSources[0]->transfer.z4Offset, QStringLiteral("00:00:00:00"));
    EXPECT_FALSE(window->leTCOffset->isEnabled());

    // A unit alone does not open the field; its own box must be ticked as well.
    window->cbTimeCodeOffset->click();
    EXPECT_TRUE(window->m_listSources[0]->transfer.z4OffsetSet);
    EXPECT_TRUE(window->leTCOffset->isEnabled());

    window->leTCOffset->setText(QStringLiteral("00:00:12:05"));
    // The new text is already in the field but the source still has the old offset. The signal
    // sent next stores it, in the form with the comma.
    EXPECT_EQ(window->m_listSources[0]->transfer.z4Offset, QStringLiteral("00:00:00:00"));
    emit window->leTCOffset->editingFinished();
    EXPECT_EQ(window->m_listSources[0]->transfer.z4Offset, QStringLiteral("00:00:12,05"));
    EXPECT_TRUE(window->m_listSources[0]->transfer.z4OffsetSet);
}

struct TypedOffsetCase {
    const char *name;
    int dropFrame;
    const char *keys;
    // The stored form has the separator of the timecode kind, so "01020304" is expected as
    // "01:02:03,04".
    const char *stored; // null: refused, the earlier offset stays
};

class OffsetKeys : public Destination, public ::testing::WithParamInterface<TypedOffsetCase>
{
};

// Keys typed into the offset field of a 25 fps source, then Return.
TEST_P(OffsetKeys, TypedValueIsStoredOrRefused)
{
    CMySource *source = window->m_listSources[0];
    source->mediaInfo(0).timecode_drop = GetParam().dropFrame;
    // Drop-frame rows run at 30000/1001, about 29.97 frames per second, since dropped labels
    // belong to that rate; the others run at 25.
    source->mediaInfo(0).frame_rate_num = GetParam().dropFrame == 1 ? 30000 : 25;
    source->mediaInfo(0).frame_rate_den = GetParam().dropFrame == 1 ? 1001 : 1;
    const QStringList units { QStringLiteral("10.0.0.1") };
    const QDateTime when = source->transfer.schedule;
    source->setSchedule(false, &when, &units);
    // A nonzero earlier offset, so that a refused entry can be told from one reset to zero.
    source->setZ4Offset(true, QStringLiteral("00:00:05:00"));
    makeCurrent(0);
    // Key events and focus need a visible window, which the other offset tests do without.
    window->show();
    ASSERT_TRUE(window->leTCOffset->isEnabled());
    window->leTCOffset->setFocus();
    // Home puts the cursor at the start, so the keys fill the field from the hours on.
    QTest::keyClick(window->leTCOffset, Qt::Key_Home);
    QTest::keyClicks(window->leTCOffset, QString::fromLatin1(GetParam().keys));
    if (!GetParam().stored)
        prompts.answer(QMessageBox::Ok);
    // Return ends the editing, and a refused value opens its warning during this very call. That
    // is why the answer had to be queued before it.
    QTest::keyClick(window->leTCOffset, Qt::Key_Return);
    if (GetParam().stored) {
        EXPECT_EQ(source->transfer.z4Offset, QString::fromLatin1(GetParam().stored));
        EXPECT_TRUE(prompts.messages.isEmpty());
    } else {
        EXPECT_EQ(source->transfer.z4Offset, QStringLiteral("00:00:05:00"));
        // After a refusal the field goes back to the earlier offset, shown with the separator of
        // the source's timecode kind.
        EXPECT_EQ(window->leTCOffset->text(),
            GetParam().dropFrame == 1 ? QStringLiteral("00:00:05;00") : QStringLiteral("00:00:05,00"));
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Warning);
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("TavrelTransfer"));
        EXPECT_TRUE(prompts.messages[0].text.startsWith(QStringLiteral("Invalid timecode")))
            << prompts.messages[0].text.toStdString();
    }
}

// Frames count from 0, so 25 fps ends at 24 and "00:00:01:25" is refused, while drop frame still
// accepts 29. Minute 7 has no frame 01 but minute 10 has a frame 00. Single digits are padded, so
// "1:2:3:04" becomes "01:02:03,04".
const TypedOffsetCase kTypedOffsetCases[] = {
    { "DigitsOnly", 0, "01020304", "01:02:03,04" },
    { "SeparatorsTyped", 0, "00:00:10:12", "00:00:10,12" },
    { "OneDigitFields", 0, "1:2:3:04", "01:02:03,04" },
    { "DropFrame", 1, "00:01:00:02", "00:01:00;02" },
    { "DropFrameLastFrame", 1, "00:00:01;29", "00:00:01;29" },
    // Labels drop frame skips: ;00 and ;01 at every minute but each tenth.
    { "DropFrameSkippedFirst", 1, "00:01:00:00", nullptr },
    { "DropFrameSkippedSecond", 1, "00:07:00;01", nullptr },
    { "DropFrameTenthMinute", 1, "00:10:00:00", "00:10:00;00" },
    { "DropFrameAfterTheSkip", 1, "00:01:00:02", "00:01:00;02" },
    { "NonDropMinute", 0, "00:01:00:00", "00:01:00,00" },
    { "FramesPastTheRate", 0, "00:00:01:25", nullptr },
    { "AllFieldsTooHigh", 0, "23:59:59:99", nullptr },
    { "Nines", 0, "99999999", nullptr },
    { "HoursPastTheDay", 0, "24:00:00:00", nullptr },
    { "MinutesPastTheHour", 0, "00:60:00:00", nullptr },
};

INSTANTIATE_TEST_SUITE_P(Cases, OffsetKeys, ::testing::ValuesIn(kTypedOffsetCases),
    [](const ::testing::TestParamInfo<TypedOffsetCase> &info) { return std::string(info.param.name); });

TEST_F(Destination, CollapsedGroupsAndExpandedUnitsSurviveARebuild)
{
    QTreeWidgetItem *hall = window->lvUnits->topLevelItem(0);
    ASSERT_TRUE(hall->isExpanded()) << "groups start expanded";
    EXPECT_FALSE(unitItem(window->lvUnits, QStringLiteral("dcp"))->isExpanded()) << "units start collapsed";
    // Both states are turned away from their defaults, so a rebuild that merely restored the
    // defaults would fail.
    hall->setExpanded(false);
    unitItem(window->lvUnits, QStringLiteral("dcp"))->setExpanded(true);
    window->fillUnitsTree();
    // Items are looked up again after the rebuild, because pointers into the old tree may no
    // longer be valid.
    EXPECT_FALSE(window->lvUnits->topLevelItem(0)->isExpanded());
    EXPECT_TRUE(window->lvUnits->topLevelItem(1)->isExpanded());
    EXPECT_TRUE(unitItem(window->lvUnits, QStringLiteral("dcp"))->isExpanded());
    EXPECT_FALSE(unitItem(window->lvUnits, QStringLiteral("qrt"))->isExpanded());
}

// The dock as the user sees it with a source current (saved when
// TAVREL_SCREENSHOT_DIR is set, to look at under Xvfb).
TEST_F(Destination, DockShot)
{
    const QStringList units { QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.5") };
    const QDateTime when = QDateTime::currentDateTime().addDays(1);
    window->m_listSources[0]->setSchedule(true, &when, &units);
    window->m_listSources[0]->setZ4Offset(true, QStringLiteral("00:00:10:00"));
    makeCurrent(0);
    window->show();
    window->dwTransfer->show();
    window->resize(1280, 860);
    // Lets the pending show, resize and layout events run, so the picture is taken of the finished
    // dock.
    QApplication::processEvents();
    const QImage shot = window->dwTransfer->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(window->leTCOffset->text(), QStringLiteral("00:00:10,00"));
    // With the variable unset or empty nothing is saved, and the test still checks that the dock
    // could be drawn.
    if (const QString folder = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !folder.isEmpty()) {
        EXPECT_TRUE(shot.save(folder + QStringLiteral("/transfer_destination_dock.png")));
    }
}

// Units the new database type no longer lists must not keep the items of
// the old tree: a click afterwards walks every unit.
TEST_F(Destination, UnitsLeftOutOfARebuiltTreeHoldNoOldItem)
{
    window->m_listSources[0]->listItem->setSelected(true);
    makeCurrent(0);
    // Only korvel remains listed; the other six units stay in the device manager without a place
    // in the new tree.
    window->m_dbManager.setDbType(QStringLiteral("Korvel"));
    window->fillUnitsTree();
    tick(QStringLiteral("korvel"));
    EXPECT_EQ(window->m_listSources[0]->transfer.destinations, QStringList { QStringLiteral("10.0.0.1") });
    window->pbApplySelectiontoAll->click();
    // This source was never selected, so its unit can only come from the apply button.
    EXPECT_EQ(window->m_listSources[2]->transfer.destinations, QStringList { QStringLiteral("10.0.0.1") });
}

// A unit comes up between two polls: the tree is rebuilt with its new
// state and the current source's ticks come back.
TEST_F(Destination, TicksComeBackAfterAConnectionRefresh)
{
    tavrel::sim::UnitSim unit;
    ASSERT_TRUE(unit.startUdp());
    // The ports are set up before a link is opened, and the simulated unit is already running on
    // the port it reports.
    initPorts();
    DeviceLink *link = openLinkByAddress(QStringLiteral("127.0.0.1"), unit.port());
    ASSERT_NE(link, nullptr);
    link->port->replyTimeout = 1000;
    CDevice *korvel = window->m_deviceManager.findDeviceByName(QStringLiteral("korvel"));
    ASSERT_NE(korvel, nullptr);
    // The unit is made to look down while its link leads to the running simulator, so the next
    // poll finds it up. Its address changes too, which is why the tree is filled again.
    korvel->ip = QStringLiteral("127.0.0.1");
    korvel->state = 0;
    korvel->link = link;
    window->fillUnitsTree();

    const QStringList units { QStringLiteral("127.0.0.1"), QStringLiteral("10.0.0.4") };
    window->m_listSources[0]->setSchedule(false, nullptr, &units);
    makeCurrent(0);
    QTreeWidgetItem *before = unitItem(window->lvUnits, QStringLiteral("korvel"));
    // Showing a source ticks its units whether connected or not: korvel still has state 0 here.
    ASSERT_EQ(before->checkState(0), Qt::Checked);

    window->pbUpdateConnectionStatus->click();
    EXPECT_EQ(korvel->state, 1);
    // The check timer may not exist, but if it does, the refresh must leave it running.
    EXPECT_TRUE(window->m_pCheckTimer == nullptr || window->m_pCheckTimer->isActive());
    // These items come from the rebuilt tree, so the earlier pointer is not used again. The ticks
    // return from the source's stored addresses.
    EXPECT_EQ(unitItem(window->lvUnits, QStringLiteral("korvel"))->checkState(0), Qt::Checked);
    EXPECT_EQ(unitItem(window->lvUnits, QStringLiteral("dcp"))->checkState(0), Qt::Checked);
    EXPECT_EQ(unitItem(window->lvUnits, QStringLiteral("vest"))->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(window->cbTimeCodeOffset->isEnabled());
    // The device gives up its link before the links are closed, so it keeps no pointer to a closed
    // one. The simulator stops last.
    korvel->link = nullptr;
    closeAllLinks();
    closeAllPorts();
    unit.stop();
}

// The unit kind sets how the simulator behaves, and the device type is what the window has on
// record for it. The clips are the names expected after the poll.
struct ClipListCase {
    const char *name;
    const char *dbType;
    tavrel::sim::UnitKind kind;
    DeviceType type;
    QStringList clips;
};

class ClipListOnConnection : public ttsources_fixture::WindowTest,
                             public ::testing::WithParamInterface<ClipListCase>
{
};

// A unit that comes up is asked for its clips only when both it and the
// database are Z4.
TEST_P(ClipListOnConnection, ClipsAreReadForZ4UnitsOfAZ4Database)
{
    const ClipListCase &c = GetParam();
    tavrel::sim::UnitSim unit;
    // The whole state is replaced first and the clip added afterwards, since the other order would
    // lose the clip.
    unit.state() = tavrel::sim::UnitState::forKind(c.kind);
    tavrel::sim::SimClip clip;
    clip.id = "CLIP0001";
    unit.state().clips = { clip };
    unit.state().clipListEntries = true;
    ASSERT_TRUE(unit.startUdp());
    initPorts();
    DeviceLink *link = openLinkByAddress(QStringLiteral("127.0.0.1"), unit.port());
    ASSERT_NE(link, nullptr);
    link->port->replyTimeout = 1000;
    window->m_dbManager.setDbType(QString::fromLatin1(c.dbType));
    // The unit is added as not connected, so the poll sees it come up, which is the moment its
    // clips are read.
    CDevice *device = addUnit(window->m_deviceManager, QStringLiteral("Hall"), QStringLiteral("unit"),
        QStringLiteral("127.0.0.1"), c.type, 0);
    device->link = link;
    window->fillUnitsTree();
    window->updateUnitConnections();
    EXPECT_EQ(device->state, 1);
    // The poll must leave the type as it was, since the reading of the clips depends on it.
    EXPECT_EQ(device->type, c.type);
    QStringList names;
    for (int i = 0; i < device->clips.size(); ++i)
        names << device->clips.at(i)->name;
    EXPECT_EQ(names, c.clips);
    device->link = nullptr;
    closeAllLinks();
    closeAllPorts();
    unit.stop();
}

// The simulator holds CLIP0001 in both rows, so the empty list for Korvel means the clips were not
// taken over, not that there were none.
const ClipListCase kClipListCases[] = {
    { "Z4Database", "Z4_HD", tavrel::sim::UnitKind::Z4, todest_fixture::kZ4Hd, { "CLIP0001" } },
    { "KorvelDatabase", "Korvel", tavrel::sim::UnitKind::Korvel, todest_fixture::kKorvel, {} },
};

INSTANTIATE_TEST_SUITE_P(Cases, ClipListOnConnection, ::testing::ValuesIn(kClipListCases),
    [](const ::testing::TestParamInfo<ClipListCase> &info) { return std::string(info.param.name); });

} // namespace destination_test
