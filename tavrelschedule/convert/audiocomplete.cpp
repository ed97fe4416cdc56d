// Audio completion of an import: silent frames appended until the audio
// track is as long as the video track, in the destination's audio format.

#include "mediaconvert.h"

#include "mediafile/cadence.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>

namespace
{

// 2002 samples of eight 16-bit channels: the longest Z4 audio frame.
constexpr int kZ4AudioFrameBytes = 32032;

} // namespace

bool CMediaConvert::completeAudio(int input)
{
    const QString &type = m_reader[input].m_dbType;
    if (type == QLatin1String("DCP/PLX") || type == QLatin1String("Vestaline"))
        return completeAudioMxf(input);
    if (type == QLatin1String("Z4_UNCOMPRESSED"))
        return true;
    if (type == QLatin1String("Z4_HD") || type == QLatin1String("QRT"))
        return completeAudioZ4(input);
    return completeAudioKorvel(input);
}

bool CMediaConvert::completeAudioKorvel(int input)
{
    m_errorText.clear();
    CMediaFile &reader = m_reader[input];
    // AC-3 tracks are passed through and never padded.
    if (!reader.m_bHasAudio || reader.m_media.audio_type == 2)
        return true;
    const int channels = reader.m_media.audio_tracks;
    while (m_audioFrames < m_videoFrames) {
        const int samples = audioSamplesPerFrame(reader.m_dbType, reader.m_source.frameRateText, m_audioFrames);
        const int bytes = channels * 2 * samples;
        const int pad = CMediaFile::paddingTo16(bytes);
        if (bytes > 0 && !writeZeros(m_audioFile, qint64(bytes) + pad)) {
            m_errorText = audioWriteFailure(m_audioFile);
            return false;
        }
        if (!m_noExtraFiles && !writeAudioIndexEntry(bytes)) {
            m_errorText = QStringLiteral("%1 (last audio frame %2)").arg(m_audioIndexFile.LastError()).arg(m_audioFrames);
            return false;
        }
        m_audioOffset += bytes + pad;
        m_audioFrames += 1;
    }
    return true;
}

bool CMediaConvert::completeAudioMxf(int input)
{
    m_errorText.clear();
    CMediaFile &reader = m_reader[input];
    if (!reader.m_bHasAudio)
        return true;
    const int channels = reader.m_media.audio_tracks + (reader.m_media.audio_tracks & 1);
    int target = m_videoFrames;
    if (m_pInputs && m_pInputs->size() > 1)
        target /= 2;
    // Frames longer than the shared zero buffer (16 channels of 2002 samples
    // need 96096 bytes) take zeros of their own, made once for the call.
    QByteArray longZeros;
    while (m_audioFrames < target) {
        const int samples = mxfEditUnitSamples(reader, m_audioFrames);
        const qint64 bytes = qint64(samples) * channels * 3;
        const uint8_t *zeros = zeroBuffer();
        if (bytes > kZeroBufferSize || !zeros) {
            if (longZeros.size() < bytes)
                longZeros = QByteArray(bytes, '\0');
            zeros = reinterpret_cast<const uint8_t *>(longZeros.constData());
        }
        if (!m_audioFile.WriteFrame(m_audioFrames, zeros, bytes)) {
            m_errorText = audioWriteFailure(m_audioFile);
            return false;
        }
        m_audioFrames += 1;
    }
    return true;
}

bool CMediaConvert::completeAudioZ4(int input)
{
    m_errorText.clear();
    CMediaFile &reader = m_reader[input];
    void *buffer = std::calloc(1, kZ4AudioFrameBytes);
    if (!buffer) {
        m_errorText = QStringLiteral("Error: Failed to allocate memory for Z4 audio frame.");
        return false;
    }
    const int inputs = m_pInputs ? int(m_pInputs->size()) : 0;
    // Both eyes of a 3D clip are in the video track, one audio frame per pair.
    const bool pairs = inputs >= 2 ||
        (inputs == 1 && reader.m_media.dual3d == 1 &&
            (reader.m_source.file.contains(QLatin1String("tcp://")) || reader.m_sourceType == 3));
    const int target = pairs ? m_videoFrames / 2 : m_videoFrames;
    while (m_audioFrames < target) {
        const int samples = audioSamplesPerFrame(reader.m_dbType, reader.m_source.frameRateText, m_audioFrames);
        // Z4 frames carry eight 16-bit channels.
        const int bytes = std::min(samples * 16, kZ4AudioFrameBytes);
        if (bytes > 0) {
            if (!m_audioFile.WriteFrame(m_audioFrames, buffer, bytes)) {
                m_errorText = audioWriteFailure(m_audioFile);
                std::free(buffer);
                return false;
            }
            m_audioOffset += bytes;
        }
        m_audioFrames += 1;
    }
    std::free(buffer);
    return true;
}
