// The queue stress run, shared by the sanitizer test program and the thread
// checker's own build.
#include "mediafile/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Producers fill, consumers take and recycle, all at once: every packet is
// seen exactly once and the counters end consistent.
TEST(StreamThreads, ProducersAndConsumersShareQueues)
{
    constexpr int kFrames = 3000;
    CStream a(0, 34), b(1, 34);
    a.setQueueLimit(8);
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::vector<std::atomic<int>> seen(kFrames);

    auto producer = [&](CStream &s) {
        for (int i = 0; i < kFrames;) {
            const int slot = s.FindFreeSlot();
            if (slot < 0) {
                std::this_thread::yield();
                continue;
            }
            const uint8_t byte = uint8_t(i);
            s.StorePacket(slot, &byte, 1, i, i, true, true, false, true, nullptr, -1, 0);
            ++i;
        }
    };
    auto consumer = [&](CStream &s, bool count) {
        while (!done.load()) {
            int status = 0;
            CPacket *p = s.TakeNextPacket(1, false, false, false, &status);
            if (!p) {
                std::this_thread::yield();
                continue;
            }
            // Read while claimed: once recycled the slot belongs to others.
            const int64_t frame = p->m_frameNumber;
            if (count)
                seen[size_t(frame)].fetch_add(1);
            if (frame % 2)
                s.RecyclePacket(p);
            else
                s.RemovePacket(frame);
            taken.fetch_add(1);
        }
    };
    std::thread pa(producer, std::ref(a)), pb(producer, std::ref(b));
    std::thread c1(consumer, std::ref(a), true), c2(consumer, std::ref(a), true),
        c3(consumer, std::ref(b), false);
    pa.join();
    pb.join();
    while (taken.load() < 2 * kFrames)
        std::this_thread::yield();
    done = true;
    c1.join();
    c2.join();
    c3.join();
    EXPECT_EQ(a.QueuedCount(), 0);
    EXPECT_EQ(b.QueuedCount(), 0);
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(seen[size_t(i)].load(), 1) << i;
}

} // namespace
