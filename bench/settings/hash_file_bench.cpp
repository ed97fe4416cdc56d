// Side-by-side timing of hash_file and `openssl sha1` over one large file.
//
//   bench_hash_file [size-in-MiB] [rounds] [folder]
//
// Writes a file of pseudo-random bytes (1024 MiB by default), reads it once
// so both contenders start from the page cache, then times the two in
// alternation and prints the best throughput of each and their ratio.

#include "settings/hashfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

bool writeTestFile(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::vector<quint64> block((4 << 20) / sizeof(quint64));
    quint64 x = 0x9E3779B97F4A7C15ull;
    qint64 left = bytes;
    while (left > 0) {
        for (quint64 &v : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        const qint64 n = std::min<qint64>(left, qint64(block.size() * sizeof(quint64)));
        if (f.write(reinterpret_cast<const char *>(block.data()), n) != n)
            return false;
        left -= n;
    }
    return f.flush();
}

QString hex(const unsigned char *d)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(d), kSha1DigestSize).toHex());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 1024;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    QTemporaryDir dir(args.size() > 3 ? args[3] + QStringLiteral("/hashbench-XXXXXX")
                                      : QDir::tempPath() + QStringLiteral("/hashbench-XXXXXX"));
    if (mib <= 0 || rounds <= 0 || !dir.isValid()) {
        std::fprintf(stderr, "usage: bench_hash_file [size-in-MiB] [rounds] [folder]\n");
        return 2;
    }
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    const qint64 bytes = mib << 20;
    std::printf("writing %lld MiB to %s\n", static_cast<long long>(mib), qPrintable(path));
    if (!writeTestFile(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }

    const QByteArray native = QFile::encodeName(path);
    unsigned char digest[kSha1DigestSize];
    QString error;
    // Warm-up: brings the file into the page cache for both contenders.
    if (hash_file(native.constData(), digest, error, nullptr) != 0) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString ours = hex(digest);

    double bestOurs = 0, bestOpenssl = 0;
    QString theirs;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), { QStringLiteral("sha1"), QStringLiteral("-r"), path });
        if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0) {
            std::fprintf(stderr, "openssl sha1 failed\n");
            return 1;
        }
        const double secOpenssl = double(t.nsecsElapsed()) / 1e9;
        theirs = QString::fromLatin1(openssl.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);

        t.restart();
        if (hash_file(native.constData(), digest, error, nullptr) != 0) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const double secOurs = double(t.nsecsElapsed()) / 1e9;

        const double mbOurs = double(bytes) / secOurs / 1e6;
        const double mbOpenssl = double(bytes) / secOpenssl / 1e6;
        bestOurs = std::max(bestOurs, mbOurs);
        bestOpenssl = std::max(bestOpenssl, mbOpenssl);
        std::printf("round %d: hash_file %8.1f MB/s   openssl sha1 %8.1f MB/s\n", r + 1, mbOurs, mbOpenssl);
    }
    std::printf("digest hash_file %s, openssl %s: %s\n", qPrintable(ours), qPrintable(theirs),
        ours == theirs ? "same" : "DIFFERENT");
    std::printf("best: hash_file %.1f MB/s, openssl sha1 %.1f MB/s, ratio %.3f (target >= 0.9)\n", bestOurs,
        bestOpenssl, bestOurs / bestOpenssl);
    return ours == theirs ? 0 : 1;
}
