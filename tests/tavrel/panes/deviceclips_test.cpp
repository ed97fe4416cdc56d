// The device clip list against simulated units: the clip views by unit
// type, the column layout, selecting, loading and deleting clips, the
// transport frames and the clip tabs by unit.

#include "paneB_fixture.h"
#include "../shell/tvstart_fixture.h"
#include "../../gui/texts_testutil.h"

#include "gui/prompts.h"
#include "../../gui/prompt_testutil.h"

#include "dialogs/device/dlglocate.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTest>

namespace deviceclips_test_unit {

using namespace paneB_test;

namespace
{

using ClipList = Pane;

// ---- clip views ----

DeviceClip makeClip(const QString &id, const QString &title)
{
    // Apart from ID and title the clips are alike, so a test tells them apart by those two. The
    // bracketed part of the duration is there to show which view cuts it off.
    DeviceClip c;
    c.name = id;
    c.media.title = title;
    c.uuid = QStringLiteral("0a0b0c0d-1111-2222-3333-444455556666");
    c.description = QStringLiteral("Mpeg2 4.2.2 1080 50i 50 Mb/s");
    c.rateText = QStringLiteral("50 Mb/s");
    c.gopText = QStringLiteral("Gop: IP");
    c.audioText = QStringLiteral("PCM, 4 Tracks, 48 kHz");
    c.durationText = QStringLiteral("00:00:10:00 [00:00:12:00]");
    c.tcOffsetText = QStringLiteral("00:00:02:00");
    // The views are expected to show this standard as "1080 50i", apart from the same words inside
    // the description.
    c.media.video_standard = 5;
    return c;
}

// Runs the same two clips through the fill once per unit type and reads back both widgets. The
// simulator is a Korvel each time; the type given to addUnit is what changes the layout.
TEST_F(ClipList, ViewsByUnitType)
{
    // Types 0 and 5 fill eight tree columns, types 2, 3, 4 and 6 fill five, and type 1 shows the
    // title alone. In the playlist table types 2, 3 and 6 lose the bracketed time: "00:00:10:00
    // [00:00:12:00]" becomes "00:00:10:00 " with its trailing space.
    const struct {
        const char *name;
        DeviceType type;
        bool stereo;
        QStringList tree;  // columns 0 to 7 of the first clip
        QStringList table; // its row in the playlist clip table; empty: none
    } cases[] = {
        { "Korvel", 0, false,
            { "Opening", "CLIP0001", "1080 50i", "50 Mb/s", "Gop: IP", "PCM, 4 Tracks, 48 kHz",
                "00:00:10:00 [00:00:12:00]", "00:00:02:00" },
            { "Opening", "Mpeg2 4.2.2 1080 50i 50 Mb/s", "PCM, 4 Tracks, 48 kHz", "00:00:10:00 [00:00:12:00]" } },
        { "Vestaline", 5, false,
            { "Opening", "CLIP0001", "1080 50i", "50 Mb/s", "Gop: IP", "PCM, 4 Tracks, 48 kHz",
                "00:00:10:00 [00:00:12:00]", "00:00:02:00" },
            { "Opening", "Mpeg2 4.2.2 1080 50i 50 Mb/s", "PCM, 4 Tracks, 48 kHz", "00:00:10:00 [00:00:12:00]" } },
        { "Z4_HD 3D", 3, true,
            { "Opening", "3D 1080 50i", "Mpeg2 4.2.2 1080 50i 50 Mb/s", "PCM, 4 Tracks, 48 kHz",
                "00:00:10:00 [00:00:12:00]", "", "", "" },
            { "CLIP0001", "Mpeg2 4.2.2 1080 50i 50 Mb/s", "PCM, 4 Tracks, 48 kHz", "00:00:10:00 " } },
        { "Z4_UNCOMPRESSED", 2, false,
            { "Opening", "1080 50i", "Mpeg2 4.2.2 1080 50i 50 Mb/s", "PCM, 4 Tracks, 48 kHz",
                "00:00:10:00 [00:00:12:00]", "", "", "" },
            { "CLIP0001", "Mpeg2 4.2.2 1080 50i 50 Mb/s", "PCM, 4 Tracks, 48 kHz", "00:00:10:00 " } },
        { "QRT", 6, false,
            { "Opening", "1080 50i", "Mpeg2 4.2.2 1080 50i 50 Mb/s", "PCM, 4 Tracks, 48 kHz",
                "00:00:10:00 [00:00:12:00]", "", "", "" },
            { "CLIP0001", "Mpeg2 4.2.2 1080 50i 50 Mb/s", "PCM, 4 Tracks, 48 kHz", "00:00:10:00 " } },
        { "DCP/PLX", 4, false,
            { "Opening", "0a0b0c0d-1111-2222-3333-444455556666", "Mpeg2 4.2.2 1080 50i 50 Mb/s",
                "PCM, 4 Tracks, 48 kHz", "00:00:10:00 [00:00:12:00]", "", "", "" },
            {} },
        { "unidentified", 1, false, { "Opening", "", "", "", "", "", "", "" }, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Korvel);
        // The unit names the second clip as loaded, so one fill has to give a plain icon and a
        // loaded one.
        reportLoaded(sim, "CLIP0002");
        CDevice *unit = addUnit(sim, QString::fromLatin1(c.name), c.type);
        DeviceClip first = makeClip(QStringLiteral("CLIP0001"), QStringLiteral("Opening"));
        // Puts "3D " in front of the format, as the Z4_HD 3D case expects.
        first.media.dual3d = c.stereo ? 1 : 0;
        DeviceClip second = makeClip(QStringLiteral("CLIP0002"), QStringLiteral("Closing"));
        unit->clips.items = { first, second };
        select(unit);
        // The header is not set up in this test, so the eight columns compared below are made
        // here.
        window->lwClipList->setColumnCount(8);

        window->fillDeviceClipViews();

        ASSERT_EQ(window->lwClipList->topLevelItemCount(), 2);
        QTreeWidgetItem *row = clipRow(QStringLiteral("Opening"));
        ASSERT_NE(row, nullptr);
        for (int column = 0; column < 8; ++column)
            EXPECT_EQ(row->text(column), c.tree.value(column)) << "column " << column;
        // The clip keeps a pointer to its row, which other code can use to get from the clip to
        // the list.
        EXPECT_EQ(unit->clips.items[0].treeItem, row);
        EXPECT_TRUE(plainIcon(row));
        EXPECT_TRUE(loadedIcon(clipRow(QStringLiteral("Closing"))));
        EXPECT_FALSE(row->isSelected());

        if (c.table.isEmpty()) {
            // The QRT case before DCP/PLX left two rows in this table, so none may remain from it.
            EXPECT_EQ(window->tablePlClipList->rowCount(), 0);
            continue;
        }
        ASSERT_EQ(window->tablePlClipList->rowCount(), 2);
        // Sorted by column 0: "CLIP0001" before "CLIP0002", "Closing"
        // before "Opening".
        const int at = c.table[0] == QLatin1String("Opening") ? 1 : 0;
        for (int column = 0; column < 4; ++column) {
            const QTableWidgetItem *cell = window->tablePlClipList->item(at, column);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->text(), c.table[column]) << "column " << column;
            // Compared as a whole: a cell that could also be edited or dragged would fail.
            EXPECT_EQ(cell->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        }
    }
}

// Three answers to the loaded-clip query that name no clip; the icons must stay plain for both
// rows.
TEST_F(ClipList, NoLoadedClipGivesPlainIcons)
{
    // In the second case the nine bytes are 0x11 and then the eight of "CLIP0001", an ID that is
    // in the list and still must not be marked. The literal is split because "\x11C" would be read
    // as one longer hex escape.
    const struct {
        const char *name;
        QByteArray reply;
    } cases[] = {
        { "no data", UnitSim::frame(7, 0xC1) },
        { "0x11 first", UnitSim::frame(7, 0xC1, QByteArray("\x11" "CLIP0001", 9)) },
        { "refused", UnitSim::nak() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UnitSim &sim = startUnit(UnitKind::Korvel);
        // Set before the unit is selected and filled, so whichever step asks first gets this
        // answer.
        sim.setReply(QByteArray::fromHex("61C101"), c.reply);
        CDevice *unit = addUnit(sim, QStringLiteral("K"), 0);
        unit->clips.items = { makeClip(QStringLiteral("CLIP0001"), QStringLiteral("A")),
            makeClip(QStringLiteral("CLIP0002"), QStringLiteral("B")) };
        select(unit);
        window->fillDeviceClipViews();
        ASSERT_EQ(window->lwClipList->topLevelItemCount(), 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(plainIcon(window->lwClipList->topLevelItem(i)));
    }
}

// A fill with no clips in memory goes to the unit, while ViewsByUnitType shows one that uses the
// clips already held. An empty answer must not start a second read within the same fill.
TEST_F(ClipList, EmptyListIsReadOncePerFill)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    CDevice *unit = addUnit(sim, QStringLiteral("K"), 0);
    select(unit);
    // A leftover row, so that the count of zero below shows the list was cleared and not merely
    // left empty.
    window->lwClipList->addTopLevelItem(new QTreeWidgetItem({ QStringLiteral("stale") }));
    sim.clearReceived();
    window->fillDeviceClipViews();
    // A0 14 opens a listing and is answered with the first entry; the further entries come by A0
    // 15.
    EXPECT_EQ(countFrames(sim, "A0 14"), 1);
    EXPECT_EQ(window->lwClipList->topLevelItemCount(), 0);
    EXPECT_EQ(window->tablePlClipList->rowCount(), 0);

    // The next call reads again; a unit that lists clips now fills both.
    sim.state().clips = { korvelClip("CLIP0001", "First") };
    sim.clearReceived();
    window->fillDeviceClipViews();
    // The empty result was not remembered as final: the unit is asked again and its new clip
    // reaches both views.
    EXPECT_EQ(countFrames(sim, "A0 14"), 1);
    EXPECT_EQ(window->lwClipList->topLevelItemCount(), 1);
    EXPECT_EQ(window->tablePlClipList->rowCount(), 1);

    // Not connected: nothing is asked, nothing changes.
    unit->state = 0;
    sim.clearReceived();
    window->fillDeviceClipViews();
    EXPECT_TRUE(sim.received().empty());
    EXPECT_EQ(window->lwClipList->topLevelItemCount(), 1);
}

// A unit that answers "next" (A0 15) with a frame of that command but no
// entry has listed all it holds; one that names an entry for every "next"
// is read no further than the unit listings go.
TEST_F(ClipList, ListingEndsOnAnEmptyReplyAndAtItsBound)
{
    // The unit holds two clips, but the canned reply to A0 15 hides the second one. A listing of
    // one clip therefore shows that the empty frame ended it.
    UnitSim &sim = startUnit(UnitKind::Korvel);
    sim.state().clips = { korvelClip("CLIP0001", "First"), korvelClip("CLIP0002", "Second") };
    sim.setReply(QByteArray::fromHex("A015"), UnitSim::frame(7, 0x15));
    CDevice *unit = addUnit(sim, QStringLiteral("K"), 0);
    select(unit);
    sim.clearReceived();
    reload();
    // One "next" after the first entry, and none after the empty frame.
    EXPECT_EQ(countFrames(sim, "A0 15"), 1);
    ASSERT_EQ(unit->clips.items.size(), 1);
    EXPECT_EQ(unit->clips.items[0].name, QStringLiteral("CLIP0001"));
    EXPECT_EQ(window->lwClipList->topLevelItemCount(), 1);

    // A unit of no known kind: its entries are listed, never described.
    sim.setReply(QByteArray::fromHex("A015"), UnitSim::frame(8, 0x14, QByteArray("AGAIN001")));
    unit->type = 1;
    // Starts the count again, as the listing above already sent one A0 15.
    sim.clearReceived();
    reload();
    // The entries after the first all carry the ID AGAIN001, so repeated IDs neither end the
    // listing nor get merged.
    EXPECT_EQ(unit->clips.items.size(), kMaxUnitClipListing);
    // The first entry comes from A0 14, the rest from A0 15. A bound of 3 would mean one A0 14 and
    // two A0 15.
    EXPECT_EQ(countFrames(sim, "A0 15"), kMaxUnitClipListing - 1);
}

// Checks which columns show and how they are titled. The order of the cases matters: type 1 sets
// no titles of its own and is checked against those the type 6 case left.
TEST_F(ClipList, HeaderByUnitType)
{
    const struct {
        DeviceType type;
        int shown;
        QStringList titles;
    } cases[] = {
        { 0, 8, { "Name", "ID", "Format", "Bitrate", "Gop", "Audio", "Duration", "Timecode" } },
        { 5, 8, { "Name", "ID", "Format", "Bitrate", "Gop", "Audio", "Duration", "Timecode" } },
        { 2, 5, { "ID", "Format", "Video information", "Audio", "Duration" } },
        { 3, 5, { "ID", "Format", "Video information", "Audio", "Duration" } },
        { 4, 5, { "Name", "ID", "Format", "Audio", "Duration" } },
        { 6, 5, { "Name", "ID", "Format", "Audio", "Duration" } },
        // Not identified: the titles stay, eight columns show.
        { 1, 8, { "Name", "ID", "Format", "Audio", "Duration" } },
    };
    UnitSim &sim = startUnit(UnitKind::Korvel);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        select(addUnit(sim, QStringLiteral("U%1").arg(c.type), c.type));
        window->setClipListHeader();
        // Columns are hidden and not removed, so the count stays at eight or more even where five
        // show.
        EXPECT_GE(window->lwClipList->columnCount(), 8);
        // With five shown, columns 0 to 4 are visible and column 5 onwards is hidden.
        for (int column = 0; column < window->lwClipList->columnCount(); ++column)
            EXPECT_EQ(window->lwClipList->isColumnHidden(column), column >= c.shown) << column;
        for (int column = 0; column < c.titles.size(); ++column)
            EXPECT_EQ(window->lwClipList->headerItem()->text(column), c.titles[column]);
    }
    // Without a unit nothing changes.
    window->deviceManager.clearSelection();
    // The last case left this column visible. Hidden by hand, it would come back if the header
    // were set up without a unit.
    window->lwClipList->setColumnHidden(6, true);
    window->setClipListHeader();
    EXPECT_TRUE(window->lwClipList->isColumnHidden(6));
}

TEST_F(ClipList, FindByTitleOnKorvelByIdElsewhere)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    // No unit is selected yet, so there is no list to search.
    EXPECT_EQ(window->findDeviceClip(QStringLiteral("Opening")), nullptr);
    for (const DeviceType type : { 0, 3, 4 }) {
        SCOPED_TRACE(type);
        CDevice *unit = addUnit(sim, QStringLiteral("U%1").arg(type), type);
        // One clip has the search word as its title and the other has it as its ID, so the entry
        // found tells which field was compared.
        unit->clips.items = { makeClip(QStringLiteral("CLIP0001"), QStringLiteral("Opening")),
            makeClip(QStringLiteral("Opening"), QStringLiteral("Other")) };
        select(unit);
        DeviceClip *byTitle = window->findDeviceClip(QStringLiteral("Opening"));
        ASSERT_NE(byTitle, nullptr);
        // Type 0 finds the first clip by title; types 3 and 4 find the second by ID.
        EXPECT_EQ(byTitle, type == 0 ? &unit->clips.items[0] : &unit->clips.items[1]);
        // Upper and lower case count as different.
        EXPECT_EQ(window->findDeviceClip(QStringLiteral("opening")), nullptr);
    }
}

// ---- selection, load, delete ----

// The unit clicked while its Info tab is in front: the Name column, fitted
// while the clip list was out of sight, takes no more than the list's width
// once the Clip list tab is clicked; a short name shows whole.
TEST_F(ClipList, NameColumnFilledOutOfSightStaysInTheList)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    // 128 characters, far wider than the list can be in the window sized below; a column fitted to
    // the text alone would run out of sight.
    const QString longTitle = QStringLiteral("Opening_") + QString(120, u'W');
    sim.state().clips = { korvelClip("CLIP0001", longTitle.toLatin1().constData()), korvelClip("CLIP0002", "Closing") };
    addUnit(sim, QStringLiteral("K1"), 0);
    fillTree();
    window->resize(1100, 700);
    window->show();
    // Lets the layout settle, as the clicks below are aimed at tab and row positions.
    QCoreApplication::processEvents();
    QTabBar *tabs = window->tabClip->tabBar();
    const int info = window->tabClip->indexOf(window->tab_5);
    const int clips = window->tabClip->indexOf(window->tab_4);
    ASSERT_GE(info, 0);
    ASSERT_GE(clips, 0);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(info).center());
    // The premise of the test: the fill has to happen while the list is hidden.
    ASSERT_FALSE(window->lwClipList->isVisible());

    QTreeWidgetItem *unit = unitRow(QStringLiteral("K1"));
    ASSERT_NE(unit, nullptr);
    // A row outside the viewport could not be hit by the click.
    window->twDevice->scrollToItem(unit);
    QTest::mouseClick(window->twDevice->viewport(), Qt::LeftButton, {}, window->twDevice->visualItemRect(unit).center());
    // The click may lead to the fill some time later, so the test waits for both rows.
    ASSERT_TRUE(tvstart_fixture::waitUntil([this] { return window->lwClipList->topLevelItemCount() == 2; }));

    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(clips).center());
    ASSERT_TRUE(window->lwClipList->isVisible());
    // Gives a column adjustment that waits for the event loop the chance to run before the width
    // is read.
    QCoreApplication::processEvents();
    // Equal, not just smaller: the long title takes the full width and no more.
    EXPECT_EQ(window->lwClipList->columnWidth(0), window->lwClipList->viewport()->width());
    QTreeWidgetItem *closing = clipRow(QStringLiteral("Closing"));
    ASSERT_NE(closing, nullptr);
    EXPECT_TRUE(tavrel::test::texts_detail::itemWhole(window->lwClipList,
        window->lwClipList->model()->index(window->lwClipList->indexOfTopLevelItem(closing), 0),
        window->lwClipList->columnWidth(0)));
}

TEST_F(ClipList, ClicksSelectAndDoubleClickLoads)
{
    UnitSim &sim = startUnit(UnitKind::Z4);
    // One ID of four characters and one of eight, for the padded and the full load frame.
    sim.state().clips = { z4Clip("AB12", 3, 5), z4Clip("CD345678", 3, 5) };
    CDevice *unit = addUnit(sim, QStringLiteral("Z1"), 3);
    select(unit);
    reload();
    ASSERT_EQ(unit->clips.size(), 2);
    // Row positions are read below, and a list that was never shown may not have laid them out.
    window->show();
    QTreeWidgetItem *row = clipRow(QStringLiteral("AB12"));
    ASSERT_NE(row, nullptr);
    const QPoint at = window->lwClipList->visualItemRect(row).center();

    QTest::mouseClick(window->lwClipList->viewport(), Qt::LeftButton, {}, at);
    // Points into the unit's own clip list, so it holds only until that list is read again.
    ASSERT_EQ(window->selectedDeviceClip, &unit->clips.items[0]);
    EXPECT_TRUE(window->pbLoadClip->isEnabled());

    sim.clearReceived();
    window->pbLoadClip->click();
    // Short IDs are padded with zero bytes to 8.
    EXPECT_EQ(sim.received(), std::vector<QByteArray>{ frame("48 14 41 42 31 32 00 00 00 00") });

    sim.clearReceived();
    QTreeWidgetItem *other = clipRow(QStringLiteral("CD345678"));
    const QPoint otherAt = window->lwClipList->visualItemRect(other).center();
    QTest::mouseClick(window->lwClipList->viewport(), Qt::LeftButton, {}, otherAt);
    // The single click before it makes the row current, as the first press of a real double click
    // does.
    QTest::mouseDClick(window->lwClipList->viewport(), Qt::LeftButton, {}, otherAt);
    EXPECT_EQ(window->selectedDeviceClip, &unit->clips.items[1]);
    // The number of loads is left open; what counts is that the last frame names the second clip,
    // 43 44 33 34 and so on being "CD345678".
    ASSERT_GE(countFrames(sim, "48 14"), 1);
    EXPECT_EQ(sim.received().back(), frame("48 14 43 44 33 34 35 36 37 38"));

    // An empty selection forgets the clip: the load and its shortcut send
    // nothing.
    window->lwClipList->clearSelection();
    EXPECT_EQ(window->selectedDeviceClip, nullptr);
    sim.clearReceived();
    // Emitted by hand, because a real double click would select the row again and bring the clip
    // back.
    emit window->lwClipList->itemDoubleClicked(other, 0);
    window->action_Load_selected_clip->trigger();
    EXPECT_TRUE(sim.received().empty());
}

// Deletes a selection of three that includes the loaded clip. The other two must go, with one
// refusal shown and one new listing at the end instead of one per clip.
TEST_F(ClipList, DeleteRefusesTheLoadedClipOnceAndReloadsOnce)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    sim.state().clips = { korvelClip("CLIP0001", "One"), korvelClip("CLIP0002", "Two"),
        korvelClip("CLIP0003", "Three") };
    CDevice *unit = addUnit(sim, QStringLiteral("K1"), 0);
    select(unit);
    reload();
    ASSERT_EQ(window->lwClipList->topLevelItemCount(), 3);
    window->lwClipList->selectAll();
    // selectAll() sends no click, so the signal that normally follows the mouse is given here.
    emit window->lwClipList->itemClicked(clipRow(QStringLiteral("One")), 0);
    // The loaded clip is known from this field; the simulator has not been told of one.
    window->edFile->setText(QStringLiteral("CLIP0002"));
    window->updateUiState();
    ASSERT_TRUE(window->pbDeleteClip->isEnabled());

    // Answers are used up in order: Yes to the question, then Ok to the refusal. They have to be
    // in place before the click.
    tavrel::test::ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Yes);
    prompts.answer(QMessageBox::Ok);
    sim.clearReceived();
    window->pbDeleteClip->click();

    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("Tavrel"));
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Are you sure you want to delete selection ?"));
    EXPECT_EQ(prompts.messages[1].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.messages[1].title, QStringLiteral("Tavrel"));
    EXPECT_EQ(prompts.messages[1].text, QStringLiteral("Cannot delete current loaded clip."));
    // One delete frame for each clip that may go. The bytes after A8 10 are the ID: 43 4C 49 50 30
    // 30 30 31 is "CLIP0001", and a last byte of 33 makes it "CLIP0003".
    EXPECT_EQ(countFrames(sim, "A8 10"), 2);
    EXPECT_EQ(countFrames(sim, "A8 10 43 4C 49 50 30 30 30 31"), 1);
    EXPECT_EQ(countFrames(sim, "A8 10 43 4C 49 50 30 30 30 33"), 1);
    // Counted over the whole deletion, so the listing is read again after the last delete and not
    // after each.
    EXPECT_EQ(countFrames(sim, "A0 14"), 1);
    ASSERT_EQ(unit->clips.size(), 1);
    // The refused clip is what the unit still lists.
    EXPECT_EQ(unit->clips.items[0].name, QStringLiteral("CLIP0002"));
    EXPECT_EQ(window->lwClipList->topLevelItemCount(), 1);
}

TEST_F(ClipList, DeleteCancelledSendsNothing)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    sim.state().clips = { korvelClip("CLIP0001"), korvelClip("CLIP0002") };
    select(addUnit(sim, QStringLiteral("K1"), 0));
    reload();
    window->lwClipList->selectAll();
    tavrel::test::ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Cancel);
    sim.clearReceived();
    // trigger() does nothing on a disabled action, and the test would then pass without reaching
    // the question.
    window->action_Delete_selected_clip->setEnabled(true);
    window->action_Delete_selected_clip->trigger();
    // The question was really asked, so the silence on the wire comes from the Cancel.
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(sim.received().empty());
    EXPECT_EQ(window->lwClipList->topLevelItemCount(), 2);
}

// ---- transport ----

TEST_F(ClipList, TransportFramesByControl)
{
    // Each button and its menu action must send the same bytes. Start and End are one command, 24
    // 9D, with position 0 or the largest signed 32-bit value, so the end is reached without
    // knowing the clip's length.
    const struct {
        const char *name;
        std::function<void(MainWindow &)> press;
        const char *sent;
    } cases[] = {
        { "Start", [](MainWindow &w) { w.pbStart->click(); }, "24 9D 00 00 00 00" },
        { "End", [](MainWindow &w) { w.pbEnd->click(); }, "24 9D 7F FF FF FF" },
        { "Play", [](MainWindow &w) { w.pbPlay->click(); }, "20 01" },
        { "Stop", [](MainWindow &w) { w.pbStop->click(); }, "20 00" },
        { "Goto start action", [](MainWindow &w) { w.action_Goto_start->trigger(); }, "24 9D 00 00 00 00" },
        { "Goto end action", [](MainWindow &w) { w.action_Goto_end->trigger(); }, "24 9D 7F FF FF FF" },
        { "Play action", [](MainWindow &w) { w.action_Play->trigger(); }, "20 01" },
        { "Stop action", [](MainWindow &w) { w.action_Stop->trigger(); }, "20 00" },
    };
    // The frames do not depend on the kind of unit, so both kinds run through the same table.
    for (const UnitKind kind : { UnitKind::Korvel, UnitKind::Z4 }) {
        UnitSim &sim = startUnit(kind);
        select(addUnit(sim, QStringLiteral("U"), kind == UnitKind::Korvel ? 0 : 3));
        window->updateUiState();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            sim.clearReceived();
            c.press(*window);
            // The full record is compared: a second frame, such as a status query, would fail as
            // well.
            EXPECT_EQ(sim.received(), std::vector<QByteArray>{ frame(c.sent) });
        }
        // 7F FF FF FF read as a number. The Play and Stop that follow the last goto leave it
        // alone.
        EXPECT_EQ(sim.lastGoto(), 2147483647);
    }
}

TEST_F(ClipList, NoCommandWithoutAConnectedUnit)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    sim.state().clips = { korvelClip("CLIP0001") };
    CDevice *unit = addUnit(sim, QStringLiteral("K1"), 0);
    select(unit);
    reload();
    // Leaves something to load and delete, so an empty selection cannot be why nothing is sent.
    window->lwClipList->selectAll();
    // Dropped only after the list has been read, which needs the connection.
    unit->state = 0;
    tavrel::test::ScriptedPrompts prompts;
    sim.clearReceived();
    for (QAction *a : { window->action_Goto_start, window->action_Goto_end, window->action_Play,
             window->action_Stop, window->action_Load_selected_clip, window->action_Delete_selected_clip,
             window->action_Update_clip_list }) {
        // Enabled by force, so that the check inside each handler is tested and not the greyed-out
        // action.
        a->setEnabled(true);
        a->trigger();
    }
    emit window->cbRemoteLocal->activated(1);
    EXPECT_TRUE(sim.received().empty());
    // Delete must stop before its question, not after it; no answer is scripted here.
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(ClipList, LocateOpensTheWindowWithTheTime)
{
    UnitSim &sim = startUnit(UnitKind::Korvel);
    select(addUnit(sim, QStringLiteral("K1"), 0));
    window->updateUiState();
    // Blanks on both sides and a field mark after the time: only "01:30:20.10" may reach the
    // dialog.
    window->edTC->setText(QStringLiteral("  01:30:20.10 F2    "));
    window->pbLocate->click();
    EXPECT_TRUE(window->dlgLocate->isVisible());
    EXPECT_EQ(window->dlgLocate->edTC->text(), QStringLiteral("01:30:20.10"));
    // The second character is selected, the units digit of the hours in "01", so typing replaces
    // that digit.
    EXPECT_EQ(window->dlgLocate->edTC->selectedText(), QStringLiteral("1"));
    EXPECT_EQ(window->dlgLocate->edTC->selectionStart(), 1);
    // Closed again so that it does not stay open past the test.
    window->dlgLocate->hide();
}

// ---- clip tabs ----

TEST_F(ClipList, PlaylistTabByKorvelFirmware)
{
    // The form's playlist page, put back where it was.
    window->tabClip->insertTab(2, window->tab_8, QStringLiteral("Playlist"));
    // The page is kept for Korvel 1.4 and refused from 1.5 on. The cinema server has version 0.0,
    // below that limit, so it is its type that turns it away.
    const struct {
        const char *name;
        DeviceType type;
        int major, minor;
        bool enabled;
        int shown;
    } cases[] = {
        { "Korvel 1.4", 0, 1, 4, true, 2 },
        { "Korvel 1.5", 0, 1, 5, false, 0 },
        { "Korvel 5.2", 0, 5, 2, false, 0 },
        { "cinema server", 4, 0, 0, false, 0 },
    };
    UnitSim &sim = startUnit(UnitKind::Korvel);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CDevice *unit = addUnit(sim, QString::fromLatin1(c.name), c.type);
        unit->firmwareMajor = c.major;
        unit->firmwareMinor = c.minor;
        select(unit);
        {
            // Puts the tabs back after the previous case, which may have disabled the page,
            // without the window reacting. The block ends before the change that is tested, so
            // that one is seen.
            const QSignalBlocker quiet(window->tabClip);
            window->tabClip->setTabEnabled(2, true);
            window->tabClip->setCurrentIndex(0);
        }
        window->tabClip->setCurrentIndex(2);
        // A refused page sends the user back to the first tab, although the test had asked for the
        // third.
        EXPECT_EQ(window->tabClip->currentIndex(), c.shown);
        EXPECT_EQ(window->tabClip->isTabEnabled(2), c.enabled);
        // The tab next to it must not be disabled along with it.
        EXPECT_TRUE(window->tabClip->isTabEnabled(1));
    }
    // Without a unit the page is not kept either.
    window->deviceManager.clearSelection();
    // The cinema server case left the page disabled; it is enabled again so that the switch below
    // is a real attempt.
    window->tabClip->setTabEnabled(2, true);
    window->tabClip->setCurrentIndex(2);
    EXPECT_EQ(window->tabClip->currentIndex(), 0);
}

// Switching tabs on a Z4 is turned back while the unit is busy. Once it is free, returning to the
// clip list reads the clips again.
TEST_F(ClipList, Z4TabsReadTheUnitUnlessBusy)
{
    UnitSim &sim = startUnit(UnitKind::Z4);
    sim.state().clips = { z4Clip("CLIP0001", 3, 5) };
    CDevice *unit = addUnit(sim, QStringLiteral("Z1"), 3);
    select(unit);

    unit->busy = true;
    sim.clearReceived();
    window->tabClip->setCurrentIndex(1);
    // The tab bar is put back on the first tab, and that step back must not read the unit either.
    EXPECT_EQ(window->tabClip->currentIndex(), 0);
    EXPECT_TRUE(sim.received().empty());

    unit->busy = false;
    window->tabClip->setCurrentIndex(1);
    EXPECT_EQ(window->tabClip->currentIndex(), 1);
    // Drops whatever opening the second tab sent, so the count below covers the way back alone.
    sim.clearReceived();
    window->tabClip->setCurrentIndex(0);
    // One listing for one return to the tab.
    EXPECT_EQ(countFrames(sim, "A0 14"), 1);
    EXPECT_EQ(window->lwClipList->topLevelItemCount(), 1);
}

} // namespace

} // namespace deviceclips_test_unit
