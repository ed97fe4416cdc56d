// Picture folders into the cinema database: 16-bit TIFF, 10-bit DPX and
// PNG folders whose tasks the transfer program's task writer wrote import
// under the JPEG 2000 and the MPEG-2 cinema profiles; a task whose
// hand-written source block gives the pictures no size is refused with a
// report that says so.

#include "checks.h"
#include "harness.h"

#include "clipdb/cdb.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

namespace picturefolders_test_unit {

namespace {

using namespace e2e;

constexpr int kPictures = 6;

struct Folder {
    const char *kind, *extension, *pixelFormat;
};
const Folder kTiff16 { "16-bit TIFF", "tif", "rgb48le" };
const Folder kDpx10 { "10-bit DPX", "dpx", "gbrp10le" };
const Folder kPng { "PNG", "png", "rgb24" };

// Six 320x240 test pictures in `folder`, numbered from 1; the first one's
// path.
QString makePictures(const QString &folder, const Folder &f)
{
    QDir().mkpath(folder);
    const QString pattern = folder + QStringLiteral("/pic_%05d.") + QLatin1String(f.extension);
    if (!tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=320x240:rate=24"), QStringLiteral("-frames:v"), QString::number(kPictures),
            QStringLiteral("-pix_fmt"), QLatin1String(f.pixelFormat), pattern }))
        return QString();
    const QString first = folder + QStringLiteral("/pic_00001.") + QLatin1String(f.extension);
    // The pictures are of the kind the case names.
    const QByteArray format = probe(first, { QStringLiteral("-show_entries"), QStringLiteral("stream=pix_fmt"),
        QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1") });
    return format == f.pixelFormat ? first : QString();
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct ImportCase {
    Folder folder;
    const char *profile;
    bool jpeg2000;
};

// Each folder ends "Done" in a clip of its six pictures; decoded by FFmpeg
// and brought back to the pictures' size, each is its source picture in
// luma (34 to 47 dB).
TEST(PictureFolderImport, TasksOfTheTransferProgramImportUnderBothProfiles)
{
    Executor x;
    ASSERT_TRUE(x.init());
    const ImportCase cases[] = {
        { kTiff16, "Default JP2K 250Mbps", true },
        { kDpx10, "Default JP2K 250Mbps", true },
        { kPng, "Default JP2K 250Mbps", true },
        { kTiff16, "Default MPEG2", false },
        { kDpx10, "Default MPEG2", false },
        { kPng, "Default MPEG2", false },
    };
    std::vector<TaskOnDisk> tasks;
    std::vector<QString> firsts;
    for (const ImportCase &c : cases) {
        SCOPED_TRACE(std::string(c.folder.kind) + ", " + c.profile);
        const QString first =
            makePictures(x.root() + QStringLiteral("/Reel%1").arg(tasks.size() + 1), c.folder);
        ASSERT_FALSE(first.isEmpty());
        QString error;
        const QString file = writeImportTask(x, first, QLatin1String(c.profile),
            QStringLiteral("Reel%1").arg(tasks.size() + 1), newUuid(), SourceKind::PictureFolder, &error);
        ASSERT_FALSE(file.isEmpty()) << error.toStdString();
        tasks.push_back(readTask(file));
        ASSERT_FALSE(tasks.back().file.isEmpty());
        firsts.push_back(first);
    }
    ASSERT_TRUE(runUntilFinished(x, tasks));

    for (size_t i = 0; i < tasks.size(); ++i) {
        const ImportCase &c = cases[i];
        SCOPED_TRACE(std::string(c.folder.kind) + ", " + c.profile);
        expectProgressThenDone(statusLines(tasks[i].report));
        const QString folder = expectClipInDatabase(x.db(), tasks[i].uuid);
        ASSERT_FALSE(folder.isEmpty());
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, folder));
        const KrvMedia &m = clip.m_entry.m_media;
        const QString video = folder + QLatin1Char('/') + m.video_path;
        EXPECT_EQ(decodedFrames(video, c.jpeg2000), kPictures);
        // The 4:3 pictures fill the clip's height, centred on its width.
        const int active = m.video_height * 4 / 3;
        ASSERT_LE(active, m.video_width);
        QStringList inputs;
        if (c.jpeg2000)
            inputs << QStringLiteral("-c:v") << QStringLiteral("libopenjpeg");
        inputs << QStringLiteral("-i") << video << QStringLiteral("-framerate") << QStringLiteral("24")
               << QStringLiteral("-i")
               << QFileInfo(firsts[i]).absolutePath() + QStringLiteral("/pic_%05d.") + QLatin1String(c.folder.extension);
        const std::vector<QMap<QString, double>> pictures = planePsnr(inputs,
            QStringLiteral("[0:v]crop=%1:%2:%3:0,scale=320:240:flags=area,format=gray[a];[1:v]format=gray[b]")
                .arg(active)
                .arg(m.video_height)
                .arg((m.video_width - active) / 2));
        ASSERT_EQ(pictures.size(), size_t(kPictures));
        for (size_t n = 0; n < pictures.size(); ++n)
            EXPECT_GT(pictures[n].value(QStringLiteral("y")), 30.0) << "picture " << n;
    }
}

// The source block of a picture folder as a user writes it by hand: the
// folder and its numbering, the given scale (-1 for none) and no stream
// list, so no size of the pictures.
QByteArray handWrittenBlock(const QString &first, int scaleWidth, int scaleHeight, int padLeft)
{
    const QString folder = QFileInfo(first).absolutePath();
    const QString last =
        QString(first).replace(QStringLiteral("00001"), QStringLiteral("%1").arg(kPictures, 5, 10, QLatin1Char('0')));
    const QStringList lines {
        QStringLiteral("<SOURCE>"),
        QStringLiteral("<FILE>%1</FILE>").arg(folder),
        QStringLiteral("<BASEFILE>%1</BASEFILE>").arg(QFileInfo(folder).fileName()),
        QStringLiteral("<LOCATION>%1</LOCATION>").arg(QFileInfo(folder).absolutePath()),
        QStringLiteral("<TYPE>Picture folder</TYPE>"),
        QStringLiteral("<IMAGE_SEQUENCE_OPTION>"),
        QStringLiteral("<FIRST_PICTURE_FILENAME>%1</FIRST_PICTURE_FILENAME>").arg(first),
        QStringLiteral("<FIRST_PICTURE_NUMBER>1</FIRST_PICTURE_NUMBER>"),
        QStringLiteral("<FIRST_PICTURE_POS_DIGIT>%1</FIRST_PICTURE_POS_DIGIT>").arg(first.lastIndexOf(QStringLiteral("00001"))),
        QStringLiteral("<LAST_PICTURE_FILENAME>%1</LAST_PICTURE_FILENAME>").arg(last),
        QStringLiteral("<LAST_PICTURE_NUMBER>%1</LAST_PICTURE_NUMBER>").arg(kPictures),
        QStringLiteral("<PICTURE_NB_DIGIT>5</PICTURE_NB_DIGIT>"),
        QStringLiteral("<PICTURE_COUNT>%1</PICTURE_COUNT>").arg(kPictures),
        QStringLiteral("</IMAGE_SEQUENCE_OPTION>"),
        QStringLiteral("<SCALE>"),
        QStringLiteral("<WIDTH>%1</WIDTH>").arg(scaleWidth),
        QStringLiteral("<HEIGHT>%1</HEIGHT>").arg(scaleHeight),
        QStringLiteral("</SCALE>"),
        QStringLiteral("<CROP>"),
        QStringLiteral("<LEFT>0</LEFT>"),
        QStringLiteral("<TOP>0</TOP>"),
        QStringLiteral("</CROP>"),
        QStringLiteral("<PAD>"),
        QStringLiteral("<LEFT>%1</LEFT>").arg(padLeft),
        QStringLiteral("<TOP>0</TOP>"),
        QStringLiteral("</PAD>"),
        QStringLiteral("</SOURCE>"),
    };
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1();
}

struct HandWrittenCase {
    const char *name;
    Folder folder;
    const char *profile;
    int scaleWidth, scaleHeight, padLeft;
};

// A task the task writer wrote for the folder, its source block then
// replaced by a hand-written one: the run fails at once, its last report
// line naming the missing size, whatever the pictures and the profile.
TEST(PictureFolderImport, HandWrittenBlockWithoutPictureSizeIsRefusedForIt)
{
    Executor x;
    ASSERT_TRUE(x.init());
    const HandWrittenCase cases[] = {
        { "16-bit TIFF, JP2K, no scale", kTiff16, "Default JP2K 250Mbps", -1, -1, 0 },
        { "16-bit TIFF, MPEG-2, no scale", kTiff16, "Default MPEG2", -1, -1, 0 },
        { "16-bit TIFF, MPEG-2, scaled", kTiff16, "Default MPEG2", 1440, 1080, 240 },
        { "10-bit DPX, JP2K, no scale", kDpx10, "Default JP2K 250Mbps", -1, -1, 0 },
        { "PNG, MPEG-2, no scale", kPng, "Default MPEG2", -1, -1, 0 },
    };
    std::vector<TaskOnDisk> tasks;
    std::vector<QString> folders;
    for (const HandWrittenCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString first = makePictures(x.root() + QStringLiteral("/Reel%1").arg(tasks.size() + 1), c.folder);
        ASSERT_FALSE(first.isEmpty());
        QString error;
        const QString file = writeImportTask(x, first, QLatin1String(c.profile),
            QStringLiteral("Reel%1").arg(tasks.size() + 1), newUuid(), SourceKind::PictureFolder, &error);
        ASSERT_FALSE(file.isEmpty()) << error.toStdString();
        QByteArray bytes = tavrel::test::readAll(file);
        const qsizetype from = bytes.indexOf("<SOURCE>");
        const qsizetype to = bytes.indexOf("</SOURCE>\r\n");
        ASSERT_TRUE(from > 0 && to > from) << bytes.toStdString();
        bytes.replace(from, to + 11 - from, handWrittenBlock(first, c.scaleWidth, c.scaleHeight, c.padLeft));
        ASSERT_TRUE(tavrel::test::writeAll(file, bytes));
        tasks.push_back(readTask(file));
        ASSERT_FALSE(tasks.back().file.isEmpty());
        folders.push_back(QFileInfo(first).absolutePath());
    }
    ASSERT_TRUE(runUntilFinished(x, tasks));

    for (size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::vector<Status> lines = statusLines(tasks[i].report);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().status.toStdString(), std::string("Failed")) << dump(lines);
        EXPECT_EQ(lines.back().report.toStdString(),
            QStringLiteral("Error: The task gives no picture size for picture folder %1.").arg(folders[i]).toStdString())
            << dump(lines);
        EXPECT_FALSE(tavrel::test::readAll(x.db() + QStringLiteral("/db_content.xml")).contains(tasks[i].uuid.toLatin1()));
    }
}

} // namespace

} // namespace picturefolders_test_unit
