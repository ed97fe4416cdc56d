#pragma once

// Shared pieces of the converters: the one exception type with its texts,
// the small text, time and path utilities of the job loop, and the media
// graph (an FFmpeg input whose streams are decoded into branch sinks on
// their own threads) that stands where a filter graph stood.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

using HRESULT = int32_t;

// Result codes of the converters. Failures are negative: these keep the
// values the job loop has always printed; FFmpeg's AVERROR codes are
// negative too and travel the same way.
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);

inline bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// Kinds of CTVException: the program's own error codes.
enum : uint32_t {
    TV_E_HRESULT = 0x80000001,
    TV_E_SYSTEM = 0x80000002,
    TV_E_NO_VIDEO_DEVICE = 0x80000003,
    TV_E_NO_AUDIO_DEVICE = 0x80000004,
    TV_E_VIDEO_DEVICE = 0x80000005,
    TV_E_AUDIO_DEVICE = 0x80000006,
    TV_E_NO_GRAPH = 0x80000007,
    TV_E_FILE_NOT_FOUND = 0x80000008,
    TV_E_VIDEO_PIN = 0x80000009,
    TV_E_NO_AUDIO = 0x8000000A,
    TV_E_WRITER_INIT = 0x8000000B,
    TV_E_UNSUPPORTED_TYPE = 0x8000000C,
    TV_E_INVALID_TYPE = 0x8000000D,
    TV_E_FORMAT_REFUSED = 0x8000000E,
    // Kinds of this port: what cannot be offered here, and command lines
    // that used to end in a false success or an endless run.
    TV_E_NO_SYSTEM_PROFILES = 0x80000010,
    TV_E_NO_PROFILE_EDITOR = 0x80000011,
    TV_E_NO_STREAM_SELECTED = 0x80000012,
    TV_E_BAD_OPTION = 0x80000013,
    TV_E_BAD_FRAME_RATE = 0x80000014,
};

class CTVException
{
public:
    CTVException(uint32_t kind, int32_t code, std::string first, std::string location);

    uint32_t Kind() const { return m_kind; }
    int32_t Code() const { return m_code; }
    const std::string &First() const { return m_first; }
    const std::string &Location() const { return m_location; }
    // The printable text; the language is accepted for the callers' sake,
    // system texts come in the process locale.
    std::string GetText(int language = 0) const;

private:
    uint32_t m_kind;
    int32_t m_code;
    std::string m_first;
    std::string m_location;
};

void ThrowIfFailed(HRESULT hr, std::string first, std::string location);
// `code` is an errno value here.
void ThrowIfWin32Error(int code, std::string first, std::string location);
void ThrowIfKind(uint32_t kind, std::string first, std::string location);

// Location of a throw: module and function.
#define TV_HERE (std::string(TV_MODULE) + ":" + __func__)

// Utilities of the job loop.
std::string IntToText(int32_t value);
std::string GetField(const std::string &text, char separator, int n);
// Everything after the first separator; empty when there is none.
std::string AfterFirst(const std::string &text, char separator);
int FindNoCase(const std::string &text, const std::string &key);
std::string ToLower(std::string s);
std::string ToUpper(std::string s);
std::string Trim(const std::string &s);
// Reads leading decimal digits (with a sign) as strtoll does; no digits give 0.
int64_t ReadNumber(const std::string &text);
std::string FormatDuration(uint32_t ms);
uint32_t TickCount();
uint32_t TicksSince(uint32_t start);
std::string GetProgramFolder();
std::string MakeAbsolutePath(const std::string &path);
bool FileExists(const std::string &path);

// Asks the system to power off. The default goes to logind through
// "systemctl poweroff" (spawned directly, no shell); false, with the reason,
// when the request was refused or could not be made.
using PowerOffCall = bool (*)(std::string *reason);
bool RequestPowerOff(std::string *reason);
void ShutdownComputer();

// Media times are 100-nanosecond units; -1 means none.
constexpr int64_t kNoTime = -1;

// Receives a branch's decoded frames. Audio: samples [first, first + count)
// of the frame, `time` being the media time of sample `first`. Video: the
// frame, first 0 and count 1. A negative answer stops the graph with it.
class CGraphSink
{
public:
    virtual ~CGraphSink() = default;
    virtual int OnFrame(AVFrame *frame, int first, int count, int64_t time) = 0;
    virtual int OnEnd() { return 0; }
};

// An FFmpeg input played as a graph: every stream that has a sink is
// decoded and handed to it, the rest is read and thrown away. With
// threaded branches each stream is read, through a demuxer of its own, and
// decoded on one thread and handed to its sink on another: the branches
// share nothing while they run, no packet crosses a thread, and decoded
// frames cross in batches.
class CMediaGraph
{
public:
    CMediaGraph();
    ~CMediaGraph();
    CMediaGraph(const CMediaGraph &) = delete;
    CMediaGraph &operator=(const CMediaGraph &) = delete;

    HRESULT RenderFile(const std::string &path);
    AVFormatContext *Format() const { return m_fmt; }
    // Streams that could be decoded, in file order.
    HRESULT FindRenderers(std::vector<int> *audio, std::vector<int> *video) const;
    // Leaves the stream unread.
    HRESULT TerminateBranch(int stream);
    // Opens the stream's decoder and hands its frames to the sink (not
    // owned). `configure` may adjust the decoder before it opens.
    HRESULT ConnectDecoder(int stream, CGraphSink *sink, void (*configure)(AVCodecContext *) = nullptr);
    AVCodecContext *Decoder(int stream) const;
    int BranchCount() const { return static_cast<int>(m_branches.size()); }

    int64_t Duration() const;
    // Absolute positions; decoding then covers [start, stop).
    HRESULT SetPositions(int64_t start, int64_t stop);
    int64_t CurrentPosition() const;

    HRESULT Run(bool threadedBranches);
    // True when every branch has ended (or the graph failed).
    bool WaitDone(int ms);
    // Stops and joins every thread; the first failure of the run, else S_OK.
    HRESULT Stop();

private:
    struct Branch;
    void demuxLoop();
    void branchLoop(Branch *b);
    // The branch's own demuxer over the file, reading only its stream.
    int openBranchInput(Branch *b);
    // Threaded branches: the decoder hands a frame to the sink's thread.
    int handOver(Branch *b, AVFrame *frame, int first, int count, int64_t time);
    void sinkLoop(Branch *b);
    void wakeBranches();
    // False when the branch is finished.
    bool feed(Branch *b, AVPacket *pkt);
    int deliver(Branch *b, AVFrame *frame);
    void fail(HRESULT hr);
    void branchEnded(Branch *b);

    AVFormatContext *m_fmt = nullptr;
    std::string m_path;
    std::vector<std::unique_ptr<Branch>> m_branches;
    int64_t m_start = kNoTime;
    int64_t m_stop = kNoTime;
    std::atomic<int64_t> m_position { kNoTime };
    std::atomic<bool> m_abort { false };
    std::atomic<HRESULT> m_error { S_OK };
    std::thread m_demux;
    bool m_threaded = false;
    bool m_running = false;
    mutable std::mutex m_doneMutex;
    std::condition_variable m_doneCv;
    int m_open = 0; // branches not yet ended, plus the shared reader
};
