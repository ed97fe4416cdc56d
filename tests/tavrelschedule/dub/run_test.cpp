// Whole runs of the worker on clips of each database type: what the clip
// folder holds afterwards, read back byte by byte, with the log and status.

#include "dubfixture.h"

#include "mediafile/cadence.h"

#include <QFileInfo>
#include <QThread>
#include <cstring>

namespace run_test_unit {

using namespace dubtest;

namespace
{

// The expected interleaved 16-bit frame of the composition "A0 A1 B0 S";
// raw Korvel audio holds big-endian samples.
QByteArray expectedFrame(qint64 firstSample, int samples, qint64 endA, qint64 endB, bool bigEndian = true)
{
    QByteArray f(samples * 8, '\0');
    for (int i = 0; i < samples; ++i) {
        const qint64 k = firstSample + i;
        qint16 v[4] = { k < endA ? sampleOf(1, 0, k) : qint16(0), k < endA ? sampleOf(1, 1, k) : qint16(0),
            k < endB ? sampleOf(2, 0, k) : qint16(0), 0 };
        for (int c = 0; c < 4; ++c)
            if (bigEndian)
                qToBigEndian<qint16>(v[c], f.data() + (i * 4 + c) * 2);
            else
                qToLittleEndian<qint16>(v[c], f.data() + (i * 4 + c) * 2);
    }
    return f;
}

} // namespace

// Two track files, one of them giving two tracks, and a silence: the new
// raw audio, its index (entries of the unpadded size, positions 16-byte
// aligned) and the clip's description agree with the composition.
TEST(DubRun, KorvelClipGetsTheComposedAudio)
{
    Job job(QStringLiteral("Korvel"));
    const int frames = 10;
    korvelClip(job, frames);
    ASSERT_TRUE(writeWav(job.dir.path() + "/a.wav", 1, 2, 20000));
    ASSERT_TRUE(writeWav(job.dir.path() + "/b.wav", 2, 1, 20000));
    const QString a = job.dir.path() + "/a.wav", b = job.dir.path() + "/b.wav";
    job.run(composition({ track(a, "A", 0), track(a, "A", 1), track(b, "B", 0), silence() }));

    EXPECT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();
    EXPECT_TRUE(job.lastReport().contains("100 %"));
    EXPECT_EQ(job.folderFiles(), QStringList({ "clip.aif", "clip.aif.idx", "clip.m2v", "content.dbc" }));
    const QByteArray data = readBytes(job.folder + "/clip.aif");
    const QList<IdxEntry> idx = readIdx(readBytes(job.folder + "/clip.aif.idx"), 24);
    ASSERT_EQ(idx.size(), frames);
    qint64 k = 0, pos = 0;
    for (int n = 0; n < frames; ++n) {
        const int s = audioSamplesPerFrame("Korvel", "29.97", n);
        EXPECT_EQ(idx[n].number, quint32(n));
        EXPECT_EQ(idx[n].offset, quint64(pos));
        EXPECT_EQ(idx[n].size, quint32(s * 8));
        EXPECT_EQ(data.mid(int(pos), s * 8), expectedFrame(k, s, 20000, 20000)) << "frame " << n;
        const int padded = (s * 8 + 15) / 16 * 16;
        EXPECT_EQ(data.mid(int(pos) + s * 8, padded - s * 8), QByteArray(padded - s * 8, '\0'));
        pos += padded;
        k += s;
    }
    EXPECT_EQ(data.size(), pos);
    const KrvMedia m = job.savedMedia();
    EXPECT_EQ(m.audio_tracks, 4);
    EXPECT_EQ(m.audio_frames, frames - 1);
    EXPECT_EQ(m.audio_type, 1);
    EXPECT_EQ(m.stream_type, 5);
    EXPECT_EQ(m.audio_path, QString("clip.aif"));
    EXPECT_EQ(m.audio_index_path, QString("clip.aif.idx"));
    const QStringList log = job.logLines();
    for (const char *line : { "Starting audio dub...", "Creating destination file...", "Analyzing sources...",
             "Processing frames...", "Closing opened files...", "Saving db file...", "closing destination audio file...",
             "Audio Dubbing done. Time : " })
        EXPECT_FALSE(log.filter(line).isEmpty()) << line;
}

// AUDIO_OFFSET 5 on 20 frames writes 25 frames, the first five silent; the
// sources running out early with no end silence stop the run with a warning
// and "Done "; with end silence the clip is filled up.
TEST(DubRun, OffsetEarlyEndAndEndSilence)
{
    struct Case {
        const char *name;
        int offset;
        int endSilence;
        qint64 samples;
        int framesWritten;
        const char *status;
    };
    const Case cases[] = {
        { "offset", 5, 0, 40000, 25, "T1:Done" },
        { "early end", 0, 0, 10 * 1602 - 1000, 9, "T1:Done " },
        { "end silence", 0, 1, 10 * 1602 - 1000, 20, "T1:Done" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(QStringLiteral("Korvel"));
        korvelClip(job, 20);
        const QString a = job.dir.path() + "/a.wav", b = job.dir.path() + "/b.wav";
        ASSERT_TRUE(writeWav(a, 1, 2, c.samples));
        ASSERT_TRUE(writeWav(b, 2, 1, c.samples));
        CAudioDubbing d = composition({ track(a, "A", 0), track(a, "A", 1), track(b, "B", 0), silence() });
        d.audioOffset = c.offset;
        d.addEndSilence = c.endSilence;
        job.run(d);
        EXPECT_EQ(job.window.taken().last(), c.status) << job.logLines().join("\n").toStdString();
        const QList<IdxEntry> idx = readIdx(readBytes(job.folder + "/clip.aif.idx"), 24);
        ASSERT_EQ(idx.size(), c.framesWritten);
        const QByteArray data = readBytes(job.folder + "/clip.aif");
        qint64 k = 0;
        for (int n = 0; n < idx.size(); ++n) {
            const int s = int(idx[n].size / 8);
            if (n < c.offset) {
                EXPECT_EQ(data.mid(int(idx[n].offset), s * 8), QByteArray(s * 8, '\0')) << n;
                continue;
            }
            EXPECT_EQ(data.mid(int(idx[n].offset), s * 8), expectedFrame(k, s, c.samples, c.samples)) << n;
            k += s;
        }
        if (QString(c.status) == "T1:Done ") {
            EXPECT_FALSE(job.logLines()
                             .filter("Warning : Stop audio dub. 9 audio frames have been written. (Number of video "
                                     "frame : 20)")
                             .isEmpty());
            EXPECT_EQ(job.savedMedia().audio_frames, 8);
        }
    }
}

// Set-up failures: each fails the run with its message before any frame,
// leaves the clip's files as they were and releases the lock.
TEST(DubRun, SetUpFailures)
{
    struct Case {
        const char *name;
        int inputs;
        bool removeVideo;
        const char *message;
    };
    const Case cases[] = {
        { "no composition", 0, false, "Error: Cannot find audio dub information in task file." },
        { "21 inputs", 21, false, "Error: Audio file list is full." },
        { "no video file", 2, true, "Error: Unable to find video file " },
        { "unreadable input", 1, false, "Error: Failed to open input file " },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(QStringLiteral("Korvel"));
        korvelClip(job, 10);
        if (c.removeVideo)
            QFile::remove(job.folder + "/clip.m2v");
        QList<AudioDubTrack> tracks;
        for (int i = 0; i < c.inputs; ++i)
            tracks << track(job.dir.path() + QStringLiteral("/missing%1.wav").arg(i), QStringLiteral("K%1").arg(i), 0);
        const QStringList before = job.folderFiles();
        QStringList locks;
        QObject::connect(&job.worker, &CWorkerThread::setLockDb, &job.worker,
            [&locks](const QString &, bool lock) { locks << (lock ? "on" : "off"); }, Qt::DirectConnection);
        job.run(composition(tracks));
        EXPECT_EQ(job.window.taken().last(), "T1:Failed");
        EXPECT_FALSE(job.logLines().filter(c.message).isEmpty()) << job.logLines().join("\n").toStdString();
        EXPECT_EQ(job.folderFiles(), before);
        EXPECT_EQ(locks, QStringList({ "on", "off" }));
    }
}

// A failure at a finishing step of a Korvel run puts the old audio and its
// index back (the description still names them).
TEST(DubRun, KorvelFailureAtFinishingKeepsTheClip)
{
    for (const int step : { 0, 1, 4 }) {
        SCOPED_TRACE(step);
        Job job(QStringLiteral("Korvel"));
        korvelClip(job, 10);
        const QString a = job.dir.path() + "/a.wav";
        ASSERT_TRUE(writeWav(a, 1, 2, 48000));
        QMap<QString, QByteArray> before;
        for (const QString &name : job.folderFiles())
            before.insert(name, readBytes(job.folder + "/" + name));
        CAudioDubThread::setFaultAtForTesting(step);
        job.run(composition({ track(a, "A", 0), track(a, "A", 1) }));
        CAudioDubThread::setFaultAtForTesting(-1);
        EXPECT_EQ(job.window.taken().last(), "T1:Failed");
        QMap<QString, QByteArray> after;
        for (const QString &name : job.folderFiles())
            after.insert(name, readBytes(job.folder + "/" + name));
        EXPECT_EQ(after, before) << job.folderFiles().join(" ").toStdString();
    }
}

// Old files a killed run had put aside: back in place when the description
// was not saved after them, dropped when it was.
TEST(DubRun, OldFilesPutAsideByAKilledRun)
{
    for (const bool described : { false, true }) {
        SCOPED_TRACE(described ? "description saved" : "description not saved");
        Job job(QStringLiteral("Korvel"));
        korvelClip(job, 10);
        const QByteArray oldAudio = readBytes(job.folder + "/clip.aif");
        const QByteArray oldIndex = readBytes(job.folder + "/clip.aif.idx");
        ASSERT_TRUE(QFile::rename(job.folder + "/clip.aif", job.folder + "/clip.aif.bak"));
        ASSERT_TRUE(QFile::rename(job.folder + "/clip.aif.idx", job.folder + "/clip.aif.idx.bak"));
        ASSERT_TRUE(writeBytes(job.folder + "/clip.aif", "new"));
        ASSERT_TRUE(writeBytes(job.folder + "/clip.aif.idx", "new"));
        if (described) {
            QThread::msleep(20);
            job.saveClip();
        }
        // A run that fails at once, after the clean-up.
        job.run(composition({}));
        EXPECT_EQ(job.window.taken().last(), "T1:Failed");
        EXPECT_EQ(job.folderFiles(), QStringList({ "clip.aif", "clip.aif.idx", "clip.m2v", "content.dbc" }));
        EXPECT_EQ(readBytes(job.folder + "/clip.aif"), described ? QByteArray("new") : oldAudio);
        EXPECT_EQ(readBytes(job.folder + "/clip.aif.idx"), described ? QByteArray("new") : oldIndex);
    }
}

} // namespace run_test_unit
