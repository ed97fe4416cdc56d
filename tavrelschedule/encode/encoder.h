#pragma once

// The frame encoder of one encoder worker: codes one prepared picture of a
// packet into the packet's data buffer, by JPEG 2000 (digital-cinema or
// device coding) or by the FFmpeg encoder the reader opened. Each worker
// owns one, so that workers code in parallel without shared coder state.

#include "encode/overlay.h"

#include "clipdb/krvmedia.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

class CPacket;
struct AVCodecContext;
struct AVFrame;

class CEncoder
{
public:
    // Capacity of the coding buffer: one picture of either family.
    static constexpr uint64_t kScratchSize = 14000000;

    CEncoder(const QString &codecName, float rate, int64_t byteLimit, const KrvMedia *media,
        int threadCount, FILE *statsFile, const QString &parameterFile, const float *inputTable,
        const float *outputTable);
    virtual ~CEncoder();
    CEncoder(const CEncoder &) = delete;
    CEncoder &operator=(const CEncoder &) = delete;

    // 1: the packet's data buffer holds one coded picture; 0: the FFmpeg
    // encoder took the picture and gave nothing yet (the buffer is left);
    // -1: failure, the reason in errorText. *context is the FFmpeg encoder
    // (unused by JPEG 2000); an intra-only MPEG-2 encoder that fails is
    // replaced by a newly opened one, so the caller's pointer may change.
    // width and height are the picture size of JPEG 2000 coding.
    int encode(CPacket *packet, AVCodecContext **context, bool priming, int width, int height,
        bool burnFrameNumber, bool toXyz);
    int encodeJpeg2000(CPacket *packet, int width, int height, bool burnFrameNumber, bool toXyz);
    int encodeVideo(CPacket *packet, AVCodecContext **context, bool priming, bool burnFrameNumber);

    FILE *statsFile = nullptr; // not owned
    QString errorText;
    // "jp2k_settings.txt" or empty; digital-cinema coding only.
    QString parameterFile;
    int threadCount = 0;
    // JPEG 2000: bits per pixel and bytes of a whole coded frame.
    float rate = 0;
    int64_t byteLimit = 0;

    struct FreeDeleter {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeDeleter> scratch;
    QString codecName;
    const KrvMedia *media = nullptr; // not owned; its video standard is read
    COverlay frameNumberOverlay;
    // The reader's X'Y'Z' tables; not owned, null when not made.
    const float *inputTable = nullptr;
    const float *outputTable = nullptr;

private:
    bool interlacedStandard() const;
    // One send and at most one receive; the coded size, 0 for none, or a
    // negative FFmpeg code.
    int codeOnce(AVCodecContext *context, const AVFrame *frame);
    int receiveOne(AVCodecContext *context);
    // The second field is coded here and copied behind the first, so that
    // the coder never writes past the end of scratch.
    std::unique_ptr<uint8_t, FreeDeleter> m_fieldScratch;
    // Pictures handed to the H.264 coder: each one's presentation time.
    int64_t m_h264Pictures = 0;
};
