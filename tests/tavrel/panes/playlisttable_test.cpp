// The playlist editor's table: insert positions and the inserted row, moves
// at the ends and of Z4 rows, removing rows (with the segment on the unit),
// the greying of clips that do not fit the first row, the in and out point
// dialog, previews, New, Edit and Abort, and the slots the form connects.

#include "unitplaylist_fixture.h"
#include "z4table_fixture.h"

#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>
#include <QTest>

namespace playlisttable_test_unit {

using namespace z4table_test;
using tavrel::test::ScriptedPrompts;

namespace
{

// All clips made here agree in standard, chroma and audio, so they fit together in one playlist
// until a test changes a field.
DeviceClip korvelClip(const QString &id, const QString &title)
{
    DeviceClip clip;
    clip.name = id;
    clip.media.title = title;
    clip.media.video_standard = 5;
    clip.chromaText = QStringLiteral("4.2.2");
    clip.audioText = QStringLiteral("PCM, 4 Tracks, 48 kHz");
    clip.inText = QStringLiteral("00:00:01:00");
    clip.outText = QStringLiteral("00:00:10:00");
    // The out point is counted in, so from 00:00:01:00 to 00:00:10:00 is nine seconds and one
    // frame. The part in brackets is there to be cut off when the clip is inserted.
    clip.durationText = QStringLiteral("00:00:09:01 [00:00:12:00]");
    return clip;
}

class Editor : public Z4Editor
{
protected:
    // A Korvel unit whose clips are the given ones, listed in the clip table
    // by title, without asking the unit.
    void korvelUnit(const QList<DeviceClip> &clips)
    {
        // The clips go straight into the unit's list and then into the table, so a test decides
        // exactly what the editor sees.
        addUnit(UnitKind::Korvel, 0, QStringLiteral("K1"));
        sim().state().status[2] = 1; // cues complete at once
        for (const DeviceClip &clip : clips)
            unit()->clips.items.append(clip);
        fillClipTable();
    }

    void fillClipTable()
    {
        QTableWidget *table = window->tablePlClipList;
        // Emptied first, because a test that changes the unit's type calls this again.
        table->setRowCount(0);
        // The const view keeps the loop from detaching the shared list, which would copy it.
        for (const DeviceClip &clip : std::as_const(unit()->clips.items)) {
            const int row = table->rowCount();
            table->insertRow(row);
            // Type 0 lists clips by title and the other types by name. Tests that look up a clip
            // row have to use the matching text.
            const QString name = unit()->type == 0 ? clip.media.title : clip.name;
            const QStringList texts = { name, clip.description, clip.audioText, clip.durationText };
            for (int column = 0; column < texts.size(); ++column)
                table->setItem(row, column, new QTableWidgetItem(texts[column]));
        }
    }

    QStringList names() const
    {
        QStringList out;
        for (int row = 0; row < window->tablePl->rowCount(); ++row)
            out << cell(row, 0);
        return out;
    }

    void insertBelowOf(const QString &name)
    {
        window->tablePlClipList->setCurrentCell(clipRow(name), 0);
        emit window->pbInsertBelow->clicked();
    }

    // The unit's playlist page, where the controls follow the edit mode.
    void showPlaylistPage()
    {
        window->tabClip->insertTab(2, window->tab_8, QStringLiteral("Playlist"));
        window->tabClip->setCurrentIndex(2);
    }

    // Looks at the item in column 0. A name the table does not hold also gives false.
    bool clipRowEnabled(const QString &name) const
    {
        for (int row = 0; row < window->tablePlClipList->rowCount(); ++row) {
            if (window->tablePlClipList->item(row, 0)->text() == name)
                return window->tablePlClipList->item(row, 0)->flags().testFlag(Qt::ItemIsEnabled);
        }
        return false;
    }
};

// ---- inserting ----

struct InsertCase {
    const char *name;
    bool above;
    // The insert position follows from this: above takes the row itself, below the row after it,
    // and without a current row both append.
    int currentRow; // -1: none
    QStringList expected;
};

class Insert : public Editor, public ::testing::WithParamInterface<InsertCase>
{
};

TEST_P(Insert, AtTheCurrentRowOrAtTheEnd)
{
    const InsertCase &c = GetParam();
    korvelUnit({ korvelClip("ID1", "ONE"), korvelClip("ID2", "TWO"), korvelClip("ID3", "THREE"),
        korvelClip("ID9", "NEW") });
    // Inserting at the row count appends, so the playlist starts as ONE, TWO, THREE while NEW is
    // still in the clip table alone.
    for (const char *n : { "ONE", "TWO", "THREE" })
        window->insertPlaylistClip(clipRow(QLatin1String(n)), window->tablePl->rowCount());
    // Column -1 goes with row -1 to clear the current cell; the assertion below makes sure the
    // case starts where it claims to.
    window->tablePl->setCurrentCell(c.currentRow, c.currentRow < 0 ? -1 : 0);
    ASSERT_EQ(window->tablePl->currentRow(), c.currentRow);
    window->tablePlClipList->setCurrentCell(clipRow(QStringLiteral("NEW")), 0);

    // The signal is emitted directly, so the slot runs whether or not the button is enabled at
    // that moment.
    if (c.above)
        emit window->pbInsertAbove->clicked();
    else
        emit window->pbInsertBelow->clicked();

    EXPECT_EQ(names(), c.expected);
    // The expected list gives the position as well: for belowMiddle the current row is 1 and NEW
    // lands at 2, which must also become the current row.
    const int at = int(c.expected.indexOf(QStringLiteral("NEW")));
    EXPECT_EQ(window->tablePl->currentRow(), at);
    EXPECT_EQ(cell(at, 1), "00:00:01:00");
    EXPECT_EQ(cell(at, 2), "00:00:10:00");
    // The clip's text is "00:00:09:01 [00:00:12:00]"; only the part before the bracket goes into
    // the row.
    EXPECT_EQ(cell(at, 3), "00:00:09:01");
    EXPECT_EQ(cell(at, 4), "1");
    for (int column = 0; column < 5; ++column) {
        const Qt::ItemFlags flags = window->tablePl->item(at, column)->flags();
        EXPECT_TRUE(flags.testFlag(Qt::ItemIsSelectable) && flags.testFlag(Qt::ItemIsEnabled)) << column;
        // On a Korvel row the loop count is the one cell typed in directly; the in and out points
        // are changed through a dialog.
        EXPECT_EQ(flags.testFlag(Qt::ItemIsEditable), column == 4) << column;
    }
}

// The function at the end names each case in the test output. Google Test accepts letters, digits
// and underscores there, and names must not repeat within the suite.
INSTANTIATE_TEST_SUITE_P(Pane, Insert,
    ::testing::Values(InsertCase { "aboveWithoutCurrent", true, -1, { "ONE", "TWO", "THREE", "NEW" } },
        InsertCase { "belowWithoutCurrent", false, -1, { "ONE", "TWO", "THREE", "NEW" } },
        InsertCase { "aboveFirst", true, 0, { "NEW", "ONE", "TWO", "THREE" } },
        InsertCase { "belowMiddle", false, 1, { "ONE", "TWO", "NEW", "THREE" } },
        InsertCase { "belowLast", false, 2, { "ONE", "TWO", "THREE", "NEW" } }),
    [](const ::testing::TestParamInfo<InsertCase> &info) { return std::string(info.param.name); });

TEST_F(Editor, InsertNeedsAClipRowAndAKnownClip)
{
    korvelUnit({ korvelClip("ID1", "ONE") });
    // The clip table has a row but no current one, so there is nothing to insert.
    emit window->pbInsertBelow->clicked(); // no current clip row
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    // The text no longer matches a clip of the unit, so the lookup by name fails and no
    // half-filled row is added.
    window->tablePlClipList->item(0, 0)->setText(QStringLiteral("UNKNOWN"));
    window->tablePlClipList->setCurrentCell(0, 0);
    emit window->pbInsertAbove->clicked();
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    // Without a current device the call returns quietly, even though both row numbers are valid.
    window->deviceManager.setCurrentDevice(nullptr);
    window->insertPlaylistClip(0, 0);
    EXPECT_EQ(window->tablePl->rowCount(), 0);
}

TEST_F(Editor, Z4InsertOffersTheFreeNumbers)
{
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4), z4Clip("CLIPB", 4) };
    // A chain of two segments starting at number 1, so 0001 and 0002 are taken on the unit.
    tavrel::sim::addSegmentChain(sim().state(), 1, 2, "CLIPA", 0, 249);
    // The editor learns of clips and segments by reading the unit, so the simulator's state has to
    // be complete before this.
    readUnit();
    QComboBox *first = appendClip(QStringLiteral("CLIPB"));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isEnabled());
    // The lowest free number is preselected. The 997 entries are 999 numbers less the two the
    // chain holds.
    EXPECT_EQ(first->currentText(), "0003");
    EXPECT_EQ(first->count(), 997);
    EXPECT_EQ(window->edPlaylistName->text(), "0003");
    // The second row takes the next free number, and the name field follows the newest row.
    QComboBox *second = appendClip(QStringLiteral("CLIPA"));
    EXPECT_EQ(second->currentText(), "0004");
    EXPECT_EQ(window->edPlaylistName->text(), "0004");
    // A number used by one row disappears from the other row's box, so two rows cannot choose the
    // same segment.
    EXPECT_FALSE(itemsOf(first).contains(QStringLiteral("0004")));
    EXPECT_EQ(cell(1, 0), "CLIPA");
    EXPECT_EQ(cell(1, 2), "00:00:09:24");
    // Unlike a Korvel row, a Z4 row has no editable loop count.
    EXPECT_FALSE(window->tablePl->item(1, 4)->flags().testFlag(Qt::ItemIsEditable));
}

// ---- moving ----

struct MoveCase {
    const char *name;
    bool up;
    int currentRow;
    QStringList expected;
    // A real move takes the current row along; otherwise it stays as it was, -1 included.
    int expectedCurrent;
};

class Move : public Editor, public ::testing::WithParamInterface<MoveCase>
{
};

TEST_P(Move, ExchangesWithTheNeighbour)
{
    const MoveCase &c = GetParam();
    korvelUnit({ korvelClip("ID1", "A"), korvelClip("ID2", "B"), korvelClip("ID3", "C") });
    for (const char *n : { "A", "B", "C" })
        window->insertPlaylistClip(clipRow(QLatin1String(n)), window->tablePl->rowCount());
    // Marks row B with a loop count that differs from the default 1, so a move that exchanged
    // names alone would show.
    window->tablePl->item(1, 4)->setText(QStringLiteral("7"));
    window->tablePl->setCurrentCell(c.currentRow, c.currentRow < 0 ? -1 : 0);

    if (c.up)
        emit window->pbMoveUp->clicked();
    else
        emit window->pbMoveDown->clicked();

    EXPECT_EQ(names(), c.expected);
    EXPECT_EQ(window->tablePl->currentRow(), c.expectedCurrent);
    // The loop count goes with its row.
    const int b = int(c.expected.indexOf(QStringLiteral("B")));
    EXPECT_EQ(cell(b, 4), "7");
    // The selection is checked only if the row really moved; in the other cases nothing should
    // have changed.
    if (c.expectedCurrent != c.currentRow) {
        // Only the moved row is selected, its first three columns at least.
        QSet<QPair<int, int>> selected;
        for (const QModelIndex &index : window->tablePl->selectionModel()->selectedIndexes()) {
            EXPECT_EQ(index.row(), c.expectedCurrent);
            selected.insert({ index.row(), index.column() });
        }
        for (int column = 0; column < 3; ++column)
            EXPECT_TRUE(selected.contains({ c.expectedCurrent, column })) << column;
    }
}

// At either end the move does nothing and does not wrap round. Moving up from 1 gives B, A, C with
// row 0 current; moving down from 1 gives A, C, B with row 2 current.
INSTANTIATE_TEST_SUITE_P(Pane, Move,
    ::testing::Values(MoveCase { "upOnFirst", true, 0, { "A", "B", "C" }, 0 },
        MoveCase { "downOnLast", false, 2, { "A", "B", "C" }, 2 },
        MoveCase { "upWithoutCurrent", true, -1, { "A", "B", "C" }, -1 },
        MoveCase { "downWithoutCurrent", false, -1, { "A", "B", "C" }, -1 },
        MoveCase { "upFromMiddle", true, 1, { "B", "A", "C" }, 0 },
        MoveCase { "downFromMiddle", false, 1, { "A", "C", "B" }, 2 }),
    [](const ::testing::TestParamInfo<MoveCase> &info) { return std::string(info.param.name); });

TEST_F(Editor, Z4RowsKeepTheirNumberAndStateWhenMoved)
{
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4), z4Clip("CLIPB", 4) };
    // A single segment with number 3 on the unit; opening it below gives the playlist one row to
    // start with.
    tavrel::sim::addSegmentChain(sim().state(), 3, 1, "CLIPA", 0, 249);
    readUnit();
    window->openZ4Playlist(window->lvPlaylist->item(0));
    ASSERT_EQ(window->tablePl->rowCount(), 1);
    // The appended row gets 0007 by choice instead of the next free number, so the two rows are
    // easy to tell apart after the move.
    appendClip(QStringLiteral("CLIPB"), QStringLiteral("0007"));
    window->tablePl->setCurrentCell(1, 0);

    emit window->pbMoveUp->clicked();

    EXPECT_EQ(names(), (QStringList { "CLIPB", "CLIPA" }));
    // A row read from the unit has a locked number box, a new row an open one. Number and lock
    // both have to travel with the clip; if the lock stayed behind, the number of a stored segment
    // could be changed.
    EXPECT_EQ(segmentBox(0)->currentText(), "0007");
    EXPECT_TRUE(segmentBox(0)->isEnabled());
    EXPECT_EQ(segmentBox(1)->currentText(), "0003");
    EXPECT_FALSE(segmentBox(1)->isEnabled());
    EXPECT_EQ(window->tablePl->currentRow(), 0);
}

// ---- removing ----

struct RemoveCase {
    const char *name;
    int row; // row removed: 0 read from the unit (0003), 1 new (0007)
    int answer; // -1: no question expected
    // True if the segment should go from the unit as well; the test looks for both the frame sent
    // and the simulator's stored event.
    bool erased;
    QString nameAfter;
};

class RemoveZ4 : public Editor, public ::testing::WithParamInterface<RemoveCase>
{
};

TEST_P(RemoveZ4, AsksOnlyForSegmentsOnTheUnit)
{
    const RemoveCase &c = GetParam();
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4), z4Clip("CLIPB", 4) };
    tavrel::sim::addSegmentChain(sim().state(), 3, 1, "CLIPA", 0, 249);
    readUnit();
    window->openZ4Playlist(window->lvPlaylist->item(0));
    appendClip(QStringLiteral("CLIPB"), QStringLiteral("0007"));
    window->tablePl->setCurrentCell(c.row, 0);
    // Setting up and reading the unit sends frames too; clearing them leaves just those the
    // removal causes.
    sim().clearReceived();

    ScriptedPrompts prompts;
    // For the new row no answer is queued, because its segment is not on the unit and no question
    // should come.
    if (c.answer >= 0)
        prompts.answer(c.answer);
    emit window->pbRemoveClip->clicked();

    if (c.answer >= 0) {
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].text, "Erase segment on Z4 too ?");
        EXPECT_EQ(prompts.messages[0].buttonTexts, (QStringList { "&Yes", "&No" }));
    } else {
        EXPECT_TRUE(prompts.messages.isEmpty());
    }
    EXPECT_EQ(framesWith(4, 0x9B), c.erased ? 1 : 0);
    // The stored segment is checked besides the frame, so a request with the wrong number would be
    // noticed. The unsigned literals match the type that count returns.
    EXPECT_EQ(sim().state().events.count(3), c.erased ? 0u : 1u);
    // The row leaves the table whatever the answer; the question decides about the unit alone.
    EXPECT_EQ(window->tablePl->rowCount(), 1);
    // After a removal the name field shows the clip name of the row that is left.
    EXPECT_EQ(window->edPlaylistName->text(), c.nameAfter);
}

// Answers are button positions: 0 is "&Yes" and 1 is "&No".
INSTANTIATE_TEST_SUITE_P(Pane, RemoveZ4,
    ::testing::Values(RemoveCase { "onUnitYes", 0, 0, true, "CLIPB" },
        RemoveCase { "onUnitNo", 0, 1, false, "CLIPB" }, RemoveCase { "newRow", 1, -1, false, "CLIPA" }),
    [](const ::testing::TestParamInfo<RemoveCase> &info) { return std::string(info.param.name); });

TEST_F(Editor, RemoveByUnitType)
{
    korvelUnit({ korvelClip("ID1", "A"), korvelClip("ID2", "B") });
    window->insertPlaylistClip(0, 0);
    window->insertPlaylistClip(1, 1);
    window->tablePl->setCurrentCell(0, 0);
    emit window->pbRemoveClip->clicked();
    EXPECT_EQ(names(), QStringList { "B" });
    // The row that moves up must not be selected by itself, or a second click would seem to be
    // meant for it.
    EXPECT_TRUE(window->tablePl->selectedRanges().isEmpty());

    // A Vestaline unit's rows are not removed here.
    unit()->type = 5;
    // A current row is set again, so the type is what stops the removal and not a missing row.
    window->tablePl->setCurrentCell(0, 0);
    emit window->pbRemoveClip->clicked();
    EXPECT_EQ(names(), QStringList { "B" });
}

// ---- greying ----

struct GreyCase {
    const char *name;
    DeviceType type;
    // Changes one property of the second clip, which is otherwise a copy of the reference, so a
    // case points at a single rule.
    std::function<void(DeviceClip &)> change;
    bool enabled;
};

class Greying : public Editor, public ::testing::WithParamInterface<GreyCase>
{
};

TEST_P(Greying, ClipsThatDifferFromTheFirstRowAreDisabled)
{
    const GreyCase &c = GetParam();
    DeviceClip reference = korvelClip("REF", "REF");
    // Set before the copy is made, so both clips start with the same coding and bit depth.
    reference.compressionCode = 3;
    reference.bitDepth = 10;
    DeviceClip other = reference;
    // Name and title get the same text, so the row is found whichever of the two the unit's type
    // puts in the table.
    other.name = QStringLiteral("OTHER");
    other.media.title = QStringLiteral("OTHER");
    c.change(other);
    korvelUnit({ reference, other });
    // The type is changed after the unit is set up, and the table is filled again because its
    // first column depends on the type.
    unit()->type = c.type;
    fillClipTable();

    window->insertPlaylistClip(clipRow(QStringLiteral("REF")), 0);
    EXPECT_TRUE(clipRowEnabled(QStringLiteral("REF")));
    EXPECT_EQ(clipRowEnabled(QStringLiteral("OTHER")), c.enabled);
    // Greying takes away the enabled flag alone; the cells of all four columns stay selectable.
    const int row = clipRow(QStringLiteral("OTHER"));
    for (int column = 0; column < 4; ++column)
        EXPECT_TRUE(window->tablePlClipList->item(row, column)->flags().testFlag(Qt::ItemIsSelectable));
}

// The same numbers as the type argument given to addUnit for these units.
const DeviceType kKorvel = 0;
const DeviceType kZ4 = 3;

// Standard and audio count on both units. A difference in 3D or coding greys a clip on a Z4 but
// not on a Korvel.
INSTANTIATE_TEST_SUITE_P(Pane, Greying,
    ::testing::Values(GreyCase { "korvelSame", kKorvel, [](DeviceClip &) {}, true },
        GreyCase { "korvelStandard", kKorvel, [](DeviceClip &c) { c.media.video_standard = 4; }, false },
        GreyCase {
            "korvelChroma", kKorvel, [](DeviceClip &c) { c.chromaText = QStringLiteral("4.2.0"); }, false },
        GreyCase { "korvelAudio", kKorvel, [](DeviceClip &c) { c.audioText = QStringLiteral("NA"); }, false },
        // Korvel units play 3D and 2D clips and other codings in one playlist.
        GreyCase { "korvel3D", kKorvel, [](DeviceClip &c) { c.media.dual3d = 1; }, true },
        GreyCase { "korvelCoding", kKorvel, [](DeviceClip &c) { c.compressionCode = 5; }, true },
        GreyCase { "z4Same", kZ4, [](DeviceClip &) {}, true },
        GreyCase { "z4Standard", kZ4, [](DeviceClip &c) { c.media.video_standard = 9; }, false },
        GreyCase { "z43D", kZ4, [](DeviceClip &c) { c.media.dual3d = 1; }, false },
        GreyCase { "z4Coding", kZ4, [](DeviceClip &c) { c.compressionCode = 5; }, false },
        GreyCase { "z4BitDepth", kZ4, [](DeviceClip &c) { c.bitDepth = 12; }, false },
        GreyCase { "z4Audio", kZ4, [](DeviceClip &c) { c.audioText = QStringLiteral("NA"); }, false }),
    [](const ::testing::TestParamInfo<GreyCase> &info) { return std::string(info.param.name); });

TEST_F(Editor, GreyingFollowsTheFirstRow)
{
    DeviceClip hd = korvelClip("ID1", "HD");
    DeviceClip sd = korvelClip("ID2", "SD");
    sd.media.video_standard = 0;
    DeviceClip hd2 = korvelClip("ID3", "HD2");
    korvelUnit({ hd, sd, hd2 });
    // An empty playlist greys nothing.
    window->markIncompatibleClips();
    for (const char *n : { "HD", "SD", "HD2" })
        EXPECT_TRUE(clipRowEnabled(QLatin1String(n))) << n;

    // Row 0 sets the standard. With SD there, the HD clips are greyed.
    window->insertPlaylistClip(clipRow(QStringLiteral("SD")), 0);
    EXPECT_FALSE(clipRowEnabled(QStringLiteral("HD")));
    EXPECT_TRUE(clipRowEnabled(QStringLiteral("SD")));
    // Inserting by call works for a greyed clip too. HD is now in row 1, yet HD2 stays greyed,
    // because the comparison is with row 0 and not with whatever the playlist contains.
    window->insertPlaylistClip(clipRow(QStringLiteral("HD")), 1);
    EXPECT_FALSE(clipRowEnabled(QStringLiteral("HD2")));

    // The first row goes: the HD row leads now.
    window->tablePl->setCurrentCell(0, 0);
    emit window->pbRemoveClip->clicked();
    EXPECT_TRUE(clipRowEnabled(QStringLiteral("HD")));
    EXPECT_TRUE(clipRowEnabled(QStringLiteral("HD2")));
    EXPECT_FALSE(clipRowEnabled(QStringLiteral("SD")));

    // A first row whose clip the unit no longer lists greys nothing; a clip
    // row the unit does not list keeps its flags.
    window->tablePl->item(0, 0)->setText(QStringLiteral("!ID1"));
    // The next line finds the row by its new text, so the renaming has to come first.
    window->tablePlClipList->item(clipRow(QStringLiteral("HD2")), 0)->setText(QStringLiteral("LOST"));
    window->tablePlClipList->item(clipRow(QStringLiteral("LOST")), 0)->setFlags(Qt::ItemIsSelectable);
    // SD was greyed and is enabled again, since row 0 no longer leads to a clip to compare with.
    // LOST had its flag removed by hand and keeps it that way.
    window->markIncompatibleClips();
    EXPECT_TRUE(clipRowEnabled(QStringLiteral("SD")));
    EXPECT_FALSE(clipRowEnabled(QStringLiteral("LOST")));
}

// Clearing the playlist makes every clip of the unit selectable again.
TEST_F(Editor, ClearingThePlaylistEnablesEveryClip)
{
    DeviceClip hd = korvelClip("ID1", "HD");
    DeviceClip sd = korvelClip("ID2", "SD");
    sd.media.video_standard = 0;
    korvelUnit({ hd, sd });
    window->insertPlaylistClip(clipRow(QStringLiteral("SD")), 0);
    // Makes sure there is a greyed clip to begin with; without it the checks after clearing would
    // prove nothing.
    ASSERT_FALSE(clipRowEnabled(QStringLiteral("HD")));

    ScriptedPrompts prompts;
    prompts.answer(0); // "&Yes"
    emit window->pbClear->clicked();
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    EXPECT_TRUE(clipRowEnabled(QStringLiteral("HD")));
    EXPECT_TRUE(clipRowEnabled(QStringLiteral("SD")));
}

// ---- in and out points, previews ----

TEST_F(Editor, InAndOutPointsThroughTheDialog)
{
    korvelUnit({ korvelClip("ID1", "ONE") });
    // The timers have to exist here, because the test checks that they pause while a dialog is
    // open and run again afterwards.
    window->createTimers();
    window->insertPlaylistClip(0, 0);
    window->setPlaylistEditMode(true);
    sim().clearReceived();

    // The answer is set before the signal, as the dialog opens and closes within it. Column 1 is
    // the in point and column 2 the out point.
    window->dialogAnswer = QStringLiteral("00:00:02:00");
    emit window->tablePl->cellDoubleClicked(0, 1);
    window->dialogAnswer = QStringLiteral("00:00:08:00");
    emit window->tablePl->cellDoubleClicked(0, 2);

    ASSERT_EQ(window->dialogs.size(), 2);
    const auto &in = window->dialogs[0];
    EXPECT_EQ(in.value, "00:00:01:00");
    EXPECT_EQ(in.minTimecode, "00:00:00:00");
    // An in point may go from the start up to the row's out point.
    EXPECT_EQ(in.maxTimecode, "00:00:10:00");
    EXPECT_EQ(in.clipId, "ID1");
    EXPECT_FALSE(in.isOutPoint);
    // Recorded while the dialog was open: the timers stand still for that time.
    EXPECT_FALSE(in.timersRunning);
    const auto &out = window->dialogs[1];
    EXPECT_EQ(out.value, "00:00:10:00");
    // The lower limit is the in point just entered, not the clip's own 00:00:01:00, so the two
    // points cannot cross.
    EXPECT_EQ(out.minTimecode, "00:00:02:00");
    EXPECT_EQ(out.maxTimecode, "00:00:10:00"); // the clip's out point on the unit
    EXPECT_TRUE(out.isOutPoint);
    EXPECT_EQ(cell(0, 1), "00:00:02:00");
    EXPECT_EQ(cell(0, 2), "00:00:08:00");
    EXPECT_TRUE(window->connectionTimer->isActive());
    // In the edit mode nothing is cued.
    EXPECT_EQ(framesWith(4, 0x14), 0);

    // A cancelled dialog leaves the cell.
    window->dialogAnswer.clear();
    emit window->tablePl->cellDoubleClicked(0, 1);
    EXPECT_EQ(cell(0, 1), "00:00:02:00");
    window->change_timer_state(false);
}

TEST_F(Editor, OutsideEditModeTheUnitCuesFirst)
{
    korvelUnit({ korvelClip("ID1", "ONE") });
    window->insertPlaylistClip(0, 0);
    sim().clearReceived();
    // The edit mode was not switched on here, which is what makes the same double click cue the
    // clip before the dialog opens.
    emit window->tablePl->cellDoubleClicked(0, 1);
    ASSERT_EQ(window->dialogs.size(), 1);
    ASSERT_GE(framesWith(4, 0x14), 1);
    EXPECT_EQ(framesWith(4, 0x15), 0); // no out point: cued, not played
    EXPECT_EQ(framesWith(2, 0x01), 0);

    // Column 0 plays the row from its in to its out point.
    sim().clearReceived();
    // The dialog count stays at one afterwards: column 0 previews and does not ask for a timecode.
    emit window->tablePl->cellDoubleClicked(0, 0);
    EXPECT_EQ(framesWith(4, 0x14), 1);
    EXPECT_EQ(framesWith(4, 0x15), 1);
    EXPECT_EQ(framesWith(2, 0x01), 1);
    EXPECT_EQ(window->dialogs.size(), 1);
}

struct NoDialogCase {
    const char *name;
    QString rowName;
    bool connected;
    int column;
};

class NoDialog : public Editor, public ::testing::WithParamInterface<NoDialogCase>
{
};

TEST_P(NoDialog, NothingOpensAndNothingIsSent)
{
    const NoDialogCase &c = GetParam();
    korvelUnit({ korvelClip("ID1", "ONE") });
    window->insertPlaylistClip(0, 0);
    // Renamed after the insertion, because inserting needs a name the unit knows.
    window->tablePl->item(0, 0)->setText(c.rowName);
    window->setPlaylistEditMode(true);
    unit()->state = c.connected ? 1 : 0;
    // Cleared last, so a single frame caused by the double click is enough to fail the test.
    sim().clearReceived();
    emit window->tablePl->cellDoubleClicked(0, c.column);
    EXPECT_TRUE(window->dialogs.isEmpty());
    EXPECT_TRUE(sim().received().empty());
}

// The duration case has a known clip and a connected unit, so the column alone keeps a dialog from
// opening. The others fail on the name or the connection.
INSTANTIATE_TEST_SUITE_P(Pane, NoDialog,
    ::testing::Values(NoDialogCase { "bangIn", "!ONE", true, 1 },
        NoDialogCase { "bangPreview", "!ONE", true, 0 }, NoDialogCase { "unknownOut", "OTHER", true, 2 },
        NoDialogCase { "disconnectedOut", "ONE", false, 2 }, NoDialogCase { "duration", "ONE", true, 3 }),
    [](const ::testing::TestParamInfo<NoDialogCase> &info) { return std::string(info.param.name); });

// ---- New, Edit, Abort and the edit mode ----

TEST_F(Editor, NewEditAndAbort)
{
    korvelUnit({ korvelClip("ID1", "ONE"), korvelClip("ID2", "TWO") });
    // There has to be something to clear: a row, a name and a file path, all of which New must
    // drop.
    window->insertPlaylistClip(0, 0);
    window->edPlaylistName->setText(QStringLiteral("PROMO"));
    window->playlistName = QStringLiteral("/tmp/PROMO.vcl");
    showPlaylistPage();

    emit window->pbNewPlaylist->clicked();
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    EXPECT_TRUE(window->edPlaylistName->text().isEmpty());
    EXPECT_TRUE(window->playlistName.isEmpty());
    EXPECT_TRUE(window->playlistTableEditable);
    EXPECT_EQ(window->twPlaylist->currentIndex(), 1);

    window->insertPlaylistClip(0, 0);
    window->insertPlaylistClip(1, 1);
    for (int row = 0; row < 2; ++row)
        EXPECT_TRUE(window->tablePl->item(row, 4)->flags().testFlag(Qt::ItemIsEditable));
    // Changing the mode goes over the rows already in the table; the loop cells follow it, not
    // just those of rows inserted later.
    window->setPlaylistEditMode(false);
    for (int row = 0; row < 2; ++row)
        EXPECT_FALSE(window->tablePl->item(row, 4)->flags().testFlag(Qt::ItemIsEditable));
    EXPECT_FALSE(window->playlistTableEditable);
    emit window->pbEditPlaylist->clicked();
    EXPECT_TRUE(window->playlistTableEditable);
    EXPECT_TRUE(window->tablePl->item(1, 4)->flags().testFlag(Qt::ItemIsEditable));

    // New left both fields empty. They are filled again to show what Abort does with each.
    window->edPlaylistName->setText(QStringLiteral("LATE"));
    window->playlistName = QStringLiteral("/tmp/LATE.vcl");
    ScriptedPrompts prompts;
    prompts.answer(1); // &No
    emit window->pbAbortPlaylist->clicked();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text,
        "Are you sure you want to abort all changes made to the current playlist ?");
    EXPECT_EQ(prompts.messages[0].buttonTexts, (QStringList { "&Yes", "&No" }));
    // "&No" leaves the rows and the edit mode as they were.
    EXPECT_EQ(window->tablePl->rowCount(), 2);
    EXPECT_TRUE(window->playlistTableEditable);

    prompts.answer(0); // &Yes
    emit window->pbAbortPlaylist->clicked();
    EXPECT_EQ(window->tablePl->rowCount(), 0);
    EXPECT_FALSE(window->playlistTableEditable);
    EXPECT_TRUE(window->playlistName.isEmpty());
    // Abort forgets the path but leaves the name field alone, unlike New, which empties both.
    EXPECT_EQ(window->edPlaylistName->text(), "LATE");
    EXPECT_EQ(window->twPlaylist->currentIndex(), 0);
}

// The clicks of both tables and the clip table's double click reach their
// slots.
TEST_F(Editor, TableSignalsReachTheirSlots)
{
    korvelUnit({ korvelClip("ID1", "ONE"), korvelClip("ID2", "TWO") });
    showPlaylistPage();
    // New switches the edit mode on, which the clicks below rely on.
    emit window->pbNewPlaylist->clicked();
    window->tablePlClipList->setCurrentCell(1, 0);
    // Disabled by hand, so finding it enabled afterwards shows that the click reached its slot.
    window->pbInsertBelow->setEnabled(false);
    emit window->tablePlClipList->cellClicked(1, 0);
    EXPECT_TRUE(window->pbInsertBelow->isEnabled());

    // A double click on a clip inserts it, with no button involved.
    emit window->tablePlClipList->cellDoubleClicked(1, 0);
    EXPECT_EQ(names(), QStringList { "TWO" });

    window->tablePl->setCurrentCell(0, 0);
    window->pbRemoveClip->setEnabled(false);
    emit window->tablePl->cellClicked(0, 0);
    EXPECT_TRUE(window->pbRemoveClip->isEnabled());
}

// The playlist editor with a Z4 segment playlist open, for the eye.
TEST_F(Editor, EditorPictureWithAZ4Playlist)
{
    addUnit(UnitKind::Z4, 3, QStringLiteral("Z4 studio 1"));
    sim().state().clips
        = { z4Clip("NEWS0600", 5), z4Clip("WEATHER1", 5), z4Clip("PROMO720", 9), z4Clip("SPOT_A", 5) };
    // Two segments from number 12, which become the first two rows of the opened playlist.
    tavrel::sim::addSegmentChain(sim().state(), 12, 2, "NEWS0600", 0, 499, true);
    readUnit();
    window->resize(1200, 780);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    showPlaylistPage();
    window->deviceManager.fillTree(window->twDevice, QStringLiteral("Z4_HD"), false, false);
    window->twDevice->expandAll();
    window->showDeviceInfo();
    window->fillDevicePlaylistList();
    window->openZ4Playlist(window->lvPlaylist->item(0));
    // The edit mode comes before the new clip is appended, as a user would do it.
    emit window->pbEditPlaylist->clicked();
    appendClip(QStringLiteral("WEATHER1"));
    window->updateUiState();
    // Gives pending paint and layout events time to run, so the picture shows the final state.
    QTest::qWait(50);
    EXPECT_EQ(window->tablePl->rowCount(), 3);
    // PROMO720 was made with another standard number than the clips in the playlist, 9 against 5.
    EXPECT_FALSE(clipRowEnabled(QStringLiteral("PROMO720")));
    EXPECT_TRUE(clipRowEnabled(QStringLiteral("SPOT_A")));
    // The picture is saved if the variable names a folder; without it the checks above still run.
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
        EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(folder) + "/panes_z4_playlist_editor.png"));
    }
}

} // namespace

// The playlist editor with a Korvel playlist opened from the unit, for the
// eye: the unit's file fetched over FTP, then the edit mode.
namespace
{

class KorvelEditorPicture : public unitpl_test::KorvelPlaylistTest
{
};

TEST_F(KorvelEditorPicture, EditorPictureWithAKorvelPlaylist)
{
    // Each entry is clip ID, title and standard. The PAL clip is there to be greyed against the
    // two 1080 ones.
    CDevice *korvel = connectUnit(0,
        { { "OPEN0001", "Opening titles", "1080 25p" }, { "NEWS0001", "News at six", "1080 25p" },
            { "SPOT0002", "Spot PAL", "PAL" } });
    // Taken by reference, so the unit's own clips are changed and not copies.
    for (DeviceClip &clip : korvel->clips.items) {
        clip.chromaText = QStringLiteral("4.2.2");
        clip.audioText = QStringLiteral("PCM, 4 Tracks, 48 kHz");
        clip.description = QStringLiteral("Mpeg2 4.2.2 50 Mb/s");
        clip.inText = QStringLiteral("00:00:00:00");
        clip.outText = QStringLiteral("00:00:09:24");
        clip.durationText = QStringLiteral("00:00:10:00");
    }
    // The unit reports the name padded with spaces to eight characters, while the file entry uses
    // the bare name.
    sim(0).state().playlists = { "PROMO   " };
    sim(0).state().playlistFiles = { { "PROMO", "PROMO.vcl" } };
    // The second clip runs from 00:00:02:00 to 00:00:07:24, six seconds with the out point counted
    // in, and is played three times.
    ftp.putFile(QStringLiteral("PROMO.vcl"),
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<PLAYLIST>\r\n"
        "<OPTION NAME=\"LOOPMODE\" VALUE=\"ON\"/>\r\n<OPTION NAME=\"READONLY\" VALUE=\"OFF\"/>\r\n"
        "<OPTION NAME=\"PLAYBACK_VAR\" VALUE=\"OFF\"/>\r\n<OPTION NAME=\"PLAYBACK_SPEED\" VALUE=\"100\"/>\r\n"
        "<CLIPLIST>\r\n"
        "<CLIP TITLE=\"\" ID=\"OPEN0001\" TCIN=\"00:00:00:00\" TCOUT=\"00:00:09:24\" "
        "DURATION=\"00:00:10:00\" "
        "LOOPCOUNT=\"1\" ENABLE=\"ON\"/>\r\n"
        "<CLIP TITLE=\"\" ID=\"NEWS0001\" TCIN=\"00:00:02:00\" TCOUT=\"00:00:07:24\" "
        "DURATION=\"00:00:06:00\" "
        "LOOPCOUNT=\"3\" ENABLE=\"ON\"/>\r\n"
        "</CLIPLIST>\r\n</PLAYLIST>\r\n");
    window->resize(1200, 780);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->tabClip->insertTab(2, window->tab_8, QStringLiteral("Playlist"));
    window->tabClip->setCurrentIndex(2);
    window->deviceManager.fillTree(window->twDevice, QStringLiteral("Korvel"), false, false);
    window->twDevice->expandAll();
    window->fillDevicePlaylistList();
    ASSERT_EQ(window->lvPlaylist->count(), 1);
    QListWidgetItem *promo = window->lvPlaylist->item(0);
    // Emitting the signal does not select the item, so the selection is made first, as a real
    // click would do.
    promo->setSelected(true);
    emit window->lvPlaylist->itemClicked(promo);
    emit window->pbEditPlaylist->clicked();
    window->tablePlClipList->setCurrentCell(0, 0);
    window->updateUiState();
    QTest::qWait(50);

    ASSERT_EQ(window->tablePl->rowCount(), 2);
    EXPECT_EQ(cell(1, 0), "News at six");
    EXPECT_EQ(cell(1, 3), "00:00:18:00"); // six seconds, three times
    // This fixture does not derive from Editor, so it needs its own look at the enabled flag. A
    // title that is not found gives false.
    const auto enabled = [this](const QString &title) {
        const auto found = window->tablePlClipList->findItems(title, Qt::MatchExactly);
        return !found.isEmpty() && found.first()->flags().testFlag(Qt::ItemIsEnabled);
    };
    EXPECT_TRUE(enabled(QStringLiteral("News at six")));
    // The first row is a 1080 clip, so the PAL clip does not fit and is greyed.
    EXPECT_FALSE(enabled(QStringLiteral("Spot PAL")));
    paneA_test::screenshot(window.get(), QStringLiteral("panes_korvel_playlist_editor"));
}

} // namespace

} // namespace playlisttable_test_unit
