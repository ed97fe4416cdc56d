// An intra-only MPEG-2 1080i encode of a generated source through the media
// reader and its encoder workers (CMediaFile::OpenVideoEncoder, the workers'
// factory, the output queue emptied in frame order as the conversion engine
// empties it) beside
//   ffmpeg -threads N -i in.mpg -c:v mpeg2video -g 1 -b:v R ... -f null -
// at the same bit rate, pixel format, scan and thread count on the same
// file, warm page cache. Both sides in every round, in alternating order;
// the ratio is our frame rate / ffmpeg's (higher is better; the target is
// at least 0.9).
//
// Usage: bench_encode [seconds=60] [rounds=3] [threads=processors] [folder on disk=/var/tmp]

#include "endtoend.h"
#include "paired.h"
#include "testutil.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{

constexpr int kMegabits = 50;

// With `sameCoder` the peer also takes the coding decisions the encoder
// set-up gives intra-only MPEG-2 (rate-distortion macroblock decision,
// trellis quantisation, coded-block-pattern RD, the lambda cap): an
// informative second peer that tells the coder's cost from the workers'.
bool encodeWithFfmpeg(const QString &path, int threads, bool sameCoder)
{
    const QString rate = QStringLiteral("%1M").arg(kMegabits);
    QStringList args{"-v", "error", "-nostdin", "-threads", QString::number(threads), "-i", path, "-an", "-c:v",
        "mpeg2video", "-g", "1", "-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", rate, "-pix_fmt",
        "yuv422p", "-flags", "+ildct+ilme", "-top", "1", "-threads", QString::number(threads)};
    if (sameCoder)
        args << QStringList{"-mbd", "rd", "-trellis", "1", "-mpv_flags", "+cbp_rd+mv0", "-lmax", "40120"};
    args << QStringList{"-f", "null", "-"};
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s", p.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const int threads = argc > 3 ? std::max(1, atoi(argv[3])) : QThread::idealThreadCount();
    const QString folder = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("/var/tmp");
    QTemporaryDir dir(folder + QStringLiteral("/bench_encode-XXXXXX"));
    const int frames = seconds * 25;
    std::printf("making %d s of 1080i MPEG-2...\n", seconds);
    std::fflush(stdout);
    const enc3_test::Source source = enc3_test::fileSource(dir.path(), QStringLiteral("in.mpg"),
        {"-c:v", "mpeg2video", "-b:v", "25M", "-pix_fmt", "yuv422p", "-g", "12", "-bf", "2"}, 1920, 1080, frames,
        true);
    if (source.frames != frames) {
        std::fprintf(stderr, "ffmpeg could not make the source\n");
        return 1;
    }

    enc3_test::Job job;
    job.codec = QStringLiteral("MPEG2");
    job.gop = QStringLiteral("I only");
    job.standard = 5; // 1080 50i
    job.chroma = 2;
    job.megabits = kMegabits;
    job.processors = threads;
    job.keep = false;
    job.timeLimit = 3600;

    benchutil::Paired paired, pairedSame;
    for (int r = 0; r < rounds; ++r) {
        double ours = 0, peer = 0, same = 0;
        int workers = 0;
        for (int side = 0; side < 3; ++side) {
            const bool oursNow = side < 2 && (side == 0) == (r % 2 == 0);
            const double t0 = benchutil::now();
            bool ok = false;
            if (oursNow) {
                const enc3_test::Encoded e = enc3_test::encode(source, job);
                ok = e.ok && e.count == frames;
                workers = e.workers;
                if (!ok)
                    std::fprintf(stderr, "the reader: %s (%lld of %d pictures)\n", e.error.toLocal8Bit().constData(),
                        static_cast<long long>(e.count), frames);
            } else {
                ok = encodeWithFfmpeg(source.input.file, threads, side == 2);
                if (!ok)
                    std::fprintf(stderr, "ffmpeg failed\n");
            }
            (oursNow ? ours : side == 2 ? same : peer) = benchutil::now() - t0;
            if (!ok)
                return 1;
        }
        paired.add(peer / ours);
        pairedSame.add(same / ours);
        std::printf("   round %d: reader and workers %.1f frames/s (%d workers), ffmpeg %.1f frames/s, ratio %.3f;"
                    " ffmpeg with the same coding decisions %.1f frames/s, ratio %.3f\n",
            r + 1, frames / ours, workers, frames / peer, peer / ours, frames / same, same / ours);
        std::fflush(stdout);
    }
    const std::string work = std::to_string(seconds) + " s of 1080i 25 MPEG-2 4:2:2 (25 Mbit/s long GOP, " +
        std::to_string(QFileInfo(source.input.file).size() / 1048576) + " MiB) to intra-only MPEG-2 4:2:2 at " +
        std::to_string(kMegabits) + " Mbit/s, " + std::to_string(threads) + " threads";
    benchutil::report("intra-only MPEG-2 encode through the reader / ffmpeg -c:v mpeg2video -g 1",
        "ffmpeg -f null", work, "frame-rate ratio ours/peer (target at least 0.9)", paired, "warm");
    benchutil::report("the same / ffmpeg with the coding decisions of the encoder set-up (informative)",
        "ffmpeg -mbd rd -trellis 1 -mpv_flags +cbp_rd+mv0 -lmax 40120 -f null", work,
        "frame-rate ratio ours/peer", pairedSame, "warm");
    return paired.median() >= 0.9 ? 0 : 2;
}
