/*
 * Keeps a fixed table of packet slots that serves as a queue ordered by frame number, not by slot
 * position. A producer claims a slot with FindFreeSlot and fills it with a Store method; a
 * consumer gets packets through TakeNextPacket, releases them with MarkPacketFree, and
 * RecyclePacket empties the slot again. The in-use flag protects a claimed slot once the lock is
 * dropped. Helpers ending in Locked expect the caller to hold the process-wide mutex, which is not
 * recursive, so a method holding it must not call one that locks. The stream also owns its decoder
 * context and resamplers.
 */
#include "stream.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

namespace
{

// The one lock of every queue of the process.
QMutex &queueMutex()
{
    static QMutex mutex;
    return mutex;
}

// Returns null both for empty input and for a failed allocation, so callers that need to tell them
// apart check the size first.
CPacket::Bytes copyBytes(const void *data, int64_t size)
{
    // The upper bound keeps the size_t casts below from cutting the size where pointers are 32
    // bits wide.
    if (size <= 0 || !data || uint64_t(size) > uint64_t(std::numeric_limits<ptrdiff_t>::max()))
        return {};
    auto *p = static_cast<uint8_t *>(std::malloc(size_t(size)));
    if (p)
        std::memcpy(p, data, size_t(size));
    return CPacket::Bytes(p);
}

} // namespace

CAudioTrack::CAudioTrack() = default;
CAudioTrack::~CAudioTrack() = default;

CStream::CStream(int kind, int slotLimit)
    : m_kind(kind), m_slotLimit(slotLimit)
{
    // A limit outside 0..kSlots falls back to the whole table. This must come before Reset, which
    // loops up to the limit.
    if (m_slotLimit < 0 || m_slotLimit > kSlots)
        m_slotLimit = kSlots;
    Reset();
}

CStream::~CStream()
{
    m_tracks.clear();
    releaseCodecState();
}

// A value outside 0..kSlots - 1 is ignored and the old limit stays. With a limit of 0,
// FindFreeSlot finds no slot.
void CStream::setQueueLimit(int n)
{
    if (n != m_slotLimit && n >= 0 && n <= kSlots - 1)
        m_slotLimit = n;
}

// Can be called repeatedly: the FFmpeg free functions accept a null context and set the pointer
// they are given to null, which is why the loop takes each table entry by reference.
void CStream::releaseCodecState()
{
    avcodec_free_context(&m_pDecoder);
    for (auto *table : {&m_resamplers, &m_tempoResamplers})
        for (SwrContext *&r : *table)
            swr_free(&r);
}

// Returns the stream to its starting state, with numbering back at 0 and codec state released.
// Packet pointers and track pointers handed out earlier must no longer be used afterwards.
void CStream::Reset()
{
    QMutexLocker lock(&queueMutex());
    for (int i = 0; i < m_slotLimit; ++i)
        m_packets[size_t(i)].reset(false);
    m_lastFrame = -1;
    m_count = 0;
    m_streamIndex = -1;
    m_bytesQueued = 0;
    m_nextFrame = 0;
    releaseCodecState();
    m_audioBytesPerFrame = 0;
    m_endSilenceQueued = 0;
    m_bDecoderOpen = false;
    m_bVideoDecoderOpen = false;
    m_pEncoder = nullptr;
    m_bEncode = false;
    m_bEncoderOpen = false;
    m_channels = 0;
    m_name.clear();
    m_errorText.clear();
    m_timeMark = -1;
    m_tracks.clear();
}

// Empties the queue but, unlike Reset, keeps the codec state, the tracks and m_nextFrame, so
// numbering goes on: if the last stored frame was 41, the next one is still 42.
void CStream::Flush()
{
    QMutexLocker lock(&queueMutex());
    for (int i = 0; i < m_slotLimit; ++i)
        m_packets[size_t(i)].reset(false);
    m_lastFrame = -1;
    m_count = 0;
    m_bytesQueued = 0;
}

bool CStream::sameFrame(const CPacket &p, int64_t frame)
{
    // The requested number is narrowed to 32 bits before the comparison, while PacketOfFrame
    // compares all 64.
    return p.m_frameNumber == int64_t(int32_t(frame));
}

// Leaves m_pFrame out on purpose of its callers' tests: frontIndexLocked adds it itself, and
// TakeNextPacket does without it.
bool CStream::hasContent(const CPacket &p)
{
    return p.data() || p.m_pPicture || !p.m_text.isEmpty();
}

// Claims the slot it returns by setting the in-use flag under the lock, so two producers cannot
// get the same one. The caller has to store into it or give it back with MarkSlotFree. Returns -1
// when nothing is free.
int CStream::FindFreeSlot()
{
    QMutexLocker lock(&queueMutex());
    if (m_count >= m_slotLimit)
        return -1;
    for (int i = 0; i < m_slotLimit; ++i) {
        CPacket &p = m_packets[size_t(i)];
        // Both tests are needed: a slot claimed by another producer still has the number kEmpty
        // until its store finishes.
        if (p.m_frameNumber == kEmpty && !p.isInUse()) {
            p.setInUse(true);
            return i;
        }
    }
    return -1;
}

// Fills a slot claimed earlier with copies of the caller's buffers, so the caller keeps ownership
// of its own. The frame number is written only after every copy has succeeded; m_count changes no
// earlier, so a failure has no count to undo.
bool CStream::StorePacket(int slot, const void *data, int64_t size, int64_t position,
    int64_t timestamp, bool needsDecode, bool needsConvert, bool outputReady, bool repeatFlag,
    const MediaIndexEntry *indexEntry, int pixelFormat, int kind, const void *extraData,
    int64_t extraSize, int64_t sideSize1, int64_t sideSize2, const void *sideData1,
    const void *sideData2, bool keepInUse, int int1, int int2, int64_t field1, int64_t field2,
    int64_t frameNumber)
{
    QMutexLocker lock(&queueMutex());
    CPacket &p = m_packets[size_t(slot)];
    m_errorText.clear();
    p.m_frameNumber = kEmpty;
    p.m_dbTypeFlag = int1;
    p.m_readerMark = int2;
    p.m_pending = needsDecode;
    p.m_sourceRef1 = field1;
    p.m_sourceRef2 = field2;
    p.m_timestamp = timestamp;
    p.m_position = position;

    // A failure at any step resets the whole slot, dropping buffers already copied and making it
    // available again.
    auto fail = [&] {
        m_errorText = QStringLiteral("Error: Failed to allocate memory.");
        p.reset(false);
        return false;
    };
    if (size < 0)
        return fail();
    // Size 0 is valid and stores a packet without data; a null pointer with a positive size is an
    // error.
    if (size == 0) {
        p.freeBuffer();
    } else if (!data || !p.copyBuffer(data, uint64_t(size))) {
        return fail();
    }
    if (sideData1 && sideSize1 > 0) {
        CPacket::Bytes b = copyBytes(sideData1, sideSize1);
        if (!b)
            return fail();
        p.m_pExtLine1 = std::move(b);
        p.m_extLineSize1 = uint64_t(sideSize1);
    }
    if (sideData2 && sideSize2 > 0) {
        CPacket::Bytes b = copyBytes(sideData2, sideSize2);
        if (!b)
            return fail();
        p.m_pExtLine2 = std::move(b);
        p.m_extLineSize2 = uint64_t(sideSize2);
    }
    if (extraData && extraSize > 0) {
        CPacket::Bytes b = copyBytes(extraData, extraSize);
        if (!b)
            return fail();
        p.m_pSourceData = std::move(b);
        p.m_sourceDataSize = uint64_t(extraSize);
    }
    // This is a running total: recycling a packet does not lower it. Reset, Flush and the silence
    // case of CopyTrackSamples set it to 0.
    m_bytesQueued += size;
    p.m_text.clear();
    p.m_readerFlag = needsConvert;
    p.m_hasOutput = repeatFlag;
    p.m_encoded = outputReady;
    p.m_kind = kind;
    if (indexEntry)
        p.m_indexEntry = *indexEntry;
    p.m_pixelFormat = pixelFormat;
    // With -1 the stream numbers the packet itself: if m_nextFrame is 7, the packet gets 7,
    // m_lastFrame becomes 7 and m_nextFrame 8. An explicit number leaves these counters and
    // m_count as they are.
    if (frameNumber == -1) {
        p.m_frameNumber = m_nextFrame;
        m_lastFrame = int32_t(m_nextFrame);
        ++m_nextFrame;
        ++m_count;
    } else {
        p.m_frameNumber = frameNumber;
    }
    // Until the flag is cleared, Front and TakeNextPacket pass over the packet.
    if (!keepInUse)
        p.setInUse(false);
    return true;
}

// Transfers a packet into a slot under the source's own frame number. The three codec frame
// objects are moved, so the source loses them in either mode; takeBuffer decides only whether the
// main data is taken or copied.
bool CStream::StorePacketFrom(int slot, CPacket &source, bool takeBuffer)
{
    QMutexLocker lock(&queueMutex());
    CPacket &p = m_packets[size_t(slot)];
    p.m_frameNumber = kEmpty;
    p.setInUse(true);
    if (source.data()) {
        if (takeBuffer) {
            p.takeBuffer(source);
        } else if (!p.copyBuffer(source.data(), source.dataSize())) {
            m_errorText = QStringLiteral("Error: Failed to allocate memory.");
            p.reset(false);
            return false;
        }
    } else if (p.data()) {
        // The slot may still hold a buffer from earlier use although the source has none.
        p.allocBuffer(0);
    }
    if (source.m_extLineSize1 && source.m_pExtLine1) {
        p.m_pExtLine1 = copyBytes(source.m_pExtLine1.get(), int64_t(source.m_extLineSize1));
        // A failed side data copy is not an error here; the size drops to 0 so that it agrees with
        // the null pointer.
        p.m_extLineSize1 = p.m_pExtLine1 ? source.m_extLineSize1 : 0;
    }
    if (source.m_extLineSize2 && source.m_pExtLine2) {
        p.m_pExtLine2 = copyBytes(source.m_pExtLine2.get(), int64_t(source.m_extLineSize2));
        p.m_extLineSize2 = p.m_pExtLine2 ? source.m_extLineSize2 : 0;
    }
    p.m_sourceRef1 = source.m_sourceRef1;
    p.m_sourceRef2 = source.m_sourceRef2;
    p.m_hasOutput = source.m_hasOutput;
    p.m_encoded = source.m_encoded;
    p.m_repeatCount = source.m_repeatCount;
    p.m_indexEntry = source.m_indexEntry;
    p.m_frameNumber = source.m_frameNumber;
    p.m_pMpeg2Frame = std::move(source.m_pMpeg2Frame);
    p.m_pAvcFrame = std::move(source.m_pAvcFrame);
    p.m_pVc1Frame = std::move(source.m_pVc1Frame);
    m_lastFrame = int32_t(source.m_frameNumber);
    ++m_nextFrame;
    ++m_count;
    p.setInUse(false);
    return true;
}

// Drops frame, picture and data so that text is the slot's only content. With an empty text
// hasContent is false, and TakeNextPacket then offers the packet only if its kind is 5.
bool CStream::StoreTextPacket(int slot, const QString &text, bool needsDecode, bool needsConvert,
    bool outputReady, bool repeatFlag, int kind, bool inUse)
{
    QMutexLocker lock(&queueMutex());
    CPacket &p = m_packets[size_t(slot)];
    m_errorText.clear();
    p.m_frameNumber = kEmpty;
    p.m_text = text;
    p.m_pFrame.reset();
    p.m_pPicture.reset();
    p.freeBuffer();
    p.m_pending = needsDecode;
    p.m_readerFlag = needsConvert;
    p.m_encoded = outputReady;
    p.m_hasOutput = repeatFlag;
    p.m_kind = kind;
    p.m_frameNumber = m_nextFrame;
    m_lastFrame = int32_t(m_nextFrame);
    ++m_nextFrame;
    ++m_count;
    p.setInUse(inUse);
    return true;
}

void CStream::StoreEndMarker(int slot)
{
    QMutexLocker lock(&queueMutex());
    CPacket &p = m_packets[size_t(slot)];
    m_errorText.clear();
    p.m_frameNumber = kEndMarker;
    // The marker counts as a queued entry, so it takes up one of the free slots, and
    // TakeNextPacket recognises the end by a count of 1 with the marker present. It uses up no
    // frame number.
    ++m_count;
    p.setInUse(false);
}

// Extends the data of a packet without changing its frame number or m_count. A size of 0 succeeds
// and adds nothing.
bool CStream::AppendToPacket(int slot, const void *data, int64_t size)
{
    QMutexLocker lock(&queueMutex());
    CPacket &p = m_packets[size_t(slot)];
    if (size < 0 || (size > 0 && !data))
        return false;
    const uint64_t old = p.dataSize();
    // Checked by subtraction, since old + size could itself wrap around.
    if (uint64_t(size) > std::numeric_limits<uint64_t>::max() - old)
        return false;
    // allocBuffer grows with realloc: on failure the packet keeps its data.
    if (!p.allocBuffer(old + uint64_t(size)))
        return false;
    if (size)
        std::memcpy(p.data() + old, data, size_t(size));
    // Holds the new total, not the added part: 100 bytes plus 50 gives 150.
    p.m_indexEntry.aux_value = quint32(old + uint64_t(size));
    m_bytesQueued += size;
    m_lastFrame = int32_t(p.m_frameNumber);
    return true;
}

// The lock must be held. Passing kEndMarker as the frame finds the end marker; notReadyOnly skips
// packets already flagged as encoded.
int CStream::findSlotLocked(int64_t frame, bool notReadyOnly) const
{
    if (m_count == 0)
        return -1;
    for (int i = 0; i < m_slotLimit; ++i) {
        const CPacket &p = m_packets[size_t(i)];
        if (sameFrame(p, frame) && (!notReadyOnly || !p.m_encoded))
            return i;
    }
    return -1;
}

int CStream::FindSlot(int64_t frame, bool notReadyOnly)
{
    QMutexLocker lock(&queueMutex());
    return findSlotLocked(frame, notReadyOnly);
}

// Picks the lowest frame number among packets that are not in use and have content, whatever their
// slot order: with frames 9, 7 and 8 in slots 0 to 2 it returns 1. The lock must be held.
int CStream::frontIndexLocked(bool endMarkerOnly) const
{
    if (m_count == 0)
        return -1;
    int best = -1;
    for (int i = 0; i < m_slotLimit; ++i) {
        const CPacket &p = m_packets[size_t(i)];
        if (endMarkerOnly) {
            if (p.m_frameNumber == kEndMarker)
                return i;
            continue;
        }
        if (p.m_frameNumber == kEmpty || p.isInUse() || !(hasContent(p) || p.m_pFrame))
            continue;
        if (best < 0 || p.m_frameNumber < m_packets[size_t(best)].m_frameNumber)
            best = i;
    }
    return best;
}

// Does not mark the packet as in use, so another thread may take or recycle it once this returns.
CPacket *CStream::Front()
{
    QMutexLocker lock(&queueMutex());
    const int i = frontIndexLocked(false);
    return i < 0 ? nullptr : &m_packets[size_t(i)];
}

// Marks the packet as in use, even if it already was; the caller gives it back with MarkPacketFree
// or recycles it.
CPacket *CStream::FindPacket(int64_t frame)
{
    QMutexLocker lock(&queueMutex());
    const int i = findSlotLocked(frame, false);
    if (i < 0)
        return nullptr;
    m_packets[size_t(i)].setInUse(true);
    return &m_packets[size_t(i)];
}

// Neither claims the packet nor checks whether someone else is using it.
CPacket *CStream::PacketOfFrame(int64_t frame)
{
    QMutexLocker lock(&queueMutex());
    for (int i = 0; i < m_slotLimit; ++i)
        if (m_packets[size_t(i)].m_frameNumber == frame)
            return &m_packets[size_t(i)];
    return nullptr;
}

// A packet in use is not ready, whatever the flags say. requireReady has an effect only together
// with requireDecoded.
bool CStream::IsFrameReady(int64_t frame, bool requireDecoded, bool requireReady)
{
    QMutexLocker lock(&queueMutex());
    const int i = findSlotLocked(frame, false);
    if (i < 0)
        return false;
    const CPacket &p = m_packets[size_t(i)];
    if (p.isInUse())
        return false;
    if (requireDecoded) {
        if (p.m_pending)
            return false;
        if (requireReady && !p.m_encoded)
            return false;
    }
    return true;
}

bool CStream::HasEndMarker()
{
    QMutexLocker lock(&queueMutex());
    return findSlotLocked(kEndMarker, false) >= 0;
}

// Includes packets that are in use or have no content, unlike Front. Returns -1 if there is no
// numbered packet, for example when just the end marker is queued.
int64_t CStream::LowestFrame()
{
    QMutexLocker lock(&queueMutex());
    if (m_count == 0)
        return -1;
    int64_t lowest = -1;
    for (int i = 0; i < m_slotLimit; ++i) {
        const int64_t f = m_packets[size_t(i)].m_frameNumber;
        if (f == kEmpty || f == kEndMarker)
            continue;
        if (lowest == -1 || f < lowest)
            lowest = f;
    }
    return lowest;
}

// Wider than HasUndecoded: a packet whose m_readerFlag is still set counts too.
bool CStream::HasPendingWork()
{
    QMutexLocker lock(&queueMutex());
    for (int i = 0; i < m_slotLimit; ++i) {
        const CPacket &p = m_packets[size_t(i)];
        if (p.m_frameNumber != kEmpty && p.m_frameNumber != kEndMarker &&
            (p.m_pending || p.m_readerFlag))
            return true;
    }
    return false;
}

bool CStream::HasUndecoded()
{
    QMutexLocker lock(&queueMutex());
    for (int i = 0; i < m_slotLimit; ++i) {
        const CPacket &p = m_packets[size_t(i)];
        if (p.m_frameNumber != kEmpty && p.m_frameNumber != kEndMarker && p.m_pending)
            return true;
    }
    return false;
}

int64_t CStream::QueuedCount()
{
    QMutexLocker lock(&queueMutex());
    return m_count;
}

int CStream::FreeSlots()
{
    QMutexLocker lock(&queueMutex());
    return m_slotLimit - m_count;
}

QString CStream::ErrorText()
{
    QMutexLocker lock(&queueMutex());
    return m_errorText;
}

// Takes no lock, which lets CopyTrackSamples call it while holding the mutex. The pointer goes
// into m_tracks and dies when Reset clears the vector.
CAudioTrack *CStream::AudioTrack(int index)
{
    if (index < 0 || size_t(index) >= m_tracks.size())
        return nullptr;
    return &m_tracks[size_t(index)];
}

// Claims the lowest-numbered packet that fits the mode and stage filters. The status is 1 when a
// packet is returned, 0 when nothing can be taken now, and -1 when only the end marker is left.
// The caller must later release or recycle the packet.
CPacket *CStream::TakeNextPacket(int mode, bool inOrder, bool decodeStageOnly, bool encodeStage,
    int *status)
{
    QMutexLocker lock(&queueMutex());
    auto result = [&](int s, CPacket *p) {
        if (status)
            *status = s;
        return p;
    };
    if (m_count == 0)
        return result(0, nullptr);
    if (m_count == 1 && findSlotLocked(kEndMarker, false) >= 0)
        return result(-1, nullptr);

    // lowest is the first packet passing the stage filter, even if busy or without content;
    // candidate is the first that can really be taken. Comparing the two shows whether taking the
    // candidate would overtake an earlier frame.
    int lowest = -1;
    int candidate = -1;
    for (int i = 0; i < m_slotLimit; ++i) {
        const CPacket &p = m_packets[size_t(i)];
        if (p.m_frameNumber == kEmpty || p.m_frameNumber == kEndMarker)
            continue;
        if (decodeStageOnly) {
            if (!p.m_pending)
                continue;
        } else if (encodeStage) {
            if (p.m_pending || p.m_encoded)
                continue;
            if (mode == 4 && !p.m_readerFlag)
                continue;
        }
        // Has to precede the in-use test, otherwise a frame being worked on would not hold back
        // later ones. It also ensures lowest is set whenever candidate is.
        if (lowest < 0 || p.m_frameNumber < m_packets[size_t(lowest)].m_frameNumber)
            lowest = i;
        if (p.isInUse() || !(hasContent(p) || p.m_kind == 5))
            continue;
        bool pass;
        switch (mode) {
        case 1:
            pass = p.m_pending;
            break;
        case 3:
            pass = p.m_pending && !p.m_encoded;
            break;
        case 4:
            pass = p.m_pending && !p.m_encoded && p.m_readerFlag;
            break;
        default:
            pass = p.m_pending || !p.m_encoded;
            break;
        }
        if (!pass)
            continue;
        if (candidate < 0 || p.m_frameNumber < m_packets[size_t(candidate)].m_frameNumber)
            candidate = i;
    }
    if (candidate < 0)
        return result(0, nullptr);
    CPacket &c = m_packets[size_t(candidate)];
    // If frame 4 is in use and 5 is free, 5 is normally refused. It is allowed only when 4 is
    // neither pending nor unencoded and 5 is both pending and encoded. Either stage filter rules
    // out such a frame 4, so the exception applies only without them.
    if (inOrder) {
        const CPacket &low = m_packets[size_t(lowest)];
        const bool isLowest = c.m_frameNumber == low.m_frameNumber;
        const bool nextAfterDone = c.m_frameNumber == low.m_frameNumber + 1 && !low.m_pending &&
            low.m_encoded && c.m_pending && c.m_encoded;
        if (!isLowest && !nextAfterDone)
            return result(0, nullptr);
    }
    c.setInUse(true);
    return result(1, &c);
}

void CStream::MarkPacketFree(CPacket *packet)
{
    if (!packet)
        return;
    QMutexLocker lock(&queueMutex());
    packet->setInUse(false);
}

// Puts a taken packet back as the following frame, so one returned as 12 is queued as 13. The
// number must change before the flag is cleared, and m_count stays the same because the packet
// never left the queue.
void CStream::ReturnDrainPacket(CPacket *packet)
{
    if (!packet)
        return;
    QMutexLocker lock(&queueMutex());
    packet->m_readerFlag = 1;
    ++packet->m_frameNumber;
    packet->setInUse(false);
}

void CStream::MarkSlotFree(int slot)
{
    if (slot < 0)
        return;
    QMutexLocker lock(&queueMutex());
    m_packets[size_t(slot)].setInUse(false);
}

void CStream::recycleLocked(CPacket *packet)
{
    // Skipping empty slots keeps a second recycle of the same packet from lowering m_count twice.
    if (!packet || packet->m_frameNumber == kEmpty)
        return;
    // Forgets the last frame if it is the one going away; m_nextFrame is untouched, so its number
    // is not handed out again.
    if (packet->m_frameNumber == m_lastFrame)
        m_lastFrame = -1;
    packet->reset(false);
    --m_count;
}

// Does not look at the in-use flag, so a consumer can recycle the packet it holds without
// releasing it first.
void CStream::RecyclePacket(CPacket *packet)
{
    QMutexLocker lock(&queueMutex());
    recycleLocked(packet);
}

void CStream::RemovePacket(int64_t frame)
{
    if (frame < 0)
        return;
    QMutexLocker lock(&queueMutex());
    const int i = findSlotLocked(frame, false);
    if (i >= 0)
        recycleLocked(&m_packets[size_t(i)]);
}

// All or nothing: the first pass only looks for a packet in use, so a false result means that
// nothing was removed. Both passes cover the whole table, not just the slots below the limit.
bool CStream::RemoveFramesFrom(int64_t frame)
{
    QMutexLocker lock(&queueMutex());
    const auto later = [frame](const CPacket &p) { return p.m_frameNumber >= frame; };
    for (const CPacket &p : m_packets)
        if (later(p) && p.isInUse())
            return false;
    for (CPacket &p : m_packets)
        if (later(p))
            recycleLocked(&p);
    return true;
}

void CStream::DropFront()
{
    QMutexLocker lock(&queueMutex());
    const int i = frontIndexLocked(false);
    if (i >= 0)
        recycleLocked(&m_packets[size_t(i)]);
}

// Joins a byte range from packets by their m_position. With packets covering 0..99 and 100..199,
// reading 50 bytes from 80 takes 20 from the first and 30 from the second. If a gap is met it
// returns false, and out may already be partly written.
bool CStream::readBytesLocked(int64_t position, int64_t length, void *out) const
{
    auto *dst = static_cast<uint8_t *>(out);
    int64_t done = 0;
    while (done < length) {
        const int64_t pos = position + done;
        const CPacket *found = nullptr;
        // Every slot below the limit: a recycled slot may sit between two
        // queued ones, so the first m_count slots need not hold them all.
        for (int i = 0; i < m_slotLimit; ++i) {
            const CPacket &p = m_packets[size_t(i)];
            if (p.m_frameNumber == kEmpty || !p.data())
                continue;
            if (pos >= p.m_position && pos < p.m_position + int64_t(p.dataSize())) {
                found = &p;
                break;
            }
        }
        if (!found)
            return false;
        const int64_t offset = pos - found->m_position;
        // At least 1, because the packet was chosen to contain pos, so the loop always advances.
        const int64_t n = std::min<int64_t>(int64_t(found->dataSize()) - offset, length - done);
        std::memcpy(dst + done, found->data() + offset, size_t(n));
        done += n;
    }
    return true;
}

bool CStream::ReadBytes(int64_t position, int64_t length, void *out)
{
    QMutexLocker lock(&queueMutex());
    return readBytesLocked(position, length, out);
}

// Copies 16-bit interleaved samples for one track, counting from byte position 0 of the queued
// data. It returns true without writing to out for a silent track, or when there are no channels
// or sample frames.
bool CStream::CopyTrackSamples(int trackIndex, int channelsToCopy, void *out, int sampleFrames,
    int outChannels, int mode)
{
    QMutexLocker lock(&queueMutex());
    const CAudioTrack *track = AudioTrack(trackIndex);
    if (!track)
        return false;
    if (track->m_dubTrack.type == AUDIO_DUB_SILENCE) {
        m_bytesQueued = 0;
        return true;
    }
    if (m_channels <= 0 || sampleFrames <= 0)
        return true;
    // Two bytes per sample: 480 sample frames of 2 channels make 1920 bytes.
    const int64_t bytes = int64_t(sampleFrames) * 2 * m_channels;
    bool consecutive = true;
    for (size_t t = 1; t < m_tracks.size(); ++t)
        if (m_tracks[t].m_dstChannel != m_tracks[t - 1].m_dstChannel + 1)
            consecutive = false;
    // When source and output have the same layout and the tracks go to adjacent channels, one
    // block copy replaces the loop over sample frames.
    if (mode == 1 && m_channels == channelsToCopy && channelsToCopy == outChannels && consecutive)
        return readBytesLocked(0, bytes, out);

    auto *dst = static_cast<uint8_t *>(out);
    const int64_t frames = bytes / (2 * int64_t(m_channels));
    for (int64_t k = 0; k < frames; ++k) {
        // With 2 source channels, trackPos 1 and k = 3, the read starts at (2 * 3 + 1) * 2 = 14;
        // with m_dstChannel 0 and 2 output channels, the write goes to (0 + 3 * 2) * 2 = 12.
        const int64_t from = (int64_t(m_channels) * k + track->m_dubTrack.trackPos) * 2;
        const int64_t to = (int64_t(track->m_dstChannel) + k * outChannels) * 2;
        if (!readBytesLocked(from, int64_t(channelsToCopy) * 2, dst + to))
            return false;
    }
    return true;
}
