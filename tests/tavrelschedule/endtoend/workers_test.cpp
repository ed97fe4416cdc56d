// The other workers once each through the real program, from task files
// the task writer made: a clip of the database exported as a package, and
// a database clip added to the database as a new clip by the copy worker.

#include "checks.h"
#include "harness.h"
#include "media.h"

#include "clipdb/cdb.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <unistd.h>

#include <gtest/gtest.h>

namespace workers_test_unit {

namespace {

using namespace e2e;

TEST(Workers, PackageExport)
{
    Executor x;
    ASSERT_TRUE(x.init());
    QString uuid;
    const QString clip = importedClip(x, QStringLiteral("Show"), uuid);
    ASSERT_FALSE(clip.isEmpty());
    QString error;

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
    myCDB original;
    ASSERT_TRUE(original.loadFolder(4, clip));
    expectValidPackage(folder, original.m_entry.m_media.packaging_format != 0);
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// Task files another program or a user left: an import copied under a name
// whose bytes are no text runs as any other; exports to a folder that is
// no database go into that folder, and one whose title is a whole path,
// which such a task may not name, ends in a report that says so.
TEST(Workers, TaskFilesOfOddNamesAndExportsToAPlainFolder)
{
    Executor x;
    ASSERT_TRUE(x.init());
    const QString movie = h264Movie(x.root() + QStringLiteral("/Odd.mov"), 6);
    ASSERT_FALSE(movie.isEmpty());
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    const QString written = writeImportTask(x, movie, QStringLiteral("Default H264"), QStringLiteral("Odd"), uuid,
        SourceKind::File, &error);
    ASSERT_FALSE(written.isEmpty()) << error.toStdString();
    const TaskOnDisk import = readTask(written);
    const QByteArray odd = QFile::encodeName(x.tasksFolder()) + "/task\xff\xfe.xml";
    // The temporary folder cannot name it to remove it, should it stay.
    const std::unique_ptr<const QByteArray, void (*)(const QByteArray *)> removeOdd(
        &odd, [](const QByteArray *p) { ::unlink(p->constData()); });
    ASSERT_EQ(::rename(QFile::encodeName(written).constData(), odd.constData()), 0);
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor([&] { return finished(import.report); }, kRunMs));
    EXPECT_TRUE(lastStatusIs(import.report, QStringLiteral("Done"))) << dump(statusLines(import.report));
    // It runs under its name as text, which every program can open.
    EXPECT_NE(::access(odd.constData(), F_OK), 0);
    EXPECT_EQ(readTask(x.tasksFolder() + QStringLiteral("/task\\377\\376.xml")).uuid, uuid);
    ASSERT_TRUE(x.waitForClipListed(uuid, kRunMs));
    const QString clip = expectClipInDatabase(x.db(), uuid);
    ASSERT_FALSE(clip.isEmpty());

    // The destination, as every package export's, is a folder that exists.
    const QString folder = x.root() + QStringLiteral("/exports");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/good")));
    const TaskOnDisk plain = readTask(
        writeExportTask(x, clip, QStringLiteral("Digital Cinema Package"), QStringLiteral("good"), &error, folder));
    ASSERT_FALSE(plain.file.isEmpty()) << error.toStdString();
    const QString whole = writeExportTask(
        x, clip, QStringLiteral("Digital Cinema Package"), x.root() + QStringLiteral("/elsewhere"), &error, folder);
    ASSERT_FALSE(whole.isEmpty()) << error.toStdString();
    const QString refused = refusalReport(whole);
    ASSERT_TRUE(x.waitFor([&] { return finished(plain.report) && finished(refused); }, kRunMs));
    EXPECT_TRUE(lastStatusIs(plain.report, QStringLiteral("Done"))) << dump(statusLines(plain.report));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/good/Odd/VOLINDEX")));
    const std::vector<Status> lines = statusLines(refused);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed"));
    EXPECT_EQ(lines.back().report, QStringLiteral("Error: Invalid title %1/elsewhere").arg(x.root()));
    EXPECT_FALSE(QFileInfo::exists(x.root() + QStringLiteral("/elsewhere")));
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

TEST(Workers, DatabaseClipAdd)
{
    Executor x;
    ASSERT_TRUE(x.init());
    QString uuid;
    const QString clip = importedClip(x, QStringLiteral("Show"), uuid);
    ASSERT_FALSE(clip.isEmpty());
    QString error;

    // The clip added again from its content.dbc under a new title and UUID:
    // a second clip of the same pictures and sound.
    const QString copyUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const TaskOnDisk added = readTask(writeImportTask(x, clip + QStringLiteral("/content.dbc"),
        QStringLiteral("Default H264"), QStringLiteral("ShowCopy"), copyUuid, SourceKind::File, &error));
    ASSERT_FALSE(added.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.waitFor([&] { return finished(added.report); }, kRunMs));
    ASSERT_TRUE(lastStatusIs(added.report, QStringLiteral("Done"))) << dump(statusLines(added.report));
    EXPECT_TRUE(x.waitForClipListed(copyUuid, kRunMs));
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

// The sound of a Windows Media file dubbed onto a clip: the clip's sound
// track is new, as long as its pictures, and the package names its digest.
TEST(Workers, AudioDubWithWindowsMediaSound)
{
    Executor x;
    ASSERT_TRUE(x.init());
    QString uuid;
    const QString clip = importedClip(x, QStringLiteral("Dubbed"), uuid);
    ASSERT_FALSE(clip.isEmpty());
    myCDB before;
    ASSERT_TRUE(before.loadFolder(4, clip));
    const QByteArray oldSound = sha1Base64(clip + QLatin1Char('/') + before.m_entry.m_media.audio_path);
    const QString wmv = windowsMedia(x.root() + QStringLiteral("/voice.wmv"), 1.0);
    ASSERT_FALSE(wmv.isEmpty());
    QString error;
    const TaskOnDisk dub = readTask(writeAudioDubTask(x, clip, wmv, &error));
    ASSERT_FALSE(dub.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.waitFor([&] { return finished(dub.report); }, kRunMs)) << dump(statusLines(dub.report));
    const std::vector<Status> lines = statusLines(dub.report);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().status.startsWith(QLatin1String("Done"))) << dump(lines);
    // The database is read once the program has let it go.
    EXPECT_EQ(x.terminate(), 0);

    const QString folder = expectClipInDatabase(x.db(), uuid);
    ASSERT_FALSE(folder.isEmpty());
    myCDB after;
    ASSERT_TRUE(after.loadFolder(4, folder));
    const QString sound = folder + QLatin1Char('/') + after.m_entry.m_media.audio_path;
    EXPECT_NE(sha1Base64(sound), oldSound) << "the sound track was not replaced";
    expectDcpClip(folder, { 6, false, true, QString() });
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

} // namespace

} // namespace workers_test_unit
