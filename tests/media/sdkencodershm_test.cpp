#include "media/sdkencodershm.h"
#include "shmsegment.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sdkencodershm_test_unit {

namespace {

// The encoder's side: records put without waiting for the reader.
struct Segment : tavrel::test::ShmSegment {
    using ShmSegment::ShmSegment;

    // Puts one record as the encoder does: header and record, then the ready byte.
    void put(uint8_t kind, uint32_t length, uint8_t fill)
    {
        putHeader(kind, length);
        const size_t n = std::min<size_t>(size - 6, size_t(length) + 124);
        memset(base + 6, fill, n);
        markReady();
    }
};

// Channel numbers of this process, so parallel runs never share a segment.
int testChannel(int k) { return (getpid() % 200000) * 8 + k; }

} // namespace

TEST(SdkEncoderShm, SegmentNames)
{
    SdkEncoderShm r;
    EXPECT_EQ(r.segmentName(3, true), "Velmora_SDK_encoder_v1003");
    EXPECT_EQ(r.segmentName(3, false), "Velmora_SDK_encoder_a2003");
    r.setChannel(10, nullptr);
    EXPECT_EQ(r.segmentName(3, true), "Velmora_SDK_encoder_v1013");
    EXPECT_EQ(r.segmentName(3, false), "Velmora_SDK_encoder_a2003");
}

// A writer process publishes frames and audio blocks, then a no-data
// (cancel) record and the end of each stream; the reader polls both.
TEST(SdkEncoderShm, WriterProcessHandsOverRecordsInOrder)
{
    const int channel = testChannel(0);
    SdkEncoderShm r;
    Segment video(r.segmentName(channel, true), 6 + 124 + 4096);
    Segment audio(r.segmentName(channel, false), 6 + 124 + 2048);
    ASSERT_TRUE(video.base && audio.base);
    constexpr int kRecords = 20;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto waitFree = [](Segment &s) {
            for (int i = 0; i < 100000 && s.ready() != 0; ++i)
                usleep(100);
        };
        for (int i = 0; i < kRecords; ++i) {
            waitFree(video);
            video.put(i % 2 ? 0x23 : 0x22, uint32_t(1000 + i), uint8_t(i));
            waitFree(audio);
            audio.put(0x22, uint32_t(500 + i), uint8_t(100 + i));
        }
        waitFree(video);
        video.put(0x20, 0, 0);
        waitFree(audio);
        audio.put(0x21, 0, 0);
        waitFree(video);
        video.put(0x26, 0, 0);
        waitFree(audio);
        audio.put(0x26, 0, 0);
        waitFree(video);
        waitFree(audio);
        _exit(0);
    }

    bool ended = false;
    r.setChannel(0, &ended);
    std::vector<uint8_t> buffer(8192);
    uint8_t *p = buffer.data();
    int videoSeen = 0, audioSeen = 0, videoCancel = 0, audioCancel = 0;
    bool videoEnd = false, audioEnd = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(videoEnd && audioEnd) && std::chrono::steady_clock::now() < deadline) {
        for (bool isVideo : {true, false}) {
            if (isVideo ? videoEnd : audioEnd)
                continue;
            ended = false;
            int64_t n = -7;
            const int rc = r.readFrame(channel, isVideo, &p, &n, buffer.size());
            int &seen = isVideo ? videoSeen : audioSeen;
            if (rc == 1) {
                ASSERT_EQ(n, (isVideo ? 1000 : 500) + seen + 124);
                ASSERT_EQ(buffer[0], uint8_t((isVideo ? 0 : 100) + seen));
                ASSERT_EQ(buffer[size_t(n) - 1], uint8_t((isVideo ? 0 : 100) + seen));
                ++seen;
            } else if (rc == -2) {
                EXPECT_EQ(seen, kRecords);
                ++(isVideo ? videoCancel : audioCancel);
            } else {
                ASSERT_EQ(rc, -1) << r.errorText().toStdString();
                EXPECT_EQ(n, 0);
                if (ended) {
                    EXPECT_EQ(seen, kRecords);
                    (isVideo ? videoEnd : audioEnd) = true;
                }
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(videoEnd && audioEnd);
    EXPECT_EQ(videoSeen, kRecords);
    EXPECT_EQ(audioSeen, kRecords);
    EXPECT_EQ(videoCancel, 1);
    EXPECT_EQ(audioCancel, 1);
    EXPECT_EQ(r.videoRecords(), uint64_t(kRecords));
    EXPECT_EQ(r.audioRecords(), uint64_t(kRecords));
}

TEST(SdkEncoderShm, RecordOf4096BytesCopies4220AndSlotIsReused)
{
    const int channel = testChannel(1);
    SdkEncoderShm r;
    Segment video(r.segmentName(channel, true), 6 + 124 + 4096);
    ASSERT_TRUE(video.base);
    std::vector<uint8_t> buffer(5000, 0xEE);
    uint8_t *p = buffer.data();
    int64_t n = 0;
    video.put(0x22, 0x1000, 0x5A);
    // Bytes 2..5 = 00 00 10 00.
    EXPECT_EQ(video.base[4], 0x10);
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), 1);
    EXPECT_EQ(n, 4220);
    EXPECT_EQ(buffer[4219], 0x5A);
    EXPECT_EQ(buffer[4220], 0xEE);
    EXPECT_EQ(video.ready(), 0);
    // Nothing ready: -1, no copy.
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), -1);
    EXPECT_EQ(n, 0);
    // No-data record: -2, buffer and counter untouched, slot handed back.
    buffer.assign(buffer.size(), 0xEE);
    video.put(0x20, 16, 0x11);
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), -2);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(r.videoRecords(), 1u);
    EXPECT_EQ(video.ready(), 0);
    // An unknown kind is not usable.
    video.put(0x30, 16, 0x11);
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), -1);
    EXPECT_EQ(video.ready(), 0);
    // The same segment all along: attached once.
    EXPECT_EQ(r.attachCount(), 1);
}

TEST(SdkEncoderShm, OversizedRecordsAreRefusedAndHandedBack)
{
    const int channel = testChannel(2);
    SdkEncoderShm r;
    Segment video(r.segmentName(channel, true), 6 + 124 + 100);
    ASSERT_TRUE(video.base);
    std::vector<uint8_t> buffer(64 * 1024, 0xEE);
    uint8_t *p = buffer.data();
    int64_t n = 0;
    struct Case {
        uint32_t length;
        uint64_t capacity;
    };
    // Longer than the segment (the length field says 4 GB - 1 once); longer
    // than the caller's buffer.
    for (const Case c : {Case{101, buffer.size()}, Case{0xFFFFFFFFu, buffer.size()}, Case{100, 223}}) {
        video.put(0x22, c.length, 0x11);
        EXPECT_EQ(r.readFrame(channel, true, &p, &n, c.capacity), -1) << c.length;
        EXPECT_EQ(n, 0);
        EXPECT_EQ(buffer[0], 0xEE);
        EXPECT_EQ(video.ready(), 0);
        EXPECT_TRUE(r.errorText().startsWith("Error: ")) << r.errorText().toStdString();
    }
    // A record that just fits is taken.
    video.put(0x22, 100, 0x11);
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, 224), 1);
    EXPECT_EQ(n, 224);
    EXPECT_EQ(r.videoRecords(), 1u);
}

TEST(SdkEncoderShm, MissingOrOpenSegmentIsNotAttached)
{
    const int channel = testChannel(3);
    SdkEncoderShm r;
    uint8_t buf[256];
    uint8_t *p = buf;
    int64_t n = 5;
    EXPECT_EQ(r.readFrame(channel, false, &p, &n, sizeof buf), 0);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(r.errorText().startsWith(
        QStringLiteral("Error: Failed to attach to shared memory segment id Velmora_SDK_encoder_a%1. ")
            .arg(channel + 2000)))
        << r.errorText().toStdString();
    // A segment that other users can write into is refused (holds for root).
    Segment open(r.segmentName(channel, false), 256, 0666);
    ASSERT_TRUE(open.base);
    open.put(0x22, 4, 1);
    EXPECT_EQ(r.readFrame(channel, false, &p, &n, sizeof buf), 0);
    EXPECT_FALSE(r.isAttached());
    EXPECT_EQ(open.ready(), 1);
}

// The silence warning after 10 s without a record repeats on every poll
// until data come; a record after more than 3 s carries the gap warning and
// restarts the wait. A test clock stands in for the time.
TEST(SdkEncoderShm, SilenceAndGapWarnings)
{
    const int channel = testChannel(4);
    SdkEncoderShm r;
    int64_t now = 1000;
    r.setClock([&now] { return now; });
    Segment video(r.segmentName(channel, true), 6 + 124 + 64);
    ASSERT_TRUE(video.base);
    std::vector<uint8_t> buffer(512);
    uint8_t *p = buffer.data();
    int64_t n = 0;
    const QString silence =
        QStringLiteral("Warning! Deamon did not receive any video data during 10 seconds. Last video frame indicator is %1");

    // The wait starts at the first read.
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), -1);
    now += 10000;
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), -1);
    EXPECT_EQ(r.errorText(), QString()) << "10000 ms is not yet more than 10 s";
    now += 1;
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), -1);
    EXPECT_EQ(r.errorText(), silence.arg(0));
    now += 500;
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), -1);
    EXPECT_EQ(r.errorText(), silence.arg(0)) << "repeats while nothing comes";

    // A no-data record leaves the wait running; a record ends it with the gap.
    video.put(0x20, 0, 0);
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), -2);
    video.put(0x22, 16, 1);
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), 1);
    EXPECT_EQ(r.errorText(), QStringLiteral("Warning! Time elapsed before to get new video data is 10501 ms."));

    // The wait restarted: 3000 ms is quiet, 3001 ms warns.
    now += 3000;
    video.put(0x23, 16, 2);
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), 1);
    EXPECT_EQ(r.errorText(), QString());
    now += 3001;
    video.put(0x22, 16, 3);
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), 1);
    EXPECT_EQ(r.errorText(), QStringLiteral("Warning! Time elapsed before to get new video data is 3001 ms."));
    now += 10001;
    EXPECT_EQ(r.readFrame(channel, true, &p, &n, buffer.size()), -1);
    EXPECT_EQ(r.errorText(), silence.arg(3));

    // Audio keeps its own wait and texts.
    Segment audio(r.segmentName(channel, false), 6 + 124 + 64);
    ASSERT_TRUE(audio.base);
    EXPECT_EQ(r.readFrame(channel, false, &p, &n, buffer.size()), -1);
    now += 4000;
    audio.put(0x22, 8, 4);
    EXPECT_EQ(r.readFrame(channel, false, &p, &n, buffer.size()), 1);
    EXPECT_EQ(r.errorText(), QStringLiteral("Warning! Time elapsed before to get new audio data is 4000 ms."));
    now += 20000;
    EXPECT_EQ(r.readFrame(channel, false, &p, &n, buffer.size()), -1);
    EXPECT_EQ(r.errorText(),
        QStringLiteral("Warning! Deamon did not receive any audio data during 10 seconds. Last audio frame indicator is 1"));
}

// Channel -1 reads without any timing warning.
TEST(SdkEncoderShm, ChannelMinusOneHasNoWarnings)
{
    SdkEncoderShm r;
    int64_t now = 0;
    r.setClock([&now] { return now; });
    // Channel -1 of this process's base: video key v(999 + base).
    r.setChannel(testChannel(5) + 1, nullptr);
    Segment video(r.segmentName(-1, true), 6 + 124 + 64);
    ASSERT_TRUE(video.base);
    std::vector<uint8_t> buffer(512);
    uint8_t *p = buffer.data();
    int64_t n = 0;
    EXPECT_EQ(r.readFrame(-1, true, &p, &n, buffer.size()), -1);
    now += 60000;
    EXPECT_EQ(r.readFrame(-1, true, &p, &n, buffer.size()), -1);
    EXPECT_EQ(r.errorText(), QString());
    video.put(0x22, 16, 1);
    now += 60000;
    EXPECT_EQ(r.readFrame(-1, true, &p, &n, buffer.size()), 1);
    EXPECT_EQ(r.errorText(), QString());
}

} // namespace sdkencodershm_test_unit
