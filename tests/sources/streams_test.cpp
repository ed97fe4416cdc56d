// Streams and pictures of an input: the one-audio-codec rule, forced frame
// rates, the size text, thumbnails and the interlace probe on small clips
// made here with FFmpeg.

#include "sources/jobmodel.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

namespace streams_test_unit {

using namespace tavrel::test;

namespace {

SourceStream audio(int codec, bool selected)
{
    SourceStream s;
    s.type = QStringLiteral("Audio");
    s.videoCodecId = codec;
    s.selected = selected;
    return s;
}

QString selection(const CMyInputSource &in)
{
    QString out;
    for (const SourceStream &s : in.streams)
        out += s.selected ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

constexpr int A = AV_CODEC_ID_PCM_S16LE;
constexpr int B = AV_CODEC_ID_AC3;

} // namespace

// The first selected stream sets the codec, and selected streams of another codec lose their
// selection: A, B, A ends as "101". The result is false when a stream had to be dropped. An
// unselected stream of another codec still brings the warning but not the failure, as in
// SameSelectedOtherNot.
TEST(Streams, AudioCodecRule)
{
    struct Row {
        const char *name;
        QVector<SourceStream> streams;
        bool result;
        bool warned;
        const char *after;
    } rows[] = {
        { "ABA", { audio(A, true), audio(B, true), audio(A, true) }, false, true, "101" },
        { "AselAunselB", { audio(A, true), audio(A, false), audio(B, true) }, false, true, "100" },
        { "ABB", { audio(A, true), audio(B, true), audio(B, true) }, false, true, "100" },
        { "SameSelectedOtherNot", { audio(A, true), audio(A, true), audio(B, false) }, true, true, "110" },
        { "OneCodec", { audio(A, true), audio(A, true) }, true, false, "11" },
        { "None", {}, true, false, "" },
    };
    for (Row &r : rows) {
        CMyInputSource in(QString(), false, QString());
        in.streams = r.streams;
        QString warning;
        EXPECT_EQ(in.checkAudioStreams(warning), r.result) << r.name;
        EXPECT_EQ(!warning.isEmpty(), r.warned) << r.name;
        EXPECT_EQ(selection(in), QLatin1String(r.after)) << r.name;
        if (r.warned) {
            EXPECT_EQ(warning, QStringLiteral("Warning : Multiple audio stream types detected, only one type can be imported."));
        }
    }
    CMyInputSource again(QString(), false, QString());
    again.streams = { audio(A, true), audio(B, true), audio(A, true) };
    QString warning;
    // This call drops B, so the next one meets the state of SameSelectedOtherNot: nothing is left
    // to drop, hence true, with the warning text still set.
    again.checkAudioStreams(warning);
    EXPECT_TRUE(again.checkAudioStreams(warning));
    EXPECT_FALSE(warning.isEmpty());
}

TEST(Streams, SelectionHelpers)
{
    CMyInputSource in(QString(), false, QString());
    SourceStream video;
    video.type = QStringLiteral("Video");
    video.selected = true;
    video.index = 4;
    in.streams = { video, audio(B, false), audio(A, false), audio(B, false) };
    // The index is a number of its own, not the position in the list; 7 and 4 differ from
    // positions 1 and 0 so that a mix-up would show.
    in.streams[1].index = 7;
    EXPECT_FALSE(in.hasSelectedAudio());
    EXPECT_FALSE(in.unselectAudioStreams());
    // The codec of the first audio stream, B, wins, so the A stream at position 2 stays off while
    // both B streams go on. The video selection is not touched.
    in.selectAllAudioStreams();
    EXPECT_EQ(selection(in), QStringLiteral("1101"));
    EXPECT_TRUE(in.hasSelectedAudio());
    EXPECT_EQ(in.streamSelectedByIndex(7), 1);
    EXPECT_EQ(in.streamSelectedByIndex(99), -1);
    EXPECT_EQ(in.findStream(4), &in.streams[0]);
    EXPECT_EQ(in.findStream(5), nullptr);
    // True reports that something was switched off; the same call above gave false because no
    // audio was selected yet.
    EXPECT_TRUE(in.unselectAudioStreams());
    EXPECT_TRUE(in.hasVideoStream());
    in.unselectVideoStreams();
    EXPECT_EQ(selection(in), QStringLiteral("0000"));
}

TEST(Streams, ForceFrameRate)
{
    CMyInputSource in(QString(), false, QString());
    SourceStream v;
    v.type = QStringLiteral("Video");
    v.desc = QStringLiteral("mpeg2video 720x576 PAR 16:15 25.00 fps");
    in.streams = { audio(A, true), v };
    in.clip.m_entry.m_media.pixel_aspect_ratio_num = 16;
    in.clip.m_entry.m_media.pixel_aspect_ratio_den = 15;
    in.qtFrameRateText = QStringLiteral("25.00");
    const QString rate = QStringLiteral("24");
    in.forceFrameRate(rate);
    // The old rate 25.00 gives way to 24; the double space before PAR is part of the expected
    // text.
    EXPECT_EQ(in.streams[1].desc, QStringLiteral("mpeg2video 720x576  PAR 16:15 24 fps (Forced fps)"));
    EXPECT_EQ(in.clip.m_entry.m_media.frame_rate_num, 24);
    EXPECT_EQ(in.clip.m_entry.m_media.frame_rate_den, 1);
    EXPECT_TRUE(in.qtFrameRateText.isEmpty());
    EXPECT_EQ(rate, QStringLiteral("24"));
}

TEST(Streams, SizeText)
{
    CMySource job(QString(), nullptr, 0, QString(), nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    job.addInput(new CMyInputSource(QString(), false, QString()));
    // 1048576 bytes are still shown in KB (1048576 / 1024 = 1024), and one byte more gives 1 MB.
    // Zero gives an empty text, while 500 bytes show 0 KB. 6000000000 does not fit in 32 bits;
    // divided by 1048576 it gives 5722.
    const struct {
        qint64 size;
        const char *text;
    } rows[] = { { 1048576, "1024 KB" }, { 1048577, "1 MB" }, { 500, "0 KB" }, { 0, "" }, { 6000000000LL, "5722 MB" } };
    for (const auto &r : rows) {
        job.inputs[0]->size = r.size;
        EXPECT_EQ(job.sizeText(0), QLatin1String(r.text)) << r.size;
    }
}

TEST(Streams, ThumbnailsAndCheckIcons)
{
    EXPECT_EQ(thumbnailOf(QImage(1920, 1080, QImage::Format_RGB32)).size(), QSize(80, 45));
    // The box width follows the shape of the picture. This one gets 60: 200 * 60 / 320 = 37.5, cut
    // to 37. An 80 by 45 box would have given 72 by 45.
    EXPECT_EQ(thumbnailOf(QImage(320, 200, QImage::Format_RGB32)).size(), QSize(60, 37));

    CMySource job(QString(), nullptr, 0, QString(), nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    // The pointer is read after addInput, so the job has to hold this very object and not a copy.
    auto *in = new CMyInputSource(QString(), false, QString());
    job.addInput(in);
    EXPECT_FALSE(in->thumbnail.isNull());
    EXPECT_EQ(in->thumbnail.size(), QSize(24, 24)); // a square picture in a 24 by 45 box
    EXPECT_FALSE(in->picture.isNull());

    QImage red(1920, 1080, QImage::Format_RGB32);
    red.fill(Qt::red);
    job.setThumbnail(red, 0);
    EXPECT_EQ(in->picture.size(), QSize(1920, 1080));
    ASSERT_EQ(in->thumbnail.size(), QSize(80, 45));
    EXPECT_NE(in->thumbnailPicture, nullptr);

    // The thumbnail is plain red here, so any pixel of it can stand for the state before. The icon
    // covers (7, 42), near the lower left corner.
    const QRgb before = in->thumbnail.pixel(3, 42);
    in->setCheckState(-1);
    const QRgb warned = in->thumbnail.pixel(7, 42);
    EXPECT_NE(warned, before);
    EXPECT_EQ(in->thumbnail.pixel(70, 5), red.pixel(0, 0)); // away from the icon
    // Setting the same state again must not draw a second icon over the first, which could change
    // a half-transparent pixel.
    in->setCheckState(-1);
    EXPECT_EQ(in->thumbnail.pixel(7, 42), warned);
    in->setCheckState(1);
    EXPECT_NE(in->thumbnail.pixel(7, 42), warned);
    EXPECT_EQ(in->checkState, 1);
    EXPECT_TRUE(job.isChecked(0));
    EXPECT_FALSE(job.hasWarning(0));
}

struct ProbeCase {
    const char *name;
    // The extension picks the container, since no output format is passed to FFmpeg.
    const char *file;
    QStringList encode;
    int codec;
    bool interlaced;
};

class InterlaceProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(InterlaceProbe, Detects)
{
    const ProbeCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(c.file));
    // FFmpeg applies options to the next file on the command line, so the encoder options have to
    // stand between the input and the output path.
    QStringList args { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-frames:v"), QStringLiteral("4") };
    args << c.encode << path;
    ASSERT_TRUE(ffmpegOrFail(args));
    AVFormatContext *ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr), 0);
    // Starts at 0 so that the 1 expected below has to come from the probe, in the OtherCodec case
    // too.
    int chroma = 0;
    EXPECT_EQ(isStreamInterlaced(ctx, 0, c.codec, chroma), c.interlaced);
    EXPECT_EQ(chroma, 1);
    avformat_close_input(&ctx);
}

// With -bf 2 the decoder holds pictures back, so the first decoded picture can take more than one
// packet. The case name becomes part of the test name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InterlaceProbe,
    ::testing::Values(
        ProbeCase { "Mpeg2Interlaced", "i.m2v",
            { "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1" }, AV_CODEC_ID_MPEG2VIDEO, true },
        ProbeCase { "Mpeg2Progressive", "p.m2v", { "-c:v", "mpeg2video" }, AV_CODEC_ID_MPEG2VIDEO, false },
        ProbeCase { "H264Mbaff", "i.h264",
            { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-x264-params", "interlaced=1" }, AV_CODEC_ID_H264, true },
        ProbeCase { "H264Progressive", "p.h264", { "-c:v", "libx264", "-pix_fmt", "yuv420p" }, AV_CODEC_ID_H264,
            false },
        ProbeCase { "OtherCodec", "p.m2v", { "-c:v", "mpeg2video" }, AV_CODEC_ID_VP8, false },
        // AVI says nothing of the fields: the first decoded picture does.
        ProbeCase { "Mpeg4AviInterlaced", "i.avi",
            { "-c:v", "mpeg4", "-flags", "+ilme+ildct", "-top", "0", "-bf", "2" }, AV_CODEC_ID_MPEG4, true },
        ProbeCase { "Mpeg4AviProgressive", "p.avi", { "-c:v", "mpeg4", "-bf", "2" }, AV_CODEC_ID_MPEG4, false }),
    [](const ::testing::TestParamInfo<ProbeCase> &info) { return std::string(info.param.name); });

} // namespace streams_test_unit
