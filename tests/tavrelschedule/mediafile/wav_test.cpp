// WAV files through MyFile: big-endian samples in, a RIFF WAVE file of
// 16-bit little-endian PCM out, read back by FFmpeg and MediaInfo.

#include "essencefixture.h"

#include "mediafile/myfile.h"
#include "mediafile/wav.h"

#include "testutil.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace wav_test_unit {

using namespace essencetest;

namespace
{

// The caller must make sure that four bytes exist at the offset; nothing is checked here.
quint32 le32(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// The chunks of a RIFF WAVE file: id -> (offset of the data, size).
std::map<QByteArray, std::pair<qsizetype, quint32>> chunks(const QByteArray &file)
{
    std::map<QByteArray, std::pair<qsizetype, quint32>> out;
    // The chunks start at 12, after the RIFF tag, its size and the WAVE tag. A chunk header takes
    // 8 bytes, so the loop ends when fewer are left.
    for (qsizetype at = 12; at + 8 <= file.size();) {
        const quint32 size = le32(file, at + 4);
        out[file.mid(at, 4)] = { at + 8, size };
        // RIFF pads a chunk of odd size with one byte that its size field leaves out: a 5-byte
        // chunk moves the offset by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return out;
}

// Gives a ramp with steps of 37 from -9000, which wraps around in 16 bits. Neighbouring samples
// differ, so a shifted or swapped sample shows.
QByteArray bigEndianSamples(int samples, int channels)
{
    QByteArray b(samples * channels * 2, '\0');
    for (int i = 0; i < samples * channels; ++i)
        qToBigEndian<qint16>(qint16(i * 37 - 9000), b.data() + 2 * i);
    return b;
}

// Works on its own copy, so the argument at the call stays as it was. A last unpaired byte keeps
// its place, as the writer is expected to leave it.
QByteArray swapped(QByteArray b)
{
    for (qsizetype i = 0; i + 1 < b.size(); i += 2)
        std::swap(b[i], b[i + 1]);
    return b;
}

// Follows one export from open to close, then reads the result three ways: byte by byte, through
// FFmpeg's tools and through MediaInfo. A header mistake that the writer and the test's own parser
// might share would still show in the other readers.
TEST(Wav, WrittenFileHoldsLittleEndianSamplesAndOthersReadIt)
{
    ASSERT_TRUE(installed("ffmpeg") && installed("ffprobe") && installed("mediainfo"));
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("export é 1.wav"));
    const int channels = 4;
    MyFile f;
    ASSERT_TRUE(f.wav_openWrite(p, standardRow("1080 23.98p"), channels)) << f.LastError().toStdString();
    EXPECT_FALSE(QFile::exists(p)) << "written under a temporary name until closed";
    // The header is already counted on opening, so the later size checks add the sample bytes to
    // this value.
    const qint64 header = f.GetWrittenSize();
    EXPECT_GT(header, 40);

    QByteArray expected;
    for (int block = 0; block < 3; ++block) {
        // The blocks hold 2002, 2001 and 2000 samples per channel. Their unequal lengths add up to
        // 6003, the duration that ffprobe must report below.
        const QByteArray be = bigEndianSamples(2002 - block, channels);
        // WriteData swaps the bytes in the caller's buffer. The non-const data() call detaches buf
        // from be, so be keeps the big-endian samples for the comparison.
        QByteArray buf = be;
        ASSERT_EQ(f.WriteData(buf.data(), buf.size()), buf.size()) << f.LastError().toStdString();
        EXPECT_EQ(buf, swapped(be)) << "the caller's buffer now holds little-endian samples";
        expected += swapped(be);
        EXPECT_EQ(f.GetWrittenSize(), header + expected.size()) << "flushed with every block";
    }
    EXPECT_EQ(f.WriteData(expected.data(), 0), 0);
    EXPECT_EQ(f.WriteData(expected.data(), -5), -1) << "a negative size comes back from the writer";
    ASSERT_TRUE(f.Close()) << f.LastError().toStdString();
    EXPECT_EQ(f.GetWrittenSize(), 0);
    // The sole entry is the final name, so the temporary file was renamed and not copied.
    EXPECT_EQ(names(dir.path()), QStringList { QStringLiteral("export é 1.wav") });
    // The path is built from raw UTF-8 bytes and checked with access(), which goes around Qt's own
    // file name encoding.
    const QByteArray onDisk = dir.path().toUtf8() + "/" + QStringLiteral("export é 1.wav").toUtf8();
    EXPECT_EQ(::access(onDisk.constData(), F_OK), 0) << "the name is UTF-8 on disk";

    const QByteArray file = tavrel::test::readAll(p);
    ASSERT_GE(file.size(), 44);
    EXPECT_EQ(file.left(4), QByteArray("RIFF"));
    // The RIFF size leaves out the tag and the size field itself, 8 bytes in all. It is known once
    // the last sample is written, so closing must have filled it in.
    EXPECT_EQ(le32(file, 4), quint32(file.size() - 8));
    EXPECT_EQ(file.mid(8, 4), QByteArray("WAVE"));
    const auto c = chunks(file);
    ASSERT_TRUE(c.count("fmt ") && c.count("data"));
    // WAVEFORMAT PCM: tag 1, channels, 48000 Hz, bytes per second, block
    // alignment, 16 bits.
    QByteArray fmt(16, '\0');
    qToLittleEndian<quint16>(1, fmt.data());
    qToLittleEndian<quint16>(channels, fmt.data() + 2);
    qToLittleEndian<quint32>(48000, fmt.data() + 4);
    // With 4 channels this is 48000 * 4 * 2 = 384000 bytes per second, and the block alignment
    // below is 8.
    qToLittleEndian<quint32>(48000 * channels * 2, fmt.data() + 8);
    qToLittleEndian<quint16>(channels * 2, fmt.data() + 12);
    qToLittleEndian<quint16>(16, fmt.data() + 14);
    EXPECT_EQ(c.at("fmt ").second, 16u);
    EXPECT_EQ(file.mid(c.at("fmt ").first, 16), fmt);
    EXPECT_EQ(c.at("data").second, quint32(expected.size()));
    // Reading to the end of the file also shows that nothing follows the samples. Their 6003 * 8 =
    // 48024 bytes are even, so there is no pad byte.
    EXPECT_EQ(file.mid(c.at("data").first), expected);

    const std::string probe = run("ffprobe -v quiet -show_entries stream=codec_name,channels,sample_rate,duration_ts "
                                  "-of default=nw=1 " + sh(p));
    EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=4"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("duration_ts=6003"), std::string::npos) << probe;
    const std::string decoded = run("ffmpeg -nostdin -v quiet -i " + sh(p) + " -f s16le - | md5sum");
    // md5sum prints the 32 hex digits first and the input's name after them, so the rest is cut
    // off.
    EXPECT_EQ(decoded.substr(0, 32), md5(expected).toStdString());
    const std::string mi = run("mediainfo --Inform='Audio;%Format%|%Channel(s)%|%BitDepth%|%SamplingRate%' " + sh(p));
    EXPECT_NE(mi.find("PCM|4|16|48000"), std::string::npos) << mi;
}

// Uses CWav directly, with a buffer of 5 bytes: two pairs are swapped and the fifth byte has no
// partner. It must be written as it is and counted in the result.
TEST(Wav, AnOddByteIsWrittenUnchanged)
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("odd.wav"));
    CWav w(p);
    w.m_standard = standardRow("1080 25p");
    ASSERT_TRUE(w.Create(1)) << w.m_errorText.toStdString();
    QByteArray buf("\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(w.WriteSamples(reinterpret_cast<quint8 *>(buf.data()), buf.size()), 5);
    EXPECT_EQ(buf, QByteArray("\x02\x01\x04\x03\x05", 5));
    EXPECT_EQ(w.Close(), 0);
    EXPECT_EQ(w.Close(), 0) << "closing again does nothing";
    const QByteArray file = tavrel::test::readAll(p);
    const auto c = chunks(file);
    ASSERT_TRUE(c.count("data"));
    EXPECT_EQ(file.mid(c.at("data").first, 5), QByteArray("\x02\x01\x04\x03\x05", 5));
}

// Opening fails on an empty name, on a missing folder and on zero channels. The object still
// reports the WAV type afterwards, and Close succeeds with nothing open, so a caller can close
// without tracking whether opening worked.
TEST(Wav, CreationFailures)
{
    QTemporaryDir dir;
    struct Case {
        QString path;
        int channels;
        const char *text;
    } cases[] = {
        { QString(), 2, "Filename is empty." },
        { dir.filePath(QStringLiteral("missing/x.wav")), 2, "Cannot open '%1'" },
        { dir.filePath(QStringLiteral("none.wav")), 0, "Failed to open audio encoder" },
    };
    for (const Case &c : cases) {
        MyFile f;
        EXPECT_FALSE(f.wav_openWrite(c.path, 5, c.channels));
        // The row with %1 expects the path in its place; the other texts pass through unchanged.
        EXPECT_EQ(f.LastError(), QString::fromLatin1(c.text).replace(QLatin1String("%1"), c.path));
        EXPECT_EQ(f.Type(), FILE_WAV);
        EXPECT_TRUE(f.Close()) << "nothing left to close";
        EXPECT_EQ(f.GetWrittenSize(), 0);
    }
    // The zero-channel row has a usable path, so this also shows that its failure leaves no
    // temporary file behind.
    EXPECT_TRUE(names(dir.path()).isEmpty()) << names(dir.path()).join(QLatin1Char(' ')).toStdString();
}

// The inner block destroys the MyFile without a Close call. The file must then stand under its
// final name with a finished data size: 100 samples * 2 channels * 2 bytes = 400.
TEST(Wav, DestructionCloses)
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("d.wav"));
    {
        MyFile f;
        ASSERT_TRUE(f.wav_openWrite(p, 5, 2));
        QByteArray b = bigEndianSamples(100, 2);
        ASSERT_EQ(f.WriteData(b.data(), b.size()), b.size());
    }
    const QByteArray file = tavrel::test::readAll(p);
    const auto c = chunks(file);
    ASSERT_TRUE(c.count("data"));
    EXPECT_EQ(c.at("data").second, 400u);
}

} // namespace

} // namespace wav_test_unit
