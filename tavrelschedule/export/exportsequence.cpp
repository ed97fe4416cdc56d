// The JPEG 2000 image sequence export: one file per stored picture or field
// of a JPEG 2000 clip, raw codestreams (ISO/IEC 15444-1 Annex A) for
// digital-cinema clips and JP2 files (Annex I) for device clips, read from
// the clip's MXF track file (SMPTE ST 422) or from its raw essence.

#include "exportthread.h"

#include "framereader.h"
#include "outputfile.h"

#include "mediafile/myfile.h"

#include "jpeg2000/myjp2k.h"
#include "settings/fileops.h"
#include "settings/utils.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <new>

namespace
{

// Handed to frameSizeFits with Jpeg2000Pictures::kBuffer before a device picture is converted.
constexpr quint32 kCodestreamHeader = 8;

} // namespace

// Splits the running index i of a stored picture into eye, picture number and field, in the stored
// order left before right and top before bottom. With stereo and two fields, i = 7 gives 7 % 4 =
// 3, so right_, 7 / 4 = 1, so 000001, and an odd index, so _bottom. The folder must end in a
// separator, since it is joined as it stands.
QString sequencePictureName(const QString &folder, const QString &title, const QString &ext, qint64 i, int fields,
    bool stereo)
{
    // Six digits is a minimum width: 42 becomes 000042, while 1234567 keeps its seven digits and
    // no longer sorts by name among the others.
    auto number = [](qint64 n) { return QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0')); };
    if (!stereo) {
        if (fields == 1)
            return folder + title + QLatin1Char('_') + number(i) + QLatin1Char('.') + ext;
        return folder + title + QLatin1Char('_') + number(i / 2)
            + (i % 2 ? QStringLiteral("_bottom.") : QStringLiteral("_top.")) + ext;
    }
    // Frames of the two eyes alternate, so i = 5 is the right picture of pair 2.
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
    // A short write counts as a failure. WriteData is not tried when the open failed.
    bool ok = out.OpenWrite(FILE_DATA, temp) && out.WriteData(data, size) == size;
    if (!ok)
        error = out.LastError();
    // Close runs whatever happened before, but its error is taken only if nothing failed earlier,
    // so the first cause is the one reported.
    if (!out.Close() && ok) {
        error = out.LastError();
        ok = false;
    }
    // Renaming waits for a successful close, so a picture appears under its final name only when
    // complete.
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
    // The range test comes first because video_standard indexes the table; a value outside it
    // counts as not interlaced.
    const bool interlaced
        = m.video_standard >= 0 && m.video_standard < kVideoStandardCount && videoStandards[m.video_standard].interlaced;
    const bool deviceClip = m.stream_type == 10 || m.stream_type == 13;
    // Only device clips store their fields as frames of their own.
    const int fields = interlaced && deviceClip ? 2 : 1;
    // The flag changes the file names alone: both eyes are already counted in video_frames.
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
    // Remembers whether this run made the folder, so that a failure does not delete one that was
    // there before.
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
    std::unique_ptr<quint8[]> output(new (std::nothrow) quint8[Jpeg2000Pictures::kBuffer]);
    Jpeg2000Pictures pictures;
    // The work sits in a lambda called on the spot: each early return leaves ok false and still
    // reaches the close and the folder clean-up below.
    [&] {
        if (!output) {
            errorText = QStringLiteral("Error: Failed to allocate memory");
            return;
        }
        announce(QStringLiteral("Opening source file..."));
        // video_frames is the index of the last frame, hence the + 1: 99 with two fields gives 200
        // pictures.
        const qint64 count = (qint64(m.video_frames) + 1) * fields;
        if (!pictures.open(clip.m_entry.m_folder + QLatin1Char('/') + m.video_path, m.video_frames + 1,
                fields, fields, 0, true)) {
            errorText = pictures.error();
            return;
        }
        // Started after the source is open, so that opening does not distort the remaining time
        // frameProgress derives from this timer.
        exportTimer.start();
        const QString ext = m.stream_type == 7 || m.stream_type == 11 ? QStringLiteral("j2c") : QStringLiteral("jp2");
        announce(QStringLiteral("Processing frames..."));
        myjp2k driver(2, nullptr, nullptr);
        const QString text = QStringLiteral("Exporting JPEG2000 image sequence from database %1.").arg(m.title);
        ok = frameLoop(m.video_frames, [&](qint64 n) {
            // Both fields of a picture before the cancel is read again.
            for (int f = 0; f < fields; ++f) {
                const quint8 *data = nullptr;
                quint32 size = 0;
                if (!pictures.read(n, f, data, size)) {
                    errorText = pictures.error();
                    return FrameStep::Failed;
                }
                uint64_t length = size;
                const quint8 *bytes = data;
                if (deviceClip) {
                    if (!frameSizeFits(
                            size, kCodestreamHeader, Jpeg2000Pictures::kBuffer, pictures.name(n, f), "short", errorText))
                        return FrameStep::Failed;
                    // A field has half the picture's height, for example 1080 / 2 = 540 lines. The
                    // result replaces length, and any return other than 1 is a failure.
                    if (driver.j2cToJp2(data, size, m.video_height / fields, m.video_width, m.bit_precision,
                            output.get(), &length, Jpeg2000Pictures::kBuffer)
                        != 1) {
                        errorText = QStringLiteral("Error: Failed to convert j2c frame to jp2");
                        return FrameStep::Failed;
                    }
                    // The buffer is reused for the next picture, so this one must be written
                    // before the loop goes on.
                    bytes = output.get();
                }
                // Pictures are numbered through frames and fields: n = 3, f = 1 with two fields
                // gives 7, which sequencePictureName splits again.
                if (!writePicture(sequencePictureName(folder, m.title, ext, n * fields + f, fields, stereo),
                        const_cast<quint8 *>(bytes), qint64(length), errorText))
                    return FrameStep::Failed;
            }
            // Progress counts pictures, not frames, so both arguments are picture indexes,
            // reported once both fields are written.
            frameProgress(text, n * fields + fields - 1, count - 1);
            return FrameStep::Next;
        });
    }();

    // Reached after success, failure and cancel alike, and before the folder may be removed.
    pictures.close();
    // A cancel also ends here, with errorText empty. In a folder that existed before, the pictures
    // already written stay.
    if (!ok) {
        if (madeFolder)
            removePath(QDir::cleanPath(folder));
        return false;
    }
    succeed(QStringLiteral("JPEG2000 image sequence has been successfully created."));
    return true;
}
