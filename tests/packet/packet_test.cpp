/*
 * Checks that a CPacket gives each buffer and frame it holds exactly one owner, from allocation
 * through hand-over to release. The tests start with the default values and the main data buffer,
 * covering growth, copying and adopted memory, then go on to reset, destruction and moves. Memory
 * given to a packet comes from mallocBytes or the library's own allocator, and the packet must
 * release it. Counted frame buffers record their deletion in a shared counter, which a test has to
 * zero before it relies on the value.
 */
#include "packet/packet.h"

#include <gtest/gtest.h>

#include "AS_DCP.h"
#include "AS_DCP_AVC.h"
#include "AS_DCP_VC1.h"

#include <Magick++.h>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace packet_test_unit {

namespace {

// Shared by all tests in this program unit and never cleared automatically.
int g_deleted = 0;

// An AVC or VC-1 frame buffer, counted when it is deleted; the packet must
// delete it through the virtual destructor.
template <class Base>
class CountedFrameBuffer : public Base {
public:
    explicit CountedFrameBuffer(ui32_t size) { this->Capacity(size); }
    // The override keyword makes this fail to compile if the library's base destructor is not
    // virtual, and the counter shows at run time that the derived destructor ran.
    ~CountedFrameBuffer() override { ++g_deleted; }
};
using CountedAvc = CountedFrameBuffer<ASDCP::AVC::FrameBuffer>;
using CountedVc1 = CountedFrameBuffer<ASDCP::VC1::FrameBuffer>;

// The caller gets a raw malloc block with each byte set to fill. The tests pass it straight to a
// packet and never free it themselves.
uint8_t *mallocBytes(size_t n, uint8_t fill)
{
    auto *p = static_cast<uint8_t *>(std::malloc(n));
    std::memset(p, fill, n);
    return p;
}

} // namespace

TEST(Packet, NewPacket)
{
    CPacket p;
    EXPECT_EQ(p.m_frameNumber, -1);
    EXPECT_EQ(p.m_pixelFormat, -1);
    // Only the top bit is set, which is the lowest int64_t value, so an unset timestamp differs
    // from a timestamp of 0.
    EXPECT_EQ(p.m_timestamp, static_cast<int64_t>(0x8000000000000000ull));
    EXPECT_EQ(p.m_readerFlag, 1);
    EXPECT_EQ(p.m_pending, 1);
    EXPECT_EQ(p.m_hasOutput, 1);
    EXPECT_EQ(p.m_encoded, 1);
    EXPECT_FALSE(p.isInUse());
    EXPECT_EQ(p.m_kind, 0);
    EXPECT_EQ(p.m_repeatCount, 1);
    EXPECT_EQ(p.m_readerMark, 1);
    EXPECT_EQ(p.m_sourceRef1, -1);
    EXPECT_EQ(p.m_sourceRef2, -1);
    EXPECT_EQ(p.m_indexEntry.picture_type, 1);
    EXPECT_EQ(p.data(), nullptr);
    EXPECT_EQ(p.dataSize(), 0u);
    EXPECT_EQ(p.dataCapacity(), 0u);
}

TEST(Packet, AllocBufferGrowsOnlyWhenNeeded)
{
    CPacket p;
    ASSERT_TRUE(p.allocBuffer(1000));
    // Kept to show that the request for 400 bytes reuses the same block: the size drops to 400
    // while the capacity stays 1000.
    uint8_t *first = p.data();
    EXPECT_EQ(p.dataCapacity(), 1000u);
    ASSERT_TRUE(p.allocBuffer(400));
    EXPECT_EQ(p.data(), first);
    EXPECT_EQ(p.dataSize(), 400u);
    EXPECT_EQ(p.dataCapacity(), 1000u);
    std::memset(p.data(), 0x5A, 400);
    ASSERT_TRUE(p.allocBuffer(5000));
    EXPECT_EQ(p.dataSize(), 5000u);
    EXPECT_EQ(p.dataCapacity(), 5000u);
    EXPECT_EQ(p.data()[399], 0x5A); // contents kept by the growth
    // An impossible size fails and leaves the buffer as it was.
    uint8_t *before = p.data();
    // The largest 64-bit size cannot be allocated. The old block must stay owned and valid, so the
    // pointer may be replaced only after an allocation succeeds.
    EXPECT_FALSE(p.allocBuffer(~0ull));
    EXPECT_EQ(p.data(), before);
    EXPECT_EQ(p.dataSize(), 5000u);
    EXPECT_EQ(p.dataCapacity(), 5000u);
}

TEST(Packet, CopyBuffer)
{
    CPacket p;
    const char text[] = "essence bytes";
    // sizeof counts the closing zero byte, so 14 bytes are copied and compared.
    ASSERT_TRUE(p.copyBuffer(text, sizeof text));
    EXPECT_EQ(p.dataSize(), sizeof text);
    EXPECT_EQ(std::memcmp(p.data(), text, sizeof text), 0);
    // The failure has to come before any copying, because the source holds only 14 bytes.
    EXPECT_FALSE(p.copyBuffer(text, ~0ull));
    EXPECT_EQ(std::memcmp(p.data(), text, sizeof text), 0);
}

TEST(Packet, SetBuffer)
{
    CPacket p;
    ASSERT_TRUE(p.setBuffer(mallocBytes(300, 1), 300));
    uint8_t *own = p.data();
    EXPECT_EQ(p.dataCapacity(), 300u);
    // Passing the packet its own pointer must not free the block, or the packet would be left
    // holding released memory.
    EXPECT_TRUE(p.setBuffer(own, 120)); // own buffer: only the used size
    EXPECT_EQ(p.data(), own);
    EXPECT_EQ(p.dataSize(), 120u);
    EXPECT_EQ(p.dataCapacity(), 300u);
    EXPECT_FALSE(p.setBuffer(own, 301)); // never past the capacity
    EXPECT_EQ(p.dataSize(), 120u);
    ASSERT_TRUE(p.setBuffer(mallocBytes(50, 2), 50)); // the old one is freed
    EXPECT_EQ(p.dataCapacity(), 50u);
    EXPECT_EQ(p.data()[49], 2);
}

TEST(Packet, ResetKeepsOrFreesTheDataBuffer)
{
    CPacket p;
    ASSERT_TRUE(p.allocBuffer(1 << 20));
    uint8_t *buffer = p.data();
    // Each field gets a value other than its default, so the checks after reset cannot pass on
    // untouched fields.
    p.m_frameNumber = 12;
    p.m_kind = 5;
    p.m_text = "note";
    p.setInUse(true);
    p.m_indexEntry.offset = 77;
    p.m_indexEntry.picture_type = 3;
    p.m_indexEntry.aux_value = 9;
    p.reset(false);
    EXPECT_EQ(p.data(), buffer);
    EXPECT_EQ(p.dataCapacity(), 1u << 20);
    EXPECT_EQ(p.dataSize(), 0u);
    EXPECT_EQ(p.m_frameNumber, -1);
    EXPECT_EQ(p.m_kind, 0);
    EXPECT_TRUE(p.m_text.isEmpty());
    EXPECT_FALSE(p.isInUse());
    EXPECT_EQ(p.m_indexEntry.picture_type, 1);
    EXPECT_EQ(p.m_indexEntry.aux_value, 0u);
    EXPECT_EQ(p.m_indexEntry.offset, 77u); // initialisation leaves the offset
    // With true the data buffer goes too, and the capacity falls to 0 along with the size.
    p.reset(true);
    EXPECT_EQ(p.data(), nullptr);
    EXPECT_EQ(p.dataSize(), 0u);
    EXPECT_EQ(p.dataCapacity(), 0u);
}

TEST(Packet, ResetReleasesEveryOwnedObject)
{
    // Magick++ must be initialised before the Magick::Image below is created.
    Magick::InitializeMagick(nullptr);
    g_deleted = 0;
    CPacket p;
    p.m_pFrame.reset(av_frame_alloc());
    p.m_pExtLine1.reset(mallocBytes(64, 3));
    p.m_extLineSize1 = 64;
    p.m_pExtLine2.reset(mallocBytes(32, 4));
    p.m_extLineSize2 = 32;
    p.m_pSourceData.reset(mallocBytes(128, 5));
    p.m_sourceDataSize = 128;
    p.m_pMpeg2Frame.reset(new ASDCP::MPEG2::FrameBuffer(4096));
    p.m_pAvcFrame.reset(new CountedAvc(1024));
    p.m_pVc1Frame.reset(new CountedVc1(1024));
    p.m_pPicture.reset(new Magick::Image());
    p.m_sourceRef1 = 4;
    // False spares only the main data buffer. The frames, extra lines, source data and picture are
    // released either way.
    p.reset(false);
    // Only the AVC and VC-1 buffers are counted types, hence 2; for the other objects the test
    // sees just the cleared pointers.
    EXPECT_EQ(g_deleted, 2);
    EXPECT_FALSE(p.m_pFrame);
    EXPECT_FALSE(p.m_pExtLine1);
    EXPECT_FALSE(p.m_pExtLine2);
    EXPECT_EQ(p.m_extLineSize1, 0u);
    EXPECT_EQ(p.m_extLineSize2, 0u);
    EXPECT_FALSE(p.m_pSourceData);
    EXPECT_EQ(p.m_sourceDataSize, 0u);
    EXPECT_FALSE(p.m_pMpeg2Frame);
    EXPECT_FALSE(p.m_pAvcFrame);
    EXPECT_FALSE(p.m_pVc1Frame);
    EXPECT_FALSE(p.m_pPicture);
    EXPECT_EQ(p.m_sourceRef1, -1);
    // The destructor releases what a packet still holds (the leak checker
    // of the sanitizer build would report anything left).
    {
        // The inner scope ends the life of q without a reset, so its destructor alone must raise
        // the count from 2 to 3.
        CPacket q;
        q.m_pVc1Frame.reset(new CountedVc1(16));
        q.allocBuffer(10);
        q.m_pFrame.reset(av_frame_alloc());
    }
    EXPECT_EQ(g_deleted, 3);
}

TEST(Packet, PoolHandOverHasOneOwner)
{
    CPacket reader, slot;
    ASSERT_TRUE(reader.copyBuffer("frame", 5));
    uint8_t *buffer = reader.data();
    // The receiving slot takes the buffer, the giving packet forgets it.
    slot.takeBuffer(reader);
    EXPECT_EQ(slot.data(), buffer);
    EXPECT_EQ(slot.dataSize(), 5u);
    EXPECT_EQ(reader.data(), nullptr);
    EXPECT_EQ(reader.dataCapacity(), 0u);
    // The same through detachBuffer and setBuffer.
    CPacket other;
    // detachBuffer returns just the pointer, so the size has to be given again by the caller.
    ASSERT_TRUE(other.setBuffer(slot.detachBuffer(), 5));
    EXPECT_EQ(other.data(), buffer);
    EXPECT_EQ(slot.data(), nullptr);
    // Moving a whole packet.
    other.m_frameNumber = 42;
    other.m_pAvcFrame.reset(new CountedAvc(8));
    CPacket moved(std::move(other));
    EXPECT_EQ(moved.data(), buffer);
    EXPECT_EQ(moved.m_frameNumber, 42);
    EXPECT_TRUE(moved.m_pAvcFrame);
    // The moved-from packet is read on purpose: it must be back at its defaults, with no pointer
    // left that its destructor could free a second time.
    EXPECT_EQ(other.data(), nullptr);
    EXPECT_FALSE(other.m_pAvcFrame);
    EXPECT_EQ(other.m_frameNumber, -1);
    CPacket assigned;
    // Gives the target a buffer of its own, which the move assignment has to release before taking
    // over the other.
    assigned.allocBuffer(3);
    assigned = std::move(moved);
    // The block allocated in reader has passed through five packets without being copied, so the
    // address is still the same.
    EXPECT_EQ(assigned.data(), buffer);
    EXPECT_EQ(std::memcmp(assigned.data(), "frame", 5), 0);
}

} // namespace packet_test_unit
