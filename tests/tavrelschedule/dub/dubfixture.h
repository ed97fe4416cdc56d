/*
 * Builds what one dubbing run needs and reads back what it left on disk. A test creates a Job,
 * lets korvelClip() or mxfClip() fill its folder and save the description, then hands a
 * composition() of tracks to run(). Saving or loading the clip has to come before run(), because
 * that is what fills worker.clip. Afterwards savedMedia(), logLines() and folderFiles() read the
 * disk anew on each call, and readIdx() decodes the index bytes. sampleOf() ties both ends
 * together: writeWav() stores its values, and a test computes them again to check the output.
 */
#pragma once

// Helpers of the audio dubbing tests: a window that records statuses, a
// full task with its report and log, clips of each database type with
// their old audio, WAV track files with known samples, and .idx files
// written byte by byte from the format (512-byte big-endian header, then
// 24- or 32-byte entries).

#include "dub/audiodubthread.h"
#include "worker/workerwindow.h"

#include "../worker/worker_testutil.h"

#include "clipdb/cdb.h"
#include "settings/report.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace dubtest
{

// Statuses come out as identifier, colon and text, such as "T1:Done". taken() does not empty the
// list, so tests look at last() or at the growing size.
class TestWindow : public tavrel::test::StatusRecordingWindow
{
public:
    TestWindow() : StatusRecordingWindow(QLatin1Char(':')) {}
};

// Overwrites bytes in place, highest first: 1001 (0x03E9) in 2 bytes becomes 03 E9. Higher bits
// that do not fit are dropped.
inline void putBE(QByteArray &b, int at, quint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char(v >> (8 * (bytes - 1 - i)));
}

inline quint64 getBE(const QByteArray &b, int at, int bytes)
{
    quint64 v = 0;
    // The quint8 cast keeps a byte of 0x80 or more from being sign-extended into the higher bits.
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

// Rate and scale have two bytes each, so 30000 and 1001 fit as they are. The entry size at byte 24
// must agree with the longEntry given to idxEntry() and the stride given to readIdx().
inline QByteArray idxHeader(bool longEntries, int rate, int scale)
{
    QByteArray h(512, '\0');
    putBE(h, 0, 0x28104229, 4);
    putBE(h, 4, 1, 4);
    putBE(h, 20, quint64(rate), 2);
    putBE(h, 22, quint64(scale), 2);
    putBE(h, 24, longEntries ? 32 : 24, 2);
    return h;
}

// Both sizes share the layout of the first 18 bytes; a long entry differs in byte 17 and in its
// extra zeros at the end.
inline QByteArray idxEntry(quint64 offset, quint32 number, quint32 size, bool longEntry)
{
    QByteArray e(longEntry ? 32 : 24, '\0');
    putBE(e, 0, offset, 8);
    putBE(e, 8, number, 4);
    putBE(e, 12, size, 4);
    e[16] = 1;
    e[17] = longEntry ? 1 : 0;
    return e;
}

// Holds just the first 16 bytes of an entry; readIdx() steps over the rest.
struct IdxEntry {
    quint64 offset;
    quint32 number;
    quint32 size;
};

// Entries of an .idx file read by hand.
inline QList<IdxEntry> readIdx(const QByteArray &bytes, int stride)
{
    QList<IdxEntry> out;
    // Starts behind the header and stops before an incomplete last entry: 512 + 24 * 10 bytes give
    // ten entries, and a bare header gives none.
    for (int at = 512; at + stride <= bytes.size(); at += stride)
        out.append({ getBE(bytes, at, 8), quint32(getBE(bytes, at + 8, 4)), quint32(getBE(bytes, at + 12, 4)) });
    return out;
}

// A short write counts as failure, not only a failed open.
inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a missing and an empty file look the same to the
// caller.
inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sample k of channel c of track file `seed`: distinct per file, channel
// and sample, never zero.
inline qint16 sampleOf(int seed, int c, qint64 k)
{
    // The range 1 to 30000 fits a qint16 and leaves 0 to mean silence. Seed 1, channel 1, sample 0
    // gives 3001 + 11003 + 1 = 14005.
    return qint16(((k * 7 + c * 3001 + seed * 11003) % 30000) + 1);
}

// A 48 kHz 16-bit PCM WAV file of `samples` sample frames.
inline bool writeWav(const QString &path, int seed, int channels, qint64 samples)
{
    QByteArray data(int(samples * channels * 2), '\0');
    for (qint64 k = 0; k < samples; ++k)
        for (int c = 0; c < channels; ++c)
            qToLittleEndian<qint16>(sampleOf(seed, c, k), data.data() + (k * channels + c) * 2);
    QByteArray h(44, '\0');
    // WAV fields are little-endian, unlike those of the index files, so putBE() cannot be used
    // here.
    auto le = [&h](int at, quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            h[at + i] = char(v >> (8 * i));
    };
    h.replace(0, 4, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. One second of
    // mono has 96000 data bytes and stores 96036.
    le(4, quint32(36 + data.size()), 4);
    h.replace(8, 8, "WAVEfmt ");
    le(16, 16, 4);
    le(20, 1, 2);
    le(22, quint32(channels), 2);
    le(24, 48000, 4);
    le(28, quint32(48000 * channels * 2), 4);
    le(32, quint32(channels * 2), 2);
    le(34, 16, 2);
    h.replace(36, 4, "data");
    le(40, quint32(data.size()), 4);
    return writeBytes(path, h + data);
}

// pos is the channel within the chosen stream, counted from 0. Slots that read the same file are
// given the same id, even for different streams.
inline AudioDubTrack track(const QString &file, const QString &id, int pos, int stream = 0)
{
    AudioDubTrack t;
    t.used = true;
    t.type = AUDIO_DUB_AUDIO;
    t.file = file;
    t.fileId = id;
    t.stream = stream;
    t.trackPos = pos;
    return t;
}

// A slot with no input file; its output channel is expected to hold zeros.
inline AudioDubTrack silence()
{
    AudioDubTrack t;
    t.used = true;
    t.type = AUDIO_DUB_SILENCE;
    t.file = QStringLiteral("NA");
    t.fileId = QStringLiteral("Silence");
    return t;
}

inline CAudioDubbing composition(const QList<AudioDubTrack> &tracks)
{
    CAudioDubbing d;
    // Slots go in twos, in output channel order. With an odd count the last pair's second track
    // stays default-constructed and adds no channel, so one track gives mono output.
    for (int i = 0; i < tracks.size(); i += 2) {
        AudioDubTrackPair p;
        p.track[0] = tracks[i];
        if (i + 1 < tracks.size())
            p.track[1] = tracks[i + 1];
        d.pairs.append(p);
    }
    return d;
}

// Encoding family of a full task for each database type.
inline QString encodingOf(const QString &dbType)
{
    if (dbType == QLatin1String("DCP/PLX"))
        return QStringLiteral("JP2K FOR DCINEMA");
    if (dbType == QLatin1String("Vestaline"))
        return QStringLiteral("H264 FOR VESTALINE");
    if (dbType == QLatin1String("Z4_UNCOMPRESSED"))
        return QStringLiteral("UNCOMP");
    if (dbType == QLatin1String("Z4_HD"))
        return QStringLiteral("JPEG 2000");
    if (dbType == QLatin1String("QRT"))
        return QStringLiteral("JPEG 2000 FOR QRT");
    // Korvel ends up here, as does any type not named above.
    return QStringLiteral("MPEG2");
}

// A job: the worker, its window, a full task with report and log, and a clip
// folder.
struct Job {
    // Members are destroyed in reverse order, so the temporary folder goes last and the window
    // outlives the worker that points to it.
    QTemporaryDir dir;
    TestWindow window;
    CAudioDubThread worker;
    CFullTask full;
    CTask *step = nullptr;
    QString base;
    QString folder;
    KrvMedia media;

    // `root`: a folder of another process's job (the clip and its task
    // files live there), else a temporary one.
    explicit Job(const QString &dbType, const QString &root = QString())
    {
        // With a root given, the clip, report and log all go there, and dir stays free for a
        // test's own sources.
        base = root.isEmpty() ? dir.path() : root;
        folder = base + QStringLiteral("/clip");
        QDir().mkpath(folder);
        full.encoding = encodingOf(dbType);
        full.identifier = QStringLiteral("T1");
        full.report = new CReport(base + QStringLiteral("/task.rep"), false);
        full.log = new CReport(base + QStringLiteral("/task.txt"), false);
        step = new CTask;
        step->type = QStringLiteral("Audio_dub");
        step->job.title = QStringLiteral("Dubbed");
        full.tasks.append(step);
        worker.setParentWindow(&window);
        // Gives every field a defined value, as the clip helpers set only some of them.
        krv_media_init(&media);
    }

    // The clip's description, saved and loaded into the worker.
    void saveClip()
    {
        myCDB record;
        ASSERT_TRUE(record.writeNewContentDbc(folder, media));
        // This replaces the whole clip, so the entry fields are set after it. Anything a test
        // wants to differ from the saved description must be changed after saveClip().
        worker.clip = record;
        worker.clip.m_entry.m_media = media;
        worker.clip.m_entry.m_folder = folder;
        worker.clip.m_entry.m_uuid = uuidText(media.uuid);
        worker.clip.m_entry.m_dbcPath = folder + QStringLiteral("/content.dbc");
    }

    // The clip as its description says, without writing anything.
    void loadClip()
    {
        // The description must already be on disk, for instance from an earlier saveClip() in the
        // same folder.
        media = savedMedia();
        worker.clip.m_entry.m_media = media;
        worker.clip.m_entry.m_folder = folder;
        worker.clip.m_entry.m_uuid = uuidText(media.uuid);
        worker.clip.m_entry.m_dbcPath = folder + QStringLiteral("/content.dbc");
    }

    KrvMedia savedMedia()
    {
        // A fresh record shows what is on disk, not what worker.clip holds in memory.
        myCDB record;
        KrvMedia m;
        krv_media_init(&m);
        record.loadContentDbc(folder + QStringLiteral("/content.dbc"), m);
        return m;
    }

    // Returns when the thread has ended, whether the dub succeeded or not, so the caller has to
    // check the last status. A failed ASSERT here leaves only this function and the test goes on.
    void run(const CAudioDubbing &dubbing)
    {
        step->job.audioDubbing = dubbing;
        ASSERT_TRUE(worker.startJob(&full, false));
        ASSERT_TRUE(worker.wait(120000));
    }

    QStringList logLines() const
    {
        QStringList out;
        const QString text = QString::fromLatin1(readBytes(base + QStringLiteral("/task.txt")));
        for (const QString &l : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << l.trimmed();
        return out;
    }
    QString lastReport() const
    {
        const QStringList lines = QString::fromLatin1(readBytes(base + QStringLiteral("/task.rep")))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A missing or empty report gives an empty string, so contains() on it fails cleanly.
        return lines.isEmpty() ? QString() : lines.last().trimmed();
    }
    QStringList folderFiles() const
    {
        // QDir::System also lists entries such as dangling links, which QDir::Files alone would
        // pass over.
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::System);
        names.sort();
        return names;
    }
};

// The Korvel clip of the tests: `frames` frames at 29.97 with old audio.
inline void korvelClip(Job &job, int frames)
{
    job.media.video_path = QStringLiteral("clip.m2v");
    job.media.audio_path = QStringLiteral("clip.aif");
    job.media.audio_index_path = QStringLiteral("clip.aif.idx");
    // The description holds the index of the last frame, not the count: 10 frames are stored as 9.
    job.media.video_frames = frames - 1;
    job.media.audio_frames = frames - 1;
    job.media.frame_rate_num = 30000;
    job.media.frame_rate_den = 1001;
    job.media.stream_type = 5;
    job.media.audio_tracks = 2;
    job.media.audio_type = 1;
    ASSERT_TRUE(writeBytes(job.folder + "/clip.m2v", QByteArray(1000, 'v')));
    // Filler bytes rather than real audio; the matching index is a bare header without entries. A
    // run that succeeds replaces both.
    ASSERT_TRUE(writeBytes(job.folder + "/clip.aif", QByteArray(64, 'o')));
    ASSERT_TRUE(writeBytes(job.folder + "/clip.aif.idx", idxHeader(false, 30000, 1001)));
    job.saveClip();
}

// Shared so that the description and the file on disk carry the same name.
inline const char *const kOldAudio = "wav_00000000-0000-0000-0000-000000000001_aud.mxf";

// A "DCP/PLX" (or Z4_HD) clip at 24 frames per second with old audio and
// old package files.
inline void mxfClip(Job &job, int frames, int streamType)
{
    job.media.video_path = QStringLiteral("video.mxf");
    job.media.audio_path = QString::fromLatin1(kOldAudio);
    job.media.video_frames = frames - 1;
    job.media.video_frames_intrinsic = frames - 1;
    job.media.audio_frames = frames - 1;
    job.media.frame_rate_num = 24;
    job.media.frame_rate_den = 1;
    job.media.video_standard = 7;
    job.media.video_width = 1998;
    job.media.video_height = 1080;
    job.media.stream_type = streamType;
    job.media.packaging_format = 1;
    job.media.audio_tracks = 2;
    job.media.audio_type = 1;
    job.media.title = QStringLiteral("Clip");
    ASSERT_TRUE(writeBytes(job.folder + "/video.mxf", QByteArray(4000, 'v')));
    ASSERT_TRUE(writeBytes(job.folder + "/" + kOldAudio, QByteArray(500, 'o')));
    ASSERT_TRUE(writeBytes(job.folder + "/CPL_old.xml", "<old/>"));
    ASSERT_TRUE(writeBytes(job.folder + "/PKL_old.xml", "<old/>"));
    job.saveClip();
    // Set after saveClip(), which would otherwise overwrite them with the new record.
    job.worker.clip.m_entry.m_cplPath = job.folder + "/CPL_old.xml";
    job.worker.clip.m_entry.m_pklPath = job.folder + "/PKL_old.xml";
}

} // namespace dubtest
