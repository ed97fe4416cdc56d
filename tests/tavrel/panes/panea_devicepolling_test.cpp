// Connection polling against simulated units: three units of one group per
// tick, empty groups skipped, a tick of rest after the last group, busy units
// rebuilding the tree, the pane emptied when the current unit is lost, one
// save for several type changes; and the pane reset.

#include "panea_fixture.h"

#include "dialogs/device/dlglocate.h"
#include "dialogs/device/dlgsendcommand.h"

#include <QFile>
#include <QTableWidget>

namespace panea_devicepolling_test_unit {

using namespace paneA_test;
using tavrel::sim::UnitFault;
using tavrel::sim::UnitKind;
using tavrel::test::readAll;

namespace
{

// Keeps the name and the last seen request count of each simulated unit. Both lists are read by
// position in units, so a test that calls polledSinceLast has to add its simulators through
// addSimUnit, or the lists would be read past their end.
class Polling : public PaneTest
{
protected:
    // Units whose simulators were asked something since the last call.
    QStringList polledSinceLast()
    {
        // Each call moves the baseline, so a poll is reported once only. Names come in the order
        // the units were added, not the order they were asked, and a unit that got several
        // requests appears once.
        QStringList names;
        for (size_t i = 0; i < units.size(); ++i) {
            const quint64 now = units[i].sim->requestCount();
            if (now != m_counts[i])
                names << m_names[i];
            m_counts[i] = now;
        }
        return names;
    }
    // The type given to addUnit is 0 whatever the kind, so other kinds start with a type that does
    // not fit until a poll or the test sets another.
    CDevice *addSimUnit(const QString &group, const QString &name, UnitKind kind = UnitKind::Korvel, int state = 1)
    {
        DeviceLink *link = startUnit(kind);
        EXPECT_NE(link, nullptr);
        m_names << name;
        m_counts.push_back(0);
        return addUnit(group, name, 0, QStringLiteral("127.0.0.1"), link, state);
    }
    // Marks the tree's first item; a rebuilt tree has lost the mark.
    void markTree() { window->twDevice->topLevelItem(0)->setData(0, Qt::UserRole, 1); }
    // topLevelItem(0) is null in an empty tree, so this and markTree need a filled one. New items
    // have no user role, which reads back as an invalid QVariant.
    bool treeRebuilt() const { return !window->twDevice->topLevelItem(0)->data(0, Qt::UserRole).isValid(); }

    QStringList m_names;
    std::vector<quint64> m_counts;
};

// Seven units take three ticks (3 + 3 + 1): A7 goes alone because a tick does not fill up from the
// next group. With the empty group skipped and one tick of rest, a round is five ticks, and the
// sixth starts at A1 again.
TEST_F(Polling, ThreeUnitsOfOneGroupPerTick)
{
    PaneWindow &w = makeWindow();
    for (int i = 1; i <= 7; ++i)
        addSimUnit(QStringLiteral("Seven"), QStringLiteral("A%1").arg(i));
    w.deviceManager.groups.append(CGroup(QStringLiteral("Empty")));
    addSimUnit(QStringLiteral("Two"), QStringLiteral("B1"));
    addSimUnit(QStringLiteral("Two"), QStringLiteral("B2"));

    // The first call after construction polls every unit.
    w.OnTimerUpdateConnectionStatus();
    EXPECT_EQ(polledSinceLast().size(), 9);
    EXPECT_EQ(w.pollGroupIndex, 0);
    EXPECT_EQ(w.pollDeviceIndex, 0);

    const QStringList expected[] = {
        { "A1", "A2", "A3" },
        { "A4", "A5", "A6" },
        { "A7" },
        { "B1", "B2" }, // the empty group costs no tick
        {},             // after the last group one tick rests
        { "A1", "A2", "A3" },
    };
    for (const QStringList &tick : expected) {
        w.OnTimerUpdateConnectionStatus();
        EXPECT_EQ(polledSinceLast(), tick);
    }

    // A cursor left past the end by a removal starts over.
    w.pollGroupIndex = 1;
    // Seven is group 0, Empty 1 and Two 2, so there is no unit 5 here. The tick must not index
    // with the stale value and ends up at the units of group 2.
    w.pollDeviceIndex = 5;
    w.OnTimerUpdateConnectionStatus();
    EXPECT_EQ(polledSinceLast(), QStringList({ "B1", "B2" }));
}

// With no groups the poll has to return without indexing one, moving the cursor or adding a group.
TEST_F(Polling, NoGroupsNothingHappens)
{
    PaneWindow &w = makeWindow();
    w.pollGroupIndex = 0;
    w.pollDeviceIndex = 0;
    w.updateConnectionStatus();
    EXPECT_EQ(w.pollGroupIndex, 0);
    EXPECT_EQ(w.deviceManager.groupCount(), 0);
}

// A busy unit causes a rebuild at each poll, not just when the flag changes, which is why the loop
// runs twice. B shows that the rest of the group is still asked.
TEST_F(Polling, BusyUnitRebuildsTheTreeEveryPoll)
{
    PaneWindow &w = makeWindow();
    CDevice *a = addSimUnit(QStringLiteral("G"), QStringLiteral("A"));
    addSimUnit(QStringLiteral("G"), QStringLiteral("B"));
    w.updateConnectionStatus();
    w.fillDeviceTree();

    markTree();
    w.updateConnectionStatus();
    EXPECT_FALSE(treeRebuilt()) << "nothing changed";

    a->busy = true;
    for (int tick = 0; tick < 2; ++tick) {
        // Puts the cursor back on the group; otherwise this could be the resting tick after the
        // last unit, with nothing polled.
        w.pollGroupIndex = 0;
        w.pollDeviceIndex = 0;
        markTree();
        w.updateConnectionStatus();
        EXPECT_TRUE(treeRebuilt()) << tick;
    }
    // A busy unit is not asked anything.
    EXPECT_EQ(polledSinceLast(), QStringList({ "A", "B" }));
    // The call above took in everything since the start, including the polls of A before it was
    // busy. From that new baseline one poll shows B alone.
    w.pollGroupIndex = 0;
    w.pollDeviceIndex = 0;
    w.updateConnectionStatus();
    EXPECT_EQ(polledSinceLast(), QStringList({ "B" }));
}

// The pane is first given what the loss must clear: a clip, the second tab and two open dialogs.
// The unit stays current while it is gone, so its clips go into the pane as soon as it answers
// again.
TEST_F(Polling, LosingTheCurrentUnitEmptiesThePane)
{
    PaneWindow &w = makeWindow();
    CDevice *a = addSimUnit(QStringLiteral("G"), QStringLiteral("A"));
    w.updateConnectionStatus();
    w.deviceManager.setCurrentDevice(a);
    w.fillDeviceTree();
    new QTreeWidgetItem(w.lwClipList, QStringList { QStringLiteral("CLIP1") });
    w.tabClip->setCurrentIndex(1);
    w.dlgLocate->show();
    w.dlgSendCommand->show();
    markTree();

    sim(0).setFault(UnitFault::Silence);
    w.updateConnectionStatus();
    EXPECT_EQ(a->state, 0);
    EXPECT_EQ(w.lwClipList->topLevelItemCount(), 0);
    EXPECT_TRUE(w.dlgLocate->isHidden());
    EXPECT_TRUE(w.dlgSendCommand->isHidden());
    EXPECT_EQ(w.tabClip->currentIndex(), 0);
    EXPECT_TRUE(treeRebuilt());
    EXPECT_EQ(w.deviceManager.currentDevice(), a);

    // Back again: connected, the tree shows it.
    // Back with two clips: the clip list is read again into the pane.
    for (const char *id : { "CLIPA   ", "CLIPB   " }) {
        // The ids are padded with blanks to eight characters. The clips are put in while the fault
        // still holds, so the first poll that gets through finds both.
        tavrel::sim::SimClip clip;
        clip.id = QByteArray(id);
        sim(0).state().clips.push_back(clip);
    }
    sim(0).setFault(UnitFault::None);
    markTree();
    w.pollGroupIndex = 0;
    w.pollDeviceIndex = 0;
    w.updateConnectionStatus();
    EXPECT_EQ(a->state, 1);
    EXPECT_TRUE(treeRebuilt());
    EXPECT_EQ(a->clips.items.size(), 2);
    EXPECT_EQ(w.lwClipList->topLevelItemCount(), 2);
}

// Both CinemaControl units are listed as type 0 and become type 4 in one poll. A save after each
// change would leave a list with one type 4 already in it as the .bak copy; a copy equal to the
// first list shows there was one write.
TEST_F(Polling, SeveralTypeChangesSaveTheListOnce)
{
    PaneWindow &w = makeWindow();
    CDevice *s1 = addSimUnit(QStringLiteral("G"), QStringLiteral("S1"), UnitKind::CinemaControl);
    CDevice *s2 = addSimUnit(QStringLiteral("G"), QStringLiteral("S2"), UnitKind::CinemaControl);
    addSimUnit(QStringLiteral("G"), QStringLiteral("K3"));
    ASSERT_TRUE(w.saveDeviceList(listFile(), false));
    const QByteArray before = readAll(listFile());
    ASSERT_TRUE(before.contains("type=\"0\""));

    w.pollGroupIndex = 0;
    w.pollDeviceIndex = 0;
    w.updateConnectionStatus();
    EXPECT_EQ(s1->type, 4);
    EXPECT_EQ(s2->type, 4);
    const QByteArray after = readAll(listFile());
    EXPECT_EQ(after.count("type=\"4\""), 2);
    // Written once: the list kept beside it is the one from before the tick.
    EXPECT_EQ(readAll(listFile() + QStringLiteral(".bak")), before);

    // No change, no write.
    QFile::remove(listFile());
    // With the file gone, any save would bring it back. The types now match, so asking the units
    // again must not cause one.
    w.pollGroupIndex = 0;
    w.pollDeviceIndex = 0;
    w.updateConnectionStatus();
    EXPECT_FALSE(QFile::exists(listFile()));
}

// Each thing to be cleared first gets a value that differs from the cleared state, so that each
// check below is able to fail.
TEST_F(Polling, ResetEmptiesThePane)
{
    PaneWindow &w = makeWindow();
    for (QTableWidget *t : { w.tablePlClipList, w.tablePl }) {
        t->setRowCount(3);
        t->setItem(2, 0, new QTableWidgetItem(QStringLiteral("x")));
    }
    w.playlistTableEditable = true;
    w.edFile->setText(QStringLiteral("CLIP1"));
    QPixmap picture(30, 10);
    picture.fill(Qt::red);
    w.pixPreview->setPixmap(picture);
    new QTreeWidgetItem(w.lwClipList, QStringList { QStringLiteral("CLIP1") });
    w.tabClip->setCurrentIndex(1);
    w.dlgSendCommand->show();

    w.resetDevicePane();
    EXPECT_EQ(w.tablePlClipList->rowCount(), 0);
    EXPECT_EQ(w.tablePl->rowCount(), 0);
    EXPECT_FALSE(w.playlistTableEditable);
    EXPECT_TRUE(w.edFile->text().isEmpty());
    EXPECT_TRUE(w.pixPreview->pixmap().isNull());
    EXPECT_EQ(w.lwClipList->topLevelItemCount(), 0);
    EXPECT_EQ(w.tabClip->currentIndex(), 0);
    EXPECT_TRUE(w.dlgSendCommand->isHidden());
}

} // namespace

namespace
{

// QIcon has no comparison of its own, so both icons are rendered at 16 x 16 and the images
// compared.
bool sameIcon(const QIcon &icon, const char *path)
{
    return icon.pixmap(16, 16).toImage() == QIcon(QLatin1String(path)).pixmap(16, 16).toImage();
}

// Shows how poll results become icons. Three units start with state 0 and look connected only
// because the poll reaches them; the busy one is not asked and keeps the state 1 given here.
TEST_F(Polling, TreeOfUnitsOfSeveralTypes)
{
    PaneWindow &w = makeWindow();
    globalSettings().setDisplayAllDevice(true);
    addSimUnit(QStringLiteral("Studio"), QStringLiteral("Korvel 1"), UnitKind::Korvel, 0);
    CDevice *z4 = addSimUnit(QStringLiteral("Studio"), QStringLiteral("Z4 HD"), UnitKind::Z4, 0);
    z4->type = 3;
    CDevice *server = addSimUnit(QStringLiteral("Studio"), QStringLiteral("Screen 2"), UnitKind::CinemaControl, 0);
    server->type = 4;
    CDevice *busy = addSimUnit(QStringLiteral("Hall"), QStringLiteral("Korvel busy"), UnitKind::Korvel, 1);
    busy->busy = true;
    CDevice *off = addSimUnit(QStringLiteral("Hall"), QStringLiteral("Vestaline"), UnitKind::Vestaline, 0);
    off->type = 5;
    // Simulators count from 0 in the order added, so 4 is Vestaline. The unit added next has no
    // simulator.
    sim(4).setFault(UnitFault::Silence);
    addUnit(QStringLiteral("Hall"), QStringLiteral("Unknown"), -1, QStringLiteral("127.0.0.1"));
    w.deviceManager.groups.append(CGroup(QStringLiteral("Empty")));
    w.deviceManager.setCurrentDevice(z4);

    // The test does not fill the tree itself; the poll does, since units change state and one is
    // busy.
    w.updateConnectionStatus();
    EXPECT_EQ(treeText(), QStringList({ "Studio: Korvel 1 Z4 HD Screen 2", "Hall: Korvel busy Vestaline Unknown",
                              "Empty:" }));
    const struct {
        const char *unit;
        const char *icon;
        const char *type;
    } expected[] = {
        { "Korvel 1", ":/images/IconDevice16x16_Connected.png", "Korvel" },
        { "Z4 HD", ":/images/IconDevice16x16_Connected.png", "Z4_HD" },
        { "Screen 2", ":/images/IconDevice16x16_Connected.png", "DCP/PLX" },
        { "Korvel busy", ":/images/IconDevice16x16_ConnectedLocked.png", "Korvel" },
        { "Vestaline", ":/images/IconDevice16x16_NotConnected.png", "Vestaline" },
        { "Unknown", ":/images/IconDeviceUnknown.png", "Unknown" },
    };
    for (const auto &e : expected) {
        QTreeWidgetItem *item = treeItem(QLatin1String(e.unit));
        ASSERT_NE(item, nullptr) << e.unit;
        EXPECT_TRUE(sameIcon(item->icon(0), e.icon)) << e.unit;
        ASSERT_EQ(item->childCount(), 2);
        EXPECT_EQ(item->child(0)->text(0), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(item->child(1)->text(0), QLatin1String(e.type));
        EXPECT_FALSE(item->data(0, Qt::CheckStateRole).isValid()) << "no check boxes";
    }
    EXPECT_TRUE(treeItem(QStringLiteral("Z4 HD"))->isSelected());

    w.resize(1280, 860);
    w.show();
    for (const char *unit : { "Korvel 1", "Z4 HD", "Korvel busy" })
        w.twDevice->expandItem(treeItem(QLatin1String(unit)));
    // Lets pending layout and paint events run before the window is grabbed.
    QCoreApplication::processEvents();
    screenshot(&w, QStringLiteral("paneA_window_device_tree"));
    screenshot(w.gbDeviceManager, QStringLiteral("paneA_device_tree"));
}

} // namespace

} // namespace panea_devicepolling_test_unit
