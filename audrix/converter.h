#pragma once

// The base of every conversion job: owns the media graph, turns the
// requested range (ten-thousandths of the input's duration) into media
// times, runs the graph with a progress callback and times the run.

#include "dshow.h"

#include <cstdint>
#include <memory>

class CConverter
{
public:
    CConverter();
    virtual ~CConverter();
    CConverter(const CConverter &) = delete;
    CConverter &operator=(const CConverter &) = delete;

    virtual void BuildGraph() = 0;
    virtual void DestroyGraph();
    virtual void OnPrepare() {}
    virtual void OnStart();
    virtual void OnFinish() {}
    // Answers false to cancel the run.
    virtual bool OnProgress(int64_t current, int64_t start, int64_t stop);
    virtual int64_t GetDuration();
    virtual int64_t GetCurrentPosition();
    virtual void Run();

    // Debug mode lets the media library tell what it does on standard error.
    void SetDebug(bool debug);
    void SetPositions(int64_t start, int64_t stop);
    // The graph has no clock here: it always runs as fast as it decodes.
    void SetNoClock() {}
    void ApplyPositions();
    HRESULT RunGraph();
    void StartClock();
    void StopClock();
    uint32_t TotalMs() const;
    uint32_t ElapsedMs() const;

    int64_t Start() const { return m_start; }
    int64_t Stop() const { return m_stop; }

protected:
    // Whether the graph's branches decode on threads of their own.
    virtual bool ThreadedBranches() const { return true; }

    uint32_t m_startTick = 0;
    uint32_t m_endTick = 0;
    int64_t m_start = kNoTime;
    int64_t m_stop = kNoTime;
    int64_t m_duration = kNoTime;
    bool m_debug = false;
    std::unique_ptr<CMediaGraph> m_graph;
};
