// Writing the package of a clip with 2 GiB of essence is dominated by the
// SHA-1 of its track files. Measures it side by side with `openssl sha1`
// over the same files, warm cache, in paired rounds of alternating order.
//
//   bench_clipdb_package [work folder] [rounds]

#include "clipdb/mxfxmlfile.h"
#include "paired.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

namespace
{

// Fills two files with pseudo-random data in a temporary folder, then times the package writer and
// an openssl process over them in pairs. Each pair yields one ratio of the two times, and the
// median of these ratios decides the exit status. The timing functions return seconds, or -1 on
// failure, which ends the run with 1; a median below the target gives 2.
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kVideoBytes = 1536 * kMiB;
constexpr qint64 kAudioBytes = 512 * kMiB;

bool makeFile(const QString &path, qint64 size, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::mt19937 rng(seed);
    QByteArray block(int(4 * kMiB), Qt::Uninitialized);
    // Whole blocks of 4 MiB are written, so a size must be a multiple of that to be met exactly:
    // 1536 MiB takes 384 blocks and 512 MiB takes 128. The fixed seed makes the contents the same
    // on every run.
    for (qint64 done = 0; done < size; done += block.size()) {
        auto *w = reinterpret_cast<quint32 *>(block.data());
        for (qsizetype i = 0; i < block.size() / 4; ++i)
            w[i] = rng();
        if (f.write(block) != block.size())
            return false;
    }
    // Pushes out what QFile still buffers, so a late write error is reported here too.
    return f.flush();
}

double timeOpenssl(const QStringList &files)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    // The digests are discarded, so no pipe has to be drained while waiting.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start("openssl", QStringList { "sha1" } + files);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e9;
}

double timePackage(const QString &folder)
{
    KrvMedia m;
    krv_media_init(&m);
    m.packaging_format = 1;
    // Relative names that must match the files main creates in the folder passed in.
    m.video_path = "video.mxf";
    m.audio_path = "audio.mxf";
    krv_uuid_generate(m.video_uuid);
    krv_uuid_generate(m.audio_uuid);
    m.frame_rate_num = 24;
    m.frame_rate_den = 1;
    m.video_width = 1998;
    m.video_height = 1080;
    // 14399 frames at 24 per second are just under ten minutes.
    m.video_frames = m.video_frames_intrinsic = 14399;
    m.audio_frames = m.audio_frames_intrinsic = 14399;
    QList<KrvMedia *> clips { &m };
    CMxfXmlFile writer;
    QElapsedTimer t;
    // Started after the clip is described, so only writePackage is timed.
    t.start();
    if (!writer.writePackage(folder, folder, krvUuidToUrn(m.uuid).digits(), clips, "Benchmark", "feature")) {
        std::fprintf(stderr, "package failed: %s\n", qPrintable(writer.errorText));
        return -1;
    }
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp(argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/clipdb-bench-XXXXXX"
                               : QDir::tempPath() + "/clipdb-bench-XXXXXX");
    // Zero or text that is not a number becomes one round, so there is always a pair to take the
    // median of.
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    if (!tmp.isValid())
        return 1;
    const QString video = tmp.filePath("video.mxf");
    const QString audio = tmp.filePath("audio.mxf");
    std::printf(
        "creating %lld MiB of essence in %s\n", (kVideoBytes + kAudioBytes) / kMiB, qPrintable(tmp.path()));
    if (!makeFile(video, kVideoBytes, 1) || !makeFile(audio, kAudioBytes, 2))
        return 1;
    const double mib = double(kVideoBytes + kAudioBytes) / kMiB;

    timeOpenssl({ video, audio }); // warm the page cache
    benchutil::Paired paired;
    for (int r = 0; r < rounds; ++r) {
        double o = 0, p = 0;
        if (r % 2 == 0) {
            o = timeOpenssl({ video, audio });
            p = timePackage(tmp.path());
        } else {
            p = timePackage(tmp.path());
            o = timeOpenssl({ video, audio });
        }
        if (o < 0 || p < 0)
            return 1;
        std::printf("round %d: openssl sha1 %.3f s (%.0f MiB/s), package %.3f s (%.0f MiB/s)\n", r + 1, o,
            mib / o, p, mib / p);
        // Time of openssl over time of the writer, which equals the writer's relative throughput:
        // 1.8 s against 2.0 s gives 0.90 and meets the target, while 1.6 s against 2.0 s gives
        // 0.80 and misses it.
        paired.add(o / p);
    }
    benchutil::report("writing a clip's package XML (SHA-1 of its track files included)",
        "openssl sha1 over the same two files",
        QStringLiteral("%1 MiB of essence in two track files").arg(mib).toStdString(),
        "throughput package writer / openssl (target >= 0.85)", paired, "warm (files cached)");
    return paired.median() >= 0.85 ? 0 : 2;
}
