// A full disk, on a small tmpfs mounted for the test in a private mount
// namespace: every writer says so with its own text, and no track or WAV
// file is left under its final name.

#include "essencefixture.h"

#include "mediafile/myfile.h"

#include "testutil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace diskfull_test_unit {

using namespace essencetest;

namespace
{

// Joins a key and its text as "key=text", the form value() takes apart again after the checks on
// the small volume have run.
QString line(const char *key, const QString &value)
{
    return QString::fromLatin1(key) + QLatin1Char('=') + value;
}

// Returns the text of the first line that begins with the key and its equals sign.
QString value(const QStringList &lines, const char *key)
{
    // The equals sign belongs to the prefix, so that "data" finds "data=Error..." and passes over
    // "data blocks=7" and "data size=...".
    const QString prefix = QString::fromLatin1(key) + QLatin1Char('=');
    for (const QString &l : lines)
        if (l.startsWith(prefix))
            return l.mid(prefix.size());
    // A missing key gives a text that shows the key and the lines that did come back, which the
    // failed comparison then prints. The two-argument arg() fills both places in one pass, so a
    // percent sign in the lines is left alone. Read with toInt(), this text counts as 0.
    return QStringLiteral("<no %1 in: %2>").arg(QString::fromLatin1(key), lines.join(QLatin1String(" | ")));
}

// Writes blocks of `size` bytes with `write` until it fails; the count of
// blocks written.
template <class Write> int writeUntilFailure(int size, Write write)
{
    QByteArray block(size, 'x');
    // The index of the refused block is also the number of blocks accepted before it: a refusal at
    // i = 7 means blocks 0 to 6 went in. The bound ends the loop with -1 when nothing ever fails.
    for (int i = 0; i < 100000; ++i)
        if (!write(i, block))
            return i;
    return -1;
}

TEST(DiskFull, RawDataAndIndexEntries)
{
    // The lambda puts down what it saw as text lines, and the expectations are checked on those
    // lines after the call returns.
    const QStringList out = inSmallFileSystem(512, [](const QString &fs) {
        QStringList r;
        {
            MyFile f;
            f.OpenWrite(FILE_DATA, fs + QStringLiteral("/clip.dat"));
            // A short write counts as a failure too, since the result is compared with the full
            // block size.
            const int n = writeUntilFailure(65536, [&](int, QByteArray &b) { return f.WriteData(b.data(), b.size()) == b.size(); });
            r << line("data blocks", QString::number(n)) << line("data", f.LastError());
            // Read after the refused write, so that a position moved by the failure would show
            // against the block count.
            r << line("data size", QString::number(f.GetWrittenSize()));
        }
        ::unlink(QFile::encodeName(fs + QStringLiteral("/clip.dat")).constData());
        {
            MyFile f;
            // The index has to be opened before fill() takes the room, because the failure wanted
            // here is that of the entry and not that of the open.
            const bool opened = f.OpenWrite(FILE_INDEX, fs + QStringLiteral("/clip.idx"));
            fill(fs);
            MediaIndexEntry e;
            e.number = 5000;
            r << line("index opened", QString::number(opened));
            r << line("index written", QString::number(f.WriteIndex(e))) << line("index", f.LastError());
        }
        return r;
    });
    EXPECT_EQ(value(out, "data"), QStringLiteral("Error: Failed to write data. Disk is full."));
    // Rules out both 0, where the first block already failed, and -1, where no write failed at
    // all.
    EXPECT_GT(value(out, "data blocks").toInt(), 0);
    // Seven accepted blocks, for instance, must give 7 x 65536 = 458752 bytes.
    EXPECT_EQ(value(out, "data size").toInt(), value(out, "data blocks").toInt() * 65536)
        << "a failed write leaves the position";
    EXPECT_EQ(value(out, "index opened"), QStringLiteral("1"));
    EXPECT_EQ(value(out, "index written"), QStringLiteral("0"));
    EXPECT_EQ(value(out, "index"), QStringLiteral("Error: Failed to write data index. Disk is full."));
}

TEST(DiskFull, MxfFramesAndFinaliseLeaveNothingBehind)
{
    const QStringList out = inSmallFileSystem(1024, [](const QString &fs) {
        QStringList r;
        KrvMedia m = media("1080 25p", 256, 144);
        m.stream_type = 11;
        m.audio_tracks = 8;
        struct Kind {
            const char *key;
            int type;
        } kinds[] = { { "video", FILE_MXF_JPEG2000 }, { "mpeg2", FILE_MXF_MPEG2 }, { "audio", FILE_MXF_PCM_JP2K } };
        // The three kinds use the same file name in turn, so a file left by one of them would also
        // show up in the next one's list.
        for (const Kind &k : kinds) {
            {
                MyFile f;
                const QString p = fs + QStringLiteral("/clip.mxf");
                // A failed open stores its reason under the kind's own key, where the expected
                // text is looked up, and skips the other lines for that kind.
                if (!f.OpenWrite(k.type, p, &m, 4, 8, &m)) {
                    r << line(k.key, QStringLiteral("open failed: ") + f.LastError());
                    continue;
                }
                writeUntilFailure(46080, [&](int i, QByteArray &b) { return f.WriteFrame(i, b.constData(), b.size()); });
                r << line(k.key, f.LastError());
                // Checked before Close(): the final name must not exist while frames are still
                // being written.
                r << line((QByteArray(k.key) + " final while writing").constData(),
                    QString::number(QFile::exists(p)));
                f.Close(0);
                // Closing after a failed frame replaces the frame's error text with the finalise
                // one, so the two are recorded separately.
                r << line((QByteArray(k.key) + " close").constData(), f.LastError());
            }
            // Taken after the inner scope has ended, when the MyFile is destroyed as well as
            // closed.
            r << line((QByteArray(k.key) + " left").constData(), names(fs).join(QLatin1Char(' ')));
        }
        // Frames fit, but the volume keeps less than 5 MiB for the footer.
        {
            MyFile f;
            f.OpenWrite(FILE_MXF_JPEG2000, fs + QStringLiteral("/small.mxf"), &m, 0, 0, &m);
            const QByteArray frame(1000, 'j');
            bool ok = true;
            // Once a frame is refused, the && keeps the later ones from being written, and the
            // result stays false.
            for (int i = 0; i < 3; ++i)
                ok = ok && f.WriteFrame(i, frame.constData(), frame.size());
            r << line("small frames", QString::number(ok));
            r << line("small close", QString::number(f.Close(0))) << line("small", f.LastError());
            // The second call must report success although the first one failed, because there is
            // nothing left to finalise.
            r << line("small second close", QString::number(f.Close(0)));
        }
        r << line("small left", names(fs).join(QLatin1Char(' ')));
        return r;
    });
    EXPECT_EQ(value(out, "video"), QStringLiteral("Error: Failed to write video frame. Disk is full."));
    EXPECT_EQ(value(out, "mpeg2"), QStringLiteral("Error: Failed to write video frame. Disk is full."));
    EXPECT_EQ(value(out, "audio"), QStringLiteral("Error: Failed to write audio frame. Disk is full."));
    for (const char *k : { "video", "mpeg2", "audio" }) {
        EXPECT_EQ(value(out, (std::string(k) + " final while writing").c_str()), QStringLiteral("0")) << k;
        EXPECT_EQ(value(out, (std::string(k) + " close").c_str()),
            QStringLiteral("Error: Failed to finalize MXF file. Disk is full."))
            << k;
        // A null QString equals an empty one in Qt, so this holds when the list of names is empty.
        EXPECT_EQ(value(out, (std::string(k) + " left").c_str()), QString()) << k;
    }
    EXPECT_EQ(value(out, "small frames"), QStringLiteral("1"));
    EXPECT_EQ(value(out, "small close"), QStringLiteral("0"));
    EXPECT_EQ(value(out, "small"), QStringLiteral("Error: Failed to finalize MXF file. Disk is full."));
    EXPECT_EQ(value(out, "small second close"), QStringLiteral("1")) << "a failed finalise is not tried again";
    EXPECT_EQ(value(out, "small left"), QString());
}

TEST(DiskFull, WavHeaderAndSamples)
{
    const QStringList out = inSmallFileSystem(512, [](const QString &fs) {
        QStringList r;
        {
            MyFile f;
            const bool ok = f.wav_openWrite(fs + QStringLiteral("/a.wav"), 5, 2);
            QByteArray b(48000, 's');
            // -2 stands for a header that could not be written and -1 for a disk that never
            // filled; both fail the check for more than 0 below.
            const int n = ok ? writeUntilFailure(48000, [&](int, QByteArray &blk) { return f.WriteData(blk.data(), blk.size()) == blk.size(); }) : -2;
            r << line("samples written", QString::number(n)) << line("samples", f.LastError());
            f.Close();
        }
        r << line("samples left", names(fs).join(QLatin1Char(' ')));
        // With the volume filled before the next open, the header itself is what finds no room.
        fill(fs);
        {
            MyFile f;
            r << line("header ok", QString::number(f.wav_openWrite(fs + QStringLiteral("/b.wav"), 5, 2)));
            r << line("header", f.LastError());
        }
        r << line("header left", names(fs).join(QLatin1Char(' ')));
        return r;
    });
    EXPECT_GT(value(out, "samples written").toInt(), 0);
    EXPECT_EQ(value(out, "samples"), QStringLiteral("Error: Failed to write frame. Disk is full."));
    EXPECT_EQ(value(out, "samples left"), QString());
    EXPECT_EQ(value(out, "header ok"), QStringLiteral("0"));
    EXPECT_EQ(value(out, "header"), QStringLiteral("Error: Failed to write wav header. Disk is full."));
    EXPECT_EQ(value(out, "header left"), QString());
}

TEST(DiskFull, ErrorNumberFirstThenFreeSpace)
{
    // /dev/full refuses every write with ENOSPC while its volume has room:
    // the error number alone says the disk is full.
    {
        MyFile f;
        ASSERT_TRUE(f.OpenForUpdate(FILE_DATA, QStringLiteral("/dev/full"))) << f.LastError().toStdString();
        char b[64] = {};
        // A refused write returns -1, not a short count.
        EXPECT_EQ(f.WriteData(b, sizeof b), -1);
        EXPECT_EQ(f.LastError(), QStringLiteral("Error: Failed to write data. Disk is full."));
    }
    // A write refused for another reason: full only where the volume lacks
    // the bytes plus 5 MiB.
    QTemporaryDir dir;
    const QString roomy = dir.filePath(QStringLiteral("ro.dat"));
    ASSERT_TRUE(tavrel::test::writeAll(roomy, QByteArray("x")));
    MyFile f;
    // Open() succeeds on the one-byte file, but the write through it is refused for a reason other
    // than lack of space.
    ASSERT_TRUE(f.Open(FILE_DATA, roomy));
    char b[64] = {};
    EXPECT_EQ(f.WriteData(b, sizeof b), -1);
    // Depends on the temporary folder's volume having more than 5 MiB free; with less, the text
    // would end in "Disk is full.".
    EXPECT_EQ(f.LastError(), QStringLiteral("Error: Failed to write data."));

    // The same refused write on a volume too small to keep the 5 MiB margin: the 64 bytes would
    // fit, yet the text now blames the disk.
    const QStringList out = inSmallFileSystem(4096, [](const QString &fs) {
        const QString p = fs + QStringLiteral("/ro.dat");
        tavrel::test::writeAll(p, QByteArray("x"));
        MyFile g;
        g.Open(FILE_DATA, p);
        char c[64] = {};
        g.WriteData(c, sizeof c);
        // Results of the calls above are not checked here; a step that went wrong shows in the
        // text compared outside.
        return QStringList { line("small", g.LastError()) };
    });
    EXPECT_EQ(value(out, "small"), QStringLiteral("Error: Failed to write data. Disk is full."));
}

} // namespace

} // namespace diskfull_test_unit
