// Z4 segment playlists against a simulated unit: writing the table as
// segments and links, reading the chain back into the table, the loop link,
// the counts the unit takes by standard, refusals and injected failures,
// start, delete and preview, and a unit holding 999 segments.

#include "z4table_fixture.h"

#include <QApplication>

namespace z4playlists_test_unit {

using namespace z4table_test;
using tavrel::sim::addSegmentChain;
using tavrel::sim::segmentChain;
using tavrel::sim::segmentRequestPrefix;
using tavrel::test::ScriptedPrompts;

namespace
{

// Gives the first item whose text matches exactly, or null when nothing matches. The round trip
// asserts on that null before it opens the item.
QListWidgetItem *playlistItem(QListWidget *list, const QString &text)
{
    const auto found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// The segment number field of a 2 A7 frame: the chain that was started.
std::vector<int> startedSegments(const std::vector<QByteArray> &frames)
{
    std::vector<int> started;
    for (const QByteArray &f : frames) {
        // Seven bytes is the shortest frame that still has f[6], the last byte read below. The
        // bytes go through quint8 because a signed char holding 0xA7 would be negative and not
        // compare equal.
        if (f.size() >= 7 && quint8(f[0]) == 0x25 && quint8(f[1]) == 0xA7) {
            // Two decimal digits sit in a byte, one per nibble. The preview segment 1001 arrives
            // as 0x10 0x01, which gives 10 * 100 + 1.
            const auto d = [](quint8 x) { return (x >> 4) * 10 + (x & 0x0F); };
            started.push_back(d(quint8(f[5])) * 100 + d(quint8(f[6])));
        }
    }
    return started;
}

// clips and numbers run side by side: table row i takes clips[i] and numbers[i], so both lists
// need the same length. The first number also names the playlist.
struct RoundTrip {
    const char *name;
    QStringList clips;
    QStringList numbers;
    bool loop;
};

class Z4RoundTrip : public Z4Editor, public ::testing::WithParamInterface<RoundTrip>
{
};

TEST_P(Z4RoundTrip, SavedChainOpensAgainWithItsLoop)
{
    const RoundTrip &c = GetParam();
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4), z4Clip("CLIPB", 4), z4Clip("CLIPC", 4) };
    readUnit();
    window->setPlaylistEditMode(true);
    for (int i = 0; i < c.clips.size(); ++i)
        appendClip(c.clips[i], c.numbers[i]);
    window->cbLoopList->setChecked(c.loop);

    ScriptedPrompts prompts;
    EXPECT_TRUE(window->writeZ4Playlist());
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('|').toStdString();

    const auto &events = sim().state().events;
    std::vector<int> expected;
    for (const QString &n : c.numbers)
        expected.push_back(n.toInt());
    // The chain is known by the number in the first row, not by the lowest one: 5 for the rows 5,
    // 2, 9.
    const int first = expected.front();
    // The links have to follow the table from top to bottom, so 5, 2, 9 must come back in that
    // order and not sorted.
    EXPECT_EQ(segmentChain(sim().state(), first), expected);
    // inPoint holds the previous segment and outPoint the next one. The first segment has nothing
    // before it and names itself: for 5, 2, 9 the inPoints are 5, 5 and 2.
    EXPECT_EQ(events.at(first).inPoint, first);
    // The loop lives solely in the last segment's next link. For 5, 2, 9 segment 9 points to 5
    // when looped and to 0, the end of the chain, when open.
    EXPECT_EQ(events.at(expected.back()).outPoint, c.loop ? first : 0);
    for (size_t i = 1; i < expected.size(); ++i)
        EXPECT_EQ(events.at(expected[i]).inPoint, expected[i - 1]);
    for (size_t i = 0; i < expected.size(); ++i) {
        // The unit keeps clip ids in eight bytes, so a five letter id is filled up with three zero
        // bytes.
        EXPECT_EQ(events.at(expected[i]).clipId, c.clips[int(i)].toLatin1().leftJustified(8, '\0'));
        EXPECT_EQ(events.at(expected[i]).value1, 0u);
        // The whole clip of 250 frames is saved, first frame 0 and last frame 249. Standard 4 is
        // sent without doubling, see Z4Counts.
        EXPECT_EQ(events.at(expected[i]).value2, 249u);
    }

    // Opened again from what the unit holds.
    window->tablePl->setRowCount(0);
    // Set to the opposite of the saved value, so the check at the end passes only if opening the
    // chain sets the box from the unit's links.
    window->cbLoopList->setChecked(!c.loop);
    readUnit();
    QListWidgetItem *item = playlistItem(window->lvPlaylist, c.numbers.first());
    // Fatal, because the next line hands the item to openZ4Playlist.
    ASSERT_NE(item, nullptr);
    window->openZ4Playlist(item);
    ASSERT_EQ(window->tablePl->rowCount(), c.clips.size());
    for (int row = 0; row < c.clips.size(); ++row) {
        EXPECT_EQ(cell(row, 0), c.clips[row]);
        EXPECT_EQ(cell(row, 1), "00:00:00:00");
        // The out point is the last frame, not the one after it: 249 at 25 frames a second is 9 *
        // 25 + 24.
        EXPECT_EQ(cell(row, 2), "00:00:09:24");
        QComboBox *box = segmentBox(row);
        ASSERT_NE(box, nullptr);
        // A row read back from the unit has its number fixed: the box is disabled and offers that
        // one number. Z4Failures sets the same disabled state by hand before it starts a list.
        EXPECT_FALSE(box->isEnabled());
        EXPECT_EQ(itemsOf(box), QStringList { c.numbers[row] });
    }
    EXPECT_EQ(window->cbLoopList->isChecked(), c.loop);
    EXPECT_EQ(window->edPlaylistName->text(), c.numbers.first());
}

// The name function builds the last part of each test name, so the names must differ from one
// another and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pane, Z4RoundTrip,
    ::testing::Values(
        RoundTrip { "threeLooped", { "CLIPA", "CLIPB", "CLIPC" }, { "0005", "0002", "0009" }, true },
        RoundTrip { "threeOpen", { "CLIPA", "CLIPB", "CLIPC" }, { "0005", "0002", "0009" }, false },
        // One segment is its own previous, and with the loop its own next.
        RoundTrip { "oneLooped", { "CLIPB" }, { "0007" }, true },
        RoundTrip { "oneOpen", { "CLIPB" }, { "0007" }, false }),
    [](const ::testing::TestParamInfo<RoundTrip> &info) { return std::string(info.param.name); });

TEST_F(Z4Editor, OpeningANumberWithoutPlaylistShowsNothing)
{
    addUnit(UnitKind::Z4, 2);
    sim().state().clips = { z4Clip("CLIPA", 4) };
    // Two segments starting at 3, so 3 and 4 are both taken on the unit and 3 is the head.
    addSegmentChain(sim().state(), 3, 2, "CLIPA", 0, 249);
    readUnit();
    // 0004 exists as a segment but is not the first of a chain, so it opens nothing. The item
    // lives on the stack and belongs to no list widget.
    QListWidgetItem stray(QStringLiteral("0004"));
    window->openZ4Playlist(&stray);
    EXPECT_EQ(window->tablePl->rowCount(), 0);
}

// in and out are the timecodes as the table shows them; unitIn and unitOut are the counts that
// must arrive on the unit for them.
struct Counts {
    const char *name;
    int standard;
    bool dropFrame;
    QString in;
    QString out;
    quint32 unitIn;
    quint32 unitOut;
};

class Z4Counts : public Z4Editor, public ::testing::WithParamInterface<Counts>
{
};

// Saved and previewed rows carry the counts the unit takes: twice the frame
// counts for interlaced standards and those above 30 frames a second.
TEST_P(Z4Counts, SaveAndPreviewSendUnitCounts)
{
    const Counts &c = GetParam();
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", c.standard, c.dropFrame) };
    readUnit();
    window->setPlaylistEditMode(true);
    appendClip(QStringLiteral("CLIPA"), QStringLiteral("0004"));
    // The cells are written directly, without the timecode dialog, since the save takes its in and
    // out from the table text.
    window->tablePl->item(0, 1)->setText(c.in);
    window->tablePl->item(0, 2)->setText(c.out);

    ScriptedPrompts prompts;
    EXPECT_TRUE(window->writeZ4Playlist());
    // Checked before the at() calls below, which throw when the segment is not there.
    ASSERT_EQ(sim().state().events.count(4), 1u);
    EXPECT_EQ(sim().state().events.at(4).value1, c.unitIn);
    EXPECT_EQ(sim().state().events.at(4).value2, c.unitOut);

    // Drops the frames of the save, so that the started segments found below can come only from
    // the preview.
    sim().clearReceived();
    // A double click previews the row: it is written as segment 1001 and that segment is started.
    // Playlist rows use numbers up to 999, so the preview does not overwrite a saved segment, here
    // number 4.
    emit window->tablePl->cellDoubleClicked(0, 0);
    ASSERT_EQ(sim().state().events.count(1001), 1u);
    // The length is given because the id has zero bytes in it; without it the array would end
    // after CLIPA.
    EXPECT_EQ(sim().state().events.at(1001).clipId, QByteArray("CLIPA\0\0\0", 8));
    EXPECT_EQ(sim().state().events.at(1001).value1, c.unitIn);
    EXPECT_EQ(sim().state().events.at(1001).value2, c.unitOut);
    EXPECT_EQ(startedSegments(sim().received()), std::vector<int> { 1001 });
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// One second at interlaced 50 is frame 25, doubled to 50. At 60 progressive it is frame 60,
// doubled to 120. At 25 progressive it stays 25. In the drop frame row the out point ;04 is two
// frames after 1800, so 1802 is sent as 3604.
INSTANTIATE_TEST_SUITE_P(Pane, Z4Counts,
    ::testing::Values(Counts { "i1080_50", 5, false, "00:00:01:00", "00:00:02:00", 50, 100 },
        Counts { "p720_60", 9, false, "00:00:01:00", "00:00:02:00", 120, 240 },
        Counts { "p1080_25", 4, false, "00:00:01:00", "00:00:02:00", 25, 50 },
        // 00:01:00;02 is frame 1800 when frames 0 and 1 of the minute are
        // dropped.
        Counts { "i1080_5994drop", 2, true, "00:01:00;02", "00:01:00;04", 3600, 3604 }),
    [](const ::testing::TestParamInfo<Counts> &info) { return std::string(info.param.name); });

TEST_F(Z4Editor, DuplicateNumbersNameBothClipsAndWriteNothing)
{
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4), z4Clip("CLIPB", 4), z4Clip("CLIPC", 4) };
    readUnit();
    appendClip(QStringLiteral("CLIPA"), QStringLiteral("0003"));
    appendClip(QStringLiteral("CLIPB"), QStringLiteral("0005"));
    QComboBox *third = appendClip(QStringLiteral("CLIPC"));
    // The clash is put in by hand: 0005 is added and picked, so the third row repeats the second
    // row's number whatever the box offers by itself.
    third->addItem(QStringLiteral("0005"));
    third->setCurrentIndex(third->count() - 1);
    sim().clearReceived();

    // The polling timer has to exist before the write, because the check below reads
    // connectionTimer directly.
    window->createTimers();
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(window->writeZ4Playlist());
    // Qt keeps override cursors on a stack. Null here means that whatever the write pushed was
    // also taken off on the refusal path.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(window->connectionTimer->isActive());
    window->change_timer_state(false);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(
        prompts.messages[0].text, "Error: Segment number for clip CLIPB and clip CLIPC must be different");
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.messages[0].title, "Tavrel");
    // The counts cannot be negative, so a sum of zero proves that none of the four segment and
    // link requests was sent.
    EXPECT_EQ(framesWith(2, 0xAC) + framesWith(4, 0x98) + framesWith(4, 0x96) + framesWith(4, 0x97), 0);
    EXPECT_TRUE(sim().state().events.empty());
    // The rows stay in the table, so the user can correct the number and save again.
    EXPECT_EQ(window->tablePl->rowCount(), 3);
}

struct Unnumbered {
    const char *name;
    bool withoutBox;
    QString message;
};

class Z4Unnumbered : public Z4Editor, public ::testing::WithParamInterface<Unnumbered>
{
};

TEST_P(Z4Unnumbered, RowWithoutNumberRefusedBeforeAnyWrite)
{
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4), z4Clip("CLIPB", 4) };
    readUnit();
    appendClip(QStringLiteral("CLIPA"), QStringLiteral("0001"));
    QComboBox *box = appendClip(QStringLiteral("CLIPB"));
    // Column 4 carries the segment box. With the widget gone the message is the general one; with
    // an empty box it can name the clip of the row.
    if (GetParam().withoutBox)
        window->tablePl->removeCellWidget(1, 4);
    else
        box->clear();
    sim().clearReceived();

    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(window->writeZ4Playlist());
    EXPECT_EQ(prompts.texts(), QStringList { GetParam().message });
    // The first row has a valid number, yet nothing is sent for it either: the whole table is
    // checked before the first request.
    EXPECT_EQ(framesWith(2, 0xAC) + framesWith(4, 0x98) + framesWith(4, 0x96) + framesWith(4, 0x97), 0);
    EXPECT_TRUE(sim().state().events.empty());
}

INSTANTIATE_TEST_SUITE_P(Pane, Z4Unnumbered,
    ::testing::Values(Unnumbered { "emptyBox", false, "Error: No segment number for clip CLIPB" },
        Unnumbered { "noBox", true, "Error: Playlist error" }),
    [](const ::testing::TestParamInfo<Unnumbered> &info) { return std::string(info.param.name); });

TEST_F(Z4Editor, RowWhoseClipIsGoneGetsLinksButNoSegment)
{
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4), z4Clip("CLIPC", 4) };
    readUnit();
    appendClip(QStringLiteral("CLIPA"), QStringLiteral("0001"));
    appendClip(QStringLiteral("CLIPC"), QStringLiteral("0002"));
    appendClip(QStringLiteral("CLIPC"), QStringLiteral("0003"));
    // The row is added with a known clip and renamed afterwards. That leaves its number 0002 in
    // place while its clip can no longer be found on the unit.
    window->tablePl->item(1, 0)->setText(QStringLiteral("GONE"));

    ScriptedPrompts prompts;
    EXPECT_TRUE(window->writeZ4Playlist());
    const auto &events = sim().state().events;
    // The entry for 2 exists although no clip was written to it; the link requests alone create
    // it. The next lines show an empty id and a zero out count beside valid links.
    ASSERT_EQ(events.count(2), 1u);
    EXPECT_TRUE(events.at(2).clipId.isEmpty());
    EXPECT_EQ(events.at(2).value2, 0u);
    EXPECT_EQ(events.at(2).inPoint, 1);
    EXPECT_EQ(events.at(2).outPoint, 3);
    // The missing clip does not break the chain: 1 still leads through 2 to 3.
    EXPECT_EQ(segmentChain(sim().state(), 1), (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(events.at(3).clipId, QByteArray("CLIPC\0\0\0", 8));
}

// One failure to inject: a request beginning with prefix is answered with reply, and the write
// must then stop with message.
struct Failure {
    const char *name;
    // The request prefix scripted and the answer given to it.
    QByteArray prefix;
    QByteArray reply;
    QString message;
    // Segments that must not reach the unit after the failure.
    std::vector<int> notWritten;
};

class Z4Failures : public Z4Editor, public ::testing::WithParamInterface<Failure>
{
};

// Rows: CLIPA 0005, CLIPB 0007, a row whose clip is gone 0004, CLIPA 0009.
TEST_P(Z4Failures, ReportedAndFalse)
{
    const Failure &c = GetParam();
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4), z4Clip("CLIPB", 4) };
    readUnit();
    appendClip(QStringLiteral("CLIPA"), QStringLiteral("0005"));
    appendClip(QStringLiteral("CLIPB"), QStringLiteral("0007"));
    appendClip(QStringLiteral("CLIPB"), QStringLiteral("0004"));
    appendClip(QStringLiteral("CLIPA"), QStringLiteral("0009"));
    // Leaves number 4 with links and no segment data, which is the row the two link failures below
    // aim at.
    window->tablePl->item(2, 0)->setText(QStringLiteral("GONE"));
    // Scripted after the unit has been read and the rows added, so the failure strikes during the
    // write.
    sim().setReply(c.prefix, c.reply);

    window->createTimers();
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(window->writeZ4Playlist());
    EXPECT_EQ(prompts.texts(), QStringList { c.message });
    // The cursor and the polling are given back after the failure.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(window->connectionTimer->isActive());
    window->change_timer_state(false);
    for (int n : c.notWritten)
        EXPECT_EQ(sim().state().events.count(n), 0u) << n;

    // Starting runs the same write: nothing is started after the failure.
    sim().clearReceived();
    // Disabled boxes make the rows look like a list opened from the unit. Otherwise the start
    // would be refused as not saved and would not get as far as the write.
    for (int row = 0; row < window->tablePl->rowCount(); ++row)
        segmentBox(row)->setEnabled(false);
    // The scripted reply is still in force, so the write fails a second time and its message box
    // needs another answer.
    prompts.answer(QMessageBox::Ok);
    window->startZ4Playlist();
    EXPECT_TRUE(startedSegments(sim().received()).empty());
}

// Rows are written from top to bottom: when 7 is refused, 5 came before it and 9 must not follow.
// In the read-back case the unit answers 8, which is neither neighbour of segment 4. Its length is
// given because the first byte is zero.
INSTANTIATE_TEST_SUITE_P(Pane, Z4Failures,
    ::testing::Values(Failure { "segmentRefused", segmentRequestPrefix(4, 0x98, 10, 7), UnitSim::nak(),
                          "Error: Failed to create segment 7 (Clip ID : CLIPB)", { 9 } },
        // The gone clip's row is only linked: previous 7, next 9. A refused
        // link shows in the values read back.
        Failure { "linkRefused", segmentRequestPrefix(4, 0x96, 4, 4, 7), UnitSim::nak(),
            "Error: Segment link creation error", {} },
        Failure { "linkReadBackDiffers", segmentRequestPrefix(6, 0x97, 2, 4),
            UnitSim::frame(7, 0x97, QByteArray("\x00\x08", 2)), "Error: Segment link creation error", {} }),
    [](const ::testing::TestParamInfo<Failure> &info) { return std::string(info.param.name); });

TEST_F(Z4Editor, LinkTriedThreeTimesBeforeTheError)
{
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4) };
    readUnit();
    appendClip(QStringLiteral("CLIPA"), QStringLiteral("0002"));
    appendClip(QStringLiteral("CLIPA"), QStringLiteral("0003"));
    window->tablePl->item(1, 0)->setText(QStringLiteral("GONE"));
    // The request that names 2 as the previous segment of 3.
    const QByteArray prefix = segmentRequestPrefix(4, 0x96, 4, 3, 2);
    sim().setReply(prefix, UnitSim::nak());
    sim().clearReceived();

    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(window->writeZ4Playlist());
    int tries = 0;
    // Compared by prefix, as the scripted reply is, so the bytes after the two numbers play no
    // part.
    for (const QByteArray &f : sim().received())
        tries += f.startsWith(prefix) ? 1 : 0;
    EXPECT_EQ(tries, 3);
}

TEST_F(Z4Editor, StartRefusedUntilSavedAndOpenedAgain)
{
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4), z4Clip("CLIPB", 4) };
    readUnit();
    appendClip(QStringLiteral("CLIPA"), QStringLiteral("0006"));
    appendClip(QStringLiteral("CLIPB"), QStringLiteral("0008"));
    sim().clearReceived();

    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    window->startZ4Playlist();
    EXPECT_EQ(prompts.texts(), QStringList { "Error: Cannot start playlist. Playlist has not been saved." });
    EXPECT_TRUE(startedSegments(sim().received()).empty());
    // The refusal comes before any segment is created, not just before the start.
    EXPECT_EQ(framesWith(2, 0xAC), 0);

    ASSERT_TRUE(window->writeZ4Playlist());
    window->tablePl->setRowCount(0);
    readUnit();
    // The table was emptied and the unit read again, so these rows come from the unit and count as
    // saved.
    window->openZ4Playlist(playlistItem(window->lvPlaylist, QStringLiteral("0006")));
    ASSERT_EQ(window->tablePl->rowCount(), 2);
    sim().clearReceived();
    window->startZ4Playlist();
    // One start request for the head 6 is enough; the unit gets to 8 through the links.
    EXPECT_EQ(startedSegments(sim().received()), std::vector<int> { 6 });
    // Still the one message from the first try: the second start reported nothing.
    EXPECT_EQ(prompts.messages.size(), 1);
}

TEST_F(Z4Editor, DeleteRemovesTheChainsAtTheSelectedPositions)
{
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4) };
    addSegmentChain(sim().state(), 1, 3, "CLIPA", 0, 249);
    addSegmentChain(sim().state(), 10, 2, "CLIPA", 0, 249);
    // The last argument closes this chain into a loop, 20 to 21 and back to 20.
    addSegmentChain(sim().state(), 20, 2, "CLIPA", 0, 249, true);
    readUnit();
    ASSERT_EQ(itemsOf(window->lvPlaylist), (QStringList { "0001", "0010", "0020" }));

    // The later position is passed first, so the result must not depend on the order of the items.
    // The looped chain has no link to 0, and deleting it still has to come to an end.
    window->deleteZ4Playlists({ window->lvPlaylist->item(2), window->lvPlaylist->item(0) });

    std::vector<int> left;
    for (const auto &[number, segment] : sim().state().events)
        left.push_back(number);
    EXPECT_EQ(left, (std::vector<int> { 10, 11 }));
}

TEST_F(Z4Editor, PreviewRefusedByTheUnitIsReported)
{
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4) };
    readUnit();
    appendClip(QStringLiteral("CLIPA"), QStringLiteral("0001"));
    // Refuses the preview segment 1001; the row's own number 0001 is not involved.
    sim().setReply(segmentRequestPrefix(2, 0xAC, 10, 1001), UnitSim::nak());
    sim().clearReceived();

    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    emit window->tablePl->cellDoubleClicked(0, 0);
    EXPECT_EQ(prompts.texts(), QStringList { "Error: Failed to create segment" });
    // Once creating the segment has failed, no start may follow, or the unit would play whatever
    // 1001 held before.
    EXPECT_TRUE(startedSegments(sim().received()).empty());
}

// A unit holding 999 segments, read through the unit's own link: no number
// is left, so no row can be added; with 998 exactly one more fits.
TEST_F(Z4Editor, FullUnitRefusesNewRows)
{
    addUnit(UnitKind::Z4, 3);
    sim().state().clips = { z4Clip("CLIPA", 4) };
    addSegmentChain(sim().state(), 1, 998, "CLIPA", 0, 249);
    readUnit();
    ASSERT_EQ(unit()->events.size(), 998);
    // 998 segments in one chain are one playlist, listed under its head.
    EXPECT_EQ(itemsOf(window->lvPlaylist), QStringList { "0001" });

    ScriptedPrompts prompts;
    QComboBox *last = appendClip(QStringLiteral("CLIPA"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(itemsOf(last), QStringList { "0999" });
    // The number of the first row becomes the playlist name as soon as the row is added.
    EXPECT_EQ(window->edPlaylistName->text(), "0999");
    EXPECT_TRUE(prompts.messages.isEmpty());

    prompts.answer(QMessageBox::Ok);
    // 0999 is not on the unit yet, but the unsaved first row holds it. Numbers used in the table
    // therefore count as taken too.
    window->insertPlaylistClip(clipRow(QStringLiteral("CLIPA")), 1);
    EXPECT_EQ(prompts.texts(), QStringList { "Error: Playlist is full." });
    EXPECT_EQ(window->tablePl->rowCount(), 1);

    // The 999th segment on the unit: the table starts empty and stays so.
    window->tablePl->setRowCount(0);
    addSegmentChain(sim().state(), 999, 1, "CLIPA", 0, 249);
    readUnit();
    ASSERT_EQ(unit()->events.size(), 999);
    prompts.answer(QMessageBox::Ok);
    window->insertPlaylistClip(clipRow(QStringLiteral("CLIPA")), 0);
    // The texts add up over the whole test: one from the refusal above and one from this one.
    EXPECT_EQ(prompts.texts().size(), 2);
    EXPECT_EQ(prompts.texts().last(), "Error: Playlist is full.");
    EXPECT_EQ(window->tablePl->rowCount(), 0);
}

} // namespace

} // namespace z4playlists_test_unit
