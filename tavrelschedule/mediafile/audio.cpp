// Audio of the media reader: decoding to 16-bit PCM, resampling to 48 kHz
// channel pair by channel pair, byte order of the destination, the audio of
// one video frame, and the plug-in and QuickTime pictures and sound.
// SMPTE 302M carries AES3 audio (and Dolby E) in transport streams.

#include "mediafile.h"

#include "cadence.h"

#include "media/ffwrappers.h"
#include "media/s302m.h"
#include "settings/profile.h"

#include <QScopeGuard>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace
{

constexpr int kWorkBytes = 192000;

void swap16(uint8_t *p, int64_t bytes)
{
    for (int64_t i = 0; i + 1 < bytes; i += 2)
        std::swap(p[i], p[i + 1]);
}

using Block = CMediaFile::Block;

} // namespace

bool CMediaFile::bigEndianAudio() const
{
    return m_dbType == QLatin1String("Korvel") || m_dbType == QLatin1String("Z4_UNCOMPRESSED");
}

bool CMediaFile::InitAudio()
{
    m_errorText.clear();
    if (m_bExtendedPictures || m_nbStreams == 0)
        return true;
    // A movie whose pictures the movie library renders gives its sound
    // through the same library, already at 48 kHz 16-bit; without sound
    // there FFmpeg reads it.
    if (m_bQuickTimeVideo && !m_bQuickTimeAudio) {
        bool hasAudio = false;
        for (auto &sp : m_streams)
            hasAudio = hasAudio || (sp->m_streamIndex != -1 && sp->m_kind == 1);
        if (hasAudio && m_qt.tryToRenderAudio(48000.0)) {
            m_bQuickTimeAudio = true;
            m_media.audio_sample_rate = 48000;
            m_media.audio_type = 1;
            // The library re-times nothing: its pictures go out at the new
            // rate, so its sound must too.
            for (auto &sp : m_streams)
                if (sp->m_streamIndex != -1 && sp->m_kind == 1 && !initTempoStage(sp.get()))
                    return false;
        }
    }
    if (m_bQuickTimeAudio)
        return true;
    for (auto &sp : m_streams) {
        CStream *s = sp.get();
        if (s->m_streamIndex == -1 || s->m_kind != 1)
            continue;
        if (s->m_bDecoderOpen || m_sourceType == 1)
            continue;
        if (!m_pAudioInput || s->m_streamIndex >= int(m_pAudioInput->nb_streams))
            return false;
        AVStream *st = m_pAudioInput->streams[s->m_streamIndex];
        const AVCodecParameters *par = st->codecpar;
        const bool ac3 = par->codec_id == AV_CODEC_ID_AC3;
        if (ac3) {
            if (m_dbType == QLatin1String("DCP/PLX") || m_dbType == QLatin1String("Vestaline")) {
                m_errorText = QStringLiteral("Error: AC3 is not supported for this operation.");
                return false;
            }
            m_media.audio_type = 2;
        } else if (par->codec_id == AV_CODEC_ID_S302M) {
            // Our own decoder; FFmpeg's would hide the Dolby E finding.
            if (size_t(st->index) >= m_s302m.size())
                m_s302m.resize(size_t(st->index) + 1);
            if (size_t(st->index) >= m_s302mParsers.size())
                m_s302mParsers.resize(size_t(st->index) + 1);
            m_s302m[size_t(st->index)] = std::make_unique<S302mCodecState>();
            s302mDecodeInit(m_s302m[size_t(st->index)].get());
            m_s302mParsers[size_t(st->index)] = std::make_unique<S302mParser>();
            s302mParserInit(m_s302mParsers[size_t(st->index)].get());
            avcodec_free_context(&s->m_pDecoder);
            s->m_pDecoder = avcodec_alloc_context3(nullptr);
            if (!s->m_pDecoder || avcodec_parameters_to_context(s->m_pDecoder, par) < 0)
                return false;
            s->m_bDecoderOpen = true;
        } else {
            const AVCodec *codec = avcodec_find_decoder(par->codec_id);
            avcodec_free_context(&s->m_pDecoder);
            s->m_pDecoder = codec ? avcodec_alloc_context3(codec) : nullptr;
            if (!s->m_pDecoder || avcodec_parameters_to_context(s->m_pDecoder, par) < 0 ||
                avcodec_open2(s->m_pDecoder, codec, nullptr) < 0) {
                avcodec_free_context(&s->m_pDecoder);
                if (par->codec_tag == 0x162 || par->codec_tag == 0x163)
                    m_errorText = QStringLiteral("Error: Audio formats WMAPro and WMA lossless are not supported.");
                return false;
            }
            s->m_bDecoderOpen = true;
        }
        const int rate = par->sample_rate;
        const int format = par->codec_id == AV_CODEC_ID_S302M ? AV_SAMPLE_FMT_S16 : par->format;
        if (format == -1 && par->codec_id != AV_CODEC_ID_AC3) {
            m_errorText = QStringLiteral("Error: Unknown sample format.");
            return false;
        }
        // The decoding wrapper already gives interleaved 16-bit samples,
        // planar and float formats included: only the rate needs a stage.
        if (rate != 48000) {
            if (m_media.audio_type == 2) {
                m_errorText = QStringLiteral("Error: AC3 at %1 kHz is not supported.").arg(rate / 1000);
                return false;
            }
            for (int i = 0; i < 16; ++i) {
                s->m_resamplers[size_t(i)] = ffAudioResampleInit(2, 2, 48000, rate, AV_SAMPLE_FMT_S16,
                    AV_SAMPLE_FMT_S16, 16, 10, 0, 0.8);
                if (!s->m_resamplers[size_t(i)]) {
                    m_errorText = QStringLiteral("Error: Resample init audio failed.");
                    return false;
                }
            }
        }
        if (!initTempoStage(s))
            return false;
        m_media.audio_sample_rate = rate;
        m_media.audio_type = ac3 ? 2 : 1;
    }
    return true;
}

bool CMediaFile::initTempoStage(CStream *s)
{
    if ((m_source.frameRateText != QLatin1String("23.98") && m_source.frameRateText != QLatin1String("29.97")) ||
        !m_pProfile || !m_pProfile->m_import2398At24 || s->m_tempoResamplers[0])
        return true;
    for (int i = 0; i < 16; ++i) {
        s->m_tempoResamplers[size_t(i)] =
            ffAudioResampleInit(2, 2, 48000, 48048, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16, 16, 10, 0, 0.8);
        if (!s->m_tempoResamplers[size_t(i)]) {
            m_errorText = QStringLiteral("Error: Resample init 23.98/29.97 to 24/30 fps audio failed.");
            return false;
        }
    }
    return true;
}

void CMediaFile::retime(CStream *s, int channels, int16_t **samples, int *bytes)
{
    if (!s->m_tempoResamplers[0])
        return;
    *bytes = resamplePairs(s->m_tempoResamplers.data(), channels, m_tempoBuffer, *samples, *bytes);
    *samples = m_tempoBuffer.data();
}

int CMediaFile::ResampleAudio(SwrContext *const *resamplers, AVCodecContext *decoder, std::vector<int16_t> &out,
    const void *in, int bytes)
{
    // Input is interleaved 16-bit: the decoding wrapper converts every format.
    const int c = decoder ? std::max(1, decoder->ch_layout.nb_channels) : 2;
    return resamplePairs(resamplers, c, out, in, bytes);
}

int CMediaFile::resamplePairs(SwrContext *const *resamplers, int c, std::vector<int16_t> &out, const void *in,
    int bytes)
{
    c = std::max(1, c);
    const bool drain = !in;
    const int frames = drain ? 0 : bytes / 2 / c;
    if (frames <= 0 && !drain)
        return 0;
    const auto *src = static_cast<const int16_t *>(in);
    // Work buffers of the reader, kept between calls.
    std::vector<int16_t> &pairIn = m_pairIn;
    std::vector<int16_t> &pairOut = m_pairOut;
    if (pairIn.size() < size_t(kWorkBytes / 2))
        pairIn.resize(size_t(kWorkBytes / 2));
    if (pairOut.size() < size_t(kWorkBytes / 2))
        pairOut.resize(size_t(kWorkBytes / 2));
    // The pairs go through in blocks, and every block of a long chunk.
    const int block = kWorkBytes / 4;
    int written = 0;
    for (int i = 0; i < c; i += 2) {
        SwrContext *swr = resamplers[i];
        if (!swr)
            continue;
        size_t outFrames = 0;
        // Draining: calls without input until the stage gives nothing more.
        for (int from = 0; drain || from < frames; from += block) {
            const int n = drain ? 0 : std::min(block, frames - from);
            for (int k = 0; k < n; ++k) {
                pairIn[size_t(2 * k)] = src[(from + k) * c + i];
                pairIn[size_t(2 * k + 1)] = src[(from + k) * c + (i + 1 < c ? i + 1 : i)];
            }
            const int room = swr_get_out_samples(swr, n);
            if (room <= 0) {
                if (drain)
                    break;
                continue;
            }
            if (pairOut.size() < size_t(2 * room))
                pairOut.resize(size_t(2 * room));
            const uint8_t *inPlanes[1] = {reinterpret_cast<const uint8_t *>(pairIn.data())};
            uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(pairOut.data())};
            const int got = swr_convert(swr, outPlanes, room, drain ? nullptr : inPlanes, n);
            if (got <= 0) {
                if (drain)
                    break;
                continue;
            }
            if (out.size() < (outFrames + size_t(got)) * size_t(c))
                out.resize((outFrames + size_t(got)) * size_t(c));
            for (int k = 0; k < got; ++k) {
                out[(outFrames + size_t(k)) * size_t(c) + size_t(i)] = pairOut[size_t(2 * k)];
                if (i + 1 < c)
                    out[(outFrames + size_t(k)) * size_t(c) + size_t(i + 1)] = pairOut[size_t(2 * k + 1)];
            }
            outFrames += size_t(got);
        }
        written += int(outFrames) * (i + 1 < c ? 4 : 2);
    }
    return written;
}

int CMediaFile::queueAudioChunk(CStream *s, const uint8_t *data, int bytes, int64_t pts, int *slot,
    bool *audioRead)
{
    if (*slot >= 0) {
        if (!s->AppendToPacket(*slot, data, bytes))
            return -1;
        *audioRead = true;
        return 1;
    }
    if (s->m_lastFrame != -1) {
        const int last = s->FindSlot(s->m_lastFrame, false);
        if (last != -1 && s->PacketOfFrame(s->m_lastFrame)) {
            if (!s->AppendToPacket(last, data, bytes))
                return -1;
            *audioRead = true;
            return 1;
        }
    }
    const int free = WaitForFreeSlot(s);
    if (free == -2)
        return -2;
    if (!s->StorePacket(free, data, bytes, s->m_bytesQueued, pts, false, false, outputReadyMark(), true,
            nullptr, -1, 0, nullptr, 0, 0, 0, nullptr, nullptr, true)) {
        m_errorText = s->ErrorText();
        return -1;
    }
    *slot = free;
    *audioRead = true;
    return 1;
}

int CMediaFile::decodeAudioPacket(CStream *s, AVStream *st, AVPacket *pkt, bool *audioRead)
{
    AVCodecContext *ctx = s->m_pDecoder;
    const size_t index = size_t(st->index);
    S302mCodecState *s302m = index < m_s302m.size() ? m_s302m[index].get() : nullptr;
    const int channels = std::max(1, ctx->ch_layout.nb_channels);
    const int outBytes = std::max(ctx->frame_size * channels * 2, kWorkBytes);
    std::vector<int16_t> &decoded = m_decodeBuffer;
    std::vector<int16_t> &resampled = m_resampleBuffer;
    if (decoded.size() < size_t(outBytes / 2))
        decoded.resize(size_t(outBytes / 2));
    int slot = -1;

    // One decoded chunk: Dolby E check, rate and tempo stages, byte order,
    // then into the queue.
    auto chunk = [&](int16_t *samples, int bytes) -> int {
        if (s302m && m_media.audio_type != 13 && s302m->dolbyE != S302M_DOLBYE_NONE &&
            s302m->dolbyE != S302M_DOLBYE_UNKNOWN) {
            if (s302m->dolbyE == S302M_DOLBYE_16BIT) {
                if (m_dbType != QLatin1String("Korvel")) {
                    m_errorText = QStringLiteral("Error: Dolby E 16 bits is not supported.");
                    return -1;
                }
                m_media.audio_type = 13;
                for (CAudioTrack &t : s->m_tracks)
                    t.m_dubTrack.type = 13;
            } else if (s302m->dolbyE == S302M_DOLBYE_WIDE) {
                m_errorText = QStringLiteral("Error: Dolby E 16 bits is only supported with smpte 302 16bits.");
                return -1;
            } else {
                m_errorText = QStringLiteral("Error: Only Dolby E 16 bits is currently supported.");
                return -1;
            }
        }
        if (s->m_resamplers[0]) {
            bytes = ResampleAudio(s->m_resamplers.data(), ctx, resampled, samples, bytes);
            samples = resampled.data();
        }
        retime(s, channels, &samples, &bytes);
        if (bytes <= 0)
            return 1;
        if (bigEndianAudio())
            swap16(reinterpret_cast<uint8_t *>(samples), bytes);
        return queueAudioChunk(s, reinterpret_cast<uint8_t *>(samples), bytes, pkt->pts, &slot, audioRead);
    };

    int result = 1;
    if (s302m) {
        // 302M frames are cut out of the elementary stream by our parser.
        S302mParser &parser = *m_s302mParsers[index];
        int off = 0;
        while (off < pkt->size && result == 1) {
            const uint8_t *frame = nullptr;
            int frameSize = 0;
            const int used = s302mParse(&parser, s302m, &frame, &frameSize, pkt->data + off, pkt->size - off,
                pkt->pts, pkt->dts);
            if (used <= 0)
                break;
            off += used;
            if (!frame)
                continue;
            int bytes = outBytes;
            s302mDecode(s302m, reinterpret_cast<uint8_t *>(decoded.data()), &bytes, frame, frameSize);
            if (bytes <= 0) {
                m_errorText = QStringLiteral("Warning ! Failed to decode audio frame (Packet %1).").arg(s->m_nextFrame);
                break;
            }
            result = chunk(decoded.data(), bytes);
        }
    } else {
        // The whole packet, however many bytes it decodes to.
        const int used = ffDecodeAudioPacket(ctx, decoded, pkt);
        const int frameSize = int(decoded.size() * 2);
        if (used < 0)
            m_errorText = QStringLiteral("Warning ! Failed to decode audio frame (Packet %1).").arg(s->m_nextFrame);
        else if (frameSize > 0)
            result = chunk(decoded.data(), frameSize);
    }
    s->MarkSlotFree(slot);
    return result;
}

int CMediaFile::ReadAudioPacket(CStream *pluginStream, bool *audioRead)
{
    m_errorText.clear();
    // No sound may come before the leading frames.
    if (leadingDue())
        return 1;
    const bool plugin = m_sourceType == 4;
    bool nothing = false;
    if (!QueuesHaveRoom(0, 1)) {
        if (!(plugin && m_bVideoEnded))
            return 3;
        nothing = true;
    }
    if (!nothing && !plugin && !m_bQuickTimeAudio) {
        if (!m_pAudioInput || m_bAudioEnded) {
            nothing = true;
        } else {
            AVPacket *pkt = av_packet_alloc();
            if (!pkt)
                return -1;
            const int r = av_read_frame(m_pAudioInput, pkt);
            if (r >= 0) {
                const int result = [&]() -> int {
                    CStream *s = nullptr;
                    for (auto &sp : m_streams)
                        if (sp->m_streamIndex == pkt->stream_index)
                            s = sp.get();
                    if (!s || s->m_kind != 1)
                        return 1;
                    AVStream *st = m_pAudioInput->streams[pkt->stream_index];
                    if (!st->codecpar) {
                        m_errorText = QStringLiteral("Error: Decoder NULL. File ") + m_source.file;
                        return -1;
                    }
                    if (m_bTransportStream) {
                        if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < m_videoStartPts - 3750)
                            return 1;
                        m_bTransportStream = false;
                    }
                    m_lastAudioPts = Ticks90k(pkt->pts, st->time_base.num, st->time_base.den);
                    m_lastAudioDts = Ticks90k(pkt->dts, st->time_base.num, st->time_base.den);
                    if (st->codecpar->codec_id == AV_CODEC_ID_AC3 && !s->m_bDecoderOpen) {
                        const int slot = WaitForFreeSlot(s);
                        if (slot == -2)
                            return -2;
                        if (!s->StorePacket(slot, pkt->data, pkt->size, s->m_bytesQueued, pkt->pts, false,
                                false, outputReadyMark(), true, nullptr, -1, 0)) {
                            m_errorText = s->ErrorText();
                            return -1;
                        }
                        *audioRead = true;
                        return 1;
                    }
                    if (!s->m_pDecoder) {
                        m_errorText = QStringLiteral("Error: Decoder NULL. File ") + m_source.file;
                        return -1;
                    }
                    return decodeAudioPacket(s, st, pkt, audioRead);
                }();
                av_packet_free(&pkt);
                return result;
            }
            av_packet_free(&pkt);
            nothing = true;
        }
    }
    if (!nothing && (plugin || m_bQuickTimeAudio)) {
        const int r = plugin ? ReadPluginAudio(pluginStream, audioRead) : ReadQuickTimeAudio(audioRead);
        if (r != 0)
            return r;
    }

    // End of the audio: what the resamplers still hold comes first; then
    // silence completes the frame the sound ends in (a frame's size, for an
    // owner that does not go frame by frame), or, while the video of an
    // uncompressed clip goes on, makes one frame.
    bool padded = false;
    if (!m_bAudioEnded && !m_bResamplersDrained && !plugin) {
        m_bResamplersDrained = true;
        for (auto &sp : m_streams) {
            CStream *s = sp.get();
            if (s->m_streamIndex == -1 || s->m_kind != 1)
                continue;
            const int r = drainResamplers(s, audioRead);
            if (r != 1)
                return r;
        }
    }
    if (m_bPadAudio || !m_bAudioEnded) {
        for (auto &sp : m_streams) {
            CStream *s = sp.get();
            if (s->m_streamIndex == -1 || s->m_kind != 1)
                continue;
            int64_t missing = 0;
            if (m_bPadAudio || m_audioFrame < 0) {
                const int32_t queued = int32_t(s->m_bytesQueued);
                missing = queued < s->m_audioBytesPerFrame ? s->m_audioBytesPerFrame - queued : 0;
            } else {
                missing = silenceToCompleteFrame(s);
            }
            if (missing <= 0)
                continue;
            std::vector<uint8_t> silence(size_t(missing), 0);
            const int slot = WaitForFreeSlot(s);
            if (slot == -2)
                return -2;
            if (!s->StorePacket(slot, silence.data(), missing, s->m_bytesQueued, kPacketNoTimestamp,
                    false, false, outputReadyMark(), true, nullptr, -1, 0)) {
                m_errorText = s->ErrorText();
                return -1;
            }
            s->m_endSilenceQueued += missing;
            *audioRead = true;
            padded = true;
            if (m_bPadAudio && (plugin || !m_bQuickTimeAudio))
                return 1;
        }
    }
    if (!padded && m_pProfile && m_pProfile->m_videoCodec == QLatin1String("UNCOMP")) {
        CStream *video = GetVideoStream();
        if ((!video || video->QueuedCount() == 0) && m_bVideoEnded)
            m_bPadAudio = 0;
    }
    if (m_bPadAudio)
        return 1;
    m_bAudioEnded = true;
    return 1;
}

int CMediaFile::drainResamplers(CStream *s, bool *audioRead)
{
    if (!s->m_resamplers[0] && !s->m_tempoResamplers[0])
        return 1;
    const int channels = s->m_pDecoder ? std::max(1, s->m_pDecoder->ch_layout.nb_channels) : s->m_channels;
    int slot = -1;
    auto release = qScopeGuard([&] { s->MarkSlotFree(slot); });
    auto queue = [&](int16_t *samples, int bytes) -> int {
        if (bytes <= 0)
            return 1;
        if (bigEndianAudio())
            swap16(reinterpret_cast<uint8_t *>(samples), bytes);
        return queueAudioChunk(s, reinterpret_cast<uint8_t *>(samples), bytes, kPacketNoTimestamp, &slot, audioRead);
    };
    if (s->m_resamplers[0]) {
        int bytes = resamplePairs(s->m_resamplers.data(), channels, m_resampleBuffer, nullptr, 0);
        int16_t *samples = m_resampleBuffer.data();
        if (bytes > 0)
            retime(s, channels, &samples, &bytes);
        if (const int r = queue(samples, bytes); r != 1)
            return r;
    }
    if (s->m_tempoResamplers[0]) {
        const int bytes = resamplePairs(s->m_tempoResamplers.data(), channels, m_tempoBuffer, nullptr, 0);
        return queue(m_tempoBuffer.data(), bytes);
    }
    return 1;
}

QString CMediaFile::audioRateText() const
{
    QString rate = m_source.frameRateText;
    if (m_pProfile && m_pProfile->m_import2398At24) {
        if (rate == QLatin1String("23.98"))
            rate = QStringLiteral("24.00");
        else if (rate == QLatin1String("29.97"))
            rate = QStringLiteral("30.00");
    }
    return rate;
}

int64_t CMediaFile::silenceToCompleteFrame(const CStream *s) const
{
    const int64_t queued = s->m_bytesQueued;
    if (queued <= 0 || s->m_channels <= 0)
        return 0;
    const QString rate = audioRateText();
    int64_t whole = 0;
    int empty = 0;
    for (int64_t n = m_audioFrame; whole < queued; ++n) {
        const int64_t bytes = int64_t(audioSamplesPerFrame(m_dbType, rate, int(n))) * s->m_channels * 2;
        // A rate without a cadence gives frames of no sound.
        if (bytes <= 0) {
            if (++empty > 2)
                return 0;
            continue;
        }
        empty = 0;
        whole += bytes;
    }
    return whole - queued;
}

bool CMediaFile::ReadAudioSamples(int16_t *out, int sampleFrames, int kind, int outChannels,
    bool *remainderQueued)
{
    m_errorText.clear();
    if (m_nbStreams == 0)
        return true;
    int n = 0;
    for (auto &sp : m_streams)
        if (sp->m_streamIndex != -1 && sp->m_kind == 1)
            ++n;
    if (kind != 1)
        return true;
    for (auto &sp : m_streams) {
        CStream *s = sp.get();
        if (s->m_streamIndex == -1 || s->m_kind != kind)
            continue;
        const int count = int(s->m_tracks.size());
        for (int t = 0; t < count;) {
            int run = 1;
            while (t + run < count &&
                s->m_tracks[size_t(t + run)].m_dstChannel == s->m_tracks[size_t(t + run - 1)].m_dstChannel + 1 &&
                s->m_tracks[size_t(t + run)].m_dubTrack.trackPos ==
                    s->m_tracks[size_t(t + run - 1)].m_dubTrack.trackPos + 1)
                ++run;
            s->CopyTrackSamples(t, run, out, sampleFrames, outChannels, n);
            t += run;
        }
        if (s->m_bytesQueued > s->m_audioBytesPerFrame) {
            const int64_t excess = s->m_bytesQueued - s->m_audioBytesPerFrame;
            std::vector<uint8_t> rest(static_cast<size_t>(excess));
            if (!s->ReadBytes(s->m_audioBytesPerFrame, excess, rest.data())) {
                m_errorText = QStringLiteral("Error while copying buffer.");
                return false;
            }
            s->Flush();
            s->m_nextFrame -= 1;
            const int slot = WaitForFreeSlot(s);
            if (slot == -2)
                return false;
            if (!s->StorePacket(slot, rest.data(), excess, 0, kPacketNoTimestamp, false, false,
                    outputReadyMark(), true, nullptr, -1, 0, nullptr, 0, 0, 0, nullptr, nullptr, false, 0,
                    1, -1, -1, -1)) {
                m_errorText = s->ErrorText();
                return false;
            }
            if (remainderQueued)
                *remainderQueued = true;
        } else {
            s->Flush();
            if (remainderQueued)
                *remainderQueued = false;
        }
    }
    // The queues now begin with the next frame's sound.
    if (m_audioFrame >= 0)
        ++m_audioFrame;
    return true;
}

int CMediaFile::CheckAudioTracks()
{
    m_errorText.clear();
    for (auto &sp : m_streams) {
        CStream *s = sp.get();
        if (s->m_streamIndex == -1 || s->m_kind != 1)
            continue;
        if (s->m_channels == 0) {
            m_errorText = QStringLiteral("Error: Nb source tracks incorrect value. File %1").arg(m_source.file);
            return -1;
        }
        if (s->m_bytesQueued < s->m_audioBytesPerFrame)
            return 0;
    }
    return 1;
}

int CMediaFile::IsAudioReady(int64_t frame, bool *ready)
{
    m_audioFrame = frame;
    const int samples = audioSamplesPerFrame(m_dbType, audioRateText(), int(frame));
    m_errorText.clear();
    if (m_bHasAudio) {
        if (m_media.audio_type == 2) {
            CStream *ac3 = FindAC3Stream();
            if (!ac3) {
                m_errorText = QStringLiteral("Error: Failed to get AC3 stream");
                return -1;
            }
            *ready = ac3->QueuedCount() >= 1;
            return 1;
        }
        for (auto &sp : m_streams)
            sp->m_audioBytesPerFrame = sp->m_channels * 2 * samples;
        const int r = CheckAudioTracks();
        if (r == -1)
            return -1;
        if (r == 0) {
            *ready = false;
            return 1;
        }
    }
    *ready = true;
    return 1;
}

CStream *CMediaFile::FindAC3Stream()
{
    m_errorText.clear();
    if (m_media.audio_type == 2)
        for (auto &sp : m_streams)
            if (sp->m_streamIndex != -1 && sp->m_kind == 1)
                return sp.get();
    m_errorText = QStringLiteral("Error: Cannot find AC3 audio stream for ") + m_source.file;
    return nullptr;
}

int CMediaFile::ReadPluginAudio(CStream *stream, bool *audioRead)
{
    if (m_bAudioEnded)
        return 0;
    if (!stream)
        return 0;
    const SourceStream *desc = m_source.findStream(stream->m_streamIndex);
    if (!desc) {
        m_errorText = QStringLiteral("Error: GetStreamInfoByIndex() failed.");
        return -1;
    }
    const int channels = desc->audioChannels;
    constexpr uint64_t kCapacity = 0x6C007C;
    Block buffer(static_cast<uint8_t *>(std::malloc(kCapacity)));
    if (!buffer) {
        m_errorText = QStringLiteral("Error: Read audio data mem alloc failed");
        return -1;
    }
    const int slot = WaitForFreeSlot(stream);
    if (slot == -2)
        return -2;
    bool stored = false;
    auto release = qScopeGuard([&] {
        if (!stored)
            stream->MarkSlotFree(slot);
    });
    if (channels == 0)
        return 0;
    uint8_t *p = buffer.get();
    int64_t size = 0;
    const int r = m_shm.readFrame(stream->m_streamIndex - 1, false, &p, &size, kCapacity);
    if (const int outcome = shmRecordOutcome(r); outcome != 2)
        return outcome;
    const int64_t bytes = size - int64_t(SdkEncoderShm::kRecordPrefix);
    // A whole number of 16-bit sample frames.
    if (bytes < 0 || bytes % (2 * int64_t(channels)) != 0) {
        m_errorText = QStringLiteral("Error: Invalid audio frame size.");
        return -1;
    }
    uint8_t *audio = p + SdkEncoderShm::kRecordPrefix;
    if (!bigEndianAudio())
        swap16(audio, bytes);
    if (!stream->StorePacket(slot, audio, bytes, stream->m_bytesQueued, kPacketNoTimestamp, false, false,
            outputReadyMark(), true, nullptr, -1, 0)) {
        m_errorText = stream->ErrorText();
        return -1;
    }
    stored = true;
    *audioRead = true;
    return 1;
}

int CMediaFile::ReadQuickTimeAudio(bool *audioRead)
{
    // The library's block holds the channels of every sound track it lists,
    // in track order, whether a record serves the track or not (a track may
    // be left out by the user or by the database's channel limit).
    const int nbTracks = m_qt.getNbTracks();
    std::vector<int> trackChannels;
    int total = 0;
    for (int t = 0; t < nbTracks; ++t) {
        QtTrackInfo info;
        if (!m_qt.getTrackInfo(t, &info)) {
            m_errorText = QStringLiteral("Error: getTrackInfo(%1) has failed.").arg(t);
            return -1;
        }
        const int c = info.trackKind == 1 ? std::max(info.channels, 0) : 0;
        trackChannels.push_back(c);
        total += c;
    }
    if (total == 0)
        return 0;
    uint8_t *raw = nullptr;
    int64_t size = 0;
    const int r = m_qt.readAudioFrame(&raw, &size);
    Block block(raw);
    if (r == -2)
        return 0;
    if (r < 0) {
        m_errorText = m_qt.getLastError();
        return -1;
    }
    if (size < 0 || size % (2 * int64_t(total)) != 0) {
        m_errorText = QStringLiteral("Error: Invalid audio frame size.");
        return -1;
    }
    const int64_t frames = size / (2 * int64_t(total));
    int offset = 0;
    for (int t = 0; t < nbTracks; ++t) {
        const int c = trackChannels[size_t(t)];
        if (c == 0)
            continue;
        CStream *s = nullptr;
        for (auto &sp : m_streams)
            if (sp->m_streamIndex == t && sp->m_kind == 1)
                s = sp.get();
        if (s) {
            std::vector<uint8_t> work(size_t(frames * c * 2));
            const uint8_t *src = block.get();
            for (int64_t k = 0; k < frames; ++k)
                std::memcpy(work.data() + k * c * 2, src + (k * total + offset) * 2, size_t(c) * 2);
            // The library's samples are big-endian; the tempo stage takes
            // them in the machine's order.
            const uint8_t *data = work.data();
            int bytes = int(work.size());
            if (s->m_tempoResamplers[0]) {
                swap16(work.data(), int64_t(work.size()));
                int16_t *samples = reinterpret_cast<int16_t *>(work.data());
                retime(s, c, &samples, &bytes);
                if (bigEndianAudio())
                    swap16(reinterpret_cast<uint8_t *>(samples), bytes);
                data = reinterpret_cast<const uint8_t *>(samples);
            } else if (!bigEndianAudio()) {
                swap16(work.data(), int64_t(work.size()));
            }
            if (bytes <= 0) {
                offset += c;
                continue;
            }
            const int slot = WaitForFreeSlot(s);
            if (slot == -2)
                return -2;
            if (!s->StorePacket(slot, data, bytes, s->m_bytesQueued, kPacketNoTimestamp,
                    false, false, outputReadyMark(), true, nullptr, -1, 0)) {
                m_errorText = s->ErrorText();
                return -1;
            }
        }
        offset += c;
    }
    *audioRead = true;
    return 1;
}

CMediaFile::PictureRead::~PictureRead()
{
    if (held)
        video->MarkSlotFree(slot);
}

int CMediaFile::beginPictureRead(const char *allocError, PictureRead &read)
{
    read.video = GetVideoStream();
    if (!read.video) {
        m_errorText = QStringLiteral("Error: Failed to get video stream");
        return -1;
    }
    read.capacity = int64_t(std::max(m_media.video_width, 0)) * int64_t(std::max(m_media.video_height, 0)) * 8 + 124;
    read.buffer.reset(static_cast<uint8_t *>(std::malloc(size_t(read.capacity))));
    if (!read.buffer) {
        m_errorText = QString::fromLatin1(allocError);
        return -1;
    }
    read.slot = WaitForFreeSlot(read.video);
    if (read.slot == -2)
        return -2;
    read.held = true;
    return 1;
}

int CMediaFile::storePictureRead(PictureRead &read, const uint8_t *data, int64_t size, bool *videoRead)
{
    // A picture read into the read's own buffer is handed to the packet
    // whole: a 4K picture of 16-bit samples is 70 MB to copy and to fault in
    // on the reading thread, in front of every coder.
    const bool handOver = data && data == read.buffer.get() && size > 0 && size <= read.capacity;
    if (!storeVideo(read.video, read.slot, handOver ? nullptr : data, handOver ? 0 : size, kPacketNoTimestamp, true,
            true, 0, -1, nullptr, 0, handOver)) {
        m_errorText = read.video->ErrorText();
        return -1;
    }
    if (handOver) {
        read.video->PacketAt(read.slot)->setBuffer(read.buffer.release(), uint64_t(size));
        read.video->MarkSlotFree(read.slot);
    }
    read.held = false;
    *videoRead = true;
    return 1;
}

int CMediaFile::shmRecordOutcome(int r)
{
    // An end record raises the end flag; a slot without data is only a
    // record to skip, like an empty slot.
    const bool ended = m_bShmEnded;
    m_bShmEnded = false;
    if (!m_shm.errorText().isEmpty())
        m_errorText = m_shm.errorText();
    if (ended)
        return 0;
    if (r == 0)
        return -1;
    if (r == -1 || r == -2) {
        if (cancelled())
            m_errorText = QStringLiteral("Error: User cancelled import");
        return 1;
    }
    return 2;
}

int CMediaFile::ReadPluginVideo(bool *videoRead)
{
    if (m_bVideoEnded)
        return 0;
    PictureRead read;
    if (const int begun = beginPictureRead("Error: Mem alloc failed", read); begun != 1)
        return begun;
    CStream *video = read.video;
    uint8_t *p = read.buffer.get();
    int64_t size = 0;
    const int r = m_shm.readFrame(video->m_streamIndex, true, &p, &size, uint64_t(read.capacity));
    if (const int outcome = shmRecordOutcome(r); outcome != 2)
        return outcome;
    const uint8_t *record = p;
    int64_t recordSize = size;
    Block filtered;
    if (m_pluginFrameKind == 3) {
        const int r3 = preparePluginH264(&p, &size, &filtered);
        if (r3 != 1)
            return r3;
        record = p;
        recordSize = size;
    }
    return storePictureRead(read, record, recordSize, videoRead);
}

int CMediaFile::preparePluginH264(uint8_t **record, int64_t *size, Block *filtered)
{
    constexpr int64_t prefix = int64_t(SdkEncoderShm::kRecordPrefix);
    if (*size < prefix)
        return 1;
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return -1;
    auto freePacket = qScopeGuard([&] { av_packet_free(&pkt); });
    if (!m_pAnnexBFilter) {
        const AVBitStreamFilter *f = av_bsf_get_by_name("h264_mp4toannexb");
        if (!f || av_bsf_alloc(f, &m_pAnnexBFilter) < 0) {
            m_errorText = QStringLiteral("Error: Failed to open H264 codec");
            return -1;
        }
        m_pAnnexBFilter->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
        m_pAnnexBFilter->par_in->codec_id = AV_CODEC_ID_H264;
        if (av_bsf_init(m_pAnnexBFilter) < 0) {
            av_bsf_free(&m_pAnnexBFilter);
            m_errorText = QStringLiteral("Error: Failed to open H264 codec");
            return -1;
        }
    }
    const int payload = int(std::min<int64_t>(*size - prefix, INT32_MAX));
    if (av_new_packet(pkt, payload) < 0) {
        m_errorText = QStringLiteral("Error: Read filtered video data mem alloc failed");
        return -1;
    }
    std::memcpy(pkt->data, *record + prefix, size_t(payload));
    pkt->flags |= AV_PKT_FLAG_KEY;
    if (av_bsf_send_packet(m_pAnnexBFilter, pkt) == 0 && av_bsf_receive_packet(m_pAnnexBFilter, pkt) == 0) {
        // The record keeps its own prefix in front of the filtered payload.
        filtered->reset(static_cast<uint8_t *>(std::malloc(size_t(prefix) + size_t(pkt->size))));
        if (!*filtered) {
            m_errorText = QStringLiteral("Error: Read filtered video data mem alloc failed");
            return -1;
        }
        std::memcpy(filtered->get(), *record, size_t(prefix));
        std::memcpy(filtered->get() + prefix, pkt->data, size_t(pkt->size));
        *record = filtered->get();
        *size = prefix + pkt->size;
    }
    if (!m_pPluginDecoder) {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_pPluginDecoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (m_pPluginDecoder) {
            m_pPluginDecoder->width = m_media.video_width;
            m_pPluginDecoder->height = m_media.video_height;
        }
        if (!m_pPluginDecoder || avcodec_open2(m_pPluginDecoder, codec, nullptr) < 0) {
            avcodec_free_context(&m_pPluginDecoder);
            m_errorText = QStringLiteral("Error: Failed to open H264 codec");
            return -1;
        }
    }
    const uint8_t *data = *record + prefix;
    const size_t bytes = size_t(*size - prefix);
    if (!m_bHeaderFound) {
        H264StreamInfo sps{};
        if (h264FindSps(data, bytes, &sps) != 1) {
            m_errorText = QStringLiteral("Error: H264 plugin data must start with a start sequence");
            return -1;
        }
        m_bHeaderFound = true;
    }
    if (h264ParseBuffer(data, bytes, &m_h264State) != 1) {
        m_errorText = cancelled() ? QStringLiteral("Error: User cancelled import")
                                  : QStringLiteral("Warning ! No picture found when parsing data.");
        return 1;
    }
    CStream *video = GetVideoStream();
    if (video && video->m_nextFrame == 0) {
        if (!m_h264State.keyFrame) {
            m_errorText = QStringLiteral("Error: H264 plugin data must start with a key frame");
            return -1;
        }
        m_bStartFound = true;
    }
    return 1;
}

int CMediaFile::ReadQuickTimeVideo(bool *videoRead)
{
    PictureRead read;
    if (const int begun = beginPictureRead("Error: Read video data mem alloc failed", read); begun != 1)
        return begun;
    uint8_t *p = read.buffer.get();
    int64_t size = 0;
    const int r = m_qt.readVideoFrame(&p, &size, read.capacity);
    if (r == -2)
        return 0;
    if (r < 0) {
        m_errorText = m_qt.getLastError();
        return -1;
    }
    return storePictureRead(read, p, size, videoRead);
}

void remapChannels16(int16_t *dst, const int16_t *src, int srcBytes, int srcChannels, int dstChannels)
{
    if (srcChannels <= 0 || dstChannels < srcChannels)
        return;
    if (srcChannels == dstChannels) {
        std::memcpy(dst, src, size_t(std::max(srcBytes, 0)));
        return;
    }
    const int frames = srcBytes / (2 * srcChannels);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < dstChannels; ++c)
            dst[f * dstChannels + c] = c < srcChannels ? src[f * srcChannels + c] : 0;
}

void expand16To24(uint8_t *dst, const int16_t *src, int srcBytes, int srcChannels, int dstChannels)
{
    if (srcChannels <= 0 || dstChannels < srcChannels)
        return;
    const int frames = srcBytes / (2 * srcChannels);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < dstChannels; ++c) {
            uint8_t *d = dst + (f * dstChannels + c) * 3;
            d[0] = 0;
            if (c < srcChannels) {
                std::memcpy(d + 1, &src[f * srcChannels + c], 2);
            } else {
                d[1] = 0;
                d[2] = 0;
            }
        }
}
