/*
 * Supplies the converters with a media graph built on FFmpeg, with CTVException and its texts, and
 * with small text, time and path helpers. A graph is used in order: RenderFile, FindRenderers,
 * ConnectDecoder or TerminateBranch per stream, SetPositions if a range is wanted, Run, WaitDone,
 * Stop. Run either reads and decodes the branches on one thread, or gives each branch a decoder
 * thread and a sink thread joined by a ring of frames. In both modes feed decodes packets and
 * deliver trims to the range. The first error is kept in m_error, ends the threads through m_abort
 * and comes back from Stop.
 */
#include "dshow.h"

#include "streaminfo/streaminfo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#define TV_MODULE "DShow"

namespace
{

// The texts the platform gave for the result codes the converters raise.
const char *knownResultText(HRESULT hr)
{
    switch (hr) {
    case E_NOTIMPL:
        return "Not implemented";
    case E_POINTER:
        return "Invalid pointer";
    case E_FAIL:
        return "Unspecified error";
    case E_UNEXPECTED:
        return "Catastrophic failure";
    case E_OUTOFMEMORY:
        return "Not enough memory resources are available to complete this operation.";
    case E_INVALIDARG:
        return "The parameter is incorrect.";
    case DISP_E_PARAMNOTFOUND:
        return "Parameter not found.";
    default:
        return nullptr;
    }
}

// Fixed texts come first, then FFmpeg's text for its own negative codes, then the dispatch range:
// 0x80040201 gives "IDispatch error #1".
std::string resultText(HRESULT hr)
{
    if (const char *t = knownResultText(hr))
        return t;
    char buf[256];
    if (av_strerror(hr, buf, sizeof buf) == 0)
        return buf;
    const auto u = static_cast<uint32_t>(hr);
    if (u >= 0x80040201u && u <= 0x8004FFFFu)
        return "IDispatch error #" + std::to_string(u - 0x80040200u);
    std::snprintf(buf, sizeof buf, "Unknown error 0x%0" PRIX32, u);
    return buf;
}

} // namespace

CTVException::CTVException(uint32_t kind, int32_t code, std::string first, std::string location)
    : m_kind(kind)
    , m_code(code)
    , m_first(std::move(first))
    , m_location(std::move(location))
{
}

std::string CTVException::GetText(int) const
{
    switch (m_kind) {
    case TV_E_HRESULT:
        return resultText(m_code);
    case TV_E_SYSTEM: {
        char buf[256] = {};
        // This strerror_r returns the text, which need not be in buf, so its result is used rather
        // than buf.
        const char *t = strerror_r(m_code, buf, sizeof buf);
        return t && *t ? std::string(t) : std::string("Unknown System Error");
    }
    case TV_E_NO_VIDEO_DEVICE:
        return "Error : Cannot find video capture device.";
    case TV_E_NO_AUDIO_DEVICE:
        return "Error : Cannot find audio capture device.";
    case TV_E_VIDEO_DEVICE:
        return "Error : unspecified video capture device.";
    case TV_E_AUDIO_DEVICE:
        return "Error : unspecified audio capture device.";
    case TV_E_NO_GRAPH:
        return "Error : Filter Graph has not been initialized, please call InitCaptureGraph first";
    case TV_E_FILE_NOT_FOUND:
        return "Error : File not found.";
    case TV_E_VIDEO_PIN:
        return "Error : profile error, can not connect video pin.";
    case TV_E_NO_AUDIO:
        return "Error : cannot play specified file, maybe relevant codecs has not installed.";
    case TV_E_WRITER_INIT:
        return "Error : Initialize Writer Failed.";
    case TV_E_UNSUPPORTED_TYPE:
        return "Error : Unsupported Media Type!";
    case TV_E_INVALID_TYPE:
        return "Error : Invalid Media Type!";
    case TV_E_FORMAT_REFUSED:
        return "Error : Media file type may be not supported.";
    case TV_E_NO_SYSTEM_PROFILES:
        return "Error : system profiles cannot be listed on this system.";
    case TV_E_NO_PROFILE_EDITOR:
        return "Error : the profile editor is not available on this system.";
    case TV_E_NO_STREAM_SELECTED:
        return "Error : the stream list selects no audio stream.";
    case TV_E_BAD_OPTION:
        return "Error : invalid option.";
    case TV_E_BAD_FRAME_RATE:
        return "Error : unsupported frame rate.";
    default:
        return "Error : unknown error.";
    }
}

void ThrowIfFailed(HRESULT hr, std::string first, std::string location)
{
    // FFmpeg's error codes are negative, so they count as failed here just like HRESULT failures.
    if (FAILED(hr))
        throw CTVException(TV_E_HRESULT, hr, std::move(first), std::move(location));
}

void ThrowIfWin32Error(int code, std::string first, std::string location)
{
    if (code != 0)
        throw CTVException(TV_E_SYSTEM, code, std::move(first), std::move(location));
}

void ThrowIfKind(uint32_t kind, std::string first, std::string location)
{
    if (kind != 0)
        throw CTVException(kind, 0, std::move(first), std::move(location));
}

std::string IntToText(int32_t value)
{
    return std::to_string(value);
}

// n counts from 0: field 1 of "a,b,c" is "b". Too few separators give an empty text, while field 0
// of a text without separators is the whole text.
std::string GetField(const std::string &text, char separator, int n)
{
    size_t begin = 0;
    for (int i = 0; i < n; ++i) {
        const size_t p = text.find(separator, begin);
        if (p == std::string::npos)
            return {};
        begin = p + 1;
    }
    const size_t end = text.find(separator, begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string AfterFirst(const std::string &text, char separator)
{
    const size_t p = text.find(separator);
    return p == std::string::npos ? std::string() : text.substr(p + 1);
}

std::string ToLower(std::string s)
{
    // The cast matters: std::tolower is undefined for most negative values, which bytes above 127
    // have where char is signed.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ToUpper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

int FindNoCase(const std::string &text, const std::string &key)
{
    const size_t p = ToLower(text).find(ToLower(key));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

std::string Trim(const std::string &s)
{
    const char *ws = " \t\r\n\v\f";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos)
        return {};
    const size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

int64_t ReadNumber(const std::string &text)
{
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would turn a good
    // number into 0. "12x" gives 12; text without a number gives 0 too.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : static_cast<int64_t>(v);
}

std::string FormatDuration(uint32_t ms)
{
    // Rounds to the nearest second, widened first so that adding 500 cannot wrap. 90061500 ms
    // gives 90062 s, shown as "1 days 01:01:02".
    const uint64_t secs = (static_cast<uint64_t>(ms) + 500) / 1000;
    const uint64_t days = secs / 86400;
    const uint64_t rest = secs % 86400;
    char buf[64];
    if (days == 0)
        std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(rest / 3600), unsigned(rest / 60 % 60),
            unsigned(rest % 60));
    else
        std::snprintf(buf, sizeof buf, "%u days %02u:%02u:%02u", unsigned(days), unsigned(rest / 3600),
            unsigned(rest / 60 % 60), unsigned(rest % 60));
    return buf;
}

uint32_t TickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cut to 32 bits wraps about every 49.7 days, so tick values are only good for differences
    // taken as unsigned numbers.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint32_t TicksSince(uint32_t start)
{
    return TickCount() - start;
}

std::string GetProgramFolder()
{
    static std::string cache;
    // A failed lookup leaves the cache empty, so the next call tries again.
    if (cache.empty()) {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec)
            cache = exe.parent_path().string() + "/";
    }
    return cache;
}

std::string MakeAbsolutePath(const std::string &path)
{
    if (path.empty())
        return {};
    std::error_code ec;
    const auto abs = std::filesystem::absolute(path, ec);
    if (ec)
        return {};
    // Works on the text alone: "." and ".." are folded, symbolic links are not followed, and the
    // file need not exist.
    return abs.lexically_normal().string();
}

bool FileExists(const std::string &path)
{
    struct stat st;
    // True for folders as well as files.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

void ShutdownComputer()
{
    std::string reason;
    if (!RequestPowerOff(&reason)) {
        // Standard output carries the job lines; this goes beside them.
        std::fprintf(stderr, "Audrix: the system did not power off: %s\n", reason.c_str());
        std::fflush(stderr);
    }
}

// ---------------------------------------------------------------------------

struct CMediaGraph::Branch {
    int stream = -1;
    AVStream *st = nullptr;
    AVCodecContext *dec = nullptr;
    // Not owned; the sink must outlive the graph's threads.
    CGraphSink *sink = nullptr;
    bool audio = false;
    // Position of the next audio frame, in samples from the file's start; INT64_MIN until the
    // first frame sets it.
    int64_t nextSample = INT64_MIN;
    // No more packets are wanted. With threads, the sink may still have frames to take when this
    // turns true.
    std::atomic<bool> finished { false };
    bool endCalled = false;
    AVFrame *frame = nullptr;
    // Threaded branches only: the branch's own demuxer (or the graph's
    // for the first branch), read and decoded on `thread`, while the sink
    // takes the decoded frames on `sinkThread`.
    AVFormatContext *input = nullptr;
    // False for the branch that borrows m_fmt, which the graph itself closes.
    bool ownsInput = false;
    std::thread thread;
    std::thread sinkThread;
    // Frames between the two threads: a ring of `kRing` slots, `size` of
    // them filled from `head` on. A slot stays counted until the sink is
    // done with its frame.
    struct Slot {
        AVFrame *frame = nullptr;
        int first = 0;
        int count = 0;
        int64_t time = 0;
    };
    std::vector<Slot> ring;
    // From here on, head, size, decoded and the two wait flags are guarded by m. The wait flags
    // let each side skip the notification when the other is not asleep.
    size_t head = 0;
    size_t size = 0;
    bool decoded = false; // the decoder will hand over nothing more
    bool decoderWaits = false;
    bool sinkWaits = false;
    std::mutex m;
    std::condition_variable decoderCv;
    std::condition_variable sinkCv;
};

namespace
{
constexpr int64_t kTimeUnits = 10000000;
// Frames in flight between a branch's decoder and its sink. Each side
// sleeps only until the other has moved a batch, so that the threads wake
// each other once every few dozen frames rather than for every frame.
constexpr size_t kRing = 128;
constexpr size_t kBatch = 32;
} // namespace

CMediaGraph::CMediaGraph() = default;

CMediaGraph::~CMediaGraph()
{
    // Threads must be joined before the frames, decoders and inputs they use are freed.
    Stop();
    for (auto &b : m_branches) {
        if (b->input && b->ownsInput)
            avformat_close_input(&b->input);
        for (auto &slot : b->ring)
            av_frame_free(&slot.frame);
        av_frame_free(&b->frame);
        avcodec_free_context(&b->dec);
    }
    if (m_fmt)
        avformat_close_input(&m_fmt);
}

HRESULT CMediaGraph::RenderFile(const std::string &path)
{
    if (m_fmt)
        return E_UNEXPECTED;
    int r = avformat_open_input(&m_fmt, path.c_str(), nullptr, nullptr);
    if (r < 0)
        return r;
    // Kept because threaded branches after the first open the file again.
    m_path = path;
    // If probing fails, m_fmt stays open and the destructor closes it.
    r = ffProbeStreamInfo(m_fmt);
    return r < 0 ? r : S_OK;
}

HRESULT CMediaGraph::FindRenderers(std::vector<int> *audio, std::vector<int> *video) const
{
    if (!m_fmt)
        return E_UNEXPECTED;
    for (unsigned i = 0; i < m_fmt->nb_streams; ++i) {
        const AVStream *st = m_fmt->streams[i];
        // Cover art shows up as a video stream holding a picture; it is not offered as a renderer.
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        if (!avcodec_find_decoder(st->codecpar->codec_id))
            continue;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && audio)
            audio->push_back(static_cast<int>(i));
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video)
            video->push_back(static_cast<int>(i));
    }
    return S_OK;
}

HRESULT CMediaGraph::TerminateBranch(int stream)
{
    if (!m_fmt || stream < 0 || stream >= static_cast<int>(m_fmt->nb_streams))
        return E_FAIL;
    // The demuxer may then drop the stream's packets; a later ConnectDecoder for the same stream
    // turns them on again.
    m_fmt->streams[stream]->discard = AVDISCARD_ALL;
    return S_OK;
}

HRESULT CMediaGraph::ConnectDecoder(int stream, CGraphSink *sink, void (*configure)(AVCodecContext *))
{
    if (!m_fmt || stream < 0 || stream >= static_cast<int>(m_fmt->nb_streams) || !sink)
        return E_INVALIDARG;
    AVStream *st = m_fmt->streams[stream];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return AVERROR_DECODER_NOT_FOUND;
    auto b = std::make_unique<Branch>();
    b->stream = stream;
    b->st = st;
    b->sink = sink;
    b->audio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    b->dec = avcodec_alloc_context3(codec);
    b->frame = av_frame_alloc();
    // Branch has no destructor that frees these, so the early returns from here on do it by hand.
    if (!b->dec || !b->frame) {
        av_frame_free(&b->frame);
        avcodec_free_context(&b->dec);
        return E_OUTOFMEMORY;
    }
    int r = avcodec_parameters_to_context(b->dec, st->codecpar);
    if (r >= 0) {
        b->dec->pkt_timebase = st->time_base;
        // Must come before avcodec_open2, which is where settings such as the thread count take
        // effect.
        if (configure)
            configure(b->dec);
        r = avcodec_open2(b->dec, codec, nullptr);
    }
    if (r < 0) {
        av_frame_free(&b->frame);
        avcodec_free_context(&b->dec);
        return r;
    }
    st->discard = AVDISCARD_DEFAULT;
    m_branches.push_back(std::move(b));
    return S_OK;
}

AVCodecContext *CMediaGraph::Decoder(int stream) const
{
    for (const auto &b : m_branches)
        if (b->stream == stream)
            return b->dec;
    return nullptr;
}

int64_t CMediaGraph::Duration() const
{
    if (!m_fmt || m_fmt->duration == AV_NOPTS_VALUE || m_fmt->duration <= 0)
        return kNoTime;
    // From microseconds to 100-nanosecond units: 2000000 becomes 20000000 for 2 s.
    return av_rescale(m_fmt->duration, kTimeUnits, AV_TIME_BASE);
}

HRESULT CMediaGraph::SetPositions(int64_t start, int64_t stop)
{
    if (!m_fmt)
        return E_UNEXPECTED;
    // No seek: decoders restart unevenly after one, and sample positions
    // are counted from the first decoded block. Decoding from the beginning
    // and trimming keeps ranges exact to the sample.
    m_start = start;
    m_stop = stop;
    return S_OK;
}

int64_t CMediaGraph::CurrentPosition() const
{
    const int64_t p = m_position.load();
    if (p != kNoTime)
        return p;
    // Before the first audio frame is delivered, the position is the start of the range.
    return m_start > 0 ? m_start : 0;
}

HRESULT CMediaGraph::Run(bool threadedBranches)
{
    if (!m_fmt || m_running)
        return E_UNEXPECTED;
    for (unsigned i = 0; i < m_fmt->nb_streams; ++i) {
        bool used = false;
        for (const auto &b : m_branches)
            used = used || b->stream == static_cast<int>(i);
        if (!used)
            m_fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    m_threaded = threadedBranches;
    if (m_threaded)
        for (auto &b : m_branches) {
            // The slot frames are allocated before a thread exists, so running out of memory can
            // simply return.
            b->ring.resize(kRing);
            for (auto &slot : b->ring)
                if (!(slot.frame = av_frame_alloc()))
                    return E_OUTOFMEMORY;
        }
    m_running = true;
    {
        std::lock_guard<std::mutex> lock(m_doneMutex);
        // Counts what is still to end: one per branch, plus one for the demux thread in
        // single-thread mode. Two branches give 2 or 3. It is set before the threads start because
        // they count it down.
        m_open = static_cast<int>(m_branches.size()) + (m_threaded ? 0 : 1);
    }
    if (m_threaded) {
        // The first branch reads through the graph's own demuxer, already
        // open; the others open one each on their thread.
        if (!m_branches.empty()) {
            Branch *first = m_branches.front().get();
            first->input = m_fmt;
            // Only the first branch reads packets from m_fmt in this mode, so the other branches'
            // streams are switched off in it.
            for (unsigned i = 0; i < m_fmt->nb_streams; ++i)
                if (static_cast<int>(i) != first->stream)
                    m_fmt->streams[i]->discard = AVDISCARD_ALL;
        }
        for (auto &b : m_branches) {
            Branch *raw = b.get();
            raw->thread = std::thread([this, raw] { branchLoop(raw); });
            raw->sinkThread = std::thread([this, raw] { sinkLoop(raw); });
        }
    } else {
        m_demux = std::thread([this] { demuxLoop(); });
    }
    return S_OK;
}

bool CMediaGraph::WaitDone(int ms)
{
    std::unique_lock<std::mutex> lock(m_doneMutex);
    // True when all has ended or an error is stored, false when the time ran out; the predicate
    // also absorbs spurious wake-ups.
    return m_doneCv.wait_for(lock, std::chrono::milliseconds(ms),
        [this] { return m_open == 0 || m_error.load() != S_OK; });
}

HRESULT CMediaGraph::Stop()
{
    // A repeated call, such as the destructor's, only returns the stored result.
    if (!m_running)
        return m_error.load();
    // The flag has to be set before the wake-up, since sleeping threads test it; without the
    // wake-up the joins could wait forever. A run cancelled this way without an error still
    // returns S_OK.
    m_abort = true;
    wakeBranches();
    if (m_demux.joinable())
        m_demux.join();
    for (auto &b : m_branches) {
        if (b->thread.joinable())
            b->thread.join();
        if (b->sinkThread.joinable())
            b->sinkThread.join();
    }
    m_running = false;
    return m_error.load();
}

void CMediaGraph::fail(HRESULT hr)
{
    HRESULT expected = S_OK;
    // Replaces S_OK only, so the first failure is the one reported.
    m_error.compare_exchange_strong(expected, hr);
    m_abort = true;
    wakeBranches();
    std::lock_guard<std::mutex> lock(m_doneMutex);
    m_doneCv.notify_all();
}

void CMediaGraph::wakeBranches()
{
    for (auto &b : m_branches) {
        // Taking the lock closes the gap between a thread's test of m_abort and its sleep, in
        // which a notification would be lost. Callers must therefore not hold b->m, or they would
        // deadlock.
        std::lock_guard<std::mutex> lock(b->m);
        b->decoderCv.notify_all();
        b->sinkCv.notify_all();
    }
}

void CMediaGraph::branchEnded(Branch *b)
{
    if (!b->endCalled) {
        b->endCalled = true;
        b->finished = true;
        // Also runs after an abort, so the sink still gets its end call and can close its output.
        const int r = b->sink->OnEnd();
        if (r < 0)
            fail(r);
    }
}

void CMediaGraph::demuxLoop()
{
    // One reader feeding every branch on this thread.
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        fail(E_OUTOFMEMORY);
    while (pkt && !m_abort) {
        bool allFinished = true;
        // Once all branches are past their stop position, the rest of the file is not read.
        for (const auto &b : m_branches)
            allFinished = allFinished && b->finished;
        if (allFinished)
            break;
        const int r = av_read_frame(m_fmt, pkt);
        if (r == AVERROR(EAGAIN))
            continue;
        if (r == AVERROR_EOF)
            break;
        if (r < 0) {
            fail(r);
            break;
        }
        Branch *target = nullptr;
        for (const auto &b : m_branches)
            if (b->stream == pkt->stream_index)
                target = b.get();
        if (target && !target->finished)
            feed(target, pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    for (auto &b : m_branches) {
        // A null packet drains the frames the decoder still holds.
        if (!m_abort && !b->finished)
            feed(b.get(), nullptr);
        branchEnded(b.get());
        std::lock_guard<std::mutex> lock(m_doneMutex);
        --m_open;
    }
    std::lock_guard<std::mutex> lock(m_doneMutex);
    // The demux thread's own count. The branch counts drop without a notification above because
    // this one follows them.
    --m_open;
    m_doneCv.notify_all();
}

int CMediaGraph::openBranchInput(Branch *b)
{
    if (b->input)
        return 0;
    // Set before opening, so that branchLoop closes the input even when a check below fails.
    b->ownsInput = true;
    int r = avformat_open_input(&b->input, m_path.c_str(), nullptr, nullptr);
    if (r < 0)
        return r;
    r = ffProbeStreamInfo(b->input);
    if (r < 0)
        return r;
    // The same file read again must show the same stream at the same place.
    if (b->input->nb_streams != m_fmt->nb_streams
        || b->input->streams[b->stream]->codecpar->codec_id != b->st->codecpar->codec_id)
        return AVERROR_INVALIDDATA;
    for (unsigned i = 0; i < b->input->nb_streams; ++i)
        b->input->streams[i]->discard = static_cast<int>(i) == b->stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return 0;
}

void CMediaGraph::branchLoop(Branch *b)
{
    AVPacket *pkt = av_packet_alloc();
    int r = pkt ? openBranchInput(b) : E_OUTOFMEMORY;
    if (r < 0)
        fail(r);
    while (r >= 0 && !m_abort) {
        r = av_read_frame(b->input, pkt);
        if (r == AVERROR(EAGAIN)) {
            r = 0;
            continue;
        }
        if (r == AVERROR_EOF) {
            feed(b, nullptr);
            break;
        }
        if (r < 0) {
            fail(r);
            break;
        }
        // A packet of another stream is passed over; otherwise feed's answer decides whether
        // reading goes on.
        const bool more = pkt->stream_index != b->stream || feed(b, pkt);
        av_packet_unref(pkt);
        if (!more)
            break;
    }
    av_packet_free(&pkt);
    b->finished = true;
    if (b->ownsInput)
        avformat_close_input(&b->input);
    std::lock_guard<std::mutex> lock(b->m);
    // Set under the lock after the last handOver, so the sink takes a final batch of fewer than 32
    // frames instead of waiting for more.
    b->decoded = true;
    b->sinkCv.notify_all();
}

int CMediaGraph::handOver(Branch *b, AVFrame *frame, int first, int count, int64_t time)
{
    std::unique_lock<std::mutex> lock(b->m);
    if (b->size == b->ring.size()) {
        b->decoderWaits = true;
        // A full ring of 128 puts the decoder to sleep until 64 or fewer slots are taken.
        b->decoderCv.wait(lock, [&] { return b->size <= b->ring.size() / 2 || m_abort; });
        b->decoderWaits = false;
    }
    if (m_abort)
        return 0;
    // First free slot after the filled ones, wrapping round: head 120 and size 20 give slot 12.
    Branch::Slot &slot = b->ring[(b->head + b->size) % b->ring.size()];
    // Moves the references without copying samples and leaves frame blank, so the later
    // av_frame_unref in feed has nothing left to release.
    av_frame_move_ref(slot.frame, frame);
    slot.first = first;
    slot.count = count;
    slot.time = time;
    ++b->size;
    if (b->sinkWaits && b->size >= kBatch)
        b->sinkCv.notify_all();
    return 0;
}

void CMediaGraph::sinkLoop(Branch *b)
{
    std::unique_lock<std::mutex> lock(b->m);
    while (!m_abort) {
        if (b->size == 0) {
            if (b->decoded)
                break;
            b->sinkWaits = true;
            b->sinkCv.wait(lock, [&] { return b->size >= kBatch || b->decoded || m_abort; });
            b->sinkWaits = false;
            continue;
        }
        // Every frame there now, handed over without the lock.
        const size_t n = b->size;
        const size_t head = b->head;
        // The n slots stay counted in size while the sink works, so handOver only fills slots
        // beyond them and they can be read without the lock. Decoding goes on meanwhile.
        lock.unlock();
        int r = 0;
        for (size_t i = 0; i < n; ++i) {
            Branch::Slot &slot = b->ring[(head + i) % b->ring.size()];
            // After a failure or abort the remaining frames are no longer delivered, only
            // released.
            if (r >= 0 && !m_abort)
                r = b->sink->OnFrame(slot.frame, slot.first, slot.count, slot.time);
            av_frame_unref(slot.frame);
        }
        if (r < 0)
            fail(r);
        lock.lock();
        b->head = (head + n) % b->ring.size();
        b->size -= n;
        if (b->decoderWaits && b->size <= b->ring.size() / 2)
            b->decoderCv.notify_all();
    }
    // Only an abort leaves frames here; they are released without reaching the sink.
    for (; b->size > 0; --b->size, b->head = (b->head + 1) % b->ring.size())
        av_frame_unref(b->ring[b->head].frame);
    // Released first because OnEnd can fail, and fail locks b->m again in wakeBranches.
    lock.unlock();
    branchEnded(b);
    std::lock_guard<std::mutex> done(m_doneMutex);
    // Counted down after the end call, so m_open reaches 0 only when the sinks have ended.
    --m_open;
    m_doneCv.notify_all();
}

// Sends one packet, or null to drain, and delivers the frames that come out. Answers false when
// the branch wants no more packets.
bool CMediaGraph::feed(Branch *b, AVPacket *pkt)
{
    if (b->finished)
        return false;
    int r = avcodec_send_packet(b->dec, pkt);
    // A damaged packet is skipped, as a player would.
    if (r == AVERROR_INVALIDDATA)
        return true;
    // EAGAIN and EOF are not failures here: the loop below fetches what the decoder has. As it
    // normally runs until EAGAIN, the decoder is ready for input again at the next call.
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
        fail(r);
        b->finished = true;
        return false;
    }
    for (;;) {
        r = avcodec_receive_frame(b->dec, b->frame);
        if (r == AVERROR(EAGAIN))
            break;
        if (r == AVERROR_EOF) {
            b->finished = true;
            return false;
        }
        if (r == AVERROR_INVALIDDATA)
            continue;
        if (r < 0) {
            fail(r);
            b->finished = true;
            return false;
        }
        const int d = deliver(b, b->frame);
        av_frame_unref(b->frame);
        if (d < 0) {
            fail(d);
            b->finished = true;
            return false;
        }
        // deliver sets this when the stop position is reached.
        if (b->finished)
            return false;
    }
    if (!pkt) {
        b->finished = true;
        return false;
    }
    return true;
}

int CMediaGraph::deliver(Branch *b, AVFrame *frame)
{
    // Taking off the container's start time, given in microseconds, makes positions count from 0.
    const int64_t origin = m_fmt->start_time == AV_NOPTS_VALUE ? 0 : m_fmt->start_time;
    const int64_t ts = frame->best_effort_timestamp;
    if (b->audio) {
        const int rate = frame->sample_rate > 0 ? frame->sample_rate : b->dec->sample_rate;
        const int n = frame->nb_samples;
        if (rate <= 0 || n <= 0)
            return 0;
        // Only the first frame's timestamp is used: 0.5 s at 48000 Hz gives sample 24000, and a
        // negative result becomes 0. Later positions come from counting samples, so uneven
        // timestamps do not shift them.
        if (b->nextSample == INT64_MIN) {
            b->nextSample = 0;
            if (ts != AV_NOPTS_VALUE) {
                const int64_t t = av_rescale_q(ts, b->st->time_base, AVRational { 1, AV_TIME_BASE }) - origin;
                b->nextSample = std::max<int64_t>(0, av_rescale(t, rate, AV_TIME_BASE));
            }
        }
        const int64_t pos = b->nextSample;
        b->nextSample += n;
        const int64_t startS = m_start == kNoTime ? INT64_MIN : av_rescale(m_start, rate, kTimeUnits);
        const int64_t stopS = m_stop == kNoTime ? INT64_MAX : av_rescale(m_stop, rate, kTimeUnits);
        if (pos >= stopS) {
            b->finished = true;
            return 0;
        }
        // Cuts the frame to the range. A frame of 1024 samples at position 44000, with startS
        // 44100 and stopS 44500, gives first = 100 and end = 500, so 400 samples are handed on.
        const int first = static_cast<int>(std::clamp<int64_t>(startS == INT64_MIN ? 0 : startS - pos, 0, n));
        const int end = static_cast<int>(std::clamp<int64_t>(stopS == INT64_MAX ? n : stopS - pos, 0, n));
        int r = 0;
        if (first < end) {
            const int64_t time = av_rescale(pos + first, kTimeUnits, rate);
            // Set when the frame is decoded, not when the sink is done with it; video frames do
            // not move it.
            m_position = time;
            r = m_threaded ? handOver(b, frame, first, end - first, time)
                           : b->sink->OnFrame(frame, first, end - first, time);
        }
        // Ends the branch with the frame that reaches the stop, without waiting for another one.
        if (stopS != INT64_MAX && pos + n >= stopS)
            b->finished = true;
        return r;
    }
    int64_t time = 0;
    if (ts != AV_NOPTS_VALUE)
        time = av_rescale_q(ts, b->st->time_base, AVRational { 1, static_cast<int>(kTimeUnits) })
            - av_rescale(origin, kTimeUnits, AV_TIME_BASE);
    // Video is kept or dropped by whole frames: the start is inclusive, the stop exclusive.
    if (m_stop != kNoTime && time >= m_stop) {
        b->finished = true;
        return 0;
    }
    if (m_start != kNoTime && time < m_start)
        return 0;
    return m_threaded ? handOver(b, frame, 0, 1, time) : b->sink->OnFrame(frame, 0, 1, time);
}

#undef TV_MODULE
