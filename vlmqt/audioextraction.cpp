// Sound of a movie as interleaved big-endian 16-bit PCM, over FFmpeg's
// decoders and libswresample.

#include "audioextraction.h"

#include "streaminfo/streaminfo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

struct AudioExtraction::Track {
    int streamIndex = -1;
    int channels = 0;
    AVCodecContext *decoder = nullptr;
    SwrContext *resampler = nullptr;
    AVChannelLayout inLayout{};
    int inFormat = -1;
    int inRate = 0;
    AVAudioFifo *fifo = nullptr;  // native-endian S16, interleaved
    bool started = false;
    int64_t toDrop = 0;
    bool ended = false;

    ~Track()
    {
        avcodec_free_context(&decoder);
        swr_free(&resampler);
        av_channel_layout_uninit(&inLayout);
        if (fifo)
            av_audio_fifo_free(fifo);
    }
};

namespace {

// Silence put before a track that starts late is capped, so a broken
// timestamp cannot make it huge.
constexpr double kMaxLeadSeconds = 10.0;

} // namespace

AudioExtraction::~AudioExtraction()
{
    for (Track *t : m_tracks)
        delete t;
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avformat_close_input(&m_input);
}

bool AudioExtraction::begin(const char *url)
{
    const AVInputFormat *mov = av_find_input_format("mov");
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int err = avformat_open_input(&m_input, url, mov, &options);
    av_dict_free(&options);
    if (err < 0 || ffProbeStreamInfo(m_input) < 0)
        return false;
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_packet || !m_frame)
        return false;

    // Every sound track in track order, enabled or not: a master's mono
    // tracks are usually all but the first left disabled, and the caller
    // takes the block as the channels of all the tracks it lists.
    std::vector<int> chosen;
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        if (m_input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            chosen.push_back(static_cast<int>(i));
    if (chosen.empty())
        return false;

    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        m_input->streams[i]->discard = AVDISCARD_ALL;
    for (int index : chosen) {
        AVStream *st = m_input->streams[index];
        const int channels = st->codecpar->ch_layout.nb_channels;
        if (channels <= 0 || channels > kMaxChannels - m_channels)
            return false;
        const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return false;
        auto *track = new Track;
        m_tracks.push_back(track);
        track->streamIndex = index;
        track->channels = channels;
        track->decoder = avcodec_alloc_context3(codec);
        if (!track->decoder || avcodec_parameters_to_context(track->decoder, st->codecpar) < 0)
            return false;
        track->decoder->pkt_timebase = st->time_base;
        track->decoder->thread_count = 1;
        if (avcodec_open2(track->decoder, codec, nullptr) < 0)
            return false;
        track->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, channels, 4096);
        if (!track->fifo)
            return false;
        st->discard = AVDISCARD_DEFAULT;
        m_channels += channels;
    }
    return true;
}

bool AudioExtraction::configure(double sampleRate, double startSeconds)
{
    if (!(sampleRate >= 1.0 && sampleRate <= 768000.0))
        return false;
    m_rate = std::round(sampleRate);
    m_start = startSeconds > 0.0 ? startSeconds : 0.0;
    if (m_start > 0.0) {
        // A failed seek only means decoding from the start and dropping more.
        const auto ts = static_cast<int64_t>(m_start * AV_TIME_BASE);
        av_seek_frame(m_input, -1, ts, AVSEEK_FLAG_BACKWARD);
    }
    return true;
}

bool AudioExtraction::queue(Track &track, const AVFrame *frame)
{
    const int outRate = static_cast<int>(m_rate);
    // The decoder's format may only be learnt from its first frame; a change
    // later on rebuilds the resampler.
    if (!track.resampler || track.inFormat != frame->format || track.inRate != frame->sample_rate
        || av_channel_layout_compare(&track.inLayout, &frame->ch_layout) != 0) {
        if (frame->ch_layout.nb_channels != track.channels || frame->sample_rate <= 0)
            return false;
        swr_free(&track.resampler);
        av_channel_layout_uninit(&track.inLayout);
        if (av_channel_layout_copy(&track.inLayout, &frame->ch_layout) < 0)
            return false;
        track.inFormat = frame->format;
        track.inRate = frame->sample_rate;
        // Same layout in and out: the channels pass through unmixed.
        if (swr_alloc_set_opts2(&track.resampler, &track.inLayout, AV_SAMPLE_FMT_S16, outRate, &track.inLayout,
                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr)
                < 0
            || swr_init(track.resampler) < 0)
            return false;
    }

    if (!track.started) {
        track.started = true;
        double pts = m_start;
        const int64_t ts = frame->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE)
            pts = ts * av_q2d(m_input->streams[track.streamIndex]->time_base);
        const double lead = (pts - m_start) * m_rate;
        if (lead < 0)
            track.toDrop = static_cast<int64_t>(std::llround(-lead));
        else if (lead >= 1.0) {
            const int silence
                = static_cast<int>(std::min(std::llround(lead), std::llround(kMaxLeadSeconds * m_rate)));
            std::vector<int16_t> zeros(static_cast<size_t>(silence) * track.channels, 0);
            void *planes[1] = {zeros.data()};
            if (av_audio_fifo_write(track.fifo, planes, silence) < silence)
                return false;
        }
    }

    const int room = swr_get_out_samples(track.resampler, frame->nb_samples);
    if (room < 0)
        return false;
    std::vector<int16_t> out(static_cast<size_t>(room) * track.channels + track.channels);
    uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(out.data())};
    const int got = swr_convert(track.resampler, outPlanes, room,
        const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    if (got < 0)
        return false;
    return store(track, out.data(), got);
}

bool AudioExtraction::drainResampler(Track &track)
{
    if (!track.resampler)
        return true;
    // What a rate conversion still holds at the end of the sound.
    const int room = swr_get_out_samples(track.resampler, 0);
    if (room <= 0)
        return room == 0;
    std::vector<int16_t> out(static_cast<size_t>(room) * track.channels);
    uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(out.data())};
    const int got = swr_convert(track.resampler, outPlanes, room, nullptr, 0);
    if (got < 0)
        return false;
    return store(track, out.data(), got);
}

bool AudioExtraction::store(Track &track, int16_t *samples, int count)
{
    int skip = 0;
    if (track.toDrop > 0) {
        skip = static_cast<int>(std::min<int64_t>(track.toDrop, count));
        track.toDrop -= skip;
    }
    if (count <= skip)
        return true;
    void *planes[1] = {samples + static_cast<size_t>(skip) * track.channels};
    return av_audio_fifo_write(track.fifo, planes, count - skip) >= count - skip;
}

bool AudioExtraction::decodeInto(Track &track, const AVPacket *packet)
{
    int err = avcodec_send_packet(track.decoder, packet);
    // A broken packet costs its samples, not the whole sound.
    if (err < 0 && err != AVERROR_EOF && err != AVERROR_INVALIDDATA)
        return false;
    for (;;) {
        err = avcodec_receive_frame(track.decoder, m_frame);
        if (err == AVERROR(EAGAIN))
            return true;
        if (err == AVERROR_EOF) {
            track.ended = true;
            return drainResampler(track);
        }
        if (err == AVERROR_INVALIDDATA)
            continue;
        if (err < 0)
            return false;
        const bool ok = queue(track, m_frame);
        av_frame_unref(m_frame);
        if (!ok)
            return false;
    }
}

bool AudioExtraction::pump()
{
    if (m_inputEnd) {
        for (Track *t : m_tracks)
            if (!t->ended && !decodeInto(*t, nullptr))
                return false;
        for (Track *t : m_tracks)
            t->ended = true;
        return true;
    }
    const int err = av_read_frame(m_input, m_packet);
    if (err < 0) {
        // End of file, or a file that cannot be read further: what was read
        // is the sound.
        m_inputEnd = true;
        return true;
    }
    bool ok = true;
    for (Track *t : m_tracks) {
        if (t->streamIndex == m_packet->stream_index && !t->ended) {
            ok = decodeInto(*t, m_packet);
            break;
        }
    }
    av_packet_unref(m_packet);
    return ok;
}

int64_t AudioExtraction::fill(uint8_t *dst, int64_t frames, bool *complete)
{
    *complete = false;
    for (;;) {
        bool enough = true;
        for (Track *t : m_tracks)
            if (!t->ended && av_audio_fifo_size(t->fifo) < frames)
                enough = false;
        if (enough)
            break;
        if (!pump())
            return -1;
    }

    bool allEnded = true;
    int64_t available = 0;
    for (Track *t : m_tracks) {
        allEnded = allEnded && t->ended;
        available = std::max<int64_t>(available, av_audio_fifo_size(t->fifo));
    }
    const int64_t count = allEnded ? std::min(frames, available) : frames;

    // Tracks side by side; a track that ended early gives silence.
    int firstChannel = 0;
    std::vector<int16_t> samples;
    for (Track *t : m_tracks) {
        samples.assign(static_cast<size_t>(count) * t->channels, 0);
        void *planes[1] = {samples.data()};
        const int got = av_audio_fifo_read(t->fifo, planes, static_cast<int>(count));
        if (got < 0)
            return -1;
        for (int64_t f = 0; f < count; ++f) {
            uint8_t *out = dst + (f * m_channels + firstChannel) * 2;
            for (int c = 0; c < t->channels; ++c) {
                const auto v = static_cast<uint16_t>(samples[static_cast<size_t>(f) * t->channels + c]);
                out[2 * c] = static_cast<uint8_t>(v >> 8);
                out[2 * c + 1] = static_cast<uint8_t>(v & 0xff);
            }
        }
        firstChannel += t->channels;
    }

    if (allEnded) {
        bool empty = true;
        for (Track *t : m_tracks)
            empty = empty && av_audio_fifo_size(t->fifo) == 0;
        *complete = empty;
    }
    return count;
}
