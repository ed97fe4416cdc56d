// The encoder worker's hand-out, hand-back, destination slots, drain packets
// and stop, on a real reader and its queues. Preparation and coding are
// replaced by a small worker that marks packets done and records the order.

#include "encode/encoder.h"
#include "encode/encodingvideothread.h"
#include "mediafile/mediafile.h"
#include "mediafile/stream.h"
#include "settings/profile.h"
#include "settings/utils.h"
#include "picture/imagelib.h"

#include <Magick++.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}
#include <mutex>
#include <thread>
#include <vector>

namespace encodingvideothread_test_unit {

namespace {

// Only preparation and coding are replaced here. Taking packets, reserving destination slots,
// handing back and stopping all run in the base class, so a test that fails on those points to the
// real worker code.
class RecordingWorker : public CEncodingVideoThread
{
public:
    using CEncodingVideoThread::CEncodingVideoThread;
    // A failed test still ends its threads before they go.
    ~RecordingWorker() override
    {
        // Stopping has to happen in this destructor and not be left to the base. Once the derived
        // part is gone, a running thread would call overrides and touch vectors and a mutex that
        // no longer exist.
        requestStop();
        wait();
    }

    // Pictures the coder still holds when a drain packet arrives.
    int m_held = 0;
    // Guards m_prepared and m_encoded, which the worker thread appends to. m_interlaced is
    // appended outside the lock, and its test drives the worker inline, without a thread.
    std::mutex m_lock;
    std::vector<int64_t> m_prepared, m_encoded;
    std::vector<int> m_interlaced;
    // Coding order across the workers of one test, when set.
    std::mutex *m_sharedLock = nullptr;
    // Both shared pointers are borrowed from the test and must outlive the worker. Set them
    // together: encodeCurrent checks only the log pointer before it dereferences the lock.
    std::vector<int64_t> *m_sharedLog = nullptr;

protected:
    // Stands in for decoding: it notes the frame number and clears m_pending, which the
    // decoding-worker test later reads as proof that the packet was prepared.
    int preparePacket(CPacket *packet) override
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_prepared.push_back(packet->m_frameNumber);
        }
        packet->m_pending = 0;
        return 1;
    }
    bool encodeCurrent(CPacket *packet) override
    {
        m_interlaced.push_back(packet->m_dbTypeFlag);
        // Kind 5 is the drain packet. Its byte is built from m_held before the decrement, so with
        // m_held at 3 successive calls write 0x83, 0x82 and 0x81. The call that brings the count
        // to 0 also clears m_hasOutput, which marks the end of the drain.
        if (packet->m_kind == 5) {
            const uint8_t b = uint8_t(0x80 + m_held);
            packet->copyBuffer(&b, 1);
            if (--m_held <= 0)
                packet->m_hasOutput = 0;
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_encoded.push_back(packet->m_frameNumber);
        }
        // The shared log gets its own lock because several workers append to it. Its order is the
        // order in which they finished this step, whichever thread did the work.
        if (m_sharedLog) {
            std::lock_guard<std::mutex> g(*m_sharedLock);
            m_sharedLog->push_back(packet->m_frameNumber);
        }
        // Coding never fails here, so an error text seen in a test was set by the base class.
        return true;
    }
};

// One media file with a profile and a single source video stream. Member order matters: profile is
// built from device and codec, and reader, which keeps a pointer to profile, is destroyed before
// it.
struct Reader {
    QString device, codec;
    CProfile profile{device, codec};
    CMediaFile reader;
    CStream *video = nullptr;

    // The codec name decides how the workers share the source, so each test picks the codec whose
    // rules it checks. Source type 0 is a plain file.
    explicit Reader(const char *videoCodec, int sourceType = 0)
    {
        profile.m_videoCodec = QString::fromLatin1(videoCodec);
        reader.m_pProfile = &profile;
        reader.m_sourceType = sourceType;
        video = reader.GetStream(reader.AddStream());
        video->m_kind = 0;
        video->m_streamIndex = 0;
    }
    // A source picture as the reader stores it: decode and encode pending.
    void add(int count, bool held = false, int kind = 0)
    {
        for (int i = 0; i < count; ++i) {
            // The payload is the low byte of the number the next stored packet will get, so each
            // one-byte packet can be told from its neighbours.
            const uint8_t b = uint8_t(video->m_nextFrame);
            const int slot = video->FindFreeSlot();
            // A fatal assertion returns from this function only. The calling test carries on with
            // fewer packets than it asked for.
            ASSERT_GE(slot, 0);
            // With held set, both pending flags go off and the keep-for-the-reader flag goes on,
            // giving a packet that workers must leave alone.
            video->StorePacket(slot, &b, 1, 0, 0, !held, !held, held, true, nullptr, -1, kind);
        }
    }
    // The marker occupies an ordinary slot, so queued() counts it: one held picture plus the
    // marker makes 2.
    void end() { video->StoreEndMarker(video->FindFreeSlot()); }
    std::vector<int64_t> outputFrames()
    {
        // Slots with a negative number carry no picture and are skipped. Slots are reused in any
        // order, hence the sort before comparing with expected frame lists.
        std::vector<int64_t> frames;
        for (int i = 0; i < CStream::kSlots; ++i) {
            const CPacket *p = reader.m_videoQueue.PacketAt(i);
            if (p->m_frameNumber >= 0)
                frames.push_back(p->m_frameNumber);
        }
        std::sort(frames.begin(), frames.end());
        return frames;
    }
    // Compares with kEmpty instead of testing for a number of 0 or more, so that the end marker is
    // counted along with the pictures.
    int queued(CStream *s)
    {
        int n = 0;
        for (int i = 0; i < CStream::kSlots; ++i)
            if (s->PacketAt(i)->m_frameNumber != CStream::kEmpty)
                ++n;
        return n;
    }
};

// Mode 0 prepares, codes and writes; mode 1 only prepares and hands the packet back; mode 3 only
// codes and writes what is already prepared. count is the number of workers sharing the reader.
// The worker keeps a pointer to r.reader, so r must be declared before it in a test.
std::unique_ptr<RecordingWorker> makeWorker(Reader &r, int index, int mode, int count)
{
    auto w = std::make_unique<RecordingWorker>();
    w->init(&r.reader, index, mode, 1, false, nullptr);
    w->setWorkerCount(count);
    return w;
}

// Returns false when the time runs out, so a worker that hangs shows up as a failed assertion at
// this point.
bool waitFinished(QThread &t, int ms)
{
    return t.wait(QDeadlineTimer(ms));
}

} // namespace

// All three modes have to end on the same single marker, so no worker may consume it when it sees
// it.
TEST(EncoderWorker, EndMarkerAloneEndsEveryWorker)
{
    Reader r("MPEG2");
    r.end();
    std::vector<std::unique_ptr<RecordingWorker>> workers;
    for (int mode : {0, 1, 3})
        workers.push_back(makeWorker(r, int(workers.size()), mode, 3));
    for (auto &w : workers)
        w->startWorker();
    for (auto &w : workers) {
        ASSERT_TRUE(waitFinished(*w, 5000)) << "mode " << w->m_mode;
        EXPECT_EQ(w->errorText(), QString());
    }
}

TEST(EncoderWorker, HeldPacketKeepsWorkerAliveUntilStop)
{
    Reader r("MPEG2");
    r.add(1, true);
    r.end();
    auto w = makeWorker(r, 0, 0, 1);
    // Read before the start, because a running worker reserves an output slot and would lower the
    // count.
    const int freeBefore = r.reader.m_videoQueue.FreeSlots();
    w->startWorker();
    // The 300 ms also let the worker settle into waiting, so the stop that follows has to wake it
    // up.
    EXPECT_FALSE(waitFinished(*w, 300)) << "a held packet is not the end";
    QElapsedTimer t;
    t.start();
    w->requestStop();
    ASSERT_TRUE(waitFinished(*w, 2000));
    // Tighter than the 2000 ms allowed above: a stop that works but is slow to be noticed fails
    // here instead of at the wait.
    EXPECT_LT(t.elapsed(), 600);
    EXPECT_EQ(w->errorText(), QString());
    EXPECT_EQ(w->m_destSlot, -1);
    // The reserved slot went back: a fresh reservation finds slot 0 again.
    EXPECT_EQ(r.reader.m_videoQueue.FreeSlots(), freeBefore);
    // FindFreeSlot reserves the slot it returns, so this check must follow the count of free
    // slots.
    EXPECT_EQ(r.reader.m_videoQueue.FindFreeSlot(), 0);
    EXPECT_TRUE(r.outputFrames().empty());
    // The held packet stays for the reader, not in use.
    EXPECT_EQ(r.queued(r.video), 2);
    EXPECT_FALSE(r.video->PacketAt(0)->isInUse());
}

// The reader's owner takes the output frames in frame order, as they come,
// so the output queue (a few slots per processor) never has to hold the
// whole source.
class OrderedConsumer
{
public:
    // The thread starts in the constructor and uses reader by reference, so the reader must
    // outlive this object.
    OrderedConsumer(CMediaFile &reader, int64_t count)
        : m_thread([this, &reader, count] {
              QElapsedTimer t;
              t.start();
              // The number advances only after its frame has been taken, so a missing frame blocks
              // all later ones. After 20 seconds the loop gives up, and the shorter list fails the
              // comparison in the test.
              for (int64_t f = 0; f < count && t.elapsed() < 20000;) {
                  if (!reader.IsFrameQueued(f, false)) {
                      QThread::msleep(1);
                      continue;
                  }
                  m_taken.push_back(f);
                  // Removing the packet frees its output slot, which is what lets the workers go
                  // on writing.
                  reader.RemoveVideoPacket(f);
                  ++f;
              }
          })
    {
    }
    // Needed when a failed assertion leaves the test before taken() is called: destroying a
    // std::thread that is still joinable terminates the program.
    ~OrderedConsumer()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // May be called once only, as a second join throws. Joining first also means that m_taken is
    // read after its writer has ended.
    std::vector<int64_t> taken()
    {
        m_thread.join();
        return m_taken;
    }

private:
    // Must stay declared before m_thread. Members are built in declaration order, and the thread
    // may push into this vector as soon as it exists.
    std::vector<int64_t> m_taken;
    std::thread m_thread;
};

TEST(EncoderWorker, OrderedCodecsEncodeInFrameOrder)
{
    for (const char *codec : {"MPEG2", "IMX MPEG2", "UNCOMP"}) {
        Reader r(codec);
        r.add(12);
        r.end();
        // The lock and the log are declared before the workers so that they are destroyed after
        // them; a worker ending late still has valid pointers.
        std::mutex logLock;
        std::vector<int64_t> log;
        std::vector<std::unique_ptr<RecordingWorker>> workers;
        for (int i = 0; i < 4; ++i) {
            // Only the first worker prepares pictures, while the other three compete with it for
            // coding. That competition is what could break the frame order.
            workers.push_back(makeWorker(r, i, i == 0 ? 0 : 3, 4));
            workers.back()->m_sharedLock = &logLock;
            workers.back()->m_sharedLog = &log;
        }
        // Consuming begins before the workers start, so the output queue is emptied from the first
        // frame on.
        OrderedConsumer consumer(r.reader, 12);
        for (auto &w : workers)
            w->startWorker();
        for (auto &w : workers) {
            ASSERT_TRUE(waitFinished(*w, 20000)) << codec;
            EXPECT_EQ(w->errorText(), QString()) << codec;
        }
        std::vector<int64_t> expected;
        for (int i = 0; i < 12; ++i)
            expected.push_back(i);
        EXPECT_EQ(consumer.taken(), expected) << codec;
        // Read without the lock, since every worker has been waited for above.
        EXPECT_EQ(log, expected) << codec << ": the workers together code in frame order";
        EXPECT_TRUE(r.outputFrames().empty()) << codec;
        EXPECT_EQ(r.queued(r.video), 1) << codec << ": only the end marker stays";
    }
}

// Ending needs no output slot: a worker that cannot reserve one still sees
// that only the end marker is left.
TEST(EncoderWorker, EndMarkerEndsWorkersWhileOutputIsFull)
{
    Reader r("MPEG2");
    // A limit of 4 lets four stored packets use up the queue, and no consumer is there to free a
    // slot.
    r.reader.m_videoQueue.setQueueLimit(4);
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = uint8_t(i);
        const int slot = r.reader.m_videoQueue.FindFreeSlot();
        ASSERT_GE(slot, 0);
        // These packets are stored with nothing pending, as finished output, so the workers have
        // no reason to touch them.
        r.reader.m_videoQueue.StorePacket(slot, &b, 1, 0, 0, false, false, true, false, nullptr,
            -1, 0);
    }
    ASSERT_EQ(r.reader.m_videoQueue.FreeSlots(), 0);
    r.end();
    std::vector<std::unique_ptr<RecordingWorker>> workers;
    for (int mode : {0, 3, 3})
        workers.push_back(makeWorker(r, int(workers.size()), mode, 3));
    for (auto &w : workers)
        w->startWorker();
    for (auto &w : workers) {
        ASSERT_TRUE(waitFinished(*w, 5000)) << "mode " << w->m_mode;
        EXPECT_EQ(w->errorText(), QString());
        EXPECT_EQ(w->m_destSlot, -1);
    }
    EXPECT_EQ(r.outputFrames(), (std::vector<int64_t>{0, 1, 2, 3})) << "the output stays";
}

// Frames go through two workers by hand, without threads: the first prepares and returns them to
// the source queue, the second codes and writes them. This shows that the state left on the packet
// is enough for the hand-over.
TEST(EncoderWorker, DecodingWorkerHandsBackAndNeverWrites)
{
    Reader r("JP2K FOR DCINEMA");
    r.add(3);
    auto w = makeWorker(r, 0, 1, 2);
    const int freeBefore = r.reader.m_videoQueue.FreeSlots();
    for (int i = 0; i < 3; ++i) {
        // Status 1 means a packet was handed out and is now in use by the worker; 0 means there is
        // nothing to take at present.
        int status = 0;
        CPacket *p = w->takeSourcePacket(&status);
        ASSERT_EQ(status, 1);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->m_frameNumber, i) << "a plain file is decoded in order";
        // A destination of -1 is accepted because mode 1 never writes. The writing modes fail on
        // the same value.
        ASSERT_TRUE(w->encodePacket(p, -1)) << w->errorText().toStdString();
        EXPECT_FALSE(p->isInUse());
        EXPECT_EQ(p->m_pending, 0);
        EXPECT_EQ(p->m_readerFlag, 1) << "left for a coding worker";
    }
    // Preset to a value that the call is not expected to give, so the 0 checked below must have
    // been written by it.
    int status = -2;
    EXPECT_EQ(w->takeSourcePacket(&status), nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(r.reader.m_videoQueue.FreeSlots(), freeBefore);
    EXPECT_TRUE(r.outputFrames().empty());

    // A coding worker picks what the decoding worker prepared.
    auto coder = makeWorker(r, 1, 3, 2);
    for (int i = 0; i < 3; ++i) {
        CPacket *p = coder->takeSourcePacket(&status);
        ASSERT_EQ(status, 1) << "frame " << i;
        ASSERT_TRUE(coder->encodePacket(p, r.reader.m_videoQueue.FindFreeSlot()))
            << coder->errorText().toStdString();
    }
    EXPECT_EQ(r.outputFrames(), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_TRUE(coder->m_prepared.empty()) << "the coding worker did not decode again";
}

TEST(EncoderWorker, WritingModeWithoutSlotFailsAndRecycles)
{
    for (int mode : {0, 3}) {
        Reader r("MPEG2");
        r.add(2);
        auto w = makeWorker(r, 0, mode, 1);
        int status = 0;
        CPacket *p = w->takeSourcePacket(&status);
        ASSERT_EQ(status, 1);
        EXPECT_FALSE(w->encodePacket(p, -1));
        EXPECT_EQ(w->errorText(), QStringLiteral("Error: Destination packet pos is not defined."));
        // Two pictures went in and one is left: the failed packet was recycled, not put back for
        // another try.
        EXPECT_EQ(r.queued(r.video), 1) << "mode " << mode;
        EXPECT_EQ(w->m_pPacket, nullptr);
    }
}

TEST(EncoderWorker, MissingPartsFailWithTheirTexts)
{
    Reader r("MPEG2");
    r.add(1);
    // Each case leaves out one thing and has its own text, so the text shows which check was
    // reached.
    struct Case {
        const char *name;
        bool packet, reader;
        const char *text;
    } cases[] = {
        {"null packet", false, true, "Error: Packet source is NULL."},
        {"no reader", true, false, "Error: CEncodingVideoThread::m_pMediaFile NULL."},
    };
    for (const Case &c : cases) {
        RecordingWorker w;
        if (c.reader)
            w.init(&r.reader, 0, 0, 1, false, nullptr);
        CPacket loose;
        EXPECT_FALSE(w.encodePacket(c.packet ? &loose : nullptr, 0)) << c.name;
        EXPECT_EQ(w.errorText(), QString::fromLatin1(c.text)) << c.name;
    }
    // A reader without a video stream.
    CMediaFile empty;
    RecordingWorker w;
    w.init(&empty, 0, 0, 1, false, nullptr);
    // The reader here has no video stream either, yet the encoder text is expected, which pins the
    // order of the checks: encoder first, then stream.
    w.m_pEncoder.reset();
    CPacket loose;
    EXPECT_FALSE(w.encodePacket(&loose, 0));
    EXPECT_EQ(w.errorText(),
        QStringLiteral("Error: CEncodingVideoThread::Failed to allocate memory for encoder."));
    // A second init makes the encoder again, so the missing stream becomes the first failure.
    w.init(&empty, 0, 0, 1, false, nullptr);
    EXPECT_FALSE(w.encodePacket(&loose, 0));
    EXPECT_EQ(w.errorText(), QStringLiteral("Error: CEncodingVideoThread::m_pVideoStream NULL."));
    w.startWorker();
    ASSERT_TRUE(waitFinished(w, 2000));
    EXPECT_EQ(w.errorText(), QStringLiteral("Error: CEncodingVideoThread::m_pVideoStream NULL."));
}

// Calls encodePacket directly with a held packet, which takeSourcePacket is not expected to hand
// out. Both the packet and the reserved slot must come back unused.
TEST(EncoderWorker, HeldPacketHandedBackAndSlotReleased)
{
    Reader r("MPEG2");
    r.add(1, true);
    auto w = makeWorker(r, 0, 0, 1);
    CPacket *p = r.video->PacketAt(0);
    p->setInUse(true); // taken, as a worker holds it
    const int slot = r.reader.m_videoQueue.FindFreeSlot();
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(w->encodePacket(p, slot));
    EXPECT_FALSE(p->isInUse());
    EXPECT_EQ(r.queued(r.video), 1);
    EXPECT_FALSE(r.reader.m_videoQueue.PacketAt(slot)->isInUse()) << "reserved slot released";
    EXPECT_TRUE(r.outputFrames().empty());
}

// One source packet must give several output packets. Frames 0 and 1 are ordinary pictures, and
// the drain packet starts at number 2 and yields three, so the output runs from 0 to 4.
TEST(EncoderWorker, DrainPacketYieldsEveryHeldPictureInTurn)
{
    Reader r("MPEG2");
    r.add(2);
    r.add(1, false, 5); // frame 2: the drain packet
    r.end();
    auto w = makeWorker(r, 0, 0, 1);
    w->m_held = 3;
    w->startWorker();
    ASSERT_TRUE(waitFinished(*w, 10000));
    EXPECT_EQ(w->errorText(), QString());
    EXPECT_EQ(r.outputFrames(), (std::vector<int64_t>{0, 1, 2, 3, 4}));
    // The drain yields the held pictures under consecutive numbers.
    for (int64_t f : {2, 3, 4}) {
        CPacket *p = r.reader.m_videoQueue.FindPacket(f);
        ASSERT_TRUE(p) << f;
        ASSERT_EQ(p->dataSize(), 1u);
        // Frame 2 holds 0x83, frame 3 holds 0x82 and frame 4 holds 0x81, so a picture repeated or
        // written under the wrong number is caught.
        EXPECT_EQ(p->data()[0], uint8_t(0x80 + 3 - (f - 2))) << f;
    }
    EXPECT_EQ(w->m_prepared, (std::vector<int64_t>{0, 1})) << "a drain packet is not decoded";
}

TEST(EncoderWorker, QueueLimitTakesOnlyValuesBelowTheSlotCount)
{
    struct Case {
        int limit, expected;
    } cases[] = {{34, 34}, {33, 33}, {35, 34}, {4, 4}};
    for (const Case &c : cases) {
        // Each case gets a new stream. With a shared one, the limit of 33 from the case before
        // could show through when 35 is tried.
        CStream s(0, CStream::kSlots);
        s.setQueueLimit(c.limit);
        EXPECT_EQ(s.m_slotLimit, c.expected) << c.limit;
    }
}

TEST(EncoderWorker, InterlacedDestinationMarksPackets)
{
    Reader r("MPEG2");
    int row = -1;
    // Searches the table for an interlaced row, so that the test does not depend on where such
    // rows stand.
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (videoStandards[i].interlaced) {
            row = i;
            break;
        }
    ASSERT_GE(row, 0);
    r.reader.m_media.video_standard = row;
    r.add(1);
    auto w = makeWorker(r, 0, 0, 1);
    int status = 0;
    CPacket *p = w->takeSourcePacket(&status);
    ASSERT_TRUE(p);
    ASSERT_TRUE(w->encodePacket(p, r.reader.m_videoQueue.FindFreeSlot()));
    EXPECT_EQ(w->m_interlaced, (std::vector<int>{1})) << "the coder sees an interlaced picture";
}

// ---- Frame preparation of decoded pictures ----

namespace {

// A flat 4:2:0 picture over the packet's own buffer, as the reader stores
// decoded frames.
void fillYuv(CPacket &p, int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    // Alignment 1 packs the planes without padding, and odd sizes round the chroma up: 64 by 35
    // needs 2240 bytes of luma and two chroma planes of 32 by 18, 3392 in all.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1);
    ASSERT_TRUE(p.allocBuffer(uint64_t(size)));
    // The frame's plane pointers lead into the packet's buffer and own nothing, so the frame is
    // usable only while that buffer stays in place.
    p.m_pFrame.reset(av_frame_alloc());
    AVFrame *f = p.m_pFrame.get();
    av_image_fill_arrays(f->data, f->linesize, p.data(), AV_PIX_FMT_YUV420P, w, h, 1);
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    std::memset(f->data[0], y, size_t(f->linesize[0]) * size_t(h));
    std::memset(f->data[1], u, size_t(f->linesize[1]) * size_t((h + 1) / 2));
    std::memset(f->data[2], v, size_t(f->linesize[2]) * size_t((h + 1) / 2));
    p.m_pixelFormat = AV_PIX_FMT_YUV420P;
    p.m_encoded = 0; // not held for the reader
}

// Reads one 8-bit sample, with x and y counted in the plane's own samples. For 4:2:0 chroma that
// is half the picture position; 10-bit planes cannot be read this way.
uint8_t at(const AVFrame *f, int plane, int x, int y)
{
    return f->data[plane][size_t(y) * size_t(f->linesize[plane]) + size_t(x)];
}

} // namespace

TEST(EncoderPreparation, PillarboxFrom1440To1920)
{
    Reader r("MPEG2");
    RecordingWorker w;
    w.init(&r.reader, 0, 0, 1, false, nullptr);
    // The full 1920 width is squeezed to 1440 and padded by 240 on each side, which gives 1920
    // again.
    w.setGeometry(QSize(1920, 1080), QSize(1440, 1080), QPoint(0, 0), QPoint(240, 0));
    CPacket p;
    fillYuv(p, 1920, 1080, 200, 90, 160);
    ASSERT_TRUE(w.prepareFrame(&p, AV_PIX_FMT_YUV420P)) << w.errorText().toStdString();
    const AVFrame *f = p.m_pFrame.get();
    ASSERT_EQ(f->width, 1920);
    ASSERT_EQ(f->height, 1080);
    EXPECT_EQ(p.m_pixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_GE(p.dataSize(), uint64_t(1920 * 1080 * 3 / 2));
    for (int y : {0, 539, 1079}) {
        // Columns 239 and 1680 touch the edges of the picture, since 240 + 1440 = 1680. An error
        // of one column in the padding would show here.
        for (int x : {0, 239, 1680, 1919})
            EXPECT_EQ(at(f, 0, x, y), 16) << x << "," << y << " is pillar";
        for (int x : {240, 960, 1679})
            EXPECT_NEAR(at(f, 0, x, y), 200, 2) << x << "," << y << " is picture";
        // Video black is luma 16 with both chroma planes at 128. Column 959 is the last one of the
        // half-width chroma plane.
        EXPECT_EQ(at(f, 1, 0, y / 2), 128);
        EXPECT_EQ(at(f, 2, 959, y / 2), 128);
        EXPECT_NEAR(at(f, 1, 480, y / 2), 90, 2);
        EXPECT_NEAR(at(f, 2, 480, y / 2), 160, 2);
    }
}

TEST(EncoderPreparation, OddHeightGetsABlackLastLine)
{
    struct Case {
        const char *name;
        // The padding counts on both sides: 35 + 2 * 2 gives 39 lines, and 32 + 2 * 4 gives 40
        // columns.
        QSize scaled;
        QPoint pad;
        int outWidth, outHeight;
    } cases[] = {
        {"scaled", QSize(32, 35), QPoint(0, 0), 32, 35},
        {"padded", QSize(64, 35), QPoint(0, 2), 64, 39},
        {"scaled and padded", QSize(32, 35), QPoint(4, 2), 40, 39},
    };
    for (const Case &c : cases) {
        Reader r("MPEG2");
        RecordingWorker w;
        w.init(&r.reader, 0, 0, 1, false, nullptr);
        w.setGeometry(QSize(64, 35), c.scaled, QPoint(0, 0), c.pad);
        CPacket p;
        fillYuv(p, 64, 35, 200, 90, 90);
        ASSERT_TRUE(w.prepareFrame(&p, AV_PIX_FMT_YUV420P)) << c.name << ": "
                                                            << w.errorText().toStdString();
        const AVFrame *f = p.m_pFrame.get();
        ASSERT_EQ(f->width, c.outWidth) << c.name;
        ASSERT_EQ(f->height, c.outHeight) << c.name;
        const int mid = c.outWidth / 2;
        EXPECT_EQ(at(f, 0, mid, c.outHeight - 1), 16) << c.name;
        // Chroma rows are counted here as half the height rounded down, so 35 lines lead to row 16
        // and 39 lines to row 18. The source chroma is 90, so 128 proves that the row was
        // overwritten.
        EXPECT_EQ(at(f, 1, mid / 2, c.outHeight / 2 - 1), 128) << c.name;
        EXPECT_NEAR(at(f, 0, mid, c.outHeight / 2), 200, 2) << c.name;
    }
}

TEST(EncoderPreparation, CropThenConvert)
{
    Reader r("MPEG2");
    RecordingWorker w;
    w.init(&r.reader, 0, 0, 1, false, nullptr);
    // The crop is taken from both sides: 64 - 2 * 8 = 48 and 32 - 2 * 4 = 24.
    w.setGeometry(QSize(64, 32), QSize(64, 32), QPoint(8, 4), QPoint(0, 0));
    CPacket p;
    fillYuv(p, 64, 32, 100, 128, 128);
    // A bright block inside the kept area, at its top left corner.
    for (int y = 4; y < 8; ++y)
        std::memset(p.m_pFrame->data[0] + y * p.m_pFrame->linesize[0] + 8, 235, 4);
    ASSERT_TRUE(w.prepareFrame(&p, AV_PIX_FMT_YUV422P)) << w.errorText().toStdString();
    const AVFrame *f = p.m_pFrame.get();
    EXPECT_EQ(f->width, 48);
    EXPECT_EQ(f->height, 24);
    EXPECT_EQ(p.m_pixelFormat, AV_PIX_FMT_YUV422P);
    EXPECT_NEAR(at(f, 0, 0, 0), 235, 2);
    EXPECT_NEAR(at(f, 0, 10, 10), 100, 2);
}

TEST(EncoderPreparation, UnchangedGeometryConvertsOnlyWhenAsked)
{
    Reader r("UNCOMP");
    RecordingWorker w;
    w.init(&r.reader, 0, 0, 1, false, nullptr);
    w.setGeometry(QSize(16, 8), QSize(16, 8), QPoint(0, 0), QPoint(0, 0));
    CPacket p;
    fillYuv(p, 16, 8, 100, 128, 128);
    ASSERT_TRUE(w.prepareFrame(&p, AV_PIX_FMT_UYVY422));
    EXPECT_EQ(p.m_pixelFormat, AV_PIX_FMT_UYVY422);
    // UYVY packs two bytes per pixel in the order U, Y, V, Y, so byte 0 is chroma and byte 1 is
    // the first luma sample.
    EXPECT_EQ(p.dataSize(), 16u * 8u * 2u);
    EXPECT_EQ(p.data()[0], 128);
    EXPECT_NEAR(p.data()[1], 100, 1);

    EXPECT_FALSE(w.convertFrame(&p, nullptr, 16, 8, AV_PIX_FMT_YUV420P, true));
    EXPECT_EQ(w.errorText(), QStringLiteral("Error: source frame is NULL."));
}

TEST(EncoderPreparation, SwapFieldLinesExchangesLinePairs)
{
    CPacket p;
    fillYuv(p, 4, 4, 0, 0, 0);
    AVFrame *f = p.m_pFrame.get();
    // Each line gets its own value, so the result shows where it went: 10, 11, 12, 13 must become
    // 11, 10, 13, 12. The chroma planes have two lines each and swap that one pair.
    for (int y = 0; y < 4; ++y)
        std::memset(f->data[0] + y * f->linesize[0], 10 + y, 4);
    for (int y = 0; y < 2; ++y) {
        std::memset(f->data[1] + y * f->linesize[1], 50 + y, 2);
        std::memset(f->data[2] + y * f->linesize[2], 70 + y, 2);
    }
    ASSERT_TRUE(CEncodingVideoThread::swapFieldLines(f, 4));
    const int luma[] = {11, 10, 13, 12};
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(at(f, 0, 3, y), luma[y]) << y;
    EXPECT_EQ(at(f, 1, 0, 0), 51);
    EXPECT_EQ(at(f, 1, 1, 1), 50);
    EXPECT_EQ(at(f, 2, 0, 0), 71);
    EXPECT_FALSE(CEncodingVideoThread::swapFieldLines(nullptr, 4));
}

TEST(EncoderPreparation, FieldPicturesMixIntoOneFrame)
{
    const int w = 16, fh = 4;
    // Returns a frame that the caller must free. Rows are stepped by linesize, which may be larger
    // than four bytes per pixel.
    auto bgra = [&](uint8_t grey) {
        AVFrame *f = av_frame_alloc();
        f->format = AV_PIX_FMT_BGRA;
        f->width = w;
        f->height = fh;
        av_frame_get_buffer(f, 1);
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t *px = f->data[0] + y * f->linesize[0] + x * 4;
                // Equal blue, green and red give neutral chroma, so only luma tells the two fields
                // apart. Scaled to video range, 235 becomes about 218 and 16 about 30, so the
                // bounds of 200 and 40 hold with or without that scaling.
                px[0] = px[1] = px[2] = grey;
                px[3] = 255;
            }
        return f;
    };
    AVFrame *a = bgra(235), *b = bgra(16);
    CPacket out;
    // The target has twice the field height and starts with chroma 0, so the 128 expected below
    // must come from the mixing.
    fillYuv(out, w, 2 * fh, 0, 0, 0);
    Reader r("JPEG 2000");
    RecordingWorker worker;
    worker.init(&r.reader, 0, 0, 1, false, nullptr);
    ASSERT_TRUE(worker.mixFieldPictures(a, b, w, fh, out.m_pFrame.get()));
    for (int y = 0; y < 2 * fh; ++y) {
        if (y % 2 == 0) {
            EXPECT_GT(at(out.m_pFrame.get(), 0, 5, y), 200) << "first field on line " << y;
        } else {
            EXPECT_LT(at(out.m_pFrame.get(), 0, 5, y), 40) << "second field on line " << y;
        }
    }
    // Chroma: the first half of each field's lines, grey is 128.
    EXPECT_NEAR(at(out.m_pFrame.get(), 1, 3, 0), 128, 2);
    // Row 3 is the last of the four chroma rows of an 8-line frame, so both ends of the plane are
    // checked.
    EXPECT_NEAR(at(out.m_pFrame.get(), 1, 3, 3), 128, 2);
    EXPECT_FALSE(worker.mixFieldPictures(nullptr, b, w, fh, out.m_pFrame.get()));
    EXPECT_EQ(worker.errorText(), QStringLiteral("Error: Failed to convert colorspace."));
    av_frame_free(&a);
    av_frame_free(&b);
}

TEST(EncoderPreparation, LibraryPicturesToFrames)
{
    struct Case {
        const char *name;
        int32_t from;
        int to;
    } cases[] = {
        {"R'G'B' to the v210 working format", PF_RGB48_EXTENDED, AV_PIX_FMT_YUV422P10},
        {"Y'CbCr to 4:2:0", PF_YUV48, AV_PIX_FMT_YUV420P},
        {"Y'CbCr to 4:2:2", PF_YUV48, AV_PIX_FMT_YUV422P},
    };
    for (const Case &c : cases) {
        Reader r("UNCOMP");
        RecordingWorker w;
        w.init(&r.reader, 0, 0, 1, false, nullptr);
        // Scaling to 32 by 18 and adding 4 columns on each side gives the 40 by 18 frame checked
        // below.
        w.setGeometry(QSize(64, 36), QSize(32, 18), QPoint(0, 0), QPoint(4, 0));
        QImage grey(64, 36, QImage::Format_RGB32);
        grey.fill(QColor(128, 128, 128));
        CPacket p;
        // release() passes ownership of the library picture to the packet, which must be its only
        // owner.
        p.m_pPicture.reset(image_lib_from_qimage(grey).release());
        ASSERT_TRUE(p.m_pPicture) << c.name;
        // While the packet holds a library picture, m_pixelFormat carries a PF_ constant. After
        // prepareFrame the same field carries an AV_PIX_FMT_ value, so its meaning depends on
        // which of the two is present.
        p.m_pixelFormat = PF_RGB48_EXTENDED;
        QString error;
        if (c.from == PF_YUV48) {
            // Converts the packet's picture and updates its format field with it, so that
            // preparation starts from Y'CbCr.
            ASSERT_TRUE(image_lib_convert_601(*p.m_pPicture, &p.m_pixelFormat, PF_YUV48, error));
        }
        ASSERT_TRUE(w.prepareFrame(&p, c.to)) << c.name << ": " << w.errorText().toStdString();
        EXPECT_FALSE(p.m_pPicture) << c.name;
        ASSERT_TRUE(p.m_pFrame) << c.name;
        EXPECT_EQ(p.m_pFrame->format, c.to) << c.name;
        EXPECT_EQ(p.m_pFrame->width, 40) << c.name;
        EXPECT_EQ(p.m_pFrame->height, 18) << c.name;
        EXPECT_EQ(p.m_pixelFormat, c.to) << c.name;
        // Sample values are read for this target only. The 10-bit format stores two bytes per
        // sample, which at() would misread.
        if (c.to == AV_PIX_FMT_YUV420P) {
            // Mid grey at video levels; the pillars are the library's black.
            EXPECT_NEAR(at(p.m_pFrame.get(), 0, 20, 9), 126, 4);
            // Grey 128 at video levels is 16 + 128 * 219 / 255, about 126, in the picture area.
            // Column 0 lies in the 4-column pillar.
            EXPECT_LE(at(p.m_pFrame.get(), 0, 0, 9), 16);
            EXPECT_NEAR(at(p.m_pFrame.get(), 1, 10, 4), 128, 2);
        }
    }
    RecordingWorker w;
    CPacket none;
    // A packet without a library picture is refused with an error text and is not treated as an
    // empty picture.
    EXPECT_FALSE(w.preparePicture(&none, AV_PIX_FMT_YUV420P));
    EXPECT_EQ(w.errorText(), QStringLiteral("Error: 16 bits frame is NULL."));
}

} // namespace encodingvideothread_test_unit
