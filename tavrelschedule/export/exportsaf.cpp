// The SAF export: the luma of an uncompressed Z4 clip (8-bit U Y V Y or
// 10-bit v210 4:2:2, SMPTE ST 2110-20 / RP 2027 packing) as 16-bit samples,
// one raw picture per frame after the SAF keyword header.

#include "exportthread.h"

#include "framereader.h"
#include "outputfile.h"
#include "saffilewriter.h"

#include "settings/fileops.h"

#include <QFileInfo>

#include <memory>
#include <new>

namespace
{

constexpr qint64 kSourceBuffer = 14000000;
constexpr quint64 kFrameFreeSpace = 5242880;

// Bytes of one v210 line: pixels padded to a multiple of 48, 128 bytes each.
qint64 v210LineBytes(qint64 width)
{
    return (width + 47) / 48 * 128;
}

// The luma of one v210 picture, line by line over the padded stride, as
// 16-bit samples low byte first.
void v210ToLuma(quint8 *dest, const quint8 *src, int width, int height)
{
    const qint64 lineBytes = v210LineBytes(width);
    for (int y = 0; y < height; ++y) {
        const quint8 *line = src + lineBytes * y;
        quint8 *out = dest + qint64(width) * y * 2;
        int x = 0;
        for (qint64 g = 0; g < lineBytes && x < width; g += 16) {
            quint32 w[4];
            for (int i = 0; i < 4; ++i)
                w[i] = quint32(line[g + 4 * i]) | quint32(line[g + 4 * i + 1]) << 8
                    | quint32(line[g + 4 * i + 2]) << 16 | quint32(line[g + 4 * i + 3]) << 24;
            const quint32 ys[6] = { (w[0] >> 10) & 0x3ff, w[1] & 0x3ff, (w[1] >> 20) & 0x3ff, (w[2] >> 10) & 0x3ff,
                w[3] & 0x3ff, (w[3] >> 20) & 0x3ff };
            for (int i = 0; i < 6 && x < width; ++i, ++x) {
                const quint16 v = quint16(ys[i] << 6);
                out[2 * x] = quint8(v & 0xff);
                out[2 * x + 1] = quint8(v >> 8);
            }
        }
    }
}

} // namespace

bool CExportThread::exportSaf()
{
    errorText.clear();
    const KrvMedia &m = clip.m_entry.m_media;
    announce(QStringLiteral("Exporting SAF file from database %1").arg(m.title));
    const qint64 width = m.video_width;
    const qint64 height = m.video_height;
    const qint64 last = m.video_frames;
    const qint64 count = last + 1;
    const qint64 pictureBytes = width * height * 2;

    std::unique_ptr<quint8[]> source(new (std::nothrow) quint8[kSourceBuffer]);
    if (!source) {
        errorText = QStringLiteral("Error: Failed to allocate memory");
        return false;
    }
    // The picture size comes from the clip's description: bounded before it
    // sizes the buffer (no picture larger than the source buffer is read).
    if (width <= 0 || height <= 0 || pictureBytes > kSourceBuffer) {
        errorText = QStringLiteral("Error: Unsupported picture size %1 x %2").arg(width).arg(height);
        return false;
    }
    std::unique_ptr<quint8[]> dest(new (std::nothrow) quint8[size_t(pictureBytes)]);
    if (!dest) {
        errorText = QStringLiteral("Error: Failed to allocate dest memory");
        return false;
    }

    const QString target = SafFileWriter::completeName(destination());
    const QString destFolder = QFileInfo(target).absolutePath();
    SafFileWriter saf;
    QString temp = reserveOutputFile(target);
    if (temp.isEmpty() || saf.open(temp, false) != SafFileWriter::Ok) {
        discardOutputFile(temp);
        errorText = QStringLiteral("Error: Failed to create destination SAF file");
        return false;
    }

    IndexedEssence essence;
    bool ok = false;
    [&] {
        announce(QStringLiteral("Opening source file..."));
        if (m.stream_type != 8) {
            errorText = QStringLiteral("Error: Unknown source type");
            return;
        }
        if (!essence.open(
                clip.m_entry.m_folder + QLatin1Char('/') + m.video_path, QStringLiteral(".vid.idx"))) {
            errorText = essence.error();
            return;
        }
        announce(QStringLiteral("Creating destination file..."));
        // Both depths are stored as 16-bit words: the header says so for
        // 8-bit clips too.
        const int bits = m.bit_precision <= 8 ? 16 : m.bit_precision;
        if (saf.writeHeader(int(width), int(height), bits, int(count), int(pictureBytes)) != SafFileWriter::Ok) {
            errorText = hasFreeDiskSpace(destFolder, kFrameFreeSpace)
                ? QStringLiteral("Error: Failed to write SAF header")
                : QStringLiteral("Error: Failed to SAF header. Disk is full.");
            return;
        }
        exportTimer.start();
        announce(QStringLiteral("Processing frames..."));
        const bool eightBit = m.bit_precision == 8;
        const QString text = QStringLiteral("Exporting SAF file from database %1.").arg(m.title);
        ok = frameLoop(last, [&](qint64 n) {
            MediaIndexEntry entry;
            if (!essence.entry(n, true, entry)) {
                errorText = essence.error();
                return FrameStep::Failed;
            }
            if (entry.size > 0) {
                // An 8-bit frame holds at least the picture's U Y V Y bytes.
                if (!frameSizeFits(entry.size, eightBit ? quint64(pictureBytes) : 0, kSourceBuffer,
                        FrameName { "Source frame", n, count }, "small", errorText))
                    return FrameStep::Failed;
                if (!eightBit && qint64(entry.size) != v210LineBytes(width) * height) {
                    errorText = QStringLiteral("Invalid source frame size (Frame %1/%2").arg(n).arg(count);
                    return FrameStep::Failed;
                }
                if (!essence.read(source.get(), entry.size, entry.offset)) {
                    errorText = essence.error();
                    return FrameStep::Failed;
                }
                if (eightBit) {
                    // Y of U Y V Y into the high byte, low byte first.
                    for (qint64 j = 0; j < width * height; ++j) {
                        dest[2 * j] = 0;
                        dest[2 * j + 1] = source[2 * j + 1];
                    }
                } else {
                    v210ToLuma(dest.get(), source.get(), int(width), int(height));
                }
                if (saf.writeFrame(int(n), dest.get()) != SafFileWriter::Ok) {
                    errorText = hasFreeDiskSpace(destFolder, kFrameFreeSpace)
                        ? QStringLiteral("Failed to write frame %1/%2").arg(n).arg(count)
                        : QStringLiteral("Error: Failed to write data. Disk is full.");
                    return FrameStep::Failed;
                }
                frameProgress(text, n, last);
            }
            return FrameStep::Next;
        });
    }();

    essence.close();
    if (saf.close() != SafFileWriter::Ok && ok) {
        errorText = hasFreeDiskSpace(destFolder, kFrameFreeSpace)
            ? QStringLiteral("Error: Failed to write SAF file")
            : QStringLiteral("Error: Failed to write data. Disk is full.");
        ok = false;
    }
    if (ok && !publishOutputFile(temp, target)) {
        errorText = QStringLiteral("Error: Failed to create destination SAF file");
        ok = false;
    }
    if (!ok) {
        discardOutputFile(temp);
        return false;
    }
    succeed(QStringLiteral("SAF file has been successfully created."));
    return true;
}
