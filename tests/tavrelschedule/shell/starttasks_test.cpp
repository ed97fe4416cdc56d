// Handing an entry to the conversion-side workers: which worker takes an
// import, what a start writes, what a busy or missing worker leaves alone,
// and the audio dubbing preparation's failures.

#include "import_fixture.h"
#include "shell_fixture.h"

#include "convert/convertthread.h"
#include "dub/audiodubthread.h"
#include "dub/audrix.h"

#include "settings/report.h"
#include "tasks/taskmanager.h"

#include <QDataStream>

#include <memory>

namespace starttasks_test_unit {

using namespace tavrel::test;

namespace {

// The report line expected right after a start, spelled out attribute by attribute. The tests
// compare it byte for byte, so a change to the wording or the attribute order on the program's
// side has to be repeated here.
const char *const kStartLine
    = "<param status=\"Running\" progress=\"...\" report=\"Pre-processing task...\" remaining_time=\" \"/>";

class StartTasks : public ShellTest {
protected:
    // A one-step entry whose report and log live in the test's folder.
    std::unique_ptr<CFullTask> makeEntry(const QString &type, const QStringList &sources)
    {
        // The step, its input and both reports are created with new and handed to the entry as raw
        // pointers; the caller holds just the entry.
        auto entry = std::make_unique<CFullTask>();
        auto *step = new CTask;
        step->type = type;
        for (const QString &s : sources)
            step->job.addInput(new CMyInputSource(s, false, QString()));
        entry->tasks.append(step);
        // The counter goes up before its first use, so the first entry of a test ends in 1 and
        // writes entry1.rep and entry1.txt. Two entries of one test therefore get different
        // identifiers and files.
        entry->identifier = QStringLiteral("20261217101010%1").arg(++m_count);
        const QString base = m_profile.path() + QStringLiteral("/entry%1").arg(m_count);
        entry->report = new CReport(base + QStringLiteral(".rep"), false);
        entry->log = new CReport(base + QStringLiteral(".txt"), false);
        return entry;
    }
    // Both helpers read the file back from disk, so the checks see what was really written and not
    // what the report object holds in memory.
    static QString reportText(const CFullTask &e) { return QString::fromUtf8(readAll(e.report->path())); }
    static QString logText(const CFullTask &e) { return QString::fromUtf8(readAll(e.log->path())); }

    // Replaces a window's worker by a test worker.
    static TestWorker *swap(CWorkerThread *&slot, std::shared_ptr<WorkerRecord> record)
    {
        // The slot is a reference to the window's own pointer, so the window itself uses the new
        // worker from here on. The old worker is deleted first, so call this before anything has
        // been started on it. The new one is not passed to wireWorker.
        delete slot;
        auto *w = new TestWorker(std::move(record));
        slot = w;
        return w;
    }

    // Defined further down, after the free function of the same name that does the work.
    QString importClip();

private:
    int m_count = 0;
};

// One source location and the worker expected to take it: toCopy true means the copy worker, false
// the convert worker.
struct RouteCase {
    const char *name;
    const char *source;
    bool toCopy;
};

class ImportRoute : public StartTasks, public ::testing::WithParamInterface<RouteCase> {};

// "ftp://" is looked for as written, ".dbc" in any case, and only at the end.
TEST_P(ImportRoute, GoesToTheRightWorkerWithTheStartLine)
{
    const RouteCase c = GetParam();
    TestWindow w(0);
    auto copyRecord = std::make_shared<WorkerRecord>();
    auto convertRecord = std::make_shared<WorkerRecord>();
    // Both workers are replaced, so no real copy or conversion runs and each start can be seen on
    // the worker it reached.
    TestWorker *copy = swap(w.m_pCopyThread, copyRecord);
    TestWorker *convert = swap(w.m_pConvertThread, convertRecord);
    auto entry = makeEntry(QStringLiteral("Import"), { QString::fromLatin1(c.source) });

    ASSERT_TRUE(w.startImportTask(entry.get()));
    // The worker that was not chosen is checked as well: it must stay idle and must not have been
    // given the entry.
    TestWorker *taken = c.toCopy ? copy : convert;
    TestWorker *other = c.toCopy ? convert : copy;
    EXPECT_TRUE(taken->isBusy());
    EXPECT_EQ(taken->fullTask(), entry.get());
    EXPECT_EQ(taken->task(), entry->taskAt(0));
    EXPECT_FALSE(other->isBusy());
    EXPECT_EQ(other->fullTask(), nullptr);
    EXPECT_EQ(entry->status, QStringLiteral("Running"));
    // Equality, not a search: the report must hold this one line with its CR LF ending and nothing
    // else.
    EXPECT_EQ(reportText(*entry), QString::fromLatin1(kStartLine) + QStringLiteral("\r\n"));
    // The test worker loops until this flag is set, so without it the wait would run out after 10
    // seconds. The run has to end here because the entry is destroyed before the window, while the
    // worker still points at it.
    taken->finish = true;
    ASSERT_TRUE(taken->wait(10000));
}

// The last argument names each case after its name field. GoogleTest needs these names to be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Sources, ImportRoute,
    ::testing::Values(RouteCase { "FtpLocation", "ftp://10.0.0.7/MOVIE/clip.mpg", true },
        RouteCase { "DbcInCapitals", "/media/other/CONTENT.DBC", true },
        RouteCase { "DbcSmall", "/media/other/content.dbc", true },
        RouteCase { "FtpInCapitals", "FTP://10.0.0.7/MOVIE/clip.mpg", false },
        RouteCase { "DbcNotAtTheEnd", "/media/a.dbc.mov", false },
        RouteCase { "LocalFile", "/media/clip.mov", false }),
    [](const auto &info) { return std::string(info.param.name); });

// A WAV file whose format tag is `tag` (0x162 is Windows Media Audio
// Professional, 1 plain PCM): FFmpeg reads the tag from the header alone.
void writeWav(const QString &path, quint16 tag)
{
    // The format block comes to 18 bytes: tag, channels, sample rate, byte rate, block size, bits
    // per sample and a zero extra size. The byte rate follows from the others: 48000 samples of 4
    // bytes are 192000.
    QByteArray fmt;
    QDataStream f(&fmt, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, while WAV fields are little-endian. Without this,
    // and the same call on the streams below, tag 0x162 would be read as 0x6201.
    f.setByteOrder(QDataStream::LittleEndian);
    f << tag << quint16(2) << quint32(48000) << quint32(192000) << quint16(4) << quint16(16) << quint16(0);
    const QByteArray data(19200, '\0');
    QByteArray riff = "WAVEfmt ";
    // Append mode starts writing behind the text already there; plain WriteOnly would start at the
    // beginning and overwrite it.
    QDataStream r(&riff, QIODevice::Append);
    r.setByteOrder(QDataStream::LittleEndian);
    r << quint32(fmt.size());
    riff += fmt + "data";
    // A new stream is needed, because the one above still stands where it stopped, before the
    // format block was added.
    QDataStream d(&riff, QIODevice::Append);
    d.setByteOrder(QDataStream::LittleEndian);
    d << quint32(data.size());
    riff += data;
    QByteArray file = "RIFF";
    QDataStream w(&file, QIODevice::Append);
    w.setByteOrder(QDataStream::LittleEndian);
    // The RIFF size counts what follows the size field itself: 8 + 4 + 18 + 4 + 4 + 19200 = 19238
    // bytes, in a file of 19246.
    w << quint32(riff.size());
    ASSERT_TRUE(writeAll(path, file + riff));
}

// One combination of format tag, number of inputs and stream selection, with the flag the
// converting worker should end up with.
struct ConverterCase {
    const char *name;
    quint16 tag;
    int inputs;
    bool audioSelected;
    bool viaConverter;
};

class ConverterFlag : public StartTasks, public ::testing::WithParamInterface<ConverterCase> {};

// Only a lone input whose selected audio FFmpeg cannot decode goes through
// the audio converter.
TEST_P(ConverterFlag, SetOnlyForOneInputWithUndecodableSelectedAudio)
{
    const ConverterCase c = GetParam();
    const QString wav = m_profile.path() + QStringLiteral("/sound.wav");
    writeWav(wav, c.tag);
    TestWindow w(0);
    // The window's real worker stays in place here, because the flag under test is a member of
    // CConvertThread that the test worker does not have.
    auto *convert = qobject_cast<CConvertThread *>(w.m_pConvertThread);
    ASSERT_NE(convert, nullptr);
    // Makes a list of c.inputs copies of the same path, so the case with two inputs names one file
    // twice.
    auto entry = makeEntry(QStringLiteral("Import"), QStringList(c.inputs, wav));
    for (int i = 0; i < c.inputs; ++i) {
        SourceStream audio;
        audio.type = QStringLiteral("Audio");
        audio.selected = c.audioSelected;
        entry->taskAt(0)->job.input(i)->streams.push_back(audio);
    }
    ASSERT_TRUE(w.startImportTask(entry.get()));
    EXPECT_EQ(bool(convert->audioNeedsConverter), c.viaConverter);
    // The start set a real worker going on this entry, so it is cancelled while the entry still
    // exists.
    convert->cancel(QString(), true);
}

// Each case expecting false differs from the first in a single point: the selection, the number of
// inputs or the tag.
INSTANTIATE_TEST_SUITE_P(Inputs, ConverterFlag,
    ::testing::Values(ConverterCase { "WmaProSelected", 0x162, 1, true, true },
        ConverterCase { "WmaLosslessSelected", 0x163, 1, true, true },
        ConverterCase { "WmaProNotSelected", 0x162, 1, false, false },
        ConverterCase { "WmaProOfTwoInputs", 0x162, 2, true, false },
        ConverterCase { "PcmSelected", 1, 1, true, false }),
    [](const auto &info) { return std::string(info.param.name); });

// A busy or missing worker: false, and the entry, its report and the other
// worker are left as they were.
TEST_F(StartTasks, BusyOrMissingWorkerStartsNothing)
{
    TestWindow w(0);
    auto copyRecord = std::make_shared<WorkerRecord>();
    auto convertRecord = std::make_shared<WorkerRecord>();
    TestWorker *copy = swap(w.m_pCopyThread, copyRecord);
    TestWorker *convert = swap(w.m_pConvertThread, convertRecord);
    // With the converting worker busy and the copy worker idle, a local import must be refused and
    // not slip over to the idle one.
    convert->begin();

    auto local = makeEntry(QStringLiteral("Import"), { QStringLiteral("/media/clip.mov") });
    EXPECT_FALSE(w.startImportTask(local.get()));
    EXPECT_EQ(local->status, QStringLiteral("Pending"));
    // Creating a CReport does not create its file, so a missing file proves that nothing was
    // written.
    EXPECT_FALSE(QFile::exists(local->report->path()));
    EXPECT_FALSE(copy->isBusy());
    EXPECT_EQ(convert->fullTask(), nullptr);

    // Now the copy worker is busy too, which is the one an ftp source needs.
    copy->begin();
    auto remote = makeEntry(QStringLiteral("Import"), { QStringLiteral("ftp://10.0.0.7/a.mpg") });
    EXPECT_FALSE(w.startImportTask(remote.get()));
    EXPECT_EQ(remote->status, QStringLiteral("Pending"));
    copy->finish = true;
    convert->finish = true;
    ASSERT_TRUE(copy->wait(10000));
    ASSERT_TRUE(convert->wait(10000));

    // A one-shot window has no copy worker.
    TestWindow oneShot(1);
    // The ftp entry would go to the copy worker, which is null here, so the start has to return
    // false without touching it. The entry can be used again because the refused start left it
    // pending.
    ASSERT_EQ(oneShot.m_pCopyThread, nullptr);
    EXPECT_FALSE(oneShot.startImportTask(remote.get()));
    EXPECT_EQ(remote->status, QStringLiteral("Pending"));
}

// The export worker reports for itself: its start writes nothing.
TEST_F(StartTasks, ExportStartWritesNoLineAndKeepsTheStatus)
{
    TestWindow w(0);
    auto record = std::make_shared<WorkerRecord>();
    TestWorker *exporter = swap(w.m_pExportThread, record);
    auto entry = makeEntry(QStringLiteral("WAV file"), { QStringLiteral("/db/Clip-1") });
    entry->status = QStringLiteral("Pending");

    // Nothing is returned to check, so whether the start took place is read from the worker's busy
    // state and entry.
    w.startExportTask(entry.get());
    EXPECT_TRUE(exporter->isBusy());
    EXPECT_EQ(exporter->fullTask(), entry.get());
    EXPECT_EQ(entry->status, QStringLiteral("Pending"));
    EXPECT_FALSE(QFile::exists(entry->report->path()));

    // A second entry finds the worker busy and stays untouched.
    auto second = makeEntry(QStringLiteral("WAV file"), { QStringLiteral("/db/Clip-2") });
    // The worker must still hold the first entry; a start that set the new one before looking at
    // the busy state would show up here.
    w.startExportTask(second.get());
    EXPECT_EQ(exporter->fullTask(), entry.get());
    exporter->finish = true;
    ASSERT_TRUE(exporter->wait(10000));
}

// One broken input and the error text expected for it, both in the log and in the report.
struct DubFailure {
    const char *name;
    const char *type;
    const char *input; // relative to the profile folder
    bool makeFolder;
    const char *text;
};

class DubPreparation : public StartTasks, public ::testing::WithParamInterface<DubFailure> {};

// The entry fails with the red log line and a "Failed" report line; the
// dubbing worker is never started.
TEST_P(DubPreparation, FailsTheEntryAndLeavesTheWorkerIdle)
{
    const DubFailure c = GetParam();
    TestWindow w(0);
    const QString input = m_profile.path() + u'/' + QLatin1String(c.input);
    // An existing but empty clip folder gets past the search for the entry and fails at reading
    // it, which has its own message.
    if (c.makeFolder) {
        ASSERT_TRUE(QDir().mkpath(input));
    }
    auto entry = makeEntry(QLatin1String(c.type), { input });

    w.startAudioDubTask(entry.get());
    const QString text = QLatin1String(c.text);
    EXPECT_EQ(entry->status, QStringLiteral("Failed"));
    // The whole report is compared, so this also shows that no "Running" line was written before
    // the failure.
    EXPECT_EQ(reportText(*entry),
        CReport::statusLine(text, QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Failed"))
            + QStringLiteral("\r\n"));
    const QString log = logText(*entry);
    EXPECT_TRUE(log.contains(QStringLiteral("<font color=\"#ff0000\">") + text)) << log.toStdString();
    ASSERT_NE(w.m_pAudioDubThread, nullptr);
    EXPECT_FALSE(w.m_pAudioDubThread->isBusy());
    EXPECT_EQ(w.m_pAudioDubThread->fullTask(), nullptr);
}

// The database cases name a clip folder, while the export case names the content.dbc file itself.
INSTANTIATE_TEST_SUITE_P(Inputs, DubPreparation,
    ::testing::Values(
        DubFailure { "ClipFolderDeleted", "Audio_dub", "db/Clip-gone", false,
            "Error: Unable to find database source entry" },
        DubFailure { "ClipFolderUnreadable", "Audio_dub", "db/Clip-empty", true,
            "Error: Failed to read database source entry" },
        DubFailure { "TempContentMissing", "Audio_dub_for_export", "export/Clip-tmp/content.dbc", false,
            "Error: Failed to load temp db file" }),
    [](const auto &info) { return std::string(info.param.name); });

// Also opens up the window's audio converter, which the dubbing tests cast to Audrix to look at
// its file list and busy state.
class DubWindow : public TestWindow
{
public:
    DubWindow()
        : TestWindow(0)
    {
    }
    using MainWindow::m_pAudrix;
};

// The clip a real import of a small MPEG-2 source writes into a Korvel
// database; empty on failure.
QString importClip(const QString &profile, const QString &database)
{
    if (!makeKorvelDatabase(database))
        return QString();
    const QString source = makeSource(profile);
    const QString taskFolder = profile + QStringLiteral("/tasks");
    QString error;
    if (source.isEmpty() || !QDir().mkpath(taskFolder))
        return QString();
    const QString importTask = writeImportTask(source, database, taskFolder, error);
    if (importTask.isEmpty())
        return QString();
    // The import task gives the clip a fixed identifier, so its folder name is known before the
    // import runs.
    const QString clip = database + QStringLiteral("/Clip-") + kClipUuid;
    TestWindow importer(0);
    if (!importer.taskManager().addTaskFile(importTask)
        || !importer.startImportTask(importer.taskManager().fullTaskAt(0))
        || !importer.m_pConvertThread->wait(240000))
        return QString();
    // The wait above tells only that the thread ended, not that the import worked, so the
    // description file decides.
    return QFile::exists(clip + QStringLiteral("/content.dbc")) ? clip : QString();
}

QString StartTasks::importClip()
{
    // The qualified name is needed: inside the class, the plain name would find this member, which
    // takes no arguments.
    return starttasks_test_unit::importClip(m_profile.path(), database);
}

// An "Audio_dub" step on a clip of the database: with a Windows Media track
// FFmpeg cannot decode, the converter takes the entry and the dubbing worker
// waits for it; without one the dubbing worker starts at once.
TEST_F(StartTasks, AudioDubGoesThroughTheConverterOnlyForUndecodableTracks)
{
    const QString clip = importClip();
    ASSERT_FALSE(clip.isEmpty());

    // Nothing is extracted here: the converter's program is not where the
    // driver looks for it.
    QTemporaryDir noProgram;
    Audrix::setProgramFolder(noProgram.path());
    // The program folder and the probe are static settings of Audrix that would carry over into
    // later tests. A destructor resets them even when a failed ASSERT leaves the test early.
    struct Restore {
        ~Restore()
        {
            Audrix::setProgramFolder(QString());
            Audrix::setDecodableProbe(nullptr);
        }
    } restore;
    const QString music = m_profile.path() + QStringLiteral("/music.WMA");
    for (const bool decodable : { false, true }) {
        SCOPED_TRACE(decodable ? "decodable" : "not decodable");
        // The probe's answer replaces a look at the file, so music.WMA does not have to exist;
        // this test never creates it.
        Audrix::setDecodableProbe([decodable](const QString &) { return decodable; });
        DubWindow w;
        auto entry = makeEntry(QStringLiteral("Audio_dub"), { clip });
        AudioDubTrackPair pair;
        pair.track[0].used = true;
        pair.track[0].type = AUDIO_DUB_AUDIO;
        pair.track[0].file = music;
        entry->taskAt(0)->job.audioDubbing.pairs.push_back(pair);

        w.startAudioDubTask(entry.get());
        auto *audrix = qobject_cast<Audrix *>(w.m_pAudrix);
        ASSERT_NE(audrix, nullptr);
        auto *dub = qobject_cast<CAudioDubThread *>(w.m_pAudioDubThread);
        ASSERT_NE(dub, nullptr);
        if (!decodable) {
            ASSERT_EQ(audrix->fileList().size(), 1u);
            EXPECT_EQ(audrix->fileList()[0].source, music);
            // The dubbing worker must not even have been given the entry while the converter holds
            // it.
            EXPECT_EQ(dub->fullTask(), nullptr);
            EXPECT_FALSE(dub->isBusy());
        } else {
            EXPECT_TRUE(audrix->fileList().empty());
            EXPECT_EQ(dub->fullTask(), entry.get());
            EXPECT_EQ(dub->clip.m_entry.m_uuid, kClipUuid);
            EXPECT_FALSE(dub->forExport);
            EXPECT_EQ(entry->status, QStringLiteral("Running"));
            // The real dubbing worker is already running and may have added lines of its own, so
            // just the beginning of the report is compared.
            EXPECT_TRUE(readAll(entry->report->path()).startsWith(QByteArray(kStartLine) + "\r\n"));
            // The worker is cancelled and waited for inside the pass, since both the entry and the
            // window go away at its end.
            dub->cancelJob();
            ASSERT_TRUE(dub->wait(120000));
        }
    }
}

// An export dub ("Mov file" leaves one) and then a dub of a database clip
// with a Windows Media track, in one window: the second run works on the
// clip itself, so its description and indexes stay where they are.
TEST_F(StartTasks, DatabaseDubAfterAnExportDubKeepsTheClipWhole)
{
    const QString clip = importClip();
    ASSERT_FALSE(clip.isEmpty());
    // Listed before either dub runs, as the state to compare with at the end.
    const QStringList clipFiles = QDir(clip).entryList(QDir::Files, QDir::Name);
    ASSERT_TRUE(clipFiles.contains(QStringLiteral("content.dbc"))) << clipFiles.join(u' ').toStdString();

    // The export's working copy of the clip.
    const QString out = m_profile.path() + QStringLiteral("/export");
    ASSERT_TRUE(QDir().mkpath(out));
    // The export dub gets its own copy of the files, so the first run has no reason to touch the
    // clip in the database.
    for (const QString &f : clipFiles)
        ASSERT_TRUE(QFile::copy(clip + u'/' + f, out + u'/' + f));
    const QString wav = m_profile.path() + QStringLiteral("/voice.wav");
    const QString wma = m_profile.path() + QStringLiteral("/music.wma");
    ASSERT_TRUE(ffmpegOrFail({ "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.41", "-ac", "2",
        "-c:a", "pcm_s16le", wav }));
    ASSERT_TRUE(ffmpegOrFail({ "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000:duration=0.41", "-ac", "2",
        "-c:a", "wmav2", wma }));

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    Audrix::setTempFolder(temp.path());
    Audrix::setProgramFolder(qEnvironmentVariable("TAVREL_BIN_DIR"));
    // FFmpeg can decode this wmav2 file itself, so the probe has to deny it to send the second run
    // through the converter. The comparison is case-sensitive and matches the lower-case name used
    // above.
    Audrix::setDecodableProbe([](const QString &path) { return !path.endsWith(QLatin1String(".wma")); });
    // Declared after the temporary folder and so destroyed before it: Audrix lets go of the folder
    // before it is deleted.
    struct Restore {
        ~Restore()
        {
            Audrix::setTempFolder(QString());
            Audrix::setProgramFolder(QString());
            Audrix::setDecodableProbe(nullptr);
        }
    } restore;

    // Both runs share this window on purpose, so anything the export dub leaves behind in it or
    // its workers reaches the second run.
    DubWindow w;
    auto *dub = qobject_cast<CAudioDubThread *>(w.m_pAudioDubThread);
    auto *audrix = qobject_cast<Audrix *>(w.m_pAudrix);
    ASSERT_NE(dub, nullptr);
    ASSERT_NE(audrix, nullptr);
    auto runDub = [&](const QString &type, const QString &input, const QString &file) {
        auto entry = makeEntry(type, { input });
        AudioDubTrackPair pair;
        // Fills both tracks of the pair from stream 0 of the same file, at track positions 0 and
        // 1.
        for (int c = 0; c < 2; ++c) {
            pair.track[c].used = true;
            pair.track[c].type = AUDIO_DUB_AUDIO;
            pair.track[c].file = file;
            pair.track[c].fileId = QStringLiteral("A");
            pair.track[c].stream = 0;
            pair.track[c].trackPos = c;
        }
        entry->taskAt(0)->job.audioDubbing.pairs.push_back(pair);
        w.startAudioDubTask(entry.get());
        // The closing quote is left out of the searched text, so a status that goes on after the
        // word is found too.
        const auto ended = [&] {
            const QString text = reportText(*entry);
            return text.contains(QLatin1String("status=\"Done")) || text.contains(QLatin1String("status=\"Failed"))
                || text.contains(QLatin1String("status=\"Cancelled"));
        };
        // Waiting has to keep the event loop running so that queued signals are delivered. Idle
        // workers alone do not prove the end, as both can be idle between the converter's finish
        // and the dub's start; the final report line settles it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !audrix->IsBusy() && !dub->isBusy() && ended(); }, 240000));
        // Inside the lambda, a failed ASSERT leaves just the lambda, so the test itself would go
        // on to the next run.
        ASSERT_TRUE(dub->wait(120000));
        EXPECT_TRUE(reportText(*entry).contains(QLatin1String("status=\"Done")))
            << type.toStdString() << ": " << reportText(*entry).toStdString() << logText(*entry).toStdString();
    };
    runDub(QStringLiteral("Audio_dub_for_export"), out + QStringLiteral("/content.dbc"), wav);
    runDub(QStringLiteral("Audio_dub"), clip, wma);

    const QStringList after = QDir(clip).entryList(QDir::Files, QDir::Name);
    // Checks just the description and index files by name; other files in the clip may have
    // changed in the dub.
    for (const QString &f : clipFiles) {
        if (f.endsWith(QLatin1String(".dbc")) || f.endsWith(QLatin1String(".idx")))
            EXPECT_TRUE(after.contains(f)) << f.toStdString() << " is gone";
    }
    // The files being present is not enough: the description must still load from the clip folder.
    myCDB reread;
    EXPECT_TRUE(reread.loadFolder(4, clip));
}

} // namespace

} // namespace starttasks_test_unit
