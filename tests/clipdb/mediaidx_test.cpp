/*
 * Checks the reading and writing of media index files: a 512-byte header followed by entries of 24
 * or 32 bytes. Expected bytes are written out by hand, and storedEntry() builds files without the
 * code under test, so an error shared by reader and writer cannot cancel out. The spacing follows
 * the long_entry flag of the entry, not the header; on reading, the flag the caller passes in is
 * replaced by the stored one.
 */
#include "clipdb/mediaidx.h"
#include "clipdb_testutil.h"
#include "testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace mediaidx_test_unit {

using namespace clipdbtest;

namespace
{

// Worked entry: offset 0x0000000102030405, number 7, size 0x1234,
// picture type 3 (B), aux value 0xA0B0C0D0.
const char kShortEntryHex[] = "00000001 02030405 00000007 00001234 03 00 00 00 a0b0c0d0";
const char kLongEntryHex[] = "00000001 02030405 00000007 00001234 03 01 00 00 a0b0c0d0 0000000000000000";

MediaIndexEntry workedEntry(quint8 longEntry)
{
    MediaIndexEntry e;
    e.offset = 0x0000000102030405ULL;
    e.number = 7;
    e.size = 0x1234;
    e.picture_type = 3;
    e.long_entry = longEntry;
    e.aux_value = 0xA0B0C0D0;
    return e;
}

// Stores offset 0, size 100 + number and picture type 1, in 24 or 32 bytes. Entry 1 thus has size
// 101, which tells a test which entry it got.
QByteArray storedEntry(quint32 number, quint8 longEntry)
{
    QByteArray b = QByteArray(8, 0) + be32(number) + be32(100 + number) + char(1) + char(longEntry)
        + QByteArray(2, 0) + be32(0);
    if (longEntry)
        b += QByteArray(8, 0);
    return b;
}

class Fd
{
public:
    explicit Fd(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0644))
    {
    }
    ~Fd() { ::close(fd); }
    int fd;
};

} // namespace

TEST(MediaIndex, EntryConversionMatchesWorkedBytes)
{
    quint8 stored[24];
    const MediaIndexEntry e = workedEntry(0);
    mediaidx_entry_to_disk(stored, &e);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(stored), 24), hexGolden(kShortEntryHex));

    MediaIndexEntry back;
    back.long_entry = 9;
    mediaidx_entry_from_disk(&back, stored);
    EXPECT_EQ(back.offset, e.offset);
    EXPECT_EQ(back.number, e.number);
    EXPECT_EQ(back.size, e.size);
    EXPECT_EQ(back.picture_type, e.picture_type);
    EXPECT_EQ(back.long_entry, 0);
    EXPECT_EQ(back.reserved_a, 0);
    EXPECT_EQ(back.reserved_b, 0);
    EXPECT_EQ(back.aux_value, e.aux_value);
}

TEST(MediaIndex, InitEntryKeepsPositionFields)
{
    MediaIndexEntry e = workedEntry(1);
    e.reserved_a = 4;
    mediaidx_init_entry(&e);
    EXPECT_EQ(e.picture_type, 1);
    EXPECT_EQ(e.aux_value, 0u);
    EXPECT_EQ(e.reserved_a, 0);
    EXPECT_EQ(e.offset, 0x0000000102030405ULL);
    EXPECT_EQ(e.long_entry, 1);
}

TEST(MediaIndex, HeadersMatchWorkedBytes)
{
    QTemporaryDir dir;
    // The header fields take 28 bytes, and 484 zeros fill it up to 512.
    const QByteArray tail = QByteArray(484, 0);
    {
        Fd f(dir.filePath("a.idx"));
        MediaIndexHeader h;
        h.value64 = 0x1122334455667788ULL;
        h.value32 = 0x99AABBCC;
        h.rate = 30000;
        h.scale = 1001;
        // The last argument sets the entry size in the header: 0018 is 24 for short entries, 0020
        // is 32 for long ones. A null header, as below, gives zero for the values, rate and scale.
        EXPECT_EQ(mediaidx_write_header_fd(f.fd, &h, false), 0);
    }
    EXPECT_EQ(tavrel::test::readAll(dir.filePath("a.idx")),
        hexGolden("28104229 00000001 1122334455667788 99aabbcc 7530 03e9 0018 0000") + tail);
    {
        QFile f(dir.filePath("b.idx"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_EQ(mediaidx_write_header_handle(&f, nullptr, true), 0);
    }
    EXPECT_EQ(tavrel::test::readAll(dir.filePath("b.idx")),
        hexGolden("28104229 00000001 0000000000000000 00000000 0000 0000 0020 0000") + tail);
}

TEST(MediaIndex, WrittenEntriesLieAtTheirStride)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("e.idx");
    {
        Fd f(path);
        ASSERT_EQ(mediaidx_write_header_fd(f.fd, nullptr, true), 0);
        MediaIndexEntry e = workedEntry(1);
        // Entry 1 goes to 512 + 32 = 544 although entry 0 was never written, so the file ends at
        // 576.
        ASSERT_EQ(mediaidx_write_entry_fd(f.fd, 1, &e), 0);
    }
    const QByteArray bytes = tavrel::test::readAll(path);
    ASSERT_EQ(bytes.size(), 512 + 64);
    EXPECT_EQ(bytes.mid(512 + 32, 32), hexGolden(kLongEntryHex));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    MediaIndexEntry s = workedEntry(0);
    // A short entry 2 goes to 512 + 2 * 24 = 560, though the header was written for 32-byte
    // entries: the flag in the entry sets the spacing.
    ASSERT_EQ(mediaidx_write_entry_handle(&f, 2, &s), 0);
    f.close();
    EXPECT_EQ(tavrel::test::readAll(path).mid(512 + 48, 24), hexGolden(kShortEntryHex));
}

TEST(MediaIndex, ReaderLearnsTheStrideFromTheEntries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.idx");
    QByteArray file = QByteArray(512, 0);
    for (quint32 n = 0; n < 3; ++n)
        file += storedEntry(n, 1);
    tavrel::test::writeAll(path, file);

    Fd f(path);
    MediaIndexEntry e;
    e.long_entry = 0;
    // Entry 0 lies at 512 under both spacings, so it can be found with the wrong flag; the read
    // then leaves 1 in e, which the next call uses.
    ASSERT_EQ(mediaidx_read_entry_fd(f.fd, 0, &e), 0);
    EXPECT_EQ(e.number, 0u);
    EXPECT_EQ(e.long_entry, 1);
    ASSERT_EQ(mediaidx_read_entry_fd(f.fd, 1, &e), 0); // read directly at 544
    EXPECT_EQ(e.number, 1u);
    EXPECT_EQ(e.size, 101u);

    // A caller that states the long stride reads any entry directly.
    MediaIndexEntry fresh;
    fresh.long_entry = 1;
    ASSERT_EQ(mediaidx_read_entry_fd(f.fd, 2, &fresh), 0);
    EXPECT_EQ(fresh.number, 2u);

    // Past the end: -1, the entry unchanged.
    MediaIndexEntry last = e;
    // Entry 3 would start at 512 + 3 * 32 = 608, which is the file's length.
    EXPECT_EQ(mediaidx_read_entry_fd(f.fd, 3, &e), -1);
    EXPECT_EQ(e.number, last.number);
}

TEST(MediaIndex, AudrixIndexWithLongHeaderAndShortEntries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("aud.idx");
    QByteArray file
        = hexGolden("28104229 00000001 0000000000000000 00000000 0000 0000 0020 0000") + QByteArray(484, 0);
    for (quint32 n = 0; n < 4; ++n)
        file += storedEntry(n, 0);
    tavrel::test::writeAll(path, file);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    MediaIndexEntry e;
    for (quint32 n = 0; n < 4; ++n) {
        // The flag in e stays 0 from read to read, so entries are found 24 bytes apart despite the
        // header's 0020; entry 4 would start at 608, the end of the file.
        ASSERT_EQ(mediaidx_read_entry_handle(&f, n, &e), 0);
        EXPECT_EQ(e.number, n);
        EXPECT_EQ(e.size, 100 + n);
    }
    EXPECT_EQ(mediaidx_read_entry_handle(&f, 4, &e), -1);
    EXPECT_EQ(mediaidx_read_entry_handle(&f, -1, &e), -1);
}

TEST(MediaIndex, SecondReadFailureKeepsFirstConversion)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cut.idx");
    // One long entry cut after 24 bytes.
    tavrel::test::writeAll(path, QByteArray(512, 0) + storedEntry(5, 1).left(24));
    Fd f(path);
    MediaIndexEntry e;
    // The 24 bytes present are converted and announce a long entry, but its remaining 8 bytes are
    // missing. Here -1 does not mean an unchanged entry, unlike a read past the end.
    EXPECT_EQ(mediaidx_read_entry_fd(f.fd, 0, &e), -1);
    EXPECT_EQ(e.number, 5u);
    EXPECT_EQ(e.long_entry, 1);
}

TEST(MediaIndex, HeaderWriteFailureIsReported)
{
    EXPECT_EQ(mediaidx_write_header_fd(-1, nullptr, false), -1);
    QFile closed;
    EXPECT_EQ(mediaidx_write_header_handle(&closed, nullptr, false), -1);
}

} // namespace mediaidx_test_unit
