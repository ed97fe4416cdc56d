// How the clip's description shapes a run (frame counts of 3D clips, the
// frame rate text and its audio cadence, the rule for rates above 30
// frames per second) and how slots share inputs: several slots read from
// one file, from different streams of it and from the same stream.

#include "dubfixture.h"

#include <QProcess>

namespace inputs_test_unit {

using namespace dubtest;

// A Korvel clip described by each row; a mono composition gives index
// entries of 2 bytes per sample, so the entries show the cadence.
TEST(DubInputs, FrameCountsAndCadenceFollowTheDescription)
{
    struct Case {
        const char *name;
        int rateNum, rateDen;
        int dual3d, streamType;
        int videoFrames, audioFrames; // as described: index of the last frame
        QList<int> cycle; // samples of frame n: cycle[n % size]
        int entries;
        int savedVideo, savedAudio; // after the save's own rule for high rates
    };
    const QList<int> highRate { 1600, 0, 1602, 0, 1602, 0, 1602, 0, 1602, 0 };
    const Case cases[] = {
        { "23.98", 24000, 1001, 0, 5, 9, 9, { 2002 }, 10, 9, 9 },
        { "25", 25, 1, 0, 5, 9, 9, { 1920 }, 10, 9, 9 },
        { "29.97", 30000, 1001, 0, 5, 9, 9, { 1602, 1601, 1602, 1601, 1602 }, 10, 9, 9 },
        { "3D of type 5 keeps its count", 24, 1, 1, 5, 9, 9, { 2000 }, 10, 9, 9 },
        { "3D of another type is halved", 24, 1, 1, 11, 19, 19, { 2000 }, 10, 19, 9 },
        { "59.94, V even, not above A", 60000, 1001, 0, 5, 20, 20, highRate, 21, 19, 20 },
        { "59.94, V odd", 60000, 1001, 0, 5, 19, 19, highRate, 20, 19, 19 },
        { "59.94, V above an even A", 60000, 1001, 0, 5, 20, 18, highRate, 21, 20, 19 },
        { "59.94, V above an odd A", 60000, 1001, 0, 5, 20, 17, highRate, 21, 20, 19 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(QStringLiteral("Korvel"));
        korvelClip(job, 10);
        job.media.frame_rate_num = c.rateNum;
        job.media.frame_rate_den = c.rateDen;
        job.media.dual3d = c.dual3d;
        job.media.stream_type = c.streamType;
        job.media.video_frames = c.videoFrames;
        job.media.audio_frames = c.audioFrames;
        job.saveClip();
        // Saving a description of a high rate evens out its counts; the
        // run gets them as the row gives them.
        job.worker.clip.m_entry.m_media.video_frames = c.videoFrames;
        job.worker.clip.m_entry.m_media.audio_frames = c.audioFrames;
        const QString a = job.dir.path() + "/a.wav";
        ASSERT_TRUE(writeWav(a, 1, 1, 96000));
        job.run(composition({ track(a, "A", 0) }));
        ASSERT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();
        const QList<IdxEntry> idx = readIdx(readBytes(job.folder + "/clip.aif.idx"), 24);
        ASSERT_EQ(idx.size(), c.entries);
        for (int n = 0; n < idx.size(); ++n)
            EXPECT_EQ(idx[n].size, quint32(c.cycle[n % c.cycle.size()] * 2)) << "frame " << n;
        const KrvMedia m = job.savedMedia();
        EXPECT_EQ(m.video_frames, c.savedVideo);
        EXPECT_EQ(m.audio_frames, c.savedAudio);
    }
}

// Slots taking audio from one file: channels of one stream, two streams of
// it, the same channel twice, mixed with a second file and a silence.
TEST(DubInputs, SlotsShareOneInput)
{
    Job job(QStringLiteral("Korvel"));
    korvelClip(job, 10);
    const QString a = job.dir.path() + "/a.wav", b = job.dir.path() + "/b.wav", c = job.dir.path() + "/c.wav";
    const QString two = job.dir.path() + "/two.mkv";
    ASSERT_TRUE(writeWav(a, 1, 2, 20000));
    ASSERT_TRUE(writeWav(b, 2, 1, 20000));
    ASSERT_TRUE(writeWav(c, 3, 1, 20000));
    // One file with A as stream 0 and B as stream 1.
    QProcess p;
    p.start("ffmpeg",
        { "-v", "error", "-nostdin", "-i", a, "-i", b, "-map", "0:a", "-map", "1:a", "-c:a", "pcm_s16le", two });
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    // Output channels in slot order: A ch 1, B, C, A ch 0, silence, A ch 1.
    job.run(composition({ track(two, "T", 1, 0), track(two, "T", 0, 1), track(c, "C", 0), track(two, "T", 0, 0),
        silence(), track(two, "T", 1, 0) }));
    ASSERT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();
    EXPECT_EQ(job.savedMedia().audio_tracks, 6);
    const QByteArray data = readBytes(job.folder + "/clip.aif");
    const QList<IdxEntry> idx = readIdx(readBytes(job.folder + "/clip.aif.idx"), 24);
    ASSERT_EQ(idx.size(), 10);
    qint64 k = 0;
    for (const IdxEntry &e : idx) {
        const int samples = int(e.size / 12);
        for (int i = 0; i < samples; ++i, ++k) {
            const qint16 want[6] = { sampleOf(1, 1, k), sampleOf(2, 0, k), sampleOf(3, 0, k), sampleOf(1, 0, k), 0,
                sampleOf(1, 1, k) };
            for (int ch = 0; ch < 6; ++ch) {
                const qint16 got = qFromBigEndian<qint16>(data.constData() + e.offset + (i * 6 + ch) * 2);
                if (got != want[ch]) {
                    ADD_FAILURE() << "sample " << k << " channel " << ch << ": " << got << " != " << want[ch];
                    return;
                }
            }
        }
    }
}

} // namespace inputs_test_unit
