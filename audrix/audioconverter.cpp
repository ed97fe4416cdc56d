/*
 * Decodes the selected audio streams of a file and gives each a writer of its own. BuildGraph
 * creates a CSampleGrabberCallBack per selected stream, and the graph calls its OnFrame with
 * decoded frames, which go to the writer as they are or as interleaved 16- or 24-bit PCM made by
 * convertFrame. The source, the output path and the stream list must be set before BuildGraph
 * reads them. DestroyGraph stops the graph first, then closes the writers and raises the first
 * close error.
 */
#include "audioconverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#define TV_MODULE "AudioConverter"

namespace
{

// One channel's samples into interleaved little-endian output of 2 or 3
// bytes a sample; `conv` gives the sample as a signed value of that width.
template <typename T, typename Conv>
void convertChannel(const T *src, int stride, int count, uint8_t *out, int outStride, int bytes, Conv conv)
{
    for (int i = 0; i < count; ++i, src += stride, out += outStride) {
        // Going through uint32_t keeps the two's complement bytes of a negative sample: -2 at 16
        // bits is stored as FE FF.
        const auto v = static_cast<uint32_t>(conv(*src));
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
        if (bytes == 3)
            out[2] = uint8_t(v >> 16);
    }
}

// Rounded and clipped as FFmpeg's own sample conversion does.
template <typename F> int32_t fromFloat(F x, int bits)
{
    // Full scale 1.0 becomes 8388608, one above the largest 24-bit value, so it is clipped to
    // 8388607; -1.0 fits exactly. At 16 bits the same happens at 32768.
    if (bits == 24)
        return static_cast<int32_t>(std::clamp<long>(std::lrint(x * F(8388608)), -8388608, 8388607));
    return static_cast<int32_t>(std::clamp<long>(std::lrint(x * F(32768)), -32768, 32767));
}

void convertFrame(const AVFrame *f, int first, int count, int bits, uint8_t *out)
{
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const int channels = f->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int bytes = bits / 8;
    const int outStride = channels * bytes;
    for (int c = 0; c < channels; ++c) {
        const uint8_t *base = f->extended_data[planar ? c : 0];
        // Planar audio has one plane per channel, packed audio one plane for all. For channel 1 of
        // stereo with first = 10, planar starts at index 10 with stride 1, packed at 10 * 2 + 1 =
        // 21 with stride 2.
        const size_t index = planar ? size_t(first) : size_t(first) * channels + c;
        const int stride = planar ? 1 : channels;
        uint8_t *o = out + size_t(c) * bytes;
        switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8:
            // Unsigned 8-bit samples are centred on 128, so 255 becomes 127 << 8 = 32512 at 16
            // bits.
            convertChannel(base + index, stride, count, o, outStride, bytes,
                [bits](uint8_t v) { return (int32_t(v) - 128) << (bits - 8); });
            break;
        case AV_SAMPLE_FMT_S16:
            convertChannel(reinterpret_cast<const int16_t *>(base) + index, stride, count, o, outStride, bytes,
                [bits](int16_t v) { return int32_t(v) * (bits == 24 ? 256 : 1); });
            break;
        case AV_SAMPLE_FMT_S32:
            // Keeps the top bits and drops the rest without rounding: 0x12345678 becomes 0x123456
            // at 24 bits.
            convertChannel(reinterpret_cast<const int32_t *>(base) + index, stride, count, o, outStride, bytes,
                [bits](int32_t v) { return v >> (32 - bits); });
            break;
        case AV_SAMPLE_FMT_S64:
            convertChannel(reinterpret_cast<const int64_t *>(base) + index, stride, count, o, outStride, bytes,
                [bits](int64_t v) { return static_cast<int32_t>(v >> (64 - bits)); });
            break;
        case AV_SAMPLE_FMT_FLT:
            convertChannel(reinterpret_cast<const float *>(base) + index, stride, count, o, outStride, bytes,
                [bits](float v) { return fromFloat(v, bits); });
            break;
        case AV_SAMPLE_FMT_DBL:
            convertChannel(reinterpret_cast<const double *>(base) + index, stride, count, o, outStride, bytes,
                [bits](double v) { return fromFloat(v, bits); });
            break;
        default:
            for (int i = 0; i < count; ++i)
                std::memset(o + size_t(i) * outStride, 0, size_t(bytes)); // left silent
            break;
        }
    }
}

} // namespace

CSampleGrabberCallBack::CSampleGrabberCallBack() = default;

CSampleGrabberCallBack::~CSampleGrabberCallBack() = default;

void CSampleGrabberCallBack::SetWriter(std::unique_ptr<CWriter> writer)
{
    m_writer = std::move(writer);
}

int CSampleGrabberCallBack::OnFrame(AVFrame *frame, int first, int count, int64_t time)
{
    // Stored even when there is no writer. It is atomic because the thread that reports progress
    // reads it while a graph thread runs this method.
    m_lastTime = time;
    if (!m_writer)
        return 0;
    const int channels = frame->ch_layout.nb_channels;
    if (m_writer->TakesDecoded(frame->format, channels)) {
        m_writer->WriteDecoded(frame->extended_data, frame->format, first, count);
        return 0;
    }
    m_buffer.resize(static_cast<size_t>(count) * channels * (m_bits / 8));
    convertFrame(frame, first, count, m_bits, m_buffer.data());
    // Write failures are kept by the writer and reported when it closes.
    m_writer->Write(m_buffer.data(), static_cast<int64_t>(m_buffer.size()), time / 10000000);
    return 0;
}

int CSampleGrabberCallBack::OnEnd()
{
    CloseWriter();
    return 0;
}

uint32_t CSampleGrabberCallBack::CloseWriter()
{
    // Reached at stream end and again from DestroyGraph; the flag lets the writer close once and
    // the second call repeat the first answer. The fields need no lock because DestroyGraph has
    // joined the graph's threads by then.
    if (!m_closed) {
        m_closed = true;
        m_closeResult = m_writer ? m_writer->Close() : WR_OK;
    }
    return m_closeResult;
}

// ---------------------------------------------------------------------------

CAudioConverter::CAudioConverter() = default;

CAudioConverter::~CAudioConverter()
{
    // Branch threads are gone before the sinks they fed.
    if (m_graph)
        m_graph->Stop();
    // The base class owns m_graph and would destroy it only after m_callbacks, whose sinks the
    // graph points to.
    m_graph.reset();
}

void CAudioConverter::ConfigureDecoder(AVCodecContext *decoder)
{
    // Every channel stays discrete: nothing is mixed down.
    decoder->thread_count = 1;
}

int CAudioConverter::OutputBits(const AVCodecContext *decoder)
{
    return (decoder->bits_per_raw_sample > 16 || decoder->bits_per_coded_sample > 16) ? 24 : 16;
}

// Number 1 keeps the path unchanged. With n = 2, "out.d/song.wav" becomes "out.d/song(2).wav"; in
// "out.d/song" the last dot belongs to the folder, so the mark goes at the end.
std::string CAudioConverter::GetStreamOutputPath(const std::string &path, int n)
{
    if (n <= 1)
        return path;
    // Appended piece by piece: gcc 12 warns wrongly about "(" + text.
    std::string mark = "(";
    mark += std::to_string(n);
    mark += ')';
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + mark;
    return path.substr(0, dot) + mark + path.substr(dot);
}

bool CAudioConverter::ParseStreamOptions(const std::vector<std::string> &options)
{
    for (const std::string &entry : options) {
        const std::string lower = ToLower(entry);
        if (lower.rfind("/c:", 0) != 0 && lower.rfind("-c:", 0) != 0)
            return false;
        const std::string rest = entry.substr(3);
        size_t begin = 0;
        for (;;) {
            const size_t comma = rest.find(',', begin);
            const int64_t v = ReadNumber(rest.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
            // ReadNumber gives 0 for text that does not start with a number, and 0 ends the entry:
            // "/c:1,x,3" adds only stream 1.
            if (v == 0)
                break;
            m_streams.push_back(static_cast<int>(v));
            if (comma == std::string::npos)
                break;
            begin = comma + 1;
        }
    }
    return true;
}

void CAudioConverter::SetSource(const std::string &input, const std::string &frameRate, const std::string &dbType)
{
    if (!FileExists(input))
        ThrowIfKind(TV_E_FILE_NOT_FOUND, {}, TV_HERE);
    m_frameRate = frameRate;
    m_dbType = dbType;
    ThrowIfFailed(m_graph->RenderFile(input), {}, TV_HERE);
}

void CAudioConverter::BuildGraph()
{
    std::vector<int> audio;
    std::vector<int> video;
    ThrowIfFailed(m_graph->FindRenderers(&audio, &video), {}, TV_HERE);
    if (audio.empty())
        ThrowIfKind(TV_E_NO_AUDIO, {}, TV_HERE);
    for (int v : video)
        ThrowIfFailed(m_graph->TerminateBranch(v), {}, TV_HERE);
    int selected = 0;
    for (size_t i = 0; i < audio.size(); ++i) {
        // Counts the decodable audio streams from 1, not the container's streams: with audio at
        // container indexes 0 and 3, "/c:2" picks index 3.
        const int n = static_cast<int>(i) + 1;
        if (!m_streams.empty() && std::find(m_streams.begin(), m_streams.end(), n) == m_streams.end()) {
            ThrowIfFailed(m_graph->TerminateBranch(audio[i]), {}, TV_HERE);
            continue;
        }
        // The graph keeps a plain pointer to this sink, so m_callbacks must hold it until the
        // graph is gone; growing the vector moves the owners, not the sinks.
        m_callbacks.push_back(std::make_unique<CSampleGrabberCallBack>());
        CSampleGrabberCallBack *cb = m_callbacks.back().get();
        ThrowIfFailed(m_graph->ConnectDecoder(audio[i], cb, &ConfigureDecoder), {}, TV_HERE);
        const AVCodecContext *dec = m_graph->Decoder(audio[i]);
        const int bits = OutputBits(dec);
        cb->SetBits(bits);

        std::unique_ptr<CWriter> writer = CreateWriter();
        if (!writer)
            ThrowIfFailed(E_OUTOFMEMORY, {}, TV_HERE);
        MediaType mt;
        mt.format.channels = dec->ch_layout.nb_channels;
        mt.format.bitsPerSample = bits;
        mt.format.samplesPerSec = dec->sample_rate;
        if (!writer->SetFormat(mt.format, m_frameRate, m_dbType))
            ThrowIfKind(TV_E_FORMAT_REFUSED, {}, TV_HERE);
        writer->SetOutputPath(GetStreamOutputPath(m_output, n));
        const uint32_t r = writer->Init(&mt);
        if (r != WR_OK) {
            DeleteWriter(std::move(writer));
            ThrowIfKind(r == WR_NO_MEDIA_TYPE ? TV_E_UNSUPPORTED_TYPE : TV_E_WRITER_INIT, {}, TV_HERE);
        }
        cb->SetWriter(std::move(writer));
        m_callback = cb;
        ++selected;
    }
    // A stream list that names no stream of the file would end as a
    // success with nothing written.
    if (selected == 0)
        ThrowIfKind(TV_E_NO_STREAM_SELECTED, {}, TV_HERE);
}

void CAudioConverter::DestroyGraph()
{
    // Joins the graph's threads, so no OnFrame can reach a writer that is being closed below.
    CConverter::DestroyGraph();
    std::optional<CTVException> first;
    for (auto &cb : m_callbacks) {
        // The remaining writers are still closed after one fails. An answer other than WR_OK can
        // only come from a writer, so Writer() is not null below.
        const uint32_t r = cb->CloseWriter();
        if (r != WR_OK && !first)
            first = cb->Writer()->Failure(r, "WavWriter:Close");
    }
    m_callback = nullptr;
    m_callbacks.clear();
    if (first)
        throw *first;
}

int64_t CAudioConverter::GetCurrentPosition()
{
    if (m_callback) {
        const int64_t t = m_callback->GetLastSampleTime();
        // -1 means that no frame has reached the sink yet. The sink's time is preferred because
        // the graph's own position is set when a frame is decoded, which can run ahead by a full
        // ring of frames.
        if (t != -1)
            return t;
    }
    return CConverter::GetCurrentPosition();
}

#undef TV_MODULE
