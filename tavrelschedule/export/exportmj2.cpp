// The MJ2 video-only export: the JPEG 2000 pictures of a device clip copied
// unchanged, one sample each, into a Motion JPEG 2000 file (ISO/IEC
// 15444-3) without sound, from the raw essence or the clip's track file.

#include "exportthread.h"

#include "framereader.h"
#include "outputfile.h"

#include "mediafile/myfile.h"
#include "mediafile/z4uhdfile.h"

#include "settings/utils.h"

#include <QtEndian>

#include <cstring>
#include <memory>
#include <new>

// Writes into a reserved temporary file and publishes it under the target name only after all
// pictures are copied and the writer has closed. Every failure after the reservation ends in
// discardOutputFile, with the reason in errorText.
bool CExportThread::exportMj2()
{
    errorText.clear();
    const KrvMedia &m = clip.m_entry.m_media;
    announce(QStringLiteral("Exporting mj2 video file from database %1").arg(m.title));
    std::unique_ptr<quint8[]> buffer(new (std::nothrow) quint8[Jpeg2000Pictures::kBuffer]);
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
    Jpeg2000Pictures pictures;
    bool ok = false;
    // A return inside this lambda leaves only the lambda, so closing, publishing or discarding
    // below runs on every path; ok stays false unless frameLoop succeeds.
    [&] {
        if (!writer.Create(false, 0, 0, false, 10, true)) {
            errorText = writer.m_error;
            return;
        }
        if (m.stream_type != 10) {
            errorText = QStringLiteral("Error: Source file is not a mj2 file");
            return;
        }
        // A track file holds the fields of an interlaced picture as bare
        // codestreams, frames of their own; the sample is the picture, each
        // field in a 'jp2c' box of its own. Raw essence holds the picture
        // whole, its fields boxed.
        const bool interlaced = m.video_standard >= 0 && m.video_standard < kVideoStandardCount
            && videoStandards[m.video_standard].interlaced;
        // video_frames serves as the number of the last picture, not as a count: 99 stands for 100
        // pictures, hence last + 1 below.
        const qint64 last = m.video_frames;
        if (!pictures.open(clip.m_entry.m_folder + QLatin1Char('/') + m.video_path, last + 1,
                interlaced ? 2 : 1, 1, 0, false)) {
            errorText = pictures.error();
            return;
        }
        exportTimer.start();
        const QString text = QStringLiteral("Exporting MJ2 video file from database %1.").arg(m.title);
        ok = frameLoop(last, [&](qint64 n) {
            const quint8 *sample = nullptr;
            quint32 size = 0;
            for (int p = 0; p < pictures.parts(); ++p) {
                const quint8 *data = nullptr;
                quint32 partSize = 0;
                if (!pictures.read(n, p, data, partSize)) {
                    errorText = pictures.error();
                    return FrameStep::Failed;
                }
                // A picture in one part goes to the writer straight from the reader's memory; only
                // pictures in several parts are gathered in buffer.
                if (pictures.parts() == 1) {
                    sample = data;
                    size = partSize;
                    break;
                }
                const quint32 box = Jpeg2000Pictures::kBoxHeader;
                // A part counts as boxed only if its big-endian length equals the whole part and
                // the type is 'jp2c'. The size test comes first so that the header bytes exist
                // before they are read.
                const bool boxed = partSize >= box && qFromBigEndian<quint32>(data) == partSize
                    && std::memcmp(data + 4, "jp2c", 4) == 0;
                const quint32 header = boxed ? 0 : box;
                // The order matters with unsigned sizes: the first test ensures that kBuffer -
                // header - size in the second cannot wrap around to a huge value.
                if (size > Jpeg2000Pictures::kBuffer - header || partSize > Jpeg2000Pictures::kBuffer - header - size) {
                    errorText = QStringLiteral("Error: Frame %1/%2 is too large").arg(n).arg(last + 1);
                    return FrameStep::Failed;
                }
                if (!boxed) {
                    // The box length includes its own header, so a bare codestream of 1000 bytes
                    // is stored with the length 1000 + box.
                    qToBigEndian<quint32>(partSize + box, buffer.get() + size);
                    std::memcpy(buffer.get() + size + 4, "jp2c", 4);
                }
                std::memcpy(buffer.get() + size + header, data, partSize);
                sample = buffer.get();
                size += header + partSize;
            }
            if (writer.WriteVideoFrame(sample, size) != qint64(size)) {
                errorText = writer.m_error;
                return FrameStep::Failed;
            }
            frameProgress(text, n, last);
            return FrameStep::Next;
        });
    }();
    pictures.close();
    // Close stands before the ok test so that it runs after a failure too; its error is reported
    // only when no earlier one is in errorText.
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
