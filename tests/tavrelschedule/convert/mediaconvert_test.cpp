// The conversion engine's construction and destruction, its status reports,
// cancellation test and end-of-run checks, the clip description file, and
// the progress lines of every kind of input.

#include "convert/mediaconvert.h"

#include "encode/encodingvideothread.h"
#include "mediafile/stream.h"
#include "worker/workerthread.h"
#include "worker/workerwindow.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace mediaconvert_test_unit {

namespace cvA_test {

// What the engine asked of the window.
class RecordingWindow : public WorkerWindow
{
public:
    // Keeps the identifier and status in call order, so a test can check how many calls the window
    // got as well as their content. The other overrides give fixed answers and record nothing.
    void setFullTaskStatus(const QString &identifier, const QString &status) override
    {
        calls.append({ identifier, status });
    }
    void setTaskStatus(const QString &, const QString &) override {}
    bool isAutoCloseChecked() const override { return false; }
    void setCancelButtonText(const QString &) override {}
    int workerMode() const override { return 0; }

    // First is the task identifier, second the status word. The message text doesn't reach this
    // call and has to be checked in the report and log files.
    QList<QPair<QString, QString>> calls;
};

// The four attributes of one param line as text, exactly as written in the file. An absent
// remaining time may be an empty string or a single space, and the tests tell the two apart.
struct StatusLine {
    QString status, progress, report, remaining;
};

// The param lines of a status report, in order.
QList<StatusLine> statusLines(const QString &path)
{
    // The pattern is anchored at both ends with the attributes in a fixed order, so a header or a
    // line of another form is passed over. Being static, it is compiled once for the whole run.
    static const QRegularExpression re(QStringLiteral(
        "^<param status=\"(.*)\" progress=\"(.*)\" report=\"(.*)\" remaining_time=\"(.*)\"/>$"));
    QList<StatusLine> out;
    const QByteArray bytes = tavrel::test::readAll(path);
    for (const QByteArray &raw : bytes.split('\n')) {
        QString line = QString::fromLocal8Bit(raw);
        // The bytes are split at the line feed alone, so a carriage return may be left at the end.
        // It would stand between "/>" and the end anchor, and the line would not match.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const auto m = re.match(line);
        if (m.hasMatch())
            out.append({ m.captured(1), m.captured(2), m.captured(3), m.captured(4) });
    }
    return out;
}

// One task-list entry with its report and log files, one first step and the
// inputs given.
struct Job {
    // Builds what the engine needs before it is constructed, since the constructor reads the
    // inputs and the encoding. The engine keeps a pointer to `full`, so a Job has to be declared
    // before its engine and outlive it.
    explicit Job(const QStringList &inputFiles = { QStringLiteral("/media/in.mov") },
        const QString &encoding = QStringLiteral("MPEG2"))
    {
        // The encoding decides the database type the readers get at construction: the default
        // MPEG2 gives "Korvel", "JPEG 2000" gives "Z4_HD". Changing it after engineFor() would
        // come too late for that.
        full.encoding = encoding;
        full.identifier = QStringLiteral("20261217101500123");
        // The paths come from `dir`, which is already constructed when this body runs. Neither
        // file exists yet: one appears with the first status written, which the empty-message test
        // relies on.
        full.report = new CReport(reportPath(), false);
        full.log = new CReport(logPath(), false);
        task = new CTask;
        for (const QString &file : inputFiles) {
            auto *in = new CMyInputSource(file, false, QString());
            in->file = file;
            // The short name is what status messages show in brackets when there are two inputs:
            // "/media/right.mov" is reported as "[right.mov]".
            in->baseFile = QFileInfo(file).fileName();
            task->job.addInput(in);
        }
        full.tasks.append(task);
    }
    QString reportPath() const { return dir.path() + QStringLiteral("/task.rep"); }
    QString logPath() const { return dir.path() + QStringLiteral("/task.txt"); }
    QList<StatusLine> lines() const { return statusLines(reportPath()); }
    QStringList logLines() const
    {
        QStringList out;
        // Blank lines are dropped and the rest trimmed, so the size of the result is the number of
        // messages logged, whatever line endings the log uses.
        for (const QByteArray &raw : tavrel::test::readAll(logPath()).split('\n'))
            if (!raw.trimmed().isEmpty())
                out.append(QString::fromLocal8Bit(raw).trimmed());
        return out;
    }
    // There is no range check: `i` must be below the number of files given to the constructor.
    CMyInputSource *input(int i) { return task->job.inputs[i]; }

    // Declared first and so destroyed last: the folder with the report and log files is still
    // there while `full` is being destroyed.
    QTemporaryDir dir;
    CFullTask full;
    CTask *task = nullptr;
};

// Makes an engine on the job's own temporary folder. The defaults mean no pass prefix (-1), no
// window and no owner thread, in which case the engine answers isCancelled() from its own flag.
std::unique_ptr<CMediaConvert> engineFor(Job &job, int passIndex = -1, WorkerWindow *window = nullptr,
    CWorkerThread *owner = nullptr)
{
    auto engine = std::make_unique<CMediaConvert>(&job.full, job.dir.path() + QStringLiteral("/work"),
        job.dir.path() + QStringLiteral("/clip"), window, owner, false, false, passIndex);
    // Construction leaves the task ID empty, so it is filled in here, before a test compares the
    // identifier handed to the window.
    engine->m_taskId = job.full.identifier;
    return engine;
}

// The settings folder of the process, pointed at `folder` as it is written.
void setSettingsFolder(const QString &folder)
{
    // The key has to be written before the load, because it is the load that brings it into the
    // settings object shared by the process. Tests that call this must put the old folder back.
    CSettings::writeKey(QStringLiteral("/settings/Settings"), folder);
    globalSettings().load(false, false);
}

// A video stream on the reader with `queued` packets waiting in it.
CStream *addVideoStream(CMediaFile &reader, int queued)
{
    // Fills the queue that the "last data" percentages are measured from. The packets hold four
    // zero bytes and are not meant to be decoded; what counts is how many are waiting.
    const int n = reader.AddStream();
    CStream *s = reader.GetStream(n);
    s->m_kind = 0;
    s->m_streamIndex = 0;
    const uint8_t bytes[4] = {};
    for (int i = 0; i < queued; ++i) {
        // A free slot is looked up anew for each packet, because storing one takes the slot found
        // before.
        const int slot = s->FindFreeSlot();
        s->StorePacket(slot, bytes, sizeof bytes, 0, i, false, false, false, false, nullptr, -1, 0);
    }
    return s;
}

// A demuxer context reading a plain file of `size` bytes, positioned at
// `position`.
class ByteInput
{
public:
    ByteInput(const QString &path, int64_t size)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(int(size), 'x'));
        // Closing flushes QFile's buffer, so the file has its full size before FFmpeg opens it for
        // reading.
        f.close();
        m_ctx = avformat_alloc_context();
        if (avio_open(&m_ctx->pb, QFile::encodeName(path).constData(), AVIO_FLAG_READ) < 0)
            m_ctx->pb = nullptr;
    }
    ~ByteInput()
    {
        // avformat_free_context() does not close the I/O context, so that is done first, while
        // `m_ctx` can still be reached.
        avio_closep(&m_ctx->pb);
        avformat_free_context(m_ctx);
    }
    // Moves the read position and lends out the context. Progress is the position against the file
    // size, so at(1000) on a file of 10000 bytes stands for 10 %. The context stays owned by this
    // object.
    AVFormatContext *at(int64_t position)
    {
        avio_seek(m_ctx->pb, position, SEEK_SET);
        return m_ctx;
    }

private:
    AVFormatContext *m_ctx = nullptr;
};

// --- Construction and destruction ---

class ConvertSettings : public ::testing::Test
{
protected:
    // The settings object outlives the test, so the folder saved when the fixture was constructed
    // is put back even after a failed assertion. Otherwise later tests would look into a temporary
    // folder that is gone.
    void TearDown() override { setSettingsFolder(m_old); }
    QString m_old = globalSettings().settingsFolder();
    QTemporaryDir m_dir;
};

// The readers get the path of the JPEG 2000 settings file if it exists, and an empty path if not.
// The folder may be configured with or without a slash at its end. The merge reader gets no path
// in either case.
TEST_F(ConvertSettings, ReadersGetTheJpeg2000SettingsFileOfTheSettingsFolder)
{
    struct Case {
        const char *name;
        bool trailingSlash;
        bool filePresent;
    } cases[] = {
        { "slash, file", true, true },
        { "no slash, file", false, true },
        { "slash, no file", true, false },
        { "no slash, no file", false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference is the index of the case, giving settings_0 to settings_3. With
        // separate folders, a file written for one case can't be found by the next.
        const QString folder = m_dir.path() + QStringLiteral("/settings_") + QString::number(&c - cases);
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/jp2k_settings.txt");
        if (c.filePresent) {
            ASSERT_TRUE(tavrel::test::writeAll(file, "Creversible=no\n"));
        }
        setSettingsFolder(c.trailingSlash ? folder + QLatin1Char('/') : folder);
        Job job;
        auto engine = engineFor(job);
        // An empty string stands for "no file". With the file present, the expected path has one
        // slash before the name, so a doubled or a lost separator would fail the comparison.
        const QString expected = c.filePresent ? file : QString();
        EXPECT_EQ(engine->m_reader[0].m_paramFile, expected);
        EXPECT_EQ(engine->m_reader[1].m_paramFile, expected);
        EXPECT_EQ(engine->m_mergeReader.m_paramFile, QString());
    }
}

// Constructs the engine on three work folders: one to create, one already there and one whose
// parents are missing. Failure shows in `m_ok` and `m_errorText`, not as an exception, so a caller
// has to look at them before going on.
TEST(ConvertConstruction, WorkFolderIsCreatedKeptOrReported)
{
    QTemporaryDir dir;
    const QString fresh = dir.path() + QStringLiteral("/fresh");
    const QString existing = dir.path() + QStringLiteral("/existing");
    // Two levels above "work" are missing as well. The engine creates just the last level, so this
    // has to fail and leave nothing behind.
    const QString orphan = dir.path() + QStringLiteral("/missing/parent/work");
    ASSERT_TRUE(QDir().mkpath(existing));
    // The content of this file shows that a folder found in place is neither emptied nor replaced.
    ASSERT_TRUE(tavrel::test::writeAll(existing + QStringLiteral("/keep.bin"), "kept"));

    Job job;
    {
        CMediaConvert engine(&job.full, fresh, fresh, nullptr, nullptr, false, false, -1);
        EXPECT_TRUE(engine.m_ok);
        EXPECT_TRUE(engine.m_errorText.isEmpty());
        EXPECT_TRUE(QFileInfo(fresh).isDir());
    }
    {
        CMediaConvert engine(&job.full, existing, existing, nullptr, nullptr, false, false, -1);
        EXPECT_TRUE(engine.m_ok);
        EXPECT_EQ(tavrel::test::readAll(existing + QStringLiteral("/keep.bin")), QByteArray("kept"));
    }
    {
        CMediaConvert engine(&job.full, orphan, orphan, nullptr, nullptr, false, false, -1);
        EXPECT_FALSE(engine.m_ok);
        EXPECT_EQ(engine.m_errorText, QStringLiteral("Cannot create folder ") + orphan);
        EXPECT_FALSE(QFileInfo::exists(orphan));
        // Construction goes on: the readers are set up all the same.
        EXPECT_EQ(engine.m_reader[1].m_dbType, QStringLiteral("Korvel"));
    }
}

// A null task is allowed: the engine then creates no folder, has no inputs and leaves the database
// type of its readers empty, yet still counts as constructed successfully.
TEST(ConvertConstruction, WithoutATaskNothingIsCreatedOrNamed)
{
    QTemporaryDir dir;
    const QString work = dir.path() + QStringLiteral("/work");
    CMediaConvert engine(nullptr, work, work, nullptr, nullptr, false, false, -1);
    EXPECT_TRUE(engine.m_ok);
    EXPECT_FALSE(QFileInfo::exists(work));
    EXPECT_EQ(engine.m_pInputs, nullptr);
    for (const CMediaFile *reader : { &engine.m_reader[0], &engine.m_reader[1], &engine.m_mergeReader })
        EXPECT_TRUE(reader->m_dbType.isEmpty());
    EXPECT_EQ(engine.m_reader[0].m_pCancelFlag, nullptr);
    // No owner: the engine's own flag answers, and nothing sets it.
    EXPECT_FALSE(engine.isCancelled());
    EXPECT_TRUE(engine.m_warnings.isEmpty());
}

// Uses values that differ from the defaults (two inputs, an owner, both switches on, pass 1), so a
// setting that is not passed on to the readers shows up.
TEST(ConvertConstruction, ReadersGetTheTaskOwnerAndPassSettings)
{
    Job job({ QStringLiteral("/media/left.mov"), QStringLiteral("/media/right.mov") },
        QStringLiteral("JPEG 2000"));
    // The readers keep the address of a flag inside this object, so it is declared before the
    // engine and destroyed after it. The thread is not started.
    CWorkerThread owner;
    CMediaConvert engine(&job.full, job.dir.path() + QStringLiteral("/w"), job.dir.path() + QStringLiteral("/c"),
        nullptr, &owner, true, true, 1);
    // The engine points at the step's own list and does not copy it, so the task must stay alive
    // and later changes to its inputs are seen by the engine.
    EXPECT_EQ(engine.m_pInputs, &job.task->job.inputs);
    EXPECT_EQ(engine.m_pThread, &owner);
    EXPECT_TRUE(engine.m_noExtraFiles);
    EXPECT_EQ(engine.m_passIndex, 1);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const CMediaFile &reader = engine.m_reader[i];
        EXPECT_EQ(reader.m_dbType, QStringLiteral("Z4_HD"));
        EXPECT_EQ(reader.m_encodePass, 1);
        EXPECT_TRUE(reader.m_bNoAudio);
        // The readers stop on a cancel command of the task file.
        EXPECT_EQ(reader.m_pCancelFlag, &owner.commandCancelFlag);
    }
    EXPECT_EQ(engine.m_mergeReader.m_dbType, QStringLiteral("Z4_HD"));
    // The merge reader shares the database type but not the cancel flag or the pass: it keeps null
    // and -1 even though the engine was given an owner and pass 1.
    EXPECT_EQ(engine.m_mergeReader.m_pCancelFlag, nullptr);
    EXPECT_EQ(engine.m_mergeReader.m_encodePass, -1);
    // Start values the run operations rely on.
    EXPECT_EQ(engine.m_zeroBuffer, nullptr);
    EXPECT_EQ(engine.m_audioBuffer, nullptr);
    EXPECT_EQ(engine.m_vc1Parser[0].capacity, kVc1MaxUnit);
    EXPECT_EQ(engine.m_vc1Parser[1].capacity, kVc1MaxUnit);
    EXPECT_TRUE(engine.m_taskId.isEmpty());
}

// Checks the real type of the encoder slots. The engine's readers must create CEncodingVideoThread
// objects behind the CEncoderSlot pointer, and the cast gives null for another type.
TEST(ConvertConstruction, ReadersMakeTheirSlotsWithTheEncoderWorkers)
{
    Job job;
    auto engine = engineFor(job);
    for (CMediaFile *reader : { &engine->m_reader[0], &engine->m_reader[1], &engine->m_mergeReader }) {
        for (int i = 0; i < reader->m_maxEncoders; ++i) {
            CEncoderSlot *slot = reader->EncoderSlot(i);
            ASSERT_NE(slot, nullptr) << i;
            EXPECT_NE(dynamic_cast<CEncodingVideoThread *>(slot), nullptr) << i;
        }
    }
}

TEST(ConvertConstruction, DestructionFreesTheRunBuffers)
{
    // Leak detection fails the run when the destructor leaves them.
    Job job;
    auto engine = engineFor(job);
    // The two buffers are null after construction and are allocated here with the C allocator,
    // standing in for a run. The destructor must therefore release them in the matching way.
    engine->m_zeroBuffer = static_cast<uint8_t *>(std::calloc(CMediaConvert::kZeroBufferSize, 1));
    engine->m_audioBuffer = static_cast<uint8_t *>(std::malloc(CMediaConvert::kAudioBufferSize));
    // One parser already released at the end of its import.
    vc1ParserFree(&engine->m_vc1Parser[1]);
    // Runs the destructor at this point, with parser 0 still holding its buffer and parser 1
    // already freed. It has to cope with both states.
    engine.reset();
    SUCCEED();
}

// --- Reports and checks ---

TEST(ConvertReport, StatusLinesLogColoursAndWindow)
{
    // The file name is put in front only when there are two inputs and the index is not -1. The
    // colour comes from words in the message, in upper or lower case: "error" gives red and
    // "warning" orange, red wins when both occur, and a message starting "Debug:" is green even if
    // it contains "warning".
    struct Case {
        const char *name;
        int inputCount;
        int input;
        const char *message;
        const char *status;
        const char *shown;
        const char *colour; // null: plain
    } cases[] = {
        { "one input, no prefix", 1, 0, "Error: Cannot open file", "Failed", "Error: Cannot open file", "#ff0000" },
        { "two inputs, named", 2, 1, "Opening source...", "Running", "[right.mov] Opening source...", nullptr },
        { "two inputs, no index", 2, -1, "Warning ! late audio", "Running", "Warning ! late audio", "#ffaa00" },
        { "debug wins over warning", 1, -1, "Debug: warning text of the decoder", "Running",
            "Debug: warning text of the decoder", "#00ff00" },
        { "error over warning", 2, 0, "error and warning", "Running", "[left.mov] error and warning", "#ff0000" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList files { QStringLiteral("/media/left.mov") };
        if (c.inputCount == 2)
            files << QStringLiteral("/media/right.mov");
        // A new job for each case means a new temporary folder, so the counts of one report line
        // and one log line hold without clearing files.
        Job job(files);
        RecordingWindow window;
        auto engine = engineFor(job, -1, &window);
        engine->reportStatus(c.input, QLatin1String(c.message), QLatin1String(c.status), QStringLiteral("..."),
            QStringLiteral(" "));

        const auto lines = job.lines();
        ASSERT_EQ(lines.size(), 1);
        // The report file gets the text with its prefix but without colour; the font tag is for
        // the log alone.
        EXPECT_EQ(lines[0].report, QLatin1String(c.shown));
        EXPECT_EQ(lines[0].status, QLatin1String(c.status));
        EXPECT_EQ(lines[0].progress, QStringLiteral("..."));
        EXPECT_EQ(lines[0].remaining, QStringLiteral(" "));

        const QStringList log = job.logLines();
        ASSERT_EQ(log.size(), 1);
        const QString marked = c.colour
            ? QStringLiteral("<font color=\"%1\">%2</font>").arg(QLatin1String(c.colour), QLatin1String(c.shown))
            : QLatin1String(c.shown);
        // Just the end is compared, because the log puts further text before the " - " separator.
        // A plain message must follow the separator directly, with no tag.
        EXPECT_TRUE(log[0].endsWith(QStringLiteral(" - ") + marked)) << log[0].toStdString();

        ASSERT_EQ(window.calls.size(), 1);
        EXPECT_EQ(window.calls[0].first, job.full.identifier);
        EXPECT_EQ(window.calls[0].second, QLatin1String(c.status));
    }
}

// An empty message ends the call before the report, the log and the window are touched, even
// though the status given is "Failed". The files must not even be created.
TEST(ConvertReport, EmptyMessageDoesNothing)
{
    Job job;
    RecordingWindow window;
    auto engine = engineFor(job, -1, &window);
    engine->reportStatus(0, QString(), QStringLiteral("Failed"), QStringLiteral("..."), QStringLiteral(" "));
    EXPECT_FALSE(QFileInfo::exists(job.reportPath()));
    EXPECT_FALSE(QFileInfo::exists(job.logPath()));
    EXPECT_TRUE(window.calls.isEmpty());
}

// With an owner, either of its two flags cancels the run; without one the engine's own flag does.
// A cancellation found through the owner also leaves a warning, while one from the engine's own
// flag does not.
TEST(ConvertReport, CancellationFollowsEitherOwnerFlag)
{
    struct Case {
        const char *name;
        bool interrupted;
        bool cancelled;
    } cases[] = {
        { "neither", false, false },
        { "interrupted", true, false },
        { "cancel command", false, true },
        { "both", true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        CWorkerThread owner;
        auto engine = engineFor(job, -1, nullptr, &owner);
        owner.cancelFlag = c.interrupted;
        owner.commandCancelFlag = c.cancelled;
        const bool expected = c.interrupted || c.cancelled;
        EXPECT_EQ(engine->isCancelled(), expected);
        // Compared after a single call to isCancelled(), which is what adds the text. The query
        // changes the engine's warnings, so it is not a plain getter.
        EXPECT_EQ(engine->m_warnings,
            expected ? QStringList { QStringLiteral(". Import has been cancelled.") } : QStringList());
        // The engine's own flag is not looked at when there is an owner.
        engine->m_cancelled = true;
        // Both owner flags are cleared so that the engine's own flag is the one thing still set.
        // The answer must then be false.
        owner.cancelFlag = false;
        owner.commandCancelFlag = false;
        EXPECT_FALSE(engine->isCancelled());
    }
    Job job;
    auto engine = engineFor(job);
    engine->m_cancelled = true;
    EXPECT_TRUE(engine->isCancelled());
    EXPECT_TRUE(engine->m_warnings.isEmpty());
}

TEST(ConvertChecks, WrittenFrames)
{
    // The checks run in order: no video, fewer than 5 frames, then sound and frame rate of the
    // input's reader. Index -1 skips the reader checks, so the third row passes with no sound and
    // a rate base of 0. Four frames are refused and five accepted.
    struct Case {
        int videoFrames;
        int input;
        bool hasAudio;
        int audioFrames;
        int rateDen;
        int result;
        const char *text;
    } cases[] = {
        { 0, 0, false, 0, 1, -1, "Error: 0 video frames written. Possible unsupported video codec" },
        { 4, -1, false, 0, 1, -1, "Error: Importing clips that are shorter than 5 frames is not allowed." },
        { 5, -1, true, 0, 0, 1, "" },
        { 5, 0, false, 0, 1, 1, "" },
        { 5, 1, true, 0, 1, -1, "Error: 0 audio frames written. Possible unsupported video codec" },
        { 5, 1, true, 3, 1, 1, "" },
        { 250, 0, false, 0, 0, -1, "Error: Frame rate base NULL." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.videoFrames << " frames, input " << c.input);
        Job job;
        auto engine = engineFor(job);
        engine->m_videoFrames = c.videoFrames;
        engine->m_audioFrames = c.audioFrames;
        // Both readers get the same values, so a row gives the same result whichever of the two
        // its index selects.
        for (CMediaFile &reader : engine->m_reader) {
            reader.m_bHasAudio = c.hasAudio;
            reader.m_media.frame_rate_den = c.rateDen;
        }
        EXPECT_EQ(engine->checkWrittenFrames(c.input), c.result);
        EXPECT_EQ(engine->m_errorText, QLatin1String(c.text));
    }
}

// With no task there is no clip ID to take, so the name "UNTITLED" is written and the media's own
// UUID is kept and copied to `cpl_id`.
TEST(ConvertChecks, SaveDbFileWithoutAStepWritesUntitled)
{
    QTemporaryDir dir;
    CMediaConvert engine(nullptr, dir.path(), dir.path(), nullptr, nullptr, false, false, -1);
    KrvMedia media;
    krv_media_init(&media);
    // Fills the ID field with a visible character first. The four zeros expected after the name
    // then prove that they were written and were not there before.
    std::fill(std::begin(media.id83), std::end(media.id83), quint8('#'));
    const KrvUuid uuid = media.uuid;
    ASSERT_EQ(engine.saveDbFile(dir.path(), &media), 1);
    // The explicit length keeps the zero bytes in the array; without it the text would end at the
    // first one and only 8 bytes would be compared.
    const QByteArray expected("UNTITLED\0\0\0\0", 12);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(media.id83), 12), expected);
    EXPECT_EQ(media.uuid, uuid);
    EXPECT_EQ(media.cpl_id, uuid);
    EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/content.dbc")).isFile());
}

// The step's clip ID and the task's UUID replace what krv_media_init() set. They must be changed
// in the caller's structure as well as in the file, hence the second check after loading.
TEST(ConvertChecks, SaveDbFileTakesTheStepsIdAndTheTaskUuid)
{
    Job job;
    QString id = QStringLiteral("AB12");
    job.task->job.setClipId(id);
    job.full.uuid = QStringLiteral("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
    auto engine = engineFor(job);
    const QString folder = job.dir.path() + QStringLiteral("/clip");
    ASSERT_TRUE(QDir().mkpath(folder));
    KrvMedia media;
    krv_media_init(&media);
    ASSERT_EQ(engine->saveDbFile(folder, &media), 1);
    // A short ID is padded with spaces to 8 characters and followed by zeros: "AB12" becomes four
    // letters, four spaces and four zero bytes.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(media.id83), 12), QByteArray("AB12    \0\0\0\0", 12));
    // The UUID is stored in the order of its text, most significant byte first: the group 0f1e2d3c
    // becomes 0f, 1e, 2d, 3c. Storing the first groups in little-endian order would fail here.
    const uint8_t bytes[16] = { 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x49, 0x68, 0x87, 0x76, 0xa5, 0xb4, 0xc3,
        0xd2, 0xe1, 0xf0 };
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(media.uuid.bytes), 16),
        QByteArray(reinterpret_cast<const char *>(bytes), 16));
    EXPECT_EQ(media.cpl_id, media.uuid);

    // Read back: the file names the clip by that ID.
    myCDB clip;
    KrvMedia loaded;
    ASSERT_TRUE(clip.loadContentDbc(folder + QStringLiteral("/content.dbc"), loaded));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(loaded.id83), 8), QByteArray("AB12    "));
    EXPECT_EQ(loaded.uuid, media.uuid);
}

// Tells a file left out on purpose from one that can't be written: the first returns 1 like a
// success, the second returns -1 with an error text.
TEST(ConvertChecks, SaveDbFileSkipsOrFailsTheFile)
{
    Job job;
    {
        CMediaConvert engine(&job.full, job.dir.path(), job.dir.path(), nullptr, nullptr, false, true, -1);
        KrvMedia media;
        krv_media_init(&media);
        EXPECT_EQ(engine.saveDbFile(job.dir.path(), &media), 1);
        // The ID still has the spaces from krv_media_init(), so when the file is skipped the
        // caller's structure is left without the step's ID as well.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(media.id83), 8), QByteArray("        "));
        EXPECT_FALSE(QFileInfo::exists(job.dir.path() + QStringLiteral("/content.dbc")));
    }
    {
        // A folder below a plain file cannot hold it, not even for root.
        const QString blocker = job.dir.path() + QStringLiteral("/blocker");
        ASSERT_TRUE(tavrel::test::writeAll(blocker, "x"));
        auto engine = engineFor(job);
        KrvMedia media;
        krv_media_init(&media);
        EXPECT_EQ(engine->saveDbFile(blocker + QStringLiteral("/clip"), &media), -1);
        EXPECT_EQ(engine->m_errorText, QStringLiteral("Error: Cannot save db file."));
    }
}

TEST(ConvertChecks, IncompleteTail)
{
    // `shown` holds the display position of each slot. The function looks for the smallest
    // position missing and drops from the first slot that lies beyond it. In the last row 3 is
    // missing and slot 3 holds 4, so 5 - 3 = 2 slots go. If the missing position is not above that
    // of slot 0, the whole list goes; if no slot reaches it, one does.
    struct Case {
        std::vector<int32_t> shown;
        int count;
        int result;
    } cases[] = {
        { { 1, 0, 3 }, 3, 1 },   // position 2 missing, slot 0 holds 1: slot 2 is the first >= 2
        { { 2, 0, 1 }, 3, 0 },   // every position shown
        { { 0, 0, 0 }, 0, 0 },   // nothing listed
        { { 0, 0, 0 }, -3, 0 },
        { { 1, -1, -1 }, 3, 3 }, // the I picture itself missing: everything goes
        { { 3, 0, 1 }, 3, 3 },   // missing 2 not above slot 0
        { { 0, 2, -1 }, 3, 2 },  // missing 1: slot 1 holds 2
        { { 0, -1, -1 }, 3, 1 }, // missing 1, no later slot reaches it
        { { 0, 1, 2, 4, -1 }, 5, 2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " first " << c.shown[0]);
        // The count is passed separately and decides how much is read: the rows with 0 and -3 have
        // three entries in the vector and still give 0.
        EXPECT_EQ(CMediaConvert::countIncompleteTail(c.shown.data(), c.count), c.result);
    }
}

TEST(ConvertChecks, OddFrameCountPadding)
{
    // One frame is added when the switch is on, the number of video frames is odd and the encoding
    // is not MPEG2. The rows change one condition at a time: 101 frames give 1, 100 give 0, and
    // 101 with the switch off give 0.
    struct Case {
        const char *encoding;
        int enable;
        int videoFrames;
        int added;
    } cases[] = {
        { "JPEG 2000", 1, 101, 1 },
        { "MPEG2", 1, 101, 0 },
        { "JPEG 2000", 1, 100, 0 },
        { "JPEG 2000", 0, 101, 0 },
        { "JP2K FOR DCINEMA", 1, 7, 1 },
        { "UNCOMP", 1, 7, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.encoding << " " << c.enable << " " << c.videoFrames);
        Job job({ QStringLiteral("/a.mov"), QStringLiteral("/b.mov") }, QLatin1String(c.encoding));
        auto engine = engineFor(job);
        engine->m_videoFrames = c.videoFrames;
        // Starting from 10 rather than 0 shows that the count is added to and not overwritten: an
        // odd 101 frames make it 11.
        int count = 10;
        engine->padOddFrameCount(c.enable, &count);
        EXPECT_EQ(count, 10 + c.added);
    }
}

// --- Progress ---

TEST(ConvertRemainingTime, HhMmSsModulo24Hours)
{
    // The estimate is elapsed time times what is left over what is done, plus the queue seconds.
    // For 25 of 100 after 10999 ms that is 10999 * 75 / 25 = 32997 ms, shown as 32 seconds. The
    // fourth row gives 99900 - 86400 = 13500 s, which is 03:45:00. A total or a done count of zero
    // gives a single space.
    struct Case {
        int64_t total, done, elapsedMs, queueSeconds;
        const char *text;
    } cases[] = {
        { 100, 50, 10000, 0, "00:00:10" },
        { 100, 25, 10999, 0, "00:00:32" },   // 32.997 s, truncated
        { 100, 50, 10000, 7, "00:00:17" },
        { 1000, 1, 100000, 0, "03:45:00" },  // 99900 s: modulo 24 hours
        { 100, 100, 5000, 0, "00:00:00" },
        { 100, 0, 5000, 0, " " },
        { 0, 10, 5000, 0, " " },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << "/" << c.done << " after " << c.elapsedMs);
        EXPECT_EQ(CMediaConvert::remainingTimeText(c.total, c.done, c.elapsedMs, c.queueSeconds),
            QLatin1String(c.text));
    }
}

class ConvertProgress : public ::testing::Test
{
protected:
    // Stands in for the start of a run: both timers must be running before reportProgress() is
    // called, as remaining times are worked out from elapsed time.
    void start(CMediaConvert &engine)
    {
        engine.m_runTime.start();
        engine.m_reportTime.start();
    }
    // Checks the form of the remaining time, not its value, which depends on how fast the test
    // runs. The pattern covers the whole string, so a prefix has to be cut off first.
    static const QRegularExpression &timeForm()
    {
        static const QRegularExpression re(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
        return re;
    }
};

// Added leader and trailer frames are measured by their own counts: 4 of 10 is 40 %, then with the
// leader complete 1 of 4 is 25 %. No demuxer context is needed for this.
TEST_F(ConvertProgress, LeaderAndTrailer)
{
    Job job;
    auto engine = engineFor(job);
    start(*engine);
    CMediaFile &r = engine->m_reader[0];
    r.m_leadCount = 10;
    r.m_trailCount = 4;
    // A reference to the engine's own text, which is both input and output: it holds the last
    // percentage reported, and a call that arrives at the same one writes no line.
    QString &progress = engine->m_progressText;

    r.m_leadFramesEncoded = 4;
    engine->reportProgress(0, nullptr, progress);
    engine->reportProgress(0, nullptr, progress);
    r.m_leadFramesEncoded = 10;
    r.m_trailFramesEncoded = 1;
    engine->reportProgress(0, nullptr, progress);
    // The leader not finished: its count still rules.
    r.m_leadFramesEncoded = 9;
    r.m_trailFramesEncoded = 3;
    engine->reportProgress(0, nullptr, progress);

    const auto lines = job.lines();
    // Three lines from four calls, as the second call repeated 40 %. In the last call the trailer
    // would be at 75 %, but 9 of 10 leader frames give 90 %.
    ASSERT_EQ(lines.size(), 3);
    const char *expected[] = { "40 %", "25 %", "90 %" };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].progress, QLatin1String(expected[i]));
        EXPECT_EQ(lines[i].report, QStringLiteral("Importing leading/trailing frames..."));
        EXPECT_EQ(lines[i].remaining, QString());
        EXPECT_EQ(lines[i].status, QStringLiteral("Running"));
    }
}

TEST_F(ConvertProgress, RemoteClipAndMxfClip)
{
    Job job({ QStringLiteral("/clips/Clip 7.mxf") });
    // The trim range includes both ends, so 100 to 199 is 100 frames, and frame 150 is the 50th of
    // 100 in the report.
    job.input(0)->trim.trimIn = 100;
    job.input(0)->trim.trimOut = 199;
    // A short name unlike the path shows which one a message uses: the remote clip is reported by
    // this name, the MXF clip by its full path.
    job.input(0)->baseFile = QStringLiteral("CLIP7");
    auto engine = engineFor(job);
    start(*engine);
    CMediaFile &r = engine->m_reader[0];
    QString &progress = engine->m_progressText;

    r.m_sourceType = 2;
    r.m_remoteFrame = 150;
    engine->reportProgress(0, nullptr, progress);
    r.m_remoteFrame = 150;
    engine->reportProgress(0, nullptr, progress);

    r.m_sourceType = 3;
    // The MXF clip is measured against its whole length and not the trim range: 100 of 399 frames
    // is a little over 25 % and is cut to 25. With the trimmed 100 frames it would be 100 %.
    r.m_media.video_frames = 399;
    r.m_frameCounter = 100;
    engine->reportProgress(0, nullptr, progress);

    const auto lines = job.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].progress, QStringLiteral("50 %"));
    EXPECT_EQ(lines[0].report, QStringLiteral("Importing file CLIP7 (Z4_Frame 50/100)."));
    EXPECT_TRUE(timeForm().match(lines[0].remaining).hasMatch()) << lines[0].remaining.toStdString();
    EXPECT_EQ(lines[1].progress, QStringLiteral("25 %"));
    EXPECT_EQ(lines[1].report, QStringLiteral("Importing file /clips/Clip 7.mxf."));
    EXPECT_TRUE(timeForm().match(lines[1].remaining).hasMatch());
}

// Follows a file through its two phases. While it is being read, the byte position gives the
// percentage; once the end is reached, the packets still waiting in the video stream do.
TEST_F(ConvertProgress, FileOncePerPercentageWithLastData)
{
    Job job({ QStringLiteral("/media/in.ts") });
    auto engine = engineFor(job);
    start(*engine);
    ByteInput input(job.dir.path() + QStringLiteral("/in.ts"), 10000);
    CMediaFile &r = engine->m_reader[0];
    CStream *video = addVideoStream(r, 17);
    ASSERT_EQ(video->QueuedCount(), 17);
    // The later 50 % depends on this limit: 17 packets waiting of 34 leave half of the queue
    // worked off. The assertion stops the test if the limit is ever changed.
    ASSERT_EQ(video->m_slotLimit, 34);
    QString &progress = engine->m_progressText;

    // The first measure only sets the base.
    engine->reportProgress(0, input.at(1000), progress);
    EXPECT_EQ(progress, QStringLiteral("10 %"));
    EXPECT_TRUE(job.lines().isEmpty());
    // Positions 4210, 4250 and 4299 of 10000 are all cut to 42 %, so the three calls write one
    // line between them.
    engine->reportProgress(0, input.at(4210), progress);
    engine->reportProgress(0, input.at(4250), progress);
    engine->reportProgress(0, input.at(4299), progress);
    engine->reportProgress(0, input.at(10000), progress);
    // With nothing waiting, the same file position now gives 100 %. The position alone would have
    // said that one call earlier, before the queued pictures were processed.
    video->Flush();
    engine->reportProgress(0, input.at(10000), progress);

    const auto lines = job.lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].progress, QStringLiteral("42 %"));
    EXPECT_EQ(lines[0].report, QStringLiteral("Processing file /media/in.ts."));
    EXPECT_TRUE(timeForm().match(lines[0].remaining).hasMatch());
    EXPECT_EQ(lines[1].progress, QStringLiteral("50 %"));
    EXPECT_EQ(lines[1].report, QStringLiteral("Processing last data for file /media/in.ts."));
    EXPECT_EQ(lines[2].progress, QStringLiteral("100 %"));
}

TEST_F(ConvertProgress, PassPrefixOnTheRemainingTime)
{
    // The index counts from 0 and the text from 1, so pass 0 is shown as "[Pass 1/2] ". Engines
    // made with -1 show the bare time, as the other progress tests check.
    for (int pass : { 0, 1 }) {
        SCOPED_TRACE(pass);
        Job job({ QStringLiteral("/media/in.ts") });
        auto engine = engineFor(job, pass);
        start(*engine);
        ByteInput input(job.dir.path() + QStringLiteral("/in.ts"), 1000);
        QString &progress = engine->m_progressText;
        // The first measure of a file writes no line, so a second position is needed: 10 % is the
        // base and 20 % is the one line expected.
        engine->reportProgress(0, input.at(100), progress);
        engine->reportProgress(0, input.at(200), progress);
        const auto lines = job.lines();
        ASSERT_EQ(lines.size(), 1);
        const QString prefix = QStringLiteral("[Pass %1/2] ").arg(pass + 1);
        ASSERT_TRUE(lines[0].remaining.startsWith(prefix)) << lines[0].remaining.toStdString();
        EXPECT_TRUE(timeForm().match(lines[0].remaining.mid(prefix.size())).hasMatch());
    }
}

TEST_F(ConvertProgress, PluginData)
{
    Job job({ QStringLiteral("plugin://encoder") });
    auto engine = engineFor(job);
    start(*engine);
    CMediaFile &r = engine->m_reader[0];
    r.m_sourceType = 4;
    // Plugin input has no demuxer context; these two byte counts take the place of file size and
    // position, which is why null is passed below.
    r.m_pluginTotalBytes = 1000;
    CStream *video = addVideoStream(r, 17);
    QString &progress = engine->m_progressText;

    r.m_pluginDoneBytes = 100;
    engine->reportProgress(0, nullptr, progress);
    EXPECT_EQ(progress, QStringLiteral("10 %"));
    EXPECT_TRUE(job.lines().isEmpty());
    r.m_pluginDoneBytes = 200;
    engine->reportProgress(0, nullptr, progress);
    // 205 of 1000 bytes is 20.5 %, cut to the 20 % already reported, so no line is added.
    r.m_pluginDoneBytes = 205;
    engine->reportProgress(0, nullptr, progress);
    r.m_pluginDoneBytes = 1000;
    engine->reportProgress(0, nullptr, progress);

    const auto lines = job.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].progress, QStringLiteral("20 %"));
    EXPECT_EQ(lines[0].report, QStringLiteral("Processing plugin data [200/1000]"));
    EXPECT_TRUE(timeForm().match(lines[0].remaining).hasMatch());
    // With the 1000 bytes complete, the queue takes over as it does for a file: 17 of 34 packets
    // waiting is 50 %.
    EXPECT_EQ(lines[1].progress, QStringLiteral("50 %"));
    EXPECT_EQ(lines[1].report, QStringLiteral("Processing last plugin data..."));
    video->Flush();
}

TEST_F(ConvertProgress, PictureFolder)
{
    Job job({ QStringLiteral("/pictures") });
    auto engine = engineFor(job);
    start(*engine);
    CMediaFile &r = engine->m_reader[0];
    r.m_demuxFirstPicture = 1;
    r.m_demuxLastPicture = 20;
    // Pictures still waiting are subtracted from those queued. With 3 queued the result is 3 - 4 =
    // -1, so there is no percentage yet and dots are shown; with 14 it is picture 10 of 20, or 50
    // %.
    CStream *video = addVideoStream(r, 4);
    // The picture-sequence demuxer has no byte position.
    AVFormatContext *folder = avformat_alloc_context();
    QString &progress = engine->m_progressText;

    r.m_picturesQueued = 3;
    engine->reportProgress(0, folder, progress);
    r.m_picturesQueued = 14;
    engine->reportProgress(0, folder, progress);
    // The test allocated this context, and the engine uses it only during the call, so it can be
    // freed before the engine. It has no I/O context to close.
    avformat_free_context(folder);

    const auto lines = job.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].progress, QStringLiteral("..."));
    EXPECT_EQ(lines[0].report, QStringLiteral("Processing frames..."));
    EXPECT_EQ(lines[0].remaining, QString());
    EXPECT_EQ(lines[1].progress, QStringLiteral("50 %"));
    EXPECT_EQ(lines[1].report, QStringLiteral("Processing picture number 10/20."));
    EXPECT_TRUE(timeForm().match(lines[1].remaining).hasMatch());
    video->Flush();
}

TEST_F(ConvertProgress, Merge)
{
    // Two clips with the same title are named once, as left and right parts; different titles are
    // both given. With a single input nothing is reported, though two clips are in the list.
    struct Case {
        const char *left;
        const char *right;
        int inputs;
        const char *message;
    } cases[] = {
        { "Trailer L", "Trailer R", 2, "Merging Trailer L and Trailer R." },
        { "Trailer", "Trailer", 2, "Merging left and right parts of Trailer." },
        { "Trailer L", "Trailer R", 1, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left);
        QStringList files { QStringLiteral("/db/left") };
        if (c.inputs == 2)
            files << QStringLiteral("/db/right");
        Job job(files);
        // 0 to 99 is 100 frames for each of the two inputs. The 60 frames written below are
        // therefore measured against 200, which makes 30 %.
        job.input(0)->trim.trimIn = 0;
        job.input(0)->trim.trimOut = 99;
        job.task->type = QStringLiteral("Merge");
        // The engine gets the plain address of this list, so the list is declared before the
        // engine and is still there when the engine is destroyed. It takes over the clips moved
        // into it.
        CDbManager clips(nullptr, nullptr, nullptr, nullptr, false);
        for (const char *name : { c.left, c.right }) {
            auto clip = std::make_unique<myCDB>();
            clip->m_entry.m_media.title = QLatin1String(name);
            clips.appendItem(std::move(clip));
        }
        auto engine = engineFor(job);
        start(*engine);
        engine->m_pMergeClips = &clips;
        // An MXF reader in a merge is measured as the merge.
        engine->m_reader[0].m_sourceType = 3;
        engine->m_videoFrames = 60;
        engine->reportProgress(0, nullptr, engine->m_progressText);
        const auto lines = job.lines();
        if (!c.message) {
            EXPECT_TRUE(lines.isEmpty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].progress, QStringLiteral("30 %"));
        EXPECT_EQ(lines[0].report, QLatin1String(c.message));
    }
}

TEST_F(ConvertProgress, ImageSequenceCountsFramesOfTwoInputZ4)
{
    // With two inputs and a JPEG 2000 encoding, two written frames make one picture, so 60 frames
    // are picture 30. The division drops a remainder: 61 is still 30. For "UNCOMP" the frames are
    // not halved, even with two inputs.
    struct Case {
        const char *encoding;
        int inputs;
        int written;
        const char *progress;
        const char *message;
    } cases[] = {
        { "MPEG2", 1, 30, "30 %", "Processing picture number 30." },
        { "JPEG 2000", 2, 60, "30 %", "Processing picture number 30." },
        { "JPEG 2000 FOR QRT", 2, 61, "30 %", "Processing picture number 30." },
        { "UNCOMP", 2, 60, "60 %", "Processing picture number 60." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        QStringList files { QStringLiteral("/seq/left") };
        if (c.inputs == 2)
            files << QStringLiteral("/seq/right");
        Job job(files, QLatin1String(c.encoding));
        auto engine = engineFor(job);
        start(*engine);
        CMediaFile &r = engine->m_reader[0];
        r.m_bExtendedPictures = true;
        // The range includes both ends, so 1 to 100 is 100 pictures and the picture number equals
        // the percentage in these rows.
        r.m_firstPicture = 1;
        r.m_lastPicture = 100;
        engine->m_videoFrames = c.written;
        engine->reportProgress(0, nullptr, engine->m_progressText);
        const auto lines = job.lines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].progress, QLatin1String(c.progress));
        EXPECT_EQ(lines[0].report, QLatin1String(c.message));
        EXPECT_TRUE(timeForm().match(lines[0].remaining).hasMatch());
    }
}

TEST_F(ConvertProgress, NothingToMeasureWritesNothing)
{
    // Counts that would divide by zero end the call as a negative percentage.
    Job job({ QStringLiteral("/clips/x") });
    // An empty trim range: 9 - 10 + 1 gives 0 frames to measure against.
    job.input(0)->trim.trimIn = 10;
    job.input(0)->trim.trimOut = 9;
    auto engine = engineFor(job);
    start(*engine);
    CMediaFile &r = engine->m_reader[0];
    r.m_sourceType = 2;
    r.m_currentFrame = 10;
    engine->reportProgress(0, nullptr, engine->m_progressText);
    // No plugin byte total has been set on this reader, so there is nothing to divide by here
    // either.
    r.m_sourceType = 4;
    engine->reportProgress(0, nullptr, engine->m_progressText);
    r.m_sourceType = 0;
    r.m_bExtendedPictures = true;
    // The last picture lies before the first, so the range is 3 - 5 + 1 = -1. Two frames are
    // written all the same, and the call must still end without a report.
    r.m_firstPicture = 5;
    r.m_lastPicture = 3;
    engine->m_videoFrames = 2;
    engine->reportProgress(0, nullptr, engine->m_progressText);
    EXPECT_TRUE(job.lines().isEmpty());
    // The stored text must stay untouched too, since it is what the next percentage is compared
    // with.
    EXPECT_TRUE(engine->m_progressText.isEmpty());
}

} // namespace cvA_test

} // namespace mediaconvert_test_unit
