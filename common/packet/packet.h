#pragma once

// One unit of media in flight: a compressed or decoded video frame, a block
// of audio or a marker, with everything that travels with it. A packet owns
// every buffer and object it points to, each through exactly one owner; a
// packet can be moved but not copied.

#include "clipdb/mediaidx.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

struct AVFrame;
namespace Magick {
class Image;
}
namespace ASDCP {
class FrameBuffer;
namespace MPEG2 {
class FrameBuffer;
}
namespace AVC {
class FrameBuffer;
}
namespace VC1 {
class FrameBuffer;
}
} // namespace ASDCP

// FFmpeg's no-value time stamp.
constexpr int64_t kPacketNoTimestamp = INT64_MIN;

class CPacket {
public:
    struct FreeDeleter {
        void operator()(uint8_t *p) const;
    };
    struct FrameDeleter {
        void operator()(AVFrame *f) const;
    };
    struct ImageDeleter {
        void operator()(Magick::Image *i) const;
    };
    struct Mpeg2Deleter {
        void operator()(ASDCP::MPEG2::FrameBuffer *f) const;
    };
    struct AvcDeleter {
        void operator()(ASDCP::AVC::FrameBuffer *f) const;
    };
    struct Vc1Deleter {
        void operator()(ASDCP::VC1::FrameBuffer *f) const;
    };
    using Bytes = std::unique_ptr<uint8_t, FreeDeleter>;
    using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

    CPacket();
    virtual ~CPacket();
    CPacket(const CPacket &) = delete;
    CPacket &operator=(const CPacket &) = delete;
    CPacket(CPacket &&other) noexcept;
    CPacket &operator=(CPacket &&other) noexcept;

    // Back to the empty state; without freeBuffers the data buffer's memory
    // stays for the next frame.
    void reset(bool freeBuffers = false);
    void freeBuffer();
    // Takes over a malloc'd buffer of size bytes. Handing in the packet's own
    // buffer only changes the used size, which may not pass the capacity.
    bool setBuffer(uint8_t *buffer, uint64_t size);
    // Makes the data buffer hold at least size bytes and sets the used size.
    bool allocBuffer(uint64_t size);
    bool copyBuffer(const void *source, uint64_t size);
    // Gives up the data buffer: the caller owns the returned pointer (free it
    // or hand it to another packet with setBuffer).
    uint8_t *detachBuffer();
    // Moves the data buffer of another packet into this one.
    void takeBuffer(CPacket &from);
    void setInUse(bool inUse) { m_inUse = inUse; }
    bool isInUse() const { return m_inUse; }

    uint8_t *data() const { return m_pData; }
    uint64_t dataSize() const { return m_dataSize; }
    uint64_t dataCapacity() const { return m_dataCapacity; }

    std::unique_ptr<AVFrame, FrameDeleter> m_pFrame;
    uint64_t m_extLineSize1 = 0;
    uint64_t m_extLineSize2 = 0;
    Bytes m_pExtLine1;
    Bytes m_pExtLine2;
    int64_t m_position = 0;
    int64_t m_timestamp = kPacketNoTimestamp;
    int64_t m_frameNumber = -1;
    // The holding worker clears these while other workers' hand-out scans
    // read them, under the queue lock, on every queued packet.
    std::atomic<uint8_t> m_readerFlag{1};
    std::atomic<uint8_t> m_pending{1};
    int32_t m_pixelFormat = -1;
    uint8_t m_hasOutput = 1;
    uint8_t m_encoded = 1;
    // Decoded, its picture still to be brought into the coder's form by
    // whichever coding worker takes it.
    uint8_t m_preparePending = 0;
    int32_t m_kind = 0;
    // m_kind of a drain packet: it carries no picture and asks the coder for
    // one it still holds.
    static constexpr int32_t kDrainKind = 5;
    QString m_text;
    MediaIndexEntry m_indexEntry;
    int32_t m_repeatCount = 1;
    int32_t m_dbTypeFlag = 0;
    int32_t m_readerMark = 1;
    int32_t m_reserved = 0;
    Bytes m_pSourceData;
    uint64_t m_sourceDataSize = 0;
    std::unique_ptr<ASDCP::MPEG2::FrameBuffer, Mpeg2Deleter> m_pMpeg2Frame;
    std::unique_ptr<ASDCP::AVC::FrameBuffer, AvcDeleter> m_pAvcFrame;
    std::unique_ptr<ASDCP::VC1::FrameBuffer, Vc1Deleter> m_pVc1Frame;
    std::unique_ptr<Magick::Image, ImageDeleter> m_pPicture;
    int64_t m_sourceRef1 = -1;
    int64_t m_sourceRef2 = -1;

private:
    uint8_t *m_pData = nullptr;
    uint64_t m_dataSize = 0;
    uint64_t m_dataCapacity = 0;
    bool m_inUse = false;
};
