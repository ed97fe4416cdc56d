// The MXF OP-Atom export: the video of a clip rewrapped into one OP-Atom
// track file (SMPTE ST 390), MPEG-2 pictures (ST 381) with display-ordered
// temporal offsets (ST 377-1), or JPEG 2000 pictures and fields (ST 422)
// without their 8-byte box headers, from the raw essence or from the clip's
// own track file.

#include "exportthread.h"

#include "framereader.h"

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

// Turns a clip's MPEG-2 or JPEG 2000 essence into a single MXF track file, one picture or field at
// a time. exportMxfOpAtom picks the path by stream type; exportMxf and exportMxf3D then follow the
// same pattern: open the source and the writer, run frameLoop up to the last frame, and hand over
// to finishMxf, which closes the writer and settles the result. The flags created and ok carry the
// outcome to finishMxf, while errorText holds the message. The writer has to be open before the
// first WriteFrame, and Close takes the number of units written.
constexpr quint32 kPartBuffer = Jpeg2000Pictures::kBuffer;
constexpr quint32 kBoxHeader = Jpeg2000Pictures::kBoxHeader;

// The asset the track file claims: the clip's video identifier, or a fresh
// one for a clip that has none, so that no two exports claim the nil asset.
KrvMedia assetIdentifier(const KrvMedia &m)
{
    // Just video_uuid is filled in here. A fresh identifier goes into this copy, so the clip's own
    // description stays without one.
    KrvMedia ids;
    ids.video_uuid = m.video_uuid;
    if (!ids.video_uuid.isSet())
        krv_uuid_generate(ids.video_uuid);
    return ids;
}

} // namespace

// Stream type 5 takes the MPEG-2 path, 10 and 13 the JPEG 2000 path. Any other type fails here,
// before a destination file is opened.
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

// Each picture is read through the .idx index, its headers are parsed for type and GOP position,
// and the bytes are passed on unchanged with that description.
bool CExportThread::exportMxf()
{
    errorText.clear();
    KrvMedia &m = clip.m_entry.m_media;
    announce(QStringLiteral("Exporting MXF file from database %1").arg(m.title));
    MyFile writer;
    IndexedEssence source;
    qint64 written = 0;
    bool ok = false;
    bool created = false;
    // The work sits in a lambda so that an early return still reaches source.close() and finishMxf
    // below, with ok left false.
    [&] {
        announce(QStringLiteral("Creating destination file..."));
        const KrvMedia ids = assetIdentifier(m);
        if (!writer.OpenWrite(FILE_MXF_MPEG2, destination(), &m, 0, 0, &ids)) {
            errorText = writer.LastError();
            return;
        }
        // Set once OpenWrite has succeeded, so that finishMxf doesn't close a writer that never
        // opened.
        created = true;
        announce(QStringLiteral("Opening source file..."));
        if (!source.open(clip.m_entry.m_folder + QLatin1Char('/') + m.video_path, QStringLiteral(".idx"))) {
            errorText = source.error();
            return;
        }
        exportTimer.start();
        announce(QStringLiteral("Processing frames..."));
        // video_frames is the number of the last frame, not a count: 23 means frames 0 to 23,
        // hence last + 1 = 24 in the messages.
        const qint64 last = m.video_frames;
        const QString text = QStringLiteral("Exporting MXF file from database %1.").arg(m.title);
        ok = frameLoop(last, [&](qint64 n) {
            MediaIndexEntry entry;
            if (!source.entry(n, false, entry)) {
                errorText = source.error();
                return FrameStep::Failed;
            }
            if (!frameSizeFits(
                    entry.size, 0, kPartBuffer, FrameName { "Frame", n, last + 1 }, "short", errorText))
                return FrameStep::Failed;
            // The size comes from the index and has been bounded above before it sizes this
            // buffer. With nothrow a failed allocation gives null and ends as an ordinary export
            // error.
            std::unique_ptr<quint8[]> picture(new (std::nothrow) quint8[entry.size ? entry.size : 1]);
            if (!picture) {
                errorText = QStringLiteral("Error: Failed to allocate memory");
                return FrameStep::Failed;
            }
            if (!source.read(picture.get(), entry.size, entry.offset)) {
                errorText = source.error();
                return FrameStep::Failed;
            }
            Mpeg2PictureHeader header;
            if (mpeg2_parse_picture_header(picture.get(), int(entry.size), &header) != 0) {
                errorText = QStringLiteral("Error: Cannot scan picture %1.").arg(n);
                return FrameStep::Failed;
            }
            // A sequence or GOP header in front of the picture opens a GOP.
            const int start = mpeg2_find_start_code(picture.get(), int(entry.size), 0xff, MPEG2_PICTURE_START_CODE);
            const int gopAt = mpeg2_find_start_code(picture.get(), int(entry.size), 0xff, MPEG2_GOP_START_CODE);
            // The header must lie before the picture start code; one behind it doesn't count. With
            // a sequence header at 0, a GOP header at 140 and the picture at 148, gopStart is true
            // and the closed flag is read from offset 140.
            const bool gopStart = mpeg2_find_sequence_or_gop(picture.get(), int(entry.size)) >= 0
                && mpeg2_find_sequence_or_gop(picture.get(), int(entry.size)) < start;
            Mpeg2GopHeader gop;
            // A picture without its own GOP header counts as not closed. The order of the tests
            // matters: gop is read only after it has been parsed.
            const bool closed = gopAt >= 0 && gopAt < start
                && mpeg2_parse_gop_header(picture.get() + gopAt, int(entry.size) - gopAt, &gop) == 0 && gop.closed_gop;
            ASDCP::MPEG2::FrameBuffer frame;
            // SetData lends the buffer and gives its capacity; Size then states how many bytes are
            // valid. The frame doesn't own the memory, so picture must outlive the WriteFrame
            // call.
            frame.SetData(picture.get(), entry.size);
            frame.Size(entry.size);
            frame.FrameType(header.picture_coding_type == 1 ? ASDCP::MPEG2::FRAME_I
                    : header.picture_coding_type == 2           ? ASDCP::MPEG2::FRAME_P
                    : header.picture_coding_type == 3           ? ASDCP::MPEG2::FRAME_B
                                                                : ASDCP::MPEG2::FRAME_U);
            frame.GOPStart(gopStart);
            frame.ClosedGOP(closed);
            // The picture's display position in its GOP: the writer turns
            // the GOP's positions into the index's temporal offsets, which
            // readers take in display order.
            frame.TemporalOffset(header.temporal_reference);
            frame.TemporalOffsetGiven(false);
            const int info[3] = { header.picture_coding_type, 0, gopStart ? 1 : 0 };
            if (!writer.WriteFrame(n, picture.get(), entry.size, info, header.temporal_reference, &frame)) {
                errorText = writer.LastError();
                return FrameStep::Failed;
            }
            ++written;
            frameProgress(text, n, last);
            return FrameStep::Next;
        });
    }();
    source.close();
    return finishMxf(writer, created, written, ok);
}

// Common end of both exports. It returns true only if the frames were written and the writer
// closed without error.
bool CExportThread::finishMxf(MyFile &writer, bool created, qint64 written, bool ok)
{
    // The footer makes the file: a failed finalisation fails the export.
    if (created && !writer.Close(int(written)) && ok) {
        // Reached only while ok is still true, so a close error never replaces the message of the
        // frame that failed first.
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
    // The range check comes before the table lookup; a standard outside the table is treated as
    // progressive.
    const bool interlaced
        = m.video_standard >= 0 && m.video_standard < kVideoStandardCount && videoStandards[m.video_standard].interlaced;
    // An interlaced frame is stored as two fields, each read and written as a part of its own.
    const int parts = interlaced ? 2 : 1;
    if (m.dual3d == 1) {
        errorText = QStringLiteral("Error: Cannot convert 3D format.");
        return false;
    }
    announce(QStringLiteral("Exporting MXF file from database %1").arg(m.title));
    MyFile writer;
    Jpeg2000Pictures pictures;
    qint64 written = 0;
    bool ok = false;
    bool created = false;
    [&] {
        // Unlike in exportMxf, the source is opened first, so a source that can't be opened ends
        // the export before the destination is created.
        announce(QStringLiteral("Opening source file..."));
        const QString source = clip.m_entry.m_folder + QLatin1Char('/') + m.video_path;
        const qint64 last = m.video_frames;
        // A raw part carries an 8-byte box header that is not written.
        if (!pictures.open(source, last + 1, parts, parts, kBoxHeader, false)) {
            errorText = pictures.error();
            return;
        }
        // Changes the clip's own entry through the reference, and has to precede OpenWrite, which
        // is given that entry.
        m.video_chroma = 3;
        const KrvMedia ids = assetIdentifier(m);
        if (!writer.OpenWrite(FILE_MXF_JPEG2000, destination(), &m, 0, 0, &ids)) {
            errorText = writer.LastError();
            return;
        }
        created = true;
        exportTimer.start();
        announce(QStringLiteral("Processing frames..."));
        const QString text = QStringLiteral("Exporting MXF file from database %1.").arg(m.title);
        ok = frameLoop(last, [&](qint64 n) {
            for (int p = 0; p < parts; ++p) {
                const quint8 *data = nullptr;
                quint32 size = 0;
                if (!pictures.read(n, p, data, size)) {
                    errorText = pictures.error();
                    return FrameStep::Failed;
                }
                // The track may hold the parts as they are to be written.
                if (!pictures.fromMxf() || (size >= kBoxHeader && std::memcmp(data + 4, "jp2c", 4) == 0)) {
                    // A box begins with four length bytes followed by its type, which is why the
                    // test looks at data + 4. A boxed part of 1000 bytes is written as the 992
                    // bytes behind the header.
                    data += kBoxHeader;
                    size -= kBoxHeader;
                }
                // The index counts parts, not frames: in an interlaced clip frame 3 is written as
                // units 6 and 7, in a progressive one as unit 3.
                if (!writer.WriteFrame(written, data, size)) {
                    errorText = writer.LastError();
                    return FrameStep::Failed;
                }
                ++written;
            }
            frameProgress(text, n, last);
            return FrameStep::Next;
        });
    }();
    pictures.close();
    return finishMxf(writer, created, written, ok);
}
