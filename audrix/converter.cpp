/*
 * Drives one conversion job from clock start to final error report. Run applies the requested
 * range, builds the graph, polls it for progress, then destroys it and throws a run failure or
 * else a closing failure. m_start and m_stop hold ten-thousandths of the duration until
 * ApplyPositions turns them into 100-nanosecond times, so SetPositions must come before Run.
 */
#include "converter.h"

#include <optional>

extern "C" {
#include <libavutil/log.h>
}

#define TV_MODULE "Converter"

CConverter::CConverter()
    : m_graph(std::make_unique<CMediaGraph>())
{
}

CConverter::~CConverter() = default;

void CConverter::DestroyGraph()
{
    if (m_graph)
        m_graph->Stop();
    m_graph.reset();
}

void CConverter::SetDebug(bool debug)
{
    m_debug = debug;
    if (debug)
        av_log_set_level(AV_LOG_VERBOSE);
}

void CConverter::SetPositions(int64_t start, int64_t stop)
{
    m_start = start;
    m_stop = stop;
}

bool CConverter::OnProgress(int64_t, int64_t, int64_t)
{
    return true;
}

int64_t CConverter::GetDuration()
{
    return m_graph ? m_graph->Duration() : kNoTime;
}

int64_t CConverter::GetCurrentPosition()
{
    return m_graph ? m_graph->CurrentPosition() : kNoTime;
}

void CConverter::ApplyPositions()
{
    if (m_start == -1 && m_stop == -1)
        return;
    const int64_t duration = GetDuration();
    if (duration == kNoTime)
        ThrowIfFailed(E_NOTIMPL, {}, TV_HERE);
    // With a duration of 600000000 (60 s), a start of 2500 gives 150000000, or 15 s.
    const auto start = m_start == -1 ? 0 : static_cast<int64_t>(double(duration) * double(m_start) * 0.0001);
    const auto stop
        = m_stop == -1 ? duration : static_cast<int64_t>(double(duration) * double(m_stop) * 0.0001);
    ThrowIfFailed(m_graph->SetPositions(start, stop), {}, TV_HERE);
    m_duration = duration;
    m_start = start;
    m_stop = stop;
}

void CConverter::OnStart()
{
    const int64_t d = GetDuration();
    if (d != kNoTime && m_duration != kNoTime && d != m_duration) {
        // If the duration has changed since ApplyPositions, the range keeps its proportions: half
        // the duration halves both ends.
        const double ratio = double(d) / double(m_duration);
        if (m_stop != -1)
            m_stop = static_cast<int64_t>(double(m_stop) * ratio + 0.5);
        m_start = m_start == -1 ? 0 : static_cast<int64_t>(double(m_start) * ratio + 0.5);
    }
    const int64_t p = GetCurrentPosition();
    if (p != m_start)
        m_start = p;
    if (m_start == -1)
        m_start = 0;
}

HRESULT CConverter::RunGraph()
{
    HRESULT hr = m_graph->Run(ThreadedBranches());
    if (FAILED(hr))
        return hr;
    int waitMs = 1000;
    bool timedOut = true;
    for (;;) {
        // True at the start, so progress is reported once before the first wait.
        if (timedOut) {
            const int64_t p = GetCurrentPosition();
            if (!OnProgress(p, m_start, m_stop))
                break;
            if (m_stop != -1) {
                const int64_t ahead = m_stop - p;
                // Within 10 s of the stop position polling goes from once a second to every 20 ms,
                // and stays there.
                if (ahead > 0 && ahead <= 100000000)
                    waitMs = 20;
                if (p >= m_stop)
                    break;
            }
        }
        timedOut = !m_graph->WaitDone(waitMs);
        if (!timedOut)
            break;
    }
    // A last report after completion or cancelling; its answer no longer matters.
    OnProgress(GetCurrentPosition(), m_start, m_stop);
    // A graph that failed on the way reports that failure, not success.
    return m_graph->Stop();
}

void CConverter::Run()
{
    StartClock();
    OnPrepare();
    ApplyPositions();
    try {
        BuildGraph();
    } catch (...) {
        OnFinish();
        throw;
    }
    OnStart();
    HRESULT hr = E_FAIL;
    try {
        hr = RunGraph();
    } catch (...) {
        // An exception thrown by a progress callback becomes a failure code, so DestroyGraph below
        // still runs and closes the writers.
        hr = E_FAIL;
    }
    // Every writer is closed before anything is reported; a failed run
    // outranks what closing found.
    std::optional<CTVException> closeError;
    try {
        DestroyGraph();
    } catch (const CTVException &e) {
        closeError = e;
    }
    StopClock();
    OnFinish();
    ThrowIfFailed(hr, {}, TV_HERE);
    if (closeError)
        throw *closeError;
}

void CConverter::StartClock()
{
    m_startTick = m_endTick = TickCount();
}

void CConverter::StopClock()
{
    m_endTick = TickCount();
}

uint32_t CConverter::TotalMs() const
{
    // Unsigned subtraction stays right when the tick counter wraps: 10 - 4294967290 gives 16.
    return m_endTick - m_startTick;
}

uint32_t CConverter::ElapsedMs() const
{
    return TicksSince(m_startTick);
}

#undef TV_MODULE
