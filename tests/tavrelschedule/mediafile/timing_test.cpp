#include "readerfixture.h"

#include <QProcess>

namespace timing_test_unit {

using namespace mediafiletest;

namespace
{

// Decoding and presentation time stamps of the key video packets and
// presentation time stamps of the audio packets, as ffprobe reports them.
struct Stamps {
    std::vector<int64_t> keyDts;
    std::vector<int64_t> keyPts;
    std::vector<bool> keyAfterSound; // read after the first audio packet
    std::vector<int64_t> audioPts;
    // The first key picture whose shown time the audio does not start more
    // than a 24p frame after; -1 for none.
    int firstKeyMetByAudio() const
    {
        for (size_t i = 0; i < keyPts.size(); ++i)
            if (!audioPts.empty() && audioPts[0] - keyPts[i] <= 3750)
                return int(i);
        return -1;
    }
};

Stamps probeStamps(const QString &path)
{
    Stamps s;
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "packet=codec_type,dts,pts,flags", "-of", "csv=p=0", path});
    p.waitForFinished(60000);
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() < 4)
            continue;
        if (f[0] == "video" && f[3].startsWith('K')) {
            s.keyDts.push_back(f[2].toLongLong());
            s.keyPts.push_back(f[1].toLongLong());
            s.keyAfterSound.push_back(!s.audioPts.empty());
        }
        else if (f[0] == "audio" && f[1] != "N/A")
            s.audioPts.push_back(f[1].toLongLong());
    }
    return s;
}

struct Opened {
    CMyInputSource input;
    CProfile prof = profile("MPEG2");
    CMediaFile reader;
    explicit Opened(const QString &path, const QString &rate) : input(inputFor(path, rate))
    {
        EXPECT_TRUE(reader.Open(0, &input, &prof, false)) << reader.m_errorText.toStdString();
        EXPECT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
    }
    ~Opened()
    {
        reader.CloseCodecs();
        reader.Close();
    }
};

QStringList transportStream(const char *rate, const char *audioOffset)
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=64x48:rate=%1:duration=3").arg(QLatin1String(rate)),
        "-itsoffset", QLatin1String(audioOffset), "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3",
        "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-c:a", "mp2", "-ac", "2"};
}

TEST(ProbeTiming, DeclaredAgainstRealRate)
{
    QTemporaryDir dir;
    const QString ts25 = dir.filePath(QStringLiteral("r25.ts"));
    const QString ts2997 = dir.filePath(QStringLiteral("r2997.ts"));
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(transportStream("25", "0") + QStringList{ts25}));
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(transportStream("30000/1001", "0") + QStringList{ts2997}));
    struct Case {
        const QString *path;
        const char *declared;
        bool ok;
        int code;
    } cases[] = {
        {&ts25, "25.00", true, 25},
        {&ts25, "29.97", false, 25},
        {&ts2997, "29.97", true, 30000},
        {&ts2997, "25.00", false, 30000},
    };
    for (const Case &c : cases) {
        Opened o(*c.path, QString::fromLatin1(c.declared));
        EXPECT_EQ(o.reader.ProbeTiming(50000000), c.ok) << c.declared << " " << o.reader.m_errorText.toStdString();
        EXPECT_EQ(o.reader.m_media.audio_frame_rate, c.code);
        if (!c.ok) {
            EXPECT_EQ(o.reader.m_errorText,
                QStringLiteral("Error: Files with declared frame rate different than real frame rate are not supported."));
        }
        const Stamps s = probeStamps(*c.path);
        ASSERT_FALSE(s.keyDts.empty());
        if (c.ok) {
            // Sound is measured against the time the start is shown at,
            // pictures against the time it is decoded at (B pictures make
            // the two differ).
            EXPECT_EQ(o.reader.m_videoStartPts, s.keyPts[0]);
            EXPECT_EQ(o.reader.m_videoStartDts, s.keyDts[0]);
            EXPECT_GT(s.keyPts[0], s.keyDts[0]);
            EXPECT_FALSE(o.reader.m_bIntraOnly) << "B pictures";
            EXPECT_EQ(o.reader.m_media.video_width, 64);
        }
    }
}

// Audio that begins 0.5 s late: the first GOP is abandoned and the first GOP
// within a frame of the audio becomes the start.
TEST(ProbeTiming, LateAudioMovesTheStart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("late.ts"));
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(transportStream("25", "0.5") + QStringList{path}));
    const Stamps s = probeStamps(path);
    ASSERT_GE(s.keyDts.size(), 3u);
    ASSERT_FALSE(s.audioPts.empty());
    ASSERT_GT(s.audioPts[0] - s.keyPts[0], 3750) << "the fixture must start its audio late";
    // The probe judges a start once sound has come: the first key picture
    // read after that which the sound does not start too late for.
    int key = -1;
    for (size_t i = 0; i < s.keyPts.size() && key < 0; ++i)
        if (s.keyAfterSound[i] && s.audioPts[0] - s.keyPts[i] <= 3750)
            key = int(i);
    ASSERT_GT(key, 0);
    Opened o(path, QStringLiteral("25.00"));
    ASSERT_TRUE(o.reader.ProbeTiming(50000000)) << o.reader.m_errorText.toStdString();
    EXPECT_EQ(o.reader.m_videoStartPts, s.keyPts[size_t(key)]);
    EXPECT_EQ(o.reader.m_videoStartDts, s.keyDts[size_t(key)]);

    // The reader then drops the audio before the start and the pictures
    // before it.
    o.reader.Close();
    CMediaFile &r = o.reader;
    const int64_t start = r.m_videoStartPts;
    const int64_t startDts = r.m_videoStartDts;
    r.Init();
    CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
    ASSERT_TRUE(r.Open(0, &input, &o.prof, false));
    ASSERT_TRUE(r.FindStreams(true));
    r.m_videoStartPts = start;
    r.m_videoStartDts = startDts;
    ASSERT_TRUE(r.OpenVideoDecoder());
    ASSERT_TRUE(r.InitAudio());
    const Drained d = drain(r);
    EXPECT_EQ(d.result, 0) << d.error.toStdString();
    const QByteArray all = ffmpegOut({"-i", path, "-map", "0:v", "-c", "copy", "-f", "mpeg2video", "-"});
    QByteArray got;
    for (const QByteArray &b : d.video)
        got += b;
    EXPECT_LT(got.size(), all.size());
    EXPECT_TRUE(all.endsWith(got)) << "the pictures from the start on";
}

TEST(ProbeTiming, OnlyTransportStreamsAreProbed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mpg"));
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(transportStream("25", "0") + QStringList{path}));
    Opened o(path, QStringLiteral("29.97"));
    EXPECT_TRUE(o.reader.ProbeTiming(50000000));
    EXPECT_EQ(o.reader.m_videoStartPts, -1);
    CMediaFile closed;
    EXPECT_FALSE(closed.ProbeTiming(50000000));
    EXPECT_EQ(closed.m_errorText, QStringLiteral("Error: ic_ref NULL"));
}

TEST(ProbeTiming, AudioNeverNearTheVideo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("far.ts"));
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(transportStream("25", "2.9") + QStringList{path}));
    Opened o(path, QStringLiteral("25.00"));
    // Within the first part of the file no GOP meets the audio.
    EXPECT_FALSE(o.reader.ProbeTiming(60000));
    EXPECT_EQ(o.reader.m_errorText, QStringLiteral("Error: Failed to synch audio and video. Unable to find valid audio pts."));
}

} // namespace

namespace
{

// H.264 in a transport stream: the start is a key picture after the SPS
// that the audio meets, and B pictures clear the intra-only mark.
TEST(ProbeTiming, H264StartsAtAKeyPicture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("avc.ts"));
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=3", "-f", "lavfi",
        "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-x264-params",
        "keyint=12:bframes=2", "-c:a", "mp2", "-ac", "2", path}));
    const Stamps s = probeStamps(path);
    ASSERT_FALSE(s.keyDts.empty());
    ASSERT_FALSE(s.audioPts.empty());
    // The first key picture that the audio does not start too late for:
    // with B pictures that is the first one, shown two frames after it is
    // decoded while the sound starts just before it is shown.
    const int key = s.firstKeyMetByAudio();
    ASSERT_EQ(key, 0);
    ASSERT_GT(s.audioPts[0] - s.keyDts[0], 3750) << "the fixture: sound far after the first decoding time";
    Opened o(path, QStringLiteral("25.00"));
    ASSERT_TRUE(o.reader.ProbeTiming(50000000)) << o.reader.m_errorText.toStdString();
    EXPECT_EQ(o.reader.m_videoStartPts, s.keyPts[0]);
    EXPECT_EQ(o.reader.m_videoStartDts, s.keyDts[0]);
    EXPECT_FALSE(o.reader.m_bIntraOnly);
    EXPECT_EQ(o.reader.m_media.audio_frame_rate, 25);
}

} // namespace

} // namespace timing_test_unit
