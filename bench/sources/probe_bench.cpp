// Probing a folder of 200 media files of mixed kinds (MPEG-2 program
// stream, H.264 transport stream, QuickTime with AC-3 and PCM, DV, AVI with
// Motion JPEG, JPEG 2000 track file) beside `ffprobe -show_streams` run
// over the same files, one process per file as a user would run it. Both
// sides in every round, in alternating order; the ratio is ours / ffprobe in
// time (lower is better; the target is at most 1.5). Probing without
// thumbnails is the comparison; the time with thumbnails is printed too.
// Starting ffprobe costs far more than its probing, so a second comparison
// puts the probe beside ffprobe's own work done in this process (open, read
// the stream information, describe each stream), which shows what the probe
// adds over FFmpeg alone.
//
// Usage: bench_sources [files=200] [rounds=3]

#include "sources/jobmodel.h"
#include "media_testclips.h"
#include "paired.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <vector>

using namespace mediatest;

namespace {

bool probeAll(const QStringList &files, bool thumbnails)
{
    bool ok = true;
    for (const QString &f : files) {
        CMyInputSource in(f, false, QString());
        QString title;
        QString id;
        QString error;
        if (!in.parseLocation(nullptr, title, id, error)) {
            ok = false;
            continue;
        }
        QString path = f;
        ok = in.probe(path, !thumbnails, QString(), error, QStringLiteral("MPEG2")) && ok;
    }
    return ok;
}

bool ffprobeAll(const QStringList &files)
{
    bool ok = true;
    for (const QString &f : files) {
        QProcess p;
        p.start(QStringLiteral("ffprobe"), { QStringLiteral("-v"), QStringLiteral("error"),
                                               QStringLiteral("-show_streams"), f });
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            ok = false;
        p.readAllStandardOutput();
    }
    return ok;
}

// What ffprobe -show_streams does for a file, without starting a process.
bool ffprobeInProcess(const QStringList &files)
{
    bool ok = true;
    for (const QString &f : files) {
        AVFormatContext *fmt = nullptr;
        if (avformat_open_input(&fmt, QFile::encodeName(f).constData(), nullptr, nullptr) != 0) {
            ok = false;
            continue;
        }
        if (avformat_find_stream_info(fmt, nullptr) < 0)
            ok = false;
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
            char buf[256];
            if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[i]->codecpar) >= 0)
                avcodec_string(buf, sizeof buf, ctx, 0);
            avcodec_free_context(&ctx);
        }
        avformat_close_input(&fmt);
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QTemporaryDir dir;
    const QString d = dir.path();
    const QString test = QStringLiteral("testsrc=s=320x240:r=25");
    const QString sine = QStringLiteral("sine=r=48000");
    struct Kind {
        const char *name;
        QStringList args;
    };
    const std::vector<Kind> kinds = {
        { "mpg", { "-f", "lavfi", "-i", test, "-frames:v", "5", "-c:v", "mpeg2video" } },
        { "ts", { "-f", "lavfi", "-i", test, "-frames:v", "5", "-c:v", "libx264", "-pix_fmt", "yuv422p" } },
        { "mov", { "-f", "lavfi", "-i", test, "-f", "lavfi", "-i", sine, "-f", "lavfi", "-i", sine, "-frames:v", "5",
                     "-t", "0.2", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg2video", "-c:a:0", "ac3",
                     "-c:a:1", "pcm_s16be" } },
        { "dv", { "-f", "lavfi", "-i", "testsrc=s=720x576:r=25", "-frames:v", "5", "-c:v", "dvvideo", "-pix_fmt",
                    "yuv420p" } },
        { "avi", { "-f", "lavfi", "-i", test, "-frames:v", "5", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p" } },
    };
    QStringList bases;
    for (const Kind &k : kinds) {
        const QString out = d + QStringLiteral("/base.") + QLatin1String(k.name);
        if (!tavrel::test::runFfmpeg(QStringList(k.args) << out)) {
            std::fprintf(stderr, "ffmpeg could not make the %s file\n", k.name);
            return 1;
        }
        bases << out;
    }
    const QString mxf = d + QStringLiteral("/base.mxf");
    if (!writeJp2kClip(d, mxf, 5, 0, false)) {
        std::fprintf(stderr, "could not write the JPEG 2000 track file\n");
        return 1;
    }
    bases << mxf;

    // Each file alone in its folder, so a track file finds no description.
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString &base = bases[i % bases.size()];
        const QString sub = QStringLiteral("%1/f%2").arg(d).arg(i);
        QDir().mkpath(sub);
        const QString target = sub + QStringLiteral("/clip") + base.mid(base.lastIndexOf(QLatin1Char('.')));
        QFile::copy(base, target);
        files << target;
    }

    if (!probeAll(files, false) || !ffprobeAll(files)) {
        std::fprintf(stderr, "a file did not probe\n");
        return 1;
    }
    // One paired round: both sides, in alternating order; ours / peer.
    const auto round = [&files](int r, const auto &peerSide, double &ours, double &peer) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (r % 2 == 0);
            const double t0 = benchutil::now();
            if (oursNow)
                probeAll(files, false);
            else
                peerSide(files);
            (oursNow ? ours : peer) = benchutil::now() - t0;
        }
        return ours / peer;
    };
    benchutil::Paired plain;
    double oursTotal = 0, peerTotal = 0, thumbTotal = 0;
    for (int r = 0; r < rounds; ++r) {
        double ours = 0, peer = 0;
        plain.add(round(r, ffprobeAll, ours, peer));
        oursTotal += ours;
        peerTotal += peer;
        const double t0 = benchutil::now();
        probeAll(files, true);
        thumbTotal += benchutil::now() - t0;
    }
    benchutil::Paired inProcess;
    for (int r = 0; r < std::max(rounds, 5); ++r) {
        double ours = 0, peer = 0;
        inProcess.add(round(r, ffprobeInProcess, ours, peer));
    }
    const std::string work = std::to_string(count) + " files (mpg, ts, mov, dv, avi, JPEG 2000 mxf), warm cache";
    benchutil::report("probe / ffprobe -show_streams", "ffprobe, one process per file", work,
        "time ratio ours/peer (target at most 1.5)", plain, "warm");
    benchutil::report("probe / ffprobe's work in this process", "open, stream information, stream texts", work,
        "time ratio ours/peer (informative)", inProcess, "warm");
    std::printf("   mean per round: probe %.3f s, ffprobe %.3f s, probe with thumbnails %.3f s\n", oursTotal / rounds,
        peerTotal / rounds, thumbTotal / rounds);
    return plain.median() <= 1.5 ? 0 : 2;
}
