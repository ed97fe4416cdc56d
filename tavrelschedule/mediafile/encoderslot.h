#pragma once

// What the media reader needs of one encoder slot. The encoders live above
// the reader; the reader's owner hands it a factory that makes them, so the
// reader never links them.

#include <QPoint>
#include <QSize>
#include <QString>
#include <cstdio>
#include <functional>
#include <memory>

class CPacket;
class CMediaFile;

class CEncoderSlot
{
public:
    virtual ~CEncoderSlot() = default;

    // The slot runs as a thread of its own; otherwise the reader drives it.
    virtual bool isThreaded() const = 0;
    // The slot's thread has been started and has not finished.
    virtual bool isRunning() const = 0;
    virtual void requestStop() = 0;
    // Modes 0 and 3 store their frames into the reader's output queue.
    virtual int outputMode() const = 0;
    virtual QString errorText() const = 0;
    // The next source picture to encode; *status 1 with a packet, 0 or -1
    // when there is none.
    virtual CPacket *takeSourcePacket(int *status) = 0;
    // Encodes one picture into the reserved output slot (-1 for none).
    virtual bool encodePacket(CPacket *packet, int outputSlot) = 0;

    // Set-up for a job, in this order, before the slot starts: how it takes
    // and delivers pictures (modes 0, 1, 3), its JPEG 2000 coder's thread
    // count, whether pictures keep their alpha channel, and the first pass's
    // statistics file (null for none; the reader owns it).
    virtual void init(CMediaFile *reader, int index, int mode, int coderThreads, bool alpha,
        FILE *statsFile) = 0;
    virtual void setThreaded(bool threaded) = 0;
    // Slots serving the job, this one included.
    virtual void setWorkerCount(int count) = 0;
    // Crop and pad pairs apply to both sides: (left = right, top = bottom).
    virtual void setGeometry(QSize input, QSize scaled, QPoint crop, QPoint pad) = 0;
    // Starts a threaded slot's thread at the caller's priority.
    virtual void startWorker() = 0;
};

using EncoderSlotFactory = std::function<std::unique_ptr<CEncoderSlot>(CMediaFile *reader, int index)>;
