#pragma once

// The sound of one movie as one stream of big-endian signed 16-bit PCM at a
// chosen rate: every sound track decoded on its own demuxer (so video
// reading is not disturbed), resampled, and its channels laid side by side,
// each kept discrete.

#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVFrame;

class AudioExtraction
{
public:
    AudioExtraction() = default;
    ~AudioExtraction();
    AudioExtraction(const AudioExtraction &) = delete;
    AudioExtraction &operator=(const AudioExtraction &) = delete;

    // Opens the movie again and the decoders of its sound tracks. False when
    // the movie has no decodable sound.
    bool begin(const char *url);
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
    bool pump();
    bool decodeInto(Track &track, const AVPacket *packet);
    bool queue(Track &track, const AVFrame *frame);
    bool drainResampler(Track &track);
    bool store(Track &track, int16_t *samples, int count);

    AVFormatContext *m_input = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    std::vector<Track *> m_tracks;
    int m_channels = 0;
    double m_rate = 0.0;
    double m_start = 0.0;
    bool m_inputEnd = false;
};
