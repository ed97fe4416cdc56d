// Side-by-side timing of hash_file and `openssl sha1` over one large file.
//
//   bench_hash_file [size-in-MiB] [rounds] [folder on disk]
//
// Writes a file of pseudo-random bytes (1024 MiB by default) and times the
// two in paired rounds, first from the page cache, then from the disk with
// the file evicted before each side.

#include "settings/hashfile.h"
#include "paired.h"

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

// Seconds for one side, or negative on failure.
double timeOurs(const QString &path, QString *digestOut)
{
    const QByteArray native = QFile::encodeName(path);
    unsigned char digest[kSha1DigestSize];
    QString error;
    const double t0 = benchutil::now();
    if (hash_file(native.constData(), digest, error, nullptr) != 0) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return -1;
    }
    const double t = benchutil::now() - t0;
    *digestOut = hex(digest);
    return t;
}

double timeOpenssl(const QString &path, QString *digestOut)
{
    const double t0 = benchutil::now();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("sha1"), QStringLiteral("-r"), path});
    if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0) {
        std::fprintf(stderr, "openssl sha1 failed\n");
        return -1;
    }
    const double t = benchutil::now() - t0;
    *digestOut = QString::fromLatin1(openssl.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 1024;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    // The file lives on a real disk (not /dev/shm) so that the cold case
    // reads from the device.
    QTemporaryDir dir(args.size() > 3 ? args[3] + QStringLiteral("/hashbench-XXXXXX")
                                      : QStringLiteral("/var/tmp/hashbench-XXXXXX"));
    if (mib <= 0 || rounds <= 0 || !dir.isValid()) {
        std::fprintf(stderr, "usage: bench_hash_file [size-in-MiB] [rounds] [folder on disk]\n");
        return 2;
    }
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    const qint64 bytes = mib << 20;
    std::printf("writing %lld MiB to %s\n", static_cast<long long>(mib), qPrintable(path));
    if (!writeTestFile(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    const std::string native = QFile::encodeName(path).toStdString();

    // Paired rounds, both sides in every round in alternating order; the
    // ratio is hash_file's throughput over openssl's (above 1: faster).
    // Warm: the file stays in the page cache. Cold: before each side the
    // file is written back and dropped from the cache, so both read the
    // device.
    bool allSame = true;
    for (const bool cold : {false, true}) {
        benchutil::Paired paired;
        QString ours, theirs;
        if (!cold && (timeOurs(path, &ours) < 0)) // brings the file in
            return 1;
        for (int r = 0; r < rounds; ++r) {
            double tOurs = 0, tTheirs = 0;
            for (int side = 0; side < 2; ++side) {
                if (cold && !benchutil::evict(native)) {
                    std::fprintf(stderr, "cannot drop %s from the page cache\n", native.c_str());
                    return 1;
                }
                if ((side == 0) == (r % 2 == 0))
                    tOurs = timeOurs(path, &ours);
                else
                    tTheirs = timeOpenssl(path, &theirs);
            }
            if (tOurs < 0 || tTheirs < 0)
                return 1;
            allSame = allSame && ours == theirs;
            std::printf("%s round %d: hash_file %8.1f MB/s   openssl sha1 %8.1f MB/s\n", cold ? "cold" : "warm",
                        r + 1, double(bytes) / tOurs / 1e6, double(bytes) / tTheirs / 1e6);
            paired.add(tTheirs / tOurs);
        }
        benchutil::report("SHA-1 of a file: hash_file", "openssl sha1 -r",
                          QStringLiteral("%1 MiB file, digests %2").arg(mib).arg(ours == theirs ? "equal" : "DIFFERENT")
                              .toStdString(),
                          "throughput hash_file / openssl (target >= 0.9)", paired,
                          cold ? "cold (fsync + POSIX_FADV_DONTNEED before each side)" : "warm (file cached)");
    }
    return allSame ? 0 : 1;
}
