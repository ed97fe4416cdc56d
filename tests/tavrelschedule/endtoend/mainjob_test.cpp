// The main job through the real program: files dropped into the drop-in
// folders of the default cinema database, and task files another program
// wrote, become clips that other readers can use.

#include "checks.h"
#include "harness.h"
#include "media.h"

#include "settings/settings.h"
#include "tasks/dropin.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <functional>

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

} // namespace

} // namespace mainjob_test_unit
