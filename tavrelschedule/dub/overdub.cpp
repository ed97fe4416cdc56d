// Movie overdub: the new audio of a clip that keeps its audio inside its
// movie goes into that movie, in place when old and new audio are PCM of
// the same layout, otherwise by writing a new movie beside it (".tmp" files)
// that replaces the old one only once it is complete.

#include "audiodubthread.h"

#include "mediafile/cadence.h"
#include "settings/fileops.h"

#include <QFileInfo>

#include <memory>
#include <vector>

bool CAudioDubThread::overdubMovie(const QString &dub, const QString &dubIndex, const QString &movie, QString *error)
{
    if (dubbedAudioInfo.audio_type == clip.m_entry.m_media.audio_type && dubbedAudioInfo.audio_type == 1)
        return overdubInPlace(dub, dubIndex, movie, error);
    return rebuildMovie(dub, dubIndex, movie, error);
}

bool CAudioDubThread::overdubInPlace(const QString &dub, const QString &dubIndex, const QString &movie, QString *error)
{
    QString dummy;
    QString &err = error ? *error : dummy;
    err.clear();
    MyFile m, mIndex, d, dIndex;
    if (!m.OpenForUpdate(FILE_DATA, movie)) {
        err = m.LastError();
        return false;
    }
    const QString audioIndexPath = movie + QStringLiteral(".aud.idx");
    if (!mIndex.Open(FILE_INDEX, audioIndexPath)) {
        err = QStringLiteral("Error: Cannot open index file ") + audioIndexPath;
        return false;
    }
    if (!d.Open(FILE_DATA, dub)) {
        err = d.LastError();
        return false;
    }
    if (!dIndex.Open(FILE_INDEX, dubIndex)) {
        err = QStringLiteral("Error: Cannot open index file ") + dubIndex;
        return false;
    }
    std::vector<uint8_t> buffer(kFrameBufferSize);
    // Every frame is read and checked before the first write: a frame of the
    // wrong size must leave the movie as it was.
    struct Planned {
        MediaIndexEntry clipEntry;
        MediaIndexEntry dubEntry;
        bool silence;
    };
    std::vector<Planned> plan;
    for (quint32 n = 0;; ++n) {
        MediaIndexEntry c;
        c.number = n;
        c.long_entry = 1;
        if (!mIndex.ReadIndex(c))
            break;
        MediaIndexEntry x;
        x.number = n;
        x.long_entry = 1;
        const bool have = dIndex.ReadIndex(x);
        const quint32 size = have ? x.size : c.size;
        if (size != c.size) {
            err = QStringLiteral("Error: Audio frame size mismatch.");
            return false;
        }
        if (c.size > quint32(kFrameBufferSize)) {
            err = QStringLiteral("Error: Audio frame %1 is larger than the audio frame buffer.").arg(n);
            return false;
        }
        plan.push_back({ c, x, !have });
    }
    const int atEntry = framesDone;
    bool ok = true;
    for (const Planned &p : plan) {
        callFrameHook(1, framesDone);
        if (checkCancel()) {
            err = QStringLiteral("Cancelled");
            ok = false;
            break;
        }
        if (p.silence) {
            std::fill(buffer.begin(), buffer.begin() + p.clipEntry.size, 0);
        } else if (p.clipEntry.size > 0 && !d.ReadData(buffer.data(), p.dubEntry.size, qint64(p.dubEntry.offset))) {
            err = d.LastError();
            ok = false;
            break;
        }
        if (p.clipEntry.size > 0 && m.WriteData(buffer.data(), p.clipEntry.size, qint64(p.clipEntry.offset)) < 0) {
            err = m.LastError();
            ok = false;
            break;
        }
        ++framesDone;
        updateProgress();
    }
    framesDone = atEntry;
    const bool closed = m.Close();
    if (ok && !closed) {
        err = m.LastError();
        ok = false;
    }
    return ok;
}

bool CAudioDubThread::rebuildMovie(const QString &dub, const QString &dubIndex, const QString &movie, QString *error)
{
    QString dummy;
    QString &err = error ? *error : dummy;
    err.clear();
    const QString videoIndexPath = movie + QStringLiteral(".vid.idx");
    const QString audioIndexPath = movie + QStringLiteral(".aud.idx");
    const QString tmpMovie = movie + QStringLiteral(".tmp");
    const QString tmpVideoIndex = videoIndexPath + QStringLiteral(".tmp");
    const QString tmpAudioIndex = audioIndexPath + QStringLiteral(".tmp");
    // A rebuild that does not complete leaves no file of its own behind;
    // the movie and its indexes stay as they were.
    struct TmpCleanup {
        QStringList paths;
        bool keep = false;
        ~TmpCleanup()
        {
            if (!keep)
                for (const QString &p : paths)
                    removePath(p);
        }
    } cleanup { { tmpMovie, tmpVideoIndex, tmpAudioIndex } };
    MyFile m, vIndex, d, dIndex, newAudioIndex, newVideoIndex, out;
    if (!m.Open(FILE_DATA, movie)) {
        err = m.LastError();
        return false;
    }
    if (!vIndex.Open(FILE_INDEX, videoIndexPath)) {
        err = QStringLiteral("Error: Cannot open source video index file.");
        return false;
    }
    if (!d.Open(FILE_DATA, dub)) {
        err = d.LastError();
        return false;
    }
    if (!dIndex.Open(FILE_INDEX, dubIndex)) {
        err = QStringLiteral("Error: Cannot open dubbed audio index file ") + dubIndex;
        return false;
    }
    if (!newAudioIndex.OpenWrite(FILE_INDEX, tmpAudioIndex) || !newVideoIndex.OpenWrite(FILE_INDEX, tmpVideoIndex)) {
        err = QStringLiteral("Error: Cannot create new video index file ");
        return false;
    }
    // The new indexes get the header that every index of the import has.
    MediaIndexHeader header;
    header.rate = quint16(clip.m_entry.m_media.frame_rate_num);
    header.scale = quint16(clip.m_entry.m_media.frame_rate_den);
    if (!newAudioIndex.WriteIndexHeader(header, true) || !newVideoIndex.WriteIndexHeader(header, true)) {
        err = QStringLiteral("Error: Cannot create new video index file ");
        return false;
    }
    const KrvMedia &media = clip.m_entry.m_media;
    const bool ac3 = dubbedAudioInfo.audio_type == 2;
    if (!out.z4_openWrite(tmpMovie, media.video_standard, ac3, channelCount, 48000, savedClipInfo.video_bitrate == 8,
            media.stream_type)) {
        err = QStringLiteral("Error: Cannot create new mov file");
        return false;
    }
    std::vector<uint8_t> audio(kFrameBufferSize);
    std::vector<uint8_t> video;
    const qint64 movieSize = QFileInfo(movie).size();
    qint64 n = 0;
    bool ok = true;
    for (;; ++n) {
        if (checkCancel()) {
            err = QStringLiteral("Cancelled");
            ok = false;
            break;
        }
        callFrameHook(2, int(n));
        MediaIndexEntry v;
        v.number = quint32(n);
        v.long_entry = 1;
        if (!vIndex.ReadIndex(v))
            break;
        MediaIndexEntry a;
        a.number = quint32(n);
        a.long_entry = 1;
        if (!dIndex.ReadIndex(a)) {
            // Frames past the new audio keep their video: PCM gets silence,
            // AC-3 an empty audio entry.
            const int samples = dubbedAudioInfo.audio_type == 1
                ? audioSamplesPerFrame(dbType, frameRateText, int(n))
                : 0;
            a = MediaIndexEntry();
            a.number = quint32(n);
            a.long_entry = 1;
            a.size = quint32(samples * 16);
            if (a.size > quint32(kFrameBufferSize)) {
                err = QStringLiteral("Error: Audio frame %1 is larger than the audio frame buffer.").arg(n);
                ok = false;
                break;
            }
            std::fill(audio.begin(), audio.begin() + a.size, 0);
        } else {
            if (a.size > quint32(kFrameBufferSize)) {
                err = QStringLiteral("Error: Audio frame %1 is larger than the audio frame buffer.").arg(n);
                ok = false;
                break;
            }
            if (a.size > 0 && !d.ReadData(audio.data(), a.size, qint64(a.offset))) {
                err = d.LastError();
                ok = false;
                break;
            }
        }
        // The entry points at the frame's first byte: where the movie ends
        // before it is written.
        const qint64 audioAt = out.GetWrittenSize();
        qint64 written = 0;
        if (a.size > 0) {
            written = out.WriteData(audio.data(), a.size, -1, 1);
            if (written < 0) {
                err = QStringLiteral("%1 (audio frame %2)").arg(out.LastError()).arg(n);
                ok = false;
                break;
            }
        }
        a.size = quint32(written);
        a.offset = quint64(audioAt);
        a.number = quint32(n);
        a.long_entry = 1;
        if (!newAudioIndex.WriteIndex(a)) {
            err = QStringLiteral("%1 (frame %2)").arg(newAudioIndex.LastError()).arg(n);
            ok = false;
            break;
        }
        // An index entry past the movie's end cannot be read: refuse it
        // before sizing a buffer for it.
        if (v.offset > quint64(movieSize) || v.size > quint64(movieSize) - v.offset) {
            err = QStringLiteral("Error: Failed to read data at position %1.").arg(v.offset);
            ok = false;
            break;
        }
        if (video.empty() || v.size > video.size()) {
            // Frames of a movie may differ in size: the buffer grows to the
            // largest one, bounded by the movie's own size.
            if (v.size > quint32(256 * 1024 * 1024)) {
                err = QStringLiteral("Error: Failed to allocate memory for video frame.");
                ok = false;
                break;
            }
            try {
                video.resize(std::max<size_t>(v.size, 1));
            } catch (const std::bad_alloc &) {
                err = QStringLiteral("Error: Failed to allocate memory for video frame.");
                ok = false;
                break;
            }
        }
        if (v.size > 0 && !m.ReadData(video.data(), v.size, qint64(v.offset))) {
            err = m.LastError();
            ok = false;
            break;
        }
        v.offset = quint64(out.GetWrittenSize());
        v.number = quint32(n);
        v.long_entry = 1;
        if (!newVideoIndex.WriteIndex(v)) {
            err = QStringLiteral("%1 (frame %2)").arg(newVideoIndex.LastError()).arg(n);
            ok = false;
            break;
        }
        if (out.WriteData(video.data(), v.size, -1, 0) < 0) {
            err = QStringLiteral("%1 (video frame %2)").arg(out.LastError()).arg(n);
            ok = false;
            break;
        }
        ++framesDone;
        updateProgress();
    }
    framesDone = int(n);
    const bool indexesClosed = newAudioIndex.Close() && newVideoIndex.Close();
    qint64 audioBytes = 0;
    const bool movieClosed = out.CloseZ4File(audioBytes);
    if (!ok)
        return false;
    if (!indexesClosed || !movieClosed) {
        err = movieClosed ? QStringLiteral("Error: Cannot create new video index file ") : out.LastError();
        return false;
    }
    m.Close();
    // The new movie and its indexes replace the old ones by rename: a stop
    // at any point leaves the old or the new file under each name.
    QString renameError;
    bool renamed = renamePath(tmpMovie, movie, &renameError);
    renamed = renamed && renamePath(tmpVideoIndex, videoIndexPath, &renameError);
    renamed = renamed && renamePath(tmpAudioIndex, audioIndexPath, &renameError);
    if (!renamed) {
        err = renameError;
        return false;
    }
    cleanup.keep = true;
    return true;
}
