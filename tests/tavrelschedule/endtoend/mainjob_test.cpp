// The main job through the real program: files dropped into the drop-in
// folders of the default cinema database, and task files another program
// wrote, become clips that other readers can use.

#include "checks.h"
#include "harness.h"
#include "media.h"

#include "clipdb/cdb.h"
#include "settings/settings.h"
#include "tasks/dropin.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <memory>

#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>

namespace mainjob_test_unit {

namespace {

using namespace e2e;

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Drop-in: an MPEG-2 transport stream with stereo sound encoded as JPEG 2000,
// an H.264 movie re-wrapped; each file copied into its own watched folder.
TEST(MainJob, DroppedFilesBecomeCinemaClips)
{
    Executor x;
    ASSERT_TRUE(x.init());
    const struct Case {
        const char *name, *profile, *file;
        std::function<QString(const QString &)> make;
        DcpExpectation expect;
    } cases[] = {
        { "transport stream", "Default JP2K 250Mbps", "Feature.ts",
            [](const QString &p) { return transportStream(p, 6, QStringLiteral("320x240")); },
            { 6, true, true, QStringLiteral("xyz12le") } },
        { "H.264 movie", "Default H264", "Trailer.mov", [](const QString &p) { return h264Movie(p, 6); },
            { 6, false, true, QString() } },
    };

    CDropinManager dropins;
    std::vector<QString> sources;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = x.root() + QStringLiteral("/dropin/") + QLatin1String(c.profile);
        ASSERT_TRUE(QDir().mkpath(folder));
        CDropin d;
        d.folder = folder;
        d.profile = QLatin1String(c.profile);
        dropins.append(d);
        const QString staged = c.make(x.root() + QLatin1Char('/') + QLatin1String(c.file));
        ASSERT_FALSE(staged.isEmpty());
        sources.push_back(folder + QLatin1Char('/') + QLatin1String(c.file));
    }
    ASSERT_TRUE(dropins.save(globalSettings().dropinListFile(), QStringLiteral("DCP/PLX")));
    ASSERT_TRUE(x.start());
    // Dropped whole, as a move within one volume is.
    for (size_t i = 0; i < sources.size(); ++i)
        ASSERT_TRUE(QFile::rename(x.root() + QLatin1Char('/') + QLatin1String(cases[i].file), sources[i]));

    ASSERT_TRUE(x.waitFor(
        [&] {
            for (const QString &s : sources) {
                const TaskOnDisk t = taskFor(x, s);
                if (t.file.isEmpty() || !finished(t.report))
                    return false;
            }
            return true;
        },
        kRunMs))
        << "tasks: " << tasksIn(x).size();
    // The report says "Done" before the window lists the clip.
    for (const QString &s : sources)
        EXPECT_TRUE(x.waitForClipListed(taskFor(x, s).uuid, kRunMs)) << s.toStdString();
    EXPECT_EQ(x.terminate(), 0);

    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const TaskOnDisk t = taskFor(x, sources[i]);
        expectProgressThenDone(statusLines(t.report));
        const QString folder = expectClipInDatabase(x.db(), t.uuid);
        ASSERT_FALSE(folder.isEmpty());
        expectDcpClip(folder, cases[i].expect);
        // The dropped file stays where it was.
        EXPECT_TRUE(QFileInfo::exists(sources[i]));
    }
    EXPECT_EQ(tasksIn(x).size(), sources.size()) << "one task per dropped file";
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// Files the drop-in folder takes but cannot import, dropped together: each
// ends in a report that says why, and none is taken twice.
TEST(MainJob, DroppedFilesThatCannotBeImportedEachEndInAReport)
{
    Executor x;
    ASSERT_TRUE(x.init());
    const QString folder = x.root() + QStringLiteral("/dropin");
    const QString staging = x.root() + QStringLiteral("/staging");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(staging));

    ASSERT_TRUE(tavrel::test::writeAll(staging + QStringLiteral("/empty.mxf"), QByteArray()));
    QByteArray garbage(100 * 1024, Qt::Uninitialized);
    quint32 seed = 2166136261u;
    for (char &c : garbage) {
        seed = seed * 16777619u + 12345u;
        c = char(seed >> 24);
    }
    ASSERT_TRUE(tavrel::test::writeAll(staging + QStringLiteral("/garbage.mxf"), garbage));
    ASSERT_FALSE(soundTrack(staging + QStringLiteral("/sound.mxf"), 24).isEmpty());
    // The header metadata of a whole track file overwritten past its
    // partition pack.
    QByteArray broken = tavrel::test::readAll(staging + QStringLiteral("/sound.mxf"));
    ASSERT_GT(broken.size(), 4096);
    broken.replace(200, 2000, QByteArray(2000, char(0xFF)));
    ASSERT_TRUE(tavrel::test::writeAll(staging + QStringLiteral("/broken.mxf"), broken));
    // A file name that is not text: the bytes of the name are no UTF-8.
    ASSERT_FALSE(transportStream(staging + QStringLiteral("/named.ts"), 4, QStringLiteral("64x48")).isEmpty());

    CDropinManager dropins;
    CDropin d;
    d.folder = folder;
    d.profile = QStringLiteral("Default JP2K 250Mbps");
    dropins.append(d);
    ASSERT_TRUE(dropins.save(globalSettings().dropinListFile(), QStringLiteral("DCP/PLX")));
    ASSERT_TRUE(x.start());
    const QStringList names { QStringLiteral("empty.mxf"), QStringLiteral("garbage.mxf"), QStringLiteral("sound.mxf"),
        QStringLiteral("broken.mxf") };
    for (const QString &n : names)
        ASSERT_TRUE(QFile::rename(staging + QLatin1Char('/') + n, folder + QLatin1Char('/') + n));
    const QByteArray badName = QFile::encodeName(folder) + "/bad\xff\xfename.ts";
    // The temporary folder cannot name it to remove it.
    const std::unique_ptr<const QByteArray, void (*)(const QByteArray *)> removeBadName(
        &badName, [](const QByteArray *p) { ::unlink(p->constData()); });
    ASSERT_EQ(::rename(QFile::encodeName(staging + QStringLiteral("/named.ts")).constData(), badName.constData()), 0);

    // What a user sees of each file: its task's source and its report.
    QStringList sources;
    for (const QString &n : names)
        sources << folder + QLatin1Char('/') + n;
    sources << folder + QStringLiteral("/bad\\377\\376name.ts");
    const auto taskOf = [&](const QString &source) {
        for (const TaskOnDisk &t : tasksIn(x))
            if (t.source == source)
                return t;
        return TaskOnDisk {};
    };
    const bool ended = x.waitFor(
        [&] {
            return std::all_of(sources.begin(), sources.end(), [&](const QString &s) {
                const TaskOnDisk t = taskOf(s);
                return !t.file.isEmpty() && finished(t.report);
            });
        },
        kRunMs);
    QString seen;
    for (const TaskOnDisk &t : tasksIn(x))
        seen += t.source + QLatin1Char(' ');
    EXPECT_TRUE(ended) << "tasks of: " << seen.toStdString();
    EXPECT_EQ(x.terminate(), 0);

    const auto lastLine = [&](const QString &source) {
        const std::vector<Status> lines = statusLines(taskOf(source).report);
        return lines.empty() ? QString() : lines.back().report;
    };
    for (const QString &s : sources) {
        SCOPED_TRACE(s.toStdString());
        const TaskOnDisk t = taskOf(s);
        ASSERT_FALSE(t.file.isEmpty());
        const std::vector<Status> lines = statusLines(t.report);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().status, QStringLiteral("Failed")) << dump(lines);
        EXPECT_TRUE(lines.back().report.startsWith(QLatin1String("Error: "))) << dump(lines);
    }
    EXPECT_EQ(tasksIn(x).size(), size_t(sources.size())) << "one task per dropped file";
    EXPECT_EQ(lastLine(folder + QStringLiteral("/empty.mxf")), QStringLiteral("Error: File %1 is empty.").arg(sources[0]));
    EXPECT_EQ(lastLine(sources[4]),
        QStringLiteral("Error: The name of file %1 is not valid text (UTF-8). Rename the file to import it.")
            .arg(sources[4]));
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// Task files another program wrote: a 16-bit TIFF sequence encoded to 2K
// X'Y'Z' JPEG 2000, and a cinema picture track of another writer re-wrapped.
TEST(MainJob, WrittenTasksBecomeCinemaClips)
{
    Executor x;
    ASSERT_TRUE(x.init());
    const struct Case {
        const char *name;
        std::function<QString(const QString &)> make;
        SourceKind kind;
        DcpExpectation expect;
    } cases[] = {
        { "TIFF sequence", [](const QString &dir) { return tiffSequence(dir + QStringLiteral("/tiff"), 5); },
            SourceKind::PictureFolder, { 5, true, false, QStringLiteral("xyz12le") } },
        { "picture track of another writer",
            [](const QString &dir) { return otherWriterPictureTrack(dir + QStringLiteral("/track"), 5); },
            SourceKind::CinemaTrack, { 5, true, false, QStringLiteral("xyz12le") } },
    };
    std::vector<TaskOnDisk> tasks;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = c.make(x.root());
        ASSERT_FALSE(source.isEmpty());
        QString error;
        const QString file = writeImportTask(x, source, QStringLiteral("Default JP2K 250Mbps"),
            QStringLiteral("Reel%1").arg(tasks.size() + 1), newUuid(), c.kind, &error);
        ASSERT_FALSE(file.isEmpty()) << error.toStdString();
        tasks.push_back(readTask(file));
        ASSERT_FALSE(tasks.back().file.isEmpty());
    }
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor(
        [&] {
            return std::all_of(tasks.begin(), tasks.end(), [](const TaskOnDisk &t) { return finished(t.report); });
        },
        kRunMs));
    EXPECT_EQ(x.terminate(), 0);

    for (size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::vector<Status> lines = statusLines(tasks[i].report);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().status.startsWith(QLatin1String("Done"))) << dump(lines);
        const QString folder = expectClipInDatabase(x.db(), tasks[i].uuid);
        ASSERT_FALSE(folder.isEmpty());
        expectDcpClip(folder, cases[i].expect);
    }
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// A small H.264 movie for the H.264 cinema profile, whose coder takes HD
// pictures: its pictures are scaled (and padded) to the clip's size before
// coding, so the import ends "Done" with a picture track of that size that
// FFmpeg decodes without a complaint; the program then ends on SIGTERM
// with 0 and leaves nothing unfreed.
TEST(MainJob, SmallH264MovieImportEndsWithNothingLeft)
{
    Executor x;
    ASSERT_TRUE(x.init());
    const QString movie = h264Movie(x.root() + QStringLiteral("/Small.mov"), 6, QStringLiteral("320x240"));
    ASSERT_FALSE(movie.isEmpty());
    QString error;
    const TaskOnDisk t = readTask(writeImportTask(
        x, movie, QStringLiteral("Default H264"), QStringLiteral("Small"), newUuid(), SourceKind::File, &error));
    ASSERT_FALSE(t.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor([&] { return finished(t.report); }, kRunMs)) << dump(statusLines(t.report));
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());

    expectProgressThenDone(statusLines(t.report));
    const QString folder = expectClipInDatabase(x.db(), t.uuid);
    ASSERT_FALSE(folder.isEmpty());
    expectDcpClip(folder, { 6, false, true, QStringLiteral("yuv420p") });
    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, folder));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.video_width, 1920);
    EXPECT_EQ(m.video_height, 1080);
    const QString video = folder + QLatin1Char('/') + m.video_path;
    EXPECT_EQ(probe(video, { QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                             QStringLiteral("stream=codec_name,width,height"), QStringLiteral("-of"), QStringLiteral("csv=p=0") })
                  .toStdString(),
        QStringLiteral("h264,%1,%2").arg(m.video_width).arg(m.video_height).toStdString());
    // Every picture decodes, and FFmpeg says nothing while decoding them.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), video,
                                               QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    EXPECT_EQ(ffmpeg.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(ffmpeg.readAllStandardError()).toStdString(), std::string());
}

} // namespace

} // namespace mainjob_test_unit
