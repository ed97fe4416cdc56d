#include "encoder.h"

CEncoder::CEncoder(const QString &codec, float rate, int64_t byteLimit, const KrvMedia &videoDesc,
    int threads, FILE *statsFile, const QString &paramFile, const float *linearTable,
    const float *gammaTable)
    : m_codec(codec), m_rate(rate), m_byteLimit(byteLimit), m_videoDesc(videoDesc),
      m_threads(threads), m_statsFile(statsFile), m_paramFile(paramFile),
      m_linearTable(linearTable), m_gammaTable(gammaTable)
{
}

CEncoder::~CEncoder() = default;
