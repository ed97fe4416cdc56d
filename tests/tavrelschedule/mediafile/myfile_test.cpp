// The typed essence file: what every type code does with every operation,
// raw data files and frame index files.

#include "mediafile/myfile.h"

#include "AS_DCP.h"
#include "AS_DCP_AVC.h"
#include "AS_DCP_VC1.h"

#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace myfile_test_unit {

namespace
{

using tavrel::test::readAll;
using tavrel::test::writeAll;

// Big-endian helpers for the fixtures, written from the .idx layout.
void be(QByteArray &b, int at, quint64 v, int bytes)
{
    // Fills bytes at to at+bytes-1, highest byte first, so the caller must have sized the array
    // already. With v = 1001 (0x03E9) and bytes = 2, the first pass shifts by 8 and stores 0x03,
    // the second shifts by 0 and stores 0xE9.
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char(quint8(v >> (8 * (bytes - 1 - i))));
}

// The order must match the name list in opName(), which is indexed by the enumerator's value.
enum class Op {
    OpenWrite,
    Open,
    OpenForUpdate,
    WriteFrame,
    ReadFrame,
    WriteData,
    ReadData,
    WriteIndexHeader,
    WriteIndex,
    ReadIndex,
    GetWrittenSize,
    GetZ4Context,
    Close,
};

// Gives failure messages a readable operation name. An enumerator added to Op without a string at
// the same place here would shift the names or index past the array.
const char *opName(Op op)
{
    static const char *names[] = { "OpenWrite", "Open", "OpenForUpdate", "WriteFrame", "ReadFrame", "WriteData",
        "ReadData", "WriteIndexHeader", "WriteIndex", "ReadIndex", "GetWrittenSize", "GetZ4Context", "Close" };
    return names[int(op)];
}

// One expectation: running op on an object of any of the listed types must give this result and
// leave this text in LastError().
struct Row {
    Op op;
    // The same outcome is checked for each code separately, with a new object each time.
    std::vector<int> types;
    qint64 result; // bools as 0/1; pointers as 0 (null) / 1
    const char *text; // %1 is the path
};

// The path used to give an object its type: a missing file in a missing
// folder, so that every open fails and nothing is created.
QString missingPath(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("missing/clip.dat"));
}

// Runs one operation with fixed small arguments and widens its answer to qint64, so that bool,
// byte count and pointer results can be compared through one Row field. Only the three opens use
// the path, and they alone use the type argument; the other operations depend on the type the
// object already has.
qint64 runOp(MyFile &f, Op op, int type, const QString &path)
{
    char buf[16] = {};
    MediaIndexEntry e;
    MediaIndexHeader h;
    switch (op) {
    case Op::OpenWrite:
        return f.OpenWrite(type, path);
    case Op::Open:
        return f.Open(type, path);
    case Op::OpenForUpdate:
        return f.OpenForUpdate(type, path);
    case Op::WriteFrame:
        return f.WriteFrame(0, buf, sizeof buf);
    case Op::ReadFrame: {
        ASDCP::JP2K::FrameBuffer fb(64);
        return f.ReadFrame(0, fb);
    }
    case Op::WriteData:
        // Position -1 means carry on from the current position. Kind 2 is neither picture nor
        // sound, which is what the type 6 row relies on to get -1.
        return f.WriteData(buf, sizeof buf, -1, 2);
    case Op::ReadData:
        return f.ReadData(buf, sizeof buf, 0);
    case Op::WriteIndexHeader:
        return f.WriteIndexHeader(h, false);
    case Op::WriteIndex:
        return f.WriteIndex(e);
    case Op::ReadIndex:
        return f.ReadIndex(e);
    case Op::GetWrittenSize:
        return f.GetWrittenSize();
    case Op::GetZ4Context:
        // The pointer itself differs from run to run, so only whether it is null is reported.
        return f.GetZ4Context() != nullptr;
    case Op::Close:
        return f.Close(0);
    }
    // Reached only if an Op has no case above. No row expects -99, so a forgotten case shows up as
    // a failed comparison.
    return -99;
}

// Type 0 is left out although it can be opened for reading: OpenWrite and WriteFrame refuse it
// with their own messages, so it has separate rows.
const std::vector<int> kMxfWriting = { 1, 2, 3, 4, 9, 10, 11, 12 };
const std::vector<int> kAllButMxf = { 5, 6, 7, 8, 13, -1 };

TEST(MyFileTypes, EveryOperationAgainstEveryTypeCode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = missingPath(dir);
    const QString invalid = QStringLiteral("Error: Invalid file type.");
    // Every code from -1 to 13 except 7, the one type that accepts the index operations.
    std::vector<int> nonIndex = { 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, -1 };

    // The type is given by an open on a missing path first (kept although
    // the open fails), then the operation runs on that object.
    const Row rows[] = {
        { Op::OpenWrite, { 0 }, 0, "Error: Please use PCM_JP2K or PCM_MPEG2" },
        { Op::OpenWrite, { 6 }, 0, "Error: Use z4_openWrite()." },
        { Op::OpenWrite, { 8 }, 0, "Error: Use wav_openWrite()." },
        { Op::OpenWrite, { 13, -1, 100 }, 0, "" },
        { Op::OpenWrite, { 5, 7 }, 0, "Error: Cannot create file : %1" },
        { Op::OpenWrite, kMxfWriting, 0, "Error: Failed to create %1 file" },
        { Op::Open, { 6, 8, 13, -1 }, 0, "" },
        { Op::Open, { 5, 7 }, 0, "Error: Cannot open %1 file for reading. Error 2" },
        { Op::Open, { 0, 1, 2, 9, 12 }, 0, "Error: Failed to open PCM MXF file %1." },
        { Op::Open, { 3 }, 0, "Error: Failed to open JP2K MXF file %1." },
        { Op::Open, { 4 }, 0, "Error: Failed to open MPEG2 MXF file %1." },
        { Op::Open, { 10 }, 0, "Error: Failed to open AVC MXF file %1." },
        { Op::Open, { 11 }, 0, "Error: Failed to open VC1 MXF file %1." },
        { Op::OpenForUpdate, { 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, -1 }, 0, "Error: Invalid file type." },
        { Op::OpenForUpdate, { 5 }, 0, "Error: Cannot open file for writing." },
        { Op::WriteFrame, { 0 }, 0, "Use PCM_JP2K or PCM_MPEG2." },
        { Op::WriteFrame, { 5 }, 0, "Use WriteData()." },
        { Op::WriteFrame, { 7 }, 0, "Use WriteIndex()." },
        { Op::WriteFrame, { 6, 8, 13, -1 }, 0, "" },
        { Op::WriteFrame, kMxfWriting, 0, "Error: Use open() first." },
        { Op::ReadFrame, { 5 }, 0, "Use ReadData()." },
        { Op::ReadFrame, { 6, 7, 8, 13, -1 }, 0, "Use ReadIndex()." },
        { Op::ReadFrame, { 0, 1, 2, 3, 4, 9, 10, 11, 12 }, 0, "Error: Failed to read frame 0." },
        { Op::WriteData, { 0, 1, 2, 3, 4, 7, 9, 10, 11, 12, 13, -1 }, -1, "Error: Invalid file type." },
        { Op::WriteData, { 6 }, -1, "" }, // a kind other than picture or sound
        { Op::ReadData, { 0, 1, 2, 3, 4, 7, 9, 10, 11, 12, 13, -1 }, 0, "Error: Invalid file type." },
        { Op::ReadData, { 6 }, 0, "Error: ReadData() not implemented for Z4 file. Try with index file." },
        { Op::ReadData, { 8 }, 0, "Error: ReadData() not implemented for wav file. Try with index file." },
        { Op::WriteIndexHeader, nonIndex, 0, "Error: Invalid file type." },
        { Op::WriteIndex, nonIndex, 0, "Error: Invalid file type." },
        { Op::ReadIndex, nonIndex, 0, "Error: Invalid file type." },
        { Op::GetWrittenSize, { 0, 1, 2, 3, 4, 7, 9, 10, 11, 12, 13, -1 }, -1, "Error: Invalid file type." },
        { Op::GetWrittenSize, { 5, 8 }, 0, "" },
        { Op::GetZ4Context, { 0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, -1 }, 0, "Error: Invalid file type." },
        { Op::Close, { 5, 6, 7, 8, 13, -1 }, 1, "" },
    };
    for (const Row &row : rows) {
        for (int type : row.types) {
            // A new object for each pair keeps the type and error text of one case from leaking
            // into the next.
            MyFile f;
            const bool opening = row.op == Op::OpenWrite || row.op == Op::Open || row.op == Op::OpenForUpdate;
            // The opens set the type themselves. For the rest, this failed Open also leaves an
            // error text behind, so a row expecting empty text can prove that the operation
            // cleared it: with type 5 the Open reports that it cannot open the file, yet
            // GetWrittenSize must end with no error.
            if (!opening)
                f.Open(type, missing);
            const qint64 r = runOp(f, row.op, type, missing);
            EXPECT_EQ(r, row.result) << opName(row.op) << " type " << type;
            // Both path and message are built from the same string, so the text must match in
            // full, including where the path stands in it.
            EXPECT_EQ(f.LastError(), QString::fromLatin1(row.text).replace(QLatin1String("%1"), missing))
                << opName(row.op) << " type " << type;
            // The requested code is kept even when it is refused, as with -1, 13 or 100.
            EXPECT_EQ(f.Type(), type) << opName(row.op);
        }
    }
    // Checked once after all rows: not one of the failed opens, writing ones included, may have
    // created the parent folder.
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("missing"))).exists());
}

TEST(MyFileTypes, ZFourFilesWriteThroughTheZ4Writer)
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("clip.mov"));
    MyFile f;
    // PAL, 8-bit QuickTime form: one UYVY picture and one sound block.
    ASSERT_TRUE(f.z4_openWrite(p, 0, false, 2, 48000, true, 8)) << f.LastError().toStdString();
    EXPECT_EQ(f.Type(), FILE_Z4);
    ASSERT_NE(f.GetZ4Context(), nullptr);
    EXPECT_TRUE(f.LastError().isEmpty());
    // UYVY takes two bytes per pixel, so one PAL picture is 720 x 576 x 2 = 829440 bytes.
    QByteArray picture(720 * 576 * 2, '\x10');
    EXPECT_EQ(f.WriteData(picture.data(), picture.size(), -1, 0), picture.size());
    // At 48000 samples a second and 25 pictures a second, one picture lasts 1920 samples; with 16
    // bytes for each, the block is 30720 bytes.
    QByteArray sound(1920 * 16, '\0');
    EXPECT_EQ(f.WriteData(sound.data(), sound.size(), -1, 1), sound.size());
    char b[4] = {};
    EXPECT_EQ(f.WriteData(b, 4, -1, 2), -1) << "kinds other than 0 and 1";
    // Only a lower bound is checked, because the container adds bytes of its own to the picture
    // and sound.
    EXPECT_GT(f.GetWrittenSize(), picture.size());
    // Starts at a value that cannot be mistaken for the expected 0, so the check below proves that
    // CloseZ4File() stored a result.
    qint64 audio = 77;
    EXPECT_TRUE(f.CloseZ4File(audio));
    EXPECT_EQ(audio, 0);
    EXPECT_GT(QFileInfo(p).size(), picture.size() + sound.size());
}

TEST(MyFileTypes, ZFourFileWithoutNameFails)
{
    MyFile f;
    // The type is set before the name is checked, so even this refused call leaves the object as
    // FILE_Z4.
    EXPECT_FALSE(f.z4_openWrite(QString(), 5, false, 2, 48000, false, 8));
    EXPECT_EQ(f.Type(), FILE_Z4);
    EXPECT_EQ(f.LastError(), QStringLiteral("Filename is empty."));
}

TEST(MyFileTypes, MxfOperationsWithoutReaderOrWriterAskForOpen)
{
    // A writing type whose writer was never made has no reader either.
    QTemporaryDir dir;
    // Type 1 stands for the sound side and the others for the picture side, which matters for the
    // Close() message below.
    for (int type : { 1, 3, 4, 10, 11 }) {
        MyFile f;
        // A failed OpenWrite keeps the type but leaves nothing to read with. This differs from a
        // failed Open, after which ReadFrame gets as far as reporting that frame 0 could not be
        // read.
        f.OpenWrite(type, missingPath(dir));
        ASDCP::MPEG2::FrameBuffer fb(16);
        EXPECT_FALSE(f.ReadFrame(0, fb));
        EXPECT_EQ(f.LastError(), QStringLiteral("Error: Use open() first.")) << type;
        // The writer that failed to open cannot finalise either.
        EXPECT_FALSE(f.Close(0));
        EXPECT_EQ(f.LastError(), type == 1 ? QStringLiteral("Error: Failed to finalize MXF audio file.")
                                           : QStringLiteral("Error: Failed to finalize MXF video file."));
        // The first Close() reports the failure and drops the writer, so a repeated call has
        // nothing left to finalise and succeeds.
        EXPECT_TRUE(f.Close(0)) << "and is not tried again, type " << type;
        EXPECT_EQ(f.GetPictureDescriptor(), nullptr);
    }
}

// googletest builds a new fixture for each test, so every test starts with its own empty folder,
// which is removed with the fixture.
class RawFile : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Decoding as UTF-8 lets a test pass a name with non-ASCII letters through a plain char
    // pointer.
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
};

TEST_F(RawFile, PositionedWritesContinueSequentially)
{
    MyFile f;
    const QString p = path("essence.dat");
    ASSERT_TRUE(f.OpenWrite(FILE_DATA, p)) << f.LastError().toStdString();
    char a[] = "AAAA", b[] = "BB", c[] = "CCC";
    EXPECT_EQ(f.WriteData(a, 4), 4);
    // Jumps over bytes 4 to 9, which were never written and must read back as zeros.
    EXPECT_EQ(f.WriteData(b, 2, 10), 2);
    // 10 + 2 = 12: the figure is the position after the last write, not the sum of the bytes
    // written (6).
    EXPECT_EQ(f.GetWrittenSize(), 12);
    EXPECT_EQ(f.WriteData(c, 3), 3); // goes on after the positioned write
    EXPECT_EQ(f.GetWrittenSize(), 15);
    EXPECT_EQ(f.WriteData(a, 0, 2), 0); // size 0 moves to the position but writes nothing
    // The file is still 15 bytes long here, but the reported size follows the position back to 2.
    EXPECT_EQ(f.GetWrittenSize(), 2);
    EXPECT_EQ(f.WriteData(b, 2), 2);
    EXPECT_EQ(f.GetWrittenSize(), 4);
    EXPECT_TRUE(f.Close());
    EXPECT_TRUE(f.Close()) << "a second close is harmless";
    // The length is given because the text contains zero bytes. AA from the first write is
    // followed by BB at 2, six zeros fill the gap up to 10, then BB and CCC end at 15.
    EXPECT_EQ(readAll(p), QByteArray("AABB\0\0\0\0\0\0BBCCC", 15));
}

TEST_F(RawFile, ReadsAtPositionsAndTellsAReadPastTheEnd)
{
    const QString p = path("essence.dat");
    ASSERT_TRUE(writeAll(p, QByteArray("0123456789")));
    MyFile f;
    ASSERT_TRUE(f.Open(FILE_DATA, p));
    char buf[8] = {};
    ASSERT_TRUE(f.ReadData(buf, 3, 4));
    EXPECT_EQ(QByteArray(buf, 3), QByteArray("456"));
    // The previous read took bytes 4 to 6, so this one starts at 7.
    ASSERT_TRUE(f.ReadData(buf, 2)); // where the last read ended
    EXPECT_EQ(QByteArray(buf, 2), QByteArray("78"));

    // Each case is a read that must fail on the ten-byte file. The message repeats the position as
    // the caller passed it, so a sequential read reports -1 and not the place it had reached. Only
    // the seek to -7 fails before any reading.
    struct Case {
        qint64 size, position;
        const char *text;
    } cases[] = {
        { 4, 8, "Error: Failed to read data at position 8." },
        { 1, 10, "Error: Failed to read data at position 10." },
        { 5, -1, "Error: Failed to read data at position -1." },
        { 1, -7, "Error: Seek failure." },
    };
    for (const Case &c : cases) {
        MyFile g;
        ASSERT_TRUE(g.Open(FILE_DATA, p));
        // Moves to position 7 first, leaving three bytes, so that the sequential read of five runs
        // past the end.
        if (c.position == -1) {
            ASSERT_TRUE(g.ReadData(buf, 7, 0));
        }
        EXPECT_FALSE(g.ReadData(buf, c.size, c.position)) << c.position;
        EXPECT_EQ(g.LastError(), QString::fromLatin1(c.text));
    }
    // A file opened for reading refuses writes.
    EXPECT_EQ(f.WriteData(buf, 2, 0), -1);
    // Only the start of the message is compared, so the test does not depend on what follows it.
    EXPECT_TRUE(f.LastError().startsWith(QStringLiteral("Error: Failed to write data.")));
}

TEST_F(RawFile, OpenForUpdateKeepsTheBytes)
{
    const QString p = path("essence.dat");
    ASSERT_TRUE(writeAll(p, QByteArray("abcdef")));
    MyFile f;
    ASSERT_TRUE(f.OpenForUpdate(FILE_DATA, p));
    char x[] = "XY";
    EXPECT_EQ(f.WriteData(x, 2, 2), 2);
    char buf[2];
    // The write ended at 4 and the read starts there, since reading and writing share one
    // position.
    ASSERT_TRUE(f.ReadData(buf, 2)); // reads go on from there too
    EXPECT_EQ(QByteArray(buf, 2), QByteArray("ef"));
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(readAll(p), QByteArray("abXYef"));
}

TEST_F(RawFile, OpenWriteTruncatesAnExistingFile)
{
    const QString p = path("essence.dat");
    // Much longer than the new content: without truncation the file would end up as one a followed
    // by 999 old bytes.
    ASSERT_TRUE(writeAll(p, QByteArray(1000, 'z')));
    MyFile f;
    ASSERT_TRUE(f.OpenWrite(FILE_DATA, p));
    char a[] = "a";
    EXPECT_EQ(f.WriteData(a, 1), 1);
    f.Close();
    EXPECT_EQ(readAll(p), QByteArray("a"));
}

// Whether this process holds `path` open close-on-exec, from /proc.
int cloexecOf(const QString &path)
{
    // Links under /proc/self/fd point at resolved paths, so the path must be resolved as well
    // before comparing. The file has to exist, as canonicalFilePath() gives an empty string
    // otherwise.
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        // The first descriptor that points at the file decides the answer, so the file should be
        // open only once when this is called.
        if (QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd) != target)
            continue;
        // The kernel prints the open flags in octal, hence base 8 below; mid(6) drops the six
        // characters of the label. The result is 1 with the flag, 0 without it.
        const QByteArray info = readAll(QStringLiteral("/proc/self/fdinfo/") + fd);
        for (const QByteArray &line : info.split('\n'))
            if (line.startsWith("flags:"))
                return (line.mid(6).trimmed().toInt(nullptr, 8) & O_CLOEXEC) ? 1 : 0;
    }
    // No descriptor points at the file, which lets callers also check that a close really released
    // it.
    return -1;
}

TEST_F(RawFile, DescriptorsAreCloseOnExec)
{
    const QString p = path("essence.dat");
    // Raw and index files take the same path in turn; OpenWrite in each pass creates or empties
    // the file that the Open after it reads.
    for (int type : { FILE_DATA, FILE_INDEX }) {
        MyFile w;
        ASSERT_TRUE(w.OpenWrite(type, p));
        EXPECT_EQ(cloexecOf(p), 1) << "written, type " << type;
        w.Close();
        MyFile r;
        ASSERT_TRUE(r.Open(type, p));
        EXPECT_EQ(cloexecOf(p), 1) << "read, type " << type;
        r.Close();
        EXPECT_EQ(cloexecOf(p), -1) << "closed";
    }
    MyFile u;
    ASSERT_TRUE(u.OpenForUpdate(FILE_DATA, p));
    EXPECT_EQ(cloexecOf(p), 1);
}

TEST_F(RawFile, WritersAndReadersExcludeEachOther)
{
    const QString p = path("essence.dat");
    MyFile writer;
    ASSERT_TRUE(writer.OpenWrite(FILE_DATA, p));
    char data[] = "kept";
    ASSERT_EQ(writer.WriteData(data, 4), 4);

    MyFile second;
    // The refusal has to come before the file is emptied. Truncating as part of the open and only
    // then finding the file taken would destroy the first writer's bytes, which the readAll()
    // check below would show.
    EXPECT_FALSE(second.OpenWrite(FILE_DATA, p));
    EXPECT_EQ(second.LastError(), QStringLiteral("Error: Cannot create file : ") + p);
    EXPECT_EQ(readAll(p), QByteArray("kept")) << "the refused writer did not cut the file";
    MyFile reader;
    EXPECT_FALSE(reader.Open(FILE_DATA, p));
    // The error number tells a file in use from a missing one, which gives error 2.
    EXPECT_EQ(reader.LastError(), QStringLiteral("Error: Cannot open %1 file for reading. Error %2").arg(p).arg(EWOULDBLOCK));
    MyFile updater;
    EXPECT_FALSE(updater.OpenForUpdate(FILE_DATA, p));
    EXPECT_EQ(updater.LastError(), QStringLiteral("Error: Cannot open file for writing."));
    ASSERT_TRUE(writer.Close());

    // Readers share; a writer waits for none of them and is refused.
    MyFile r1, r2;
    ASSERT_TRUE(r1.Open(FILE_DATA, p));
    ASSERT_TRUE(r2.Open(FILE_DATA, p));
    // One reader would be enough to refuse the writer. The same object then opens successfully
    // once both are closed, so its earlier refusals leave nothing behind that blocks it.
    EXPECT_FALSE(second.OpenWrite(FILE_DATA, p));
    r1.Close();
    r2.Close();
    EXPECT_TRUE(second.OpenWrite(FILE_DATA, p));
}

TEST_F(RawFile, PathsAreUtf8OnDisk)
{
    const QString name = QStringLiteral("Été ü 音.dat");
    MyFile f;
    ASSERT_TRUE(f.OpenWrite(FILE_DATA, path(name.toUtf8().constData())));
    f.Close();
    const QByteArray onDisk = dir.path().toUtf8() + '/' + name.toUtf8();
    // Asks the system with raw bytes instead of going through Qt, so a wrong name encoding cannot
    // cancel itself out.
    EXPECT_EQ(::access(onDisk.constData(), F_OK), 0);
}

class IndexFile : public RawFile
{
};

TEST_F(IndexFile, HeaderBytesForBothEntrySizes)
{
    const QString p = path("clip.idx");
    // Both passes use the same path; OpenWrite empties the file, so the second header is not
    // compared with leftovers.
    for (bool longEntries : { false, true }) {
        MyFile f;
        ASSERT_TRUE(f.OpenWrite(FILE_INDEX, p));
        MediaIndexHeader h;
        h.value64 = 0x0102030405060708ull;
        h.value32 = 0x0A0B0C0D;
        h.rate = 30000;
        h.scale = 1001;
        ASSERT_TRUE(f.WriteIndexHeader(h, longEntries));
        ASSERT_TRUE(f.Close());

        // The header fills the whole 512 bytes before the first entry, and everything after the
        // fields must be zero.
        QByteArray want(512, '\0');
        be(want, 0, 0x28104229, 4);
        be(want, 4, 1, 4);
        be(want, 8, 0x0102030405060708ull, 8);
        be(want, 16, 0x0A0B0C0D, 4);
        be(want, 20, 30000, 2);
        be(want, 22, 1001, 2);
        // The header records the entry stride: 32 bytes for long entries, 24 for short ones.
        be(want, 24, longEntries ? 32 : 24, 2);
        EXPECT_EQ(readAll(p), want) << "long entries " << longEntries;
    }
}

// Builds an entry whose fields nearly all hold different, asymmetric values, so swapped fields or
// reversed bytes show up. The offset grows with the number, so reading a neighbouring entry shows
// up too.
MediaIndexEntry entry(quint32 number, bool longEntry)
{
    MediaIndexEntry e;
    e.offset = 0x1122334455667788ull + number;
    e.number = number;
    e.size = 0xA0B0C0D0;
    e.picture_type = 3;
    e.long_entry = longEntry ? 1 : 0;
    e.reserved_a = 0x5A;
    e.reserved_b = 0xA5;
    e.aux_value = 0xCAFEF00D;
    return e;
}

// Lays out the expected bytes independently of the writer. The fields end at byte 24, so at a
// stride of 32 the last eight bytes stay zero.
QByteArray entryBytes(const MediaIndexEntry &e, int stride)
{
    QByteArray b(stride, '\0');
    be(b, 0, e.offset, 8);
    be(b, 8, e.number, 4);
    be(b, 12, e.size, 4);
    b[16] = char(e.picture_type);
    b[17] = char(e.long_entry);
    b[18] = char(e.reserved_a);
    b[19] = char(e.reserved_b);
    be(b, 20, e.aux_value, 4);
    return b;
}

TEST_F(IndexFile, EntriesLandAtTheirStrideAndReadBack)
{
    const QString p = path("clip.idx");
    MyFile f;
    ASSERT_TRUE(f.OpenWrite(FILE_INDEX, p));
    // Short entries 0-19 first, so that the long entry 10 lands over bytes
    // already written: its last 8 bytes must be zero all the same.
    for (quint32 n = 0; n < 20; ++n) {
        MediaIndexEntry e = entry(n, false);
        // All ones in the offset and last value make leftover bytes easy to notice. Long entry 10
        // covers bytes 832 to 863, and its last eight overlap the number and size of short entry
        // 14, which starts at 848, so they are not zero beforehand.
        e.offset = ~0ull;
        e.aux_value = ~0u;
        ASSERT_TRUE(f.WriteIndex(e));
    }
    ASSERT_TRUE(f.WriteIndex(entry(10, true)));
    ASSERT_TRUE(f.WriteIndex(entry(25, false)));
    ASSERT_TRUE(f.Close());

    const QByteArray file = readAll(p);
    EXPECT_EQ(file.mid(832, 32), entryBytes(entry(10, true), 32)) << "long entry 10 at 512 + 10 x 32";
    EXPECT_EQ(file.mid(512 + 25 * 24, 24), entryBytes(entry(25, false), 24)) << "short entry 25";
    // Entry 25 ends the file: 512 + 26 x 24 = 1136 bytes.
    EXPECT_EQ(file.size(), 512 + 26 * 24);

    MyFile r;
    ASSERT_TRUE(r.Open(FILE_INDEX, p));
    MediaIndexEntry got;
    // The number and the long flag are inputs that choose where to read; the other fields are
    // filled from the file.
    got.number = 10;
    got.long_entry = 1;
    ASSERT_TRUE(r.ReadIndex(got));
    const MediaIndexEntry want = entry(10, true);
    EXPECT_EQ(got.offset, want.offset);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.long_entry, 1);
    EXPECT_EQ(got.aux_value, want.aux_value);
    got = MediaIndexEntry();
    got.number = 25;
    ASSERT_TRUE(r.ReadIndex(got));
    EXPECT_EQ(got.offset, entry(25, false).offset);
    EXPECT_EQ(got.reserved_a, 0x5A);

    got = MediaIndexEntry();
    // Entry 26 would start at 1136, exactly the end of the file, so there is nothing to read.
    got.number = 26;
    EXPECT_FALSE(r.ReadIndex(got));
    EXPECT_EQ(r.LastError(), QStringLiteral("Error reading data from index file."));
}

TEST_F(IndexFile, AnEntryReadAtTheShortStrideThatSaysLongIsReadAgain)
{
    const QString p = path("clip.idx");
    MyFile f;
    ASSERT_TRUE(f.OpenWrite(FILE_INDEX, p));
    ASSERT_TRUE(f.WriteIndexHeader(MediaIndexHeader(), true));
    ASSERT_TRUE(f.WriteIndex(entry(0, true)));
    ASSERT_TRUE(f.WriteIndex(entry(1, true)));
    f.Close();
    MyFile r;
    ASSERT_TRUE(r.Open(FILE_INDEX, p));
    MediaIndexEntry got;
    got.number = 0;
    // Entry 0 starts at 512 at either stride, so a short read still finds the stored long flag and
    // can repeat the read as long.
    got.long_entry = 0;
    ASSERT_TRUE(r.ReadIndex(got));
    EXPECT_EQ(got.long_entry, 1);
    EXPECT_EQ(got.offset, entry(0, true).offset);
    got = MediaIndexEntry();
    got.number = 1;
    // Here the caller must ask for the long stride: entry 1 lies at 544, while the short stride
    // would look at 536, inside entry 0.
    got.long_entry = 1;
    ASSERT_TRUE(r.ReadIndex(got));
    EXPECT_EQ(got.offset, entry(1, true).offset);
}

TEST_F(IndexFile, ShortEntryTenLandsAt752)
{
    const QString p = path("clip.idx");
    MyFile f;
    ASSERT_TRUE(f.OpenWrite(FILE_INDEX, p));
    ASSERT_TRUE(f.WriteIndex(entry(10, false)));
    f.Close();
    const QByteArray file = readAll(p);
    // The entry starts at 512 + 10 x 24 = 752. No header was written first, so an entry can be
    // written on its own and everything before it reads as zeros.
    ASSERT_EQ(file.size(), 752 + 24);
    EXPECT_EQ(file.mid(752), entryBytes(entry(10, false), 24));
    EXPECT_EQ(file.left(752), QByteArray(752, '\0'));
}

TEST_F(IndexFile, ReadOnlyIndexRefusesWrites)
{
    const QString p = path("clip.idx");
    // A block of zeros the size of a header is enough for Open, which does not insist on valid
    // header contents.
    ASSERT_TRUE(writeAll(p, QByteArray(512, '\0')));
    MyFile f;
    ASSERT_TRUE(f.Open(FILE_INDEX, p));
    EXPECT_FALSE(f.WriteIndexHeader(MediaIndexHeader(), false));
    EXPECT_EQ(f.LastError(), QStringLiteral("Error writing data to index file."));
    EXPECT_FALSE(f.WriteIndex(entry(0, false)));
    // Either text is accepted, because the test is about the refusal and not about which step of
    // the write reports it.
    EXPECT_TRUE(f.LastError() == QStringLiteral("Error writing data to index file.")
        || f.LastError() == QStringLiteral("Error: Failed to write data index. Disk is full."));
}

} // namespace

} // namespace myfile_test_unit
