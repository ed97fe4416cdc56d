// The 3D split handed to TavrelTransfer, and the audio dubbing task: the
// dialog's first source, the padding of the composition per database type,
// the profile per encoding, the refusals, and the task file read back.

#include "dbH_fixture.h"

#include "media/audiodubbing.h"
#include "settings/profile.h"
#include "sources/taskwriter.h"
#include "tasks/task.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QtEndian>

namespace splitdub_test_unit {

using namespace dbH_test;

namespace
{

// Tests compare prompts as whole strings, so a change of wording or punctuation in the program's
// message fails them.
const QString kBusy = QStringLiteral("A similar process is already running. Cannot execute operation");

// A short 16-bit PCM WAV file: the audio essence of the dubbed clips.
QByteArray wavFile(int channels, int frames)
{
    const quint32 rate = 48000;
    // Two bytes per sample: wavFile(2, 4800) carries 4800 * 2 * 2 = 19200 bytes, a tenth of a
    // second at 48000 Hz.
    const quint32 dataSize = quint32(frames * channels * 2);
    QByteArray b;
    // WAV header numbers are little-endian whatever the host is. The length is passed to append
    // because the bytes may contain zeros, which would end a C string early.
    auto u32 = [&](quint32 v) {
        char x[4];
        qToLittleEndian(v, x);
        b.append(x, 4);
    };
    auto u16 = [&](quint16 v) {
        char x[2];
        qToLittleEndian(v, x);
        b.append(x, 2);
    };
    b.append("RIFF");
    // The RIFF size counts what follows this field: 4 bytes of WAVE, 24 of the format chunk, 8 of
    // the data chunk's header, then the samples. With 19200 bytes of samples it is 19236.
    u32(36 + dataSize);
    // Form type and first chunk id in one string; the trailing space belongs to the four-character
    // id.
    b.append("WAVEfmt ");
    // Length of the PCM format body, that is the fields from the format tag (1 for PCM) to the
    // bits per sample.
    u32(16);
    u16(1);
    u16(quint16(channels));
    u32(rate);
    // Bytes per second, then bytes per sample frame: 192000 and 4 for stereo. Both must agree with
    // the channel count and the 16 bits written below.
    u32(rate * quint32(channels) * 2);
    u16(quint16(channels * 2));
    u16(16);
    b.append("data");
    u32(dataSize);
    b.append(QByteArray(int(dataSize), '\0'));
    return b;
}

// "AA|AS": the composition's slots, row by row: A audio, C AC-3, S silence,
// - empty.
QString layout(const CAudioDubbing &c)
{
    QStringList rows;
    for (const AudioDubTrackPair &p : c.pairs) {
        QString row;
        for (const AudioDubTrack &t : p.track) {
            // Tested before the type, so an empty slot gives a dash whatever type it holds. A pair
            // with one audio track and one empty slot reads "A-".
            if (!t.used)
                row += u'-';
            else if (t.type == AUDIO_DUB_SILENCE)
                row += u'S';
            else if (t.type == AUDIO_DUB_AC3)
                row += u'C';
            else
                row += u'A';
        }
        rows << row;
    }
    return rows.join(u'|');
}

// Sets the dialog's composition to one track per letter (A audio, C AC-3).
void compose(DlgAudioDubbing *d, const QString &tracks)
{
    // The dialog may already hold tracks preloaded from the clip; without the clear they would
    // come before the composed ones and change the expected layouts.
    d->composition.clear();
    for (QChar c : tracks) {
        AudioDubTrack t;
        t.used = true;
        // Any letter but C makes an audio track, so the S and - of layout() cannot be composed
        // here.
        t.type = c == u'C' ? AUDIO_DUB_AC3 : AUDIO_DUB_AUDIO;
        t.file = QStringLiteral("/media/music.wav");
        t.name = QStringLiteral("music");
        t.durationFrames = 100;
        // The expected layouts rely on the slots being filled in letter order, two to a pair:
        // "ACA" ends up as AC, then A.
        d->composition.addTrack(t);
    }
}

CProfile profile(const char *name, bool isDefault)
{
    // The test profiles share one type and codec, so a test can tell them apart just by name and
    // default flag.
    QString type = QStringLiteral("DCP/PLX");
    QString codec = QStringLiteral("MPEG2");
    CProfile p(type, codec);
    p.m_name = QString::fromLatin1(name);
    p.m_isDefault = isDefault;
    return p;
}

} // namespace

// Adds to the Handoff fixture a writable task folder, a known profile list and scripted prompts.
// The task writer hooks and the clip reader are set globally, not per window, so TearDown puts
// them back for the tests that follow.
class SplitDub : public Handoff
{
protected:
    void SetUp() override
    {
        // The base goes first: the window used below comes from it.
        Handoff::SetUp();
        TaskWriterHooks hooks;
        // The job check needs probed media; the dubbing task is what is tested.
        hooks.check = [](CMySource &) { return true; };
        setTaskWriterHooks(hooks);
        tasks = globalSettings().tasksFolder();
        // A relative path would put the folder under the working directory, where the tests would
        // then create, list and delete files.
        ASSERT_TRUE(QFileInfo(tasks).isAbsolute()) << tasks.toStdString();
        ASSERT_TRUE(QDir().mkpath(tasks));
        // Where read task files keep their reports.
        ASSERT_TRUE(QDir().mkpath(globalSettings().transferReportsFolder()));
        // "Mine" is the one default profile and must stay last: the profile test takes the default
        // away through last(). The other names are those expected for particular encodings.
        window->profiles.profiles() = { profile("Default JP2K 250Mbps", false), profile("Default MPEG2", false),
            profile("Vestaline Default VC-1", false), profile("Mine", true) };
    }
    void TearDown() override
    {
        setTaskWriterHooks(TaskWriterHooks());
        // Some readers capture a test's local variables by reference. Those are gone once the test
        // body returns, so the reader must not outlive it.
        CAudioDubbing::setClipReader(nullptr);
        Handoff::TearDown();
    }

    // Lists the folder afresh on each call and returns full paths, ready for readTaskFile,
    // findTask and QFile::remove. Names ending in .tmp are not counted as tasks.
    QStringList taskFiles() const
    {
        QStringList out;
        for (const QString &f : QDir(tasks).entryList(QDir::Files))
            if (!f.endsWith(QLatin1String(".tmp")))
                out << tasks + u'/' + f;
        return out;
    }

    // A test queues an answer before the action that should raise a prompt. The messages pile up
    // over the test, so one that checks several refusals either clears them in between or looks at
    // the last.
    tavrel::test::ScriptedPrompts prompts;
    QString tasks;
};

TEST_F(SplitDub, SplitHandsOnlyStereoscopicClipsToTavrelTransfer)
{
    // The last argument is the 3D flag: 1 for A, 0 for B. The rest of the test turns on that
    // difference.
    const QString a = addClip(QStringLiteral("A"), "JPEG 2000", 0x10, true, 1);
    addClip(QStringLiteral("B"), "JPEG 2000", 0x20, true, 0);
    openDatabase(QStringLiteral("Z4_HD"));
    // The child stays alive after it starts, so the second request below finds it still running.
    setChildMode("stall");

    makeCurrent(QStringLiteral("B"));
    prompts.answer(QMessageBox::Ok);
    emit window->pbSplit->clicked();
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Selected database is not a 3D file.") });
    // The refusal comes before any process object is created.
    EXPECT_EQ(window->childProcess, nullptr);

    makeCurrent(QStringLiteral("A"));
    // Enabled by hand, so that the trigger does not depend on the state left by the last update of
    // the window.
    window->action_Split->setEnabled(true);
    window->action_Split->trigger();
    // Waits until the child reports itself ready, since its recorded arguments are read next.
    ASSERT_TRUE(waitForEvent("ready"));
    // One start, with the option and the path of the clip's content.dbc as two separate arguments.
    EXPECT_EQ(starts(), (QList<QStringList> { { QStringLiteral("-db_split"), a + QStringLiteral("/content.dbc") } }));

    // The split's own child still runs.
    prompts.answer(QMessageBox::Ok);
    window->OnSplit();
    EXPECT_EQ(prompts.texts().last(), kBusy);
    // Still one start: the busy message was shown in place of a second launch, not as well as it.
    EXPECT_EQ(count("start"), 1);
}

// The tracks are in the letters of compose(), the expected result in those of layout(). The name
// becomes part of the test's name, so it may hold only letters and digits.
struct PadCase {
    const char *name;
    const char *dbType;
    const char *tracks;
    const char *expected;
};

class SplitDubPadding : public SplitDub, public ::testing::WithParamInterface<PadCase>
{
};

TEST_P(SplitDubPadding, TheCompositionIsPaddedWithSilenceForTheDatabaseType)
{
    const PadCase &c = GetParam();
    const QString folder = addClip(QStringLiteral("A"), "MPEG2 FOR DCINEMA", 0x10);
    openDatabase(QString::fromLatin1(c.dbType));
    makeCurrent(QStringLiteral("A"));
    // Called with the dialog when the pane runs it; the return value takes the place of OK (true)
    // or Cancel (false). Capturing by reference works because the click below runs it before the
    // test returns.
    window->dubbing = [&](DlgAudioDubbing *d) {
        compose(d, QString::fromLatin1(c.tracks));
        d->cbAddEndSilence->setChecked(true);
        return true;
    };

    emit window->pbAudioDubbing->clicked();

    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
    const QStringList files = taskFiles();
    // Must stop the test on failure, as files[0] is read next.
    ASSERT_EQ(files.size(), 1);
    CTask task;
    // The checks use the task parsed back from disk, so they cover the writer and the reader
    // together, not the dialog's own composition.
    ASSERT_TRUE(task.readTaskFile(files[0])) << task.errorText.toStdString();
    EXPECT_EQ(task.type, QStringLiteral("Audio_dub"));
    EXPECT_EQ(layout(task.audioDubbing()), QString::fromLatin1(c.expected));
    EXPECT_EQ(task.audioDubbing().addEndSilence, 1);
    // The encoding "MPEG2 FOR DCINEMA" selects this profile although "Mine" is the default.
    EXPECT_EQ(task.job.profile.m_name, QStringLiteral("Default MPEG2"));
    // The destination carries the uuid of the clip being dubbed, and the first source is that
    // clip's folder.
    EXPECT_EQ(task.job.destination.m_entry.m_uuid, clipTitled(QStringLiteral("A"))->m_entry.m_uuid);
    EXPECT_EQ(task.job.destination.m_category, QStringLiteral("trailer"));
    EXPECT_EQ(task.sourceFile(0), folder);
    // The task list shows it at once.
    ASSERT_NE(window->taskManager->findTask(files[0]), nullptr);
}

// An odd count gets one silent track: AAA becomes AA|AS. Two tracks on Z4_HD grow to eight, while
// ten on QRT stay ten. In the two rows with an AC-3 track no silence is added and the odd slot
// stays empty: ACA becomes AC|A-.
INSTANTIATE_TEST_SUITE_P(Types, SplitDubPadding,
    ::testing::Values(PadCase { "DcpOdd", "DCP/PLX", "AAA", "AA|AS" }, PadCase { "DcpEven", "DCP/PLX", "AAAA", "AA|AA" },
        PadCase { "VestalineOne", "Vestaline", "A", "AS" },
        PadCase { "Z4HdTwo", "Z4_HD", "AA", "AA|SS|SS|SS" },
        PadCase { "Z4UncompressedAc3", "Z4_UNCOMPRESSED", "ACA", "AC|A-" },
        PadCase { "QrtTenNotCut", "QRT", "AAAAAAAAAA", "AA|AA|AA|AA|AA" },
        PadCase { "KorvelFive", "Korvel", "AAAAA", "AA|AA|AS" },
        PadCase { "KorvelFiveWithAc3", "Korvel", "AAAAC", "AA|AA|C-" }),
    [](const ::testing::TestParamInfo<PadCase> &info) { return std::string(info.param.name); });

TEST_F(SplitDub, TheProfileFollowsTheEncodingElseTheDefault)
{
    const struct {
        const char *enc;
        const char *profile;
    } cases[] = {
        { "JP2K FOR DCINEMA", "Default JP2K 250Mbps" },
        { "VC-1 FOR VESTALINE", "Vestaline Default VC-1" },
        // Compared exactly: anything else takes the default.
        { "JPEG 2000", "Mine" },
        { "jp2k for dcinema", "Mine" },
    };
    // Raised before each use, so the four clips get 0x20 to 0x50 and leave 0x80 free for the clip
    // added later.
    int uuid = 0x10;
    // The title becomes part of the clip's folder name, hence the underscores. makeCurrent below
    // must apply the same replacement to find the clip.
    for (const auto &c : cases)
        addClip(QString::fromLatin1(c.enc).replace(u' ', u'_'), c.enc, uuid += 0x10);
    openDatabase(QStringLiteral("DCP/PLX"));
    window->dubbing = [](DlgAudioDubbing *d) {
        compose(d, QStringLiteral("AA"));
        return true;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.enc);
        // Leaves the folder empty, so that the single file found afterwards is the one written for
        // this encoding.
        for (const QString &f : taskFiles())
            QFile::remove(f);
        makeCurrent(QString::fromLatin1(c.enc).replace(u' ', u'_'));
        window->OnAudioDubbing();
        const QStringList files = taskFiles();
        ASSERT_EQ(files.size(), 1);
        CTask task;
        ASSERT_TRUE(task.readTaskFile(files[0]));
        EXPECT_EQ(task.job.profile.m_name, QString::fromLatin1(c.profile));
    }

    // No profile flagged as default: no task.
    for (const QString &f : taskFiles())
        QFile::remove(f);
    // Made after the database was opened, so it is not in the list yet; it is loaded and appended
    // by hand below. Its encoding matches no named profile and therefore needs the default.
    addClip(QStringLiteral("Other"), "JPEG 2000", 0x80);
    myCDB *other = new myCDB;
    ASSERT_TRUE(other->loadFolder(4, db + QStringLiteral("/Other-") + cdbtest::uuidFrom(0x80)));
    // The manager takes ownership here; the raw pointer is kept to make the clip current.
    window->dbManager->appendItem(std::unique_ptr<myCDB>(other));
    window->dbManager->setCurrent(other);
    // The last entry is "Mine", the only one flagged as default.
    window->profiles.profiles().last().m_isDefault = false;
    prompts.answer(QMessageBox::Ok);
    window->OnAudioDubbing();
    // An exact list of one message, which also shows that none of the four earlier runs raised a
    // prompt.
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Failed to get default profile") });
    EXPECT_TRUE(taskFiles().isEmpty());
}

TEST_F(SplitDub, TheDialogStartsFromTheEssenceOrTheDescriptionByDatabaseType)
{
    // DCP/PLX and the flat Z4 clips with stream type 10 or 13 start from the sound file without
    // calling the clip reader. A 3D clip, stream type 7 or a Korvel database goes through
    // content.dbc, even where the stream type is 10.
    const struct {
        const char *name;
        const char *dbType;
        int dual3d;
        int streamType;
        bool fromDescription;
    } cases[] = {
        { "dcp", "DCP/PLX", 0, 0, false },
        { "z4 2D stream 10", "Z4_HD", 0, 10, false },
        { "z4 2D stream 13", "Z4_UNCOMPRESSED", 0, 13, false },
        { "z4 3D stream 10", "Z4_HD", 1, 10, true },
        { "z4 2D stream 7", "Z4_HD", 0, 7, true },
        { "korvel", "Korvel", 0, 10, true },
    };
    QStringList readerCalls;
    // Notes each path it is asked for and describes a two-track clip. It gives a bare file name;
    // the dialog is expected to end up with the full path inside the clip's folder.
    CAudioDubbing::setClipReader([&](const QString &path, AudioDubClipInfo *info) {
        readerCalls << path;
        info->audioFile = QStringLiteral("A.wav");
        info->tracks = 2;
        info->audioFrames = 100;
        info->videoFrames = 100;
        return true;
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round makes the same clip with the same uuid, so the previous round's folder has to
        // go first.
        QDir(db).removeRecursively();
        QDir().mkpath(db);
        const QString folder = addClip(QStringLiteral("A"), "JPEG 2000", 0x10, true, c.dual3d, c.streamType, true);
        ASSERT_TRUE(cdbtest::touch(folder + QStringLiteral("/A.wav"), wavFile(2, 4800)));
        openDatabase(QString::fromLatin1(c.dbType));
        makeCurrent(QStringLiteral("A"));
        // Cleared after the database is opened and the clip made current, so that only calls made
        // by the dubbing itself are counted.
        readerCalls.clear();
        QStringList files;
        window->dubbing = [&](DlgAudioDubbing *d) {
            for (const AudioDubTrackPair &p : d->composition.pairs)
                for (const AudioDubTrack &t : p.track)
                    if (t.used)
                        files << t.file;
            return false;
        };
        window->OnAudioDubbing();
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
        EXPECT_EQ(window->dubbingRuns > 0, true);
        // The list is new in each round, so a track in it shows that the dialog ran this time; the
        // run counter adds up over the rounds.
        ASSERT_FALSE(files.isEmpty());
        EXPECT_EQ(files.first(), folder + QStringLiteral("/A.wav"));
        if (c.fromDescription) {
            // One read exactly, of the clip's content.dbc.
            EXPECT_EQ(readerCalls, QStringList { folder + QStringLiteral("/content.dbc") });
        } else {
            EXPECT_TRUE(readerCalls.isEmpty());
        }
    }
    // A cancelled dialog writes nothing.
    EXPECT_TRUE(taskFiles().isEmpty());
}

// Cinema and Vestaline clips start from their sound file: the summary and
// the silence rows still name the dubbed clip and take its video length
// (2999 frames at 24 per second: 3000 counted, 00:02:05).
TEST_F(SplitDub, PreloadedEssenceKeepsTheClipsNameAndVideoLength)
{
    for (const char *type : { "DCP/PLX", "Vestaline" }) {
        SCOPED_TRACE(type);
        QDir(db).removeRecursively();
        QDir().mkpath(db);
        // Drops the clips loaded in the previous round, whose folder has just been deleted.
        window->dbManager->clearGuarded();
        const QString folder = addClip(QStringLiteral("Feature"), "JPEG 2000", 0x10, true, 0, 0, true);
        ASSERT_TRUE(cdbtest::touch(folder + QStringLiteral("/Feature.wav"), wavFile(2, 4800)));
        {
            // The description is rewritten on disk before openDatabase, so that the window loads
            // the changed frame count and standard.
            myCDB c;
            ASSERT_TRUE(c.loadFolder(4, folder));
            // 3000 / 24 is 125 seconds, or 00:02:05. The sound file lasts a tenth of a second, so
            // a length taken from it would not pass for the video's.
            c.m_entry.m_media.video_frames = 2999;
            c.m_entry.m_media.video_standard = 7;
            ASSERT_TRUE(c.writeContentDbc(folder + QStringLiteral("/content.dbc"), c.m_entry.m_media));
        }
        openDatabase(QString::fromLatin1(type));
        makeCurrent(QStringLiteral("Feature"));
        QString summary;
        QStringList silence;
        window->dubbing = [&](DlgAudioDubbing *d) {
            d->show();
            // Read before the click, so it is the summary as the dialog opened.
            summary = d->textLabel2_2->text();
            QTest::mouseClick(d->pbAddAudioSilence, Qt::LeftButton);
            for (const AudioDubTrackPair &p : d->composition.pairs)
                for (const AudioDubTrack &t : p.track)
                    if (t.used && t.type == AUDIO_DUB_SILENCE)
                        silence << t.durationText.left(8);
            return false;
        };
        window->OnAudioDubbing();
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
        EXPECT_EQ(summary, QStringLiteral("- Database name : Feature\n- Duration : 00:02:05"));
        // One entry: the click adds a single silent track and the preloaded composition had none.
        EXPECT_EQ(silence, QStringList { "00:02:05" });
    }
}

TEST_F(SplitDub, RefusalsLeaveNoTask)
{
    // The last argument gives A sound; B leaves it out. The first two refusals differ in just
    // this.
    addClip(QStringLiteral("A"), "MPEG2 FOR DCINEMA", 0x10, true, 0, 0, true);
    addClip(QStringLiteral("B"), "MPEG2 FOR DCINEMA", 0x20);
    openDatabase(QStringLiteral("DCP/PLX"));
    // The timers must be running beforehand, or finding them stopped while the dialog is open
    // would prove nothing.
    window->createTimers();
    window->change_timer_state(true);

    // A clip with sound whose audio cannot be read.
    CAudioDubbing::setClipReader([](const QString &, AudioDubClipInfo *) { return false; });
    makeCurrent(QStringLiteral("A"));
    prompts.answer(QMessageBox::Ok);
    window->OnAudioDubbing();
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Error: Cannot scan database.") });
    // The scan fails before the dialog is run.
    EXPECT_EQ(window->dubbingRuns, 0);

    // A clip without sound opens empty; nothing composed is refused.
    prompts.messages.clear();
    makeCurrent(QStringLiteral("B"));
    bool timersPaused = false;
    window->dubbing = [&](DlgAudioDubbing *d) {
        timersPaused = !window->eventTimer->isActive() && !window->connectionTimer->isActive();
        // Accepts only if the dialog opened empty. Had it held a track, this would cancel and the
        // message about 0 tracks would not appear.
        return d->composition.trackCount() == 0;
    };
    prompts.answer(QMessageBox::Ok);
    window->OnAudioDubbing();
    EXPECT_EQ(window->dubbingRuns, 1);
    EXPECT_TRUE(timersPaused);
    // Running again after the dialog closed, even though the composition was refused.
    EXPECT_TRUE(window->eventTimer->isActive());
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Error: Cannot make audio dubbing with 0 track") });
    EXPECT_TRUE(taskFiles().isEmpty());

    // A clip whose folder no longer reads.
    prompts.messages.clear();
    // The clip stays listed in the window while its description is gone from disk, so the failure
    // shows up when the folder is read again.
    QFile::remove(clipTitled(QStringLiteral("B"))->m_entry.m_folder + QStringLiteral("/content.dbc"));
    prompts.answer(QMessageBox::Ok);
    window->OnAudioDubbing();
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Error: Failed to scan database B") });
    // Unchanged from the step before: this refusal too comes before the dialog.
    EXPECT_EQ(window->dubbingRuns, 1);
}

TEST_F(SplitDub, AClipUsedByAnUnfinishedTaskIsRefusedBeforeTheDialog)
{
    addClip(QStringLiteral("A"), "MPEG2 FOR DCINEMA", 0x10);
    openDatabase(QStringLiteral("DCP/PLX"));
    makeCurrent(QStringLiteral("A"));
    window->dubbing = [](DlgAudioDubbing *d) {
        compose(d, QStringLiteral("AA"));
        return true;
    };
    window->OnAudioDubbing();
    // The first run must succeed, because its task file is what makes the clip count as in use.
    ASSERT_EQ(taskFiles().size(), 1);
    ASSERT_EQ(window->dubbingRuns, 1);

    // The task just written has not run.
    prompts.answer(QMessageBox::Ok);
    window->OnAudioDubbing();
    EXPECT_EQ(prompts.texts(), QStringList { QStringLiteral("Error: Database is in use. Please check task manager.") });
    // The counter has not moved and there is still one file, so the second request neither opened
    // the dialog nor wrote a task.
    EXPECT_EQ(window->dubbingRuns, 1);
    EXPECT_EQ(taskFiles().size(), 1);
}

// The database page with a stereoscopic clip current, and the dubbing
// dialog as the pane opens it (pictures saved when TAVREL_SCREENSHOT_DIR is
// set).
TEST_F(SplitDub, DubbingDialogShot)
{
    addClip(QStringLiteral("Stereo trailer"), "JPEG 2000", 0x10, true, 1, 10, true);
    addClip(QStringLiteral("Flat trailer"), "JPEG 2000", 0x30, true, 0, 10, true);
    CAudioDubbing::setClipReader([](const QString &, AudioDubClipInfo *info) {
        info->audioFile = QStringLiteral("Stereo trailer.wav");
        info->tracks = 2;
        info->audioFrames = 100;
        info->videoFrames = 100;
        return true;
    });
    openDatabase(QStringLiteral("Z4_HD"));
    window->lwDb->setCurrentItem(clipTitled(QStringLiteral("Stereo trailer"))->m_treeItem);
    window->resize(1280, 860);
    window->show();
    // Looks for the tab that contains the clip list instead of relying on a fixed index.
    for (int i = 0; i < window->tabWidget->count(); ++i)
        if (window->tabWidget->widget(i)->isAncestorOf(window->lwDb))
            window->tabWidget->setCurrentIndex(i);
    window->updateUiState();
    QApplication::processEvents();
    // When it is unset or empty no picture is saved, but the window and dialog are still shown and
    // checked.
    const QString folder = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(window->grab().save(folder + QStringLiteral("/database_pane_split_dub.png")));
    }

    // Stays 0 if the dialog never runs, which the check at the end would catch.
    int shownTracks = 0;
    window->dubbing = [&](DlgAudioDubbing *d) {
        shownTracks = d->lvAudioChannels->topLevelItemCount();
        d->resize(800, 500);
        d->show();
        QApplication::processEvents();
        if (!folder.isEmpty()) {
            EXPECT_TRUE(d->grab().save(folder + QStringLiteral("/audio_dubbing_dialog.png")));
        }
        return false;
    };
    // The list's own selection handling makes the clip current.
    makeCurrent(QStringLiteral("Stereo trailer"));
    // Goes through the menu action, so its connection to the dubbing is covered as well as the
    // slot.
    window->action_Audio_dubbing->setEnabled(true);
    window->action_Audio_dubbing->trigger();
    EXPECT_EQ(window->dubbingRuns, 1);
    EXPECT_GT(shownTracks, 0);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join(u'\n').toStdString();
}

// The composition block of the written task, byte for byte: two tracks of a
// Z4 clip padded to eight, no end silence, an offset of 2 seconds.
TEST_F(SplitDub, TheTaskFileCarriesThePaddedComposition)
{
    addClip(QStringLiteral("A"), "JPEG 2000", 0x10);
    openDatabase(QStringLiteral("Z4_HD"));
    makeCurrent(QStringLiteral("A"));
    window->dubbing = [](DlgAudioDubbing *d) {
        compose(d, QStringLiteral("AA"));
        // The two tracks fill the first pair. They share a file id and differ in position, 0 and
        // 1, as two channels of one source would.
        d->composition.pairs[0].track[1].trackPos = 1;
        d->composition.pairs[0].track[0].fileId = QStringLiteral("F1");
        d->composition.pairs[0].track[1].fileId = QStringLiteral("F1");
        // Holds &, < and >, which must come out escaped in the XML as R&amp;B &lt;mix&gt;.
        d->composition.pairs[0].track[0].file = QStringLiteral("/media/R&B <mix>.wav");
        d->composition.audioOffset = 2;
        d->cbAddEndSilence->setChecked(false);
        return true;
    };
    window->OnAudioDubbing();
    ASSERT_EQ(taskFiles().size(), 1);

    // NB_TRACK counts the added silence too: 2 composed tracks and 6 silent ones make 8. The line
    // ends are CR LF and part of the comparison.
    QByteArray expected = "<AUDIO_DUB>\r\n"
                          "<NB_TRACK>8</NB_TRACK>\r\n"
                          "<ADD_END_SILENCE>0</ADD_END_SILENCE>\r\n"
                          "<AUDIO_OFFSET>2</AUDIO_OFFSET>\r\n"
                          "<TRACK>\r\n"
                          "<AUDIO_TRACK_TYPE>1</AUDIO_TRACK_TYPE>\r\n"
                          "<AUDIO_FILE>/media/R&amp;B &lt;mix&gt;.wav</AUDIO_FILE>\r\n"
                          "<AUDIO_FILE_ID>F1</AUDIO_FILE_ID>\r\n"
                          "<AUDIO_TRACK_POS>0</AUDIO_TRACK_POS>\r\n"
                          "<AUDIO_STREAM>300</AUDIO_STREAM>\r\n"
                          "</TRACK>\r\n"
                          "<TRACK>\r\n"
                          "<AUDIO_TRACK_TYPE>1</AUDIO_TRACK_TYPE>\r\n"
                          "<AUDIO_FILE>/media/music.wav</AUDIO_FILE>\r\n"
                          "<AUDIO_FILE_ID>F1</AUDIO_FILE_ID>\r\n"
                          "<AUDIO_TRACK_POS>1</AUDIO_TRACK_POS>\r\n"
                          "<AUDIO_STREAM>300</AUDIO_STREAM>\r\n"
                          "</TRACK>\r\n";
    // The six padding tracks: type -1, file NA, an empty id and position 0, but the same stream
    // number as the audio tracks.
    for (int i = 0; i < 6; ++i)
        expected += "<TRACK>\r\n"
                    "<AUDIO_TRACK_TYPE>-1</AUDIO_TRACK_TYPE>\r\n"
                    "<AUDIO_FILE>NA</AUDIO_FILE>\r\n"
                    "<AUDIO_FILE_ID></AUDIO_FILE_ID>\r\n"
                    "<AUDIO_TRACK_POS>0</AUDIO_TRACK_POS>\r\n"
                    "<AUDIO_STREAM>300</AUDIO_STREAM>\r\n"
                    "</TRACK>\r\n";
    expected += "</AUDIO_DUB>\r\n";
    const QByteArray bytes = cdbtest::slurp(taskFiles().first());
    // Searches the raw bytes instead of parsing, so that tag order, escaping and line ends are
    // compared too.
    const qsizetype from = bytes.indexOf("<AUDIO_DUB>");
    const qsizetype to = bytes.indexOf("</AUDIO_DUB>\r\n");
    // indexOf gives -1 for a missing tag; stopping here keeps the slices below from starting at a
    // meaningless offset.
    ASSERT_GE(from, 0);
    ASSERT_GT(to, from);
    // 14 is the length of the closing tag with its CR LF, 12 + 2, so the slice ends just after the
    // block.
    EXPECT_EQ(bytes.mid(from, to + 14 - from), expected);
    // The block sits last in SOURCES.
    EXPECT_TRUE(bytes.mid(to + 14).startsWith("</SOURCES>\r\n"));
}

} // namespace splitdub_test_unit
