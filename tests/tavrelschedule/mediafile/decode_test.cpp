#include "readerfixture.h"

#include "../../media/media_testclips.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace decode_test_unit {

using namespace mediafiletest;

namespace
{

// An encoder context as the encoder set-up leaves it on the video record.
AVCodecContext *mpeg2Encoder()
{
    return avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO));
}

int64_t gopStart(AVCodecContext *enc)
{
    int64_t v = 0;
    av_opt_get_int(enc->priv_data, "timecode_frame_start", 0, &v);
    return v;
}

// MPEG-2 sources re-encoded to MPEG-2: the first GOP timecode reaches the
// encoder at the 30-frame timecode rate (drop frame counted out, the frames
// of a 59.94 timecode halved), and the decoded pictures are FFmpeg's.
TEST(Mpeg2Start, GopTimecodeToTheEncoderAndDecodedPictures)
{
    struct Case {
        const char *rate, *rateText, *timecode;
        int64_t start;
        int hours, minutes, seconds, pictures;
    } cases[] = {
        // 01:00:00;20 drop frame is frame 107912, 00:59:57:02 without drop.
        {"30000/1001", "29.97", "01:00:00;20", 107912, 0, 59, 57, 2},
        // 40 of 60 frames is 20 of 30.
        {"60000/1001", "59.94", "01:00:00:40", 3600 * 30 + 20, 1, 0, 0, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rateText);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tc.mpg"));
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i",
            QStringLiteral("testsrc=size=64x48:rate=%1:duration=1").arg(QLatin1String(c.rate)), "-c:v", "mpeg2video",
            "-g", "12", "-bf", "2", "-timecode", QLatin1String(c.timecode), path}));
        const QByteArray expected = ffmpegOut({"-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
        CMyInputSource input = inputFor(path, QLatin1String(c.rateText));
        CProfile prof = profile("MPEG2");
        CMediaFile reader;
        reader.m_timecodeRate = 30;
        ASSERT_TRUE(reader.Open(0, &input, &prof, false));
        // As the encoder set-up leaves it.
        reader.m_frameRateText = QLatin1String(c.rateText);
        ASSERT_TRUE(reader.FindStreams(true));
        ASSERT_TRUE(reader.OpenVideoDecoder()) << reader.m_errorText.toStdString();
        CStream *video = reader.GetVideoStream();
        ASSERT_NE(video, nullptr);
        video->m_bEncode = true;
        video->m_pEncoder = mpeg2Encoder();
        const Drained d = drain(reader);
        EXPECT_EQ(d.result, 0) << d.error.toStdString();
        EXPECT_EQ(gopStart(video->m_pEncoder), c.start);
        EXPECT_EQ(reader.m_mpeg2Gop.time_code_hours, c.hours);
        EXPECT_EQ(reader.m_mpeg2Gop.time_code_minutes, c.minutes);
        EXPECT_EQ(reader.m_mpeg2Gop.time_code_seconds, c.seconds);
        EXPECT_EQ(reader.m_mpeg2Gop.time_code_pictures, c.pictures);
        EXPECT_EQ(reader.m_mpeg2Gop.drop_frame_flag, 0);
        EXPECT_EQ(reader.m_media.timecode_drop, 0);
        EXPECT_FALSE(reader.m_bNoStartGop);
        EXPECT_EQ(d.decoded.size(), expected.size());
        EXPECT_TRUE(d.decoded == expected) << tavrel::test::firstDifference(expected, d.decoded).toStdString();
        // The long-GOP encoder gets one end-of-video packet after the pictures.
        ASSERT_FALSE(d.videoKinds.empty());
        EXPECT_EQ(d.videoKinds.back(), 5);
        EXPECT_EQ(std::count(d.videoKinds.begin(), d.videoKinds.end(), 5), 1);
        EXPECT_EQ(d.endMarkers, 1);
        avcodec_free_context(&video->m_pEncoder);
        reader.CloseCodecs();
        reader.Close();
    }
}

// An elementary stream whose first GOP header was cut out: the encoder's
// GOP start becomes -9 and the owner is told.
TEST(Mpeg2Start, NoStartGop)
{
    QTemporaryDir dir;
    const QByteArray es = ffmpegOut({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v", "mpeg2video",
        "-g", "12", "-f", "mpeg2video", "-"});
    const int gop = es.indexOf(QByteArray("\x00\x00\x01\xB8", 4));
    ASSERT_GT(gop, 0);
    QByteArray cut = es;
    cut.remove(gop, 8);
    const QString path = dir.filePath(QStringLiteral("nogop.m2v"));
    ASSERT_TRUE(tavrel::test::writeAll(path, cut));
    CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
    CProfile prof = profile("MPEG2");
    CMediaFile reader;
    ASSERT_TRUE(reader.Open(0, &input, &prof, false));
    ASSERT_TRUE(reader.FindStreams(true));
    ASSERT_TRUE(reader.OpenVideoDecoder());
    CStream *video = reader.GetVideoStream();
    video->m_bEncode = true;
    video->m_pEncoder = mpeg2Encoder();
    QString text;
    for (int i = 0; i < 20 && !reader.m_bNoStartGop; ++i) {
        bool v = false, a = false;
        ASSERT_GT(reader.ReadPacket(&v, &a), 0) << reader.m_errorText.toStdString();
        text = reader.m_errorText;
    }
    EXPECT_TRUE(reader.m_bNoStartGop);
    EXPECT_EQ(text, QStringLiteral("Debug: Video sequence does not correspond to a start GOP. A GOP position offset will be set."));
    EXPECT_EQ(reader.m_gopTimecodeStart, -9);
    avcodec_free_context(&video->m_pEncoder);
    reader.CloseCodecs();
    reader.Close();
}

// Steps in the stream's own clock, the correction in 90 kHz ticks: a clock
// of milliseconds rounds a step of 59.94 frames a second to 16 or 17, both on
// time; a clock of one tick a frame (MXF) counts frames.
TEST(Mpeg2Start, DtsSteps)
{
    struct Case {
        int rate, rateBase;
        int tickNum, tickDen;
        int64_t step;
        int64_t correction;
    } cases[] = {
        {25, 1, 1, 90000, 3600, 0},
        {25, 1, 1, 90000, 1, 0},
        {25, 1, 1, 90000, 3780, -180},
        {25, 1, 1, 90000, 3650, 0},
        {25, 1, 1, 90000, 3400, 200},
        {25, 1, 1, 1000, 40, 0},
        {25, 1, 1, 1000, 120, -7200},
        {60000, 1001, 1, 1000, 16, 0},
        {60000, 1001, 1, 1000, 17, 0},
        {60000, 1001, 1, 1000, 50, 1501 - 4500},
        {25, 1, 1, 25, 3, -7200},
    };
    for (const Case &c : cases) {
        CMediaFile reader;
        reader.m_media.frame_rate_num = c.rate;
        reader.m_media.frame_rate_den = c.rateBase;
        reader.m_prevVideoDts = 1000000;
        reader.TrackDtsStep(1000000 + c.step, c.tickNum, c.tickDen);
        EXPECT_EQ(reader.m_dtsCorrection, c.correction) << c.step << " ticks of 1/" << c.tickDen;
        EXPECT_EQ(reader.m_prevVideoDts, 1000000 + c.step);
    }
}

} // namespace

namespace
{

int findNal(const QByteArray &es, int type, int from)
{
    for (int i = from; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] & 0x1F) == type)
            return (i > 0 && es[i - 1] == 0) ? i - 1 : i;
    return -1;
}

// An H.264 stream cut inside its first GOP: the pictures before the next
// sequence parameter set and key picture are dropped.
TEST(H264Start, FromTheFirstKeyPictureAfterItsSps)
{
    QTemporaryDir dir;
    const QByteArray es = ffmpegOut({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-c:v", "libx264",
        "-x264-params", "keyint=10:min-keyint=10:scenecut=0:repeat-headers=1:bframes=2", "-f", "h264", "-"});
    const int firstSps = findNal(es, 7, 0);
    const int secondSps = findNal(es, 7, firstSps + 5);
    const int firstP = findNal(es, 1, firstSps);
    ASSERT_GE(firstSps, 0);
    ASSERT_GT(secondSps, firstP);
    ASSERT_GT(firstP, 0);
    const QString path = dir.filePath(QStringLiteral("cut.h264"));
    ASSERT_TRUE(tavrel::test::writeAll(path, es.mid(firstP)));
    struct Case {
        const char *format;
        bool cut;
    } cases[] = {{"H264 FOR DCINEMA", true}, {"H264 FOR VESTALINE", true}, {"JPEG 2000", false}};
    for (const Case &c : cases) {
        CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
        CProfile prof = profile(c.format);
        CMediaFile reader;
        ASSERT_TRUE(reader.Open(0, &input, &prof, false));
        ASSERT_TRUE(reader.FindStreams(true));
        ASSERT_TRUE(reader.OpenVideoDecoder());
        const Drained d = drain(reader);
        EXPECT_EQ(d.result, 0) << d.error.toStdString();
        const QByteArray want = c.cut ? es.mid(secondSps) : es.mid(firstP);
        ASSERT_FALSE(d.video.empty()) << c.format;
        EXPECT_TRUE(want.startsWith(d.video.front())) << c.format << ": the first picture kept";
        // From there on every picture of the stream is kept, in order.
        QByteArray kept;
        for (const QByteArray &b : d.video)
            kept += b;
        EXPECT_TRUE(kept == want) << c.format << ": " << tavrel::test::firstDifference(want, kept).toStdString();
        EXPECT_EQ(d.endMarkers, 1);
        reader.CloseCodecs();
        reader.Close();
    }
}

} // namespace

namespace
{

// H.264 with B pictures in .mp4 has decoding time stamps below zero before
// any start was probed: no picture may be lost to the start check.
TEST(H264Start, Mp4WithBPicturesKeepsEveryPicture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.mp4"));
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v",
        "libx264", "-x264-params", "keyint=10:bframes=2:b-pyramid=0", path}));
    const QByteArray annexB = ffmpegOut({"-i", path, "-c:v", "copy", "-f", "h264", "-"});
    CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
    CProfile prof = profile("H264 FOR DCINEMA");
    CMediaFile reader;
    ASSERT_TRUE(reader.Open(0, &input, &prof, false));
    ASSERT_TRUE(reader.FindStreams(true));
    ASSERT_TRUE(reader.OpenVideoDecoder());
    const Drained d = drain(reader);
    EXPECT_EQ(d.result, 0) << d.error.toStdString();
    ASSERT_FALSE(d.video.empty());
    EXPECT_TRUE(annexB.startsWith(d.video.front())) << "the first picture is the file's first";
    EXPECT_EQ(d.video.size(), 25u);
    reader.CloseCodecs();
    reader.Close();
}

} // namespace

namespace
{

// VC-1 re-wrapped: the pictures before the first entry point are dropped,
// from there every picture goes through as FFmpeg demuxes it.
TEST(Vc1Start, FromTheFirstEntryPoint)
{
    const QList<mediatest::Unit> units = mediatest::vc1Stream(QStringLiteral("IPPPPIPPPPIPPPP"));
    const QByteArray intra = units[0].bytes;
    const int frameAt = intra.indexOf(QByteArray("\x00\x00\x01\x0D", 4));
    ASSERT_GT(frameAt, 0);
    const QByteArray headers = intra.left(frameAt);
    QByteArray firstGop, rest, skipped;
    for (int i = 0; i < units.size(); ++i)
        (i < 5 ? firstGop : rest) += units[i].bytes;
    for (int i = 1; i < 5; ++i)
        skipped += units[i].bytes;
    struct Case {
        const char *name;
        QByteArray lead; // before the stream's second GOP
        bool leadKept;
    } cases[] = {
        {"StartsWithAnEntryPoint", firstGop, true},
        {"PicturesBeforeAnyHeader", skipped, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString es = dir.filePath(QStringLiteral("v.vc1"));
        ASSERT_TRUE(tavrel::test::writeAll(es, c.lead + rest));
        const QString path = dir.filePath(QStringLiteral("v.ts"));
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "vc1", "-r", "25", "-i", es, "-c", "copy", path}));
        const QByteArray demuxed = ffmpegOut({"-i", path, "-c", "copy", "-f", "vc1", "-"});
        ASSERT_TRUE(demuxed == c.lead + rest) << "the container keeps every picture";
        CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
        CProfile prof = profile("VC-1 FOR VESTALINE");
        CMediaFile reader;
        ASSERT_TRUE(reader.Open(0, &input, &prof, false));
        ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.OpenVideoDecoder()) << reader.m_errorText.toStdString();
        const Drained d = drain(reader);
        EXPECT_EQ(d.result, 0) << d.error.toStdString();
        EXPECT_EQ(int(d.video.size()), c.leadKept ? 15 : 10);
        ASSERT_FALSE(d.video.empty());
        EXPECT_TRUE(d.video.front().startsWith(headers)) << "the first picture kept opens with its headers";
        QByteArray kept;
        for (const QByteArray &b : d.video)
            kept += b;
        EXPECT_TRUE(demuxed.endsWith(kept));
        EXPECT_TRUE(kept == (c.leadKept ? firstGop + rest : rest));
        EXPECT_TRUE(reader.m_bStartFound);
        EXPECT_EQ(d.endMarkers, 1);
        reader.CloseCodecs();
        reader.Close();
    }
}

} // namespace

} // namespace decode_test_unit
