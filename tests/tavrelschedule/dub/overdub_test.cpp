// The movie overdub: new audio written into the audio frames of a clip's
// movie in place, the refusals that leave the movie as it was, and the
// rebuild path.

#include "dubfixture.h"

#include "mediafile/cadence.h"

#include <QFileInfo>
#include <QProcess>

namespace overdub_test_unit {

using namespace dubtest;

namespace
{

// A movie of `frames` frames: video frame n (300 bytes of 'V'+n) followed by
// audio frame n (audioSize(n) bytes of 'a'), with long-entry indexes.
struct Movie {
    QString path;
    QByteArray bytes;
    QList<IdxEntry> video, audio;
};

Movie writeMovie(const QString &path, int frames, const std::function<int(int)> &audioSize)
{
    Movie m;
    m.path = path;
    QByteArray vidx = idxHeader(true, 30000, 1001), aidx = idxHeader(true, 30000, 1001);
    for (int n = 0; n < frames; ++n) {
        const QByteArray v(300, char('V' + n % 8));
        vidx += idxEntry(quint64(m.bytes.size()), quint32(n), quint32(v.size()), true);
        m.video.append({ quint64(m.bytes.size()), quint32(n), quint32(v.size()) });
        m.bytes += v;
        const QByteArray a(audioSize(n), 'a');
        aidx += idxEntry(quint64(m.bytes.size()), quint32(n), quint32(a.size()), true);
        m.audio.append({ quint64(m.bytes.size()), quint32(n), quint32(a.size()) });
        m.bytes += a;
    }
    EXPECT_TRUE(writeBytes(path, m.bytes));
    EXPECT_TRUE(writeBytes(path + ".vid.idx", vidx));
    EXPECT_TRUE(writeBytes(path + ".aud.idx", aidx));
    return m;
}

// New audio: `frames` frames of the given sizes, frame n filled with 'A'+n.
void writeDub(const QString &data, const QString &index, const QList<int> &sizes)
{
    QByteArray d, idx = idxHeader(true, 30000, 1001);
    for (int n = 0; n < sizes.size(); ++n) {
        idx += idxEntry(quint64(d.size()), quint32(n), quint32(sizes[n]), true);
        d += QByteArray(sizes[n], char('A' + n % 16));
    }
    ASSERT_TRUE(writeBytes(data, d));
    ASSERT_TRUE(writeBytes(index, idx));
}

} // namespace

// In place: each audio frame of the movie takes the new frame of the same
// number, frames past the new audio become silence, video stays; a frame
// of another size, or a cancel, leaves the movie untouched.
TEST(DubOverdub, InPlace)
{
    struct Case {
        const char *name;
        QList<int> sizes;
        bool cancel;
        bool ok;
        const char *error;
    };
    const Case cases[] = {
        { "all frames", { 64, 64, 64, 64, 64 }, false, true, "" },
        { "shorter", { 64, 64 }, false, true, "" },
        { "longer", { 64, 64, 64, 64, 64, 64, 64 }, false, true, "" },
        { "size mismatch", { 64, 64, 48, 64, 64 }, false, false, "Error: Audio frame size mismatch." },
        { "cancel", { 64, 64, 64, 64, 64 }, true, false, "Cancelled" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const Movie movie = writeMovie(dir.path() + "/clip.mov", 5, [](int) { return 64; });
        writeDub(dir.path() + "/clip.mov.dub", dir.path() + "/clip.mov.dub.idx.tmp", c.sizes);
        CAudioDubThread w;
        w.framesDone = 7;
        if (c.cancel)
            w.cancelJob();
        QString error;
        EXPECT_EQ(w.overdubInPlace(dir.path() + "/clip.mov.dub", dir.path() + "/clip.mov.dub.idx.tmp", movie.path,
                      &error),
            c.ok);
        EXPECT_EQ(error, QString(c.error));
        EXPECT_EQ(w.framesDone, 7) << "the count is back where it was";
        const QByteArray after = readBytes(movie.path);
        if (!c.ok) {
            EXPECT_EQ(after, movie.bytes);
            continue;
        }
        QByteArray expected = movie.bytes;
        for (int n = 0; n < 5; ++n) {
            const QByteArray frame = n < c.sizes.size() ? QByteArray(64, char('A' + n)) : QByteArray(64, '\0');
            expected.replace(int(movie.audio[n].offset), 64, frame);
        }
        EXPECT_EQ(after, expected);
    }
}

// The rebuild writes a new movie with every video frame of the old one and
// the new audio (silence past its end), and new indexes of one entry per
// frame; the ".tmp" files replace the old ones.
TEST(DubOverdub, RebuildKeepsEveryVideoFrame)
{
    QTemporaryDir dir;
    const auto pcm = [](int n) { return audioSamplesPerFrame("Z4_UNCOMPRESSED", "29.97", n) * 16; };
    const Movie movie = writeMovie(dir.path() + "/clip.mov", 6, pcm);
    writeDub(dir.path() + "/d", dir.path() + "/x", { pcm(0), pcm(1), pcm(2), pcm(3) });
    CAudioDubThread w;
    w.clip.m_entry.m_media.stream_type = 8;
    w.clip.m_entry.m_media.video_standard = 1;
    w.clip.m_entry.m_media.frame_rate_num = 30000;
    w.clip.m_entry.m_media.frame_rate_den = 1001;
    w.clip.m_entry.m_media.audio_type = 2; // old AC-3, new PCM: rebuilt
    w.dubbedAudioInfo.audio_type = 1;
    w.channelCount = 8;
    w.dbType = "Z4_UNCOMPRESSED";
    w.frameRateText = "29.97";
    QString error;
    ASSERT_TRUE(w.overdubMovie(dir.path() + "/d", dir.path() + "/x", movie.path, &error)) << error.toStdString();
    EXPECT_EQ(w.framesDone, 6);
    QStringList names = QDir(dir.path()).entryList(QDir::Files);
    names.sort();
    EXPECT_EQ(names, QStringList({ "clip.mov", "clip.mov.aud.idx", "clip.mov.vid.idx", "d", "x" }));
    const QByteArray out = readBytes(movie.path);
    const QList<IdxEntry> video = readIdx(readBytes(movie.path + ".vid.idx"), 32);
    const QList<IdxEntry> audio = readIdx(readBytes(movie.path + ".aud.idx"), 32);
    ASSERT_EQ(video.size(), 6);
    ASSERT_EQ(audio.size(), 6);
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(video[n].number, quint32(n));
        EXPECT_EQ(video[n].size, 300u);
        EXPECT_EQ(audio[n].size, quint32(pcm(n)));
        EXPECT_EQ(out.mid(int(video[n].offset), 300), QByteArray(300, char('V' + n))) << n;
        // The sound read back through the new index is the new audio.
        const QByteArray sound = n < 4 ? QByteArray(pcm(n), char('A' + n)) : QByteArray(pcm(n), '\0');
        EXPECT_EQ(out.mid(int(audio[n].offset), int(audio[n].size)), sound) << n;
    }
    // FFmpeg finds the sound where the new index says it is: its audio
    // packets, joined where one ends at the next, are the index's entries.
    QProcess probe;
    probe.start("ffprobe", { "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos,size", "-of",
                               "csv=p=0", movie.path });
    ASSERT_TRUE(probe.waitForFinished(60000));
    QList<IdxEntry> runs;
    for (const QByteArray &row : probe.readAllStandardOutput().trimmed().split('\n')) {
        const QList<QByteArray> f = row.trimmed().split(',');
        ASSERT_EQ(f.size(), 2) << row.toStdString();
        const quint64 pos = f[1].toULongLong();
        const quint32 size = f[0].toUInt();
        if (!runs.isEmpty() && runs.last().offset + runs.last().size == pos)
            runs.last().size += size;
        else
            runs.append({ pos, 0, size });
    }
    ASSERT_EQ(runs.size(), 6);
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(runs[n].offset, audio[n].offset) << n;
        EXPECT_EQ(runs[n].size, audio[n].size) << n;
    }
}

// A rebuild that fails on the way (a video frame outside the movie, or one
// whose size runs past the movie's end, refused before any buffer is sized
// for it) leaves the movie and its indexes as they were and no ".tmp" file.
TEST(DubOverdub, FailedRebuildLeavesTheMovie)
{
    const auto pcm = [](int n) { return audioSamplesPerFrame("Z4_UNCOMPRESSED", "29.97", n) * 16; };
    struct Case {
        const char *name;
        qint64 offsetPastEnd; // from the movie's end; negative: inside it
        quint32 size;
    };
    const Case cases[] = {
        { "outside", 1000, 300 },
        { "runs past the end", -300, 200u << 20 },
        { "offset that wraps as a signed position", -(qint64(1) << 40), 200u << 20 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const Movie movie = writeMovie(dir.path() + "/clip.mov", 3, pcm);
        const quint64 offset = quint64(movie.bytes.size()) + quint64(c.offsetPastEnd);
        QByteArray vidx = readBytes(movie.path + ".vid.idx");
        vidx.replace(512 + 2 * 32, 32, idxEntry(offset, 2, c.size, true));
        ASSERT_TRUE(writeBytes(movie.path + ".vid.idx", vidx));
        writeDub(dir.path() + "/d", dir.path() + "/x", { pcm(0), pcm(1), pcm(2) });
        CAudioDubThread w;
        w.clip.m_entry.m_media.stream_type = 8;
        w.clip.m_entry.m_media.video_standard = 1;
        w.clip.m_entry.m_media.audio_type = 2;
        w.dubbedAudioInfo.audio_type = 1;
        w.channelCount = 8;
        w.dbType = "Z4_UNCOMPRESSED";
        w.frameRateText = "29.97";
        QString error;
        EXPECT_FALSE(w.overdubMovie(dir.path() + "/d", dir.path() + "/x", movie.path, &error));
        EXPECT_EQ(error, QStringLiteral("Error: Failed to read data at position %1.").arg(offset));
        EXPECT_EQ(readBytes(movie.path), movie.bytes);
        EXPECT_EQ(readBytes(movie.path + ".vid.idx"), vidx);
        QStringList names = QDir(dir.path()).entryList(QDir::Files);
        names.sort();
        EXPECT_EQ(names, QStringList({ "clip.mov", "clip.mov.aud.idx", "clip.mov.vid.idx", "d", "x" }));
    }
}

namespace
{

// A Z4_UNCOMPRESSED clip: its movie with 8-channel PCM audio frames.
Movie z4Clip(Job &job, int frames)
{
    job.media.video_path = QStringLiteral("clip.mov");
    job.media.audio_index_path = QStringLiteral("clip.mov.aud.idx");
    job.media.video_frames = frames - 1;
    job.media.audio_frames = frames - 1;
    job.media.frame_rate_num = 30000;
    job.media.frame_rate_den = 1001;
    job.media.video_standard = 1;
    job.media.stream_type = 8;
    job.media.audio_tracks = 8;
    job.media.audio_type = 1;
    const Movie m = writeMovie(job.folder + "/clip.mov", frames,
        [](int n) { return audioSamplesPerFrame("Z4_UNCOMPRESSED", "29.97", n) * 16; });
    job.saveClip();
    return m;
}

} // namespace

// A whole Z4_UNCOMPRESSED run: two tracks widened to eight channels and
// overdubbed into the movie; the video bytes stay, the ".dub" files go. A
// failed overdub changes neither movie nor description.
TEST(DubOverdub, Z4UncompressedRun)
{
    for (const bool fault : { false, true }) {
        SCOPED_TRACE(fault ? "failed overdub" : "overdub");
        Job job(QStringLiteral("Z4_UNCOMPRESSED"));
        const Movie movie = z4Clip(job, 6);
        const QByteArray dbc = readBytes(job.folder + "/content.dbc");
        const QString a = job.dir.path() + "/a.wav";
        ASSERT_TRUE(writeWav(a, 1, 2, 48000));
        CAudioDubThread::setFaultAtForTesting(fault ? 5 : -1);
        job.run(composition({ track(a, "A", 0), track(a, "A", 1) }));
        CAudioDubThread::setFaultAtForTesting(-1);
        EXPECT_EQ(job.folderFiles(), QStringList({ "clip.mov", "clip.mov.aud.idx", "clip.mov.vid.idx", "content.dbc" }));
        const QByteArray after = readBytes(movie.path);
        if (fault) {
            EXPECT_EQ(job.window.taken().last(), "T1:Failed");
            EXPECT_EQ(after, movie.bytes);
            EXPECT_EQ(readBytes(job.folder + "/content.dbc"), dbc);
            continue;
        }
        ASSERT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();
        qint64 k = 0;
        for (int n = 0; n < 6; ++n) {
            EXPECT_EQ(after.mid(int(movie.video[n].offset), 300), movie.bytes.mid(int(movie.video[n].offset), 300));
            const int s = int(movie.audio[n].size / 16);
            const QByteArray frame = after.mid(int(movie.audio[n].offset), s * 16);
            for (int i = 0; i < s; i += 53) {
                EXPECT_EQ(qFromBigEndian<qint16>(frame.constData() + i * 16), sampleOf(1, 0, k + i)) << n;
                EXPECT_EQ(qFromBigEndian<qint16>(frame.constData() + i * 16 + 2), sampleOf(1, 1, k + i)) << n;
                EXPECT_EQ(qFromBigEndian<qint16>(frame.constData() + i * 16 + 14), 0) << n;
            }
            k += s;
        }
        const KrvMedia m = job.savedMedia();
        EXPECT_EQ(m.audio_tracks, 8);
        EXPECT_EQ(m.stream_type, 8);
        EXPECT_EQ(m.audio_frames, 5);
        const QStringList log = job.logLines();
        EXPECT_FALSE(log.filter("Overdubbing .mov file...").isEmpty());
    }
}

} // namespace overdub_test_unit
