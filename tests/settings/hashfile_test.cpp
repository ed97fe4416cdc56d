/*
 * Runs hash_file on files in a temporary folder and on a few special paths, then checks the return
 * value, the digest bytes, the error text and the progress lines. Tests that look at progress open
 * a CReport on task.rep, hand it to hash_file and read that same file back through reportLines,
 * comparing it with text built by line() or matched by a pattern. The read-failure tests depend on
 * procfs, so the suite needs a system with /proc mounted.
 */
#include "settings/hashfile.h"
#include "settings/report.h"

#include "testutil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace hashfile_test_unit {

using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace
{

// The framework builds a new fixture for every test, so m_dir starts empty and task.rep never
// carries lines over from another test.
class HashFile : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QByteArray hex(const unsigned char *digest) const
    {
        // Reads kSha1DigestSize bytes from a bare pointer, so the caller's array must be at least
        // that long. toHex gives lower-case digits, and expected digests must be written the same
        // way.
        return QByteArray(reinterpret_cast<const char *>(digest), kSha1DigestSize).toHex();
    }
    QList<QByteArray> reportLines() const
    {
        // Read while the CReport is still alive, so the lines must have reached the file by the
        // time hash_file returns. Text ending in a newline splits into one extra empty item, which
        // is dropped so that size() counts lines; the '\r' before each newline stays.
        QList<QByteArray> lines = readAll(path("task.rep")).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    static QByteArray line(const char *file, const char *progress, const char *remaining)
    {
        // The report shows the bare file name although hash_file receives the full path. The
        // closing '\r' matches what reportLines leaves on each line.
        return QByteArray("<param status=\"Running\" progress=\"") + progress
            + "\" report=\"Calculating hash value for " + file + "\" remaining_time=\"" + remaining
            + "\"/>\r";
    }
    QTemporaryDir m_dir;
};

TEST_F(HashFile, EmptyFileGivesStartAndEndLinesOnly)
{
    ASSERT_TRUE(writeAll(path("empty.bin"), QByteArray()));
    CReport report(path("task.rep"));
    unsigned char digest[20] = {};
    // Starts with old text so that the check below proves a successful run clears it.
    QString error = QStringLiteral("stale");
    EXPECT_EQ(hash_file(QFile::encodeName(path("empty.bin")).constData(), digest, error, &report), 0);
    EXPECT_EQ(error, QString());
    EXPECT_EQ(hex(digest), QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(reportLines(),
        (QList<QByteArray> { line("empty.bin", "...", " "), line("empty.bin", "100 %", " ") }));
}

TEST_F(HashFile, SmallFileGivesOneProgressLine)
{
    ASSERT_TRUE(writeAll(path("abc.txt"), "abc"));
    CReport report(path("task.rep"));
    unsigned char digest[20] = {};
    QString error;
    EXPECT_EQ(hash_file(QFile::encodeName(path("abc.txt")).constData(), digest, error, &report), 0);
    EXPECT_EQ(hex(digest), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // The single block brings 100 % with a zero remaining time; the end line repeats 100 % but
    // with a blank time, which tells the two apart.
    EXPECT_EQ(reportLines(),
        (QList<QByteArray> { line("abc.txt", "...", " "), line("abc.txt", "100 %", "00:00:00"),
            line("abc.txt", "100 %", " ") }));
}

TEST_F(HashFile, MultiBlockFileMatchesAndReportsEachPercentOnce)
{
    // 3158073 bytes make three full 1 MiB blocks and a short one. After the third, 3145728 /
    // 3158073 is 99.6 %, so the expected 99 also pins that percentages are cut, not rounded.
    QByteArray data(3 * 1048576 + 12345, Qt::Uninitialized);
    // Fills the whole uninitialized array. The largest product, 3158072 * 131 = 413707432, still
    // fits in int.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 131) ^ (i >> 9));
    ASSERT_TRUE(writeAll(path("data.bin"), data));
    CReport report(path("task.rep"));
    unsigned char digest[20] = {};
    QString error;
    EXPECT_EQ(hash_file(QFile::encodeName(path("data.bin")).constData(), digest, error, &report), 0);
    EXPECT_EQ(hex(digest), QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());

    const QList<QByteArray> lines = reportLines();
    // Four blocks: 33 %, 66 %, 99 % and 100 % between the start and end lines.
    ASSERT_EQ(lines.size(), 6);
    // Needs digits in both fields, so neither the start line nor the end line could match; lines[i
    // + 1] skips the start line.
    const QRegularExpression re(
        QStringLiteral("progress=\"(\\d+) %\".*remaining_time=\"(\\d\\d:\\d\\d:\\d\\d)\""));
    const int want[] = { 33, 66, 99, 100 };
    for (int i = 0; i < 4; ++i) {
        const auto m = re.match(QString::fromLatin1(lines[i + 1]));
        ASSERT_TRUE(m.hasMatch()) << lines[i + 1].constData();
        EXPECT_EQ(m.captured(1).toInt(), want[i]);
    }
}

TEST_F(HashFile, NullReportHashesTheSame)
{
    ASSERT_TRUE(writeAll(path("abc.txt"), "abc"));
    unsigned char digest[20] = {};
    QString error;
    EXPECT_EQ(hash_file(QFile::encodeName(path("abc.txt")).constData(), digest, error, nullptr), 0);
    EXPECT_EQ(hex(digest), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_FALSE(QFile::exists(path("task.rep")));
}

TEST_F(HashFile, MissingFileFailsWithTheSizeText)
{
    CReport report(path("task.rep"));
    unsigned char digest[20];
    // A fill pattern that shows whether a failed run wrote to the caller's digest.
    std::memset(digest, 0x77, sizeof digest);
    QString error;
    const QString missing = path("missing.bin");
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_file(QFile::encodeName(missing).constData(), digest, error, &report), -1);
    // A missing file is told through the error string alone, unlike a read failure, which also
    // prints to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string());
    EXPECT_EQ(error, QStringLiteral("hash_file->Failed to get file size for %1").arg(missing));
    // The start line is written before the size is known, so a failed run leaves it without an end
    // line.
    EXPECT_EQ(reportLines(), QList<QByteArray> { line("missing.bin", "...", " ") });
    for (unsigned char b : digest)
        EXPECT_EQ(b, 0x77);
}

TEST_F(HashFile, ReadErrorIsAFailure)
{
    // /proc/self/mem opens and has a size, but reading at offset 0 fails.
    unsigned char digest[20];
    std::memset(digest, 0x77, sizeof digest);
    QString error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_file("/proc/self/mem", digest, error, nullptr), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, QStringLiteral("hash_file->Failed to read file /proc/self/mem"));
    EXPECT_NE(err.find("Error::hash_file::failed to read file '/proc/self/mem'"), std::string::npos);
    for (unsigned char b : digest)
        EXPECT_EQ(b, 0x77);
}

TEST_F(HashFile, BytesHashedMustEqualTheSize)
{
    // procfs files report size 0 but hold text: a digest of something else
    // than the file's size is not a digest of the file.
    unsigned char digest[20] = {};
    QString error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_file("/proc/self/status", digest, error, nullptr), -1);
    // Ends the capture begun above; the text itself is not compared here.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, QStringLiteral("hash_file->Failed to read file /proc/self/status"));
}

TEST_F(HashFile, FolderIsRefused)
{
    unsigned char digest[20] = {};
    QString error;
    EXPECT_EQ(hash_file(QFile::encodeName(m_dir.path()).constData(), digest, error, nullptr), -1);
    EXPECT_EQ(error, QStringLiteral("hash_file->Failed to get file size for %1").arg(m_dir.path()));
}

TEST_F(HashFile, FileAboveFourGiBCountsIn64Bits)
{
    // Sparse: zeros that cost no disk.
    const qint64 size = (qint64(4) << 30) + 3 * 1048576 + 5;
    QFile f(path("big.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
    f.close();
    CReport report(path("task.rep"));
    unsigned char digest[20] = {};
    QString error;
    ASSERT_EQ(hash_file(QFile::encodeName(path("big.bin")).constData(), digest, error, &report), 0);

    const QList<QByteArray> lines = reportLines();
    // The file takes 4100 blocks, about 41 to a percent. The first 40 blocks are still at 0 % and
    // give no line, and later blocks within the same percent add none.
    ASSERT_EQ(lines.size(), 102); // start, 1 % ... 100 %, end
    const QRegularExpression re(QStringLiteral("progress=\"(\\d+) %\""));
    for (int i = 1; i <= 100; ++i) {
        const auto m = re.match(QString::fromLatin1(lines[i]));
        ASSERT_TRUE(m.hasMatch());
        EXPECT_EQ(m.captured(1).toInt(), i);
    }

    // SHA-1 of that many zero bytes, from `openssl sha1`.
    EXPECT_EQ(hex(digest), QByteArray("f4fd25e5a63a5dc6f47b3952f9823d72d3e4c0a7"));
}

} // namespace

} // namespace hashfile_test_unit
