// The other workers once each through the real program, from task files
// the task writer made: a clip of the database exported as a package, and
// a database clip added to the database as a new clip by the copy worker.

#include "checks.h"
#include "harness.h"
#include "media.h"

#include "clipdb/cdb.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using namespace e2e;

constexpr int kRunMs = 900000;

bool finished(const QString &report)
{
    return lastStatusIs(report, QStringLiteral("Done")) || lastStatusIs(report, QStringLiteral("Failed"))
        || lastStatusIs(report, QStringLiteral("Cancelled"));
}

TEST(Workers, PackageExportAndDatabaseClipAdd)
{
    Executor x;
    ASSERT_TRUE(x.init());
    const QString movie = h264Movie(x.root() + QStringLiteral("/show.mov"), 6);
    ASSERT_FALSE(movie.isEmpty());
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    const TaskOnDisk import = readTask(writeImportTask(
        x, movie, QStringLiteral("Default H264"), QStringLiteral("Show"), uuid, SourceKind::File, &error));
    ASSERT_FALSE(import.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor([&] { return finished(import.report); }, kRunMs));
    ASSERT_TRUE(lastStatusIs(import.report, QStringLiteral("Done"))) << dump(statusLines(import.report));
    const QString clip = expectClipInDatabase(x.db(), uuid);
    ASSERT_FALSE(clip.isEmpty());

    // The package export: the clip's package files, byte for byte, in a
    // folder of the target named after the clip.
    const QString out = x.root() + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(out));
    const TaskOnDisk exported = readTask(writeExportTask(x, clip, QStringLiteral("Digital Cinema Package"), out, &error));
    ASSERT_FALSE(exported.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.waitFor([&] { return finished(exported.report); }, kRunMs));
    const std::vector<Status> lines = statusLines(exported.report);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Done")) << dump(lines);
    QStringList package = QDir(clip).entryList({ QStringLiteral("*.mxf"), QStringLiteral("CPL_*.xml"),
                                                   QStringLiteral("PKL_*.xml"), QStringLiteral("ASSETMAP"),
                                                   QStringLiteral("VOLINDEX") },
        QDir::Files, QDir::Name);
    const QString folder = out + QStringLiteral("/Show");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), package);
    for (const QString &name : package)
        EXPECT_TRUE(tavrel::test::readAll(folder + QLatin1Char('/') + name)
            == tavrel::test::readAll(clip + QLatin1Char('/') + name))
            << name.toStdString();
    EXPECT_EQ(schemaErrors(onlyFile(folder, QStringLiteral("PKL_*.xml")), QStringLiteral("SMPTE-429-8-2006-PKL.xsd"))
                  .toStdString(),
        std::string());

    // The clip added again from its content.dbc under a new title and UUID:
    // a second clip of the same pictures and sound.
    const QString copyUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const TaskOnDisk added = readTask(writeImportTask(x, clip + QStringLiteral("/content.dbc"),
        QStringLiteral("Default H264"), QStringLiteral("ShowCopy"), copyUuid, SourceKind::File, &error));
    ASSERT_FALSE(added.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.waitFor([&] { return finished(added.report); }, kRunMs));
    EXPECT_TRUE(lastStatusIs(added.report, QStringLiteral("Done"))) << dump(statusLines(added.report));
    const QString copy = expectClipInDatabase(x.db(), copyUuid);
    ASSERT_FALSE(copy.isEmpty());
    myCDB original, second;
    ASSERT_TRUE(original.loadFolder(4, clip));
    ASSERT_TRUE(second.loadFolder(4, copy));
    EXPECT_EQ(second.m_entry.m_media.video_frames, original.m_entry.m_media.video_frames);
    EXPECT_EQ(second.m_entry.m_media.audio_frames, original.m_entry.m_media.audio_frames);
    EXPECT_EQ(decodedFrames(copy + QLatin1Char('/') + second.m_entry.m_media.video_path, false), 6);
    // The original clip is still whole.
    expectDcpClip(clip, { 6, false, true, QString() });

    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

} // namespace
