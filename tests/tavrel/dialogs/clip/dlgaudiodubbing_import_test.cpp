/*
 * Drives the two import buttons of the audio dubbing dialog, from a file and from another clip,
 * against real clip folders and media files made with ffmpeg. The fixture writes the dubbed clip,
 * and open() loads its two tracks and shows the dialog. Prompt answers and a channel chooser
 * callback are set up first, because a click runs the import to its end before returning. The
 * tests then read the composition back as a short text and check the messages, the edit flag and
 * the remembered folder. The clip picker factory and clip reader are static state of the tested
 * classes, so TearDown resets both after every test.
 */
#include "clipdlg_testutil.h"

#include "dialogs/clip/dlgaudiodubbing.h"
#include "dialogs/clip/dlgdblist.h"
#include "dialogs/clip/dlgsettracks.h"
#include "../../../gui/prompt_testutil.h"

#include "settings/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace dlgaudiodubbing_import_test_unit {

namespace {

using namespace clipdlgtest;
using tavrel::test::ScriptedPrompts;

// What the chooser's real dialog lists under each of its filters, in a
// folder with one file of each kind.
QList<QStringList> listedByChooser(const QString &filter)
{
    // The five files stay empty, so what gets listed depends on their names. The folder vanishes
    // when this function returns, which is why the listing is taken here and handed back as names.
    QTemporaryDir dir;
    for (const char *name : { "sound.wav", "music.mp3", "movie.ts", "clip.mxf", "notes.txt" }) {
        QFile f(dir.filePath(name));
        // Opening for writing is what creates the file; the destructor closes it at the end of
        // each round.
        f.open(QIODevice::WriteOnly);
    }
    return tavrel::test::listedByFileDialog(filter, dir.path());
}

// Writes the composition as text so that one comparison covers slots, types and order. A slot is a
// type letter and the channel number within its source, not its place in the composition: two
// stereo sources give "P1 P2 | P1 P2". A free slot is "-", and an empty composition gives an empty
// string.
QString layout(const CAudioDubbing &c)
{
    QStringList pairs;
    for (const AudioDubTrackPair &p : c.pairs) {
        QStringList s;
        for (const AudioDubTrack &t : p.track) {
            // P is the fallback: it covers PCM and also any type without a letter of its own.
            const char *type = t.type == AUDIO_DUB_SILENCE ? "S" : t.type == AUDIO_DUB_AC3 ? "A" : t.type == AUDIO_DUB_DOLBY_E ? "D" : "P";
            s << (t.used ? QStringLiteral("%1%2").arg(QLatin1String(type)).arg(t.trackPos + 1) : QStringLiteral("-"));
        }
        pairs << s.join(QLatin1Char(' '));
    }
    return pairs.join(QStringLiteral(" | "));
}

// The clip list, as the window would install it.
struct PickerScript {
    // What the picker will answer. The dialog may accept and still have no clip, which is how a
    // null clip is tested.
    bool accept = true;
    myCDB *clip = nullptr;
    QString type = QStringLiteral("Korvel");
    // Written by the picker, not by the test: the clip that the dialog named as being dubbed.
    myCDB *shownLocked = nullptr;
    int runs = 0;
};

// Stands in for the clip list without showing a window. The factory makes a new picker on request,
// so answers and records live in the script, which belongs to the fixture and outlasts the picker.
class FakePicker : public DubClipPicker
{
public:
    explicit FakePicker(PickerScript *s) : m_s(s) {}
    bool pick(QWidget *, myCDB *dubbed) override
    {
        // Counted before the answer is given, so a refused pick is seen as well.
        ++m_s->runs;
        m_s->shownLocked = dubbed;
        return m_s->accept;
    }
    myCDB *pickedClip() const override { return m_s->clip; }
    // Derived from the clip, so that clip and entry agree and are null together.
    CEntry *pickedEntry() const override { return m_s->clip ? &m_s->clip->m_entry : nullptr; }
    QString databaseType() const override { return m_s->type; }

private:
    PickerScript *m_s;
};

// Accepts the channel choice, after `tick` had its say.
using Chooser = ModalAnswer<DlgSetTracks>;
// Builds the callback for a channel dialog. The function is captured by value because it runs
// later, when this call has long returned. With no argument the ticks stay as the dialog preset
// them.
std::function<void(DlgSetTracks *)> accepting(std::function<void(DlgSetTracks *)> tick = {})
{
    return [tick](DlgSetTracks *c) {
        if (tick)
            tick(c);
        // A real click rather than accept(): if the dialog has disabled OK, the click has no
        // effect, so the button's state is tested too.
        QTest::mouseClick(c->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    };
}

// Holds what a dialog points to. A dialog gets plain pointers to the clip and the host, so both
// are members here, while the dialogs are locals of the test body and go first.
class Import : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp at once, before any clip is written; googletest then leaves out
        // the test body but still runs TearDown.
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_TRUE(dir.isValid());
        folder = writeClip(dir.path(), ClipSpec(), &clip);
        ASSERT_FALSE(folder.isEmpty());
        // The lambda holds the fixture's address while the factory is static. Without the reset in
        // TearDown, a later click could call into a destroyed fixture.
        DlgAudioDubbing::setClipPickerFactory([this] { return std::make_unique<FakePicker>(&script); });
    }
    void TearDown() override
    {
        DlgAudioDubbing::setClipPickerFactory({});
        CAudioDubbing::setClipReader({});
    }

    // Builds a dialog in the order the tests rely on: the host's database type first, then the
    // window and clip, then the clip's own audio. The composition is filled directly, so the view
    // is refreshed by hand before showing.
    std::unique_ptr<DlgAudioDubbing> open(const QString &type, bool keepOwnAudio = true)
    {
        host.dbType = type;
        auto d = std::make_unique<DlgAudioDubbing>(&host);
        d->mainWindow = &host;
        d->setDatabase(&clip);
        EXPECT_TRUE(d->addAudioSource(folder + QStringLiteral("/content.dbc"), QStringLiteral("CLIP01")));
        // The tracks go but the composition stays, with the source name and default duration that
        // loading the clip gave it.
        if (!keepOwnAudio)
            d->composition.pairs.clear();
        // The composition does not tell the view about changes made from outside. This call
        // rebuilds the tree and the button states; -1, -1 means no row is selected.
        d->updateTrackList(-1, -1);
        d->show();
        return d;
    }

    // Runs ffmpeg with the output path as last argument and returns that path, or an empty string
    // on failure. A file already there is reused, so asking twice for the same name in one test
    // encodes once. The name must therefore tell apart files with different contents.
    QString media(const QString &name, const QStringList &args)
    {
        const QString path = dir.filePath(name);
        if (!QFileInfo::exists(path) && !tavrel::test::ffmpegOrFail(args + QStringList{ path }))
            return QString();
        return path;
    }
    // One second of sine tone. The channel count is part of the name, so wav(2) and wav(6) give
    // sound2.wav and sound6.wav and do not share a file.
    QString wav(int channels)
    {
        return media(QStringLiteral("sound%1.wav").arg(channels),
            { "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", QString::number(channels) });
    }
    // Six channels, enough to fill a composition with a limit of six by itself.
    QString ac3()
    {
        return media("film.ac3", { "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "6", "-c:a", "ac3" });
    }
    // Two channels of Dolby E (a 16-bit preamble) carried in SMPTE 302M.
    QString dolbyE()
    {
        // Builds interleaved stereo samples: 9600 values are 4800 per channel, a tenth of a second
        // at 48000 Hz. The filler ramps between -10000 and 9999, so the preamble sits within
        // ordinary non-zero data.
        QByteArray raw;
        for (int i = 0; i < 9600; ++i) {
            int v = (i * 97) % 20000 - 10000;
            // Values 100 to 103 silence two sample frames; 104 and 105 are then the left and right
            // sample of frame 52, so the two preamble words stand side by side in one frame. An
            // odd start would split them over two frames.
            if (i >= 100 && i < 106)
                v = QList<int>{ 0, 0, 0, 0, 0xF872, 0x4E1F }[i - 100];
            // The conversion wraps modulo 65536, which is the two's complement pattern: -10000
            // becomes 55536, or 0xD8F0, stored as F0 D8. The low byte goes first because ffmpeg is
            // told to read s16le.
            const auto u = static_cast<quint16>(v);
            raw.append(char(u & 0xFF));
            raw.append(char(u >> 8));
        }
        const QString rawPath = dir.filePath("de.raw");
        if (!tavrel::test::writeAll(rawPath, raw))
            return QString();
        // Raw samples carry no header, so format, rate and channel count must stand before -i.
        // ffmpeg counts its s302m encoder as experimental and refuses it without -strict -2.
        return media("dolbye.ts", { "-f", "s16le", "-ar", "48000", "-ac", "2", "-i", rawPath, "-c:a", "s302m",
                                      "-strict", "-2", "-f", "mpegts" });
    }

    QTemporaryDir dir;
    QString folder;
    myCDB clip;
    TestHost host;
    PickerScript script;
};

// The plain successful import, checked from the file request to the tree row and the stored
// folder.
TEST_F(Import, FileChannelsJoinTheComposition)
{
    NoMatchingSignalWatch watch;
    ScriptedPrompts prompts;
    const QString path = wav(2);
    ASSERT_FALSE(path.isEmpty());
    // A known start value lets the test see both that the file dialog opens there and that the
    // import replaces it.
    globalSettings().setVideosFolder("/previous/videos");
    auto d = open("Korvel");
    prompts.choose(path);
    int offered = -1;
    // Notes the limit while the chooser is open, since it is gone after the click. Korvel takes 6
    // tracks and the clip's own fill 2, so 4 are offered; -1 would mean the chooser never came.
    Chooser chooser(accepting([&](DlgSetTracks *c) { offered = c->trackLimit; }));
    QTest::mouseClick(d->pbAddAudioFromFile, Qt::LeftButton);
    EXPECT_EQ(offered, 4);
    ASSERT_EQ(prompts.fileRequests.size(), 1);
    EXPECT_EQ(prompts.fileRequests[0].kind, gui::FileRequest::OpenFile);
    EXPECT_EQ(prompts.fileRequests[0].caption, "Choose a file");
    EXPECT_EQ(prompts.fileRequests[0].dir, "/previous/videos");
    // The filter is judged by what a file dialog shows with it, not by its wording, so the
    // patterns may be rearranged freely as long as the three listings stay the same.
    const QList<QStringList> listed = listedByChooser(prompts.fileRequests[0].filter);
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0], (QStringList { "music.mp3", "sound.wav" })) << "Audio files";
    EXPECT_EQ(listed[1], (QStringList { "clip.mxf", "movie.ts" })) << "Multimedia files";
    EXPECT_EQ(listed[2].size(), 5) << "All files";
    EXPECT_EQ(layout(d->composition), "P1 P2 | P1 P2");
    EXPECT_EQ(d->composition.pairs[1].track[0].name, "sound2.wav");
    EXPECT_TRUE(d->changed);
    EXPECT_TRUE(d->pbOk->isEnabled());
    EXPECT_EQ(d->lvAudioChannels->topLevelItem(1)->child(0)->text(3), "Channel 1/Stream 0  from sound2.wav ");
    // The file's folder is remembered, in the store too.
    EXPECT_EQ(globalSettings().videosFolder(), QFileInfo(path).absolutePath());
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// Three ways to back out: no file chosen, the channel dialog rejected, and OK with nothing ticked.
// The composition, the edit flag and the messages must stay untouched by all of them.
TEST_F(Import, NothingChangesWithoutAChoice)
{
    NoMatchingSignalWatch watch;
    ScriptedPrompts prompts;
    const QString path = wav(2);
    auto d = open("Korvel");
    // An empty path is what a cancelled file dialog gives.
    prompts.choose(QString());
    QTest::mouseClick(d->pbAddAudioFromFile, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "P1 P2");

    {
        // The block ends this chooser's life before the next one is set up, so the two callbacks
        // cannot answer each other's dialog.
        Chooser rejecting([](DlgSetTracks *c) { c->reject(); });
        d->addAudioFromFile(path);
        EXPECT_EQ(layout(d->composition), "P1 P2");
    }

    // Every channel unticked: nothing to add.
    Chooser chooser(accepting([](DlgSetTracks *c) {
        for (int i = 0; i < c->lvAudioChannels->topLevelItemCount(); ++i)
            c->lvAudioChannels->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        // setCheckState() does not emit itemClicked, so the signal is raised by hand to make the
        // dialog take note of the new ticks.
        c->lvAudioChannels->itemClicked(c->lvAudioChannels->topLevelItem(0), 0);
    }));
    d->addAudioFromFile(path);
    EXPECT_EQ(layout(d->composition), "P1 P2");
    // The database route differs here: there, an empty choice does count as an edit.
    EXPECT_FALSE(d->changed);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// Five silences in a composition of six leave one place. The chooser must preset one tick, refuse
// two, and accept a different single channel than the preset one.
TEST_F(Import, ChooserOffersOnlyTheRoomLeft)
{
    ScriptedPrompts prompts;
    const QString path = wav(6);
    auto d = open("Korvel", false);
    for (int i = 0; i < 5; ++i)
        d->composition.addSilenceTrack();
    d->updateTrackList(-1, -1);
    QString ticks;
    // Starts as true so that a chooser that never runs fails the check below.
    bool okWithTwo = true;
    Chooser chooser(accepting([&](DlgSetTracks *c) {
        EXPECT_EQ(c->trackLimit, 1);
        for (int i = 0; i < c->lvAudioChannels->topLevelItemCount(); ++i)
            ticks += c->lvAudioChannels->topLevelItem(i)->checkState(0) == Qt::Checked ? 'X' : '-';
        // The first channel is still ticked, so this makes two ticks for one place and OK must go
        // grey. Unticking the first afterwards leaves channel 4 alone and OK usable again.
        c->lvAudioChannels->topLevelItem(3)->setCheckState(0, Qt::Checked);
        c->lvAudioChannels->itemClicked(c->lvAudioChannels->topLevelItem(3), 0);
        okWithTwo = c->buttonBox->button(QDialogButtonBox::Ok)->isEnabled();
        c->lvAudioChannels->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        c->lvAudioChannels->itemClicked(c->lvAudioChannels->topLevelItem(0), 0);
    }));
    d->addAudioFromFile(path);
    EXPECT_EQ(ticks, "X-----");
    EXPECT_FALSE(okWithTwo);
    // A silence prints as S1 because its channel position is 0. The file's fourth channel takes
    // the sixth slot, and with the limit reached the add button is off.
    EXPECT_EQ(layout(d->composition), "S1 S1 | S1 S1 | S1 P4");
    EXPECT_FALSE(d->pbAddAudioFromFile->isEnabled());
}

// One import of a coded file. The message decides what is expected: empty text stands for
// acceptance, other text must be matched exactly.
struct FormatCase {
    const char *name;
    const char *type;
    const char *file;        // "ac3" or "dolbye"
    const char *before;      // "own": the clip's two PCM tracks, "none", "dolbye"
    const char *message;     // empty: accepted
    const char *after;
};

class ImportFormats : public Import, public ::testing::WithParamInterface<FormatCase> {};

// Checks which coded formats a database type takes and what they may stand beside, going through
// the button with its file dialog.
TEST_P(ImportFormats, Ac3AndDolbyERules)
{
    const FormatCase &c = GetParam();
    NoMatchingSignalWatch watch;
    ScriptedPrompts prompts;
    const QString path = QLatin1String(c.file) == QLatin1String("ac3") ? ac3() : dolbyE();
    ASSERT_FALSE(path.isEmpty());
    auto d = open(QString::fromLatin1(c.type), QLatin1String(c.before) == QLatin1String("own"));
    // open() has already dropped the clip's own tracks here, as they are kept for "own" only. The
    // Dolby E file then goes in directly, without the dialog's checks.
    if (QLatin1String(c.before) == QLatin1String("dolbye")) {
        ASSERT_TRUE(d->composition.addTracksFromFile(dolbyE()));
        d->updateTrackList(-1, -1);
    }
    const bool accepted = !*c.message;
    // A format the database type does not take is refused before the channel dialog appears; a mix
    // is refused after the channels were chosen. The chooser is told which of the two to expect.
    const bool chooserComes = accepted || QString::fromLatin1(c.message).startsWith("Cannot mix");
    Chooser chooser(accepting(), chooserComes);
    // An answer is queued just where a message is due, so the accepted cases run with no answer
    // prepared.
    if (!accepted)
        prompts.answer(QMessageBox::Ok);
    prompts.choose(path);
    QTest::mouseClick(d->pbAddAudioFromFile, Qt::LeftButton);
    if (accepted) {
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
        EXPECT_TRUE(chooser.came());
    } else {
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(prompts.messages[0].title, "Tavrel");
        EXPECT_EQ(prompts.messages[0].text.toStdString(), c.message);
    }
    EXPECT_EQ(layout(d->composition).toStdString(), c.after);
    QApplication::processEvents();
}

// In the accepted AC3 case two own tracks and six new ones would make 8, over Korvel's 6; the
// result holds the six AC3 channels and the PCM tracks are gone. Dolby E leaves existing tracks in
// place and joins just its own kind. The empty last field is the layout of a composition without
// pairs.
const FormatCase kFormats[] = {
    { "Ac3RefusedInVestaline", "Vestaline", "ac3", "own",
        "Cannot import file : AC3 Audio is not compatible with this kind of database.", "P1 P2" },
    { "Ac3RefusedInZ4Hd", "Z4_HD", "ac3", "own",
        "Cannot import file : AC3 Audio is not compatible with this kind of database.", "P1 P2" },
    { "Ac3ReplacesEverythingInKorvel", "Korvel", "ac3", "own", "", "A1 A2 | A3 A4 | A5 A6" },
    { "DolbyERefusedInDcp", "DCP/PLX", "dolbye", "own",
        "Cannot import file : DolbyE Audio is not compatible with this kind of database.", "P1 P2" },
    { "DolbyERefusedInVestaline", "Vestaline", "dolbye", "none",
        "Cannot import file : DolbyE Audio is not compatible with this kind of database.", "" },
    { "DolbyEIntoEmptyKorvel", "Korvel", "dolbye", "none", "", "D1 D2" },
    { "DolbyEBesideDolbyE", "Korvel", "dolbye", "dolbye", "", "D1 D2 | D1 D2" },
    { "DolbyEBesidePcm", "Korvel", "dolbye", "own", "Cannot mix Dolby E audio with other audio format.", "P1 P2" },
};
// The name field becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(DlgAudioDubbing, ImportFormats, ::testing::ValuesIn(kFormats),
    [](const ::testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.name); });

// The opposite direction of the DolbyEBesidePcm case: coded tracks are there first and plain PCM
// comes second. The same message is due, and the channel dialog still comes before it.
TEST_F(Import, PcmIntoDolbyEIsRefused)
{
    ScriptedPrompts prompts;
    auto d = open("Korvel", false);
    ASSERT_TRUE(d->composition.addTracksFromFile(dolbyE()));
    d->updateTrackList(-1, -1);
    Chooser chooser(accepting());
    prompts.answer(QMessageBox::Ok);
    d->addAudioFromFile(wav(2));
    EXPECT_EQ(prompts.texts(), QStringList({ "Cannot mix Dolby E audio with other audio format." }));
    EXPECT_EQ(layout(d->composition), "D1 D2");
}

// The scan fails before there are channels to choose from, so no chooser is set up.
TEST_F(Import, UnreadableFileIsTold)
{
    ScriptedPrompts prompts;
    const QString path = dir.filePath("notes.txt");
    ASSERT_TRUE(tavrel::test::writeAll(path, "not a media file\n"));
    auto d = open("Korvel");
    prompts.answer(QMessageBox::Ok);
    d->addAudioFromFile(path);
    ASSERT_EQ(prompts.messages.size(), 1);
    // Just the beginning is compared, because the rest is the error text of the scan.
    EXPECT_TRUE(prompts.messages[0].text.startsWith(QStringLiteral("AudioDubbing: Cannot scan file %1. Error: ").arg(path)))
        << prompts.messages[0].text.toStdString();
    EXPECT_EQ(layout(d->composition), "P1 P2");
}

// --- from the database ---------------------------------------------------------

class ImportFromDb : public Import {
protected:
    void SetUp() override
    {
        Import::SetUp();
        // A skip in the base SetUp leaves that function alone, not this one. Without the check the
        // second clip would still be written.
        if (IsSkipped())
            return;
        // The second clip differs from the dubbed one in title, track count and length, so a test
        // can tell whose data ended up in the composition.
        ClipSpec spec;
        spec.title = QStringLiteral("CLIP02");
        spec.audioTracks = 4;
        spec.audioFrames = 79;
        other = writeClip(dir.path(), spec, &picked);
        ASSERT_FALSE(other.isEmpty());
        script.clip = &picked;
    }
    QString other;
    myCDB picked;
};

// The room is 6 - 2 = 4 and the clip has four tracks, so the preset ticks take them all.
TEST_F(ImportFromDb, TracksOfAnotherClip)
{
    NoMatchingSignalWatch watch;
    ScriptedPrompts prompts;
    auto d = open("Korvel");
    Chooser chooser(accepting());
    QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
    EXPECT_EQ(script.runs, 1);
    // The picker is handed the clip being dubbed, not the one it is going to return.
    EXPECT_EQ(script.shownLocked, &clip);
    // Four offered, four of the six places left.
    EXPECT_EQ(layout(d->composition), "P1 P2 | P1 P2 | P3 P4");
    const AudioDubTrack &t = d->composition.pairs[1].track[0];
    EXPECT_EQ(t.name, "CLIP02");
    EXPECT_EQ(t.file, other + "/CLIP02.aif");
    // The 79 frames written for this clip are expected as 80. At 25 frames a second that is 3.2
    // seconds, and the row shows whole seconds.
    EXPECT_EQ(t.durationFrames, 80);
    EXPECT_EQ(d->lvAudioChannels->topLevelItem(1)->child(0)->text(2), "00:00:03");
    // The composition keeps the dubbed clip's video.
    EXPECT_EQ(d->composition.sourceName, "CLIP01");
    // Importing must not replace the video facts: the length stays at the dubbed clip's 100
    // frames, although the new tracks have 80.
    EXPECT_EQ(d->composition.defaultDurationFrames, 100);
    EXPECT_TRUE(d->changed);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// Four ways in which the database import ends without a word: the picker cancelled, no clip
// picked, a clip with no audio, and a clip whose folder does not exist.
TEST_F(ImportFromDb, SilentEndings)
{
    ScriptedPrompts prompts;
    auto d = open("Korvel");
    script.accept = false;
    QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
    script.accept = true;
    script.clip = nullptr;
    QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
    // A clip without audio.
    script.clip = &picked;
    // The entry in memory is changed, not the folder on disk, so this must be put back before the
    // next step can test the missing folder on its own.
    picked.m_entry.m_media.audio_tracks = 0;
    QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
    // A clip whose folder is gone.
    picked.m_entry.m_media.audio_tracks = 4;
    picked.m_entry.m_folder = dir.path() + "/gone";
    QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
    // Shows that all four clicks reached the picker, so the unchanged layout is not owed to a
    // disabled button.
    EXPECT_EQ(script.runs, 4);
    EXPECT_EQ(layout(d->composition), "P1 P2");
    EXPECT_FALSE(d->changed);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// Without a picker of its own the button opens the clip list dialog on the
// current database; cancelling it adds nothing.
TEST_F(ImportFromDb, DefaultPickerIsTheClipListDialog)
{
    ScriptedPrompts prompts;
    // Prompts on the way are answered and not checked; what matters here is which dialog opens.
    prompts.answerAllWith(QMessageBox::Ok);
    auto d = open("Korvel");
    // SetUp installed the fake, so it has to be taken out again to reach the built-in choice.
    DlgAudioDubbing::setClipPickerFactory({});
    {
        ModalAnswer<DlgDbList> list([](DlgDbList *l) {
            EXPECT_NE(l->dbManager, nullptr);
            l->reject();
        });
        QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
        EXPECT_TRUE(list.came());
    }
    EXPECT_EQ(layout(d->composition), "P1 P2");
    EXPECT_FALSE(d->changed);
}

TEST_F(ImportFromDb, UnreadableClipIsTold)
{
    ScriptedPrompts prompts;
    auto d = open("Korvel");
    // The reader is replaced after open(), so loading the dubbed clip's own audio is not affected
    // by it.
    CAudioDubbing::setClipReader([](const QString &, AudioDubClipInfo *) { return false; });
    prompts.answer(QMessageBox::Ok);
    QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
    EXPECT_EQ(prompts.texts(), QStringList({ "AudioDubbing: Cannot scan database CLIP02." }));
    EXPECT_EQ(layout(d->composition), "P1 P2");
}

// On this route confirming the channel dialog marks the composition as edited even with no tick
// left, and so the task button becomes usable with unchanged tracks. The file route leaves the
// flag alone in the same situation.
TEST_F(ImportFromDb, NoChannelChosenStillCountsAsAnEdit)
{
    ScriptedPrompts prompts;
    auto d = open("Korvel");
    Chooser chooser(accepting([](DlgSetTracks *c) {
        for (int i = 0; i < c->lvAudioChannels->topLevelItemCount(); ++i)
            c->lvAudioChannels->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        // No row is named: the signal merely makes the dialog count the ticks again.
        c->lvAudioChannels->itemClicked(nullptr, 0);
    }));
    QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "P1 P2");
    EXPECT_TRUE(d->changed);
    EXPECT_TRUE(d->pbOk->isEnabled());
}

// The database route has its own wording for this refusal, so the text differs from the one for
// files.
TEST_F(ImportFromDb, PcmIntoDolbyEIsRefused)
{
    ScriptedPrompts prompts;
    auto d = open("Korvel", false);
    ASSERT_TRUE(d->composition.addTracksFromFile(dolbyE()));
    d->updateTrackList(-1, -1);
    Chooser chooser(accepting());
    prompts.answer(QMessageBox::Ok);
    QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
    EXPECT_EQ(prompts.texts(), QStringList({ "Current dub audio contains Dolby E tracks. Adding more tracks is limited "
                                             "to Dolby E format only." }));
    EXPECT_EQ(layout(d->composition), "D1 D2");
}

// A clip for which the database type or the stream type makes the import read a media file.
struct FileClipCase {
    const char *name;
    const char *type;
    int streamType;
    int dual3d;
};

class ImportClipFile : public ImportFromDb, public ::testing::WithParamInterface<FileClipCase> {};

// These clips keep their sound as a media file: it is read as one, under
// the file rules, and its folder is remembered.
TEST_P(ImportClipFile, SoundFileOfTheClip)
{
    const FileClipCase &c = GetParam();
    ScriptedPrompts prompts;
    const QString sound = wav(2);
    // The sound is copied into the clip's folder and the source stays where it was, so the path
    // check below proves that the clip's copy was read.
    ASSERT_TRUE(QFile::copy(sound, other + "/CLIP02.wav"));
    picked.m_entry.m_media.audio_path = "CLIP02.wav";
    picked.m_entry.m_media.stream_type = c.streamType;
    picked.m_entry.m_media.dual3d = c.dual3d;
    // The description on disk is rewritten from the changed entry, so that both tell the same
    // story whichever of them the import reads.
    ASSERT_TRUE(picked.writeContentDbc(other + "/content.dbc", picked.m_entry.m_media));
    // The picker reports the type of the database it picked from; here it equals the type of the
    // host.
    script.type = QString::fromLatin1(c.type);
    globalSettings().setVideosFolder("/elsewhere");
    auto d = open(QString::fromLatin1(c.type));
    Chooser chooser(accepting());
    QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    EXPECT_EQ(layout(d->composition), "P1 P2 | P1 P2");
    EXPECT_EQ(d->composition.pairs[1].track[0].file, other + "/CLIP02.wav");
    EXPECT_EQ(d->composition.pairs[1].track[0].stream, 0);
    EXPECT_EQ(globalSettings().videosFolder(), other);
    EXPECT_TRUE(prompts.fileRequests.isEmpty());
}

// The first two cases qualify by database type with stream type 1, the last two by stream type in
// a Korvel database. None is stereoscopic; the next test shows that this flag changes the outcome
// for type 10.
const FileClipCase kClipFiles[] = {
    { "DcpDatabase", "DCP/PLX", 1, 0 },
    { "VestalineDatabase", "Vestaline", 1, 0 },
    { "StreamType10", "Korvel", 10, 0 },
    { "StreamType13", "Korvel", 13, 0 },
};
INSTANTIATE_TEST_SUITE_P(DlgAudioDubbing, ImportClipFile, ::testing::ValuesIn(kClipFiles),
    [](const ::testing::TestParamInfo<FileClipCase> &i) { return std::string(i.param.name); });

// With dual3d set, stream type 10 no longer leads to a media file. The four tracks of the
// description come in, named after the clip instead of after a file.
TEST_F(ImportFromDb, StereoscopicClipOfType10ReadsItsDescription)
{
    ScriptedPrompts prompts;
    picked.m_entry.m_media.stream_type = 10;
    picked.m_entry.m_media.dual3d = 1;
    ASSERT_TRUE(picked.writeContentDbc(other + "/content.dbc", picked.m_entry.m_media));
    auto d = open("Korvel");
    Chooser chooser(accepting());
    QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
    EXPECT_EQ(layout(d->composition), "P1 P2 | P1 P2 | P3 P4");
    EXPECT_EQ(d->composition.pairs[1].track[0].name, "CLIP02");
}

// The dialog as a user meets it: the clip's own audio, a second clip's
// tracks, channels of a media file and a silence, an offset; and the
// channel choice over a six-channel file.
TEST_F(ImportFromDb, Pictures)
{
    ScriptedPrompts prompts;
    auto d = open("Korvel");
    d->resize(900, 460);
    {
        Chooser chooser(accepting([](DlgSetTracks *c) {
            // Rows 0 and 1 stay ticked, so the second clip gives two of its four tracks and the
            // composition has four.
            for (int i = 2; i < c->lvAudioChannels->topLevelItemCount(); ++i)
                c->lvAudioChannels->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
            c->lvAudioChannels->itemClicked(nullptr, 0);
        }));
        QTest::mouseClick(d->pbAddAudioFromDB, Qt::LeftButton);
    }
    {
        Chooser chooser(accepting([](DlgSetTracks *c) {
            // Two places are left for six channels. With the second channel unticked one track is
            // added, which leaves room for the silence.
            c->lvAudioChannels->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
            c->lvAudioChannels->itemClicked(nullptr, 0);
            c->resize(560, 300);
            for (int i = 0; i < c->lvAudioChannels->columnCount(); ++i)
                c->lvAudioChannels->resizeColumnToContents(i);
            // Taken inside the callback, because the channel dialog is gone once the import
            // returns.
            screenshot(c, "dlgsettracks");
        }));
        d->addAudioFromFile(wav(6));
    }
    d->pbAddAudioSilence->click();
    d->cbAudioOffset->click();
    ASSERT_TRUE(d->cbAudioOffset->isChecked());
    d->sbAudioOffset->setValue(2);
    d->cbAddEndSilence->click();
    for (int i = 0; i < d->lvAudioChannels->columnCount(); ++i)
        d->lvAudioChannels->resizeColumnToContents(i);
    d->lvAudioChannels->setCurrentItem(nullptr);
    // 2 own tracks, 2 of the other clip, 1 file channel and 1 silence.
    EXPECT_EQ(d->composition.trackCount(), 6);
    EXPECT_TRUE(d->pbOk->isEnabled());
    screenshot(d.get(), "dlgaudiodubbing");
}

} // namespace

} // namespace dlgaudiodubbing_import_test_unit
