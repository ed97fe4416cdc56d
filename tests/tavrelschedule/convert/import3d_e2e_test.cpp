// Two inputs, a left and a right eye made by FFmpeg, opened by the engine's
// own readers and run through the two-input frame loop into one picture
// track, which FFmpeg reads back: pictures alternate left and right, and
// every picture of both sources is there.

#include "cvb_job.h"

#include "settings/report.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
}

namespace imE_e2e
{

using namespace cvB_test;

// An input describing every stream FFmpeg finds, each selected.
CMyInputSource *describedInput(const QString &path)
{
    auto *input = new CMyInputSource(path, false, QString());
    input->file = path;
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) == 0) {
        avformat_find_stream_info(ctx, nullptr);
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVCodecParameters *par = ctx->streams[i]->codecpar;
            SourceStream s;
            s.index = int(i);
            s.selected = true;
            s.desc = QStringLiteral("stream %1").arg(i);
            if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                s.type = QStringLiteral("Video");
                s.videoCodecId = par->codec_id;
                input->clip.m_entry.m_media.video_width = par->width;
                input->clip.m_entry.m_media.video_height = par->height;
                input->scaleWidth = par->width;
                input->scaleHeight = par->height;
            }
            input->streams.push_back(s);
        }
        avformat_close_input(&ctx);
    }
    return input;
}

// `frames` pictures of 1080 24p H.264 in a QuickTime file, each eye its own
// colour.
QString makeEye(const QString &dir, const QString &name, const QString &colour, int frames)
{
    const QString path = dir + QLatin1Char('/') + name;
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=c=%1:size=1920x1080:rate=24").arg(colour), QStringLiteral("-frames:v"), QString::number(frames),
        QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("4"),
        QStringLiteral("-bf"), QStringLiteral("0"), path });
    return ok ? path : QString();
}

// The MD5 of each picture packet of a file's video stream, in order.
QList<QByteArray> packetHashes(const QString &path)
{
    const QByteArray out = runTool(QStringLiteral("ffmpeg"), { QStringLiteral("-v"), QStringLiteral("error"),
        QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-c"),
        QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-") });
    QList<QByteArray> hashes;
    for (const QByteArray &line : out.split('\n'))
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            hashes << line.split(',').last().trimmed();
    return hashes;
}

struct PairCase {
    const char *name;
    const char *encoding;
};

void PrintTo(const PairCase &c, std::ostream *os)
{
    *os << c.name;
}

class Import3d : public testing::TestWithParam<PairCase>
{
};

// Into the cinema track (DCP/PLX) and the device track (Z4_HD), both coded
// as JPEG 2000 by the readers' encoder threads.
TEST_P(Import3d, LeftAndRightAlternateInOneTrack)
{
    const QString encoding = QLatin1String(GetParam().encoding);
    Job job(encoding, encoding);
    job.full.report = new CReport(job.dir.path() + QStringLiteral("/report.xml"), false);
    const int frames = 3;
    const QString left = makeEye(job.dir.path(), QStringLiteral("left.mov"), QStringLiteral("red"), frames);
    const QString right = makeEye(job.dir.path(), QStringLiteral("right.mov"), QStringLiteral("blue"), frames);
    ASSERT_FALSE(left.isEmpty());
    ASSERT_FALSE(right.isEmpty());
    job.addInput(describedInput(left));
    job.addInput(describedInput(right));
    job.task->job.setMediaInfos(1920, 1080, 24, 1, 7, 1, 1);
    job.task->job.profile.m_frameRate = QStringLiteral("24");

    auto engine = job.engine();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(engine->prepareSource(i), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->openSource(i), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->openCodecs(i), 1) << engine->m_errorText.toStdString();
    }
    KrvMedia &media = engine->m_media;
    newEssenceUuids(media);
    // The track is made for pairs; the reader goes on as one eye.
    engine->m_reader[0].m_media.dual3d = 1;
    ASSERT_EQ(engine->createVideoDestination(0, &media), 1) << engine->m_errorText.toStdString();
    engine->m_reader[0].m_media.dual3d = 0;
    // Local files number their pictures from 0.
    for (CMediaFile &r : engine->m_reader)
        if (r.m_currentFrame < 0)
            r.m_currentFrame = 0;

    ASSERT_EQ(engine->processTwoInputs(), 1) << engine->m_errorText.toStdString();
    for (CMediaFile &r : engine->m_reader)
        r.StopEncoders(true);
    EXPECT_EQ(engine->m_videoFrames, 2 * frames);
    media.video_frames = engine->m_videoFrames - 1;
    ASSERT_EQ(engine->closeDestinationFiles(), 1) << engine->m_errorText.toStdString();

    // Left, right, left ...: each eye is one colour, so its pictures code
    // alike and differ from the other eye's.
    const QList<QByteArray> hashes = packetHashes(engine->m_destVideoPath);
    ASSERT_EQ(hashes.size(), 2 * frames);
    EXPECT_NE(hashes[0], hashes[1]);
    for (int k = 2; k < hashes.size(); ++k)
        EXPECT_EQ(hashes[k], hashes[k % 2]) << k;
}

// One input through the same readers and the one-input loop: every picture
// of the source reaches the track, whether the reader's encoder threads code
// it (JPEG 2000) or the reader hands it on itself (Korvel MPEG-2).
TEST(ImportOneInput, EveryPictureReachesTheTrack)
{
    struct Case {
        const char *encoding;
        const char *codec;
    };
    const Case cases[] = { { "JP2K FOR DCINEMA", "libx264" }, { "MPEG2", "mpeg2video" } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        Job job(QLatin1String(c.encoding), QLatin1String(c.encoding));
        job.full.report = new CReport(job.dir.path() + QStringLiteral("/report.xml"), false);
        const int frames = 5;
        const QString source = job.dir.path() + QStringLiteral("/source.mov");
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=1920x1080:rate=24"), QStringLiteral("-frames:v"), QString::number(frames),
            QStringLiteral("-c:v"), QLatin1String(c.codec), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            QStringLiteral("-g"), QStringLiteral("1"), source }));
        job.addInput(describedInput(source));
        job.task->job.setMediaInfos(1920, 1080, 24, 1, 7, 1, 1);
        job.task->job.profile.m_frameRate = QStringLiteral("24");
        job.task->job.profile.m_gop = QStringLiteral("I only");

        auto engine = job.engine();
        // The run's buffers, as the import run allocates them.
        engine->m_zeroBuffer = static_cast<uint8_t *>(std::calloc(CMediaConvert::kZeroBufferSize, 1));
        engine->m_audioBuffer = static_cast<uint8_t *>(std::malloc(CMediaConvert::kAudioBufferSize));
        ASSERT_EQ(engine->prepareSource(0), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->openSource(0), 1) << engine->m_errorText.toStdString();
        ASSERT_EQ(engine->openCodecs(0), 1) << engine->m_errorText.toStdString();
        newEssenceUuids(engine->m_media);
        ASSERT_EQ(engine->createVideoDestination(0, &engine->m_media), 1) << engine->m_errorText.toStdString();
        if (engine->m_reader[0].m_currentFrame < 0)
            engine->m_reader[0].m_currentFrame = 0;

        ASSERT_EQ(engine->processOneInput(0, 0), 1) << engine->m_errorText.toStdString();
        engine->m_reader[0].StopEncoders(true);
        EXPECT_EQ(engine->m_videoFrames, frames);
        engine->m_media.video_frames = engine->m_videoFrames - 1;
        if (engine->destinationDbType() == QLatin1String("Korvel"))
            ASSERT_TRUE(engine->flushGopIndex());
        ASSERT_EQ(engine->closeDestinationFiles(), 1) << engine->m_errorText.toStdString();
        EXPECT_EQ(packetHashes(engine->m_destVideoPath).size(), frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Destinations, Import3d,
    testing::Values(PairCase { "cinema", "JP2K FOR DCINEMA" }, PairCase { "z4hd", "JPEG 2000" }),
    [](const testing::TestParamInfo<PairCase> &info) { return std::string(info.param.name); });

} // namespace imE_e2e
