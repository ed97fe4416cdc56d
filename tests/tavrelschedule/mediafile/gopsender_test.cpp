// GOP transfer to the Z4 data channel simulator: order and GOP numbers,
// progress lines, retries over new connections, cancellation with both
// slots full, and the eject command at every end.

#include "clipsource.h"
#include "mediafile/cadence.h"
#include "mediafile/z4uhdfile.h"

#include "clipdb/cdb.h"
#include "packet/packet.h"
#include "settings/report.h"
#include "settings/utils.h"
#include "tasks/task.h"
#include "unit_sim.h"
#include "worker/workerthread.h"
#include "worker/workerwindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace gopsender_test_unit {

namespace
{

using tavrel::sim::Z4DataSim;
using tavrel::sim::Z4Fault;

// The tests run the GOP sender in-process against a simulated unit and compare what the unit
// stored with what the source produced. A fixture starts the simulator and gives the worker a task
// with report and log files. A counting source stamps each picture with its frame number, so lost,
// repeated or reordered GOPs show up in the stored bytes. Most tests call SendFrames with that
// source, while the last one goes through SendToDevice and real clip files. Afterwards they check
// requests, connections, log lines and the closing eject command.
class RecordingWindow : public WorkerWindow
{
public:
    void setFullTaskStatus(const QString &, const QString &) override {}
    void setTaskStatus(const QString &path, const QString &status) override
    {
        // The mutex is public because the test body takes the same lock when it reads the
        // statuses.
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(path + QLatin1Char('=') + status);
    }
    bool isAutoCloseChecked() const override { return false; }
    void setCancelButtonText(const QString &) override {}
    int workerMode() const override { return 0; }
    std::mutex mutex;
    std::vector<QString> statuses;
};

// Frames whose pictures carry their number in the first bytes of lines 0
// and 1 (so each field shows it) or, for JPEG 2000, in the codestreams.
class CountingSource : public Z4FrameSource
{
public:
    CountingSource(const CEntry &clip, int frames)
        : m_clip(clip.m_media)
        , m_frames(frames)
    {
    }
    // Returns 1 for a frame, 0 at the end of the clip and -1 with an error text on failure. The
    // packets handed out belong to this object and are overwritten by the next call, so the sender
    // must be done with them by then.
    int readFrame(int pictures, const CPacket **first, const CPacket **second, bool, const uint8_t **audio,
        int64_t *audioBytes, QString *error) override
    {
        // Counted before any early return, so a failing call and a call past the end count too.
        ++calls;
        if (failAt >= 0 && m_next == failAt) {
            *error = QStringLiteral("Error: Failed to read video frame.");
            return -1;
        }
        if (m_next >= m_frames)
            return 0;
        // The stamp is ten times the frame number plus the picture number: the second picture of
        // frame 3 carries 31.
        for (int j = 0; j < pictures; ++j)
            fill(m_pictures[j], m_next * 10 + j);
        *first = &m_pictures[0];
        *second = pictures > 1 ? &m_pictures[1] : nullptr;
        *audio = nullptr;
        *audioBytes = 0;
        ++m_next;
        return 1;
    }
    void releaseFrame() override { ++released; }

    int failAt = -1;
    int calls = 0;
    int released = 0;

private:
    void fill(CPacket &p, int stamp)
    {
        if (m_clip.stream_type == 10) {
            // Two fields, each ending with its end marker.
            uint8_t cs[64];
            // The values rise by one and wrap, so a 0xFF in this run is followed by 0x00 or by the
            // marker's own 0xFF. The pair FF D9 therefore appears nowhere before the end of the
            // codestream.
            for (int i = 0; i < 62; ++i)
                cs[i] = uint8_t(stamp + i);
            cs[62] = 0xFF;
            cs[63] = 0xD9;
            uint8_t pair[128];
            std::memcpy(pair, cs, 64);
            std::memcpy(pair + 64, cs, 64);
            p.copyBuffer(pair, sizeof pair);
            return;
        }
        // Two bytes per pixel, so a 720 by 480 picture takes 1440 bytes a line and 691200 in all.
        const uint64_t line = uint64_t(m_clip.video_width) * 2;
        p.allocBuffer(line * uint64_t(m_clip.video_height));
        std::memset(p.data(), 0x10, p.dataSize());
        // The stamp is copied in the machine's own byte order, and the tests read it back with
        // memcpy too, so no conversion is needed.
        for (int l = 0; l < 2; ++l)
            std::memcpy(p.data() + uint64_t(l) * line, &stamp, 4);
    }

    KrvMedia m_clip;
    int m_frames;
    int m_next = 0;
    CPacket m_pictures[2];
};

// Reads a big-endian number: 00 00 01 2C gives 300. Each byte goes through quint8 first, since a
// signed char of 0x80 or more would otherwise extend its sign over the higher bytes.
quint32 rd32(const QByteArray &b, int at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8)
        | quint32(quint8(b[at + 3]));
}

// The folder is declared first and so is destroyed last, after the members that may still use
// files in it. A test must take the port from the running simulator and set it on the sender
// before it transfers.
struct Fixture {
    QTemporaryDir dir;
    Z4DataSim sim;
    RecordingWindow window;
    CWorkerThread worker;
    CTask *task = new CTask;

    Fixture()
    {
        EXPECT_TRUE(sim.start());
        task->job.transfer.destinations = QStringList { QStringLiteral("127.0.0.1") };
        task->taskFilePath = dir.filePath(QStringLiteral("t.tsk"));
        task->report = new CReport(dir.filePath(QStringLiteral("t.rep")), false);
        task->log = new CReport(dir.filePath(QStringLiteral("t.txt")), false);
        worker.setTask(task);
        worker.setParentWindow(&window);
    }
    ~Fixture()
    {
        sim.stop();
        delete task;
    }
    // A file that can't be opened gives an empty list, so a missing report or log shows up as a
    // failed line count and not as an error here.
    QStringList lines(const char *file)
    {
        QFile f(dir.filePath(QLatin1String(file)));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    QStringList progressLines()
    {
        return lines("t.rep").filter(QStringLiteral("Transferring Z4_frame"));
    }
    // Requests are counted whether or not the unit accepted them. A refused GOP appears here but
    // not in sim.gops(), which is how the retry test tells attempts from deliveries.
    std::vector<QByteArray> gopRequests()
    {
        std::vector<QByteArray> r;
        for (const QByteArray &h : sim.headers())
            if (h.startsWith("pgop"))
                r.push_back(h);
        return r;
    }
    bool lastIsEject()
    {
        const auto frames = sim.ninePinFrames();
        // The length is given explicitly to make the command exactly three bytes. The last byte is
        // the sum of the other two: 0x20 + 0x0F = 0x2F.
        return !frames.empty() && frames.back() == QByteArray("\x20\x0F\x2F", 3);
    }
};

// The standard is an index into videoStandards, which supplies size and rate. videoFrames is the
// number of the last frame, not a count, so a clip of 12 frames passes 11.
CEntry clipOf(int standard, int bitrate, int streamType, int videoFrames, bool stereo = false)
{
    CEntry e;
    const VideoStandard &s = videoStandards[standard];
    e.m_media.video_standard = standard;
    e.m_media.video_width = s.width;
    e.m_media.video_height = s.height;
    e.m_media.frame_rate_num = s.rateNum;
    e.m_media.frame_rate_den = s.rateDen;
    e.m_media.video_bitrate = bitrate;
    e.m_media.stream_type = streamType;
    e.m_media.video_frames = videoFrames;
    e.m_media.dual3d = stereo ? 1 : 0;
    return e;
}

struct OrderCase {
    const char *name;
    int standard, bitrate, streamType;
    bool stereo;
    int frames;
    // Counted in GOPs, not frames: with two fields, an offset of 50 starts at frame 25.
    int64_t offset;
    int fields;
    const char *firstTimecode; // bytes 0-3: frames, seconds, minutes, hours
};

class GopOrder : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P(GopOrder, WholeClipArrivesInOrder)
{
    const OrderCase &c = GetParam();
    Fixture fx;
    const CEntry clip = clipOf(c.standard, c.bitrate, c.streamType, c.frames - 1, c.stereo);
    CountingSource source(clip, c.frames);
    CZ4UHD_file z(QString(), 63);
    z.m_dataPort = fx.sim.port();
    z.m_nDeviceOffset = c.offset;
    ASSERT_TRUE(z.SendFrames(&fx.worker, clip, source)) << z.m_error.toStdString();
    EXPECT_TRUE(z.m_error.isEmpty());

    const auto gops = fx.sim.gops();
    const auto requests = fx.gopRequests();
    ASSERT_EQ(int(gops.size()), c.frames * c.fields);
    ASSERT_EQ(requests.size(), gops.size());
    const int rate = videoStandards[c.standard].fps;
    // Bytes of sound for one whole frame, at 16 bytes per sample instant, which is 8 tracks of
    // 16-bit samples. An interlaced frame splits this evenly between its two GOPs.
    const int silence = 16 * audioSamplesPerFrame(QStringLiteral("Z4_UNCOMPRESSED"),
        QString::asprintf("%.2f", double(videoStandards[c.standard].rateNum) / videoStandards[c.standard].rateDen),
        0);
    for (size_t i = 0; i < gops.size(); ++i) {
        const QByteArray &g = gops[i];
        EXPECT_EQ(rd32(requests[i], 4), quint32(c.offset + int64_t(i))) << "GOP numbers count fields";
        EXPECT_EQ(rd32(requests[i], 8), quint32(g.size()));
        const int frame = int(i) / c.fields;
        const int field = int(i) % c.fields + 1;
        // Byte 4 of the GOP holds the field number, 1 or 2. Where a frame is a single GOP it stays
        // 1.
        EXPECT_EQ(int(quint8(g[4])), c.fields == 2 ? field : 1) << i;
        // The timecode counts frames from the offset's frame.
        const int64_t tcFrame = c.offset / c.fields + frame;
        // With offset 100 at 30 frames per second, the first GOP shows 10 frames and 3 seconds, as
        // 100 = 3 * 30 + 10.
        EXPECT_EQ(int(quint8(g[0])), int(tcFrame % rate)) << i;
        EXPECT_EQ(int(quint8(g[1])), int(tcFrame / rate % 60)) << i;
        // The sound length stands in the GOP header at byte 6. The stereoscopic case carries no
        // sound, so it must be zero there.
        const int L = c.stereo ? 0 : silence / c.fields;
        EXPECT_EQ(int(rd32(g, 6)), L) << i;
        if (c.streamType != 10) {
            int stamp = 0;
            // The picture follows the 512-byte header and the sound. Both GOPs of an interlaced
            // frame show the same stamp, since it was written to a line of each field.
            std::memcpy(&stamp, g.constData() + 512 + L, 4);
            EXPECT_EQ(stamp, frame * 10) << "frame " << frame << " field " << field;
        } else if (c.stereo) {
            EXPECT_GT(rd32(g, 44), 0u) << "second picture";
        }
    }
    (void)c.firstTimecode;
    EXPECT_EQ(fx.gopRequests().size(), gops.size()) << "every GOP went once";
    EXPECT_EQ(fx.sim.connections(), 1);
    EXPECT_TRUE(fx.lastIsEject());
    // Releases go by frame, not by GOP: the interlaced case sends 10 GOPs from 5 frames and must
    // release 5 times.
    EXPECT_EQ(source.released, c.frames);

    const QStringList progress = fx.progressLines();
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(progress.first().contains(QStringLiteral("Transferring Z4_frame 1 [1/%1]").arg(c.frames)))
        << progress.first().toStdString();
    EXPECT_TRUE(progress.last().contains(QStringLiteral("Transferring Z4_frame %1 [%1/%1]").arg(c.frames)));
    EXPECT_TRUE(progress.last().contains(QStringLiteral("100 %")));
    std::lock_guard<std::mutex> lock(fx.window.mutex);
    EXPECT_EQ(fx.window.statuses.size(), size_t(progress.size()));
    EXPECT_EQ(fx.window.statuses.front(), fx.task->taskFilePath + QStringLiteral("=Running"));
}

// The two-field cases use even offsets, 50 and 0, so dividing the offset by the field count gives
// a whole frame. An odd offset would make the expected timecode above wrong.
INSTANTIATE_TEST_SUITE_P(Transfers, GopOrder,
    ::testing::Values(OrderCase { "Progressive8bit", 14, 8, 0, false, 12, 100, 1, nullptr },
        OrderCase { "Interlaced8bit", 0, 8, 0, false, 5, 50, 2, nullptr },
        OrderCase { "Stereoscopic", 0, 100, 10, true, 6, 0, 2, nullptr }),
    [](const ::testing::TestParamInfo<OrderCase> &info) { return std::string(info.param.name); });

TEST(GopTransfer, ProgressOnlyWhenThePercentageChanges)
{
    Fixture fx;
    const CEntry clip = clipOf(0, 100, 10, 299); // PAL JPEG 2000: 300 frames, 600 GOPs
    CountingSource source(clip, 300);
    CZ4UHD_file z(QString(), 63);
    z.m_dataPort = fx.sim.port();
    ASSERT_TRUE(z.SendFrames(&fx.worker, clip, source)) << z.m_error.toStdString();
    const QStringList progress = fx.progressLines();
    // Percentages 0 to 100, each once, over frames 1 to 300.
    ASSERT_EQ(progress.size(), 101);
    // With 300 frames, one percent is three frames. Frame 1 reports 0 %, frame 2 adds no line
    // because it is still 0 %, frame 3 reports 1 % and frame 300 reports 100 %.
    for (int i = 0; i < progress.size(); ++i) {
        const int frame = i == 0 ? 1 : 3 * i;
        EXPECT_TRUE(progress[i].contains(QStringLiteral("Transferring Z4_frame %1 [%1/300]").arg(frame)))
            << progress[i].toStdString();
        EXPECT_TRUE(progress[i].contains(QStringLiteral("progress=\"%1 %\"").arg(i))) << progress[i].toStdString();
    }
}

TEST(GopTransfer, FourAttemptsEachAfterANewConnection)
{
    Fixture fx;
    // No fault count is set, so the refusal lasts through every attempt, unlike in the recovery
    // tests.
    fx.sim.setFault(Z4Fault::RefuseGop, 1);
    const CEntry clip = clipOf(14, 8, 0, 3);
    CountingSource source(clip, 4);
    CZ4UHD_file z(QString(), 63);
    z.m_dataPort = fx.sim.port();
    EXPECT_FALSE(z.SendFrames(&fx.worker, clip, source));
    EXPECT_EQ(z.m_error,
        QStringLiteral("Error: Failed to transfer gop 0. Error: Failed to send data to device. Device may be in "
                       "read only mode or device hard disks are full."));
    // These are four tries of GOP 0, as the error text says. The clip happens to have four frames
    // as well, so this count alone would not prove that.
    EXPECT_EQ(fx.gopRequests().size(), 4u);
    EXPECT_EQ(fx.sim.connections(), 5) << "the first and one after each failed attempt";
    EXPECT_TRUE(fx.sim.gops().empty());
    EXPECT_TRUE(fx.lastIsEject()) << "eject also after a failure";
}

struct RecoveryCase {
    const char *name;
    Z4Fault fault;
    quint32 code;
    // Zero or more drops the connection after that many GOPs, and the fault and code are then
    // unused. A negative value selects the fault instead.
    int dropAfter;
    const char *logged;
};

class GopRecovery : public ::testing::TestWithParam<RecoveryCase>
{
};

TEST_P(GopRecovery, LaterAttemptDeliversAndTheLogKeepsTheFailure)
{
    const RecoveryCase &c = GetParam();
    Fixture fx;
    if (c.dropAfter >= 0) {
        fx.sim.setDropAfterGops(c.dropAfter);
    } else {
        fx.sim.setFault(c.fault, c.code);
        // The fault strikes once, so the attempt that follows it can succeed.
        fx.sim.setFaultCount(1);
    }
    const CEntry clip = clipOf(14, 8, 0, 5);
    CountingSource source(clip, 6);
    CZ4UHD_file z(QString(), 63);
    z.m_dataPort = fx.sim.port();
    ASSERT_TRUE(z.SendFrames(&fx.worker, clip, source)) << z.m_error.toStdString();
    const auto gops = fx.sim.gops();
    // Six stored GOPs for six frames means that the repeated attempt left no duplicate behind. The
    // stamps below then confirm that the order survived the new connection.
    ASSERT_EQ(gops.size(), 6u) << "each GOP stored once";
    const int L = 16 * audioSamplesPerFrame(QStringLiteral("Z4_UNCOMPRESSED"), QStringLiteral("30.00"), 0);
    for (int i = 0; i < 6; ++i) {
        int stamp = -1;
        std::memcpy(&stamp, gops[size_t(i)].constData() + 512 + L, 4);
        EXPECT_EQ(stamp, i * 10) << "in order";
    }
    EXPECT_EQ(fx.sim.connections(), 2);
    const QStringList log = fx.lines("t.txt");
    // Exactly one log line may match. For the dropped connection the text is just the error
    // prefix, so that case also fails if a second error gets logged.
    EXPECT_EQ(log.filter(QLatin1String(c.logged)).size(), 1) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(fx.lastIsEject());
}

INSTANTIATE_TEST_SUITE_P(Failures, GopRecovery,
    ::testing::Values(
        RecoveryCase { "IncompatibleFrame", Z4Fault::RefuseGop, 2, -1,
            "Error: Failed to send data to device. Incompatible frame according to clip settings." },
        RecoveryCase { "DroppedConnection", Z4Fault::None, 0, 3, "Error: " },
        RecoveryCase { "AnswerTimeout", Z4Fault::Silence, 0, -1,
            "Warning ! Communication timeout detected. Restarting transfer for gop 0..." }),
    [](const ::testing::TestParamInfo<RecoveryCase> &info) { return std::string(info.param.name); });

TEST(GopTransfer, CancelWithBothSlotsFullWaitsForThem)
{
    Fixture fx;
    // The slow answers keep the sent GOPs pending long enough for the canceller to catch both
    // slots in use.
    fx.sim.setAnswerDelayMs(150);
    const CEntry clip = clipOf(14, 8, 0, 99);
    CountingSource source(clip, 100);
    CZ4UHD_file z(QString(), 63);
    z.m_dataPort = fx.sim.port();
    std::thread canceller([&] {
        // The wait is bounded: after 2000 polls the flag is set anyway, so the test ends even if
        // both slots are never seen full together.
        for (int i = 0; i < 2000; ++i) {
            if (!z.m_gop[0].free.load() && !z.m_gop[1].free.load())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        fx.worker.cancelFlag = true;
    });
    const bool ok = z.SendFrames(&fx.worker, clip, source);
    canceller.join();
    EXPECT_FALSE(ok);
    // A cancelled transfer returns false with an empty error, which is what sets it apart from a
    // failed one.
    EXPECT_TRUE(z.m_error.isEmpty()) << z.m_error.toStdString();
    // In this progressive clip a frame makes one GOP, so reads and stored GOPs must match. A
    // smaller GOP count would mean that a slot already filled was thrown away at the cancel.
    EXPECT_EQ(int(fx.sim.gops().size()), source.calls) << "every filled slot was sent";
    EXPECT_LT(source.calls, 100);
    EXPECT_TRUE(z.m_gop[0].free.load() && z.m_gop[1].free.load());
    EXPECT_TRUE(fx.lastIsEject());
}

TEST(GopTransfer, ReadFailureEndsAfterTheFilledGops)
{
    Fixture fx;
    const CEntry clip = clipOf(14, 8, 0, 9);
    CountingSource source(clip, 10);
    // Frames 0 to 3 are read before the failure, so exactly four GOPs must still reach the unit,
    // and the source's own error text must come through unchanged.
    source.failAt = 4;
    CZ4UHD_file z(QString(), 63);
    z.m_dataPort = fx.sim.port();
    EXPECT_FALSE(z.SendFrames(&fx.worker, clip, source));
    EXPECT_EQ(z.m_error, QStringLiteral("Error: Failed to read video frame."));
    EXPECT_EQ(fx.sim.gops().size(), 4u);
    EXPECT_TRUE(fx.lastIsEject());
}

TEST(GopTransfer, NoUnitNoTransfer)
{
    Fixture fx;
    // The port is taken while the simulator still runs. Once it has stopped, the connection
    // attempt must fail, and the zero call count shows that no frame is read before there is a
    // connection.
    const quint16 port = fx.sim.port();
    fx.sim.stop();
    const CEntry clip = clipOf(14, 8, 0, 9);
    CountingSource source(clip, 10);
    CZ4UHD_file z(QString(), 63);
    z.m_dataPort = port;
    EXPECT_FALSE(z.SendFrames(&fx.worker, clip, source));
    EXPECT_EQ(z.m_error, QStringLiteral("Error: Failed to create socket"));
    EXPECT_EQ(source.calls, 0);
}

} // namespace

namespace
{

// A whole uncompressed clip of a database, read through the two media
// readers as the transfer worker hands it over.
TEST(GopTransfer, DatabaseClipThroughTheReaders)
{
    Fixture fx;
    const QString folder = fx.dir.filePath(QStringLiteral("clip"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const int frames = 4;
    const int pictureBytes = 720 * 480 * 2;
    const int soundBytes = 1600 * 16; // 8 tracks of 16-bit samples at 30 frames per second
    QList<QByteArray> pictures, sounds;
    for (int i = 0; i < frames; ++i) {
        QByteArray p(pictureBytes, '\x10');
        // The first byte differs from frame to frame, so a picture delivered in the wrong place
        // fails the comparison.
        p[0] = char(i + 1);
        p[1] = char(0xA0);
        pictures << p;
        // The pattern repeats every 97 bytes, which doesn't line up with the 16 bytes of a sample
        // instant, so sound shifted by a sample or a track is noticed. The step of 11 sets the
        // frames apart.
        QByteArray s(soundBytes, '\0');
        for (int b = 0; b < soundBytes; ++b)
            s[b] = char(i * 11 + b % 97);
        sounds << s;
    }
    // The index name is the full clip name with .vid.idx or .aud.idx added, which is why the
    // extension appears twice.
    ASSERT_TRUE(clipsourcetest::writeRawClip(folder + "/clip.vid", folder + "/clip.vid.vid.idx", pictures, false));
    ASSERT_TRUE(clipsourcetest::writeRawClip(folder + "/clip.aud", folder + "/clip.aud.aud.idx", sounds, false));
    myCDB clip;
    clip.m_entry.m_folder = folder;
    KrvMedia &m = clip.m_entry.m_media;
    m.title = QStringLiteral("clip");
    m.enc_type = QStringLiteral("UNCOMP");
    m.video_standard = 14; // 480 30
    m.video_width = 720;
    m.video_height = 480;
    m.frame_rate_num = 30;
    m.frame_rate_den = 1;
    m.video_bitrate = 8;
    m.stream_type = 13;
    // Holds the number of the last frame, so four frames are entered as 3. The sound below follows
    // the same rule.
    m.video_frames = frames - 1;
    m.video_path = QStringLiteral("clip.vid");
    m.audio_path = QStringLiteral("clip.aud");
    m.audio_frames = frames - 1;
    m.audio_tracks = 8;
    m.audio_type = 1;
    CZ4UHD_file z(QString(), 63);
    z.m_dataPort = fx.sim.port();
    ASSERT_TRUE(z.SendToDevice(&fx.worker, &clip)) << z.m_error.toStdString();
    const auto gops = fx.sim.gops();
    ASSERT_EQ(gops.size(), size_t(frames));
    const int L = 1600 * 8 * 2;
    for (int i = 0; i < frames; ++i) {
        const QByteArray &g = gops[size_t(i)];
        // The size is 512 + 25600 + 691200 = 717312 bytes. This check must stop the test on a
        // mismatch, because the comparisons below cut at fixed positions.
        ASSERT_EQ(g.size(), 512 + L + pictureBytes);
        EXPECT_EQ(g.mid(512 + L, pictureBytes), pictures[i]) << "frame " << i;
        EXPECT_EQ(g.mid(512, L), sounds[i]) << "frame " << i << ": the stored sound frame as it is";
    }
    EXPECT_TRUE(fx.lastIsEject());
}

} // namespace

} // namespace gopsender_test_unit
