/*
 * Gives a packet its life cycle: construction and reset set the same empty state, a move carries
 * the contents over and leaves the source empty, and destruction releases what is left. The data
 * buffer is a raw malloc block described by pointer, used size and capacity; the other owned
 * objects sit in smart pointers whose deleters are defined here, where the full types are known.
 * The buffer methods keep the three fields in step, so a block can serve the next frame or pass to
 * another packet without a copy.
 */
#include "packet.h"

#include "AS_DCP.h"
#include "AS_DCP_AVC.h"
#include "AS_DCP_VC1.h"

#include <Magick++.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

void CPacket::FreeDeleter::operator()(uint8_t *p) const { std::free(p); }
void CPacket::FrameDeleter::operator()(AVFrame *f) const { av_frame_free(&f); }
void CPacket::ImageDeleter::operator()(Magick::Image *i) const { delete i; }
void CPacket::Mpeg2Deleter::operator()(ASDCP::MPEG2::FrameBuffer *f) const { delete f; }
void CPacket::AvcDeleter::operator()(ASDCP::AVC::FrameBuffer *f) const { delete f; }
void CPacket::Vc1Deleter::operator()(ASDCP::VC1::FrameBuffer *f) const { delete f; }

CPacket::CPacket()
{
    reset(false);
}

CPacket::~CPacket()
{
    reset(true);
}

CPacket::CPacket(CPacket &&other) noexcept
{
    *this = std::move(other);
}

CPacket &CPacket::operator=(CPacket &&other) noexcept
{
    if (this == &other)
        return *this;
    // The block is held by a raw pointer that is overwritten further down, so it must be freed
    // first; the self check above keeps this from destroying the data being moved.
    freeBuffer();
    m_pFrame = std::move(other.m_pFrame);
    m_extLineSize1 = other.m_extLineSize1;
    m_extLineSize2 = other.m_extLineSize2;
    m_pExtLine1 = std::move(other.m_pExtLine1);
    m_pExtLine2 = std::move(other.m_pExtLine2);
    m_position = other.m_position;
    m_timestamp = other.m_timestamp;
    m_frameNumber = other.m_frameNumber;
    m_readerFlag = other.m_readerFlag.load();
    m_pending = other.m_pending.load();
    m_pixelFormat = other.m_pixelFormat;
    m_hasOutput = other.m_hasOutput;
    m_encoded = other.m_encoded;
    m_preparePending = other.m_preparePending;
    m_kind = other.m_kind;
    m_text = std::move(other.m_text);
    m_indexEntry = other.m_indexEntry;
    m_repeatCount = other.m_repeatCount;
    m_dbTypeFlag = other.m_dbTypeFlag;
    m_readerMark = other.m_readerMark;
    m_reserved = other.m_reserved;
    m_pSourceData = std::move(other.m_pSourceData);
    m_sourceDataSize = other.m_sourceDataSize;
    m_pMpeg2Frame = std::move(other.m_pMpeg2Frame);
    m_pAvcFrame = std::move(other.m_pAvcFrame);
    m_pVc1Frame = std::move(other.m_pVc1Frame);
    m_pPicture = std::move(other.m_pPicture);
    m_sourceRef1 = other.m_sourceRef1;
    m_sourceRef2 = other.m_sourceRef2;
    // Both sizes are read before detachBuffer, which sets them to 0 in the source.
    m_dataSize = other.m_dataSize;
    m_dataCapacity = other.m_dataCapacity;
    m_pData = other.detachBuffer();
    m_inUse = other.m_inUse;
    other.reset(true);
    return *this;
}

// Without freeBuffers the block and its capacity stay and just the used size drops to 0, so a
// later allocBuffer within that capacity needs no new memory. The smart pointers are released
// either way.
void CPacket::reset(bool freeBuffers)
{
    if (freeBuffers)
        freeBuffer();
    m_pSourceData.reset();
    m_sourceDataSize = 0;
    m_pExtLine1.reset();
    m_pExtLine2.reset();
    m_pPicture.reset();
    m_sourceRef1 = -1;
    m_sourceRef2 = -1;
    m_extLineSize1 = 0;
    m_extLineSize2 = 0;
    m_pFrame.reset();
    m_dataSize = 0;
    m_position = 0;
    m_timestamp = kPacketNoTimestamp;
    m_readerFlag = 1;
    m_pending = 1;
    m_hasOutput = 1;
    m_encoded = 1;
    m_preparePending = 0;
    m_pixelFormat = -1;
    m_kind = 0;
    m_text.clear();
    mediaidx_init_entry(&m_indexEntry);
    m_repeatCount = 1;
    m_dbTypeFlag = 0;
    m_readerMark = 1;
    m_reserved = 0;
    m_pMpeg2Frame.reset();
    m_pAvcFrame.reset();
    m_pVc1Frame.reset();
    m_inUse = false;
    m_frameNumber = -1;
}

void CPacket::freeBuffer()
{
    std::free(m_pData);
    m_pData = nullptr;
    m_dataSize = 0;
    m_dataCapacity = 0;
}

bool CPacket::setBuffer(uint8_t *buffer, uint64_t size)
{
    if (buffer && buffer == m_pData) {
        if (size > m_dataCapacity)
            return false;
        m_dataSize = size;
        return true;
    }
    freeBuffer();
    m_pData = buffer;
    // The old block is gone by now; a null buffer leaves the packet empty and counts as success
    // only with size 0.
    if (!buffer)
        return size == 0;
    m_dataCapacity = size;
    m_dataSize = size;
    return true;
}

bool CPacket::allocBuffer(uint64_t size)
{
    // No allocator can hand out more than half the address space.
    if (size > static_cast<uint64_t>(PTRDIFF_MAX))
        return false;
    if (!m_pData) {
        // malloc(0) may return null, which would look like a failure, so one byte is requested
        // while the recorded capacity stays 0.
        auto *p = static_cast<uint8_t *>(std::malloc(size ? static_cast<size_t>(size) : 1));
        if (!p)
            return false;
        m_pData = p;
        m_dataCapacity = size;
    } else if (m_dataCapacity < size) {
        // A failed realloc leaves the old block valid, so the result is checked before m_pData
        // changes and the packet keeps its data and sizes.
        auto *p = static_cast<uint8_t *>(std::realloc(m_pData, static_cast<size_t>(size)));
        if (!p)
            return false;
        m_pData = p;
        m_dataCapacity = size;
    }
    m_dataSize = size;
    return true;
}

// The source must not lie in this packet's own buffer, which allocBuffer may move.
bool CPacket::copyBuffer(const void *source, uint64_t size)
{
    if (!allocBuffer(size))
        return false;
    if (size)
        std::memcpy(m_pData, source, static_cast<size_t>(size));
    return true;
}

uint8_t *CPacket::detachBuffer()
{
    uint8_t *p = m_pData;
    m_pData = nullptr;
    m_dataSize = 0;
    m_dataCapacity = 0;
    return p;
}

void CPacket::takeBuffer(CPacket &from)
{
    if (&from == this)
        return;
    // Read before detachBuffer clears them. The capacity travels too: 400 used bytes of a
    // 1000-byte block arrive as 400 and 1000, where setBuffer would record 400 for both.
    const uint64_t size = from.m_dataSize;
    const uint64_t capacity = from.m_dataCapacity;
    freeBuffer();
    m_pData = from.detachBuffer();
    m_dataSize = size;
    m_dataCapacity = capacity;
}
