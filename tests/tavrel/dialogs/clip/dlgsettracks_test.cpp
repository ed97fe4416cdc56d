/*
 * Exercises the dialog that picks which source channels to take, up to a track limit. A test fills
 * audioDubbing and trackLimit first and then calls myInit, which builds the rows and their first
 * ticks from them. After that it changes ticks by mouse, by keyboard or directly, and reads the
 * result back from the row states, the OK button and the used flags in audioDubbing. Rows and
 * flags are compared as short strings with one character for each row or slot, so a whole
 * selection fits in one expectation.
 */
#include "clipdlg_testutil.h"

#include "dialogs/clip/dlgsettracks.h"

#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace dlgsettracks_test_unit {

namespace {

using namespace clipdlgtest;

// One source of `types` channels (1 PCM, 2 AC-3, 13 Dolby E), two a pair.
CAudioDubbing source(const QList<int> &types, int stream = 0)
{
    CAudioDubbing c;
    for (int i = 0; i < types.size(); ++i) {
        AudioDubTrack t;
        t.used = true;
        t.type = types[i];
        t.trackPos = i;
        t.stream = stream;
        t.name = QStringLiteral("src.wav");
        t.durationText = QStringLiteral("00:01:02:03");
        t.durationFrames = 1553;
        c.addTrack(t);
    }
    return c;
}

QPushButton *okButton(DlgSetTracks &d)
{
    return d.buttonBox->button(QDialogButtonBox::Ok);
}

// A ticked row gives X when enabled and L when disabled. An unticked row gives a dash whether it
// is enabled or not, so a locked row that lost its tick would show up as a dash.
QString ticks(DlgSetTracks &d)
{
    QString s;
    for (int i = 0; i < d.lvAudioChannels->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = d.lvAudioChannels->topLevelItem(i);
        s += row->checkState(0) == Qt::Checked ? (row->flags() & Qt::ItemIsEnabled ? 'X' : 'L') : '-';
    }
    return s;
}

// Counts slots, not rows: three channels fill one pair and half of the next, so the LimitZero case
// expects four characters, the last one from the unfilled slot.
QString used(const CAudioDubbing &c)
{
    QString s;
    for (const AudioDubTrackPair &p : c.pairs)
        for (const AudioDubTrack &t : p.track)
            s += t.used ? '1' : '0';
    return s;
}

// A click on the row's check box, as the user ticks it.
void clickCheck(DlgSetTracks &d, int row)
{
    QTreeWidget *view = d.lvAudioChannels;
    const QModelIndex index = view->model()->index(row, 0);
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.rect = view->visualRect(index);
    // Without this feature the style's item layout gives the check box no room, and the click
    // would miss it.
    opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view);
    // visualRect is in viewport coordinates, so the click has to go to the viewport and not to the
    // view itself.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
}

struct ChoiceCase {
    const char *name;
    QList<int> types;
    int limit;
    const char *ticks;     // X ticked, - not, L ticked and locked
    bool okEnabled;
    const char *used;      // slots' used flags after the choice
};

class ChannelChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChannelChoice, PreTicksAndOkRule)
{
    const ChoiceCase &c = GetParam();
    NoMatchingSignalWatch watch;
    DlgSetTracks d(nullptr);
    d.audioDubbing = source(c.types);
    d.trackLimit = c.limit;
    d.myInit();
    EXPECT_EQ(ticks(d).toStdString(), c.ticks);
    EXPECT_EQ(okButton(d)->isEnabled(), c.okEnabled);
    EXPECT_EQ(used(d.audioDubbing).toStdString(), c.used);
}

// Limit 2 over six PCM channels ticks the first two. In the Dolby E case the two locked rows count
// as well, so four ticks against a limit of 2 turn OK off. AC-3 shows two locked rows for six
// channels, takes all six slots and leaves OK on even at limit 0.
const ChoiceCase kChoices[] = {
    { "TwoOfSixPcm", { 1, 1, 1, 1, 1, 1 }, 2, "XX----", true, "110000" },
    { "LimitZero", { 1, 1, 1 }, 0, "---", true, "0000" },
    { "DolbyEAlwaysTakenAndCounted", { 13, 13, 1, 1 }, 2, "LLXX", false, "1111" },
    { "Ac3TwoLockedRowsWhateverTheChannels", { 2, 2, 2, 2, 2, 2 }, 0, "LL", true, "111111" },
    // More channels than the old eight-row table held.
    { "TwelveChannelsAllListed", { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 16, "XXXXXXXXXXXX", true, "111111111111" },
    { "TwelveChannelsLimitTen", { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 10, "XXXXXXXXXX--", true, "111111111100" },
};
// The case name becomes the suffix of the test name, so it must be unique in the table and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(DlgSetTracks, ChannelChoice, ::testing::ValuesIn(kChoices),
    [](const ::testing::TestParamInfo<ChoiceCase> &i) { return std::string(i.param.name); });

TEST(DlgSetTracks, EmptySourceListsNothingAndHandsBackTheSame)
{
    NoMatchingSignalWatch watch;
    DlgSetTracks d(nullptr);
    d.trackLimit = 3;
    d.myInit();
    EXPECT_EQ(d.lvAudioChannels->topLevelItemCount(), 0);
    EXPECT_TRUE(okButton(d)->isEnabled());
    QTest::mouseClick(okButton(d), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(d.audioDubbing.pairs.isEmpty());
}

// A tick of a row's box as the user makes it: a click on the box, or the
// space bar on the row reached with the arrow keys.
void tick(DlgSetTracks &d, int row, bool keyboard)
{
    if (!keyboard)
        return clickCheck(d, row);
    QTreeWidget *view = d.lvAudioChannels;
    view->setFocus();
    // Starting from the first row makes the number of Down presses equal to the row index.
    QTest::keyClick(view, Qt::Key_Home);
    for (int i = 0; i < row; ++i)
        QTest::keyClick(view, Qt::Key_Down);
    // A failed assertion returns from this helper only; the calling test goes on with its own
    // expectations.
    ASSERT_EQ(view->currentIndex().row(), row);
    QTest::keyClick(view, Qt::Key_Space);
}

// With limit 2 the dialog starts at XX----. Ticking row 2 makes three and turns OK off, unticking
// row 0 brings it back to two, row 5 makes three again, and unticking row 1 leaves rows 2 and 5,
// hence 001001. The used flags follow each tick at once, even while OK is off, and do not wait for
// the dialog to be accepted.
TEST(DlgSetTracks, TickingBeyondTheLimitTurnsOkOffAndBack)
{
    NoMatchingSignalWatch watch;
    for (bool keyboard : { false, true }) {
        SCOPED_TRACE(keyboard ? "keyboard" : "mouse");
        DlgSetTracks d(nullptr);
        d.audioDubbing = source({ 1, 1, 1, 1, 1, 1 });
        d.trackLimit = 2;
        d.myInit();
        d.show();
        // The clicks are aimed by on-screen geometry and the keys need focus, so the window has to
        // be up first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        tick(d, 2, keyboard);
        EXPECT_EQ(ticks(d), "XXX---");
        EXPECT_FALSE(okButton(d)->isEnabled());
        EXPECT_EQ(used(d.audioDubbing), "111000");
        tick(d, 0, keyboard);
        EXPECT_EQ(ticks(d), "-XX---");
        EXPECT_TRUE(okButton(d)->isEnabled());
        EXPECT_EQ(used(d.audioDubbing), "011000");
        tick(d, 5, keyboard);
        EXPECT_FALSE(okButton(d)->isEnabled());
        tick(d, 1, keyboard);
        EXPECT_EQ(ticks(d), "--X--X");
        ASSERT_TRUE(okButton(d)->isEnabled());
        QTest::mouseClick(okButton(d), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(used(d.audioDubbing), "001001");
    }
    // Locked rows do not change.
    DlgSetTracks e(nullptr);
    // Two locked rows against limit 0 keep OK off, and a click cannot free them.
    e.audioDubbing = source({ 13, 13 });
    e.trackLimit = 0;
    e.myInit();
    e.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
    clickCheck(e, 0);
    EXPECT_EQ(ticks(e), "LL");
    EXPECT_FALSE(okButton(e)->isEnabled());
}

TEST(DlgSetTracks, RowsStopAtTheFirstFreeSlot)
{
    DlgSetTracks d(nullptr);
    d.audioDubbing = source({ 1, 1, 1, 1 });
    // The net effect is slots 1, 1, 0, 1: a free third slot in front of a used fourth one. Listing
    // ends at the gap, so the fourth channel gets no row.
    d.audioDubbing.pairs[1].track[1].used = false;
    d.audioDubbing.pairs[1].track[0].used = false;
    d.audioDubbing.pairs[1].track[1].used = true;
    d.trackLimit = 8;
    d.myInit();
    EXPECT_EQ(ticks(d), "XX");
    // A slot without a row keeps its flag.
    EXPECT_EQ(used(d.audioDubbing), "1101");
}

TEST(DlgSetTracks, RowTexts)
{
    DlgSetTracks d(nullptr);
    EXPECT_EQ(d.windowTitle(), "Tavrel");
    EXPECT_EQ(d.size(), QSize(400, 300));
    EXPECT_EQ(d.lvAudioChannels->columnCount(), 5);
    QStringList header;
    for (int i = 0; i < 5; ++i)
        header << d.lvAudioChannels->headerItem()->text(i);
    EXPECT_EQ(header, QStringList({ "", "Channel", "Type", "Duration", "Source name" }));

    d.audioDubbing = source({ 1, 13, 7 });
    // This is the third channel. A stream of -1 drops the "/Stream n" part from its source text.
    d.audioDubbing.pairs[1].track[0].stream = -1;
    d.trackLimit = 4;
    d.myInit();
    // Column 0 holds only the check box, so the texts start at column 1. The duration column
    // leaves out the frames: 00:01:02:03 reads 00:01:02.
    const auto row = [&](int i) {
        QStringList t;
        for (int c = 1; c < 5; ++c)
            t << d.lvAudioChannels->topLevelItem(i)->text(c);
        return t;
    };
    EXPECT_EQ(row(0), QStringList({ "Channel 1", "PCM", "00:01:02", "Channel 1/Stream 0  from src.wav " }));
    EXPECT_EQ(row(1), QStringList({ "Channel 2", "Dolby E", "00:01:02", "Channel 2/Stream 0  from src.wav " }));
    EXPECT_EQ(row(2), QStringList({ "Channel 3", "Unknown", "00:01:02", "Channel 3 from src.wav " }));
    EXPECT_FALSE(d.lvAudioChannels->topLevelItem(0)->icon(1).isNull());

    d.audioDubbing = source({ 2, 2, 2 });
    // Filling the same dialog again must replace the three earlier rows; if they stayed, the count
    // would be 5 and not 2.
    d.myInit();
    EXPECT_EQ(d.lvAudioChannels->topLevelItemCount(), 2);
    EXPECT_EQ(row(0), QStringList({ "      ", "AC3", "00:01:02", "Audio from src.wav " }));
    EXPECT_EQ(row(1), row(0));
}

TEST(DlgSetTracks, LanguageChangeKeepsRowsAndTicks)
{
    DlgSetTracks d(nullptr);
    d.audioDubbing = source({ 1, 1, 1, 13 });
    d.trackLimit = 1;
    d.myInit();
    // Moves the tick from the first row to the second, so that a language change that went back to
    // the initial choice would be noticed.
    d.lvAudioChannels->topLevelItem(1)->setCheckState(0, Qt::Checked);
    d.lvAudioChannels->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    const QString before = ticks(d);
    changeLanguage(&d);
    EXPECT_EQ(ticks(d), before);
    EXPECT_EQ(d.lvAudioChannels->topLevelItem(2)->text(1), "Channel 3");
    EXPECT_EQ(d.windowTitle(), "Tavrel");
    EXPECT_EQ(d.lvAudioChannels->headerItem()->text(0), "");
    EXPECT_EQ(d.lvAudioChannels->headerItem()->text(1), "Channel");
}

TEST(DlgSetTracks, ButtonsAndEscapeClose)
{
    NoMatchingSignalWatch watch;
    {
        DlgSetTracks d(nullptr);
        d.show();
        QTest::mouseClick(d.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Rejected);
        // A new QDialog already has the result Rejected, so it is the closed window that proves
        // the button worked.
        EXPECT_FALSE(d.isVisible());
    }
    {
        DlgSetTracks d(nullptr);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
    }
}

} // namespace

} // namespace dlgsettracks_test_unit
