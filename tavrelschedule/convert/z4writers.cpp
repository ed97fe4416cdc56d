// The Z4 family's per-frame writers: the device picture of a frame (whole,
// as two fields or as a 3D pair) with its index entry and extended-line
// data (.ext, .ext.idx), and the frame's eight-channel 16-bit audio, in the
// Z4 file or the MXF sound track.

#include "mediaconvert.h"

#include "mediafile/cadence.h"
#include "mediafile/mediafile.h"
#include "settings/utils.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <cstring>
#include <memory>
#include <new>

namespace
{

// Takes the packets at the reader's current frame, writes their pictures, and then writes one
// frame of sound as a separate step. Pictures go to m_videoFile as numbered frames or fields for
// the MXF types, or as plain data with an index entry for the others; sound goes to m_audioFile or
// in between the pictures of m_videoFile. m_videoFrames and m_audioFrames number what is written
// and move on only after the writes succeed. Results are 1 for done, 0 for the end of the sound, 5
// for pictures dropped undecoded and -1 for failure.
constexpr int kZ4AudioFrameMax = 2002 * kZ4Channels * 2;

bool isMxfPictureType(const QString &type)
{
    return type == QLatin1String("Z4_HD") || type == QLatin1String("QRT");
}

bool isInterlaced(const CMediaFile &reader)
{
    // The range is tested before the table is read; an unknown standard counts as progressive.
    const int s = reader.m_media.video_standard;
    return s >= 0 && s < kVideoStandardCount && videoStandards[s].interlaced != 0;
}

MediaIndexEntry longEntry(quint64 offset, quint32 number, quint32 size, quint32 aux = 0)
{
    MediaIndexEntry e;
    e.offset = offset;
    e.number = number;
    e.size = size;
    e.picture_type = 1;
    e.long_entry = 1;
    e.aux_value = aux;
    return e;
}

} // namespace

// Finds the input by the reader's address. The first reader is accepted even without an input
// list, the second only when the list has two entries.
int CMediaConvert::Z4_ProcessAudio(CMediaFile *reader, bool *moreAudio)
{
    if (reader == &m_reader[0])
        return processZ4AudioOfInput(0, moreAudio);
    const int inputs = m_pInputs ? int(m_pInputs->size()) : 0;
    for (int i = 0; i < inputs && i < 2; ++i)
        if (reader == &m_reader[i])
            return processZ4AudioOfInput(i, moreAudio);
    m_errorText = QStringLiteral("Error: Failed to find mediafile Z4_ProcessAudio() function");
    return -1;
}

int CMediaConvert::processZ4AudioOfInput(int input, bool *moreAudio)
{
    CMediaFile &reader = m_reader[input];
    if (reader.m_media.audio_type == 2) {
        m_errorText = QStringLiteral(
            "Error: AC3 is not supported for Z4 database. File can still be imported without audio by checking "
            "the 'Do not import audio tracks' box before clicking on 'Finish' in the 'Add to Velmora database' "
            "window");
        return -1;
    }
    const QString &type = reader.m_dbType;
    const bool z4File = type == QLatin1String("Z4_UNCOMPRESSED");
    int64_t position = 0;
    if (z4File) {
        // Must be read before the sound is written, since it becomes the offset in the index
        // entry.
        position = m_videoFile.GetWrittenSize();
    } else {
        if (m_audioFrames == 0)
            m_audioOffset = m_audioFile.GetWrittenSize();
        position = m_audioOffset;
    }
    const int samples = audioSamplesPerFrame(type, reader.m_source.frameRateText, m_audioFrames);
    // Eight channels of two bytes: 1920 samples make 30720 bytes. A count of zero or less gives no
    // bytes, yet the frame is still counted below.
    const int bytes = samples > 0 ? samples * kZ4Channels * 2 : 0;
    if (bytes > kZ4AudioFrameMax) {
        m_errorText = QStringLiteral("Error: Failed to allocate memory for Z4 audio frame.");
        return -1;
    }

    // The trailing () zeroes the buffer, so a frame that gets no samples goes out as silence.
    std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[kZ4AudioFrameMax]());
    if (!frame) {
        m_errorText = QStringLiteral("Error: Failed to allocate memory for Z4 audio frame.");
        return -1;
    }
    int written = 0;
    if (!reader.m_bHasAudio) {
        const CTask *task = m_pTask ? m_pTask->taskAt(0) : nullptr;
        // This task gets no silent track: it returns before the frame is written or counted.
        if (task && task->type == QLatin1String("Uncompressed mov file"))
            return 1;
        written = bytes;
    } else {
        const int channels = reader.m_media.audio_tracks;
        const int ready = reader.CheckAudioTracks();
        if (ready < 0) {
            if (!reader.m_errorText.isEmpty())
                m_errorText = reader.m_errorText;
            return -1;
        }
        if (ready > 0) {
            if (bytes > 0) {
                // The source holds the input's own channel count, which may exceed eight, so it is
                // measured against the shared buffer before reading. The product is taken in 64
                // bits so that it cannot overflow.
                if (channels <= 0 || int64_t(channels) * 2 * samples > kAudioBufferSize) {
                    m_errorText = QStringLiteral("Error: Audio frame too large for %1 channels.").arg(channels);
                    return -1;
                }
                auto *source = reinterpret_cast<int16_t *>(audioBuffer());
                if (!source) {
                    m_errorText = QStringLiteral("Error: Failed to allocate memory for Z4 audio frame.");
                    return -1;
                }
                if (!reader.ReadAudioSamples(source, samples, 1, channels, moreAudio)) {
                    if (!reader.m_errorText.isEmpty())
                        m_errorText = reader.m_errorText;
                    return -1;
                }
                remapChannels16(reinterpret_cast<int16_t *>(frame.get()), source, channels * 2 * samples, channels,
                    kZ4Channels);
                written = bytes;
            }
        } else {
            // Before the end of the input a missing sound frame is an error, not a wait: call this
            // once the sound is ready.
            if (!reader.m_bEndQueued) {
                m_errorText = QStringLiteral("Error: Failed to get audio frame");
                return -1;
            }
            // Sound that ends early is filled with silence while queued pictures remain: with 100
            // queued, frame 98 gets silence, and at 100 the result is 0.
            if (reader.m_currentFrame >= reader.m_picturesQueued)
                return 0;
            written = bytes;
        }
    }

    if (written > 0) {
        if (isMxfPictureType(type)) {
            if (!m_audioFile.WriteFrame(m_audioFrames, frame.get(), written)) {
                m_errorText = m_audioFile.LastError();
                return -1;
            }
        } else if (m_videoFile.WriteData(frame.get(), written, -1, 1) < 0) {
            m_errorText = m_videoFile.LastError();
            return -1;
        }
    }
    if (z4File && !m_noExtraFiles
        && !m_audioIndexFile.WriteIndex(longEntry(quint64(position), quint32(m_audioFrames), quint32(written)))) {
        m_errorText = QStringLiteral("Error while writing index data.");
        return -1;
    }
    // Reached only when every write above succeeded, so a failed frame keeps its number.
    m_audioOffset += written;
    m_audioFrames += 1;
    return 1;
}

int CMediaConvert::writeZ4Frame(int input, bool *moreAudio)
{
    const int picture = writeZ4Picture(input);
    // A dropped picture gets no sound, which keeps the sound from running ahead of the pictures.
    // For the types that share one file, the picture also has to be written before its sound.
    if (picture < 0 || picture == 5)
        return picture;
    return processZ4AudioOfInput(input, moreAudio);
}

// Returns the number of packets found, 1 or 2 for a 3D pair. On success the caller holds them and
// must free or remove each one; on -1 or 5 it holds none and must not use the array.
int CMediaConvert::z4FramePackets(int input, CPacket **packets)
{
    CMediaFile &reader = m_reader[input];
    const int count = reader.m_media.dual3d == 1 ? 2 : 1;
    const int64_t next = reader.m_currentFrame;
    for (int k = 0; k < count; ++k) {
        CPacket *packet = reader.FindVideoPacket(next + k);
        if (!packet) {
            // The left picture may have been found already; it is handed back so that it does not
            // stay held.
            for (int j = 0; j < k; ++j)
                reader.m_videoQueue.MarkPacketFree(packets[j]);
            m_errorText = QStringLiteral("Error: Failed to get frame id : %1.").arg(next + k);
            return -1;
        }
        packets[k] = packet;
    }
    bool valid = true;
    for (int k = 0; k < count; ++k)
        valid = valid && packets[k]->m_hasOutput;
    if (!valid) {
        // The pair goes as a whole, so that later frames stay left then right.
        for (int k = 0; k < count; ++k) {
            reader.RemoveVideoPacket(next + k);
            ++reader.m_currentFrame;
        }
        return 5;
    }
    return count;
}

int CMediaConvert::writeZ4Picture(int input)
{
    if (!validInput(input))
        return -1;
    CPacket *packets[2] = {};
    const int count = z4FramePackets(input, packets);
    if (count < 0 || count == 5)
        return count;
    // This first look only sorts out missing and undecoded frames. The packets are let go because
    // writeZ4PictureData() looks them up again; the current frame has not moved in between.
    for (int k = 0; k < count; ++k)
        m_reader[input].m_videoQueue.MarkPacketFree(packets[k]);
    return writeZ4PictureData(input);
}

bool CMediaConvert::openExtendedLineFiles(CMediaFile &reader)
{
    QString title;
    if (!destinationTitle(title))
        return false;
    const QString ext = m_workFolder + QLatin1Char('/') + title + QStringLiteral(".ext");
    reader.m_extDataFile = std::make_unique<MyFile>();
    if (!reader.m_extDataFile->OpenWrite(FILE_DATA, ext)) {
        m_errorText = QStringLiteral("Error: Failed to create file to store extended line data");
        return false;
    }
    reader.m_extIndexFile = std::make_unique<MyFile>();
    if (!reader.m_extIndexFile->OpenWrite(FILE_INDEX, ext + QStringLiteral(".idx"))) {
        m_errorText = QStringLiteral("Error: Failed to create index file to store extended line data position");
        return false;
    }
    return true;
}

// Both files must be open. The offset is read before the data is written, and the index entry
// follows the data, so it never describes lines that failed to be written.
bool CMediaConvert::writeExtendedLines(CMediaFile &reader, uint8_t *data, uint64_t size, quint32 number)
{
    MyFile &file = *reader.m_extDataFile;
    const qint64 offset = file.GetWrittenSize();
    if (file.WriteData(data, qint64(size)) < 0) {
        m_errorText = file.LastError();
        return false;
    }
    if (!reader.m_extIndexFile->WriteIndex(longEntry(quint64(offset < 0 ? 0 : offset), number, quint32(size)))) {
        m_errorText = reader.m_extIndexFile->LastError();
        return false;
    }
    return true;
}

int CMediaConvert::writeZ4PictureData(int input)
{
    m_errorText.clear();
    CMediaFile &reader = m_reader[input];
    CPacket *packets[2] = {};
    const int count = z4FramePackets(input, packets);
    if (count < 0 || count == 5)
        return count;
    const bool mxf = isMxfPictureType(destinationDbType());
    const bool fields = isInterlaced(reader);
    // The decoder flags extended lines as it meets them in the unit's
    // pictures; the clip is marked before this picture is written so its
    // lines reach the .ext file and the description says so.
    if (reader.m_bExtendedLines.load())
        reader.m_media.z4_extended_line = 1;
    const bool extended = reader.m_media.z4_extended_line == 1;
    const bool stereo = count == 2;

    for (int k = 0; k < count; ++k) {
        CPacket *packet = packets[k];
        // Starts at `from` because the packets before it have already been removed from the queue.
        const auto release = [&](int from) {
            for (int j = from; j < count; ++j)
                reader.m_videoQueue.MarkPacketFree(packets[j]);
        };
        const qint64 size = qint64(packet->dataSize());
        if (mxf && !fields) {
            if (!m_videoFile.WriteFrame(m_videoFrames, packet->data(), size)) {
                m_errorText = m_videoFile.LastError();
                release(k);
                return -1;
            }
        } else if (mxf) {
            // aux_value is the size of the first field. With 1000 bytes, a value of 520 and
            // m_videoFrames at 3, field 6 gets 520 bytes and field 7 the other 480. A value above
            // the size would make the second length negative, so it is refused first.
            const qint64 first = qint64(packet->m_indexEntry.aux_value);
            if (first > size || !m_videoFile.WriteFrame(2 * qint64(m_videoFrames), packet->data(), first)
                || !m_videoFile.WriteFrame(2 * qint64(m_videoFrames) + 1, packet->data() + first, size - first)) {
                m_errorText = first > size
                    ? QStringLiteral("Error: Invalid field size %1 of frame %2").arg(first).arg(packet->m_frameNumber)
                    : m_videoFile.LastError();
                release(k);
                return -1;
            }
        } else {
            const qint64 offset = m_videoFile.GetWrittenSize();
            if (m_videoFile.WriteData(packet->data(), size, -1, 0) < 0
                || (!m_noExtraFiles
                    && !m_videoIndexFile.WriteIndex(longEntry(quint64(offset < 0 ? 0 : offset),
                        quint32(m_videoFrames), quint32(size), packet->m_indexEntry.aux_value)))) {
                // Either write may have failed; an empty error on the picture file points to the
                // index file.
                const MyFile &failed = m_videoFile.LastError().isEmpty() ? m_videoIndexFile : m_videoFile;
                m_errorText = failed.LastError();
                release(k);
                return -1;
            }
        }

        if (extended) {
            // Once the clip is marked, a picture without its lines ends the run; the second set is
            // required only for interlaced material.
            if (!packet->m_pExtLine1 || !packet->m_extLineSize1
                || (fields && (!packet->m_pExtLine2 || !packet->m_extLineSize2))) {
                m_errorText = QStringLiteral("Error: Empty extended line data");
                release(k);
                return -1;
            }
            // The files are opened anew at the first picture, or later if the lines first turn up
            // in mid-clip. The index numbers stay those of the clip: files opened at progressive
            // picture 10 begin with entry 10, or with 20 and 21 for fields.
            if ((m_videoFrames == 0 || !reader.m_extDataFile || !reader.m_extIndexFile)
                && !openExtendedLineFiles(reader)) {
                release(k);
                return -1;
            }
            const bool ok = fields
                ? writeExtendedLines(reader, packet->m_pExtLine1.get(), packet->m_extLineSize1,
                      quint32(2 * m_videoFrames))
                    && writeExtendedLines(reader, packet->m_pExtLine2.get(), packet->m_extLineSize2,
                        quint32(2 * m_videoFrames + 1))
                : writeExtendedLines(reader, packet->m_pExtLine1.get(), packet->m_extLineSize1,
                      quint32(m_videoFrames));
            if (!ok) {
                release(k);
                return -1;
            }
        }

        m_videoFrames += 1;
        // A repeated picture stays current and is written again by the next call. A count of 3
        // becomes 2, then 1, and the third write removes it. A 3D pair ignores the count, since
        // repeating one eye would break the left and right order.
        if (packet->m_repeatCount < 2 || stereo) {
            reader.RemoveVideoPacket(reader.m_currentFrame);
            ++reader.m_currentFrame;
        } else {
            --packet->m_repeatCount;
            reader.m_videoQueue.MarkPacketFree(packet);
        }
    }
    return 1;
}
