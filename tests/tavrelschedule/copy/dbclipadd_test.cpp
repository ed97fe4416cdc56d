// The database clip add run on the test's thread: a copied clip loads from
// its new folder and matches its files; a fault or a cancel at any step, and
// a worker killed mid-job, leave the database folder exactly as it was.

#include "copyfixture.h"
#include "essencefixture_copy.h"

#include "clipdb/cdb.h"
#include "settings/fileops.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dbclipadd_test_unit {

using namespace copytest;
using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace {

// UUID of the clip that the task makes. Clip folders are called title-UUID, so the result lands in
// "Clip-" followed by this text, both in the database and in its working folder.
const QString kUuid = QStringLiteral("5b0e6f0a-3c1d-4e2f-9a8b-7c6d5e4f3a2b");

// A repeatable pattern for file contents. The term i * 7 alone would repeat every 256 bytes; i >>
// 8 shifts each block by one. With seed 1, byte 0 is 1 and byte 256 is 1 + 1792 + 1, which is 2 as
// a byte. Blocks that were swapped or copied twice therefore show.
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
    // Hidden and system entries are included, so a leftover dot file also makes two snapshots
    // differ.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // Folders get a marker as their content, so an empty folder that appears or vanishes is
        // noticed too.
        out.insert(rel, QFileInfo(path).isDir() ? QByteArray("<dir>") : readAll(path));
    }
    return out;
}

// A stream type 8 clip of another database with every file it can have:
// video and index, separate sound and index, extended-line files and a
// thumbnail. Each file is larger than the write limit the faults set.
struct SourceClip {
    // Writes the files and then the description that names them. Calling it again on the same
    // folder puts back whatever a test removed or changed there, which the refusal test uses.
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
        // The extended-line files and the thumbnail have no field of their own in the description
        // above; their names are the video's name with an ending added.
        const char *names[] = { "src.m2v", "src.m2v.idx", "src.aif", "src.aif.idx", "src.m2v.ext",
            "src.m2v.ext.idx", "src.m2v.png" };
        // The seed rises with each file and sets both size and content: "src.m2v" has 6100 bytes,
        // "src.m2v.png" 6700. No two files are alike, so a copy under the wrong name is caught.
        char seed = 1;
        for (const char *name : names)
            files.insert(QLatin1String(name), bytes(6000 + seed * 100, seed)), ++seed;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeAll(folder + QLatin1Char('/') + it.key(), it.value());
        myCDB cdb;
        QString error;
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow.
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
    // Tests also call this themselves to rebuild the tree between rounds, so it has to work on
    // folders that already exist. It leaves the worker alone: flags set in one round are still
    // there in the next.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        source = std::make_unique<SourceClip>(root.path() + QStringLiteral("/other/Source-x"));
        db = root.path() + QStringLiteral("/db");
        // The working folder lies beside the database, not inside it. A snapshot of `db` therefore
        // does not include it, and tests that care about it look there separately.
        QDir().mkpath(db + QStringLiteral("_tMp"));
        // A clip of the same title and UUID, which the add replaces.
        oldClip = db + QStringLiteral("/Clip-") + kUuid;
        QDir().mkpath(oldClip);
        // The text is no real description. It is a mark by which a test recognises that the old
        // clip is untouched.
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
        // The copied clip is expected to hold this ID filled up with blanks to eight characters.
        job->step->job.setClipId(id);
        // The selected sound stream makes the job copy the sound files; the test without it
        // expects a clip without sound.
        SourceStream sound;
        sound.type = QStringLiteral("Audio");
        sound.selected = true;
        job->step->job.inputs[0]->streams.append(sound);
        return job;
    }

    // The number of reports of a job that runs to its end; 0 when it fails.
    int reportsOfAWholeJob()
    {
        // Counts the window's calls, not the lines of the report, because equal reports in a row
        // reach only the window. The k-th call is the point at which the fault tests step in.
        int steps = 0;
        auto job = makeJob();
        RecordingWindow window;
        window.onStatus = [&](const QString &) { ++steps; };
        run(*job, window);
        const QList<StatusLine> lines = job->lines();
        // A job that does not end with "Done" gives 0, so the callers' check for more than five
        // steps stops a test whose undisturbed job already fails.
        return !lines.isEmpty() && lines.last().status == QLatin1String("Done") ? steps : 0;
    }

    // Runs the whole job on the calling thread, without startJob(). The window's callback is thus
    // called in the middle of the job, and a test can change the disk or ask for a cancel at an
    // exact step. When this returns, the job is over.
    void run(Job &job, RecordingWindow &window)
    {
        // The window is a local of the test while the worker lives as long as the fixture, so the
        // pointer is set anew for each run.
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
    // The lambda has no receiver object, so it is called directly while the job runs, and
    // `announced` is filled when run() returns.
    QObject::connect(&worker, &CWorkerThread::updated_db, [&](const QStringList &f) { announced = f; });
    run(*job, window);

    ASSERT_EQ(job->lines().last().status, QStringLiteral("Done")) << job->log().join('\n').toStdString();
    EXPECT_EQ(job->lines().last().progress, QStringLiteral("100%"));
    EXPECT_FALSE(worker.busyFlag);
    // Title and UUID match those of the old clip, so the new clip takes over the very same folder.
    EXPECT_EQ(announced, QStringList { oldClip });
    // Nothing left in the working folder; the old clip is gone.
    EXPECT_TRUE(QDir(db + QStringLiteral("_tMp")).isEmpty());
    // Exactly one folder: the new clip has replaced the old one and does not stand beside it.
    EXPECT_EQ(QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);

    // Maps each new name to its source. The copies take the task's title "Clip" for "src". The
    // extended-line files also lose the ".m2v" in the middle, while the thumbnail keeps it.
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
    // The description is read back from the database folder, so the checks below see what was
    // written and not the job's own memory.
    ASSERT_TRUE(clip.loadFolder(4, oldClip));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.title, QStringLiteral("Clip"));
    EXPECT_EQ(m.video_path, QStringLiteral("Clip.m2v"));
    EXPECT_EQ(m.video_index_path, QStringLiteral("Clip.m2v.idx"));
    EXPECT_EQ(m.audio_path, QStringLiteral("Clip.aif"));
    EXPECT_EQ(m.audio_index_path, QStringLiteral("Clip.aif.idx"));
    // The clip carries the task's UUID; the source clip has a different one.
    EXPECT_EQ(uuidText(m.uuid), kUuid);
    EXPECT_EQ(m.priority, 7);
    EXPECT_EQ(m.stream_type, 8);
    EXPECT_EQ(m.video_frames, 9);
    // The field is read up to its first zero byte, so the ID must be padded with blanks and end
    // after eight characters.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(m.id83)), QByteArray("AB12    "));
    EXPECT_EQ(clip.m_featureTitle, QStringLiteral("Feature"));
    EXPECT_EQ(clip.m_category, QStringLiteral("trailer"));
}

TEST_F(DbClipAdd, WithoutSelectedSoundTheClipHasNone)
{
    auto job = makeJob();
    job->step->job.inputs[0]->streams.clear();
    // With its stream not selected, the sound file must not be needed. Removing it from the source
    // shows that the job does not look for it.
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
    // Each row spoils one thing in the source clip or in the job before it runs. `report` is only
    // a part of the expected message, since some messages go on with a path or other details.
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
                // The path leaves the folder and comes straight back, so it names a file that
                // exists. The refusal must therefore come from the form of the name and not from a
                // missing file.
                KrvMedia m = t.source->media;
                m.video_path = QStringLiteral("../Source-x/src.m2v");
                myCDB cdb;
                cdb.writeContentDbc(t.source->dbc(), m);
            },
            // The description is refused when it is read.
            "Error: Cannot read db file" },
        { "SplitOfAClipThatIsNotStereoscopic",
            [](DbClipAdd &, Job &j) { j.step->type = QStringLiteral("Split_3D"); },
            "Error: Selected database is not a 3D file." },
    };
    // One snapshot serves all rows: no row may change the database, and SetUp() writes the same
    // bytes again.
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
        // Puts back the files and the description that the row may have removed or replaced.
        source = std::make_unique<SourceClip>(source->folder);
    }
}

// A fault at each step of a job: from the k-th report on, no file can grow
// past 1 KiB (a full disk that holds for root too), or the job is
// cancelled. The database folder is then exactly as before, or the job has
// finished.
TEST_F(DbClipAdd, FaultOrCancelAtEachStepLeavesTheDatabaseAsItWas)
{
    const int steps = reportsOfAWholeJob();
    ASSERT_GT(steps, 5);
    // A write past the file size limit raises SIGXFSZ, which ends the process by default. When it
    // is ignored, the write fails with an error instead, as it does on a full disk.
    const auto originalHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit original {};
    getrlimit(RLIMIT_FSIZE, &original);
    for (int fault = 0; fault < 2; ++fault) {
        for (int k = 1; k <= steps; ++k) {
            SCOPED_TRACE(std::string(fault == 0 ? "full disk" : "cancel") + " at report " + std::to_string(k));
            // The round before may have finished its job and replaced the old clip, so the
            // database is built again from nothing.
            removePath(db);
            SetUp();
            const auto before = snapshot(db);
            auto job = makeJob();
            RecordingWindow window;
            int count = 0;
            window.onStatus = [&](const QString &) {
                // Only the k-th report triggers the fault. The lowered limit then holds for the
                // rest of the job, while the cancel is a single request.
                if (++count != k)
                    return;
                if (fault == 0) {
                    rlimit small = original;
                    // Only the soft limit is lowered. The hard one stays, so that the original
                    // value can be restored without special rights. The smallest source file has
                    // 6100 bytes, so none of them can be copied whole under this limit.
                    small.rlim_cur = 1024;
                    setrlimit(RLIMIT_FSIZE, &small);
                } else {
                    worker.cancelFlag = true;
                }
            };
            run(*job, window);
            // The limit applies to the whole process, so it is lifted before the test writes files
            // of its own for the next round.
            setrlimit(RLIMIT_FSIZE, &original);
            // The report file may itself have met the limit: the window
            // has every status.
            const QString status = window.calls.isEmpty() ? QString() : window.calls.last().status;
            EXPECT_FALSE(worker.busyFlag);
            // At the first report the work is still to be done, so a fault there must keep the job
            // from finishing.
            if (k == 1) {
                EXPECT_NE(status, QStringLiteral("Done"));
            }
            // A fault that comes late may find the work done already. The job may then end well,
            // but the new clip has to be complete.
            if (status == QLatin1String("Done")) {
                EXPECT_EQ(readAll(oldClip + QStringLiteral("/Clip.m2v")), source->files.value(QStringLiteral("src.m2v")));
                continue;
            }
            // The job must have consumed the request. The worker is shared by all rounds and run()
            // does not clear the flag, so one left over would cancel the next round.
            EXPECT_FALSE(worker.cancelFlag);
            EXPECT_EQ(status, fault == 0 ? QStringLiteral("Failed") : QStringLiteral("Cancelled"));
            EXPECT_EQ(snapshot(db), before);
        }
    }
    std::signal(SIGXFSZ, originalHandler);
}

// Fills the disk of `folder` to its last byte; the file is returned for
// the test to remove.
QString fillDisk(const QString &folder)
{
    const QString path = folder + QStringLiteral("/filler");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return path;
    const QByteArray block(4096, 'f');
    // Whole blocks go first for speed. The loop ends at the first write that falls short, and
    // single bytes then take up the room that is left.
    while (::write(fd, block.constData(), size_t(block.size())) == block.size()) {
    }
    while (::write(fd, "f", 1) == 1) {
    }
    ::close(fd);
    return path;
}

// A private mount of a small tmpfs on `folder`, in a new mount namespace of
// this (single-threaded, forked) process: a full disk that holds for root.
bool mountSmallDisk(const QString &folder)
{
    // In a mount namespace of its own the new disk is visible to this process only and goes away
    // with it.
    if (unshare(CLONE_NEWNS) != 0) {
        // Without the right to mount, a user namespace of our own gives it.
        const uid_t uid = getuid();
        // Both IDs are read before the user namespace is entered, because inside it they have no
        // meaning until the maps below are written.
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        // Without special rights the kernel accepts a group map only after setgroups has been
        // denied, so this write must come before the one to gid_map. Each map takes one ID to
        // itself: user 1000 gives "1000 1000 1".
        writeAll(QStringLiteral("/proc/self/setgroups"), "deny");
        writeAll(QStringLiteral("/proc/self/uid_map"), QByteArray::number(uid) + " " + QByteArray::number(uid) + " 1");
        writeAll(QStringLiteral("/proc/self/gid_map"), QByteArray::number(gid) + " " + QByteArray::number(gid) + " 1");
    }
    // Marks all mounts as private, so that mounting the small disk does not spread to the
    // namespace this one was copied from.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=8m") == 0;
}

// The database, its working folder and the task's report share a disk that
// fills up at the k-th report of a job, with the report's last block full.
// A job that fails frees its working folder first, so that "Failed" reaches
// the report; the database is as it was.
TEST_F(DbClipAdd, FullDiskAtEachStepEndsFailedInTheReport)
{
    // This undisturbed job runs on the ordinary disk before the fork; the child inherits only the
    // number of steps.
    const int steps = reportsOfAWholeJob();
    ASSERT_GT(steps, 5);

    const QString disk = root.path() + QStringLiteral("/disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    // Failures recorded by the test framework in the child would be lost with it. The child
    // therefore collects its findings as text and sends them through this pipe; no text means
    // success.
    int findings[2];
    ASSERT_EQ(pipe(findings), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(findings[0]);
        QByteArray out;
        if (!mountSmallDisk(disk)) {
            // A disk that cannot be mounted counts as a finding, so the test does not pass without
            // having checked anything.
            out = "cannot mount a small disk: " + QByteArray(strerror(errno));
        } else {
            // Changes only the child's copy of the fixture. makeJob() and the callback build their
            // paths from `db`, so they now work on the small disk.
            db = disk + QStringLiteral("/db");
            oldClip = db + QStringLiteral("/Clip-") + kUuid;
            int failed = 0;
            for (int k = 1; k <= steps; ++k) {
                // The tree is rebuilt by hand here, because SetUp() would point `db` back to the
                // ordinary disk.
                removePath(db);
                removePath(db + QStringLiteral("_tMp"));
                removePath(disk + QStringLiteral("/_Reports"));
                QDir().mkpath(db + QStringLiteral("_tMp"));
                QDir().mkpath(oldClip);
                QDir().mkpath(disk + QStringLiteral("/_Reports"));
                writeAll(oldClip + QStringLiteral("/content.dbc"), QByteArray("old clip"));
                const auto before = snapshot(db);
                auto job = makeJob();
                const QString report = disk + QStringLiteral("/_Reports/task.rep");
                // The job's report and log are exchanged for ones on the small disk, so that they
                // run out of room together with the database.
                delete job->full.report;
                job->full.report = new CReport(report, false);
                delete job->full.log;
                job->full.log = new CReport(disk + QStringLiteral("/_Reports/task.txt"), false);
                RecordingWindow window;
                int count = 0;
                QString filler;
                qint64 working = 0;
                window.onStatus = [&](const QString &) {
                    if (++count != k)
                        return;
                    // Adds up what the job has written to its working folder so far. This is the
                    // room it can gain by clearing that folder, and it has to be measured before
                    // the disk is filled.
                    QDirIterator files(db + QStringLiteral("_tMp"), QDir::Files, QDirIterator::Subdirectories);
                    while (files.hasNext())
                        working += QFileInfo(files.next()).size();
                    const qint64 size = QFileInfo(report).size();
                    if (size % 4096 != 0) {
                        QFile f(report);
                        // Fills the report's last block, so that its next line needs a new one.
                        // With 5000 bytes the pad is 3192: 3190 blanks and the line end, giving
                        // 8192. With 8191 bytes the pad is 1, too short for the line end, so a
                        // whole block is added: 4095 blanks and the line end, giving 12288.
                        const qint64 pad = 4096 - size % 4096;
                        if (f.open(QIODevice::Append))
                            f.write(QByteArray(pad < 2 ? pad + 4096 - 2 : pad - 2, ' ') + "\r\n");
                    }
                    // Comes last, since the padding itself needs room on the disk.
                    filler = fillDisk(disk);
                };
                run(*job, window);
                const QString status = window.calls.isEmpty() ? QString() : window.calls.last().status;
                // Read while the filler still takes up the disk, so it shows what the job managed
                // to write by its own means.
                const QList<StatusLine> lines = statusLines(report);
                // A job that holds a few blocks of its own when the disk is
                // full has room for its last line once it has let them go.
                if (status == QLatin1String("Failed") && working >= 3 * 4096) {
                    // Counts the rounds that were really checked; the total is tested after the
                    // loop.
                    ++failed;
                    const QByteArray at = "at report " + QByteArray::number(k) + ": ";
                    if (lines.isEmpty() || lines.last().status != QLatin1String("Failed"))
                        out += at + "the report ends \"" + (lines.isEmpty() ? QByteArray() : lines.last().report.toUtf8())
                            + "\", the window was told Failed\n";
                    if (!QDir(db + QStringLiteral("_tMp")).isEmpty())
                        out += at + "the working folder is left\n";
                    if (snapshot(db) != before)
                        out += at + "the database changed\n";
                }
                // The name stays empty if the job ended before its k-th report. Otherwise the
                // filler has to go, or the next round could not build its tree.
                if (!filler.isEmpty())
                    QFile::remove(filler);
            }
            // If no round met the condition, none of the checks above ran, and that is a finding
            // too.
            if (failed == 0)
                out += "no job failed with files of its own to free";
        }
        (void)!write(findings[1], out.constData(), size_t(out.size()));
        close(findings[1]);
        // Leaves without running destructors or exit handlers, so the child does not remove the
        // temporary folder that the parent still uses.
        _exit(0);
    }
    // The parent's copy of the write end must be closed, or the read below would never see the end
    // of the data.
    close(findings[1]);
    QByteArray text;
    char buffer[4096];
    ssize_t n;
    // The pipe is emptied before the child is waited for. The other way round, a child with much
    // text could block on a full pipe while the parent waits for it.
    while ((n = read(findings[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, int(n));
    close(findings[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that crashed may have sent no text at all, so its exit is checked apart from the
    // findings.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(text.isEmpty()) << text.toStdString();
}

// A worker killed in the middle of its copies leaves the old clip whole; a
// new run of the task empties what the killed one left and replaces it.
TEST_F(DbClipAdd, KilledMidJobThenRunAgain)
{
    const QString working = db + QStringLiteral("_tMp/Clip-") + kUuid;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        auto job = makeJob();
        RecordingWindow window;
        // Reports are let through until the video appears in the working folder. At that point the
        // job has files of its own there but has not yet moved them into place.
        window.onStatus = [&](const QString &) {
            if (!QFileInfo::exists(working + QStringLiteral("/Clip.m2v")))
                return;
            // Something only the killed run wrote.
            writeAll(working + QStringLiteral("/stale"), QByteArray("stale"));
            // The byte tells the parent that this point is reached. The endless pause then keeps
            // the job there until it is killed.
            const char byte = 1;
            (void)!write(ready[1], &byte, 1);
            for (;;)
                pause();
        };
        run(*job, window);
        // Reached only if the job ended without stopping above. No byte is sent then, and the
        // parent's read returns 0.
        _exit(3);
    }
    close(ready[1]);
    char byte = 0;
    const bool midJob = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    // The child is killed and collected before the first check that can leave the test, so no
    // process stays behind. SIGKILL cannot be caught, so the job gets no chance to clean up.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(midJob);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readAll(oldClip + QStringLiteral("/content.dbc")), QByteArray("old clip"));
    // Confirms that the leftovers are really there for the second run to deal with.
    EXPECT_TRUE(QFileInfo::exists(working + QStringLiteral("/stale")));

    auto job = makeJob();
    RecordingWindow window;
    run(*job, window);
    ASSERT_EQ(job->lines().last().status, QStringLiteral("Done")) << job->log().join('\n').toStdString();
    EXPECT_TRUE(QDir(db + QStringLiteral("_tMp")).isEmpty());
    // The stale file must not have come into the database with the new clip, so the working folder
    // was emptied before it was used again.
    EXPECT_FALSE(QFileInfo::exists(oldClip + QStringLiteral("/stale")));
    myCDB clip;
    EXPECT_TRUE(clip.loadFolder(4, oldClip));
}

} // namespace

// ---- package kinds: track files copied or split frame by frame
namespace {

using namespace essencecopytest;

QByteArray sha1sum(const QString &path)
{
    return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1);
}

// A SHA-1 digest is 20 raw bytes and may contain zeros, so the length is given explicitly.
QByteArray digest(const quint8 *field)
{
    return QByteArray(reinterpret_cast<const char *>(field), 20);
}

void expectValid(const QString &file, const QString &schema)
{
    // onlyFile() returns an empty path unless exactly one file matches, so this also catches a
    // package with a missing or a doubled list.
    ASSERT_FALSE(file.isEmpty());
    const QString schemas = tavrel::test::dataPath(QStringLiteral("clipdb/schemas"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The catalog leads xmllint to local copies of the schemas that others import; with --nonet it
    // may not fetch them from the network.
    env.insert(QStringLiteral("XML_CATALOG_FILES"), schemas + QStringLiteral("/catalog.xml"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xmllint"),
        { QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"), schemas + "/" + schema, file });
    ASSERT_TRUE(p.waitForFinished(60000)) << "xmllint did not run";
    EXPECT_EQ(p.exitCode(), 0) << file.toStdString() << "\n" << p.readAllStandardError().toStdString();
}

QString onlyFile(const QString &folder, const QString &glob)
{
    const QStringList files = QDir(folder).entryList({ glob }, QDir::Files);
    return files.size() == 1 ? folder + QLatin1Char('/') + files[0] : QString();
}

// Picture i differs from the others by its number, so the tests can tell not only which frames
// arrived but also in which order.
std::vector<QByteArray> pictures(int count)
{
    std::vector<QByteArray> out;
    for (int i = 0; i < count; ++i)
        out.push_back(picture(i));
    return out;
}

// Each frame has 1920 * 2 * 3 = 11520 bytes. 1920 is 48000 samples a second over 25 frames, and 3
// is the bytes of a 24-bit sample. A letter of its own fills each frame: 's', 't', 'u'.
std::vector<QByteArray> sound(int count)
{
    std::vector<QByteArray> out;
    for (int i = 0; i < count; ++i)
        out.push_back(QByteArray(1920 * 2 * 3, char('s' + i)));
    return out;
}

// A stream type 11 clip (JPEG 2000 and sound) of another database; a
// stereoscopic one stores 2 x `pictures` frames, left first.
struct CinemaSource {
    // Writes both track files first and then the description that names them.
    CinemaSource(const QString &folder, bool stereo, int count)
        : folder(folder)
    {
        QDir().mkpath(folder);
        m = media("1080 25p");
        m.stream_type = 11;
        m.mpeg_gop_struct = 0;
        m.enc_type = QStringLiteral("JP2K FOR DCINEMA");
        m.packaging_format = 1;
        m.title = QStringLiteral("Source");
        // What an import writes: bit/s, both eyes' rates summed for a
        // stereoscopic clip, and intrinsic counts equal to the frame counts.
        m.video_bitrate = stereo ? 250000000 : 125000000;
        // The frame fields hold the number of frames less one. For a count of 3 the sound gets 2,
        // and the video gets 2, or 2 * 3 - 1 = 5 when it is stereoscopic.
        m.audio_frames = count - 1;
        m.audio_sample_rate = 48000;
        m.audio_sample_width = 24;
        m.audio_packing_width = 24;
        m.dual3d = stereo ? 1 : 0;
        m.video_frames = (stereo ? 2 * count : count) - 1;
        m.video_frames_intrinsic = m.video_frames;
        m.audio_frames_intrinsic = m.audio_frames;
        krv_uuid_parse(m.uuid, QStringLiteral("0f0e0d0c-0b0a-0908-0706-050403020100"));
        // For a stereoscopic clip the even pictures belong to the left eye and the odd ones to the
        // right.
        stored = pictures(stereo ? 2 * count : count);
        EXPECT_TRUE(writeTrack(FILE_MXF_JP2K, folder + "/" + m.video_path, m, stored, 4, 8));
        EXPECT_TRUE(writeTrack(FILE_MXF_PCM_JP2K, folder + "/" + m.audio_path, m, sound(count)));
        myCDB cdb;
        QString error;
        EXPECT_TRUE(cdb.writeContentDbc(folder + QStringLiteral("/content.dbc"), m, &error)) << error.toStdString();
    }
    QString folder;
    KrvMedia m;
    std::vector<QByteArray> stored;
};

class DbClipAddPackage : public DbClipAdd {};

TEST_F(DbClipAddPackage, Type11CopyCarriesNewUuidsHashesAndAValidPackage)
{
    CinemaSource src(root.path() + QStringLiteral("/cinema/Source-y"), false, 3);
    auto job = makeJob();
    // The job made by the fixture is pointed at this clip. The encoding has to change with it,
    // since a clip that does not fit the database's type is refused.
    job->step->job.inputs[0]->file = src.folder + QStringLiteral("/content.dbc");
    job->full.encoding = QStringLiteral("JP2K FOR DCINEMA");
    RecordingWindow window;
    run(*job, window);
    ASSERT_EQ(window.calls.last().status, QStringLiteral("Done")) << job->log().join('\n').toStdString();

    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, oldClip));
    const KrvMedia &m = clip.m_entry.m_media;
    // The track files are named after their own UUIDs, which must be new: the copies are separate
    // assets from those of the source clip.
    EXPECT_EQ(m.video_path, QStringLiteral("jp2k_%1_vid.mxf").arg(uuidText(m.video_uuid)));
    EXPECT_EQ(m.audio_path, QStringLiteral("wav_%1_aud.mxf").arg(uuidText(m.audio_uuid)));
    EXPECT_NE(m.video_uuid, src.m.video_uuid);
    EXPECT_NE(m.audio_uuid, src.m.audio_uuid);
    const QString video = oldClip + QLatin1Char('/') + m.video_path;
    const QString audio = oldClip + QLatin1Char('/') + m.audio_path;
    const Track v = readPictures(video);
    // The pictures are the same byte for byte, although the file around them carries another UUID.
    EXPECT_EQ(v.frames, src.stored);
    EXPECT_EQ(v.assetUuid, uuidBytes(m.video_uuid));
    const Track a = readSound(audio);
    EXPECT_EQ(a.frames, sound(3));
    EXPECT_EQ(a.assetUuid, uuidBytes(m.audio_uuid));
    // The hash in the description must be that of the finished file, with its new UUID in it. The
    // source's hash would not match.
    EXPECT_EQ(digest(m.video_hash), sha1sum(video));
    EXPECT_EQ(digest(m.audio_hash), sha1sum(audio));
    EXPECT_EQ(QDir(oldClip).entryList({ QStringLiteral("*.mxf") }, QDir::Files).size(), 2);
    expectValid(onlyFile(oldClip, QStringLiteral("CPL_*.xml")), QStringLiteral("SMPTE-429-7-2006-CPL.xsd"));
    expectValid(onlyFile(oldClip, QStringLiteral("PKL_*.xml")), QStringLiteral("SMPTE-429-8-2006-PKL.xsd"));
    expectValid(oldClip + QStringLiteral("/ASSETMAP"), QStringLiteral("SMPTE-429-9-2007-AM.xsd"));
    EXPECT_TRUE(readAll(oldClip + QStringLiteral("/ASSETMAP")).contains(m.video_path.toUtf8()));
}

TEST_F(DbClipAddPackage, SplitMakesTwoClipsOfOneEyeEach)
{
    CinemaSource src(root.path() + QStringLiteral("/cinema/Source-y"), true, 3);
    auto job = makeJob();
    job->step->type = QStringLiteral("Split_3D");
    job->step->job.inputs[0]->file = src.folder + QStringLiteral("/content.dbc");
    job->full.encoding = QStringLiteral("JP2K FOR DCINEMA");
    // Of an eight-character ID each eye keeps the first six and adds its own ending, "-L" or "-R".
    QString id = QStringLiteral("ABCDEFGH");
    job->step->job.setClipId(id);
    RecordingWindow window;
    QStringList announced;
    QObject::connect(&worker, &CWorkerThread::updated_db, [&](const QStringList &f) { announced = f; });
    run(*job, window);
    ASSERT_EQ(window.calls.last().status, QStringLiteral("Done")) << job->log().join('\n').toStdString();
    // The loop below relies on the order of this list: the left clip comes first, then the right.
    ASSERT_EQ(announced.size(), 2);
    EXPECT_TRUE(QDir(db + QStringLiteral("_tMp")).isEmpty());
    // The task's own clip is untouched: the eyes get new UUIDs.
    EXPECT_EQ(readAll(oldClip + QStringLiteral("/content.dbc")), QByteArray("old clip"));

    const char *suffix[2] = { "_left", "_right" };
    const char *eyeId[2] = { "ABCDEF-L", "ABCDEF-R" };
    KrvUuid videoUuids[2];
    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(suffix[eye]);
        const QString folder = announced[eye];
        // Only the start of the folder name can be checked, because the UUID after it is made
        // during the job.
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("Clip") + QLatin1String(suffix[eye]) + "-"));
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, folder));
        const KrvMedia &m = clip.m_entry.m_media;
        videoUuids[eye] = m.video_uuid;
        EXPECT_EQ(m.title, QStringLiteral("Clip") + QLatin1String(suffix[eye]));
        EXPECT_EQ(m.video_frames, 2); // 6 pictures, 3 per eye
        EXPECT_EQ(m.dual3d, 0);
        // Half of the source's 250000000, which is the sum of both eyes.
        EXPECT_EQ(m.video_bitrate, 125000000);
        EXPECT_EQ(m.video_frames_intrinsic, 2);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(m.id83)), QByteArray(eyeId[eye]));
        const QString video = folder + QLatin1Char('/') + m.video_path;
        const Track v = readPictures(video);
        // The source stores the eyes in turn, so the left clip gets pictures 0, 2 and 4 and the
        // right one 1, 3 and 5.
        const std::vector<QByteArray> expected = eye == 0
            ? std::vector<QByteArray> { picture(0), picture(2), picture(4) }
            : std::vector<QByteArray> { picture(1), picture(3), picture(5) };
        EXPECT_EQ(v.frames, expected);
        EXPECT_EQ(v.assetUuid, uuidBytes(m.video_uuid));
        EXPECT_EQ(digest(m.video_hash), sha1sum(video));
        // The sound is not split: each eye's clip holds all of it, in a track file with its own
        // UUID.
        const Track a = readSound(folder + QLatin1Char('/') + m.audio_path);
        EXPECT_EQ(a.frames, sound(3));
        EXPECT_EQ(a.assetUuid, uuidBytes(m.audio_uuid));
        // The eye's package is valid and gives its picture track the length
        // FFmpeg reads in the track file.
        const QString cpl = onlyFile(folder, QStringLiteral("CPL_*.xml"));
        expectValid(cpl, QStringLiteral("SMPTE-429-7-2006-CPL.xsd"));
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"), { "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                   "stream=duration_ts", "-of", "csv=p=0", video });
        ASSERT_TRUE(probe.waitForFinished(60000));
        const QByteArray counted = probe.readAllStandardOutput().trimmed();
        // This is the true number of pictures, whereas the description's frame field holds 2 for
        // the same track.
        EXPECT_EQ(counted, "3");
        const QByteArray xml = readAll(cpl);
        // The search starts at the picture element, so that a duration belonging to another track
        // is not taken by mistake.
        const qsizetype picture = xml.indexOf("<MainPicture>");
        ASSERT_GE(picture, 0) << xml.toStdString();
        // 19 is the length of "<IntrinsicDuration>", so `at` is the first character of the number,
        // which runs up to the next '<'.
        const qsizetype at = xml.indexOf("<IntrinsicDuration>", picture) + 19;
        EXPECT_EQ(xml.mid(at, xml.indexOf('<', at) - at), counted) << xml.toStdString();
    }
    EXPECT_NE(videoUuids[0], videoUuids[1]);
}

// The passes of a killed split lie under random UUIDs: a new split of the
// title removes them, and only them.
TEST_F(DbClipAddPackage, SplitRemovesKilledSplitsOfItsTitle)
{
    CinemaSource src(root.path() + QStringLiteral("/cinema/Source-y"), true, 3);
    const QString tmp = db + QStringLiteral("_tMp/");
    // Names as a split gives them: the title, the eye and a UUID.
    const QString stale[] = { tmp + QStringLiteral("Clip_left-0a1b2c3d-0000-4000-8000-000000000001"),
        tmp + QStringLiteral("Clip_right-0a1b2c3d-0000-4000-8000-000000000002") };
    // These must survive. The first belongs to another title, and the second has the right start
    // but no UUID after it.
    const QString kept[] = { tmp + QStringLiteral("Other_left-0a1b2c3d-0000-4000-8000-000000000003"),
        tmp + QStringLiteral("Clip_left-notes") };
    for (const QString &folder : stale) {
        QDir().mkpath(folder);
        // A file inside makes sure that folders with content are removed as well.
        writeAll(folder + QStringLiteral("/half.mxf"), QByteArray("half"));
    }
    for (const QString &folder : kept)
        QDir().mkpath(folder);
    auto job = makeJob();
    job->step->type = QStringLiteral("Split_3D");
    job->step->job.inputs[0]->file = src.folder + QStringLiteral("/content.dbc");
    job->full.encoding = QStringLiteral("JP2K FOR DCINEMA");
    RecordingWindow window;
    run(*job, window);
    ASSERT_EQ(window.calls.last().status, QStringLiteral("Done")) << job->log().join('\n').toStdString();
    for (const QString &folder : stale)
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    for (const QString &folder : kept)
        EXPECT_TRUE(QFileInfo::exists(folder)) << folder.toStdString();
}

// Only the clip's own folder is made under "_tMp": a database without it
// refuses the job and stays as it was.
TEST_F(DbClipAdd, DatabaseWithoutItsWorkingFolderFails)
{
    // Takes away what SetUp() made. The job may create its own folder below the working folder,
    // but not the working folder itself.
    ASSERT_TRUE(QDir(db + QStringLiteral("_tMp")).removeRecursively());
    const auto before = snapshot(db);
    auto job = makeJob();
    RecordingWindow window;
    run(*job, window);
    ASSERT_FALSE(job->lines().isEmpty());
    EXPECT_EQ(job->lines().last().status, QStringLiteral("Failed"));
    EXPECT_EQ(job->lines().last().report, QStringLiteral("Error: Cannot create database folder"));
    EXPECT_EQ(snapshot(db), before);
    EXPECT_FALSE(worker.busyFlag);
}

// A split enters the database whole or not at all: a fault or a cancel at
// any report, the second pass's included, leaves no left clip behind.
TEST_F(DbClipAddPackage, SplitFaultAtEachStepLeavesNoHalf)
{
    CinemaSource src(root.path() + QStringLiteral("/cinema/Source-y"), true, 3);
    // Makes a fresh job for each round. The source lies outside the database, so it outlives the
    // rebuilding between the rounds.
    auto makeSplit = [&] {
        auto job = makeJob();
        job->step->type = QStringLiteral("Split_3D");
        job->step->job.inputs[0]->file = src.folder + QStringLiteral("/content.dbc");
        job->full.encoding = QStringLiteral("JP2K FOR DCINEMA");
        return job;
    };
    int steps = 0;
    {
        auto job = makeSplit();
        RecordingWindow window;
        window.onStatus = [&](const QString &) { ++steps; };
        run(*job, window);
        ASSERT_EQ(window.calls.last().status, QStringLiteral("Done"));
    }
    const auto originalHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit original {};
    getrlimit(RLIMIT_FSIZE, &original);
    for (int fault = 0; fault < 2; ++fault) {
        // The last report is left out: in the undisturbed run it is the "Done" that ends the job,
        // and nothing is left to disturb after it.
        for (int k = 1; k < steps; ++k) {
            SCOPED_TRACE(std::string(fault == 0 ? "full disk" : "cancel") + " at report " + std::to_string(k));
            removePath(db);
            SetUp();
            const auto before = snapshot(db);
            auto job = makeSplit();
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
            // Lifted at once, because the next SetUp() writes files larger than the lowered limit.
            setrlimit(RLIMIT_FSIZE, &original);
            const QString status = window.calls.isEmpty() ? QString() : window.calls.last().status;
            EXPECT_FALSE(worker.busyFlag);
            if (status == QLatin1String("Done")) {
                // The old clip and the two eyes. Their UUIDs are new, so a split replaces nothing
                // here.
                EXPECT_EQ(QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);
                continue;
            }
            EXPECT_FALSE(worker.cancelFlag);
            // Equal snapshots mean that the old clip is whole and that neither eye has been left
            // in the database.
            EXPECT_EQ(snapshot(db), before);
        }
    }
    std::signal(SIGXFSZ, originalHandler);
}

} // namespace

namespace {

using namespace essencecopytest;

// A split of an indexed raw clip: each eye's data file and index under its
// own title, named by its description; the extended-line files in the left
// clip only; the sound copied whole into both.
TEST_F(DbClipAdd, SplitOfAnIndexedClipNamesTheFilesItWrites)
{
    const QString folder = source->folder;
    std::vector<QByteArray> frames;
    // Each picture has another size, so an index that is split wrongly cannot fit by chance.
    for (int i = 0; i < 6; ++i)
        frames.push_back(picture(i, 1500 + 10 * i));
    // Replaces the fixture's patterned video with a real container. The returned entries describe
    // its frames and go into the matching index.
    const std::vector<Entry> entries = writeContainer(folder + QStringLiteral("/src.m2v"), frames);
    ASSERT_TRUE(writeIndex(folder + QStringLiteral("/src.m2v.idx"), entries));
    KrvMedia m = source->media;
    // Six frames, stored as the number less one; each eye ends up with three, stored as 2.
    m.video_frames = 5;
    m.dual3d = 1;
    m.video_bitrate = 1;
    m.frame_rate_num = 25;
    myCDB cdb;
    ASSERT_TRUE(cdb.writeContentDbc(source->dbc(), m));

    auto job = makeJob();
    job->step->type = QStringLiteral("Split_3D");
    RecordingWindow window;
    QStringList announced;
    QObject::connect(&worker, &CWorkerThread::updated_db, [&](const QStringList &f) { announced = f; });
    run(*job, window);
    ASSERT_EQ(window.calls.last().status, QStringLiteral("Done")) << job->log().join('\n').toStdString();
    ASSERT_EQ(announced.size(), 2);

    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye);
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, announced[eye]));
        const KrvMedia &c = clip.m_entry.m_media;
        const QString title = eye == 0 ? QStringLiteral("Clip_left") : QStringLiteral("Clip_right");
        EXPECT_EQ(c.video_path, title + QStringLiteral(".m2v"));
        EXPECT_EQ(c.video_index_path, title + QStringLiteral(".m2v.idx"));
        EXPECT_EQ(c.audio_path, title + QStringLiteral(".aif"));
        EXPECT_EQ(c.audio_index_path, title + QStringLiteral(".aif.idx"));
        EXPECT_EQ(c.video_frames, 2);
        EXPECT_EQ(c.video_bitrate, 1); // a bit depth is kept
        const QString f = announced[eye] + QLatin1Char('/');
        // An eye's data file is simply its own frames one after another, in their old order.
        EXPECT_EQ(readAll(f + c.video_path),
            eye == 0 ? frames[0] + frames[2] + frames[4] : frames[1] + frames[3] + frames[5]);
        EXPECT_EQ(readEntries(f + c.video_index_path).size(), 3u);
        EXPECT_EQ(readAll(f + c.audio_path), source->files.value(QStringLiteral("src.aif")));
        EXPECT_EQ(readAll(f + c.audio_index_path), source->files.value(QStringLiteral("src.aif.idx")));
        // Both extended-line files belong to the left clip; the right one must have neither.
        EXPECT_EQ(QFileInfo::exists(f + title + QStringLiteral(".ext")), eye == 0);
        EXPECT_EQ(QFileInfo::exists(f + title + QStringLiteral(".ext.idx")), eye == 0);
    }
}

} // namespace

namespace {

// What a split does when its second clip cannot be moved: the first one is
// taken back out, and the clip it replaced returns, whole.
TEST(FolderExchange, TakenBackOutRestoresWhatWasThere)
{
    QTemporaryDir dir;
    const QString working = dir.filePath(QStringLiteral("_tMp/Clip-1"));
    const QString final = dir.filePath(QStringLiteral("Clip-1"));
    // Runs once with nothing at the final place and once with an old clip there, since taking the
    // new clip out again differs between the two.
    for (bool existing : { false, true }) {
        SCOPED_TRACE(existing);
        removePath(final);
        QDir().mkpath(working);
        writeAll(working + QStringLiteral("/content.dbc"), QByteArray("new"));
        if (existing) {
            QDir().mkpath(final);
            writeAll(final + QStringLiteral("/content.dbc"), QByteArray("old"));
        }
        bool replaced = false;
        // `replaced` reports whether something stood at the final place. The caller has to keep
        // it, because takeOutOfPlace() needs it to know whether there is a clip to bring back.
        ASSERT_TRUE(moveIntoPlace(working, final, &replaced));
        EXPECT_EQ(replaced, existing);
        EXPECT_EQ(readAll(final + QStringLiteral("/content.dbc")), QByteArray("new"));
        ASSERT_TRUE(takeOutOfPlace(working, final, replaced));
        // In both cases the new clip is back in its working folder, complete, and not deleted.
        EXPECT_EQ(readAll(working + QStringLiteral("/content.dbc")), QByteArray("new"));
        // The final folder exists again only if there was a clip before; otherwise nothing may be
        // left at that place.
        EXPECT_EQ(QFileInfo::exists(final), existing);
        if (existing) {
            EXPECT_EQ(readAll(final + QStringLiteral("/content.dbc")), QByteArray("old"));
        }
        // The new clip still lies here after it was taken out, so it is cleared for the next
        // round.
        removePath(working);
    }
}

} // namespace

} // namespace dbclipadd_test_unit
