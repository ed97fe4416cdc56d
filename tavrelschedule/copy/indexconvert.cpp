// Conversion of a raw essence container (".MJ2", ".Z4V") into OP-Atom track
// files (SMPTE ST 429-4 JPEG 2000, ST 429-3 PCM), frame by frame through its
// frame indexes (".vid.idx", ".aud.idx": 512-byte header, 32-byte entries).
// Every offset and size read from an index is checked against the container
// and the read buffer before it is used.

#include "copythread.h"

#include "clipdb/krvmedia.h"
#include "clipdb/mediaidx.h"
#include "jpeg2000/myjp2k.h"
#include "mediafile/myfile.h"
#include "settings/utils.h"

#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Upper limit in bytes for what one read may load and for one rebuilt picture; an index entry that
// asks for more fails the conversion instead of growing the buffer.
constexpr qint64 kVideoBuffer = 14000000;
constexpr qint64 kAudioBuffer = 768768;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// The memory comes from malloc, so it is uninitialised and must go back through free, which
// FreeDeleter sees to on every return path. A failed allocation gives a null Buffer, which the
// callers test before they open any file.
Buffer takeBuffer(qint64 size)
{
    return Buffer(static_cast<unsigned char *>(std::malloc(size_t(size))));
}

// True when [offset, offset + size) lies inside a file of `fileSize` bytes.
bool insideFile(quint64 offset, qint64 size, qint64 fileSize)
{
    // The sum offset + size is never formed, since a damaged index could make it overflow. The
    // offset is tested first, so the subtraction cannot go negative: in a file of 1000 bytes,
    // offset 900 passes with size 100 and fails with size 101.
    return size >= 0 && offset <= quint64(fileSize) && size <= fileSize - qint64(offset);
}

} // namespace

// Returns 1 when done, 0 on an error and -1 when cancelled. Each index entry is read, checked and
// loaded, then written as one or more edit units: for stream type 9 joinComponents rebuilds each
// codestream, for other types the stored bytes are passed on without their first 8. On success
// media->video_frames is replaced by the number of the last picture written, so the caller's
// record changes. A failed or cancelled run does not remove the destination here.
int CCopyThread::convertVideoIndex(QString container, QString destination, KrvMedia *media)
{
    if (!media)
        return 0;
    Buffer readBuffer = takeBuffer(kVideoBuffer);
    Buffer codestream = takeBuffer(kVideoBuffer);
    if (!readBuffer || !codestream)
        return 0;
    // Must come before the table lookup below, which has no check of its own. The last row of the
    // table is refused too.
    if (media->video_standard < 0 || media->video_standard >= kVideoStandardCount - 1) {
        writeLog(QStringLiteral("Error: Unknown video standard %1.").arg(media->video_standard), 4);
        return 0;
    }
    const VideoStandard &standard = videoStandards[media->video_standard];
    const int fields = standard.interlaced == 1 ? 2 : 1;
    const qint64 containerSize = QFileInfo(container).size();

    MyFile data;
    MyFile index;
    MyFile track;
    // Both sources are opened before the track, so a missing container or index does not leave a
    // new destination file behind.
    if (!data.Open(FILE_DATA, container) || !index.Open(FILE_INDEX, container + QStringLiteral(".vid.idx")))
        return 0;
    if (!track.OpenWrite(FILE_MXF_JP2K, destination, media, 0, 0, media)) {
        data.Close(0);
        index.Close(0);
        return 0;
    }

    // Counts edit units, not index entries, and doubles as the frame number given to the track: an
    // interlaced entry advances it by two.
    qint64 written = 0;
    qint64 lastPercent = 0;
    quint64 lastOutput = 0;
    bool stereoChecked = false;
    // Stays true unless the block check says otherwise. That check runs once, on the first picture
    // and only when dual3d is 1, and its answer holds for the whole clip.
    bool singlePicture = true;
    int result = 1;

    // A negative value means a clip without pictures; it is normalised to -1 and the empty track
    // is still closed below.
    if (media->video_frames < 0) {
        media->video_frames = -1;
    } else {
        MediaIndexEntry entry;
        entry.long_entry = 1;
        // Height of one coded picture: a 1080-line interlaced standard gives 540 lines per field.
        const int lines = fields == 2 ? standard.height / 2 : standard.height;
        // video_frames is the number of the last frame, not a count, so the bound is inclusive: 99
        // means 100 entries.
        for (qint64 n = 0; result == 1 && n <= media->video_frames; ++n) {
            entry.number = quint32(n);
            entry.long_entry = 1;
            if (!index.ReadIndex(entry)) {
                writeLog(QStringLiteral("Error: Cannot read video index entry %1 of %2.").arg(n).arg(container), 4);
                result = 0;
                break;
            }
            // In an interlaced entry aux_value is the length of the first field. Without this test
            // the subtraction for the second field could wrap around to a huge size.
            if (fields == 2 && entry.aux_value > entry.size) {
                writeLog(QStringLiteral("Error: First field of video frame %1 larger than the frame.").arg(n), 4);
                result = 0;
                break;
            }
            for (int f = 0; f < fields && result == 1; ++f) {
                quint64 offset = entry.offset;
                qint64 size = entry.size;
                if (fields == 2) {
                    // With size 1000 and aux_value 600, field 0 is 600 bytes at the entry's offset
                    // and field 1 is the 400 bytes that start 600 further on.
                    size = f == 0 ? qint64(entry.aux_value) : qint64(entry.size - entry.aux_value);
                    if (f == 1)
                        offset += entry.aux_value;
                }
                if (size > kVideoBuffer || !insideFile(offset, size, containerSize)) {
                    writeLog(QStringLiteral("Error: Video frame %1 does not fit the container or buffer.").arg(n),
                        4);
                    result = 0;
                    break;
                }
                // The write below skips 8 bytes, so a shorter frame would give it a negative
                // length.
                if (media->stream_type != 9 && size < 8) {
                    writeLog(QStringLiteral("Error: Video frame %1 shorter than its header.").arg(n), 4);
                    result = 0;
                    break;
                }
                if (!data.ReadData(readBuffer.get(), size, qint64(offset))) {
                    result = 0;
                    break;
                }
                if (media->stream_type != 9) {
                    if (!track.WriteFrame(written, readBuffer.get() + 8, size - 8)) {
                        result = 0;
                        break;
                    }
                    ++written;
                    m_copiedSize += size;
                    continue;
                }
                myjp2k driver(2, nullptr, nullptr);
                if (!stereoChecked && media->dual3d == 1) {
                    singlePicture = driver.checkZ4FrameBlocks(readBuffer.get(), quint64(size));
                    stereoChecked = true;
                }
                const bool twoPictures = media->dual3d != 0 && !singlePicture;
                // Both pictures of a stereoscopic frame are taken from the same loaded block; the
                // picture == 1 argument selects the second one.
                for (int picture = 0; picture < (twoPictures ? 2 : 1); ++picture) {
                    // Clears only what the previous picture filled, which spares wiping the whole
                    // 14000000-byte buffer for each picture.
                    std::memset(codestream.get(), 0, size_t(lastOutput));
                    QString text;
                    uint64_t length = 0;
                    const int rc = myjp2k::joinComponents(&driver, text, false, readBuffer.get(), quint64(size),
                        false, codestream.get(), length, quint64(kVideoBuffer), twoPictures, picture == 1, nullptr,
                        0, nullptr, 0, lines < 360, 8, lines, standard.width);
                    // Capped at the buffer size so that the next clearing stays inside the buffer.
                    lastOutput = length <= quint64(kVideoBuffer) ? length : quint64(kVideoBuffer);
                    if (rc <= 0 || !track.WriteFrame(written, codestream.get(), qint64(length))) {
                        result = 0;
                        break;
                    }
                    ++written;
                    m_copiedSize += size;
                }
            }
            // The breaks above leave only the inner loops. Stopping here also keeps a cancel
            // request from turning an error's 0 into -1.
            if (result != 1)
                break;
            progressStep(lastPercent, QStringLiteral("Converting video..."));
            if (checkCancelled()) {
                result = -1;
                break;
            }
        }
        // Pictures, not fields: an interlaced frame's two fields are one
        // picture of the clip.
        if (result == 1)
            media->video_frames = qint32(written / fields - 1);
    }

    data.Close(0);
    index.Close(0);
    // The track keeps one edit unit per field; a stereoscopic one counts pairs.
    const qint64 duration = media->dual3d != 0 ? written / 2 : written;
    // A track without frames cannot be finalised by the writer: only one
    // holding frames fails the conversion when its close fails.
    if (!track.Close(int(duration)) && result == 1 && written > 0) {
        // Reached only while result is still 1, so an earlier error is not reported twice and a
        // cancelled run keeps its -1.
        writeLog(QStringLiteral("Error: Cannot finalise file %1.").arg(destination), 4);
        result = 0;
    }
    return result;
}

// Same results as convertVideoIndex, but media->audio_frames is left as it was. Each non-empty
// entry becomes one frame of the track, unchanged except for stream type 10, whose channel pairs
// are interleaved first.
int CCopyThread::convertAudioIndex(QString container, QString destination, KrvMedia *media)
{
    if (!media)
        return 0;
    Buffer readBuffer = takeBuffer(kAudioBuffer);
    Buffer reorder = takeBuffer(kAudioBuffer);
    if (!readBuffer || !reorder)
        return 0;
    const bool pairs = media->stream_type == 10;
    // With fewer than two tracks pairCount would be 0 and the block size below would divide by it.
    if (pairs && media->audio_tracks < 2) {
        writeLog(QStringLiteral("Error: Audio of %1 tracks cannot hold channel pairs.").arg(media->audio_tracks), 4);
        return 0;
    }

    MyFile data;
    MyFile index;
    MyFile track;
    if (!track.OpenWrite(FILE_MXF_PCM_JP2K, destination, media, 0, 0, media))
        return 0;
    const qint64 containerSize = QFileInfo(container).size();
    qint64 written = 0;
    qint64 lastPercent = 0;
    int result = 1;

    // The track is already open at this point, so a failure sets the result and goes on to the
    // common closing code instead of returning.
    if (!data.Open(FILE_DATA, container) || !index.Open(FILE_INDEX, container + QStringLiteral(".aud.idx"))) {
        result = 0;
    } else {
        MediaIndexEntry entry;
        // The bound is inclusive here too; a negative audio_frames runs no round and still gives
        // 1.
        for (qint64 n = 0; n <= media->audio_frames; ++n) {
            entry.number = quint32(n);
            entry.long_entry = 1;
            if (!index.ReadIndex(entry)) {
                writeLog(QStringLiteral("Error: Cannot read audio index entry %1 of %2.").arg(n).arg(container), 4);
                result = 0;
                break;
            }
            const qint64 size = entry.size;
            if (size == 0)
                continue;
            if (size > kAudioBuffer || !insideFile(entry.offset, size, containerSize)) {
                writeLog(QStringLiteral("Error: Audio frame %1 does not fit the container or buffer.").arg(n), 4);
                result = 0;
                break;
            }
            if (!data.ReadData(readBuffer.get(), size, qint64(entry.offset))) {
                result = 0;
                break;
            }
            const unsigned char *frame = readBuffer.get();
            if (pairs) {
                // Channel pair k lies in block k; the track file wants the
                // pairs side by side in every sample frame.
                const qint64 pairCount = media->audio_tracks / 2;
                // One sample of a pair takes 4 bytes, and a sample frame 2 bytes per track. With 6
                // tracks and size 48 there are 3 blocks of 16 bytes, 4 samples in each and a
                // stride of 12: sample 2 of pair 1 moves from byte 24 to byte 28.
                const qint64 samples = (size / pairCount) / 4;
                const qint64 stride = 2 * qint64(media->audio_tracks);
                unsigned char *out = reorder.get();
                // With an odd track count the pairs do not fill the stride, and the bytes left
                // over must be zero rather than remains of the previous frame.
                std::memset(out, 0, size_t(size));
                for (qint64 k = 0; k < pairCount; ++k) {
                    const qint64 block = (k * size) / pairCount;
                    for (qint64 i = 0; i < samples; ++i) {
                        const qint64 to = stride * i + 4 * k;
                        // Needed for odd track counts: 5 tracks and size 40 give 5 samples per
                        // block but a stride of 10, so sample 4 would land at byte 40, past the
                        // end of the frame.
                        if (to + 4 > size)
                            break;
                        std::memcpy(out + to, frame + block + 4 * i, 4);
                    }
                }
                frame = out;
            }
            if (!track.WriteFrame(n, frame, size)) {
                result = 0;
                break;
            }
            m_copiedSize += size;
            progressStep(lastPercent, QStringLiteral("Converting audio..."));
            ++written;
            // Asked after the frame is written and counted, so a cancel takes effect between
            // frames.
            if (checkCancelled()) {
                result = -1;
                break;
            }
        }
    }

    data.Close(0);
    index.Close(0);
    if (!track.Close(int(written)) && result == 1 && written > 0) {
        writeLog(QStringLiteral("Error: Cannot finalise file %1.").arg(destination), 4);
        result = 0;
    }
    return result;
}
