// Audio of the media reader: decoding to 16-bit PCM, resampling to 48 kHz
// channel pair by channel pair, byte order of the destination and the audio
// of one video frame. Movie and plug-in sound is read in moviereaders.cpp.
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
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace
{

// Size in bytes of the work buffers: 96000 samples of 16 bits, or 48000 stereo frames, which is
// the block resamplePairs feeds to a resampler at a time. It is also the least room
// decodeAudioPacket provides for decoded sound.
constexpr int kWorkBytes = 192000;


} // namespace

// Names the database types whose samples are byte-swapped before they are queued. The swap has to
// be the last step on a chunk, since the resamplers work on samples in host order.
bool CMediaFile::bigEndianAudio() const
{
    return m_dbType == QLatin1String("Korvel") || m_dbType == QLatin1String("Z4_UNCOMPRESSED");
}

// Prepares each selected audio stream for the path decodeAudioPacket takes later: a decoder, a
// stage to 48 kHz when the source has another rate, and a tempo stage when the clip is imported at
// 24 or 30 fps. Streams whose decoder is already open are skipped, so a repeated call does not set
// them up again. Some failures return false without an error text.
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
            // No decoder is opened for AC3. m_bDecoderOpen staying false is what makes
            // ReadAudioPacket queue the packets as they were stored, and it is why a rate other
            // than 48 kHz is refused below instead of resampled.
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
            // This context is filled from the stream's parameters but not opened with a codec. It
            // supplies values such as the channel count, while s302mDecode does the decoding.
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
        // The 302M decoder's output is treated as 16-bit whatever format the container states, so
        // a missing format there is no reason to refuse the stream.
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
            // Each resampler handles two channels and keeps its own filter history. resamplePairs
            // picks the one at the index of the pair's first channel, so a six-channel stream uses
            // numbers 0, 2 and 4.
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

// Sets up the speed change for clips of 23.98 or 29.97 fps imported at 24 or 30. The resampler is
// told that its 48 kHz input runs at 48048 Hz, so 1001 samples become 1000: the 2002 samples that
// last one frame at 23.98 become the 2000 of a frame at 24. The first resampler marks the stage as
// present, and a second call leaves it alone.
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

// Sends the samples through the tempo stage and redirects the caller's pointer and byte count to
// the result in m_tempoBuffer. The pointer holds only until that buffer is used again. Without a
// tempo stage both stay as they were.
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

// Resamples interleaved 16-bit sound of c channels by taking it apart into stereo pairs, running
// each pair through its own resampler and weaving the results together in `out`. Returns the bytes
// produced; `out` only grows, so its size says nothing about the amount. A null `in` drains what
// the resamplers still hold.
int CMediaFile::resamplePairs(SwrContext *const *resamplers, int c, std::vector<int16_t> &out, const void *in,
    int bytes)
{
    c = std::max(1, c);
    const bool drain = !in;
    // Only whole sample frames are taken: 11520 bytes of six channels are 11520 / 2 / 6 = 960
    // frames.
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
                // The last channel of an odd count has no partner and is fed to both sides of the
                // pair; only the left side is copied back.
                pairIn[size_t(2 * k + 1)] = src[(from + k) * c + (i + 1 < c ? i + 1 : i)];
            }
            // This is an upper bound that includes samples the resampler held back earlier. Making
            // pairOut at least that large keeps swr_convert from having to hold back output for
            // lack of space.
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
            // The first pair usually makes the room, and later pairs fill their channels into the
            // same frames. Each pair counts outFrames from zero again for that reason.
            if (out.size() < (outFrames + size_t(got)) * size_t(c))
                out.resize((outFrames + size_t(got)) * size_t(c));
            for (int k = 0; k < got; ++k) {
                out[(outFrames + size_t(k)) * size_t(c) + size_t(i)] = pairOut[size_t(2 * k)];
                if (i + 1 < c)
                    out[(outFrames + size_t(k)) * size_t(c) + size_t(i + 1)] = pairOut[size_t(2 * k + 1)];
            }
            outFrames += size_t(got);
        }
        // A full pair adds four bytes per frame and a lone channel two. Five channels of 960
        // frames give 3840 + 3840 + 1920 = 9600 bytes.
        written += int(outFrames) * (i + 1 < c ? 4 : 2);
    }
    return written;
}

// Queues one chunk in the first place that fits: the slot this packet has already begun, the last
// queued packet if it is still there, or a new slot. Only a new slot records `pts`, and its number
// goes back through `slot` so that further chunks of the same packet join it. Returns 1 when
// queued, -1 with an error text, or -2 when WaitForFreeSlot gives that.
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

// Decodes one packet and passes each decoded chunk through the stages to the queue. A packet may
// yield several chunks, which share `slot`; the caller keeps ownership of `pkt`. The work buffers
// belong to the reader and are overwritten by the next packet.
int CMediaFile::decodeAudioPacket(CStream *s, AVStream *st, AVPacket *pkt, bool *audioRead)
{
    AVCodecContext *ctx = s->m_pDecoder;
    const size_t index = size_t(st->index);
    S302mCodecState *s302m = index < m_s302m.size() ? m_s302m[index].get() : nullptr;
    const int channels = std::max(1, ctx->ch_layout.nb_channels);
    // Some codecs report a frame size of zero, so kWorkBytes is the floor. A frame of 1024 stereo
    // samples would need 4096 bytes and still gets 192000.
    const int outBytes = std::max(ctx->frame_size * channels * 2, kWorkBytes);
    std::vector<int16_t> &decoded = m_decodeBuffer;
    std::vector<int16_t> &resampled = m_resampleBuffer;
    if (decoded.size() < size_t(outBytes / 2))
        decoded.resize(size_t(outBytes / 2));
    int slot = -1;

    // One decoded chunk: Dolby E check, rate and tempo stages, byte order,
    // then into the queue.
    auto chunk = [&](int16_t *samples, int bytes) -> int {
        // Type 13 records that Dolby E was accepted, and this check is passed over from then on.
        // Findings of none or unknown let the sound through as PCM; a finding other than the
        // 16-bit form ends the read with an error.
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
        // The rate stage must come before the tempo stage, which expects 48 kHz input. Either may
        // keep a short chunk entirely to itself, so an empty result below counts as success.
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
            // A parser that consumes nothing would keep this loop running forever.
            if (used <= 0)
                break;
            off += used;
            // Bytes were consumed but no frame is complete yet. The parser is kept per stream, so
            // a frame can be finished by the next packet.
            if (!frame)
                continue;
            // Goes in as the room in the buffer and comes back as the number of bytes decoded.
            int bytes = outBytes;
            s302mDecode(s302m, reinterpret_cast<uint8_t *>(decoded.data()), &bytes, frame, frameSize);
            if (bytes <= 0) {
                // The text is only a warning: `result` stays 1, so reading goes on after the
                // damaged frame.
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
    // Reached after errors too, since the lambda's failures arrive here as `result`. The slot is
    // still -1 when nothing new was stored.
    s->MarkSlotFree(slot);
    return result;
}

// Advances the audio by one step: it reads and queues one packet, or, when the source has no more,
// empties the resamplers and adds closing silence. Returns 1 when the step went well, even if
// nothing was queued; `audioRead` is set only when something was. A full queue gives 3, an error
// -1, and -2 is passed on from WaitForFreeSlot.
int CMediaFile::ReadAudioPacket(CStream *pluginStream, bool *audioRead)
{
    m_errorText.clear();
    // No sound may come before the leading frames.
    if (leadingDue())
        return 1;
    const bool plugin = m_sourceType == 4;
    bool nothing = false;
    if (!QueuesHaveRoom(0, 1)) {
        // Full queues normally make the caller come back later. A plug-in source whose video has
        // ended goes on to the end handling instead.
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
                // The lambda gathers its many early returns in one place, so the packet is freed
                // exactly once whatever happens inside.
                const int result = [&]() -> int {
                    CStream *s = nullptr;
                    for (auto &sp : m_streams)
                        if (sp->m_streamIndex == pkt->stream_index)
                            s = sp.get();
                    // Packets of streams that were not selected, or are not audio, are dropped as
                    // a successful step.
                    if (!s || s->m_kind != 1)
                        return 1;
                    AVStream *st = m_pAudioInput->streams[pkt->stream_index];
                    if (!st->codecpar) {
                        m_errorText = QStringLiteral("Error: Decoder NULL. File ") + m_source.file;
                        return -1;
                    }
                    // Drops sound that lies too far before the first picture: with a video start
                    // of 900000, packets stamped below 896250 go. The first packet kept, which may
                    // be one without a timestamp, clears the flag and ends the test for the rest
                    // of the file.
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
            // Any failed read counts as the end of the sound, not only a regular end of file.
            av_packet_free(&pkt);
            nothing = true;
        }
    }
    if (!nothing && (plugin || m_bQuickTimeAudio)) {
        const int r = plugin ? ReadPluginAudio(pluginStream, audioRead) : ReadQuickTimeAudio(audioRead);
        // Zero from these readers leads on to the end handling below; other values are the result
        // of this step.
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
                // Fills up to one frame and no further: with 7680 bytes per frame and 5000 queued,
                // 2680 are missing. A queue that already holds a frame gets nothing.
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
            // While padding, a call normally completes one stream and returns. The next call finds
            // that stream filled and moves on to the following one.
            if (m_bPadAudio && (plugin || !m_bQuickTimeAudio))
                return 1;
        }
    }
    // Padding for an uncompressed clip stops once its video has ended and no picture is left in
    // the queue. Until then m_bAudioEnded stays unset, so later calls can add more silence.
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

// Queues the tail the resamplers hold at the end of the sound. The rate stage is emptied first and
// its remainder goes through the tempo stage, which is emptied last; in the other order that
// remainder would enter a stage already drained. Streams with neither stage return at once.
int CMediaFile::drainResamplers(CStream *s, bool *audioRead)
{
    if (!s->m_resamplers[0] && !s->m_tempoResamplers[0])
        return 1;
    const int channels = s->m_pDecoder ? std::max(1, s->m_pDecoder->ch_layout.nb_channels) : s->m_channels;
    int slot = -1;
    // The guard captures `slot` by reference, so it releases whichever slot is current at each way
    // out.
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

// Gives the rate the sound has after import. The condition matches the one in initTempoStage, and
// the two must change together: retimed sound has to be counted in frames of 24 or 30 fps, not of
// the source's rate.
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

// Finds how many bytes of silence bring the queue to the end of a video frame. With frames of 7680
// bytes and 10000 queued, the sum reaches 15360 after two frames and 5360 are missing. An empty
// queue needs none.
int64_t CMediaFile::silenceToCompleteFrame(const CStream *s) const
{
    const int64_t queued = s->m_bytesQueued;
    if (queued <= 0 || s->m_channels <= 0)
        return 0;
    const QString rate = audioRateText();
    int64_t whole = 0;
    int empty = 0;
    // Frames are added up one at a time from the current number because their sample counts can
    // differ with the frame's place in the cadence.
    for (int64_t n = m_audioFrame; whole < queued; ++n) {
        const int64_t bytes = int64_t(audioSamplesPerFrame(m_dbType, rate, int(n))) * s->m_channels * 2;
        // A rate without a cadence gives frames of no sound.
        if (bytes <= 0) {
            // Up to two empty frames in a row are tolerated; the third gives up, as a rate with no
            // sound at all would never reach the queued amount.
            if (++empty > 2)
                return 0;
            continue;
        }
        empty = 0;
        whole += bytes;
    }
    return whole - queued;
}

// Hands out one video frame of sound and leaves the rest queued for the next. IsAudioReady must
// have set m_audioBytesPerFrame for this frame and found enough queued. A kind other than 1
// succeeds without touching `out`.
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
            // Neighbouring tracks are copied in one call while both destination channel and source
            // position rise by one. Destinations 0, 1, 2, 5 at positions 0 to 3 make a run of
            // three and then a run of one.
            while (t + run < count &&
                s->m_tracks[size_t(t + run)].m_dstChannel == s->m_tracks[size_t(t + run - 1)].m_dstChannel + 1 &&
                s->m_tracks[size_t(t + run)].m_dubTrack.trackPos ==
                    s->m_tracks[size_t(t + run - 1)].m_dubTrack.trackPos + 1)
                ++run;
            s->CopyTrackSamples(t, run, out, sampleFrames, outChannels, n);
            t += run;
        }
        if (s->m_bytesQueued > s->m_audioBytesPerFrame) {
            // The surplus is copied out before Flush empties the queue, then stored again at
            // position 0. With 10000 bytes queued and 7680 per frame, 2320 stay for the next
            // frame.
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

// Tells whether the queued sound covers one frame: 1 when each audio stream has enough, 0 at the
// first that falls short, -1 for a stream without channels. With no audio stream the answer is 1.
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

// Makes `frame` the current one and works out how many bytes of each stream belong to it, the
// figures ReadAudioSamples and the silence code use afterwards. For stereo at 1920 samples a frame
// that is 2 * 2 * 1920 = 7680. The return value only reports errors; the answer is in `ready`,
// which is true for a clip without sound.
int CMediaFile::IsAudioReady(int64_t frame, bool *ready)
{
    m_audioFrame = frame;
    const int samples = audioSamplesPerFrame(m_dbType, audioRateText(), int(frame));
    m_errorText.clear();
    if (m_bHasAudio) {
        // AC3 stays in its stored packets and has no sample count to compare, so a single queued
        // packet is enough.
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

// Relies on audio_type alone: the first active audio stream is returned without a look at its
// codec. The stream remains owned by m_streams.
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

// Widens interleaved frames to more channels and fills the added ones with silence: stereo L R
// becomes L R 0 0 for four. Fewer destination channels than source channels leave `dst` unwritten.
// The caller provides room for the widened size, and the buffers must not overlap.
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

// Widens 16-bit samples to 24 bits by putting a zero byte below them, which multiplies the value
// by 256. On a little-endian host 0x1234 is stored as 00 34 12, that is 0x123400. Added channels
// are silent, as in remapChannels16.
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

// Swaps the bytes of each sample in place, so a second call undoes the first. An odd last byte is
// left alone: of five bytes, two pairs are swapped.
void swap16(uint8_t *p, int64_t bytes)
{
    for (int64_t i = 0; i + 1 < bytes; i += 2)
        std::swap(p[i], p[i + 1]);
}
