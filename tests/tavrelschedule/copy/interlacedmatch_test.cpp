// An interlaced clip imported by the conversion worker and the same
// pictures converted from a raw container by the copy worker count the same
// pictures and last as long.

#include "essencefixture_copy.h"
#include "../executorwindow.h"

#include "copy/copythread.h"
#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "convert/convertthread.h"
#include "settings/fileops.h"
#include "settings/profile.h"
#include "settings/settings.h"
#include "shell/mainwindow.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace interlacedmatch_test_unit {

using namespace essencecopytest;

namespace {

// Runs the same six interlaced pictures through two workers and compares the results. A generated
// transport stream is imported through the executor, and the fields of the imported track are then
// wrapped again as a raw container with a frame index. CCopyThread converts that container, so the
// field data going into both tracks is the same and differences in count or duration come from the
// conversion. The import must succeed first, because its track and its record are the input of the
// second half.
const QString kUuid = QStringLiteral("3e7d2c1b-9a8f-4b6e-8d5c-4f3e2a1b0c9e");

// Imports `source` into a new database of `dbType`; the clip's folder, or
// empty with a failure recorded.
QString importClip(const QString &root, const QString &source, const QString &dbType, const QString &codec)
{
    // The database folder, its work folders and the type file are prepared before the import job
    // is built.
    const QString db = root + QStringLiteral("/DB");
    QDir().mkpath(db);
    createWorkFolders(db);
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    writer.writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), dbType, -1);
    QString deviceType = dbType;
    QString family = codec;
    CProfile profile(deviceType, family);
    CMySource job(source, &profile, 0, dbType, nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    if (!job.analyse(QString(), true, 0)) {
        // Failures are recorded with ADD_FAILURE because the fatal ASSERT macros can't be used in
        // a function that returns a value. The caller has to check for the empty string and stop.
        ADD_FAILURE() << job.errorText.toStdString();
        return QString();
    }
    CFullTask full;
    QString error;
    if (!tavrel::test::readBackTask(job, root, db, kUuid, full, error)) {
        ADD_FAILURE() << error.toStdString();
        return QString();
    }
    if (!tavrel::test::runOnTheExecutor(full, db, kUuid)) {
        ADD_FAILURE() << "import did not run";
        return QString();
    }
    // The folder name is built from kUuid, so the same constant must be passed to both task calls
    // above.
    return db + QStringLiteral("/Clip-") + kUuid;
}

TEST(InterlacedClip, ImportAndContainerConversionAgree)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.ts"));
    // The source offers 0.4 s at 25 frames per second, which is ten pictures, and the frame limit
    // cuts that to six. The flags ask for interlaced motion and transform coding with the top
    // field first.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=1920x1080:rate=25:duration=0.4"), QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("sine=sample_rate=48000:duration=0.4"), QStringLiteral("-ac"),
        QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-c:v"),
        QStringLiteral("mpeg2video"), QStringLiteral("-flags"), QStringLiteral("+ilme+ildct"),
        QStringLiteral("-top"), QStringLiteral("1"), QStringLiteral("-frames:v"), QStringLiteral("6"),
        QStringLiteral("-f"), QStringLiteral("mpegts"), source }));
    const QString folder = importClip(dir.path(), source, QStringLiteral("Z4_HD"), QStringLiteral("JPEG 2000"));
    ASSERT_FALSE(folder.isEmpty());
    myCDB imported;
    ASSERT_TRUE(imported.loadFolder(4, folder)) << tavrel::test::readAll(dir.filePath(QStringLiteral("task.txt"))).toStdString();
    // A reference into the loaded record, so imported must stay alive as long as im is used.
    const KrvMedia &im = imported.m_entry.m_media;
    const Track importedTrack = readPictures(folder + QLatin1Char('/') + im.video_path);
    ASSERT_TRUE(importedTrack.ok);
    ASSERT_EQ(im.stream_type, 10);
    // The same fields in a raw container: an 8-byte header before each
    // field, the first field's size in the index.
    ASSERT_EQ(importedTrack.frames.size() % 2, 0u);
    std::vector<QByteArray> frames;
    std::vector<quint32> firstFields;
    // Field i is the first and i + 1 the second of one picture. Testing i + 1 against the size
    // keeps the second access inside the vector.
    for (size_t i = 0; i + 1 < importedTrack.frames.size(); i += 2) {
        const QByteArray header(8, char(0xF0));
        frames.push_back(header + importedTrack.frames[i] + header + importedTrack.frames[i + 1]);
        // The size covers the header as well: a first field of 1000 bytes is entered as 1008, the
        // position of the second header.
        firstFields.push_back(quint32(8 + importedTrack.frames[i].size()));
    }
    const QString container = dir.filePath(QStringLiteral("CLIP.MJ2"));
    std::vector<Entry> entries = writeContainer(container, frames);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].firstField = firstFields[i];
    ASSERT_TRUE(writeIndex(container + QStringLiteral(".vid.idx"), entries));
    copytest::Job job;
    copytest::RecordingWindow window;
    CCopyThread worker;
    worker.setParentWindow(&window);
    worker.setFullTask(&job.full);
    worker.m_totalSize = 1 << 30;
    // Starting from the imported record keeps standard and rate the same on both sides. The type
    // and the last frame number are then set for the container, whose six frames give 5.
    KrvMedia converted = im;
    converted.stream_type = 13;
    converted.video_frames = int(frames.size()) - 1;
    const QString dest = dir.filePath(QStringLiteral("clip.vid.mxf"));
    ASSERT_EQ(worker.convertVideoIndex(container, dest, &converted), 1);
    const Track convertedTrack = readPictures(dest);
    ASSERT_TRUE(convertedTrack.ok);
    // The dropped headers and the split by first-field size must restore the imported fields
    // exactly, in their order.
    EXPECT_EQ(convertedTrack.frames, importedTrack.frames);
    EXPECT_EQ(converted.video_frames, im.video_frames);
    EXPECT_EQ(convertedTrack.duration, importedTrack.duration);
    // One edit unit per field in both, six pictures.
    EXPECT_EQ(importedTrack.duration, 12u);
    EXPECT_EQ(im.video_frames, 5);
}

} // namespace

} // namespace interlacedmatch_test_unit
