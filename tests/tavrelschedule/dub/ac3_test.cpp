// AC-3 sources: one AC-3 input is passed through frame by frame and indexed
// in whole AC-3 frames; mixed with another input it is decoded.

#include "dubfixture.h"

#include <QProcess>

namespace ac3_test_unit {

using namespace dubtest;

namespace
{

bool makeAc3(const QString &path, double seconds)
{
    return QProcess::execute("ffmpeg", { "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           QStringLiteral("sine=frequency=440:duration=%1:sample_rate=48000").arg(seconds),
                                           "-ac", "2", "-c:a", "ac3", "-b:a", "192k", path }) == 0;
}

AudioDubTrack ac3Track(const QString &file, int pos)
{
    AudioDubTrack t = track(file, "C", pos);
    t.type = AUDIO_DUB_AC3;
    return t;
}

} // namespace

// The AC-3 frames go into the raw file unchanged and without zero fill;
// each index entry holds whole AC-3 frames (one, sometimes two at 29.97),
// back to back, and the clip's audio type becomes AC-3.
TEST(DubAc3, SingleInputPassesThroughInWholeFrames)
{
    Job job(QStringLiteral("Korvel"));
    korvelClip(job, 40);
    const QString c = job.dir.path() + "/c.ac3";
    ASSERT_TRUE(makeAc3(c, 3));
    job.run(composition({ ac3Track(c, 0), ac3Track(c, 1) }));
    ASSERT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();
    const QByteArray source = readBytes(c);
    const QByteArray data = readBytes(job.folder + "/clip.aif");
    ASSERT_FALSE(data.isEmpty());
    EXPECT_EQ(data, source.left(data.size())) << "the frames as they came";
    const int frameSize = 768; // 192 kbit/s, 1536 samples at 48 kHz
    const QList<IdxEntry> idx = readIdx(readBytes(job.folder + "/clip.aif.idx"), 24);
    ASSERT_EQ(idx.size(), 40);
    quint64 pos = 0;
    int doubles = 0;
    for (int n = 0; n < idx.size(); ++n) {
        EXPECT_EQ(idx[n].offset, pos) << n;
        EXPECT_EQ(idx[n].number, quint32(n));
        EXPECT_TRUE(idx[n].size == quint32(frameSize) || idx[n].size == quint32(2 * frameSize)) << n << " " << idx[n].size;
        doubles += idx[n].size == quint32(2 * frameSize);
        pos += idx[n].size;
    }
    EXPECT_GE(doubles, 1);
    EXPECT_LE(doubles, 3);
    EXPECT_EQ(job.savedMedia().audio_type, 2);
}

// An AC-3 input beside a PCM one is decoded and mixed: 16-bit frames of the
// usual size, PCM as audio type.
TEST(DubAc3, MixedWithAnotherInputIsDecoded)
{
    Job job(QStringLiteral("Korvel"));
    korvelClip(job, 10);
    const QString c = job.dir.path() + "/c.ac3", a = job.dir.path() + "/a.wav";
    ASSERT_TRUE(makeAc3(c, 1));
    ASSERT_TRUE(writeWav(a, 1, 1, 48000));
    job.run(composition({ ac3Track(c, 0), track(a, "A", 0) }));
    ASSERT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();
    const QList<IdxEntry> idx = readIdx(readBytes(job.folder + "/clip.aif.idx"), 24);
    ASSERT_EQ(idx.size(), 10);
    EXPECT_EQ(idx[0].size, 1602u * 4);
    EXPECT_EQ(idx[1].size, 1601u * 4);
    const QByteArray data = readBytes(job.folder + "/clip.aif");
    // The PCM channel holds the WAV's samples (big-endian), the AC-3 one
    // decoded sound (not silence once the decoder has warmed up).
    EXPECT_EQ(qFromBigEndian<qint16>(data.constData() + 2 + 4 * 100), sampleOf(1, 0, 100));
    bool sound = false;
    for (int i = 800; i < 1600 && !sound; ++i)
        sound = qFromBigEndian<qint16>(data.constData() + 4 * i) != 0;
    EXPECT_TRUE(sound);
    EXPECT_EQ(job.savedMedia().audio_type, 1);
}

} // namespace ac3_test_unit
