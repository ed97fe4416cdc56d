// Playlist editing: every row's duration from its in and out points at the
// clip's timecode rate (loop counts on Korvel units, drop frame on the
// others, 64-bit products), Korvel loop counts kept positive as they are
// typed, and the Clear button with and without erasing a Z4 playlist's
// segments on the simulated unit.

#include "unitplaylist_fixture.h"

namespace playlistedit_test_unit {

using namespace unitpl_test;
using tavrel::test::ScriptedPrompts;

namespace
{

// One playlist row with its in point, out point and loop text, and the duration it should get from
// the given clip on the given unit type.
struct DurationCase {
    const char *name;
    DeviceType type;
    ClipSpec clip;
    const char *in;
    const char *out;
    const char *loop;
    const char *expected;
};

class Durations : public UnitPlaylistTest, public ::testing::WithParamInterface<DurationCase>
{
};

TEST_P(Durations, RowDurationFromInOutAndLoopCount)
{
    const DurationCase &c = GetParam();
    connectUnit(c.type, { c.clip });
    // Rows of a Korvel playlist name their clip by title, those of the other units by clip ID.
    const QString name = QLatin1String(c.type == 0 ? c.clip.title : c.clip.id);
    // The "old" text shows whether the duration cell was written at all.
    addRow({ name, QLatin1String(c.in), QLatin1String(c.out), QStringLiteral("old"), QLatin1String(c.loop) });
    // A loop count typed in a Korvel row is corrected as it is set; these
    // rows keep theirs as the table holds them.
    window->tablePl->blockSignals(true);
    // With the table's signals blocked, texts such as "x" stay in the cell and reach the
    // calculation uncorrected.
    window->tablePl->item(0, 4)->setText(QLatin1String(c.loop));
    window->tablePl->blockSignals(false);
    window->updatePlaylistDurations();
    EXPECT_EQ(cell(0, 3), QLatin1String(c.expected));
}

// Both end points count: 10:00 to 19:24 at 25 frames is 250 frames, twice 500, or 20 s. The
// largest loop count times 250 is 536870911750 frames, beyond 32 bits. At 29.97 the Korvel counts
// 30 frames a second, so 01:00:01 is frame 1801 and the length 1802 gives 01:00:02. With drop
// frame 01:00;02 is frame 1800, and the length 1801 reads 01:00;03.
INSTANTIATE_TEST_SUITE_P(Cases, Durations,
    ::testing::Values(DurationCase { "KorvelTwoLoopsOf250Frames", 0, { "CLIP0001", "Promo", "1080 25p" },
                          "00:00:10:00", "00:00:19:24", "2", "00:00:20:00" },
        DurationCase { "OutOneFrameBeforeIn", 0, { "CLIP0001", "Promo", "1080 25p" }, "00:00:10:00",
            "00:00:09:24", "1", "00:00:00:00" },
        DurationCase { "LoopTextWithLeadingDigits", 0, { "CLIP0001", "Promo", "1080 25p" }, "00:00:00:00",
            "00:00:00:09", "5x", "00:00:02:00" },
        DurationCase { "LoopTextWithoutDigits", 0, { "CLIP0001", "Promo", "1080 25p" }, "00:00:00:00",
            "00:00:00:09", "x", "00:00:00:00" },
        DurationCase { "LargestLoopCountIn64Bits", 0, { "CLIP0001", "Promo", "1080 25p" }, "00:00:00:00",
            "00:00:09:24", "2147483647", "248551d 08:21:10:00" },
        DurationCase { "KorvelCountsWithoutDropFrame", 0, { "CLIP0001", "Promo", "1080 29.97p", true },
            "00:00:00:00", "00:01:00:01", "1", "00:01:00:02" },
        DurationCase { "Z4DropFrameClip", 3, { "CLIP0001", "Promo", "1080 29.97p", true }, "00:00:00;00",
            "00:01:00;02", "0", "00:01:00;03" },
        DurationCase { "Z4LoopColumnNotRead", 2, { "CLIP0001", "Promo", "1080 25p" }, "00:00:00:00",
            "00:00:00:24", "3", "00:00:01:00" }),
    [](const auto &info) { return std::string(info.param.name); });

// Goes through the reasons to leave a duration alone: a title or ID the unit does not list, a
// video standard outside the table, and no current unit.
TEST_F(UnitPlaylistTest, RowsWithoutAListedClipOrUnitKeepTheirDuration)
{
    connectUnit(0, { { "CLIP0001", "Promo", "1080 25p" } });
    addRow({ QStringLiteral("Gone"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:00:24"),
        QStringLiteral("kept"), QStringLiteral("1") });
    addRow({ QStringLiteral("!CLIP0009"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:00:24"),
        QStringLiteral("kept"), QStringLiteral("1") });
    addRow({ QStringLiteral("Promo"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:00:24"),
        QStringLiteral("old"), QStringLiteral("1") });
    window->updatePlaylistDurations();
    EXPECT_EQ(cell(0, 3), QStringLiteral("kept"));
    EXPECT_EQ(cell(1, 3), QStringLiteral("kept"));
    // The listed clip's row is the control: frames 0 to 24 make 25, or one second, so the pass did
    // run and skipped the two rows above it.
    EXPECT_EQ(cell(2, 3), QStringLiteral("00:00:01:00"));

    // A clip whose standard index is outside the table.
    window->deviceManager.currentDevice()->clips.items[0].media.video_standard = 200;
    // Puts the marker back, since the pass before had written a real duration here.
    window->tablePl->item(2, 3)->setText(QStringLiteral("kept"));
    window->updatePlaylistDurations();
    EXPECT_EQ(cell(2, 3), QStringLiteral("kept"));

    window->deviceManager.setCurrentDevice(nullptr);
    window->tablePl->item(2, 3)->setText(QStringLiteral("kept"));
    window->updatePlaylistDurations();
    EXPECT_EQ(cell(2, 3), QStringLiteral("kept"));
}

// A loop text as typed, the text the cell shows afterwards, and the duration that follows from it.
struct LoopCase {
    const char *name;
    const char *typed;
    const char *shown;
    const char *duration; // of a 10-frame row at 25 frames per second
};

class LoopCount : public UnitPlaylistTest, public ::testing::WithParamInterface<LoopCase>
{
};

TEST_P(LoopCount, TypedKorvelLoopCountIsCorrected)
{
    const LoopCase &c = GetParam();
    connectUnit(0, { { "CLIP0001", "Promo", "1080 25p" } });
    addRow({ QStringLiteral("Promo"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:00:09"),
        QStringLiteral("old"), QStringLiteral("1") });
    // As the table reports a typed text: through its own change signal.
    window->tablePl->item(0, 4)->setText(QLatin1String(c.typed));
    EXPECT_EQ(cell(0, 4), QLatin1String(c.shown));
    EXPECT_EQ(cell(0, 3), QLatin1String(c.duration));
}

// Zero and texts without a number become 1, a negative number becomes the largest count, and a
// text that starts with a usable number stays as typed. "5x" counts as 5, so 50 frames give 2 s; "
// 7" gives 70 frames, or 2 s and 20 frames.
INSTANTIATE_TEST_SUITE_P(Cases, LoopCount,
    ::testing::Values(LoopCase { "Zero", "0", "1", "00:00:00:10" },
        LoopCase { "Empty", "", "1", "00:00:00:10" }, LoopCase { "Letters", "abc", "1", "00:00:00:10" },
        LoopCase { "Negative", "-3", "2147483647", "9942d 01:17:38:20" },
        LoopCase { "LeadingDigits", "5x", "5x", "00:00:02:00" },
        LoopCase { "Blanks", "  7", "  7", "00:00:02:20" },
        LoopCase { "Largest", "2147483647", "2147483647", "9942d 01:17:38:20" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UnitPlaylistTest, OtherColumnsAndOtherUnitsTriggerNothing)
{
    connectUnit(0, { { "CLIP0001", "Promo", "1080 25p" } });
    addRow({ QStringLiteral("Promo"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:00:09"), QString(),
        QStringLiteral("1") });
    // Setting the loop count recomputed the duration.
    EXPECT_EQ(cell(0, 3), QStringLiteral("00:00:00:10"));
    window->tablePl->item(0, 3)->setText(QStringLiteral("marker"));
    // Frames 5 to 9 would give 00:00:00:05 if this change recomputed the row; the marker shows
    // that it does not.
    window->tablePl->item(0, 1)->setText(QStringLiteral("00:00:00:05"));
    window->tablePl->item(0, 0)->setText(QStringLiteral("Promo"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("marker"));

    // A Z4 unit: column 4 holds an event number, not a loop count.
    connectUnit(3, { { "CLIP0001", "Promo", "1080 25p" } });
    window->tablePl->item(0, 4)->setText(QStringLiteral("0"));
    EXPECT_EQ(cell(0, 4), QStringLiteral("0"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("marker"));
}

// The rows and answers that go in, and what Clear should leave behind: the number of questions,
// the segments removed in order, and the state of the table, the name and the unit's reload.
struct ClearCase {
    const char *name;
    DeviceType type; // -1: no unit selected
    std::vector<std::pair<const char *, bool>> rows; // number, stored on the unit
    // Button positions in the order the question shows them: 0 is Yes, 1 is No.
    std::vector<int> answers;
    int questions;
    std::vector<int> removed;
    bool emptied;
    bool nameKept;
    bool reloaded;
};

class Clear : public UnitPlaylistTest, public ::testing::WithParamInterface<ClearCase>
{
};

TEST_P(Clear, ClearsTheTableAndErasesStoredSegmentsOnRequest)
{
    const ClearCase &c = GetParam();
    // The case without a unit still connects one of type 3, so its rows can be built; the unit is
    // deselected further down.
    connectUnit(c.type < 0 ? 3 : c.type, { { "CLIP0001", "Promo", "1080 25p" } });
    for (const auto &[number, stored] : c.rows) {
        if (c.type == 0) {
            addRow({ QStringLiteral("Promo"), QStringLiteral("00:00:00:00"), QStringLiteral("00:00:01:00"),
                QString(), QStringLiteral("1") });
        } else {
            addSegmentRow(QStringLiteral("CLIP0001"), QLatin1String(number), stored);
            // Every segment row gets an event on the simulator, even one not marked as stored, so
            // the unit has something under that number either way.
            sim(0).state().events[QByteArray(number).toInt()].clipId = "CLIP0001";
        }
    }
    window->edPlaylistName->setText(QStringLiteral("0003"));
    if (c.type < 0)
        window->deviceManager.setCurrentDevice(nullptr);
    // Forgets the traffic of connecting and filling the table, so the frames checked below were
    // all caused by Clear.
    sim(0).clearReceived();

    ScriptedPrompts prompts;
    // Queued before the click, because both questions come up while the click is being handled.
    for (int a : c.answers)
        prompts.answer(a);
    window->click("pbClear");

    // Stops the test on a wrong count, since the messages are indexed right after.
    ASSERT_EQ(prompts.messages.size(), c.questions);
    EXPECT_EQ(prompts.messages[0].text,
        QStringLiteral("Are you sure you want remove all clips from the current playlist ?"));
    EXPECT_EQ(
        prompts.messages[0].buttonTexts, (QStringList { QStringLiteral("&Yes"), QStringLiteral("&No") }));
    if (c.questions > 1) {
        EXPECT_EQ(prompts.messages[1].text, QStringLiteral("Erase segment(s) on Z4 too ?"));
    }

    std::vector<QByteArray> expected;
    for (int n : c.removed) {
        quint8 bcd[2];
        devctl_to_bcd4(n, bcd);
        // A remove command is two fixed bytes followed by the segment number as four BCD digits in
        // two bytes.
        expected.push_back(QByteArray("\x42\x9B", 2) + char(bcd[0]) + char(bcd[1]));
    }
    std::vector<QByteArray> removes;
    // Cut to command and number, which leaves the rest of the frame out of the comparison.
    // Comparing whole vectors also checks the order, which is that of the rows: 3, 12, 7 and not
    // sorted.
    for (const QByteArray &f : framesStarting(QByteArray("\x42\x9B", 2)))
        removes.push_back(f.left(4));
    EXPECT_EQ(removes, expected);
    for (int n : c.removed) {
        EXPECT_EQ(sim(0).state().events.count(n), 0u) << n;
    }
    // The reload asks the unit for more than the removes.
    EXPECT_EQ(sim(0).received().size() > removes.size(), c.reloaded);

    EXPECT_EQ(window->tablePl->rowCount(), c.emptied ? 0 : int(c.rows.size()));
    // Emptying a Z4 playlist clears its name too; a declined question, a Korvel unit or no
    // selected unit leaves it.
    EXPECT_EQ(window->edPlaylistName->text(), c.nameKept ? QStringLiteral("0003") : QString());
    EXPECT_TRUE(window->allTimersRunning());
}

// The second question needs a selected Z4 unit and at least one stored row. No to it spares the
// segments on the unit but still empties the table and the name, while No to the first question
// changes nothing. Only the cases that erased segments read from the unit again.
INSTANTIATE_TEST_SUITE_P(Cases, Clear,
    ::testing::Values(
        ClearCase { "Z4StoredRowsErased", 3, { { "0003", true }, { "0012", true }, { "0007", true } },
            { 0, 0 }, 2, { 3, 12, 7 }, true, false, true },
        ClearCase { "Z4OnlyStoredRowsErased", 2, { { "0003", true }, { "0004", false }, { "0005", true } },
            { 0, 0 }, 2, { 3, 5 }, true, false, true },
        ClearCase { "Z4StoredRowsKept", 3, { { "0003", true }, { "0007", true } }, { 0, 1 }, 2, {}, true,
            false, false },
        ClearCase {
            "Z4NewRowsOnly", 3, { { "0003", false }, { "0007", false } }, { 0 }, 1, {}, true, false, false },
        ClearCase { "Declined", 3, { { "0003", true } }, { 1 }, 1, {}, false, true, false },
        ClearCase { "Korvel", 0, { { "", false }, { "", false } }, { 0 }, 1, {}, true, true, false },
        ClearCase { "NoUnit", -1, { { "0003", true } }, { 0 }, 1, {}, true, true, false }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

} // namespace playlistedit_test_unit
