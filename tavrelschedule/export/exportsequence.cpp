// The JPEG 2000 image sequence export: one file per stored picture or field
// of a JPEG 2000 clip, raw codestreams (ISO/IEC 15444-1 Annex A) for
// digital-cinema clips and JP2 files (Annex I) for device clips, read from
// the clip's MXF track file (SMPTE ST 422) or from its raw essence.

#include "exportthread.h"

#include "outputfile.h"
#include "storedform.h"

#include "mediafile/myfile.h"

#include "clipdb/mediaidx.h"
#include "jpeg2000/myjp2k.h"
#include "mxf/AS_DCP.h"
#include "settings/fileops.h"
#include "settings/utils.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <new>

namespace
{

constexpr quint32 kPictureBuffer = 14000000;
constexpr quint32 kCodestreamHeader = 8;

} // namespace

QString sequencePictureName(const QString &folder, const QString &title, const QString &ext, qint64 i, int fields,
    bool stereo)
{
    auto number = [](qint64 n) { return QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0')); };
    if (!stereo) {
        if (fields == 1)
            return folder + title + QLatin1Char('_') + number(i) + QLatin1Char('.') + ext;
        return folder + title + QLatin1Char('_') + number(i / 2)
            + (i % 2 ? QStringLiteral("_bottom.") : QStringLiteral("_top.")) + ext;
    }
    if (fields == 1)
        return folder + (i % 2 ? QStringLiteral("right_") : QStringLiteral("left_")) + title + QLatin1Char('_')
            + number(i / 2) + QLatin1Char('.') + ext;
    return folder + (i % 4 >= 2 ? QStringLiteral("right_") : QStringLiteral("left_")) + title + QLatin1Char('_')
        + number(i / 4) + (i % 2 ? QStringLiteral("_bottom.") : QStringLiteral("_top.")) + ext;
}

namespace
{

// Writes one picture file under a reserved name and renames it into place.
bool writePicture(const QString &path, quint8 *data, qint64 size, QString &error)
{
    const QString temp = reserveOutputFile(path);
    if (temp.isEmpty()) {
        error = QStringLiteral("Error: Cannot create file : ") + path;
        return false;
    }
    MyFile out;
    bool ok = out.OpenWrite(FILE_DATA, temp) && out.WriteData(data, size) == size;
    if (!ok)
        error = out.LastError();
    if (!out.Close() && ok) {
        error = out.LastError();
        ok = false;
    }
    if (ok && !publishOutputFile(temp, path)) {
        error = QStringLiteral("Error: Cannot create file : ") + path;
        ok = false;
    }
    if (!ok)
        discardOutputFile(temp);
    return ok;
}

} // namespace

bool CExportThread::exportJpeg2000Sequence()
{
    errorText.clear();
    const KrvMedia &m = clip.m_entry.m_media;
    const bool interlaced
        = m.video_standard >= 0 && m.video_standard < kVideoStandardCount && videoStandards[m.video_standard].interlaced;
    const bool deviceClip = m.stream_type == 10 || m.stream_type == 13;
    // Only device clips store their fields as frames of their own.
    const int fields = interlaced && deviceClip ? 2 : 1;
    const bool stereo = m.dual3d != 0;

    // The title names the folder and its files: one plain name, checked
    // before anything is made.
    if (!isPlainPathComponent(m.title)) {
        errorText = QStringLiteral("Error: Invalid clip title %1").arg(m.title);
        return false;
    }
    QString folder = destination();
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    folder += m.title + QLatin1Char('/');
    bool madeFolder = false;
    if (!QFileInfo(folder).isDir()) {
        if (!makeFolder(folder)) {
            errorText = QStringLiteral("Error: Failed to create directory %1").arg(folder);
            return false;
        }
        madeFolder = true;
    }

    const QString title = QStringLiteral("Exporting JPEG2000 image sequence from database %1").arg(m.title);
    announce(title);
    bool ok = false;
    std::unique_ptr<quint8[]> output(new (std::nothrow) quint8[kPictureBuffer]);
    std::unique_ptr<quint8[]> raw;
    MyFile mxf;
    MyFile essence;
    MyFile index;
    [&] {
        if (!output) {
            errorText = QStringLiteral("Error: Failed to allocate memory");
            return;
        }
        announce(QStringLiteral("Opening source file..."));
        const QString source = clip.m_entry.m_folder + QLatin1Char('/') + m.video_path;
        const bool fromMxf = isJpeg2000Mxf(source);
        if (fromMxf) {
            if (!mxf.Open(FILE_MXF_JPEG2000, source)) {
                errorText = mxf.LastError();
                return;
            }
        } else {
            raw.reset(new (std::nothrow) quint8[kPictureBuffer]);
            if (!raw) {
                errorText = QStringLiteral("Error: Failed to allocate memory");
                return;
            }
            if (!essence.Open(FILE_DATA, source)) {
                errorText = essence.LastError();
                return;
            }
            if (!index.Open(FILE_INDEX, source + QStringLiteral(".vid.idx"))) {
                errorText = index.LastError();
                return;
            }
        }
        exportTimer.start();
        const QString ext = m.stream_type == 7 || m.stream_type == 11 ? QStringLiteral("j2c") : QStringLiteral("jp2");
        const qint64 count = (qint64(m.video_frames) + 1) * fields;
        announce(QStringLiteral("Processing frames..."));
        if (count <= 0) {
            ok = true;
            return;
        }
        if (cancelFlag)
            return;
        myjp2k driver(2, nullptr, nullptr);
        const QString text = QStringLiteral("Exporting JPEG2000 image sequence from database %1.").arg(m.title);
        MediaIndexEntry entry;
        // Stored frame i: the track's frame, or the index entry's picture
        // (its two fields split by the entry's first-field size).
        auto readFrame = [&](qint64 i, const quint8 *&data, quint32 &size) -> bool {
            const QString which = QStringLiteral("%1/%2").arg(i).arg(count);
            const qint64 picture = i / fields;
            if (i % fields == 0) {
                entry = MediaIndexEntry();
                entry.number = quint32(picture);
                if (!index.ReadIndex(entry)) {
                    errorText = index.LastError();
                    return false;
                }
                if (entry.size > kPictureBuffer) {
                    errorText = QStringLiteral("Error: Frame %1 is too large (%2 bytes)").arg(which).arg(entry.size);
                    return false;
                }
                if (!essence.ReadData(raw.get(), entry.size, qint64(entry.offset))) {
                    errorText = essence.LastError();
                    return false;
                }
            }
            if (fields == 1) {
                data = raw.get();
                size = entry.size;
            } else {
                if (entry.aux_value == 0 || entry.aux_value >= entry.size) {
                    errorText = QStringLiteral("Error: Frame %1 has no field sizes").arg(which);
                    return false;
                }
                data = raw.get() + (i % 2 ? entry.aux_value : 0);
                size = i % 2 ? entry.size - entry.aux_value : entry.aux_value;
            }
            return true;
        };
        ASDCP::JP2K::FrameBuffer frame(kPictureBuffer);
        for (qint64 i = 0; i < count; ++i) {
            for (int f = 0; f < fields; ++f) {
                const QString which = QStringLiteral("%1/%2").arg(i).arg(count);
                const quint8 *data = nullptr;
                quint32 size = 0;
                if (fromMxf) {
                    if (!mxf.ReadFrame(i, frame)) {
                        errorText = mxf.LastError();
                        return;
                    }
                    data = frame.RoData();
                    size = frame.Size();
                } else if (!readFrame(i, data, size)) {
                    return;
                }
                uint64_t length = size;
                const quint8 *bytes = data;
                if (deviceClip) {
                    if (size < kCodestreamHeader) {
                        errorText = QStringLiteral("Error: Frame %1 is too short (%2 bytes)").arg(which).arg(size);
                        return;
                    }
                    if (driver.j2cToJp2(data, size, m.video_height / fields, m.video_width, m.bit_precision,
                            output.get(), &length, kPictureBuffer)
                        != 1) {
                        errorText = QStringLiteral("Error: Failed to convert j2c frame to jp2");
                        return;
                    }
                    bytes = output.get();
                }
                if (!writePicture(sequencePictureName(folder, m.title, ext, i, fields, stereo), const_cast<quint8 *>(bytes),
                        qint64(length), errorText))
                    return;
                if (fields == 2 && f == 0)
                    ++i;
            }
            frameProgress(text, i, count - 1);
            if (i + 1 < count && cancelFlag)
                return;
        }
        ok = true;
    }();

    mxf.Close();
    essence.Close();
    index.Close();
    if (!ok) {
        if (madeFolder)
            removePath(QDir::cleanPath(folder));
        return false;
    }
    succeed(QStringLiteral("JPEG2000 image sequence has been successfully created."));
    return true;
}
