#pragma once

// The sound of one movie as one stream of big-endian signed 16-bit PCM at a
// chosen rate: every sound track decoded on its own demuxer (so video
// reading is not disturbed, and each track can go back for an edit that
// replays its media), resampled, laid on the movie's timeline by its edit
// list, and its channels laid side by side, each kept discrete.

#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVFrame;
struct MovieTiming;

class AudioExtraction
{
public:
    AudioExtraction() = default;
    ~AudioExtraction();
    AudioExtraction(const AudioExtraction &) = delete;
    AudioExtraction &operator=(const AudioExtraction &) = delete;

    // Opens the decoders of the movie's sound tracks. With the movie's
    // timing, each track is placed by its own edits (empty edits are
    // silence); without it, by FFmpeg's time stamps. False when the movie
    // has no decodable sound.
    bool begin(const char *url, const MovieTiming *timing);
    // Output at `sampleRate`, starting `startSeconds` into the movie.
    bool configure(double sampleRate, double startSeconds);

    int channels() const { return m_channels; }
    int bytesPerFrame() const { return m_channels * 2; }

    // Fills `dst` with up to `frames` sample frames; returns the number given
    // (-1 on error) and sets `complete` once the sound has ended.
    int64_t fill(uint8_t *dst, int64_t frames, bool *complete);

    // Most channels a movie may bring, bounding the block size.
    static constexpr int kMaxChannels = 256;

private:
    struct Track;
    bool advance(Track &track, int64_t need);
    bool decodeInto(Track &track, const AVPacket *packet);
    bool queue(Track &track, const AVFrame *frame);
    bool drainResampler(Track &track);
    bool place(Track &track, const int16_t *samples, int64_t count, int64_t firstPosition);
    bool keep(Track &track, const int16_t *samples, int64_t count);
    bool seekMedia(Track &track, int64_t position);

    AVFrame *m_frame = nullptr;
    std::vector<Track *> m_tracks;
    int m_channels = 0;
    double m_rate = 0.0;
};
