// Reading a 1080i MPEG-2 transport stream with stereo MP2 through
// CMediaFile::ReadPacket (pictures copied, sound decoded to 48 kHz 16-bit
// big-endian, as for a Korvel database) beside
//   ffmpeg -i in.ts -map 0:v -c:v copy -map 0:a -c:a pcm_s16be -ar 48000 -f null -
// on the same file, from a cold page cache (the file is evicted before each
// side). Both sides in every round, in alternating order; the ratio is our
// throughput / ffmpeg's (higher is better; the target is at least 0.8).
//
// Usage: bench_mediafile [seconds=120] [rounds=5] [folder on disk=/var/tmp]

#include "mediafile/mediafile.h"
#include "paired.h"
#include "settings/profile.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
}

namespace
{

// Sets up a CMediaFile and drains it: ReadPacket is called until it returns 0, which ends the loop
// with success, or a negative value, which makes the result false. The caller's timer covers the
// setup as well as the reading, just as it covers ffmpeg's process start on the other side.
bool readWithReader(const QString &path)
{
    QString type = QStringLiteral("Korvel");
    QString codec = QStringLiteral("MPEG2");
    CProfile profile(type, codec);
    CMyInputSource input(path, false, QString());
    input.frameRateText = QStringLiteral("29.97");
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) != 0)
        return false;
    // Selects each stream known right after the open; avformat_find_stream_info is not called, so
    // nothing is probed further here.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        SourceStream s;
        s.index = int(i);
        s.selected = true;
        input.streams.push_back(s);
    }
    avformat_close_input(&ctx);

    CMediaFile reader;
    reader.m_dbType = QStringLiteral("Korvel");
    // The chain stops at the first step that fails; the read loop is then skipped, but CloseCodecs
    // and Close still run.
    bool ok = reader.Open(0, &input, &profile, false) && reader.FindStreams(true) && reader.OpenVideoDecoder() &&
        reader.InitAudio();
    while (ok) {
        bool v = false, a = false;
        const int r = reader.ReadPacket(&v, &a);
        if (r < 0)
            ok = false;
        // Empties the streams after each ReadPacket, so that queued pictures and sound do not pile
        // up over the whole file. Slots whose index is -1 are passed over.
        for (int n = 0; n < CMediaFile::kMaxStreams; ++n) {
            CStream *s = reader.GetStream(n);
            if (s->m_streamIndex == -1)
                continue;
            if (s->m_kind == 0) {
                // The lowest frame is asked for again after each removal; a negative number means
                // none is left.
                for (int64_t f = s->LowestFrame(); f >= 0; f = s->LowestFrame())
                    s->RemovePacket(f);
            } else {
                s->Flush();
            }
        }
        // Tested after the draining, so what the last call queued is discarded too.
        if (r == 0)
            break;
    }
    reader.CloseCodecs();
    reader.Close();
    return ok;
}

bool readWithFfmpeg(const QString &path)
{
    QProcess p;
    // The arguments go as a list without a shell, so a path with spaces stays one argument.
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", path, "-map", "0:v", "-c:v", "copy", "-map",
                                          "0:a", "-c:a", "pcm_s16be", "-ar", "48000", "-f", "null", "-"});
    // No time limit, as long streams take a while; a missing ffmpeg makes the wait return false.
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number gives 0 from atoi and so becomes 1, not the default.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 120;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/var/tmp");
    // Deleted with its contents when main returns, early returns included.
    QTemporaryDir dir(folder + QStringLiteral("/bench_mediafile-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("in.ts"));
    std::printf("making %d s of 1080i MPEG-2 with stereo MP2...\n", seconds);
    std::fflush(stdout);
    if (!tavrel::test::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30000/1001", "-f", "lavfi", "-i",
            "sine=frequency=1000:sample_rate=48000", "-t", QString::number(seconds), "-ac", "2", "-c:v", "mpeg2video",
            "-b:v", "25M", "-flags", "+ilme+ildct", "-top", "1", "-g", "15", "-bf", "2", "-c:a", "mp2", "-b:a", "256k",
            path})) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }
    const std::string file = QFile::encodeName(path).toStdString();
    benchutil::Paired paired;
    // One refused eviction marks the whole run as warm.
    bool cold = true;
    for (int r = 0; r < rounds; ++r) {
        double ours = 0, peer = 0;
        for (int side = 0; side < 2; ++side) {
            // Round 0 runs the reader first, round 1 ffmpeg first, and so on.
            const bool oursNow = (side == 0) == (r % 2 == 0);
            // evict stands left of && so that it still runs once cold is false.
            cold = benchutil::evict(file) && cold;
            const double t0 = benchutil::now();
            const bool ok = oursNow ? readWithReader(path) : readWithFfmpeg(path);
            (oursNow ? ours : peer) = benchutil::now() - t0;
            if (!ok) {
                std::fprintf(stderr, "%s failed to read the stream\n", oursNow ? "the reader" : "ffmpeg");
                return 1;
            }
        }
        // Both sides read the same file, so the throughput ratio is the inverse time ratio: 5 s
        // against ffmpeg's 4 s gives 0.8.
        paired.add(peer / ours);
        std::printf("   round %d: reader %.3f s, ffmpeg %.3f s\n", r + 1, ours, peer);
    }
    const std::string work = std::to_string(seconds) + " s of 1080i MPEG-2 (25 Mbit/s) with stereo MP2, " +
        std::to_string(QFileInfo(path).size() / 1048576) + " MiB";
    benchutil::report("ReadPacket / ffmpeg copy + pcm_s16be 48 kHz", "ffmpeg -f null", work,
        "throughput ratio ours/peer (target at least 0.8)", paired, cold ? "cold" : "warm (eviction refused)");
    // Exit code 2 means the target was missed, 1 that a side or the encoding failed.
    return paired.median() >= 0.8 ? 0 : 2;
}
