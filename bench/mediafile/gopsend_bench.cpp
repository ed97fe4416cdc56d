// Sending a 1080 50i 10-bit uncompressed clip as GOPs to the Z4 data channel
// simulator on loopback (pictures converted, fields split, GOPs acknowledged
// one by one) beside socat pushing the same number of bytes into a plain
// sink of the same simulator. Paired rounds; ratio of throughputs.

#include "mediafile/z4uhdfile.h"

#include "clipdb/cdb.h"
#include "packet/packet.h"
#include "paired.h"
#include "tasks/task.h"
#include "unit_sim.h"
#include "worker/workerthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

// Compares how fast a clip travels to the simulator as acknowledged GOPs with how fast socat moves
// as many bytes. A two-frame transfer first yields the size per frame, from which the file for
// socat is made. Each round then times both sides, in alternating order, each against a new
// simulator. The frame source hands out one picture again and again and neither copies nor frees
// it, so the caller's picture must outlive the transfer. The median ratio decides the exit code.
class RepeatSource : public Z4FrameSource
{
public:
    RepeatSource(const CPacket &picture, int frames)
        : m_picture(picture)
        , m_frames(frames)
    {
    }
    int readFrame(int, const CPacket **first, const CPacket **second, bool, const uint8_t **audio,
        int64_t *audioBytes, QString *) override
    {
        // The requested index is ignored; the calls themselves are counted. With 2 frames the
        // first two calls return 1 and the third returns 0, the end of the clip.
        if (m_next++ >= m_frames)
            return 0;
        *first = &m_picture;
        *second = nullptr;
        *audio = nullptr;
        *audioBytes = 0;
        return 1;
    }
    void releaseFrame() override {}

private:
    const CPacket &m_picture;
    int m_frames;
    int m_next = 0;
};

// Seconds until the simulator stored every GOP; the bytes sent in `bytes`.
double sendClip(const CEntry &clip, const CPacket &picture, int frames, quint64 *bytes)
{
    tavrel::sim::Z4DataSim sim;
    sim.setKeepGops(false);
    if (!sim.start())
        return -1;
    CWorkerThread worker;
    CTask task;
    task.job.transfer.destinations = QStringList { QStringLiteral("127.0.0.1") };
    worker.setTask(&task);
    CZ4UHD_file z(QString(), 63);
    z.m_dataPort = sim.port();
    RepeatSource source(picture, frames);
    // One GOP per field, two fields per frame: 100 frames make 200 GOPs.
    const quint64 gops = quint64(frames) * 2;
    bool ok = false;
    const double t0 = benchutil::now();
    std::thread sender([&] { ok = z.SendFrames(&worker, clip, source); });
    while (sim.gopCount() < gops && sender.joinable()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (benchutil::now() - t0 > 600)
            break;
    }
    // Taken when the simulator has counted the last GOP, before the join, so winding down the
    // sender is not timed.
    const double t = benchutil::now() - t0;
    sender.join();
    // The task is declared after the worker and so destroyed first; clearing the pointer keeps the
    // worker from holding a dead one.
    worker.setTask(nullptr);
    if (!ok || sim.gopCount() != gops) {
        std::fprintf(stderr, "transfer failed: %s\n", qPrintable(z.m_error));
        return -1;
    }
    // Header, silent sound area and field of every GOP, plus the channel's
    // 12-byte request per GOP.
    *bytes = 0;
    // Each frame carries the same picture, so building its two fields once more, outside the
    // timing, gives the total: (field 1 + 12 + field 2 + 12) * frames.
    for (int f = 0; f < 2; ++f) {
        std::vector<uint8_t> out(Z4GopBuffer::kDataSize), scratch(Z4GopBuffer::kScratchSize);
        *bytes += quint64(z.BuildGop(out.data(), clip, &picture, nullptr, nullptr, 1, 0, scratch.data(), 1, f + 1)) + 12;
    }
    *bytes *= quint64(frames);
    return t;
}

double socatPush(const QString &file, quint64 bytes)
{
    tavrel::sim::Z4DataSim sink;
    sink.setSink(true);
    if (!sink.start())
        return -1;
    const double t0 = benchutil::now();
    const int rc = QProcess::execute(QStringLiteral("socat"),
        { QStringLiteral("-u"), QStringLiteral("OPEN:") + file,
            QStringLiteral("TCP:127.0.0.1:%1").arg(sink.port()) });
    // socat may exit while bytes are still in the socket buffers, so the clock runs on until the
    // sink has counted them all, or for 600 s at most.
    while (sink.sinkBytes() < bytes && benchutil::now() - t0 < 600)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double t = benchutil::now() - t0;
    if (rc != 0 || sink.sinkBytes() != bytes) {
        std::fprintf(stderr, "socat failed (%d, %llu bytes)\n", rc, static_cast<unsigned long long>(sink.sinkBytes()));
        return -1;
    }
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/dev/shm");

    CEntry clip;
    clip.m_media.video_standard = 5; // 1080 50i
    clip.m_media.video_width = 1920;
    clip.m_media.video_height = 1080;
    clip.m_media.frame_rate_num = 25;
    clip.m_media.frame_rate_den = 1;
    clip.m_media.video_bitrate = 10;
    clip.m_media.video_frames = frames - 1;
    CPacket picture;
    // A row takes 1920 / 6 * 16 = 5120 bytes, as six pixels of packed 10-bit 4:2:2 fill 16 bytes.
    picture.allocBuffer(5120ull * 1080);
    std::mt19937 rng(7);
    for (uint64_t i = 0; i + 4 <= picture.dataSize(); i += 4) {
        // The mask keeps three 10-bit samples and clears the top two bits; the fixed seed gives
        // the same picture in every run.
        const uint32_t w = rng() & 0x3FFFFFFFu;
        std::memcpy(picture.data() + i, &w, 4);
    }

    // The peer's input: as many bytes as our transfer puts on the wire.
    quint64 bytes = 0;
    if (sendClip(clip, picture, 2, &bytes) < 0)
        return 1;
    // The trial run covered 2 frames, so half of its count is one frame.
    bytes = bytes / 2 * quint64(frames);
    QTemporaryDir dir(folder + QStringLiteral("/gopbenchXXXXXX"));
    const QString file = dir.filePath(QStringLiteral("gops.bin"));
    {
        // Closed at the end of this block, which flushes the data before socat reads the file.
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk(1 << 20, '\x5a');
        for (quint64 left = bytes; left > 0;) {
            const qint64 n = qint64(std::min<quint64>(left, quint64(chunk.size())));
            if (f.write(chunk.constData(), n) != n)
                return 1;
            left -= quint64(n);
        }
    }

    benchutil::Paired paired;
    for (int r = 0; r < rounds; ++r) {
        double ours = -1, peer = -1;
        quint64 sent = 0;
        if (r % 2 == 0) {
            ours = sendClip(clip, picture, frames, &sent);
            peer = socatPush(file, bytes);
        } else {
            peer = socatPush(file, bytes);
            ours = sendClip(clip, picture, frames, &sent);
        }
        if (ours <= 0 || peer <= 0)
            return 1;
        std::printf("round %d: ours %.3f s (%.0f MB/s), socat %.3f s (%.0f MB/s)\n", r + 1, ours,
            double(sent) / ours / 1e6, peer, double(bytes) / peer / 1e6);
        paired.add((double(sent) / ours) / (double(bytes) / peer));
    }
    benchutil::report("GOP transfer of a 1080 50i 10-bit clip to the Z4 data channel simulator",
        "socat -u OPEN:file TCP:127.0.0.1 into a plain sink of the same simulator",
        std::to_string(frames) + " frames, " + std::to_string(bytes >> 20) + " MiB on loopback",
        "throughput ours / peer", paired, "not involved (/dev/shm)");
    // 0 means the target was met, 2 that it was missed; the error paths above return 1.
    return paired.median() >= 0.8 ? 0 : 2;
}
