/*
 * Computes the SHA-1 of one file block by block and, when a report is given, writes progress lines
 * with the time left. hash_file takes the file's size first, then alternates readBlock and digest
 * updates until a read brings nothing, and compares the bytes fed with that size. Two small owner
 * structs release the descriptor and the digest context on each return path.
 */
#include "settings/hashfile.h"

#include "settings/fileops.h"
#include "settings/report.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{

constexpr size_t kBlockSize = 1048576;


// Owns the descriptor; a negative one means open failed and there is nothing to close.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct DigestContext {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

// Reads up to `size` bytes, resuming after interruptions; -1 on a read error.
ssize_t readBlock(int fd, unsigned char *buffer, size_t size)
{
    // read may deliver fewer bytes than asked, so the loop goes on until the block is full. A
    // short result therefore means the end of the file.
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

} // namespace

int hash_file(const char *path, unsigned char *digest, QString &error, CReport *report)
{
    error.clear();
    const QString pathText = QFile::decodeName(path ? path : "");
    const QString reportText
        = QStringLiteral("Calculating hash value for %1").arg(QFileInfo(pathText).fileName());
    if (report)
        report->writeStatus(reportText, QStringLiteral("..."), QStringLiteral(" "), kReportRunning);
    QElapsedTimer timer;
    timer.start();

    quint64 size = 0;
    if (!getFileSize(pathText, size)) {
        error = QStringLiteral("hash_file->Failed to get file size for %1").arg(pathText);
        return -1;
    }

    FdCloser file { ::open(path, O_RDONLY | O_CLOEXEC) };
    if (file.fd < 0) {
        error = QStringLiteral("hash_file->Failed to open file %1").arg(pathText);
        std::fprintf(stderr, "Error::hash_file::failed to open file '%s'\n", path);
        return -1;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

    // malloc reports failure as null instead of throwing, so it shares the error return below with
    // the digest context.
    std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
        static_cast<unsigned char *>(std::malloc(kBlockSize)), &std::free);
    DigestContext sha;
    if (!buffer || !sha.ctx) {
        error = QStringLiteral("hash_file->Failed to allocate memory for file %1").arg(pathText);
        std::fprintf(stderr, "Error::hash_file::failed allocate memory for file '%s'\n", path);
        return -1;
    }

    // A failure of the digest itself or of a read is a failure of the call:
    // a digest over part of the file must never pass for the whole.
    auto readFailed = [&]() {
        error = QStringLiteral("hash_file->Failed to read file %1").arg(pathText);
        std::fprintf(stderr, "Error::hash_file::failed to read file '%s'\n", path);
        return -1;
    };
    if (EVP_DigestInit_ex(sha.ctx, EVP_sha1(), nullptr) != 1)
        return readFailed();

    quint64 total = 0;
    int lastPercent = 0;
    ssize_t got = readBlock(file.fd, buffer.get(), kBlockSize);
    while (got > 0) {
        if (EVP_DigestUpdate(sha.ctx, buffer.get(), size_t(got)) != 1)
            return readFailed();
        // The next read overwrites `got`, so the count just digested is kept for `total`.
        const ssize_t fed = got;
        got = readBlock(file.fd, buffer.get(), kBlockSize);
        total += quint64(fed);
        if (report && size > 0) {
            // With a 4 MiB file the first block gives 25. A file that grew meanwhile would exceed
            // 100 and is capped.
            double exact = double(total) * 100.0 / double(size);
            int percent = exact > 100.0 ? 100 : int(exact);
            if (percent != lastPercent) {
                const qint64 elapsed = timer.elapsed();
                // Assumes a steady rate: 2000 ms for 1 of 4 MiB gives 8000 - 2000 = 6000 ms, shown
                // as "00:00:06".
                const qint64 remainingSec
                    = qint64((double(elapsed) * double(size) / double(total) - double(elapsed)) / 1000.0);
                const QString remaining
                    = QTime(0, 0, 0).addSecs(int(remainingSec)).toString(QStringLiteral("hh:mm:ss"));
                report->writeStatus(reportText, QStringLiteral("%1 %").arg(percent), remaining, kReportRunning);
                lastPercent = percent;
            }
        }
    }
    // A differing total means the length changed since it was asked. An empty file passes with 0
    // == 0 and gets the digest of no bytes.
    if (got < 0 || total != size)
        return readFailed();

    unsigned int len = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    // The result goes through `out`, so the caller's buffer is written only on success.
    if (EVP_DigestFinal_ex(sha.ctx, out, &len) != 1 || len != kSha1DigestSize)
        return readFailed();
    std::copy(out, out + kSha1DigestSize, digest);

    if (report)
        report->writeStatus(reportText, QStringLiteral("100 %"), QStringLiteral(" "), kReportRunning);
    return 0;
}
