// The one-input frame loop over a reader whose source has ended and whose
// picture queue is filled by the test: what is written per destination
// type, 3D pairs, the end check, and stopped encoders.

#include "convert/mediaconvert.h"

#include "../../media/media_testclips.h"
#include "mediafile/encoderslot.h"
#include "packet/packet.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <thread>

namespace oneinput_test_unit {

namespace imE_test
{

// An encoder slot that does nothing but tell its state.
class FakeSlot : public CEncoderSlot
{
public:
    bool threaded = true;
    std::atomic<bool> running { true };
    int mode = 0;
    QString error;
    bool isThreaded() const override { return threaded; }
    bool isRunning() const override { return running; }
    void requestStop() override { running = false; }
    int outputMode() const override { return mode; }
    QString errorText() const override { return error; }
    CPacket *takeSourcePacket(int *status) override
    {
        *status = 0;
        return nullptr;
    }
    bool encodePacket(CPacket *, int) override { return false; }
    void init(CMediaFile *, int, int, int, bool, FILE *) override {}
    void setThreaded(bool t) override { threaded = t; }
    void setWorkerCount(int) override {}
    void setGeometry(QSize, QSize, QPoint, QPoint) override {}
    void startWorker() override {}
};

struct Loop {
    QTemporaryDir dir;
    CFullTask full;
    std::unique_ptr<CMediaConvert> conv;
    CMediaFile *reader = nullptr;
    FakeSlot *slot = nullptr;

    // `encoding` selects the destination database type; the reader's
    // source has ended (every read gives 0).
    explicit Loop(const QString &encoding, bool videoStream = true)
    {
        auto *task = new CTask;
        task->job.profile.m_videoCodec = encoding;
        full.tasks.append(task);
        full.encoding = encoding;
        full.title = QStringLiteral("clip");
        conv = std::make_unique<CMediaConvert>(&full, dir.path(), dir.path(), nullptr, nullptr, false, false, -1);
        conv->m_zeroBuffer = static_cast<uint8_t *>(std::calloc(CMediaConvert::kZeroBufferSize, 1));
        reader = &conv->m_reader[0];
        reader->m_currentFrame = 0;
        reader->m_dbType = conv->destinationDbType();
        reader->m_source.frameRateText = QStringLiteral("25.00");
        reader->m_bReadingStopped = true;
        if (videoStream) {
            CStream *s = reader->GetStream(reader->AddStream());
            s->m_kind = 0;
            s->m_streamIndex = 0;
        }
    }
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    void queue(const QByteArray &data, bool valid = true)
    {
        CStream &q = reader->m_videoQueue;
        const int at = q.FindFreeSlot();
        ASSERT_GE(at, 0);
        ASSERT_TRUE(q.StorePacket(at, data.constData(), data.size(), 0, 0, false, false, true, valid, nullptr, -1, 1));
    }
    // One encoder slot, threaded and running unless told otherwise.
    FakeSlot *addSlot()
    {
        reader->SetEncoderFactory([this](CMediaFile *, int index) -> std::unique_ptr<CEncoderSlot> {
            auto s = std::make_unique<FakeSlot>();
            if (index == 0)
                slot = s.get();
            return s;
        });
        reader->m_nbEncoders = 1;
        return slot;
    }
};

QByteArray trimmedStuffing(const QByteArray &unit)
{
    int end = int(unit.size());
    while (end > 0 && unit[end - 1] == 0)
        --end;
    return unit.size() - end > 6 ? unit.left(end + 6) : unit;
}

TEST(OneInput, ReaderWithoutVideoStream)
{
    Loop t(QStringLiteral("JP2K FOR DCINEMA"), false);
    EXPECT_EQ(t.conv->processOneInput(0, 0), -1);
    EXPECT_EQ(t.conv->m_errorText.toStdString(), std::string("Error: Failed to get video stream"));
}

// Every queued picture of an ended input is written with its frame of
// silence, then the loop ends at the empty queue.
TEST(OneInput, UncompressedZ4WritesEveryQueuedFrameWithItsAudio)
{
    Loop t(QStringLiteral("UNCOMP"));
    ASSERT_TRUE(t.conv->m_videoFile.OpenWrite(FILE_DATA, t.path("clip.mov")));
    ASSERT_TRUE(t.conv->m_videoIndexFile.OpenWrite(FILE_INDEX, t.path("clip.mov.vid.idx")));
    ASSERT_TRUE(t.conv->m_audioIndexFile.OpenWrite(FILE_INDEX, t.path("clip.mov.aud.idx")));
    QByteArray expected;
    for (int f = 0; f < 4; ++f) {
        const QByteArray picture(50 + f, char('a' + f));
        t.queue(picture);
        expected += picture + QByteArray(1920 * 16, '\0');
    }
    EXPECT_EQ(t.conv->processOneInput(0, 0), 1) << t.conv->m_errorText.toStdString();
    EXPECT_EQ(t.conv->m_videoFrames, 4);
    EXPECT_EQ(t.conv->m_audioFrames, 4);
    EXPECT_EQ(t.reader->m_currentFrame, 4);
    t.conv->m_videoFile.Close();
    t.conv->m_videoIndexFile.Close();
    t.conv->m_audioIndexFile.Close();
    EXPECT_TRUE(tavrel::test::readAll(t.path("clip.mov")) == expected);
}

// A 3D input writes two pictures per frame; a pair with an unusable packet
// goes whole, so the pictures after it stay left then right.
TEST(OneInput, KorvelStereoPairsAndADroppedPair)
{
    Loop t(QStringLiteral("MPEG2"));
    const QString m2v = t.path("in.m2v");
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.24", "-c:v", "mpeg2video",
        "-g", "1", "-f", "mpeg2video", m2v}));
    const QList<mediatest::Unit> units = mediatest::splitMpeg2(tavrel::test::readAll(m2v));
    ASSERT_EQ(units.size(), 6);
    ASSERT_TRUE(t.conv->m_videoFile.OpenWrite(FILE_DATA, t.path("clip.m2v")));
    ASSERT_TRUE(t.conv->m_videoIndexFile.OpenWrite(FILE_INDEX, t.path("clip.idx")));
    t.reader->m_media.dual3d = 1;
    // Pair 1's right eye is unusable.
    for (int i = 0; i < 6; ++i)
        t.queue(units[i].bytes, i != 3);
    EXPECT_EQ(t.conv->processOneInput(0, 0), 1) << t.conv->m_errorText.toStdString();
    EXPECT_EQ(t.conv->m_videoFrames, 4);
    EXPECT_EQ(t.reader->m_currentFrame, 6);
    EXPECT_EQ(t.reader->m_videoQueue.QueuedCount(), 0);
    t.conv->m_videoFile.Close();
    QByteArray expected;
    for (int i : { 0, 1, 4, 5 }) {
        const QByteArray data = trimmedStuffing(units[i].bytes);
        expected += data + QByteArray((16 - data.size() % 16) % 16, '\0');
    }
    EXPECT_TRUE(tavrel::test::readAll(t.path("clip.m2v")) == expected);
}

// The input has ended and its encoders are idle, yet a picture counted as
// stored is not in the queue. Z4 and QRT clips end there; the others wait
// for it as long as the queue's own bound, then fail rather than hang.
TEST(OneInput, PictureThatCannotComeAnyMore)
{
    struct Case {
        const char *encoding;
        int result;
    };
    const Case cases[] = {
        { "JPEG 2000", 1 },
        { "JPEG 2000 FOR QRT", 1 },
        { "JP2K FOR DCINEMA", -1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        Loop t(QLatin1String(c.encoding));
        t.queue(QByteArray(10, 'x'));
        t.queue(QByteArray(10, 'y'));
        t.reader->m_videoQueue.RemovePacket(0);
        EXPECT_EQ(t.conv->processOneInput(0, 0), c.result);
        EXPECT_EQ(t.conv->m_videoFrames, 0);
        if (c.result < 0) {
            EXPECT_EQ(t.conv->m_errorText.toStdString(), std::string("Error: Frame 0 never reached the picture queue."));
        }
    }
}

// Encoder threads finish out of order: frame 1 is there, frame 0 is still
// being coded when the source has ended. The loop waits for it instead of
// ending the clip short.
TEST(OneInput, BusyEncoderStillDeliversAnEarlierPicture)
{
    Loop t(QStringLiteral("UNCOMP"));
    ASSERT_TRUE(t.conv->m_videoFile.OpenWrite(FILE_DATA, t.path("clip.mov")));
    ASSERT_TRUE(t.conv->m_videoIndexFile.OpenWrite(FILE_INDEX, t.path("clip.vid.idx")));
    ASSERT_TRUE(t.conv->m_audioIndexFile.OpenWrite(FILE_INDEX, t.path("clip.aud.idx")));
    // As an encoder thread hands its pictures over.
    auto deliver = [&t](int64_t frame, const QByteArray &data) {
        CPacket packet;
        packet.m_frameNumber = frame;
        if (packet.copyBuffer(data.constData(), uint64_t(data.size())))
            t.reader->QueueVideoPacket(&packet, -1, false);
    };
    deliver(1, QByteArray(30, 'b'));
    FakeSlot *slot = t.addSlot();
    ASSERT_NE(slot, nullptr);
    std::thread encoder([&deliver, slot] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        deliver(0, QByteArray(20, 'a'));
        slot->running = false;
    });
    const int result = t.conv->processOneInput(0, 0);
    encoder.join();
    EXPECT_EQ(result, 1) << t.conv->m_errorText.toStdString();
    EXPECT_EQ(t.conv->m_videoFrames, 2);
    t.conv->m_videoFile.Close();
    EXPECT_TRUE(tavrel::test::readAll(t.path("clip.mov")) == QByteArray(20, 'a') + QByteArray(1920 * 16, '\0')
            + QByteArray(30, 'b') + QByteArray(1920 * 16, '\0'));
}

// An encoder thread that stopped: a warning (any letter case) ends the
// input normally and is kept as a warning; any other text fails it; no text
// lets the loop go on to the end of the queue.
TEST(OneInput, StoppedEncoderThread)
{
    struct Case {
        const char *text;
        int result;
        bool warning;
    };
    const Case cases[] = {
        { "Warning: encoder stopped early", 1, true },
        { "jpeg 2000 wArNiNg: rate not reached", 1, true },
        { "Error: Failed to encode frame 0", -1, false },
        { "", 1, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Loop t(QStringLiteral("UNCOMP"));
        ASSERT_TRUE(t.conv->m_videoFile.OpenWrite(FILE_DATA, t.path("clip.mov")));
        ASSERT_TRUE(t.conv->m_audioIndexFile.OpenWrite(FILE_INDEX, t.path("clip.aud.idx")));
        ASSERT_TRUE(t.conv->m_videoIndexFile.OpenWrite(FILE_INDEX, t.path("clip.vid.idx")));
        t.queue(QByteArray(10, 'x'));
        FakeSlot *slot = t.addSlot();
        ASSERT_NE(slot, nullptr);
        slot->running = false;
        slot->error = QLatin1String(c.text);
        EXPECT_EQ(t.conv->processOneInput(0, 0), c.result);
        EXPECT_EQ(t.conv->m_warnings.contains(QLatin1String(c.text)), c.warning);
        if (c.result < 0) {
            EXPECT_EQ(t.conv->m_errorText, QLatin1String(c.text));
        }
        // Only the loop that went on wrote the queued picture.
        EXPECT_EQ(t.conv->m_videoFrames, *c.text ? 0 : 1);
    }
}

TEST(OneInput, FreeEncoderSlot)
{
    struct Case {
        const char *name;
        bool threaded, running;
        int mode;
        bool fullQueue;
        bool free;
    };
    const Case cases[] = {
        { "running, room in the picture queue", true, true, 0, false, true },
        { "running, picture queue full", true, true, 0, true, false },
        { "coding into the queue, queue full", true, true, 3, true, false },
        { "decoding slot, queue full", true, true, 1, true, true },
        { "stopped", true, false, 0, false, false },
        { "driven by the reader", false, true, 0, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Loop t(QStringLiteral("JP2K FOR DCINEMA"));
        FakeSlot *slot = t.addSlot();
        ASSERT_NE(slot, nullptr);
        slot->threaded = c.threaded;
        slot->running = c.running;
        slot->mode = c.mode;
        if (c.fullQueue) {
            t.reader->m_videoQueue.setQueueLimit(2);
            t.queue(QByteArray(4, 'a'));
            t.queue(QByteArray(4, 'b'));
        }
        EXPECT_EQ(t.conv->HasFreeEncoder(0), c.free);
        slot->running = false;
    }
}

} // namespace imE_test

} // namespace oneinput_test_unit
