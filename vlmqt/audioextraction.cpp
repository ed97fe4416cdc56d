// Sound of a movie as interleaved big-endian 16-bit PCM, over FFmpeg's
// decoders and libswresample, placed on the movie's timeline by each
// track's edit list (QuickTime File Format, Edit list atoms).

#include "audioextraction.h"

#include "movietiming.h"
#include "streaminfo/streaminfo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int64_t kOpenEnded = std::numeric_limits<int64_t>::max();
// A cut further ahead than this is reached by seeking, not by decoding
// through it.
constexpr double kSeekAheadSeconds = 2.0;

} // namespace

struct AudioExtraction::Track {
    // One edit in sample frames at the output rate.
    struct Segment {
        int64_t length = 0;
        int64_t media = -1; // first media sample frame; -1 for silence
    };

    AVFormatContext *input = nullptr;
    AVPacket *packet = nullptr;
    int streamIndex = -1;
    int channels = 0;
    AVCodecContext *decoder = nullptr;
    SwrContext *resampler = nullptr;
    AVChannelLayout inLayout{};
    int inFormat = -1;
    int inRate = 0;
    AVAudioFifo *fifo = nullptr; // native-endian S16, interleaved

    // The track's edits in seconds; empty when FFmpeg's time stamps place
    // the track (one open-ended segment from media time 0).
    std::vector<TimelineEdit> edits;
    std::vector<Segment> segments;
    size_t segment = 0;
    int64_t doneInSegment = 0;
    bool seekedForSegment = false;

    // Media position, at the output rate, of the next resampled sample.
    int64_t mediaPosition = 0;
    bool positioned = false;
    // Silence still to give before anything else, and the samples that
    // wait behind it.
    int64_t pendingSilence = 0;
    std::vector<int16_t> held;
    int64_t heldPosition = 0;
    // Timeline samples before the start asked for.
    int64_t toDrop = 0;

    bool inputEnd = false;
    bool decoderEnd = false;
    bool finished = false;

    ~Track()
    {
        avcodec_free_context(&decoder);
        swr_free(&resampler);
        av_channel_layout_uninit(&inLayout);
        if (fifo)
            av_audio_fifo_free(fifo);
        av_packet_free(&packet);
        avformat_close_input(&input);
    }
};

AudioExtraction::~AudioExtraction()
{
    for (Track *t : m_tracks)
        delete t;
    av_frame_free(&m_frame);
}

namespace {

// `probe`: find what the container leaves unsaid by reading packets; the
// demuxers of single tracks take it from the probed one instead.
AVFormatContext *openMovie(const char *url, bool ownEdits, bool probe)
{
    const AVInputFormat *mov = av_find_input_format("mov");
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The track's edits are applied here, on the media's own time stamps.
    if (ownEdits)
        av_dict_set(&options, "ignore_editlist", "1", 0);
    AVFormatContext *ctx = nullptr;
    const int err = avformat_open_input(&ctx, url, mov, &options);
    av_dict_free(&options);
    if (err < 0)
        return nullptr;
    if (probe && ffProbeStreamInfo(ctx) < 0) {
        avformat_close_input(&ctx);
        return nullptr;
    }
    return ctx;
}

} // namespace

bool AudioExtraction::begin(const char *url, const MovieTiming *timing)
{
    m_frame = av_frame_alloc();
    if (!m_frame)
        return false;
    AVFormatContext *first = openMovie(url, false, true);
    if (!first)
        return false;
    const auto closeFirst = qScopeGuard([&] { avformat_close_input(&first); });

    // Every sound track in track order, enabled or not: a master's mono
    // tracks are usually all but the first left disabled, and the caller
    // takes the block as the channels of all the tracks it lists.
    struct Chosen {
        int index;
        std::vector<TimelineEdit> edits;
    };
    std::vector<Chosen> chosen;
    for (unsigned i = 0; i < first->nb_streams; ++i) {
        const AVStream *st = first->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        Chosen c { static_cast<int>(i), {} };
        if (timing && st->id > 0)
            if (const MovieTrackTiming *tt = timing->track(static_cast<uint32_t>(st->id)))
                c.edits = timelineEdits(*timing, *tt);
        chosen.push_back(std::move(c));
    }
    if (chosen.empty())
        return false;

    for (Chosen &c : chosen) {
        auto *track = new Track;
        m_tracks.push_back(track);
        track->edits = std::move(c.edits);
        track->input = openMovie(url, !track->edits.empty(), false);
        track->packet = av_packet_alloc();
        if (!track->input || !track->packet || c.index >= static_cast<int>(track->input->nb_streams))
            return false;
        AVStream *st = track->input->streams[c.index];
        const AVStream *probed = first->streams[c.index];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || st->id != probed->id
            || avcodec_parameters_copy(st->codecpar, probed->codecpar) < 0)
            return false;
        for (unsigned i = 0; i < track->input->nb_streams; ++i)
            track->input->streams[i]->discard = static_cast<int>(i) == c.index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const int channels = st->codecpar->ch_layout.nb_channels;
        if (channels <= 0 || channels > kMaxChannels - m_channels)
            return false;
        const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return false;
        track->streamIndex = c.index;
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
        m_channels += channels;
    }
    return true;
}

bool AudioExtraction::configure(double sampleRate, double startSeconds)
{
    if (!(sampleRate >= 1.0 && sampleRate <= 768000.0))
        return false;
    m_rate = std::round(sampleRate);
    const double start = startSeconds > 0.0 ? startSeconds : 0.0;
    // Sample counts beyond this come only from a broken edit list.
    const double limit = 9e18;
    for (Track *t : m_tracks) {
        t->segments.clear();
        if (t->edits.empty()) {
            t->segments.push_back({ kOpenEnded, 0 });
        } else {
            // Each edit's bounds rounded on the timeline, so lengths add up
            // to the track's length.
            for (const TimelineEdit &e : t->edits) {
                const double from = std::min(e.start * m_rate, limit);
                const double to = std::min((e.start + e.duration) * m_rate, limit);
                const int64_t length = std::llround(to) - std::llround(from);
                if (length <= 0)
                    continue;
                const int64_t media
                    = e.mediaStart < 0 ? -1 : std::llround(std::min(e.mediaStart * m_rate, limit));
                t->segments.push_back({ length, media });
            }
        }
        t->toDrop = std::llround(std::min(start * m_rate, limit));
        t->finished = t->segments.empty();
    }
    return true;
}

bool AudioExtraction::keep(Track &track, const int16_t *samples, int64_t count)
{
    const int64_t drop = std::min(track.toDrop, count);
    track.toDrop -= drop;
    count -= drop;
    if (count <= 0)
        return true;
    void *planes[1] = { const_cast<int16_t *>(samples + drop * track.channels) };
    return count <= std::numeric_limits<int>::max()
        && av_audio_fifo_write(track.fifo, planes, static_cast<int>(count)) >= count;
}

bool AudioExtraction::seekMedia(Track &track, int64_t position)
{
    const AVStream *st = track.input->streams[track.streamIndex];
    const double seconds = static_cast<double>(position) / m_rate;
    const auto ts = static_cast<int64_t>(std::floor(seconds / av_q2d(st->time_base)));
    if (av_seek_frame(track.input, track.streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(track.decoder);
    // Whatever the conversion still holds belongs to the old position.
    swr_free(&track.resampler);
    track.inFormat = -1;
    track.positioned = false;
    track.held.clear();
    track.inputEnd = track.decoderEnd = false;
    return true;
}

// Lays decoded samples, the first at media position `firstPosition`, on
// the timeline: the part the current edit plays is kept, what lies
// outside every edit dropped, empty edits and media the track lacks
// become silence.
bool AudioExtraction::place(Track &track, const int16_t *samples, int64_t count, int64_t firstPosition)
{
    if (track.pendingSilence > 0 || !track.held.empty()) {
        // Behind silence still to give: kept for later, in media order.
        if (track.held.empty())
            track.heldPosition = firstPosition;
        track.held.insert(track.held.end(), samples, samples + count * track.channels);
        return true;
    }
    const bool ownEdits = !track.edits.empty();
    int64_t at = 0;
    while (at < count) {
        if (track.segment >= track.segments.size()) {
            track.finished = true;
            return true;
        }
        const Track::Segment &s = track.segments[track.segment];
        const auto nextSegment = [&] {
            ++track.segment;
            track.doneInSegment = 0;
            track.seekedForSegment = false;
        };
        const auto holdRest = [&] {
            if (at < count) {
                track.heldPosition = firstPosition + at;
                track.held.assign(samples + at * track.channels, samples + count * track.channels);
            }
        };
        if (s.media < 0) {
            track.pendingSilence += s.length - track.doneInSegment;
            nextSegment();
            holdRest();
            return true;
        }
        const int64_t here = firstPosition + at;
        const int64_t wanted = s.media + track.doneInSegment;
        if (here < wanted) {
            if (ownEdits && track.doneInSegment == 0 && !track.seekedForSegment
                && static_cast<double>(wanted - here) > kSeekAheadSeconds * m_rate) {
                track.seekedForSegment = true;
                if (seekMedia(track, wanted))
                    return true;
                continue;
            }
            at += std::min(wanted - here, count - at);
            continue;
        }
        if (here > wanted) {
            // An edit that plays media already passed goes back for it.
            if (ownEdits && track.doneInSegment == 0 && !track.seekedForSegment) {
                track.seekedForSegment = true;
                if (seekMedia(track, wanted))
                    return true;
                continue;
            }
            const int64_t gap = std::min(here - wanted, s.length - track.doneInSegment);
            track.pendingSilence += gap;
            track.doneInSegment += gap;
            if (track.doneInSegment >= s.length)
                nextSegment();
            holdRest();
            return true;
        }
        const int64_t n = std::min(count - at, s.length - track.doneInSegment);
        if (!keep(track, samples + at * track.channels, n))
            return false;
        at += n;
        track.doneInSegment += n;
        if (track.doneInSegment >= s.length)
            nextSegment();
    }
    if (track.segment >= track.segments.size())
        track.finished = true;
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

    if (!track.positioned) {
        track.positioned = true;
        const int64_t ts = frame->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE) {
            const double seconds = ts * av_q2d(track.input->streams[track.streamIndex]->time_base);
            track.mediaPosition = std::llround(std::clamp(seconds * m_rate, -9e18, 9e18));
        }
    }

    const int room = swr_get_out_samples(track.resampler, frame->nb_samples);
    if (room < 0)
        return false;
    std::vector<int16_t> out(static_cast<size_t>(room) * track.channels + track.channels);
    uint8_t *outPlanes[1] = { reinterpret_cast<uint8_t *>(out.data()) };
    const int got = swr_convert(track.resampler, outPlanes, room,
        const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    if (got < 0)
        return false;
    const int64_t position = track.mediaPosition;
    track.mediaPosition += got;
    return place(track, out.data(), got, position);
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
    uint8_t *outPlanes[1] = { reinterpret_cast<uint8_t *>(out.data()) };
    const int got = swr_convert(track.resampler, outPlanes, room, nullptr, 0);
    if (got < 0)
        return false;
    const int64_t position = track.mediaPosition;
    track.mediaPosition += got;
    return place(track, out.data(), got, position);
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
            track.decoderEnd = true;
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
        // A seek has emptied the decoder.
        if (!track.positioned)
            return true;
    }
}

// One step towards `need` more samples of a track: silence it owes, the
// samples waiting behind it, or one more packet.
bool AudioExtraction::advance(Track &track, int64_t need)
{
    if (track.pendingSilence > 0) {
        const int64_t dropped = std::min(track.toDrop, track.pendingSilence);
        track.toDrop -= dropped;
        track.pendingSilence -= dropped;
        const int64_t n = std::min<int64_t>(track.pendingSilence, std::clamp<int64_t>(need, 1, 4096));
        if (n > 0) {
            std::vector<int16_t> zeros(static_cast<size_t>(n) * track.channels, 0);
            void *planes[1] = { zeros.data() };
            if (av_audio_fifo_write(track.fifo, planes, static_cast<int>(n)) < n)
                return false;
            track.pendingSilence -= n;
        }
        if (track.pendingSilence == 0 && track.held.empty() && track.segment >= track.segments.size())
            track.finished = true;
        return true;
    }
    if (!track.held.empty()) {
        std::vector<int16_t> waiting;
        waiting.swap(track.held);
        return place(track, waiting.data(), static_cast<int64_t>(waiting.size()) / track.channels,
            track.heldPosition);
    }
    if (track.decoderEnd) {
        // The media ran out before the edits did: the rest of the track is
        // silence, as long as the edits say.
        int64_t rest = 0;
        for (size_t s = track.segment; s < track.segments.size(); ++s) {
            const int64_t left = track.segments[s].length - (s == track.segment ? track.doneInSegment : 0);
            if (track.segments[s].length == kOpenEnded || left > kOpenEnded - rest) {
                rest = 0;
                break;
            }
            rest += left;
        }
        track.segment = track.segments.size();
        track.pendingSilence = rest;
        if (rest == 0)
            track.finished = true;
        return true;
    }
    if (track.inputEnd) {
        if (!decodeInto(track, nullptr))
            return false;
        // Unless an edit sent the track back for more.
        if (track.inputEnd)
            track.decoderEnd = true;
        return true;
    }
    const int err = av_read_frame(track.input, track.packet);
    if (err < 0) {
        // End of file, or a file that cannot be read further: what was read
        // is the sound.
        track.inputEnd = true;
        return true;
    }
    bool ok = true;
    if (track.packet->stream_index == track.streamIndex)
        ok = decodeInto(track, track.packet);
    av_packet_unref(track.packet);
    return ok;
}

int64_t AudioExtraction::fill(uint8_t *dst, int64_t frames, bool *complete)
{
    *complete = false;
    for (Track *t : m_tracks)
        while (!t->finished && av_audio_fifo_size(t->fifo) < frames)
            if (!advance(*t, frames - av_audio_fifo_size(t->fifo)))
                return -1;

    bool allEnded = true;
    int64_t available = 0;
    for (Track *t : m_tracks) {
        allEnded = allEnded && t->finished;
        available = std::max<int64_t>(available, av_audio_fifo_size(t->fifo));
    }
    const int64_t count = allEnded ? std::min(frames, available) : frames;

    // Tracks side by side; a track that ended early gives silence.
    int firstChannel = 0;
    std::vector<int16_t> samples;
    for (Track *t : m_tracks) {
        samples.assign(static_cast<size_t>(count) * t->channels, 0);
        void *planes[1] = { samples.data() };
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
