// The database clip add run on the test's thread: a copied clip loads from
// its new folder and matches its files; a fault or a cancel at any step, and
// a worker killed mid-job, leave the database folder exactly as it was.

#include "copyfixture.h"

#include "clipdb/cdb.h"
#include "settings/fileops.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace copytest;
using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace {

const QString kUuid = QStringLiteral("5b0e6f0a-3c1d-4e2f-9a8b-7c6d5e4f3a2b");

QByteArray bytes(int size, char seed)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char(seed + i * 7 + (i >> 8));
    return out;
}

// Every entry below `root` with the bytes of each file: two equal maps are
// equal trees.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        out.insert(rel, QFileInfo(path).isDir() ? QByteArray("<dir>") : readAll(path));
    }
    return out;
}

// A stream type 8 clip of another database with every file it can have:
// video and index, separate sound and index, extended-line files and a
// thumbnail. Each file is larger than the write limit the faults set.
struct SourceClip {
    explicit SourceClip(const QString &folder)
        : folder(folder)
    {
        QDir().mkpath(folder);
        media.stream_type = 8;
        media.title = QStringLiteral("Source");
        media.enc_type = QStringLiteral("UNCOMP");
        media.video_path = QStringLiteral("src.m2v");
        media.video_index_path = QStringLiteral("src.m2v.idx");
        media.audio_path = QStringLiteral("src.aif");
        media.audio_index_path = QStringLiteral("src.aif.idx");
        media.z4_extended_line = 1;
        media.video_standard = 0;
        media.video_frames = 9;
        media.audio_tracks = 2;
        media.audio_sample_rate = 48000;
        media.audio_frames = 9;
        krv_uuid_parse(media.uuid, QStringLiteral("0f0e0d0c-0b0a-0908-0706-050403020100"));
        const char *names[] = { "src.m2v", "src.m2v.idx", "src.aif", "src.aif.idx", "src.m2v.ext",
            "src.m2v.ext.idx", "src.m2v.png" };
        char seed = 1;
        for (const char *name : names)
            files.insert(QLatin1String(name), bytes(6000 + seed * 100, seed)), ++seed;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeAll(folder + QLatin1Char('/') + it.key(), it.value());
        myCDB cdb;
        QString error;
        EXPECT_TRUE(cdb.writeContentDbc(dbc(), media, &error)) << error.toStdString();
    }
    QString dbc() const { return folder + QStringLiteral("/content.dbc"); }

    QString folder;
    KrvMedia media;
    QMap<QString, QByteArray> files;
};

class DbClipAdd : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        source = std::make_unique<SourceClip>(root.path() + QStringLiteral("/other/Source-x"));
        db = root.path() + QStringLiteral("/db");
        QDir().mkpath(db + QStringLiteral("/_tMp"));
        // A clip of the same title and UUID, which the add replaces.
        oldClip = db + QStringLiteral("/Clip-") + kUuid;
        QDir().mkpath(oldClip);
        writeAll(oldClip + QStringLiteral("/content.dbc"), QByteArray("old clip"));
    }

    // A job adding the source clip to `db`, with its sound selected.
    std::unique_ptr<Job> makeJob()
    {
        auto job = std::make_unique<Job>(source->dbc(), db + QLatin1Char('/'));
        job->full.encoding = QStringLiteral("UNCOMP");
        job->step->job.destination.m_entry.m_uuid = kUuid;
        job->step->job.destination.m_featureTitle = QStringLiteral("Feature");
        job->step->job.destination.m_category = QStringLiteral("trailer");
        job->step->job.destination.m_entry.m_media.priority = 7;
        QString id = QStringLiteral("AB12");
        job->step->job.setClipId(id);
        SourceStream sound;
        sound.type = QStringLiteral("Audio");
        sound.selected = true;
        job->step->job.inputs[0]->streams.append(sound);
        return job;
    }

    void run(Job &job, RecordingWindow &window)
    {
        worker.setParentWindow(&window);
        worker.setFullTask(&job.full);
        worker.busyFlag = true;
        worker.runJob();
    }

    QTemporaryDir root;
    std::unique_ptr<SourceClip> source;
    QString db;
    QString oldClip;
    CCopyThread worker;
};

TEST_F(DbClipAdd, CopiedClipLoadsAndMatchesItsFiles)
{
    auto job = makeJob();
    RecordingWindow window;
    QStringList announced;
    QObject::connect(&worker, &CWorkerThread::updated_db, [&](const QStringList &f) { announced = f; });
    run(*job, window);

    ASSERT_EQ(job->lines().last().status, QStringLiteral("Done")) << job->log().join('\n').toStdString();
    EXPECT_EQ(job->lines().last().progress, QStringLiteral("100%"));
    EXPECT_FALSE(worker.busyFlag);
    EXPECT_EQ(announced, QStringList { oldClip });
    // Nothing left in the working folder; the old clip is gone.
    EXPECT_TRUE(QDir(db + QStringLiteral("/_tMp")).isEmpty());
    EXPECT_EQ(QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);

    const QMap<QString, QString> expected {
        { QStringLiteral("Clip.m2v"), QStringLiteral("src.m2v") },
        { QStringLiteral("Clip.m2v.idx"), QStringLiteral("src.m2v.idx") },
        { QStringLiteral("Clip.aif"), QStringLiteral("src.aif") },
        { QStringLiteral("Clip.aif.idx"), QStringLiteral("src.aif.idx") },
        { QStringLiteral("Clip.ext"), QStringLiteral("src.m2v.ext") },
        { QStringLiteral("Clip.ext.idx"), QStringLiteral("src.m2v.ext.idx") },
        { QStringLiteral("Clip.m2v.png"), QStringLiteral("src.m2v.png") },
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(readAll(oldClip + QLatin1Char('/') + it.key()), source->files.value(it.value()))
            << it.key().toStdString();

    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, oldClip));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.title, QStringLiteral("Clip"));
    EXPECT_EQ(m.video_path, QStringLiteral("Clip.m2v"));
    EXPECT_EQ(m.video_index_path, QStringLiteral("Clip.m2v.idx"));
    EXPECT_EQ(m.audio_path, QStringLiteral("Clip.aif"));
    EXPECT_EQ(m.audio_index_path, QStringLiteral("Clip.aif.idx"));
    EXPECT_EQ(uuidText(m.uuid), kUuid);
    EXPECT_EQ(m.priority, 7);
    EXPECT_EQ(m.stream_type, 8);
    EXPECT_EQ(m.video_frames, 9);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(m.id83)), QByteArray("AB12    "));
    EXPECT_EQ(clip.m_featureTitle, QStringLiteral("Feature"));
    EXPECT_EQ(clip.m_category, QStringLiteral("trailer"));
}

TEST_F(DbClipAdd, WithoutSelectedSoundTheClipHasNone)
{
    auto job = makeJob();
    job->step->job.inputs[0]->streams.clear();
    QFile::remove(source->folder + QStringLiteral("/src.aif"));
    RecordingWindow window;
    run(*job, window);
    ASSERT_EQ(job->lines().last().status, QStringLiteral("Done")) << job->log().join('\n').toStdString();
    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, oldClip));
    EXPECT_TRUE(clip.m_entry.m_media.audio_path.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(oldClip + QStringLiteral("/Clip.aif")));
}

// Refusals before anything is written: the database stays as it was.
TEST_F(DbClipAdd, RefusalsTouchNothing)
{
    const struct {
        const char *name;
        std::function<void(DbClipAdd &, Job &)> setUp;
        const char *report;
    } rows[] = {
        { "NotADbFile",
            [](DbClipAdd &t, Job &j) { j.step->job.inputs[0]->file = t.source->folder + QStringLiteral("/a.krv"); },
            "Error: File is not a db file" },
        { "WrongDatabaseType", [](DbClipAdd &, Job &j) { j.full.encoding = QStringLiteral("JPEG 2000"); },
            "is not compatible with current database" },
        { "MissingVideo",
            [](DbClipAdd &t, Job &) { QFile::remove(t.source->folder + QStringLiteral("/src.m2v")); },
            "Error: Cannot find file " },
        { "TitleLeavingTheDatabase", [](DbClipAdd &, Job &j) { j.step->job.title = QStringLiteral("../x"); },
            "Error: Cannot create database folder" },
        { "MalformedUuid",
            [](DbClipAdd &, Job &j) { j.step->job.destination.m_entry.m_uuid = QStringLiteral("../../x"); },
            "Error: Cannot create database folder" },
        { "VideoNameLeavingItsFolder",
            [](DbClipAdd &t, Job &) {
                KrvMedia m = t.source->media;
                m.video_path = QStringLiteral("../Source-x/src.m2v");
                myCDB cdb;
                cdb.writeContentDbc(t.source->dbc(), m);
            },
            "Error: Invalid file name" },
    };
    const auto before = snapshot(db);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        auto job = makeJob();
        row.setUp(*this, *job);
        RecordingWindow window;
        run(*job, window);
        ASSERT_FALSE(job->lines().isEmpty());
        EXPECT_EQ(job->lines().last().status, QStringLiteral("Failed"));
        EXPECT_TRUE(job->lines().last().report.contains(QLatin1String(row.report)))
            << job->lines().last().report.toStdString();
        EXPECT_FALSE(worker.busyFlag);
        EXPECT_EQ(snapshot(db), before);
        source = std::make_unique<SourceClip>(source->folder);
    }
}

// A fault at each step of a job: from the k-th report on, no file can grow
// past 1 KiB (a full disk that holds for root too), or the job is
// cancelled. The database folder is then exactly as before, or the job has
// finished.
TEST_F(DbClipAdd, FaultOrCancelAtEachStepLeavesTheDatabaseAsItWas)
{
    int steps = 0;
    {
        auto job = makeJob();
        RecordingWindow window;
        window.onStatus = [&](const QString &) { ++steps; };
        run(*job, window);
        ASSERT_EQ(job->lines().last().status, QStringLiteral("Done"));
    }
    ASSERT_GT(steps, 5);
    const auto originalHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit original {};
    getrlimit(RLIMIT_FSIZE, &original);
    for (int fault = 0; fault < 2; ++fault) {
        for (int k = 1; k <= steps; ++k) {
            SCOPED_TRACE(std::string(fault == 0 ? "full disk" : "cancel") + " at report " + std::to_string(k));
            removePath(db);
            SetUp();
            const auto before = snapshot(db);
            auto job = makeJob();
            RecordingWindow window;
            int count = 0;
            window.onStatus = [&](const QString &) {
                if (++count != k)
                    return;
                if (fault == 0) {
                    rlimit small = original;
                    small.rlim_cur = 1024;
                    setrlimit(RLIMIT_FSIZE, &small);
                } else {
                    worker.cancelFlag = true;
                }
            };
            run(*job, window);
            setrlimit(RLIMIT_FSIZE, &original);
            // The report file may itself have met the limit: the window
            // has every status.
            const QString status = window.calls.isEmpty() ? QString() : window.calls.last().status;
            EXPECT_FALSE(worker.busyFlag);
            if (k == 1) {
                EXPECT_NE(status, QStringLiteral("Done"));
            }
            if (status == QLatin1String("Done")) {
                EXPECT_EQ(readAll(oldClip + QStringLiteral("/Clip.m2v")), source->files.value(QStringLiteral("src.m2v")));
                continue;
            }
            EXPECT_FALSE(worker.cancelFlag);
            EXPECT_EQ(status, fault == 0 ? QStringLiteral("Failed") : QStringLiteral("Cancelled"));
            EXPECT_EQ(snapshot(db), before);
        }
    }
    std::signal(SIGXFSZ, originalHandler);
}

// A worker killed in the middle of its copies leaves the old clip whole; a
// new run of the task empties what the killed one left and replaces it.
TEST_F(DbClipAdd, KilledMidJobThenRunAgain)
{
    const QString working = db + QStringLiteral("/_tMp/Clip-") + kUuid;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        auto job = makeJob();
        RecordingWindow window;
        window.onStatus = [&](const QString &) {
            if (!QFileInfo::exists(working + QStringLiteral("/Clip.m2v")))
                return;
            // Something only the killed run wrote.
            writeAll(working + QStringLiteral("/stale"), QByteArray("stale"));
            const char byte = 1;
            (void)!write(ready[1], &byte, 1);
            for (;;)
                pause();
        };
        run(*job, window);
        _exit(3);
    }
    close(ready[1]);
    char byte = 0;
    const bool midJob = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(midJob);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readAll(oldClip + QStringLiteral("/content.dbc")), QByteArray("old clip"));
    EXPECT_TRUE(QFileInfo::exists(working + QStringLiteral("/stale")));

    auto job = makeJob();
    RecordingWindow window;
    run(*job, window);
    ASSERT_EQ(job->lines().last().status, QStringLiteral("Done")) << job->log().join('\n').toStdString();
    EXPECT_TRUE(QDir(db + QStringLiteral("/_tMp")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(oldClip + QStringLiteral("/stale")));
    myCDB clip;
    EXPECT_TRUE(clip.loadFolder(4, oldClip));
}

} // namespace
