/*
 * Exercises the audio dubbing dialog itself: limits, button states, removing, moving, the summary
 * text, the offset and closing. Most tracks are records made in memory, so frame counts can be
 * chosen freely. open() loads a real clip for the video facts, setTracks() then swaps in the
 * test's tracks and refreshes the view, and clicks on rows and buttons do the rest. Tests compare
 * the composition and the tree as text, since the two must agree after every edit. open() does not
 * show the dialog, so a test that clicks calls show() itself.
 */
#include "clipdlg_testutil.h"

#include "dialogs/clip/dlgaudiodubbing.h"
#include "dialogs/clip/dlgsettracks.h"
#include "../../../gui/prompt_testutil.h"

#include "settings/settings.h"
#include "settings/timecode.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

namespace dlgaudiodubbing_test_unit {

namespace {

using namespace clipdlgtest;
using tavrel::test::ScriptedPrompts;

// Makes a used track record without any media behind it; the path is made up. The name marks the
// track in layout(), so tests use short distinct names where the order matters.
AudioDubTrack track(int type, int frames, const QString &name, int pos = 0, int stream = 0)
{
    AudioDubTrack t;
    t.used = true;
    t.type = type;
    t.durationFrames = frames;
    // The text must fit the frames, because the dialog shows it and takes the overall duration
    // text from the shortest track. At 25 frames a second, 80 frames give 00:00:03:05.
    t.durationText = framesToTimecode(frames, 25, false);
    t.name = name;
    t.trackPos = pos;
    t.stream = stream;
    t.file = QStringLiteral("/media/") + name;
    return t;
}

// Slots as names, pairs split by '|', a free slot as '-'.
QString layout(const CAudioDubbing &c)
{
    QStringList pairs;
    for (const AudioDubTrackPair &p : c.pairs) {
        QStringList s;
        for (const AudioDubTrack &t : p.track)
            s << (t.used ? t.name : QStringLiteral("-"));
        pairs << s.join(QLatin1Char(' '));
    }
    return pairs.join(QStringLiteral(" | "));
}

// The tree as lines: top rows, then their children indented.
QStringList tree(QTreeWidget *view)
{
    QStringList lines;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = view->topLevelItem(i);
        lines << top->text(0);
        for (int k = 0; k < top->childCount(); ++k) {
            QTreeWidgetItem *c = top->child(k);
            // The four columns are parted by bars, so a silence, which has no source, ends in a
            // bare bar.
            lines << QStringLiteral("  %1|%2|%3|%4").arg(c->text(0), c->text(1), c->text(2), c->text(3));
        }
    }
    return lines;
}

// The item's rectangle is relative to the visible area, so the row is scrolled into view first;
// otherwise the click could land outside. The mouse path also runs the dialog's own selection
// handling, which setting the selection in code might not.
void clickItem(QTreeWidget *view, QTreeWidgetItem *item)
{
    view->scrollToItem(item);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(item).center());
}

// Turns a channel number counted from 1 into a tree row, two to a pair: channel 3 gives n = 2, so
// the first child of the second pair. The result is null if the pair or the child is missing. Rows
// are rebuilt after edits, so look them up again after each one.
QTreeWidgetItem *channelRow(QTreeWidget *view, int channel)
{
    const int n = channel - 1;
    QTreeWidgetItem *top = view->topLevelItem(n / 2);
    return top ? top->child(n % 2) : nullptr;
}

// A dialog as the window opens it: over a real clip folder of 100 frames
// (PAL) with two tracks of its own audio.
class Dubbing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = writeClip(dir.path(), ClipSpec(), &clip);
        ASSERT_FALSE(folder.isEmpty());
    }

    // Sets the host's type before the dialog is made and loads the clip before the refresh, as the
    // refresh works from both.
    std::unique_ptr<DlgAudioDubbing> open(const QString &type, bool preload = true)
    {
        host.dbType = type;
        auto d = std::make_unique<DlgAudioDubbing>(&host);
        d->mainWindow = &host;
        d->setDatabase(&clip);
        // The clip's own audio gives the video facts; without `preload` its
        // tracks go again.
        EXPECT_TRUE(d->addAudioSource(folder + QStringLiteral("/content.dbc"), QStringLiteral("CLIP01")));
        if (!preload)
            d->composition.pairs.clear();
        d->updateTrackList(-1, -1);
        return d;
    }

    // Replaces the tracks, keeping the clip's video facts.
    void setTracks(DlgAudioDubbing &d, const QList<AudioDubTrack> &tracks)
    {
        d.composition.pairs.clear();
        for (const AudioDubTrack &t : tracks)
            d.composition.addTrack(t);
        // Needed because the composition was filled behind the dialog's back. It also drops the
        // selection, so tests click a row after this call.
        d.updateTrackList(-1, -1);
    }

    QTemporaryDir dir;
    QString folder;
    myCDB clip;
    TestHost host;
};

// The state before any edit: the own tracks are listed and can be cleared, but nothing is
// selected, so removing is off.
TEST_F(Dubbing, OpensOnTheClipsOwnAudio)
{
    NoMatchingSignalWatch watch;
    auto d = open("Korvel");
    EXPECT_EQ(d->windowTitle(), "Audio dubbing");
    EXPECT_FALSE(d->changed);
    EXPECT_EQ(tree(d->lvAudioChannels),
        QStringList({ "Pair 1-2", "  Channel 1|PCM|00:00:04|Channel 1/Stream 300  from CLIP01 ",
            "  Channel 2|PCM|00:00:04|Channel 2/Stream 300  from CLIP01 " }));
    EXPECT_EQ(d->textLabel2->text(), "- 2 track(s).\n- Audio duration : 00:00:04\n");
    EXPECT_EQ(d->textLabel2_2->text(), "- Database name : CLIP01\n- Duration : 00:00:04");
    // Nothing edited yet: no task to make.
    EXPECT_FALSE(d->pbOk->isEnabled());
    EXPECT_TRUE(d->pbClear->isEnabled());
    EXPECT_FALSE(d->pbDeleteAudio->isEnabled());
    EXPECT_FALSE(d->sbAudioOffset->isEnabled());
}

struct LimitCase {
    const char *type;
    int limit;
};

class DubbingLimits : public Dubbing, public ::testing::WithParamInterface<LimitCase> {};

// Walks a composition past its limit: one below, exactly at it through the silence button, one
// above, and back to exactly at it.
TEST_P(DubbingLimits, TrackLimitOfTheDatabaseType)
{
    const LimitCase &c = GetParam();
    NoMatchingSignalWatch watch;
    ScriptedPrompts prompts;
    auto d = open(QString::fromLatin1(c.type), false);
    EXPECT_EQ(d->trackLimit(), c.limit);

    // Starts one short of the limit, for Korvel with 5 tracks, so that the add buttons are still
    // on.
    QList<AudioDubTrack> tracks;
    for (int i = 0; i < c.limit - 1; ++i)
        tracks << track(AUDIO_DUB_AUDIO, 100, QStringLiteral("t%1").arg(i + 1), i);
    setTracks(*d, tracks);
    EXPECT_TRUE(d->pbAddAudioFromFile->isEnabled());
    EXPECT_TRUE(d->pbAddAudioFromDB->isEnabled());
    EXPECT_TRUE(d->pbAddAudioSilence->isEnabled());

    // One silence reaches the limit: nothing more can be added.
    d->show();
    // This also marks the composition as edited, without which OK would stay disabled in the steps
    // below.
    QTest::mouseClick(d->pbAddAudioSilence, Qt::LeftButton);
    EXPECT_EQ(d->composition.trackCount(), c.limit);
    EXPECT_FALSE(d->pbAddAudioFromFile->isEnabled());
    EXPECT_FALSE(d->pbAddAudioFromDB->isEnabled());
    EXPECT_FALSE(d->pbAddAudioSilence->isEnabled());

    // One over the limit (a composition handed in): OK warns and stays.
    tracks << track(AUDIO_DUB_AUDIO, 100, QStringLiteral("x1")) << track(AUDIO_DUB_AUDIO, 100, QStringLiteral("x2"));
    setTracks(*d, tracks);
    // The list still holds limit - 1 tracks, as the silence went into the composition and not into
    // the list. Two more make limit + 1.
    ASSERT_EQ(d->composition.trackCount(), c.limit + 1);
    // Too many tracks do not grey out OK; the limit is checked when it is clicked.
    ASSERT_TRUE(d->pbOk->isEnabled());
    prompts.answer(QMessageBox::Ok);
    QTest::mouseClick(d->pbOk, Qt::LeftButton);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Warning);
    EXPECT_EQ(prompts.messages[0].title, "Tavrel");
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Max. number of tracks is %1.").arg(c.limit));
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->composition.trackCount(), c.limit + 1);

    // At the limit it is accepted.
    tracks.removeLast();
    setTracks(*d, tracks);
    // No further answer is queued: at the limit the dialog must close without a prompt.
    QTest::mouseClick(d->pbOk, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

// An empty type gets the same limit as Korvel.
const LimitCase kLimits[] = { { "Korvel", 6 }, { "DCP/PLX", 16 }, { "Vestaline", 16 }, { "Z4_UNCOMPRESSED", 8 },
    { "QRT", 8 }, { "Z4_HD", 8 }, { "", 6 } };
INSTANTIATE_TEST_SUITE_P(DlgAudioDubbing, DubbingLimits, ::testing::ValuesIn(kLimits),
    [](const ::testing::TestParamInfo<LimitCase> &i) {
        // Googletest takes letters, digits and underscores in test names. "DCP/PLX" therefore
        // becomes DCP_PLX, and the empty type gets a name of its own.
        std::string n = *i.param.type ? i.param.type : "NoType";
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// Expected states for one database type and one set of track types. The numbers are the values put
// into the tracks' type field; the case names say which format they are.
struct EnableCase {
    const char *name;
    const char *type;
    QList<int> types;
    bool edit;        // remove and move, with a row selected
    bool silence;
    bool add;         // from file and from the database
    bool endSilenceEnabled;
    bool endSilenceTicked;
};

class DubbingEnabling : public Dubbing, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(DubbingEnabling, ButtonsAndOptions)
{
    const EnableCase &c = GetParam();
    auto d = open(QString::fromLatin1(c.type), false);
    QList<AudioDubTrack> tracks;
    for (int i = 0; i < c.types.size(); ++i)
        tracks << track(c.types[i], 100, QStringLiteral("t%1").arg(i + 1), i);
    setTracks(*d, tracks);
    d->show();
    // A row must be selected, or remove and move would be off for lack of a selection and the edit
    // column would prove nothing.
    clickItem(d->lvAudioChannels, d->lvAudioChannels->topLevelItem(0)->child(0));
    ASSERT_TRUE(d->selectedItem);
    EXPECT_TRUE(d->selectedItem->isSelected());
    EXPECT_EQ(d->pbDeleteAudio->isEnabled(), c.edit);
    EXPECT_EQ(d->pbMoveUp->isEnabled(), c.edit);
    EXPECT_EQ(d->pbMoveDown->isEnabled(), c.edit);
    EXPECT_EQ(d->pbAddAudioSilence->isEnabled(), c.silence);
    EXPECT_EQ(d->pbAddAudioFromFile->isEnabled(), c.add);
    EXPECT_EQ(d->pbAddAudioFromDB->isEnabled(), c.add);
    EXPECT_EQ(d->cbAddEndSilence->isEnabled(), c.endSilenceEnabled);
    EXPECT_EQ(d->cbAddEndSilence->isChecked(), c.endSilenceTicked);
    // The check box and the composition's flag have to agree, also where the dialog ticks the box
    // by itself.
    EXPECT_EQ(d->composition.addEndSilence, c.endSilenceTicked ? 1 : 0);
}

// Coded tracks cannot be edited or joined by a silence, and AC3 blocks adding altogether. End
// silence is the user's choice just for PCM in Korvel. Z4_HD and QRT fix it as ticked whatever the
// format, while Z4_UNCOMPRESSED fixes it as ticked for PCM and unticked for AC3.
const EnableCase kEnabling[] = {
    { "KorvelPcm", "Korvel", { 1, 1 }, true, true, true, true, false },
    { "KorvelAc3", "Korvel", { 2, 2 }, false, false, false, false, false },
    { "KorvelDolbyE", "Korvel", { 13, 13 }, false, false, true, false, false },
    { "Z4HdPcm", "Z4_HD", { 1, 1 }, true, true, true, false, true },
    { "Z4HdDolbyE", "Z4_HD", { 13, 13 }, false, false, true, false, true },
    { "QrtAc3", "QRT", { 2, 2 }, false, false, false, false, true },
    { "Z4UncompressedPcm", "Z4_UNCOMPRESSED", { 1, 1 }, true, true, true, false, true },
    { "Z4UncompressedAc3", "Z4_UNCOMPRESSED", { 2, 2 }, false, false, false, false, false },
};
INSTANTIATE_TEST_SUITE_P(DlgAudioDubbing, DubbingEnabling, ::testing::ValuesIn(kEnabling),
    [](const ::testing::TestParamInfo<EnableCase> &i) { return std::string(i.param.name); });

// Clears the own tracks, adds one silence, and clears again. The silence has no length of its own,
// so it takes the video's 100 frames, which survive the clearing.
TEST_F(Dubbing, SilenceIntoAnEmptyComposition)
{
    NoMatchingSignalWatch watch;
    auto d = open("Korvel");
    d->show();
    QTest::mouseClick(d->pbClear, Qt::LeftButton);
    EXPECT_EQ(d->lvAudioChannels->topLevelItemCount(), 0);
    EXPECT_FALSE(d->pbClear->isEnabled());
    QTest::mouseClick(d->pbAddAudioSilence, Qt::LeftButton);
    EXPECT_TRUE(d->changed);
    EXPECT_EQ(tree(d->lvAudioChannels), QStringList({ "Pair 1-2", "  Channel 1|Silence|00:00:04|" }));
    // The reference is valid up to the second clearing, which empties the pairs.
    const AudioDubTrack &t = d->composition.pairs[0].track[0];
    EXPECT_EQ(t.type, AUDIO_DUB_SILENCE);
    EXPECT_EQ(t.durationFrames, 100);
    EXPECT_TRUE(d->pbOk->isEnabled());
    // Cleared again: no task, whatever was edited.
    QTest::mouseClick(d->pbClear, Qt::LeftButton);
    EXPECT_TRUE(d->changed);
    EXPECT_FALSE(d->pbOk->isEnabled());
}

// Covers a track from the middle, a whole pair, the last track, and a click with no selection.
TEST_F(Dubbing, RemovingATrackOrAPair)
{
    NoMatchingSignalWatch watch;
    auto d = open("Korvel", false);
    const QList<AudioDubTrack> four = { track(1, 100, "a"), track(1, 100, "b"), track(1, 100, "c"),
        track(1, 100, "d") };
    setTracks(*d, four);
    d->show();
    // Channel 2 is "b". The tracks behind it close the gap across the pair border, so "c" moves
    // into the first pair and "d" is left with a free slot.
    clickItem(d->lvAudioChannels, channelRow(d->lvAudioChannels, 2));
    QTest::mouseClick(d->pbDeleteAudio, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "a c | d -");
    EXPECT_EQ(d->selectedItem, nullptr);
    EXPECT_TRUE(d->changed);
    EXPECT_EQ(d->lvAudioChannels->selectedItems().size(), 0);

    setTracks(*d, four);
    // The pair's own row is selected instead of a channel, so both of its tracks go and the second
    // pair is renumbered as 1-2.
    clickItem(d->lvAudioChannels, d->lvAudioChannels->topLevelItem(0));
    QTest::mouseClick(d->pbDeleteAudio, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "c d");
    EXPECT_EQ(tree(d->lvAudioChannels).first(), "Pair 1-2");

    // The last track goes without a carry.
    setTracks(*d, { track(1, 100, "a"), track(1, 100, "b"), track(1, 100, "c") });
    // "c" is alone in its pair, so the pair goes with it; an empty pair would show as "- -" in the
    // layout.
    clickItem(d->lvAudioChannels, channelRow(d->lvAudioChannels, 3));
    QTest::mouseClick(d->pbDeleteAudio, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "a b");
    // Nothing selected: nothing removed.
    QTest::mouseClick(d->pbDeleteAudio, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "a b");
}

// A track moves by trading places with its neighbour, also over a pair border; a pair trades
// places as a whole.
TEST_F(Dubbing, MovingTracksAndPairs)
{
    NoMatchingSignalWatch watch;
    auto d = open("Korvel", false);
    setTracks(*d, { track(1, 100, "a"), track(1, 100, "b"), track(1, 100, "c"), track(1, 100, "d") });
    d->show();
    // "c" is third of four and goes up past "b", from the second pair into the first.
    clickItem(d->lvAudioChannels, channelRow(d->lvAudioChannels, 3));
    QTest::mouseClick(d->pbMoveUp, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "a c | b d");
    // The moved track stays selected.
    EXPECT_EQ(d->selectedItem, channelRow(d->lvAudioChannels, 2));
    EXPECT_TRUE(d->selectedItem->isSelected());
    // Two moves without a new click work because the selection follows the track: "c" goes from
    // place 2 to 3 and then to 4, behind "d".
    QTest::mouseClick(d->pbMoveDown, Qt::LeftButton);
    QTest::mouseClick(d->pbMoveDown, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "a b | d c");
    EXPECT_EQ(d->selectedItem, channelRow(d->lvAudioChannels, 4));
    // With a pair row selected, the same button moves both tracks at once and keeps their order
    // within the pair.
    clickItem(d->lvAudioChannels, d->lvAudioChannels->topLevelItem(1));
    QTest::mouseClick(d->pbMoveUp, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "d c | a b");
    EXPECT_EQ(d->selectedItem, d->lvAudioChannels->topLevelItem(0));
}

// Free slots may stand just at the end. A move that would put one before a used slot is dropped,
// and the layout stays as it was.
TEST_F(Dubbing, MovesThatWouldHideTracksAreNotMade)
{
    auto d = open("Korvel", false);
    setTracks(*d, { track(1, 100, "a"), track(1, 100, "b"), track(1, 100, "c") });
    d->show();
    // The last track into the free slot after it.
    clickItem(d->lvAudioChannels, channelRow(d->lvAudioChannels, 3));
    // Trading places with the free slot would give "a b | - c", a gap in front of a track.
    QTest::mouseClick(d->pbMoveDown, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "a b | c -");
    // Two pair rows and three channels; the free slot has no row.
    EXPECT_EQ(tree(d->lvAudioChannels).size(), 5);
    // A full pair below a half one, and the half one above a full one.
    clickItem(d->lvAudioChannels, d->lvAudioChannels->topLevelItem(0));
    // Swapping the pairs would give "c - | a b". The same result is refused from the other side
    // when the second pair is moved up.
    QTest::mouseClick(d->pbMoveDown, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "a b | c -");
    clickItem(d->lvAudioChannels, d->lvAudioChannels->topLevelItem(1));
    QTest::mouseClick(d->pbMoveUp, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "a b | c -");
    EXPECT_EQ(d->composition.trackCount(), 3);
}

// Track lengths in frames and the summary text they must give.
struct SummaryCase {
    const char *name;
    QList<int> frames;
    bool endSilence;
    const char *text;
};

class DubbingSummary : public Dubbing, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(DubbingSummary, AudioText)
{
    const SummaryCase &c = GetParam();
    NoMatchingSignalWatch watch;
    auto d = open("Korvel", false);
    QList<AudioDubTrack> tracks;
    for (int i = 0; i < c.frames.size(); ++i)
        tracks << track(1, c.frames[i], QStringLiteral("t%1").arg(i + 1));
    setTracks(*d, tracks);
    d->show();
    if (c.endSilence)
        QTest::mouseClick(d->cbAddEndSilence, Qt::LeftButton);
    EXPECT_EQ(d->cbAddEndSilence->isChecked(), c.endSilence);
    EXPECT_EQ(d->composition.addEndSilence, c.endSilence ? 1 : 0);
    // For 80 and 120 frames against a video of 100, channel 2 is too long and may be cut. With end
    // silence, channel 1 is filled up and the duration is the video's 4 seconds. Without it the
    // shortest track counts, 80 frames or 3.2 seconds shown as 00:00:03, and the silence line is
    // missing. The comparison is with the video, not with the shortest track: 130, 125 and 125
    // frames are all listed as too long.
    EXPECT_EQ(d->textLabel2->text().toStdString(), c.text);
}

// The video lasts 100 frames (00:00:04 at 25 frames a second).
const SummaryCase kSummaries[] = {
    { "SilenceAndCut", { 80, 120 }, true,
        "- 2 track(s).\n- Audio duration : 00:00:04\n- Silence may be added for channel(s) 1\n- Channel(s)  2 may be cut at the end" },
    { "CutOnlyWithoutEndSilence", { 80, 120 }, false,
        "- 2 track(s).\n- Audio duration : 00:00:03\n- Channel(s)  2 may be cut at the end" },
    { "SilenceOnly", { 50, 60, 100 }, true,
        "- 3 track(s).\n- Audio duration : 00:00:04\n- Silence may be added for channel(s) 1, 2" },
    { "NoList", { 100, 100 }, false, "- 2 track(s).\n- Audio duration : 00:00:04\n" },
    { "ShortestFirstAmongEquals", { 130, 125, 125 }, false,
        "- 3 track(s).\n- Audio duration : 00:00:05\n- Channel(s)  1, 2, 3 may be cut at the end" },
};
INSTANTIATE_TEST_SUITE_P(DlgAudioDubbing, DubbingSummary, ::testing::ValuesIn(kSummaries),
    [](const ::testing::TestParamInfo<SummaryCase> &i) { return std::string(i.param.name); });

// Checks the stored duration behind the summary text, in frames and as text, and which track wins
// when two are equally short.
TEST_F(Dubbing, ShortestTrackGivesTheDuration)
{
    auto d = open("Korvel", false);
    setTracks(*d, { track(1, 130, "a"), track(1, 80, "b"), track(1, 80, "c") });
    EXPECT_EQ(d->durationFrames, 80);
    // Gives the later of the two 80-frame tracks a text of its own, so that the result shows which
    // one was taken. Both would read 00:00:03:05 otherwise.
    d->composition.pairs[1].track[0].durationText = "00:00:03:05 third";
    d->updateInformation();
    EXPECT_EQ(d->durationText, "00:00:03:05"); // the first of the two
    d->show();
    QTest::mouseClick(d->cbAddEndSilence, Qt::LeftButton);
    // Filling up with silence makes the audio as long as the video, so the clip's 100 frames and
    // its text replace those of the shortest track.
    EXPECT_EQ(d->durationFrames, 100);
    EXPECT_EQ(d->durationText, d->composition.defaultDurationText);
}

// The user enters seconds, while the composition keeps frames, so the clip's video standard
// decides the factor.
TEST_F(Dubbing, AudioOffsetInSecondsOfTheClipsRate)
{
    NoMatchingSignalWatch watch;
    auto d = open("Korvel", false);
    setTracks(*d, { track(1, 80, "a"), track(1, 100, "b") });
    d->show();
    // Typing goes to the focused widget, so the window has to be on screen before focus is given
    // to the spin box.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    QTest::mouseClick(d->cbAudioOffset, Qt::LeftButton);
    EXPECT_TRUE(d->sbAudioOffset->isEnabled());
    d->sbAudioOffset->setFocus();
    // With the old value selected, typed digits replace it instead of being added to it.
    d->sbAudioOffset->selectAll();
    QTest::keyClicks(d->sbAudioOffset, "10");
    EXPECT_EQ(d->sbAudioOffset->value(), 10);
    // 10 seconds times 25 frames.
    EXPECT_EQ(d->composition.audioOffset, 250); // PAL: 25 frames a second
    EXPECT_TRUE(d->changed);
    // The offset pushes the tracks back, to 80 + 250 = 330 and 100 + 250 = 350 frames, so both run
    // past the video's 100. The duration line stays at the shortest track's own length.
    EXPECT_EQ(d->textLabel2->text(),
        "- 2 track(s).\n- Audio duration : 00:00:03\n- Channel(s)  1, 2 may be cut at the end\nAudio offset : 10 second(s)");
    // The spin box stops at 59.
    d->sbAudioOffset->selectAll();
    QTest::keyClicks(d->sbAudioOffset, "75");
    // Only the upper bound is checked, because the value left behind depends on which of the two
    // digits the box lets in.
    EXPECT_LE(d->sbAudioOffset->value(), 59);
    d->sbAudioOffset->setValue(59);
    // A step up at the maximum must stay there and not wrap round to 0.
    QTest::keyClick(d->sbAudioOffset, Qt::Key_Up);
    EXPECT_EQ(d->sbAudioOffset->value(), 59);
    // Unticked: back to no offset.
    QTest::mouseClick(d->cbAudioOffset, Qt::LeftButton);
    EXPECT_EQ(d->sbAudioOffset->value(), 0);
    EXPECT_EQ(d->composition.audioOffset, 0);
    EXPECT_FALSE(d->sbAudioOffset->isEnabled());
    EXPECT_FALSE(d->textLabel2->text().contains("Audio offset"));

    // An NTSC clip counts 30 frames a second.
    clip.m_entry.m_media.video_standard = 1;
    QTest::mouseClick(d->cbAudioOffset, Qt::LeftButton);
    d->sbAudioOffset->setValue(2);
    EXPECT_EQ(d->composition.audioOffset, 60);
    EXPECT_TRUE(d->textLabel2->text().endsWith("\nAudio offset : 2 second(s)"));
}

// Without setDatabase() there is no clip to take a frame rate from. The spin box keeps its 5, but
// the composition's offset stays 0 and the summary does not mention one.
TEST_F(Dubbing, OffsetWithoutAClipIsNone)
{
    host.dbType = "Korvel";
    DlgAudioDubbing d(&host);
    d.mainWindow = &host;
    d.composition.addTrack(track(1, 80, "a"));
    d.updateTrackList(-1, -1);
    d.show();
    QTest::mouseClick(d.cbAudioOffset, Qt::LeftButton);
    d.sbAudioOffset->setValue(5);
    EXPECT_EQ(d.composition.audioOffset, 0);
    EXPECT_FALSE(d.textLabel2->text().contains("offset"));
}

// The six channels of an AC3 file form one stream, so the view shows them as a single pair of two
// rows with blank labels, while the composition still holds six tracks.
TEST_F(Dubbing, Ac3ShownAsOnePairOfTwoRows)
{
    NoMatchingSignalWatch watch;
    auto d = open("Korvel", false);
    d->show();
    // An offset is set before the coded tracks arrive, 3 seconds or 75 frames, so that there is
    // something to be taken back.
    QTest::mouseClick(d->cbAudioOffset, Qt::LeftButton);
    d->sbAudioOffset->setValue(3);
    ASSERT_EQ(d->composition.audioOffset, 75);
    QList<AudioDubTrack> ac3;
    for (int i = 0; i < 6; ++i)
        ac3 << track(AUDIO_DUB_AC3, 100, "film.ac3", i);
    setTracks(*d, ac3);
    EXPECT_EQ(tree(d->lvAudioChannels), QStringList({ "     ", "       |AC3|00:00:04|Audio from film.ac3 ",
                                            "       |AC3|00:00:04|Audio from film.ac3 " }));
    EXPECT_TRUE(d->textLabel2->text().startsWith("- 2 tracks.\n- Audio duration : 00:00:04\n"))
        << d->textLabel2->text().toStdString();
    // Coded audio: no offset, no end silence.
    EXPECT_EQ(d->composition.audioOffset, 0);
    EXPECT_EQ(d->sbAudioOffset->value(), 0);
    EXPECT_FALSE(d->cbAudioOffset->isChecked());
    EXPECT_FALSE(d->cbAddEndSilence->isEnabled());
    // Either row selects the first.
    clickItem(d->lvAudioChannels, d->lvAudioChannels->topLevelItem(0)->child(1));
    // Asks for pair 0, row 1, and must end up on row 0.
    d->updateTrackList(0, 1);
    EXPECT_EQ(d->selectedItem, d->lvAudioChannels->topLevelItem(0)->child(0));
}

// Cancel, Escape, and OK on an empty composition. The last one must not close the dialog.
TEST_F(Dubbing, OtherButtonsClose)
{
    NoMatchingSignalWatch watch;
    auto d = open("Korvel");
    d->show();
    QTest::mouseClick(d->pbCancel, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    // A new dialog for the next way of closing, as the first one is already finished.
    auto e = open("Korvel");
    e->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e.get()));
    QTest::keyClick(e.get(), Qt::Key_Escape);
    EXPECT_FALSE(e->isVisible());
    // Without tracks OK does nothing, even when called.
    auto f = open("Korvel", false);
    // The edit flag is set and the button is forced on, so the missing tracks are the one thing
    // left that can stop the click.
    f->changed = true;
    f->show();
    f->pbOk->setEnabled(true);
    QTest::mouseClick(f->pbOk, Qt::LeftButton);
    EXPECT_TRUE(f->isVisible());
}

// Looks at the bare form, without a host, a clip or a refresh. If building it ran a slot by
// accident, the sample texts would be overwritten or the buttons would change.
TEST_F(Dubbing, FormAfterSetupOnly)
{
    NoMatchingSignalWatch watch;
    DlgAudioDubbing d(nullptr);
    // No slot ran while the form was built: the samples are still there.
    EXPECT_EQ(d.textLabel2->text(),
        "- 6 tracks selected.\n- Audio duration : 00:00:30:00\n- Silence will be added for tracks 1, 2.\n- Tracks 3, 4 "
        "will be cut at the end.");
    EXPECT_EQ(d.textLabel2_2->text(), "- Database Name : VideoTest\n- Duration : 00:00:32:00.");
    EXPECT_FALSE(d.changed);
    // The disabled state seen elsewhere comes from updateTrackList(), which has not run here.
    EXPECT_TRUE(d.pbOk->isEnabled());
    EXPECT_FALSE(d.cbAddEndSilence->isChecked());
    EXPECT_FALSE(d.cbAudioOffset->isChecked());
    EXPECT_EQ(d.sbAudioOffset->minimum(), 0);
    EXPECT_EQ(d.sbAudioOffset->maximum(), 59);
    EXPECT_EQ(d.sbAudioOffset->value(), 0);
    EXPECT_EQ(d.size(), QSize(744, 403));
    EXPECT_EQ(d.cbAddEndSilence->text(), "Add silence \nat the end of audio \nfiles to fit video duration");
    QStringList header;
    for (int i = 0; i < d.lvAudioChannels->columnCount(); ++i)
        header << d.lvAudioChannels->headerItem()->text(i);
    EXPECT_EQ(header, QStringList({ "Pair", "Type", "Audio duration", "Source name" }));
    EXPECT_EQ(d.pbOk->text(), "Create audio dub task");
    EXPECT_FALSE(d.pbOk->isDefault());
    // The form's pictures are ours, compiled in.
    for (const char *name : { "button_cancel", "1uparrow", "1downarrow", "addAudioFile", "addAudioFileFromDB",
             "addSilenceAudioFile", "channel16x16", "silence26x26" })
        EXPECT_FALSE(QPixmap(QStringLiteral(":/images/%1.png").arg(name)).isNull()) << name;
    EXPECT_FALSE(d.pbMoveUp->icon().isNull());
}

// Translating a form again writes its texts anew, including the sample texts in both summary
// labels. The dialog therefore has to fill in its own state afterwards.
TEST_F(Dubbing, LanguageChangeKeepsTheComposition)
{
    auto d = open("Korvel");
    d->show();
    // Gives every part a value that differs from the form's defaults: a third track, an offset of
    // 4 and a selected row.
    QTest::mouseClick(d->pbAddAudioSilence, Qt::LeftButton);
    QTest::mouseClick(d->cbAudioOffset, Qt::LeftButton);
    d->sbAudioOffset->setValue(4);
    clickItem(d->lvAudioChannels, channelRow(d->lvAudioChannels, 3));
    const QStringList rows = tree(d->lvAudioChannels);
    const QString audio = d->textLabel2->text();
    const QString video = d->textLabel2_2->text();
    changeLanguage(d.get());
    EXPECT_EQ(d->windowTitle(), "Audio dubbing");
    EXPECT_EQ(tree(d->lvAudioChannels), rows);
    EXPECT_EQ(d->textLabel2->text(), audio);
    EXPECT_EQ(d->textLabel2_2->text(), video);
    EXPECT_EQ(d->sbAudioOffset->value(), 4);
    EXPECT_TRUE(d->cbAudioOffset->isChecked());
    // The row is looked up afresh, since the tree may have been rebuilt and an item pointer from
    // before the change could be dangling.
    EXPECT_EQ(d->selectedItem, channelRow(d->lvAudioChannels, 3));
    EXPECT_TRUE(d->selectedItem->isSelected());
    EXPECT_TRUE(d->pbOk->isEnabled());
}

} // namespace

} // namespace dlgaudiodubbing_test_unit
