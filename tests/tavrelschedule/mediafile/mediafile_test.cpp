/*
 * Exercises CMediaFile without real media: the stream table, opening by source type, queue room,
 * and the encoder slots that move packets from a source stream to the output queue. Most tests set
 * the reader's public fields directly and then check return codes, queue counts and m_errorText.
 * The encoder tests install TestSlot objects through SetEncoderFactory; ServeInlineEncoders then
 * drives takeSourcePacket and encodePacket on them, and the result lands in m_videoQueue. Threads
 * appear only where running state or a blocked wait is under test, so the fields they share are
 * atomic.
 */
#include "mediafile/mediafile.h"

#include "settings/profile.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <cmath>
#include <thread>

namespace mediafile_test_unit {

namespace
{

CProfile makeProfile(const char *codec = "UNCOMP")
{
    QString type = QStringLiteral("Korvel");
    QString c = QString::fromLatin1(codec);
    CProfile p(type, c);
    p.m_videoCodec = QString::fromLatin1(codec);
    return p;
}

// Adding hands out the lowest indexes in order and returns -1 once the table is full. Removing
// stream 7 leaves a gap instead of shifting the others, so the next AddStream returns 7 again.
// Removing null is a no-op.
TEST(MediaFileTable, AddAndRemoveStreams)
{
    CMediaFile reader;
    for (int i = 0; i < CMediaFile::kMaxStreams; ++i) {
        const int n = reader.AddStream();
        ASSERT_EQ(n, i);
        reader.GetStream(n)->m_streamIndex = 100 + i;
    }
    EXPECT_EQ(reader.AddStream(), -1) << "a twenty-first stream";
    EXPECT_EQ(reader.m_nbStreams, 20);
    reader.RemoveStream(nullptr);
    EXPECT_EQ(reader.m_nbStreams, 20);
    reader.RemoveStream(reader.GetStream(7));
    EXPECT_EQ(reader.m_nbStreams, 19);
    EXPECT_EQ(reader.AddStream(), 7);
    EXPECT_EQ(reader.GetStream(20), nullptr);
    EXPECT_EQ(reader.GetStream(-1), nullptr);
}

TEST(MediaFileTable, QueueLimitsFollowTheProcessors)
{
    CMediaFile reader;
    // Worked values: 8 processors give a limit of 10 and a video queue of 20; 14 give 16 and 32.
    // With 15 the limit is 17, and since 34 exceeds 33 the video queue takes the fixed 34.
    EXPECT_EQ(reader.m_queueLimit, std::min(reader.m_nbProcessors + 2, 33));
    const int expected = 2 * reader.m_queueLimit <= 33 ? 2 * reader.m_queueLimit : 34;
    EXPECT_EQ(reader.m_videoQueue.m_slotLimit, expected);
}

TEST(MediaFileOpen, DispatchByType)
{
    // The result and the error text are independent: a missing profile fails with no text, while a
    // missing input without audioOnly leaves a text yet still succeeds.
    struct Case {
        const char *name;
        int type;
        bool withProfile, withInput, audioOnly;
        bool result;
        const char *text;
    } cases[] = {
        {"NoProfile", 4, false, true, false, false, ""},
        {"PluginOpensNothing", 4, true, true, false, true, ""},
        {"UnknownType", 5, true, true, false, false, "Error: Unknown source type"},
        {"NoInputWarnsAndGoesOn", 4, true, false, false, true, "Error: Open() should look for audio only"},
        {"NoInputAudioOnly", 4, true, false, true, true, ""},
    };
    for (const Case &c : cases) {
        CMediaFile reader;
        CProfile profile = makeProfile();
        CMyInputSource input(QStringLiteral("/nonexistent/clip.mov"), false, QString());
        const bool ok = reader.Open(c.type, c.withInput ? &input : nullptr,
            c.withProfile ? &profile : nullptr, c.audioOnly);
        EXPECT_EQ(ok, c.result) << c.name;
        EXPECT_EQ(reader.m_errorText, QString::fromLatin1(c.text)) << c.name;
        // The reader points at its own m_source member, not at the caller's input, which here dies
        // at the end of each pass. This holds for the unknown type too, so the pointer is set even
        // when Open fails.
        if (c.withInput && c.withProfile) {
            EXPECT_EQ(reader.m_pSource, &reader.m_source) << c.name;
        }
    }
}

TEST(MediaFileOpen, StoppedReaderReadsNothing)
{
    CMediaFile reader;
    reader.m_sourceType = 5; // would be an error if it were read
    reader.m_bReadingStopped = true;
    bool v = true, a = true;
    // Stopped gives 0, before the bad type is looked at; the same call gives -1 once the flag is
    // cleared.
    EXPECT_EQ(reader.ReadPacket(&v, &a), 0);
    reader.m_bReadingStopped = false;
    EXPECT_EQ(reader.ReadPacket(&v, &a), -1);
    EXPECT_EQ(reader.m_errorText, QStringLiteral("Error: Unknown source type"));
}

TEST(MediaFileShared, GammaTables)
{
    CMediaFile reader;
    reader.BuildGammaTables();
    ASSERT_TRUE(reader.m_linearTable && reader.m_xyzGammaTable);
    EXPECT_FLOAT_EQ(reader.m_linearTable[0], 0.0f);
    EXPECT_FLOAT_EQ(reader.m_linearTable[65535], 1.0f);
    // The last entry stays below one: 48 / 52.37 is about 0.917, and its 2.6th root is about
    // 0.967.
    EXPECT_FLOAT_EQ(reader.m_xyzGammaTable[65535], float(std::pow(48.0 / 52.37, 1.0 / 2.6)));
    // Below the knee the curve is linear.
    EXPECT_FLOAT_EQ(reader.m_linearTable[4500], float(4500 / 65535.0 / 4.5));
    // The result is the amount to add to reach the next multiple of 16, so 17 needs 15 to make 32
    // and exact multiples, zero included, need none.
    EXPECT_EQ(CMediaFile::paddingTo16(16), 0);
    EXPECT_EQ(CMediaFile::paddingTo16(17), 15);
    EXPECT_EQ(CMediaFile::paddingTo16(0), 0);
}

TEST(MediaFileQueues, RoomByKind)
{
    CMediaFile reader;
    CStream *video = reader.GetStream(reader.AddStream());
    video->m_streamIndex = 0;
    CStream *audio = reader.GetStream(reader.AddStream());
    ASSERT_NE(video, audio);
    video->m_kind = 0;
    video->setQueueLimit(2);
    audio->m_streamIndex = 1;
    audio->m_kind = 1;
    audio->setQueueLimit(2);
    const uint8_t b = 1;
    // A fatal assertion needs a function returning void, and on failure it leaves only this
    // lambda, not the whole test.
    auto fill = [&](CStream *s) {
        const int slot = s->FindFreeSlot();
        ASSERT_GE(slot, 0);
        s->StorePacket(slot, &b, 1, 0, 0, true, true, false, true, nullptr, -1, 0);
    };
    fill(video); // one free video slot left
    struct Case {
        int stereo, filter;
        // With one free video slot, a stereo request fails because it needs two. Filter 1 looks
        // only at the audio stream, which is still empty, so stereo passes there; filter 0 looks
        // only at video, and -1 takes in both.
        bool expected;
    } cases[] = {{0, -1, true}, {1, -1, false}, {1, 0, false}, {1, 1, true}};
    for (const Case &c : cases)
        EXPECT_EQ(reader.QueuesHaveRoom(c.stereo, c.filter), c.expected) << c.stereo << " " << c.filter;
    fill(audio);
    fill(audio);
    EXPECT_FALSE(reader.QueuesHaveRoom(0, 1));
    EXPECT_TRUE(reader.QueuesHaveRoom(0, 0));
    EXPECT_EQ(reader.WaitForFreeSlot(nullptr), -2);
}

// An encoder slot made for the test: it takes packets from a queue given to
// it and writes a byte into the reserved output slot.
class TestSlot : public CEncoderSlot
{
public:
    TestSlot(CMediaFile *reader) : m_reader(reader) {}
    // Joins the worker before the members go; destroying a joinable std::thread would terminate
    // the program.
    ~TestSlot() override { stopThread(); }

    bool isThreaded() const override { return m_threaded; }
    bool isRunning() const override { return m_running.load(); }
    // Only raises the flag and does not join, so the caller has to watch isRunning to learn when
    // the worker has ended.
    void requestStop() override
    {
        ++m_stopRequests;
        m_stop = true;
    }
    int outputMode() const override { return m_mode; }
    QString errorText() const override { return m_error; }
    CPacket *takeSourcePacket(int *status) override
    {
        CPacket *p = m_source ? m_source->TakeNextPacket(1, false, false, false, status) : nullptr;
        if (!m_source)
            *status = 0;
        return p;
    }
    // A forced failure returns before RecyclePacket, so the source packet stays taken. On success
    // the frame number is copied before the packet is recycled, as the stream may reuse it
    // afterwards. A negative outputSlot means nothing was reserved, and the packet counts as
    // encoded without being queued.
    bool encodePacket(CPacket *packet, int outputSlot) override
    {
        ++m_encoded;
        m_lastOutputSlot = outputSlot;
        if (m_failEncode)
            return false;
        CPacket out;
        const uint8_t byte = 0x42;
        out.copyBuffer(&byte, 1);
        out.m_frameNumber = packet->m_frameNumber;
        m_source->RecyclePacket(packet);
        return outputSlot < 0 || m_reader->QueueVideoPacket(&out, outputSlot, true);
    }

    void init(CMediaFile *, int, int mode, int, bool, FILE *) override { m_mode = mode; }
    void setThreaded(bool threaded) override { m_threaded = threaded; }
    void setWorkerCount(int) override {}
    void setGeometry(QSize, QSize, QPoint, QPoint) override {}
    void startWorker() override { startThread(); }

    void startThread()
    {
        // Set before the thread starts, so isRunning is already true when startThread returns;
        // setting it inside the thread would let a check run too early.
        m_running = true;
        m_thread = std::thread([this] {
            while (!m_stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            m_running = false;
        });
    }
    void stopThread()
    {
        m_stop = true;
        // The joinable test lets a test stop a slot by hand and the destructor stop it again.
        if (m_thread.joinable())
            m_thread.join();
    }

    CMediaFile *m_reader;
    CStream *m_source = nullptr;
    bool m_threaded = false;
    int m_mode = 0;
    bool m_failEncode = false;
    QString m_error;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_stopRequests{0};
    int m_encoded = 0;
    // Starts at -2 to tell "never called" from -1, which encodePacket receives when no output slot
    // was reserved.
    int m_lastOutputSlot = -2;
    std::thread m_thread;
};

// SetEncoderFactory builds all 32 slots at once. The reader owns them; made keeps plain pointers
// so that tests can reach the slots, valid only while the reader holds them.
class MediaFileSlots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reader.SetEncoderFactory([this](CMediaFile *r, int) {
            auto slot = std::make_unique<TestSlot>(r);
            made.push_back(slot.get());
            return slot;
        });
        ASSERT_EQ(made.size(), 32u);
    }
    TestSlot *slot(int i) { return made[size_t(i)]; }

    CMediaFile reader;
    std::vector<TestSlot *> made;
};

TEST_F(MediaFileSlots, CountsAndHealth)
{
    reader.m_nbEncoders = 3;
    slot(0)->m_threaded = true;
    slot(2)->m_threaded = true;
    slot(5)->m_threaded = true; // beyond m_nbEncoders: not counted
    EXPECT_EQ(reader.ThreadedEncoderCount(), 2);
    EXPECT_TRUE(reader.HasInlineEncoder());
    EXPECT_TRUE(reader.EncodersIdle());

    slot(0)->startThread();
    slot(2)->startThread();
    EXPECT_FALSE(reader.EncodersIdle());
    // Slot 5 is threaded but not running, and does not spoil the result because it lies beyond
    // m_nbEncoders.
    EXPECT_TRUE(reader.EncodersHealthy());

    // A threaded slot whose thread ended is a failure with its text.
    slot(2)->m_error = QStringLiteral("Error: encoder gave up");
    slot(2)->stopThread();
    EXPECT_FALSE(reader.EncodersHealthy());
    EXPECT_EQ(reader.m_errorText, QStringLiteral("Error: encoder gave up"));

    slot(1)->m_threaded = true;
    EXPECT_FALSE(reader.HasInlineEncoder());
    // Back to inline, so that the check below can show that StopEncoders passes over it.
    slot(1)->m_threaded = false;

    // Stopping asks each running thread in turn and waits for it.
    reader.StopEncoders(false);
    EXPECT_FALSE(slot(0)->isRunning());
    EXPECT_GE(slot(0)->m_stopRequests.load(), 1);
    EXPECT_EQ(slot(1)->m_stopRequests.load(), 0) << "inline slots are not stopped";
    EXPECT_TRUE(reader.EncodersIdle());
}

TEST_F(MediaFileSlots, StopWithEmptyOutputQueue)
{
    CPacket p;
    const uint8_t b = 7;
    p.copyBuffer(&b, 1);
    p.m_frameNumber = 0;
    ASSERT_TRUE(reader.QueueVideoPacket(&p, -1, false));
    EXPECT_EQ(reader.m_videoQueue.QueuedCount(), 1);
    QElapsedTimer t;
    t.start();
    // With true, stopping also empties the output queue; the packet queued above is dropped.
    EXPECT_TRUE(reader.StopEncoders(true));
    EXPECT_EQ(reader.m_videoQueue.QueuedCount(), 0);
    EXPECT_TRUE(reader.IsFrameQueued(0, false) == false);
}

TEST_F(MediaFileSlots, InlineEncodersServeIntoTheOutputQueue)
{
    CStream source(0, 34);
    const uint8_t b = 1;
    for (int i = 0; i < 3; ++i)
        source.StorePacket(source.FindFreeSlot(), &b, 1, 0, 0, true, true, false, true, nullptr, -1, 0);
    reader.m_nbEncoders = 2;
    slot(0)->m_source = &source;
    slot(1)->m_source = nullptr; // nothing to take
    // One turn drains the source: three packets are encoded, yet the result is 1, so it is a
    // status and not a count.
    EXPECT_EQ(reader.ServeInlineEncoders(), 1);
    EXPECT_EQ(slot(0)->m_encoded, 3);
    EXPECT_EQ(reader.m_videoQueue.QueuedCount(), 3);
    // The StorePacket calls pass no differing frame number, so 0, 1 and 2 come from the source
    // stream itself.
    for (int f = 0; f < 3; ++f)
        EXPECT_TRUE(reader.IsFrameQueued(f, false)) << f;
    // The slot reserved for the second encoder was given back.
    EXPECT_EQ(reader.m_videoQueue.FreeSlots(), reader.m_videoQueue.m_slotLimit - 3);
    // No slot may remain claimed, neither the three that were filled nor the one handed back; a
    // leftover claim would shrink the queue for good.
    int claimed = 0;
    for (int i = 0; i < reader.m_videoQueue.m_slotLimit; ++i)
        claimed += reader.m_videoQueue.PacketAt(i)->isInUse() ? 1 : 0;
    EXPECT_EQ(claimed, 0);
}

TEST_F(MediaFileSlots, InlineEncoderFailureAndFullOutput)
{
    CStream source(0, 34);
    const uint8_t b = 1;
    source.StorePacket(source.FindFreeSlot(), &b, 1, 0, 0, true, true, false, true, nullptr, -1, 0);
    reader.m_nbEncoders = 1;
    slot(0)->m_source = &source;
    slot(0)->m_failEncode = true;
    slot(0)->m_error = QStringLiteral("Error: cannot encode");
    EXPECT_EQ(reader.ServeInlineEncoders(), -1);
    EXPECT_EQ(reader.m_errorText, QStringLiteral("Error: cannot encode"));
    const int reserved = slot(0)->m_lastOutputSlot;
    ASSERT_GE(reserved, 0);
    EXPECT_FALSE(reader.m_videoQueue.PacketAt(reserved)->isInUse());

    // A full output queue ends the turn without taking a packet.
    slot(0)->m_failEncode = false;
    // The failed attempt was counted as well, so the counter restarts here.
    slot(0)->m_encoded = 0;
    reader.m_videoQueue.setQueueLimit(1);
    CPacket p;
    p.copyBuffer(&b, 1);
    p.m_frameNumber = 9;
    reader.QueueVideoPacket(&p, -1, true);
    EXPECT_EQ(reader.ServeInlineEncoders(), 1);
    EXPECT_EQ(slot(0)->m_encoded, 0);

    // Modes other than 0 and 3 reserve nothing.
    slot(0)->m_mode = 1;
    // The failed encode never recycled its packet. Releasing slot 0 gives the next turn something
    // to take, and m_lastOutputSlot can only change to -1 if encodePacket runs again.
    source.MarkSlotFree(0);
    // The output queue is still full, but a mode that reserves no slot is not held up by it.
    EXPECT_EQ(reader.ServeInlineEncoders(), 1);
    EXPECT_EQ(slot(0)->m_lastOutputSlot, -1);
}

TEST(MediaFileQueues, QueueWaitEndsOnCancel)
{
    CMediaFile reader;
    std::atomic<bool> cancel{false};
    reader.m_pCancelFlag = &cancel;
    reader.m_videoQueue.setQueueLimit(1);
    CPacket p;
    const uint8_t b = 1;
    p.copyBuffer(&b, 1);
    p.m_frameNumber = 0;
    ASSERT_TRUE(reader.QueueVideoPacket(&p, -1, false));
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        cancel = true;
    });
    CPacket q;
    q.copyBuffer(&b, 1);
    q.m_frameNumber = 1;
    // The single slot is taken and nothing here drains the queue, so this call waits until the
    // other thread sets the flag after 150 ms. It then returns false and leaves the second packet
    // out.
    EXPECT_FALSE(reader.QueueVideoPacket(&q, -1, false));
    canceller.join();
    EXPECT_EQ(reader.m_videoQueue.QueuedCount(), 1);
}

TEST(MediaFileQueues, FrameErrorList)
{
    CMediaFile reader;
    reader.AddFrameError(QStringLiteral("frame 3"));
    reader.AddFrameError(QStringLiteral("frame 9"));
    EXPECT_EQ(reader.PendingFrameCount(), 2);
    // The outer parentheses keep the commas in the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(reader.GetFrameList(), (QList<QString>{QStringLiteral("frame 3"), QStringLiteral("frame 9")}));
    reader.ClearFrameList();
    EXPECT_EQ(reader.PendingFrameCount(), 0);
}

} // namespace

} // namespace mediafile_test_unit
