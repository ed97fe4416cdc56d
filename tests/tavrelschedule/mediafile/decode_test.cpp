#include "readerfixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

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

// A drop-frame 29.97 source re-encoded to MPEG-2: its GOP timecode reaches
// the encoder as non-drop frames, and the decoded pictures are FFmpeg's.
TEST(Mpeg2Start, GopTimecodeToTheEncoderAndDecodedPictures)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tc.mpg"));
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001:duration=1",
        "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-timecode", "01:00:00;20", path}));
    const QByteArray expected = ffmpegOut({"-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    CMyInputSource input = inputFor(path, QStringLiteral("29.97"));
    CProfile prof = profile("MPEG2");
    CMediaFile reader;
    reader.m_timecodeRate = 30;
    ASSERT_TRUE(reader.Open(0, &input, &prof, false));
    ASSERT_TRUE(reader.FindStreams(true));
    ASSERT_TRUE(reader.OpenVideoDecoder()) << reader.m_errorText.toStdString();
    CStream *video = reader.GetVideoStream();
    ASSERT_NE(video, nullptr);
    video->m_bEncode = true;
    video->m_pEncoder = mpeg2Encoder();
    const Drained d = drain(reader);
    EXPECT_EQ(d.result, 0) << d.error.toStdString();
    // 01:00:00;20 drop frame is frame 107912, 00:59:57:02 without drop.
    EXPECT_EQ(gopStart(video->m_pEncoder), 107912);
    EXPECT_EQ(reader.m_mpeg2Gop.time_code_hours, 0);
    EXPECT_EQ(reader.m_mpeg2Gop.time_code_minutes, 59);
    EXPECT_EQ(reader.m_mpeg2Gop.time_code_seconds, 57);
    EXPECT_EQ(reader.m_mpeg2Gop.time_code_pictures, 2);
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

TEST(Mpeg2Start, DtsSteps)
{
    CMediaFile reader;
    reader.m_media.frame_rate_num = 25;
    reader.m_media.frame_rate_den = 1;
    struct Case {
        int64_t step;
        int64_t correction;
    } cases[] = {{3600, 0}, {1, 0}, {3780, -180}, {3650, 0}, {3400, 200}};
    for (const Case &c : cases) {
        reader.m_prevVideoDts = 1000000;
        reader.m_dtsCorrection = 0;
        reader.TrackDtsStep(1000000 + c.step);
        EXPECT_EQ(reader.m_dtsCorrection, c.correction) << c.step;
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
        // Every picture kept comes from the stream, in order. (The header
        // parser does not take every small slice, so not every picture of
        // the stream need be kept.)
        qsizetype at = 0;
        for (const QByteArray &b : d.video) {
            const qsizetype found = want.indexOf(b, at);
            EXPECT_GE(found, at) << c.format;
            at = found + b.size();
        }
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
