// The unit playlist list: Korvel names listed until the first empty one, Z4
// playlists rebuilt from segment chains read from a simulated unit, and the
// event numbers a playlist row may still take.

#include "panec_fixture.h"

#include <QDir>
#include <QTableWidget>
#include <QTest>

namespace deviceplaylists_test_unit {

namespace
{

using namespace paneC_test;
using tavrel::sim::SimClip;
using tavrel::sim::SimEvent;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitState;

struct KorvelListing {
    const char *name;
    std::vector<QByteArray> playlists;
    UnitState::Listing listing;
    QStringList listed;
};

class KorvelPlaylists : public PaneWindow, public ::testing::WithParamInterface<KorvelListing>
{
};

TEST_P(KorvelPlaylists, ListedUntilTheFirstEmptyName)
{
    const KorvelListing &c = GetParam();
    addUnit(UnitKind::Korvel, 0, QStringLiteral("K1"), QStringLiteral("10.9.0.1"));
    sim().state().playlists = c.playlists;
    sim().state().listing = c.listing;
    window->lvPlaylist->addItem(QStringLiteral("left over"));
    window->selectedPlaylistItem = window->lvPlaylist->item(0);

    window->fillDevicePlaylistList();

    EXPECT_EQ(itemsOf(window->lvPlaylist), c.listed);
    EXPECT_EQ(window->selectedPlaylistItem, nullptr);
    for (int i = 0; i < window->lvPlaylist->count(); ++i)
        EXPECT_EQ(window->lvPlaylist->item(i)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // One request per name and one for the end; the position of the reply
    // before goes back with each next request.
    const auto frames = sim().received();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().left(3), QByteArray("\x61\xBE\x50", 3));
    for (size_t i = 1; i < frames.size(); ++i) {
        const QByteArray expected = QByteArray("\x65\xBE\x51\x00\x00\x00", 6) + char(i);
        EXPECT_EQ(frames[i].left(7).toHex(' '), expected.toHex(' ')) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Pane, KorvelPlaylists,
    ::testing::Values(KorvelListing { "none", {}, UnitState::Listing::Normal, {} },
        KorvelListing { "three", { "NEWS", "MORNING", "Z" }, UnitState::Listing::Normal,
            { "NEWS", "MORNING", "Z" } },
        KorvelListing { "emptyNameEnds", { "NEWS", "", "LATE" }, UnitState::Listing::Normal, { "NEWS" } },
        // A unit that answers the same position again is not followed.
        KorvelListing { "repeating", { "NEWS", "LATE" }, UnitState::Listing::Repeating, { "NEWS" } }),
    [](const ::testing::TestParamInfo<KorvelListing> &info) { return std::string(info.param.name); });

TEST_F(PaneWindow, UnconnectedOrOtherUnitsListNothing)
{
    CDevice *unit = addUnit(UnitKind::Korvel, 0, QStringLiteral("K1"), QStringLiteral("10.9.0.1"));
    sim().state().playlists = { "NEWS" };
    unit->state = 0;
    window->lvPlaylist->addItem(QStringLiteral("left over"));
    window->fillDevicePlaylistList();
    EXPECT_EQ(window->lvPlaylist->count(), 0);
    EXPECT_TRUE(sim().received().empty());

    unit->state = 1;
    unit->type = 5; // Vestaline
    window->fillDevicePlaylistList();
    EXPECT_EQ(window->lvPlaylist->count(), 0);
    EXPECT_TRUE(sim().received().empty());
}

// Segments as number, previous, next.
struct Segment {
    int number;
    int previous;
    int next;
};

struct Chains {
    const char *name;
    std::vector<Segment> segments;
    std::vector<std::vector<int>> playlists;
};

class Z4Chains : public ::testing::TestWithParam<Chains>
{
};

TEST_P(Z4Chains, RebuiltInListOrder)
{
    CDevice unit(QStringLiteral("Z"), QStringLiteral("10.9.0.2"), 3);
    for (const Segment &s : GetParam().segments) {
        DeviceClip clip;
        clip.eventNumber = s.number;
        clip.eventIn = s.previous;
        clip.eventOut = s.next;
        unit.events.items.append(clip);
    }
    unit.playlists.resize(3); // an earlier rebuild's

    MainWindow::rebuildZ4Playlists(&unit);

    std::vector<std::vector<int>> got;
    for (const CDeviceClipList &p : unit.playlists) {
        got.emplace_back();
        for (const DeviceClip &c : p.items)
            got.back().push_back(c.eventNumber);
    }
    EXPECT_EQ(got, GetParam().playlists);
}

INSTANTIATE_TEST_SUITE_P(Pane, Z4Chains,
    ::testing::Values(Chains { "empty", {}, {} },
        // 9 names 7 as its previous, but 7 goes on to 8: 9 starts a playlist.
        Chains { "brokenLink", { { 5, 5, 7 }, { 7, 5, 8 }, { 9, 7, 0 } }, { { 5, 7 }, { 9 } } },
        // No start segment: the first whose previous is not placed starts.
        Chains { "loopWithoutStart", { { 3, 4, 4 }, { 4, 3, 3 } }, { { 3, 4 } } },
        // Listed out of order: each segment joins once its previous is placed.
        Chains { "outOfOrder", { { 12, 11, 0 }, { 11, 10, 12 }, { 10, 10, 11 }, { 20, 20, 0 } },
            { { 10, 11, 12 }, { 20 } } },
        Chains { "twoStarts", { { 1, 1, 2 }, { 2, 1, 0 }, { 30, 30, 31 }, { 31, 30, 0 } }, { { 1, 2 }, { 30, 31 } } },
        // A segment whose previous segment is missing on the unit.
        Chains { "orphan", { { 6, 99, 0 }, { 1, 1, 0 } }, { { 1 }, { 6 } } }),
    [](const ::testing::TestParamInfo<Chains> &info) { return std::string(info.param.name); });

// The whole way: segments and clips read from a unit, then listed.
TEST_F(PaneWindow, Z4PlaylistsListedByTheirFirstSegment)
{
    CDevice *unit = addUnit(UnitKind::Z4, 3, QStringLiteral("Z1"), QStringLiteral("10.9.0.2"));
    SimClip clip;
    clip.id = "Z4CLIP_A";
    clip.videoFormat = QByteArray(11, '\0');
    clip.videoFormat[1] = 5;
    clip.z4Duration = 100;
    clip.z4Out = 99;
    sim().state().clips = { clip };
    auto segment = [](int previous, int next) {
        SimEvent e;
        e.clipId = "Z4CLIP_A";
        e.inPoint = previous;
        e.outPoint = next;
        e.value2 = 49;
        return e;
    };
    sim().state().events = { { 3, segment(4, 4) }, { 4, segment(3, 3) }, { 5, segment(5, 7) },
        { 7, segment(5, 8) }, { 9, segment(7, 0) } };
    unit->refreshClipList(window.get());
    ASSERT_EQ(unit->events.size(), 5);

    window->fillDevicePlaylistList();

    // 5 and 7 chain; 9 names 7, whose next is 8; 3 and 4 have no start.
    EXPECT_EQ(itemsOf(window->lvPlaylist), (QStringList { "0005", "0009", "0003" }));
    ASSERT_EQ(unit->playlists.size(), 3);
    EXPECT_EQ(unit->playlists[0].size(), 2);
    EXPECT_EQ(unit->playlists[1].size(), 1);
    EXPECT_EQ(unit->playlists[2].size(), 2);
}

// Rows of the playlist table with an event number box in column 4.
QComboBox *addRow(QTableWidget *table, const QString &number, bool enabled)
{
    const int row = table->rowCount();
    table->insertRow(row);
    auto *box = new QComboBox;
    box->addItem(number);
    box->setCurrentIndex(0);
    box->setEnabled(enabled);
    table->setCellWidget(row, 4, box);
    return box;
}

TEST_F(PaneWindow, EventNumberChoicesLeaveOutNumbersInUse)
{
    CDevice *unit = addUnit(UnitKind::Z4, 2, QStringLiteral("Z1"), QStringLiteral("10.9.0.2"));
    for (int n : { 1, 3, 998 }) {
        DeviceClip segment;
        segment.eventNumber = n;
        unit->events.items.append(segment);
    }
    QTableWidget *table = window->tablePl;
    table->setColumnCount(5);
    QComboBox *loaded = addRow(table, QStringLiteral("0001"), false);
    QComboBox *added = addRow(table, QStringLiteral("0002"), true);
    QComboBox *other = addRow(table, QStringLiteral("0004"), true);
    // Its own number is also a segment on the unit: no selection is left.
    QComboBox *clash = addRow(table, QStringLiteral("0003"), true);

    window->refreshEventNumberChoices();

    EXPECT_EQ(itemsOf(loaded), QStringList { "0001" });
    const QStringList addedChoices = itemsOf(added);
    EXPECT_EQ(addedChoices.size(), 999 - 4);
    for (const char *n : { "0001", "0003", "0004", "0998" })
        EXPECT_FALSE(addedChoices.contains(QLatin1String(n))) << n;
    EXPECT_EQ(addedChoices.first(), "0002");
    EXPECT_EQ(addedChoices.last(), "0999");
    EXPECT_EQ(added->currentText(), "0002");
    EXPECT_FALSE(itemsOf(other).contains(QStringLiteral("0002")));
    EXPECT_EQ(other->currentText(), "0004");
    EXPECT_EQ(clash->currentIndex(), -1);
    EXPECT_FALSE(itemsOf(clash).contains(QStringLiteral("0003")));

    // Not for other unit types.
    unit->type = 0;
    added->clear();
    window->refreshEventNumberChoices();
    EXPECT_EQ(added->count(), 0);
}

TEST_F(PaneWindow, PlaylistTabPictureOfAKorvelUnit)
{
    addUnit(UnitKind::Korvel, 0, QStringLiteral("Korvel hall 2"), QStringLiteral("10.9.0.1"));
    sim().state().playlists = { "NEWS", "MORNING", "TRAILERS", "LATE" };
    window->resize(1100, 760);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The playlist page as the clip tabs offer it to a Korvel unit.
    window->tabClip->insertTab(2, window->tab_8, QStringLiteral("Playlist"));
    window->tabClip->setCurrentIndex(2);
    window->deviceManager.fillTree(window->twDevice, QStringLiteral("Korvel"), false, false);
    window->twDevice->expandAll();
    window->showDeviceInfo();
    window->fillDevicePlaylistList();
    window->updateUiState();
    QTest::qWait(50);
    EXPECT_TRUE(window->lvPlaylist->isEnabled());
    EXPECT_EQ(itemsOf(window->lvPlaylist), (QStringList { "NEWS", "MORNING", "TRAILERS", "LATE" }));
    EXPECT_TRUE(window->lvPlaylist->isVisible());
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
        EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(folder) + "/panes_korvel_playlist_list.png"));
    }
}

} // namespace

} // namespace deviceplaylists_test_unit
