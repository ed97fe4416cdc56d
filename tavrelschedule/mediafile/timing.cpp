// Start timing of MPEG transport streams (ISO/IEC 13818-1 time stamps in
// 90 kHz ticks): the first picture at which audio and video can start
// together, the real frame rate of the video, and field-coded MPEG-2
// pictures, which are refused.

#include "mediafile.h"

#include "cadence.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <vector>

namespace
{

// One frame at 24 frames per second.
constexpr int64_t kSyncTicks = 3750;

// The time the start picture is shown at: sound is compared with it, never
// with its decoding time, which B pictures put frames earlier.
int64_t shownAt(const AVPacket *pkt)
{
    // Some packets carry only a decoding time; dts then stands in. The result can still be
    // AV_NOPTS_VALUE when both are unset, so the callers below test dts first.
    return pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
}

} // namespace

// Reads packets from the input until a start is synchronised and the rate test is done, or until
// the byte limit or the end of the input. The packets read are consumed and the input is not
// rewound here. True can come with m_videoStartPts still -1: for an input that is no transport
// stream, or one from which no sound is taken.
bool CMediaFile::ProbeTiming(int64_t byteLimit)
{
    m_videoStartPts = -1;
    m_videoStartDts = AV_NOPTS_VALUE;
    m_errorText.clear();
    if (!m_pVideoInput) {
        m_errorText = QStringLiteral("Error: ic_ref NULL");
        return false;
    }
    if (!m_bTransportStream)
        return true;

    bool startFound = false;
    bool startSet = false;
    bool synchronised = false;
    bool rateTestDone = false;
    bool headerSeen = false;
    // The rate test measures decoding times from the eighth picture on. At 25 frames per second
    // the step is 3600 ticks, so picture 33 lies 90000 ticks after picture 8, the sum is 90000,
    // and the mean is 90000 / (33 - 8) = 3600.
    int64_t videoCount = 0;
    int64_t firstDts = AV_NOPTS_VALUE;
    int64_t prevDts = AV_NOPTS_VALUE;
    double sum = 0.0;
    QString detected;
    std::vector<int64_t> audioPts;
    AVBSFContext *filter = nullptr;
    AVPacket *pkt = av_packet_alloc();
    if (!pkt) {
        m_errorText = QStringLiteral("Error: Decoder NULL");
        return false;
    }
    // Frees the filter and the packet on the way out, whatever the result; av_bsf_free accepts a
    // filter that was never made.
    auto finish = [&](bool ok) {
        av_bsf_free(&filter);
        av_packet_free(&pkt);
        return ok;
    };

    // The limit is compared with the read position of the input, not with the size of the packets;
    // an input without an I/O context has no limit.
    while (m_pVideoInput->pb == nullptr || avio_tell(m_pVideoInput->pb) <= byteLimit) {
        // Releasing the previous packet here lets each `continue` below leave the packet as it is.
        av_packet_unref(pkt);
        if (av_read_frame(m_pVideoInput, pkt) < 0)
            break;
        CStream *rec = nullptr;
        for (int i = 0; i < m_nbStreams && i < kMaxStreams; ++i)
            if (m_streams[size_t(i)]->m_streamIndex == pkt->stream_index)
                rec = m_streams[size_t(i)].get();
        if (!rec)
            continue;
        if (synchronised && rateTestDone)
            break;

        if (rec->m_kind == 0) {
            ++videoCount;
            if (!rateTestDone && pkt->dts != AV_NOPTS_VALUE) {
                if (videoCount == 8) {
                    firstDts = pkt->dts;
                } else if (videoCount > 8 && firstDts != AV_NOPTS_VALUE) {
                    // A picture without dts is counted but adds nothing; the next difference then
                    // spans both, so the mean stays right.
                    if (prevDts != AV_NOPTS_VALUE)
                        sum += double(pkt->dts - prevDts);
                    // 90000 ticks are one second, long enough to even out single irregular steps.
                    if (pkt->dts - firstDts >= 90000) {
                        const double mean = sum / double(videoCount - 8);
                        detected = frameRateFromDuration(mean, &m_media.audio_frame_rate);
                        rateTestDone = true;
                        if (detected == QLatin1String("Unknown"))
                            m_errorText = QStringLiteral("Warning : Failed to detect real framerate");
                    }
                }
                prevDts = pkt->dts;
            }
            if (rec->m_streamIndex >= int(m_pVideoInput->nb_streams) ||
                !m_pVideoInput->streams[rec->m_streamIndex]->codecpar) {
                m_errorText = QStringLiteral("Error: Decoder NULL");
                return finish(false);
            }
            const AVCodecParameters *par = m_pVideoInput->streams[rec->m_streamIndex]->codecpar;
            if (par->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
                Mpeg2PictureHeader pic;
                if (mpeg2_parse_picture_header(pkt->data, pkt->size, &pic) == 0) {
                    if (pic.picture_coding_type != 1)
                        m_bIntraOnly = false;
                    // Structures 1 and 2 are a single top or bottom field, 3 a whole frame. The
                    // check runs on each MPEG-2 picture read, also after a start has been found.
                    if (pic.picture_structure == 1 || pic.picture_structure == 2) {
                        m_errorText = QStringLiteral("Error: Application does not support field encoded video file");
                        return finish(false);
                    }
                }
                if (!startSet) {
                    if (mpeg2_parse_sequence_header(pkt->data, pkt->size, &m_mpeg2Sequence) != 0)
                        continue;
                    m_media.video_width = m_mpeg2Sequence.horizontal_size_value;
                    m_media.video_height = m_mpeg2Sequence.vertical_size_value;
                    m_media.video_bitrate = m_mpeg2Sequence.bit_rate;
                    m_media.video_chroma = m_mpeg2Sequence.chroma_format;
                    m_source.interlaced = m_mpeg2Sequence.progressive_sequence == 0 ? 1 : 0;
                    m_gopParseResult = mpeg2_parse_gop_header(pkt->data, pkt->size, &m_mpeg2Gop);
                    // Set by the sequence header alone and kept when a start is withdrawn later.
                    // No other codec sets it, so the strict comparison of frame rates after the
                    // loop applies to MPEG-2 only.
                    startFound = true;
                    // A start also needs a GOP header in the same packet and a decoding time;
                    // otherwise the next sequence header is tried.
                    if (m_gopParseResult == 0 && pkt->dts != AV_NOPTS_VALUE) {
                        m_videoStartPts = shownAt(pkt);
                        m_videoStartDts = pkt->dts;
                        startSet = true;
                    }
                }
            } else if (par->codec_id == AV_CODEC_ID_H264) {
                if (!filter) {
                    const AVBitStreamFilter *f = av_bsf_get_by_name("h264_mp4toannexb");
                    if (!f || av_bsf_alloc(f, &filter) < 0 ||
                        avcodec_parameters_copy(filter->par_in, par) < 0 || av_bsf_init(filter) < 0) {
                        av_bsf_free(&filter);
                        m_errorText = QStringLiteral("Error: Decoder NULL");
                        return finish(false);
                    }
                }
                // The filter takes over the packet's data and hands the result back in the same
                // packet, so the parsing below sees start-code form. A packet that yields no
                // output yet is passed over.
                if (av_bsf_send_packet(filter, pkt) < 0 || av_bsf_receive_packet(filter, pkt) < 0)
                    continue;
                const int parsed = h264ParseBuffer(pkt->data, size_t(pkt->size), &m_h264State);
                if (parsed == 1 && m_h264State.sliceKind != 1)
                    m_bIntraOnly = false;
                if (!startSet) {
                    // The parameter set need not sit in the start picture's own packet: once seen
                    // it is remembered, even when a start is withdrawn.
                    if (!headerSeen) {
                        H264StreamInfo sps{};
                        if (h264FindSps(pkt->data, size_t(pkt->size), &sps) != 1)
                            continue;
                        headerSeen = true;
                    }
                    if (parsed == 1 && (m_h264State.keyFrame || m_h264State.sliceKind == 1) &&
                        pkt->dts != AV_NOPTS_VALUE) {
                        m_videoStartPts = shownAt(pkt);
                        m_videoStartDts = pkt->dts;
                        startSet = true;
                    }
                }
            } else if (par->codec_id == AV_CODEC_ID_VC1) {
                vc1ParseBuffer(pkt->data, size_t(pkt->size), &m_vc1Parser);
                const int pictureType = m_vc1Parser.pictureType;
                if (pictureType != 0 && pictureType != 1)
                    m_bIntraOnly = false;
                if (!startSet) {
                    if (!headerSeen) {
                        // A fresh parser, so that the answer depends on this packet alone and not
                        // on headers m_vc1Parser met before.
                        Vc1Parser probe;
                        vc1ProbeBuffer(pkt->data, size_t(pkt->size), &probe);
                        if (!probe.sequenceHeader)
                            continue;
                        headerSeen = true;
                        if (probe.is420)
                            m_media.video_chroma = 1;
                    }
                    if (pictureType == 1 && pkt->dts != AV_NOPTS_VALUE) {
                        m_videoStartPts = shownAt(pkt);
                        m_videoStartDts = pkt->dts;
                        startSet = true;
                    }
                }
            } else {
                m_errorText = QStringLiteral("Error: Failed to detect video start pts.");
                return finish(false);
            }
        } else if (rec->m_kind == 1 && pkt->pts != AV_NOPTS_VALUE) {
            // Stamps from before the start are kept too, since sound for a picture can come ahead
            // of it in the multiplex.
            audioPts.push_back(pkt->pts);
            if (!startSet)
                continue;
            // With a start at 180000 and first sound at 184000 the gap is 4000 ticks, more than
            // 3750, and the start is dropped. A later start at 187200 passes this test, and the
            // kept stamp 184000, 3200 ticks before it, synchronises.
            if (audioPts.front() - m_videoStartPts > kSyncTicks) {
                // The audio begins too late for this start: look for a later one.
                m_videoStartPts = -1;
                m_videoStartDts = AV_NOPTS_VALUE;
                startSet = false;
                continue;
            }
            if (!synchronised) {
                // Two ways to match: a stamp within 3750 ticks of the start, or a start lying
                // between two neighbouring stamps. Stamps 170000 and 190000 match a start at
                // 180000 by the second way, though neither is near enough for the first.
                for (size_t i = 0; i < audioPts.size() && !synchronised; ++i) {
                    const int64_t d = audioPts[i] - m_videoStartPts;
                    if (d >= -kSyncTicks && d <= kSyncTicks)
                        synchronised = true;
                    else if (i + 1 < audioPts.size() && audioPts[i] < m_videoStartPts &&
                        m_videoStartPts < audioPts[i + 1])
                        synchronised = true;
                }
            }
        }
    }
    // Called for the release only; the result is decided below.
    finish(true);

    if (startFound) {
        // An empty text means the input ended or the limit came before a full second was measured;
        // that is no error, and the rate is set to 0 as undetermined.
        if (detected.isEmpty()) {
            m_media.audio_frame_rate = 0;
        } else if (detected == QLatin1String("Unknown") || detected != m_source.frameRateText) {
            m_errorText = QStringLiteral(
                "Error: Files with declared frame rate different than real frame rate are not supported.");
            return false;
        }
    } else if (detected.isEmpty() || detected == QLatin1String("Unknown")) {
        m_media.audio_frame_rate = 0;
    }
    // The sound's start matters only where sound is taken from this input.
    bool soundTaken = false;
    // A record without a stream index has no sound in this input and does not count.
    for (int i = 0; i < m_nbStreams && i < kMaxStreams; ++i)
        soundTaken = soundTaken || (m_streams[size_t(i)]->m_kind == 1 && m_streams[size_t(i)]->m_streamIndex >= 0);
    soundTaken = soundTaken && !m_bIgnoreAudio;
    if (m_bTransportStream && !synchronised && soundTaken) {
        m_errorText = QStringLiteral("Error: Failed to synch audio and video. Unable to find valid audio pts.");
        return false;
    }
    return true;
}
