// The MXF OP-Atom export: the video of a clip rewrapped into one OP-Atom
// track file (SMPTE ST 390), MPEG-2 pictures (ST 381) with their temporal
// offsets, or JPEG 2000 pictures and fields (ST 422) without their 8-byte
// box headers, from the raw essence or from the clip's own track file.

#include "exportthread.h"

#include "storedform.h"

#include "mediafile/myfile.h"

#include "clipdb/mediaidx.h"
#include "clipdb/mpeg2headers.h"
#include "mxf/AS_DCP.h"
#include "settings/utils.h"

#include <cstring>
#include <memory>
#include <new>

namespace
{

constexpr quint32 kPartBuffer = 14000000;
constexpr quint32 kBoxHeader = 8;

} // namespace

int Mpeg2OffsetCounter::next(int pictureType, int temporalReference)
{
    m_sinceIntra = pictureType == 1 ? 0 : m_sinceIntra + 1;
    return temporalReference - int(m_sinceIntra);
}

bool CExportThread::exportMxfOpAtom()
{
    const int type = clip.m_entry.m_media.stream_type;
    if (type == 5)
        return exportMxf();
    if (type == 10 || type == 13)
        return exportMxf3D();
    errorText = QStringLiteral("Error: Unknown conversion. Cannot convert database to MXF");
    return false;
}

bool CExportThread::exportMxf()
{
    errorText.clear();
    KrvMedia &m = clip.m_entry.m_media;
    announce(QStringLiteral("Exporting MXF file from database %1").arg(m.title));
    MyFile writer;
    MyFile essence;
    MyFile index;
    qint64 written = 0;
    bool ok = false;
    bool created = false;
    [&] {
        announce(QStringLiteral("Creating destination file..."));
        if (!writer.OpenWrite(FILE_MXF_MPEG2, destination(), &m)) {
            errorText = writer.LastError();
            return;
        }
        created = true;
        announce(QStringLiteral("Opening source file..."));
        const QString source = clip.m_entry.m_folder + QLatin1Char('/') + m.video_path;
        if (!essence.Open(FILE_DATA, source)) {
            errorText = essence.LastError();
            return;
        }
        if (!index.Open(FILE_INDEX, source + QStringLiteral(".idx"))) {
            errorText = index.LastError();
            return;
        }
        exportTimer.start();
        announce(QStringLiteral("Processing frames..."));
        const qint64 last = m.video_frames;
        if (last < 0) {
            ok = true;
            return;
        }
        if (cancelFlag)
            return;
        const QString text = QStringLiteral("Exporting MXF file from database %1.").arg(m.title);
        Mpeg2OffsetCounter offsets;
        for (qint64 n = 0; n <= last; ++n) {
            MediaIndexEntry entry;
            entry.number = quint32(n);
            entry.long_entry = 0;
            if (!index.ReadIndex(entry)) {
                errorText = index.LastError();
                return;
            }
            if (entry.size > kPartBuffer) {
                errorText = QStringLiteral("Error: Frame %1/%2 is too large (%3 bytes)").arg(n).arg(last + 1).arg(entry.size);
                return;
            }
            std::unique_ptr<quint8[]> picture(new (std::nothrow) quint8[entry.size ? entry.size : 1]);
            if (!picture) {
                errorText = QStringLiteral("Error: Failed to allocate memory");
                return;
            }
            if (!essence.ReadData(picture.get(), entry.size, qint64(entry.offset))) {
                errorText = essence.LastError();
                return;
            }
            Mpeg2PictureHeader header;
            if (mpeg2_parse_picture_header(picture.get(), int(entry.size), &header) != 0) {
                errorText = QStringLiteral("Error: Cannot scan picture %1.").arg(n);
                return;
            }
            // A sequence or GOP header in front of the picture opens a GOP;
            // the offset is the index's own, not a display position.
            const int start = mpeg2_find_start_code(picture.get(), int(entry.size), 0xff, MPEG2_PICTURE_START_CODE);
            const int gopAt = mpeg2_find_start_code(picture.get(), int(entry.size), 0xff, MPEG2_GOP_START_CODE);
            const bool gopStart = mpeg2_find_sequence_or_gop(picture.get(), int(entry.size)) >= 0
                && mpeg2_find_sequence_or_gop(picture.get(), int(entry.size)) < start;
            Mpeg2GopHeader gop;
            const bool closed = gopAt >= 0 && gopAt < start
                && mpeg2_parse_gop_header(picture.get() + gopAt, int(entry.size) - gopAt, &gop) == 0 && gop.closed_gop;
            const int offset = offsets.next(header.picture_coding_type, header.temporal_reference);
            ASDCP::MPEG2::FrameBuffer frame;
            frame.SetData(picture.get(), entry.size);
            frame.Size(entry.size);
            frame.FrameType(header.picture_coding_type == 1 ? ASDCP::MPEG2::FRAME_I
                    : header.picture_coding_type == 2           ? ASDCP::MPEG2::FRAME_P
                    : header.picture_coding_type == 3           ? ASDCP::MPEG2::FRAME_B
                                                                : ASDCP::MPEG2::FRAME_U);
            frame.GOPStart(gopStart);
            frame.ClosedGOP(closed);
            frame.TemporalOffset(offset);
            frame.TemporalOffsetGiven(true);
            const int info[3] = { header.picture_coding_type, 0, gopStart ? 1 : 0 };
            if (!writer.WriteFrame(n, picture.get(), entry.size, info, offset, &frame)) {
                errorText = writer.LastError();
                return;
            }
            ++written;
            frameProgress(text, n, last);
            if (n < last && cancelFlag)
                return;
        }
        ok = true;
    }();
    essence.Close();
    index.Close();
    // The footer makes the file: a failed finalisation fails the export.
    if (created && !writer.Close(int(written)) && ok) {
        errorText = writer.LastError();
        ok = false;
    }
    if (!ok)
        return false;
    succeed(QStringLiteral("MXF file has been successfully created."));
    return true;
}

bool CExportThread::exportMxf3D()
{
    errorText.clear();
    KrvMedia &m = clip.m_entry.m_media;
    const bool interlaced
        = m.video_standard >= 0 && m.video_standard < kVideoStandardCount && videoStandards[m.video_standard].interlaced;
    const int parts = interlaced ? 2 : 1;
    if (m.dual3d == 1) {
        errorText = QStringLiteral("Error: Cannot convert 3D format.");
        return false;
    }
    announce(QStringLiteral("Exporting MXF file from database %1").arg(m.title));
    std::unique_ptr<quint8[]> buffer(new (std::nothrow) quint8[kPartBuffer]);
    MyFile writer;
    MyFile essence;
    MyFile index;
    MyFile track;
    qint64 written = 0;
    bool ok = false;
    bool created = false;
    [&] {
        if (!buffer) {
            errorText = QStringLiteral("Error: Failed to allocate memory");
            return;
        }
        announce(QStringLiteral("Opening source file..."));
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
        m.video_chroma = 3;
        if (!writer.OpenWrite(FILE_MXF_JPEG2000, destination(), &m)) {
            errorText = writer.LastError();
            return;
        }
        created = true;
        exportTimer.start();
        announce(QStringLiteral("Processing frames..."));
        const qint64 last = m.video_frames;
        if (last < 0) {
            ok = true;
            return;
        }
        if (cancelFlag)
            return;
        const QString text = QStringLiteral("Exporting MXF file from database %1.").arg(m.title);
        ASDCP::JP2K::FrameBuffer frame;
        frame.SetData(buffer.get(), kPartBuffer);
        for (qint64 n = 0; n <= last; ++n) {
            const QString which = QStringLiteral("%1/%2").arg(n).arg(last + 1);
            MediaIndexEntry entry;
            if (!fromMxf) {
                entry.number = quint32(n);
                entry.long_entry = 1;
                if (!index.ReadIndex(entry)) {
                    errorText = index.LastError();
                    return;
                }
                if (parts == 2 && (entry.aux_value > entry.size)) {
                    errorText = QStringLiteral("Error: Frame %1 has no field sizes").arg(which);
                    return;
                }
            }
            for (int p = 0; p < parts; ++p) {
                const quint8 *data = buffer.get();
                quint32 size = 0;
                if (fromMxf) {
                    // The track holds the parts as they are to be written,
                    // unless they still carry their box header.
                    if (!track.ReadFrame(n * parts + p, frame)) {
                        errorText = track.LastError();
                        return;
                    }
                    size = frame.Size();
                    if (size >= kBoxHeader && std::memcmp(data + 4, "jp2c", 4) == 0) {
                        data += kBoxHeader;
                        size -= kBoxHeader;
                    }
                } else {
                    const quint64 offset = entry.offset + (p == 1 ? entry.aux_value : 0);
                    const quint32 partSize = parts == 1 ? entry.size : p == 0 ? entry.aux_value : entry.size - entry.aux_value;
                    if (partSize > kPartBuffer) {
                        errorText = QStringLiteral("Error: Frame %1 is too large (%2 bytes)").arg(which).arg(partSize);
                        return;
                    }
                    if (partSize < kBoxHeader) {
                        errorText = QStringLiteral("Error: Frame %1 is too short (%2 bytes)").arg(which).arg(partSize);
                        return;
                    }
                    if (!essence.ReadData(buffer.get(), partSize, qint64(offset))) {
                        errorText = essence.LastError();
                        return;
                    }
                    data += kBoxHeader;
                    size = partSize - kBoxHeader;
                }
                if (!writer.WriteFrame(written, data, size)) {
                    errorText = writer.LastError();
                    return;
                }
                ++written;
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
    if (created && !writer.Close(int(written)) && ok) {
        errorText = writer.LastError();
        ok = false;
    }
    if (!ok)
        return false;
    succeed(QStringLiteral("MXF file has been successfully created."));
    return true;
}
