// A Korvel clip as the import writes it, with B pictures in its frame
// index, exported as an MPEG program stream and read back by FFmpeg: every
// picture is shown once, one frame after the other.

#include "cvb_job.h"
#include "describedinput.h"

#include "../export/exportfixture.h"
#include "../mediafile/essencefixture.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <sstream>

namespace korvelexport_test_unit {

namespace
{

class KorvelExport : public exporttest::ExportTest
{
protected:
    // Imports an MPEG-2 transport stream of `frames` pictures at 25 a second
    // with two B pictures between references into a Korvel clip; the clip's
    // folder.
    QString importedClip(cvB_test::Job &job, int frames)
    {
        const QString source = job.dir.path() + QStringLiteral("/source.ts");
        const QString seconds = QString::number(frames / 25.0, 'f', 2);
        if (!tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc=size=320x240:rate=25:duration=%1").arg(seconds), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("mp2"),
                QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-g"), QStringLiteral("12"),
                QStringLiteral("-bf"), QStringLiteral("2"), QStringLiteral("-frames:v"), QString::number(frames),
                source }))
            return QString();
        cvB_test::prepareImportTask(job, "Korvel", "MPEG2");
        job.task->job.profile.m_gop = QStringLiteral("Single Pass Closed GOP");
        job.addInput(cvB_test::describedInputAt25(source));
        auto engine = job.engine();
        if (!engine->startImport())
            return QString();
        // into a database folder, the import's files as they are
        myCDB imported;
        if (!imported.loadFolder(4, job.work()))
            return QString();
        QList<QPair<QString, QByteArray>> files;
        for (const QString &name : QDir(job.work()).entryList(QDir::Files))
            if (name != QLatin1String("content.dbc"))
                files << qMakePair(name, tavrel::test::readAll(job.work() + QLatin1Char('/') + name));
        return makeClip(imported.m_entry.m_media, files);
    }
};

// Presentation times of the pictures ffprobe decodes from `path`, in
// 90 kHz ticks.
std::vector<long long> pictureTimes(const QString &path)
{
    std::vector<long long> out;
    std::istringstream in(essencetest::run("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp -of csv=p=0 "
        + essencetest::sh(path)));
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == ',')
            line.pop_back();
        if (line.empty())
            continue;
        // a missing time ("N/A") or a message counts as no time at all
        const bool number = line.find_first_not_of("-0123456789") == std::string::npos;
        out.push_back(number ? std::stoll(line) : -1);
        if (!number)
            ADD_FAILURE() << line;
    }
    return out;
}

TEST_F(KorvelExport, MpegFileShowsEveryPictureOfTheImportedIndexInTurn)
{
    cvB_test::Job job(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    const int frames = 50;
    const QString clip = importedClip(job, frames);
    ASSERT_FALSE(clip.isEmpty());

    // The import's index holds B pictures: reorder count -1.
    const QByteArray index = tavrel::test::readAll(job.work() + QStringLiteral("/Clip.m2v.idx"));
    ASSERT_EQ(index.size(), 512 + frames * 24);
    int bPictures = 0;
    for (int n = 0; n < frames; ++n)
        bPictures += qint8(index[512 + n * 24 + 19]) == -1 ? 1 : 0;
    ASSERT_GT(bPictures, 0) << "the clip should hold B pictures";

    const QString dest = out + QStringLiteral("/clip.mpg");
    task(QStringLiteral("Mpeg file"), { clip }, dest);
    runNow();
    const exporttest::ReportLine l = lastLine();
    ASSERT_EQ(l.status, "Done") << l.report.toStdString();

    // Sorted, the presentation times step by one frame (3600 ticks) from
    // the first: no picture late, none twice.
    std::vector<long long> pts = pictureTimes(dest);
    ASSERT_EQ(pts.size(), size_t(frames));
    std::sort(pts.begin(), pts.end());
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_EQ(pts[i] - pts[i - 1], 3600) << i;
    // and FFmpeg decodes every picture without a word
    const std::string decoded = essencetest::run("ffmpeg -nostdin -v error -i " + essencetest::sh(dest)
        + " -map 0:v -f framemd5 - 2>&1 | grep -vc '^#'");
    EXPECT_EQ(std::atoi(decoded.c_str()), frames) << decoded;
    const std::string messages = essencetest::run("ffmpeg -nostdin -v error -i " + essencetest::sh(dest)
        + " -f null - 2>&1");
    EXPECT_EQ(messages, "");
}

} // namespace

} // namespace korvelexport_test_unit
