#pragma once

// The writers of one extracted audio stream: raw big-endian 16-bit 48 kHz
// audio, its frame index (".idx", one entry per video frame of the clip's
// rate, samples per frame from a cadence table by database type) and its
// clip descriptor (".krv"). Index and descriptor formats are the clip
// database's (common/clipdb).

#include "dshow.h"

#include <clipdb/mediaidx.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SwrContext;

// What the decoder hands over: interleaved little-endian PCM.
struct WaveFormat {
    int channels = 0;
    int bitsPerSample = 0;
    int samplesPerSec = 0;
};

struct MediaType {
    WaveFormat format;
};

// Result codes of the writer operations (not HRESULTs).
enum : uint32_t {
    WR_OK = 0,
    WR_OPEN_FAILED = 0x80000001,
    WR_WRITE_FAILED = 0x80000002,
    WR_SEEK_FAILED = 0x80000003,
    WR_FINISH_FAILED = 0x80000004,
    WR_NO_MEDIA_TYPE = 0x80000005,
    WR_RESAMPLER_FAILED = 0x80000006,
    WR_NO_FRAMES = 0x80000007,
    WR_DESCRIPTOR_FAILED = 0xFFFFFFFF,
};

enum : uint32_t { WR_PROP_OUTPUT_PATH = 0x10001, WR_PROP_WAV_TEXTS = 0x20000 };

class CWriter
{
public:
    CWriter();
    virtual ~CWriter();
    CWriter(const CWriter &) = delete;
    CWriter &operator=(const CWriter &) = delete;

    virtual uint32_t Init(const MediaType *mediaType);
    // `data` may be changed in place.
    virtual uint32_t Write(uint8_t *data, int64_t length, int64_t seconds) = 0;
    // Whether the writer takes samples as the decoder made them (FFmpeg
    // sample format `format`, `channels` channels) through WriteDecoded,
    // rather than interleaved PCM of the stream's width through Write.
    virtual bool TakesDecoded(int format, int channels) const;
    // Samples [first, first + count) of `planes` (one per channel, or one
    // interleaved plane), in the format TakesDecoded accepted.
    virtual uint32_t WriteDecoded(const uint8_t *const *planes, int format, int first, int count);
    // Never throws: the job turns the answer into its failure (Failure).
    virtual uint32_t Close();
    virtual bool IsMediaTypeValid(const MediaType *mediaType) const;
    virtual void SetProperty(uint32_t, int32_t) {}
    virtual void SetTextProperty(uint32_t code, const std::string &text);
    virtual void SetProperty64(uint32_t, int64_t) {}
    virtual int32_t GetProperty(uint32_t) const { return 0; }
    virtual std::string GetTextProperty(uint32_t code) const;
    virtual uint32_t GetProperty64(uint32_t, int64_t *) const { return 0; }

    bool SetFormat(const WaveFormat &format, const std::string &frameRate, const std::string &dbType);
    void SetOutputPath(const std::string &path);
    uint32_t OpenFiles();
    uint32_t WriteData(const uint8_t *data, size_t count);
    // Appends 16-bit samples swapped to big-endian.
    uint32_t WriteSwapped(const uint8_t *data, size_t count);
    uint32_t FlushData();
    uint32_t SeekData(int64_t offset, int origin);
    uint32_t FinishFiles();

    // The exception a failed Init or Close answer stands for.
    CTVException Failure(uint32_t code, const std::string &location) const;

    const std::string &OutputPath() const { return m_outputPath; }
    const std::string &IndexPath() const { return m_indexPath; }
    const std::string &DescriptorPath() const { return m_descriptorPath; }

protected:
    // Keeps the first failure of the run with its system or FFmpeg code.
    void noteFailure(uint32_t code, int sysError, int avError = 0);

    int m_indexFd = -1;
    int m_audioFd = -1;
    // Ends of what this run wrote: the files are cut there when they close.
    int64_t m_audioEnd = 0;
    int64_t m_indexEnd = 0;
    std::string m_outputPath;
    std::string m_indexPath;
    std::string m_descriptorPath;
    std::string m_frameRate = "23.98";
    std::string m_dbType;
    std::optional<MediaType> m_mediaType;
    int m_channels = 0;
    int m_bits = 0;
    int m_rate = 0;
    // The audio on its way to the file. Grown without clearing: every byte
    // handed out is written before it counts.
    class Buffer
    {
    public:
        size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        const uint8_t *data() const { return m_data.get(); }
        // Room for `n` more bytes at the end; its contents are undefined.
        uint8_t *grow(size_t n);
        void truncate(size_t size) { m_size = size; }
        void clear() { m_size = 0; }

    private:
        std::unique_ptr<uint8_t[]> m_data;
        size_t m_size = 0;
        size_t m_capacity = 0;
    };
    Buffer m_audioBuffer;
    uint32_t m_firstFailure = WR_OK;
    int m_sysError = 0;
    int m_avError = 0;
};

// The cadence: samples at 48 kHz that index entry n covers; 0 for a frame
// rate outside the table.
int samplesPerFrame(const std::string &dbType, const std::string &frameRate, uint32_t n);
// True for the frame-rate texts of the cadence table.
bool isKnownFrameRate(const std::string &frameRate);

struct FrameRateInfo {
    uint16_t rate = 0;
    uint16_t scale = 1;
    int fps = 1;
};
FrameRateInfo frameRateInfo(const std::string &frameRate);

class CWavWriter : public CWriter
{
public:
    CWavWriter();
    ~CWavWriter() override;

    uint32_t Init(const MediaType *mediaType) override;
    uint32_t Write(uint8_t *data, int64_t length, int64_t seconds) override;
    // Streams that need resampling take the decoder's samples as they are:
    // they are filtered at full precision and rounded to 16 bits once.
    bool TakesDecoded(int format, int channels) const override;
    uint32_t WriteDecoded(const uint8_t *const *planes, int format, int first, int count) override;
    uint32_t Close() override;
    void SetTextProperty(uint32_t code, const std::string &text) override;
    int32_t GetProperty(uint32_t) const override { return 0; }
    std::string GetTextProperty(uint32_t code) const override;

    void WriteIndexHeader();
    uint32_t FramesIndexed() const { return m_framesIndexed; }
    uint64_t BytesWritten() const { return m_bytesWritten; }

private:
    // Write (swapped to big-endian) and index of 16-bit little-endian samples.
    uint32_t writeSamples(uint8_t *data, int64_t length);
    // Counts and indexes `length` bytes of 48 kHz audio.
    void indexBytes(uint64_t length);
    // Resamples `count` samples of `format` (none and `flush` to drain the
    // filter) into the write buffer, big-endian, and indexes them.
    uint32_t resample(const uint8_t *const *in, int format, int count, bool flush);
    bool makeResampler(int format);
    bool writeDescriptor(uint32_t audioFrames);
    void addEntry();
    void flushEntries();

    MediaIndexHeader m_header;
    MediaIndexEntry m_entry;
    uint64_t m_bytesWritten = 0;
    uint32_t m_framesIndexed = 0;
    uint64_t m_nextOffset = 0;
    uint64_t m_remainder = 0;
    int m_fps = 0;
    SwrContext *m_swr = nullptr;
    int m_swrFormat = -1; // the resampler's input sample format
    bool m_swrFailed = false;
    std::vector<uint8_t> m_pendingEntries;
    uint32_t m_pendingFirst = 0;
};
