// Exports of one essence as a plain stream: MPEG-2 video as an elementary
// stream (ISO/IEC 13818-2) copied or unwrapped from its MXF track file
// (SMPTE ST 381), AC-3 frames (ATSC A/52) gathered through the clip's frame
// index, and PCM as a 16-bit WAV file.

#include "exportthread.h"

#include "framereader.h"
#include "outputfile.h"

#include "mediafile/myfile.h"

#include "mxf/AS_DCP.h"
#include "settings/fileops.h"

#include <QFileInfo>

#include <memory>
#include <new>

namespace
{

// 2 MiB, the capacity of the one frame buffer that exportM2v reuses for all frames.
constexpr quint32 kMpeg2FrameBuffer = 2097152;

// A file export's output: written under a reserved name, published by
// finish() once everything succeeded, otherwise removed.
class Output
{
public:
    // Only remembers the target; nothing is created on disk until reserve().
    explicit Output(const QString &target)
        : m_target(target)
    {
    }
    // Cleans up on each early return of an export. After a successful publish() m_temp is empty,
    // so the published file is not named here.
    ~Output() { discardOutputFile(m_temp); }
    bool reserve()
    {
        // An empty name means that the reservation failed.
        m_temp = reserveOutputFile(m_target);
        return !m_temp.isEmpty();
    }
    QString temp() const { return m_temp; }
    bool publish()
    {
        // On failure m_temp keeps its name, so the destructor still removes the unpublished file.
        if (!publishOutputFile(m_temp, m_target))
            return false;
        m_temp.clear();
        return true;
    }

private:
    QString m_target;
    QString m_temp;
};

// Closes the writer, then publishes its file if all went well: a failing
// close or publish turns a finished export into a failed one.
bool closeAndPublish(MyFile &out, Output &output, bool ok, QString &errorText, const QString &publishError)
{
    // Close is called first in the condition so that it runs even for a failed export, and an
    // error already in errorText is not overwritten.
    if (!out.Close() && ok) {
        errorText = out.LastError();
        ok = false;
    }
    // Publishing comes after the close, because a writer may still finish its file while closing.
    if (ok && !output.publish()) {
        errorText = publishError;
        ok = false;
    }
    return ok;
}

} // namespace

// The stream exports' frames: appended to `out` as `next` gives them, with
// a progress line after each frame written.
bool CExportThread::streamFrames(MyFile &out, qint64 last, const QString &text, const StreamReader &next)
{
    // The index last is included. A cancel makes this return false without setting errorText;
    // runTask then reports it from cancelFlag.
    return frameLoop(last, [&](qint64 n) {
        quint8 *data = nullptr;
        qint64 size = 0;
        switch (next(n, data, size)) {
        case StreamFrame::Failed:
            return FrameStep::Failed;
        case StreamFrame::End:
            return FrameStep::End;
        // A skipped frame writes nothing and shows no progress, but the loop goes on and the
        // cancel flag is still read.
        case StreamFrame::Skip:
            return FrameStep::Next;
        case StreamFrame::Bytes:
            break;
        }
        // The bytes are written before the next call of `next`, which may reuse the same memory.
        if (out.WriteData(data, size) != size) {
            errorText = out.LastError();
            return FrameStep::Failed;
        }
        frameProgress(text, n, last);
        return FrameStep::Next;
    });
}

// Frame n of raw essence through its index into `buffer`; an empty entry is
// skipped.
CExportThread::StreamFrame CExportThread::indexedFrame(
    IndexedEssence &in, qint64 n, bool longEntries, quint8 *buffer, quint8 *&data, qint64 &size)
{
    MediaIndexEntry entry;
    if (!in.entry(n, longEntries, entry)) {
        errorText = in.error();
        return StreamFrame::Failed;
    }
    // Tested before the read, so an empty entry costs no access to the essence and is no error.
    if (entry.size == 0)
        return StreamFrame::Skip;
    // The caller's buffer must hold kTransferBuffer bytes. The test stands before the read, which
    // would otherwise run past its end.
    if (qint64(entry.size) > kTransferBuffer) {
        errorText = QStringLiteral("Error: Index entry %1 is larger than the audio buffer.").arg(n);
        return StreamFrame::Failed;
    }
    if (!in.read(buffer, entry.size, entry.offset)) {
        errorText = in.error();
        return StreamFrame::Failed;
    }
    // The data stays in the caller's buffer and lasts until the next frame is read into it.
    data = buffer;
    size = entry.size;
    return StreamFrame::Bytes;
}

// Stream type 5 is copied byte for byte by copyFileWithProgress, which reserves and publishes its
// own output. Types 7, 11 and 12 are read frame by frame from MXF and appended through
// streamFrames, with Output guarding the target.
bool CExportThread::exportM2v()
{
    errorText.clear();
    const KrvMedia &m = clip.m_entry.m_media;
    announce(QStringLiteral("Exporting M2V file from database %1").arg(m.title));
    const QString source = clip.m_entry.m_folder + QLatin1Char('/') + m.video_path;
    const QString dest = destination();

    if (m.stream_type == 5) {
        // copyFileWithProgress adds to copiedBytes and divides by totalBytes without resetting
        // either, so both must be set for this file first.
        totalBytes = 0;
        copiedBytes = 0;
        quint64 size = 0;
        if (!QFileInfo(source).isFile() || !getFileSize(source, size)) {
            errorText = QStringLiteral("Error: Failed to find file %1").arg(source);
            return false;
        }
        totalBytes = qint64(size);
        announce(QStringLiteral("Copying file %1...").arg(m.video_path));
        exportTimer.start();
        // Both 0 (failed) and -1 (cancelled) end up as false; runTask tells them apart by
        // cancelFlag.
        if (copyFileWithProgress(source, dest) != 1)
            return false;
        succeed(QStringLiteral("M2V file has been successfully created."));
        return true;
    }

    announce(QStringLiteral("Creating destination file..."));
    Output output(dest);
    // Declared after output, so it is destroyed before it: the writer goes first, then the
    // reserved file is discarded.
    MyFile out;
    // Stands before the reservation, since publishing over the source would replace the very file
    // being read.
    if (isSameFile(source, dest)) {
        errorText = QStringLiteral("Error: Cannot copy file %1 onto itself.").arg(source);
        return false;
    }
    if (!output.reserve() || !out.OpenWrite(FILE_DATA, output.temp())) {
        errorText = QStringLiteral("Error: Cannot create file : ") + dest;
        return false;
    }
    announce(QStringLiteral("Opening source file..."));
    // The reserved file already exists here, so this return and the next close the writer and
    // leave the removal to Output.
    if (m.stream_type != 7 && m.stream_type != 11 && m.stream_type != 12) {
        errorText = QStringLiteral("Error: Unknown source type");
        out.Close();
        return false;
    }
    MyFile in;
    if (!in.Open(FILE_MXF_MPEG2, source)) {
        errorText = in.LastError();
        out.Close();
        return false;
    }
    exportTimer.start();
    announce(QStringLiteral("Processing frames..."));

    // One buffer serves all frames; each ReadFrame replaces the contents that data pointed to.
    ASDCP::MPEG2::FrameBuffer frame(kMpeg2FrameBuffer);
    const bool ok = streamFrames(out, m.video_frames,
        QStringLiteral("Exporting M2V file from database %1.").arg(m.title),
        [&](qint64 n, quint8 *&data, qint64 &size) {
            if (!in.ReadFrame(n, frame)) {
                errorText = in.LastError();
                return StreamFrame::Failed;
            }
            data = frame.Data();
            size = frame.Size();
            return StreamFrame::Bytes;
        });
    in.Close();
    // From here on the result depends on the close and the rename too, so success is announced
    // only after the file carries its final name.
    if (!closeAndPublish(out, output, ok, errorText, QStringLiteral("Error: Cannot create file : ") + dest))
        return false;
    succeed(QStringLiteral("M2V file has been successfully created."));
    return true;
}

// Copies the frames as stored, with no conversion, from raw essence of stream type 5 or 8. Frames
// are located through the index file, so the output holds just the bytes the index entries name.
bool CExportThread::exportAc3()
{
    errorText.clear();
    const KrvMedia &m = clip.m_entry.m_media;
    announce(QStringLiteral("Exporting ac3 file from database %1").arg(m.title));
    // Must be kTransferBuffer bytes long, the limit indexedFrame checks entries against.
    std::unique_ptr<quint8[]> buffer(new (std::nothrow) quint8[kTransferBuffer]);
    if (!buffer) {
        errorText = QStringLiteral("Error: Failed to allocate memory");
        return false;
    }
    const QString source = clip.m_entry.m_folder + QLatin1Char('/') + m.audio_path;
    const QString dest = destination();

    announce(QStringLiteral("Creating destination file..."));
    if (isSameFile(source, dest)) {
        errorText = QStringLiteral("Error: Cannot copy file %1 onto itself.").arg(source);
        return false;
    }
    Output output(dest);
    MyFile out;
    if (!output.reserve() || !out.OpenWrite(FILE_DATA, output.temp())) {
        errorText = QStringLiteral("Error: Cannot create file : ") + dest;
        return false;
    }
    announce(QStringLiteral("Opening source file..."));
    // The suffix and the entry layout belong together: type 5 uses .idx with short entries, type 8
    // uses .aud.idx with long ones. A mismatch would make the entries be read wrongly.
    QString indexSuffix;
    bool longEntries = false;
    if (m.stream_type == 5) {
        indexSuffix = QStringLiteral(".idx");
    } else if (m.stream_type == 8) {
        indexSuffix = QStringLiteral(".aud.idx");
        longEntries = true;
    } else {
        errorText = QStringLiteral("Error: Unknown source type");
        out.Close();
        return false;
    }
    // Checked before the index is opened, because indexedFrame does not look at the format and
    // would copy other audio just the same.
    if (m.audio_type != 2) {
        errorText = QStringLiteral("Error: Source file is not AC3");
        out.Close();
        return false;
    }
    IndexedEssence in;
    if (!in.open(source, indexSuffix)) {
        errorText = in.error();
        out.Close();
        return false;
    }
    exportTimer.start();
    announce(QStringLiteral("Processing frames..."));

    const bool ok = streamFrames(out, m.audio_frames,
        QStringLiteral("Exporting AC3 file from database %1.").arg(m.title),
        [&](qint64 n, quint8 *&data, qint64 &size) {
            return indexedFrame(in, n, longEntries, buffer.get(), data, size);
        });
    in.close();
    if (!closeAndPublish(out, output, ok, errorText, QStringLiteral("Error: Cannot create file : ") + dest))
        return false;
    succeed(QStringLiteral("AC3 file has been successfully created."));
    return true;
}

// Takes PCM either from raw essence through its index or from an MXF track file, and brings both
// to the byte order the WAV writer expects. Source checks set ok rather than return, so they share
// one exit that closes the writer.
bool CExportThread::exportWav()
{
    errorText.clear();
    const KrvMedia &m = clip.m_entry.m_media;
    announce(QStringLiteral("Exporting wav file from database %1").arg(m.title));
    std::unique_ptr<quint8[]> buffer(new (std::nothrow) quint8[kTransferBuffer]);
    if (!buffer) {
        errorText = QStringLiteral("Error: Failed to allocate memory");
        return false;
    }
    const QString source = clip.m_entry.m_folder + QLatin1Char('/') + m.audio_path;
    const QString dest = destination();

    announce(QStringLiteral("Creating destination file..."));
    if (isSameFile(source, dest)) {
        errorText = QStringLiteral("Error: Cannot copy file %1 onto itself.").arg(source);
        return false;
    }
    // The WAV writer publishes its file at a successful close: it writes to
    // a reserved name here, which becomes the target only when all is well.
    Output output(dest);
    MyFile out;
    if (!output.reserve()) {
        errorText = QStringLiteral("Cannot open '%1'").arg(dest);
        return false;
    }
    // The video standard and track count go to the writer at opening, before any sample is known.
    if (!out.wav_openWrite(output.temp(), m.video_standard, m.audio_tracks)) {
        errorText = out.LastError();
        return false;
    }
    announce(QStringLiteral("Opening source file..."));
    const int st = m.stream_type;
    const bool raw = st == 5 || st == 8;
    // The MXF types are split by sample size: the first group stores two bytes a sample, the
    // second three, of which two are kept.
    const bool mxf16 = st == 7 || st == 10 || st == 13;
    const bool mxf24 = st == 11 || st == 12 || st == 14 || st == 15;
    IndexedEssence index;
    // Just one of index and in is opened, depending on raw, yet both are closed after the loop.
    MyFile in;
    const bool longEntries = st == 8;
    bool ok = true;
    if (raw) {
        if (m.audio_type != 1) {
            errorText = QStringLiteral("Error: Source file is not PCM");
            ok = false;
        } else if (!index.open(source, st == 5 ? QStringLiteral(".idx") : QStringLiteral(".aud.idx"))) {
            errorText = index.error();
            ok = false;
        }
    } else if (mxf16 || mxf24) {
        if (!in.Open(FILE_MXF_PCM, source)) {
            errorText = in.LastError();
            ok = false;
        }
    } else {
        errorText = QStringLiteral("Error: Unknown source type");
        ok = false;
    }
    // Leaves before the loop; Output's destructor then removes the reserved file.
    if (!ok) {
        out.Close();
        return false;
    }
    exportTimer.start();
    announce(QStringLiteral("Processing frames..."));

    const qint64 last = m.audio_frames;
    ASDCP::PCM::FrameBuffer frame;
    ok = streamFrames(out, last, QStringLiteral("Exporting WAV file from database %1.").arg(m.title),
        [&](qint64 n, quint8 *&data, qint64 &size) {
            // Raw samples go out in their stored order; the byte swap below is for MXF frames
            // alone.
            if (raw)
                return indexedFrame(index, n, longEntries, buffer.get(), data, size);
            // A failure at the last index returns End, which frameLoop treats as success, so the
            // WAV is still published without that frame. A failure at an earlier index fails the
            // whole export.
            if (!in.ReadFrame(n, frame)) {
                if (n == last) {
                    // Some clips end with a sound unit that cannot be read.
                    log(QStringLiteral("Warning : The last audio frame %1 could not be read.").arg(n), 3);
                    return StreamFrame::End;
                }
                errorText = in.LastError();
                return StreamFrame::Failed;
            }
            const quint8 *s = frame.RoData();
            const qint64 stored = frame.Size();
            // Dividing first drops an incomplete sample at the end: 6 stored bytes give 4, and 8
            // also give 4.
            const qint64 converted = mxf24 ? stored / 3 * 2 : stored;
            // Must precede the conversion, which writes to the buffer with no check of its own.
            if (converted > kTransferBuffer) {
                errorText = QStringLiteral("Error: Audio frame %1 is larger than the audio buffer.").arg(n);
                return StreamFrame::Failed;
            }
            // Big-endian 16-bit samples, as the WAV writer takes them.
            quint8 *d = buffer.get();
            // Samples are stored low byte first. Of 11 22 33 (hex) the low byte 11 is dropped and
            // 33 22 is written, so the value is cut, not rounded.
            if (mxf24) {
                for (qint64 i = 0; i + 2 < stored; i += 3) {
                    *d++ = s[i + 2];
                    *d++ = s[i + 1];
                }
            } else {
                // Swaps each pair: 34 12 (hex) becomes 12 34. The bound leaves out an odd last
                // byte.
                for (qint64 i = 0; i + 1 < stored; i += 2) {
                    *d++ = s[i + 1];
                    *d++ = s[i];
                }
            }
            data = buffer.get();
            // Taken from the write position, so it counts the bytes really produced even when
            // stored was not a whole number of samples.
            size = d - buffer.get();
            return StreamFrame::Bytes;
        });
    in.Close();
    index.close();
    if (!closeAndPublish(out, output, ok, errorText, QStringLiteral("Cannot open '%1'").arg(dest)))
        return false;
    succeed(QStringLiteral("Wav file has been successfully created."));
    return true;
}
