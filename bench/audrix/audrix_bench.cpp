// Extraction speed of Audrix against ffmpeg on the same input, side by side:
// a 10-minute Windows Media file with two stereo WMA 2 streams of like
// content at 44.1 kHz is made first (ffmpeg decodes the first of them), then each command runs three times and its best time counts.
// Exits 1 when Audrix runs at less than 0.9 times ffmpeg's speed.

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Wall time of one run in seconds, or a negative value when it failed.
double timed(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(-1))
        return -1;
    p.readAllStandardOutput();
    const double s = double(t.nsecsElapsed()) / 1e9;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? s : -1;
}

double best(const QString &program, const QStringList &args)
{
    double b = -1;
    for (int i = 0; i < 3; ++i) {
        const double s = timed(program, args);
        if (s < 0)
            return -1;
        if (b < 0 || s < b)
            b = s;
    }
    return b;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.wma"));
    std::printf("making a 10-minute two-stream WMA file...\n");
    std::fflush(stdout);
    if (timed(QStringLiteral("ffmpeg"),
            { "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                "aevalsrc=0.4*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)|0.4*sin(2*PI*550*t):s=44100:d=600", "-f", "lavfi",
                "-i", "aevalsrc=0.4*sin(2*PI*330*t)+0.1*sin(2*PI*2500*t)|0.4*sin(2*PI*660*t):s=44100:d=600", "-map", "0",
                "-map", "1",
                "-c:a", "wmav2", "-b:a", "128k", in })
        < 0) {
        std::fprintf(stderr, "could not make the input\n");
        return 2;
    }
    const double audrix = best(QStringLiteral(AUDRIX_BIN),
        { "if=" + in, "of=" + dir.filePath(QStringLiteral("out.aif")), "/f:wav", "DBType:Korvel", "/fps:25.00" });
    const double ffmpeg = best(QStringLiteral("ffmpeg"),
        { "-nostdin", "-v", "error", "-y", "-i", in, "-f", "s16be", "-ar", "48000", dir.filePath(QStringLiteral("out.raw")) });
    if (audrix < 0 || ffmpeg < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 2;
    }
    const double speed = ffmpeg / audrix;
    std::printf("Audrix, both streams to .aif/.idx/.krv: %.3f s\n", audrix);
    std::printf("ffmpeg -f s16be -ar 48000, one stream:  %.3f s\n", ffmpeg);
    std::printf("speed of Audrix relative to ffmpeg:     %.2f (target at least 0.90)\n", speed);
    return speed >= 0.9 ? 0 : 1;
}
