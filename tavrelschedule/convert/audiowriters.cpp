// The per-frame audio writers of the conversion engine: raw 16-bit audio or
// passed-through AC-3 with its frame index (.idx) for Korvel clips, one
// 24-bit PCM frame per video frame in the MXF sound track of cinema clips.
// Z4 destinations write their audio elsewhere.

#include "mediaconvert.h"

#include "mediafile/cadence.h"
#include "mediafile/mediafile.h"
#include "settings/report.h"
#include "tasks/taskmanager.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace
{

// Moves the sound of one reader, a frame at a time, into the destination's audio file, or throws
// it away when no picture belongs to it. The reader's destination type picks the writer: PCM
// passes through one shared work buffer, while AC-3 packets go straight from the stream's queue to
// the file. The writers share m_audioFrames and m_audioOffset with the completion code, so
// whatever is written must also be counted there, after its index entry is made. They return 1
// when the call is dealt with, even if nothing was written, and -1 on failure.
constexpr int kAc3FrameSamples = 1536;

bool isZ4DbType(const QString &type)
{
    return type == QLatin1String("Z4_UNCOMPRESSED") || type == QLatin1String("QRT") ||
        type == QLatin1String("Z4_HD");
}

// Integer-rate material played at the NTSC rate: the frame of `bytes` is
// lengthened towards `wanted` bytes by repeating its last bytes after it,
// in the same buffer (which has room for them); its new length.
int lengthenFrame(uint8_t *frame, int bytes, int wanted)
{
    if (wanted <= bytes)
        return bytes;
    // The copy never takes more than the frame holds, so a frame at most doubles and can end short
    // of `wanted`. With 8000 bytes and 8008 wanted, the last 8 bytes are repeated at offset 8000.
    const int extra = std::min(wanted - bytes, bytes);
    std::memmove(frame + bytes, frame + bytes - extra, size_t(extra));
    return bytes + extra;
}

} // namespace

QString audioWriteFailure(const MyFile &file)
{
    const QString text = file.LastError();
    return text.isEmpty() ? QStringLiteral("Error: Failed to write audio data to %1.").arg(file.Path()) : text;
}

// writeMxfAudio and mxfEditUnitSamples both take the rate from here, so their sample counts agree
// unless the material has an integer rate.
QString CMediaConvert::mxfAudioRateText(const CMediaFile &reader)
{
    return reader.audioRateText();
}

// The length a frame must have in the MXF track, as opposed to the samples read for it. The two
// differ only for integer-rate material. Silent frames appended at the end use the same count, so
// they match the written ones.
int CMediaConvert::mxfEditUnitSamples(const CMediaFile &reader, int frame)
{
    const QString rate = reader.IsIntegerFrameRate() ? reader.m_frameRateText : mxfAudioRateText(reader);
    return audioSamplesPerFrame(reader.m_dbType, rate, frame);
}

// The reader is recognised by its address among the engine's first two inputs; a copy of a reader
// would not be found and gives -1.
int CMediaConvert::ProcessAudio(CMediaFile *reader)
{
    const int inputs = m_pInputs ? int(m_pInputs->size()) : 0;
    for (int i = 0; i < inputs && i < 2; ++i)
        if (reader == &m_reader[i])
            return processAudioOfInput(i);
    m_errorText = QStringLiteral("Error: Failed to find mediafile ProcessAudio() function");
    return -1;
}

int CMediaConvert::processAudioOfInput(int input)
{
    const QString &type = m_reader[input].m_dbType;
    if (isCinemaType(type))
        return writeMxfAudio(input);
    if (isZ4DbType(type))
        return 1;
    return writeKorvelAudio(input);
}

// Takes one frame of sound from the reader without writing it; m_audioFrames and the file stay
// untouched. For AC-3 one packet is dropped, and an empty queue still counts as success. PCM is
// read into the work buffer and left there to be overwritten.
int CMediaConvert::dropAudioFrame(int input, int64_t frame)
{
    CMediaFile &reader = m_reader[input];
    if (!reader.m_bHasAudio)
        return 1;
    m_errorText.clear();
    if (reader.m_media.audio_type == 2) {
        CStream *stream = reader.FindAC3Stream();
        if (!stream) {
            m_errorText = reader.m_errorText;
            return -1;
        }
        if (stream->Front())
            stream->DropFront();
        return 1;
    }
    // The count the queues were found ready with.
    const int samples = audioSamplesPerFrame(reader.m_dbType, reader.audioRateText(), int(frame));
    if (samples <= 0)
        return 1;
    const int channels = reader.m_media.audio_tracks;
    if (channels <= 0 || int64_t(channels) * 2 * samples > kAudioBufferSize) {
        m_errorText = QStringLiteral("Error: Audio frame too large for %1 channels.").arg(channels);
        return -1;
    }
    return readAudioFrame(reader, samples, channels) ? 1 : -1;
}

// Returns 0 when the frame may be written, 1 when it must wait because more pictures may come, 2
// when it was dropped, and -1 on failure. A negative pictureFrames means no limit. With 100
// pictures, 100 audio frames written and 3 dropped, frame 103 is read away and *dropped becomes 4.
int CMediaConvert::holdSoundBeyondPictures(int input, int64_t pictureFrames, bool allPictures, int64_t *dropped)
{
    if (pictureFrames < 0 || m_audioFrames < pictureFrames)
        return 0;
    if (!allPictures)
        return 1;
    if (dropAudioFrame(input, m_audioFrames + *dropped) < 0)
        return -1;
    ++*dropped;
    return 2;
}

// True once the sound has caught up with the pictures shown and has nothing to give for the next
// frame, either because it ended or because that frame carries no samples.
bool CMediaConvert::soundWaitsForPictures(const CMediaFile &reader, int64_t shown) const
{
    return m_audioFrames >= shown &&
        (reader.SoundEnded() || audioSamplesPerFrame(destinationDbType(), reader.audioRateText(), m_audioFrames) == 0);
}

int CMediaConvert::writeKorvelAudio(int input)
{
    CMediaFile &reader = m_reader[input];
    if (!reader.m_bHasAudio)
        return 1;
    m_errorText.clear();
    const int samples = audioSamplesPerFrame(reader.m_dbType, reader.m_source.frameRateText, m_audioFrames);
    const int channels = reader.m_media.audio_tracks;
    if (reader.m_media.audio_type != 2) {
        int bytes = channels * 2 * samples;
        int pad = CMediaFile::paddingTo16(bytes);
        // A frame without samples still gets an index entry of size zero and is counted, so entry
        // numbers keep step with the frames.
        if (samples == 0) {
            bytes = 0;
            pad = 0;
        } else {
            // The stretched frame is read and repeated inside the work buffer.
            const int stretched = reader.IsIntegerFrameRate()
                ? reader.AudioSamplesForFrame(m_audioFrames) * channels * 2
                : 0;
            // The check comes before the read because the work buffer has a fixed size and must
            // hold the lengthened frame too, not just the samples read.
            if (bytes < 0 || std::max(bytes, stretched) > kAudioBufferSize) {
                m_errorText = QStringLiteral("Error: Audio frame too large for %1 channels.").arg(channels);
                return -1;
            }
            int16_t *buffer = readAudioFrame(reader, samples, channels);
            if (!buffer)
                return -1;
            if (stretched > bytes) {
                bytes = lengthenFrame(reinterpret_cast<uint8_t *>(buffer), bytes, stretched);
                pad = 0;
            }
            if (m_audioFile.WriteData(buffer, bytes) < 0) {
                m_errorText = audioWriteFailure(m_audioFile);
                return -1;
            }
        }
        if (!writeZeros(m_audioFile, pad)) {
            m_errorText = audioWriteFailure(m_audioFile);
            return -1;
        }
        // The entry takes its offset and number from the running counters, so it must be written
        // before they advance. Its size leaves out the padding, which only the offset includes.
        if (!m_noExtraFiles && !writeAudioIndexEntry(bytes)) {
            m_errorText = QStringLiteral("Error while writing index data.");
            return -1;
        }
        m_audioOffset += bytes + pad;
        m_audioFrames += 1;
        return 1;
    }
    return writeKorvelAc3(input, samples);
}

int CMediaConvert::writeKorvelAc3(int input, int samples)
{
    CMediaFile &reader = m_reader[input];
    CStream *stream = reader.FindAC3Stream();
    CPacket *packet = stream ? stream->Front() : nullptr;
    if (!packet) {
        reportStatus(-1, QStringLiteral("Error: Failed to get AC3 stream"), QStringLiteral("Failed"),
            QString(), QString());
        return -1;
    }
    // The size is kept apart because the packet is not touched again after DropFront. The packet
    // leaves the queue only once it has been written.
    const qint64 size = qint64(packet->dataSize());
    if (reader.IsIntegerFrameRate()) {
        m_errorText = QStringLiteral("Error: Time stretching is not supported for AC3 audio channels");
        return -1;
    }
    if (m_audioFile.WriteData(packet->data(), size) < 0) {
        if (m_pTask && m_pTask->log)
            m_pTask->log->writeLog(audioWriteFailure(m_audioFile), 4);
        return -1;
    }
    stream->DropFront();

    if (m_ac3Pending) {
        // The frame held back is indexed together with this one.
        m_ac3Pending = false;
        m_audioEntryBytes += int(size);
        if (!closeAc3Entry())
            return -1;
        // The frame's samples were booked with its first packet, so only the second packet is
        // taken off here, and this call's `samples` is not used. From 932 samples due the balance
        // falls to -604, a surplus that later frames use up.
        m_audioSamplesDue -= kAc3FrameSamples;
        m_ac3Samples = 0;
        return 1;
    }

    // With 2002 samples a frame and both counters at zero, the first packet sets 2002 due against
    // 1536; settling leaves 466, and the entry closes with one packet. The next frame makes 2468
    // due, settled to 932, so its packet waits for a second one.
    m_audioSamplesDue += samples;
    m_ac3Samples += kAc3FrameSamples;
    if (samples == 0 && reader.m_source.frameRateText.toDouble() > 30.0) {
        // High rates carry their audio on even frames: the odd frame gets an
        // empty entry of its own.
        if (!m_noExtraFiles && !writeAudioIndexEntry(0)) {
            m_errorText = QStringLiteral("Error while writing index audio data.");
            return -1;
        }
        m_audioFrames += 1;
        m_audioSamplesDue += audioSamplesPerFrame(reader.m_dbType, reader.m_source.frameRateText, m_audioFrames);
    }
    // Taking the same amount from both counters keeps their difference and stops them from growing
    // over a long clip.
    if (m_ac3Samples < m_audioSamplesDue) {
        m_audioSamplesDue -= m_ac3Samples;
        m_ac3Samples = 0;
    }
    // 768 samples are half an AC-3 frame: from there on, a second packet brings the sound closer
    // to the pictures than closing the entry now. m_audioFrames does not advance while the entry
    // is open.
    if (m_audioSamplesDue - m_ac3Samples > 767) {
        m_audioEntryBytes += int(size);
        m_ac3Pending = true;
        return 1;
    }
    m_ac3Pending = false;
    m_audioEntryBytes += int(size);
    return closeAc3Entry() ? 1 : -1;
}

bool CMediaConvert::closeAc3Entry()
{
    // The packets are already in the file, starting at m_audioOffset. The entry is therefore
    // written first, then the padding, and only then does the offset move past both.
    if (!m_noExtraFiles && !writeAudioIndexEntry(m_audioEntryBytes)) {
        m_errorText = QStringLiteral("Error while writing index audio data.");
        return false;
    }
    m_audioFrames += 1;
    const int pad = CMediaFile::paddingTo16(m_audioEntryBytes);
    if (!writeZeros(m_audioFile, pad)) {
        m_errorText = audioWriteFailure(m_audioFile);
        return false;
    }
    m_audioOffset += m_audioEntryBytes + pad;
    m_audioEntryBytes = 0;
    return true;
}

// Allocated at first use and kept for later frames. Null means the allocation failed; the next
// call tries again.
uint8_t *CMediaConvert::audioBuffer()
{
    if (!m_audioBuffer)
        m_audioBuffer = static_cast<uint8_t *>(std::malloc(kAudioBufferSize));
    return m_audioBuffer;
}

const uint8_t *CMediaConvert::zeroBuffer()
{
    if (!m_zeroBuffer)
        m_zeroBuffer = static_cast<uint8_t *>(std::calloc(1, kZeroBufferSize));
    return m_zeroBuffer;
}

bool CMediaConvert::writeZeros(MyFile &file, qint64 bytes)
{
    const uint8_t *zeros = zeroBuffer();
    QByteArray own;
    if (!zeros && bytes > 0) {
        // The loop below writes at most this many bytes at a time, so the substitute is large
        // enough for every piece.
        own = QByteArray(int(std::min<qint64>(bytes, kZeroBufferSize)), '\0');
        zeros = reinterpret_cast<const uint8_t *>(own.constData());
    }
    // In pieces of the zero buffer, never reading past its end.
    while (bytes > 0) {
        const qint64 n = std::min<qint64>(bytes, kZeroBufferSize);
        if (file.WriteData(const_cast<uint8_t *>(zeros), n) < 0)
            return false;
        bytes -= n;
    }
    return true;
}

// The result points into the shared work buffer and holds only until the next read. Callers check
// beforehand that the samples fit, as nothing here does.
int16_t *CMediaConvert::readAudioFrame(CMediaFile &reader, int samples, int channels)
{
    auto *buffer = reinterpret_cast<int16_t *>(audioBuffer());
    if (!buffer) {
        m_errorText = QStringLiteral("Error: Failed to allocate memory for audio frame.");
        return nullptr;
    }
    if (!reader.ReadAudioSamples(buffer, samples, 1, channels, nullptr)) {
        if (!reader.m_errorText.isEmpty())
            m_errorText = reader.m_errorText;
        return nullptr;
    }
    return buffer;
}

bool CMediaConvert::writeAudioIndexEntry(int size)
{
    MediaIndexEntry entry;
    mediaidx_init_entry(&entry);
    entry.offset = quint64(m_audioOffset);
    entry.number = quint32(m_audioFrames);
    entry.size = quint32(size);
    return m_audioIndexFile.WriteIndex(entry);
}

int CMediaConvert::writeMxfAudio(int input)
{
    CMediaFile &reader = m_reader[input];
    if (!reader.m_bHasAudio)
        return 1;
    m_errorText.clear();
    const int samples = audioSamplesPerFrame(reader.m_dbType, mxfAudioRateText(reader), m_audioFrames);
    // Such a frame is counted but not written.
    if (samples == 0) {
        m_audioFrames += 1;
        return 1;
    }
    const int channels = reader.m_media.audio_tracks;
    // The edit unit's own length, which integer-rate material played at the
    // NTSC rate reaches by lengthening the frame read.
    const int unitSamples = std::max(samples, mxfEditUnitSamples(reader, m_audioFrames));
    if (channels <= 0 || samples < 0 || channels * 2 * unitSamples > kAudioBufferSize) {
        m_errorText = QStringLiteral("Error: Audio frame too large for %1 channels.").arg(channels);
        return -1;
    }
    int16_t *buffer = readAudioFrame(reader, samples, channels);
    if (!buffer)
        return -1;
    const int bytes =
        lengthenFrame(reinterpret_cast<uint8_t *>(buffer), channels * 2 * samples, channels * 2 * unitSamples);
    // Counted back from the bytes, since lengthening may stop short of the edit unit.
    const int written = bytes / (channels * 2);
    // An odd track count is rounded up: 5 channels become 6, and 2002 samples then take 36036
    // bytes.
    const int evenChannels = channels + (channels & 1);
    // Room for the longest frame of the cadence tables (2002 samples).
    const size_t capacity = size_t(evenChannels) * 3 * size_t(std::max(written, 2002));
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[capacity]);
    if (!out) {
        m_errorText = QStringLiteral("Error: Failed to allocate memory for MXF frame.");
        return -1;
    }
    expand16To24(out.get(), buffer, bytes, channels, evenChannels);
    if (!m_audioFile.WriteFrame(m_audioFrames, out.get(), qint64(written) * 3 * evenChannels)) {
        m_errorText = audioWriteFailure(m_audioFile);
        return -1;
    }
    m_audioFrames += 1;
    return 1;
}
