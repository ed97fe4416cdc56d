#pragma once

// The frame encoder of one encoder worker: what it was set up with for a job
// (target codec, rate budget, threads, colour tables). Each worker owns one,
// so that workers code in parallel without shared coder state.

#include "clipdb/krvmedia.h"

#include <QString>
#include <cstdint>
#include <cstdio>

class CEncoder
{
public:
    CEncoder(const QString &codec, float rate, int64_t byteLimit, const KrvMedia &videoDesc,
        int threads, FILE *statsFile, const QString &paramFile, const float *linearTable,
        const float *gammaTable);
    virtual ~CEncoder();
    CEncoder(const CEncoder &) = delete;
    CEncoder &operator=(const CEncoder &) = delete;

    QString m_codec;
    // JPEG 2000: bits per pixel and bytes per frame.
    float m_rate = 0;
    int64_t m_byteLimit = 0;
    KrvMedia m_videoDesc;
    int m_threads = 0;
    FILE *m_statsFile = nullptr; // not owned
    QString m_paramFile;
    // The reader's 65536-entry tables; not owned, null when not made.
    const float *m_linearTable = nullptr;
    const float *m_gammaTable = nullptr;
};
