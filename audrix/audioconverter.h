#pragma once

// Audio extraction: every selected audio stream of a Windows Media file is
// decoded (24-bit where the source has more than 16 bits, all channels
// kept) and handed to a writer of its own; other streams are left unread.

#include "converter.h"
#include "wavwriter.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

extern "C" {
struct AVCodecContext;
}

// Hands one stream's decoded samples, as interleaved little-endian PCM, to
// the stream's writer.
class CSampleGrabberCallBack : public CGraphSink
{
public:
    CSampleGrabberCallBack();
    ~CSampleGrabberCallBack() override;

    // Width of the samples handed to the writer, 16 or 24.
    void SetBits(int bits) { m_bits = bits; }
    void SetWriter(std::unique_ptr<CWriter> writer);
    CWriter *Writer() const { return m_writer.get(); }
    int OnFrame(AVFrame *frame, int first, int count, int64_t time) override;
    // The stream has ended: its writer closes at once, beside the streams
    // still running, and keeps its answer for CloseWriter.
    int OnEnd() override;
    int64_t GetLastSampleTime() const { return m_lastTime.load(); }
    // Closes the writer unless its stream did; its answer (0 when there is none).
    uint32_t CloseWriter();

private:
    bool m_closed = false;
    uint32_t m_closeResult = 0;
    int m_bits = 16;
    std::unique_ptr<CWriter> m_writer;
    std::atomic<int64_t> m_lastTime { -1 };
    std::vector<uint8_t> m_buffer;
};

class CAudioConverter : public CConverter
{
public:
    CAudioConverter();
    ~CAudioConverter() override;

    void BuildGraph() override;
    void DestroyGraph() override;
    int64_t GetCurrentPosition() override;
    virtual std::unique_ptr<CWriter> CreateWriter() = 0;
    virtual void DeleteWriter(std::unique_ptr<CWriter> writer) { writer.reset(); }

    void SetSource(const std::string &input, const std::string &frameRate, const std::string &dbType);
    void SetOutput(const std::string &output) { m_output = output; }
    // Entries "/c:" or "-c:" with comma-separated 1-based stream numbers.
    bool ParseStreamOptions(const std::vector<std::string> &options);
    const std::vector<int> &StreamNumbers() const { return m_streams; }

    static void ConfigureDecoder(AVCodecContext *decoder);
    // Sample width handed to the writer: 24 for sources of more than 16 bits.
    static int OutputBits(const AVCodecContext *decoder);
    static std::string GetStreamOutputPath(const std::string &path, int n);

private:
    CSampleGrabberCallBack *m_callback = nullptr;
    std::vector<std::unique_ptr<CSampleGrabberCallBack>> m_callbacks;
    std::vector<int> m_streams;
    std::string m_output;
    std::string m_frameRate;
    std::string m_dbType;
};

class CWavConverter : public CAudioConverter
{
};
