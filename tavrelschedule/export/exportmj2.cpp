// The MJ2 video-only export: the JPEG 2000 pictures of a device clip copied
// unchanged, one sample each, into a Motion JPEG 2000 file (ISO/IEC
// 15444-3) without sound, from the raw essence or the clip's track file.

#include "exportthread.h"

#include "outputfile.h"
#include "storedform.h"

#include "mediafile/myfile.h"
#include "mediafile/z4uhdfile.h"

#include "clipdb/mediaidx.h"
#include "mxf/AS_DCP.h"
#include "settings/utils.h"

#include <cstring>
#include <memory>
#include <new>

namespace
{

constexpr quint32 kPictureBuffer = 14000000;

} // namespace

bool CExportThread::exportMj2()
{
    errorText.clear();
    const KrvMedia &m = clip.m_entry.m_media;
    announce(QStringLiteral("Exporting mj2 video file from database %1").arg(m.title));
    std::unique_ptr<quint8[]> buffer(new (std::nothrow) quint8[kPictureBuffer]);
    if (!buffer) {
        errorText = QStringLiteral("Error: Failed to allocate memory");
        return false;
    }
    const QString target = destination();
    const QString temp = reserveOutputFile(target);
    if (temp.isEmpty()) {
        errorText = QStringLiteral("Error: Cannot create file : ") + target;
        return false;
    }
    CZ4UHD_file writer(temp, m.video_standard);
    MyFile essence;
    MyFile index;
    MyFile track;
    bool ok = false;
    [&] {
        if (!writer.Create(false, 0, 0, false, 10, true)) {
            errorText = writer.m_error;
            return;
        }
        if (m.stream_type != 10) {
            errorText = QStringLiteral("Error: Source file is not a mj2 file");
            return;
        }
        const QString source = clip.m_entry.m_folder + QLatin1Char('/') + m.video_path;
        const bool fromMxf = isJpeg2000Mxf(source);
        if (fromMxf) {
            if (!track.Open(FILE_MXF_JPEG2000, source)) {
                errorText = track.LastError();
                return;
            }
        } else {
            if (!essence.Open(FILE_DATA, source)) {
                errorText = essence.LastError();
                return;
            }
            if (!index.Open(FILE_INDEX, source + QStringLiteral(".vid.idx"))) {
                errorText = index.LastError();
                return;
            }
        }
        // A track file holds the fields of an interlaced picture as frames
        // of their own; the sample is the picture, both fields.
        const bool interlaced = m.video_standard >= 0 && m.video_standard < kVideoStandardCount
            && videoStandards[m.video_standard].interlaced;
        const int parts = fromMxf && interlaced ? 2 : 1;
        exportTimer.start();
        const qint64 last = m.video_frames;
        if (last < 0) {
            ok = true;
            return;
        }
        if (cancelFlag)
            return;
        const QString text = QStringLiteral("Exporting MJ2 video file from database %1.").arg(m.title);
        ASDCP::JP2K::FrameBuffer frame(kPictureBuffer);
        for (qint64 n = 0; n <= last; ++n) {
            quint32 size = 0;
            if (fromMxf) {
                for (int p = 0; p < parts; ++p) {
                    if (!track.ReadFrame(n * parts + p, frame)) {
                        errorText = track.LastError();
                        return;
                    }
                    if (frame.Size() > kPictureBuffer - size) {
                        errorText = QStringLiteral("Error: Frame %1/%2 is too large").arg(n).arg(last + 1);
                        return;
                    }
                    std::memcpy(buffer.get() + size, frame.RoData(), frame.Size());
                    size += frame.Size();
                }
            } else {
                MediaIndexEntry entry;
                entry.number = quint32(n);
                if (!index.ReadIndex(entry)) {
                    errorText = index.LastError();
                    return;
                }
                if (entry.size > kPictureBuffer) {
                    errorText = QStringLiteral("Error: Frame %1/%2 is too large (%3 bytes)").arg(n).arg(last + 1).arg(entry.size);
                    return;
                }
                if (!essence.ReadData(buffer.get(), entry.size, qint64(entry.offset))) {
                    errorText = essence.LastError();
                    return;
                }
                size = entry.size;
            }
            if (writer.WriteVideoFrame(buffer.get(), size) != qint64(size)) {
                errorText = writer.m_error;
                return;
            }
            frameProgress(text, n, last);
            if (n < last && cancelFlag)
                return;
        }
        ok = true;
    }();
    essence.Close();
    index.Close();
    track.Close();
    if (!writer.Close() && ok) {
        errorText = writer.m_error;
        ok = false;
    }
    if (ok && !publishOutputFile(temp, target)) {
        errorText = QStringLiteral("Error: Cannot create file : ") + target;
        ok = false;
    }
    if (!ok) {
        discardOutputFile(temp);
        return false;
    }
    succeed(QStringLiteral("MJ2 video file has been successfully created."));
    return true;
}
