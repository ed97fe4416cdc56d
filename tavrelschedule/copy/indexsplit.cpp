// The 3D split of a raw essence file with its frame index (.idx: a 512-byte
// header, then 24- or 32-byte big-endian entries): the pictures of the two eyes
// alternate, left first; each eye gets a data file of its own pictures,
// packed without gaps, and an index renumbered from 0.

#include "copythread.h"

#include "clipdb/krvmedia.h"
#include "clipdb/mediaidx.h"
#include "mediafile/myfile.h"
#include "settings/utils.h"

#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace {

constexpr qint64 kPictureBuffer = 1048576;

} // namespace

namespace {

// The entry form the source index's header gives (its entry size, big
// endian, at byte 24): the import writes short entries, other writers long
// ones. A header that cannot be read counts as long.
bool hasLongEntries(const QString &indexPath)
{
    QFile file(indexPath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(24))
        return true;
    const QByteArray size = file.read(2);
    if (size.size() != 2)
        return true;
    return ((quint8(size[0]) << 8) | quint8(size[1])) != MEDIAIDX_SHORT_ENTRY;
}

} // namespace

int CCopyThread::splitIndexedFile(const QString &sourceData, const QString &sourceAudio, const QString &sourceIndex,
    const QString &leftData, const QString &rightData, const QString &leftIndex, const QString &rightIndex,
    KrvMedia *media)
{
    if (!media)
        return 0;
    if (media->stream_type == 10 || media->stream_type == 13)
        return splitMxfPair(sourceData, sourceAudio, leftData, rightData, media);
    m_eyePictures[0] = m_eyePictures[1] = 0;

    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(kPictureBuffer));
    if (!buffer)
        return 0;
    qint64 capacity = kPictureBuffer;

    MediaIndexEntry entry;
    entry.long_entry = 1;
    const QString message = QStringLiteral("Splitting %1").arg(media->video_path);

    MyFile data;
    MyFile index;
    MyFile outData[2];
    MyFile outIndex[2];
    const QString dataPaths[2] = { leftData, rightData };
    const QString indexPaths[2] = { leftIndex, rightIndex };
    qint64 nextFrame[2] = { 0, 0 };
    qint64 nextOffset[2] = { 0, 0 };
    qint64 lastPercent = 0;
    int result = 0;

    const qint64 dataSize = QFileInfo(sourceData).size();
    const bool sourceLong = hasLongEntries(sourceIndex);
    if (data.Open(FILE_DATA, sourceData) && index.Open(FILE_INDEX, sourceIndex)) {
        result = 1;
        MediaIndexHeader header;
        header.rate = quint16(media->frame_rate_num);
        header.scale = quint16(media->frame_rate_den);
        for (int eye = 0; eye < 2 && result == 1; ++eye) {
            if (!outData[eye].OpenWrite(FILE_DATA, dataPaths[eye])
                || !outIndex[eye].OpenWrite(FILE_INDEX, indexPaths[eye])
                || !outIndex[eye].WriteIndexHeader(header, true))
                result = 0;
        }
        for (qint64 base = 0; result == 1 && base <= media->video_frames; base += 2) {
            for (int eye = 0; eye < 2; ++eye) {
                const qint64 number = base + eye;
                entry.number = quint32(number);
                entry.long_entry = quint8(sourceLong ? 1 : 0);
                // An entry the record counts but the index lacks is a broken
                // clip, not a shorter one.
                if (number > qint64(UINT32_MAX) || !index.ReadIndex(entry)) {
                    writeLog(QStringLiteral("Error: Cannot read index entry %1 of %2.").arg(number).arg(sourceIndex),
                        4);
                    result = 0;
                    break;
                }
                const qint64 size = entry.size;
                if (entry.offset > quint64(dataSize) || size > dataSize - qint64(entry.offset)) {
                    writeLog(QStringLiteral("Error: Index entry %1 lies outside %2.").arg(number).arg(sourceData), 4);
                    result = 0;
                    break;
                }
                if (size > capacity) {
                    std::free(buffer);
                    buffer = static_cast<unsigned char *>(std::malloc(size_t(size)));
                    capacity = buffer ? size : 0;
                    if (!buffer) {
                        result = 0;
                        break;
                    }
                }
                if (!data.ReadData(buffer, size, qint64(entry.offset))
                    || outData[eye].WriteData(buffer, size) != size) {
                    result = 0;
                    break;
                }
                entry.offset = quint64(nextOffset[eye]);
                entry.number = quint32(nextFrame[eye]);
                entry.long_entry = 1;
                if (!outIndex[eye].WriteIndex(entry)) {
                    result = 0;
                    break;
                }
                ++nextFrame[eye];
                nextOffset[eye] += size;
                if (checkCancelled()) {
                    result = -1;
                    break;
                }
                m_copiedSize += size;
                progressStep(lastPercent, message);
            }
        }
    }

    freeAndClear(&buffer);
    for (int eye = 0; eye < 2; ++eye) {
        const bool dataClosed = outData[eye].Close(0);
        const bool indexClosed = outIndex[eye].Close(0);
        if ((!dataClosed || !indexClosed) && result == 1) {
            writeLog(QStringLiteral("Error: Cannot close file %1.").arg(dataClosed ? indexPaths[eye] : dataPaths[eye]),
                4);
            result = 0;
        }
    }
    data.Close(0);
    index.Close(0);
    if (result == 1) {
        m_eyePictures[0] = nextFrame[0];
        m_eyePictures[1] = nextFrame[1];
    }
    return result;
}
