// Extraction of Windows Media audio made by FFmpeg in the test: the audio
// files against FFmpeg's own decoding, the index and descriptor files, the
// naming of further streams, 24-bit sources, resampling and ranges.

#include "../clipdb/clipdb_testutil.h"
#include "audrix_testutil.h"
#include "testutil.h"

#include <clipdb/krvfile.h>
#include <clipdb/krvmedia.h>
#include <clipdb/mediaidx.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace extraction_test_unit {

using namespace audrixtest;
using tavrel::test::dataPath;
using tavrel::test::readAll;

namespace {

// Entries follow one another without gaps, frames of `frameBytes` but the
// last, and cover the audio file.
void expectContiguousIndex(const QString &aif, int frameBytes)
{
    // Callers pass the bytes of one full frame. The ASSERT below leaves only this helper, so the
    // calling test carries on after a wrong entry count.
    const qint64 size = QFileInfo(aif).size();
    const auto e = indexEntries(aif + ".idx");
    // Rounds up, so that a short tail has an entry of its own: 10000 bytes in frames of 7680 need
    // two entries.
    ASSERT_EQ(qint64(e.size()), (size + frameBytes - 1) / frameBytes);
    quint64 offset = 0;
    for (size_t n = 0; n < e.size(); ++n) {
        EXPECT_EQ(e[n].offset, offset) << n;
        EXPECT_EQ(e[n].number, n);
        // The last entry may be shorter; its size is held to account by the sum after the loop.
        if (n + 1 < e.size()) {
            EXPECT_EQ(e[n].size, quint32(frameBytes)) << n;
        }
        offset += e[n].size;
    }
    EXPECT_EQ(offset, quint64(size));
}

// Each test extracts into a temporary folder of its own, so checks for files that must not exist
// see nothing of other tests. The source media are shared through Media::get().
class Extraction : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Media::get().ok()); }
    // The names the tests look for, such as clip.krv and clip(2).aif, all derive from the default
    // output name.
    RunResult extract(const char *input, QStringList extra, const QString &out = QStringLiteral("clip.aif"))
    {
        QStringList args { "if=" + Media::get().path(input), "of=" + m_dir.filePath(out), "/f:wav" };
        args += extra;
        return audrix(args, m_dir.path());
    }
    QString at(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
};

TEST_F(Extraction, OneStreamIsFFmpegsDecodingBigEndianWithIndexAndDescriptor)
{
    const RunResult r = extract("one48.wma", { "DBType:Korvel", "/fps:25.00" });
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    const QByteArray aif = readAll(at("clip.aif"));
    // s16be is bare samples without any header, so equality over the whole file also shows that
    // the .aif holds nothing but samples.
    const QByteArray ref = ffmpegDecode(Media::get().path("one48.wma"), { "-map", "0:a:0", "-f", "s16be" });
    ASSERT_FALSE(ref.isEmpty());
    EXPECT_EQ(aif.size(), ref.size());
    EXPECT_TRUE(aif == ref);

    // The first 512 bytes are the header; the entries come after it.
    const QByteArray header = readAll(at("clip.aif.idx")).left(512);
    EXPECT_EQ(header, clipdbtest::hexGolden(readAll(dataPath(QStringLiteral("audrix/golden/header25.idx.hex")))));
    // 48000 / 25 = 1920 samples a frame, times two channels of two bytes: 7680 bytes.
    expectContiguousIndex(at("clip.aif"), 1920 * 2 * 2);

    KrvMedia m;
    ASSERT_TRUE(krv_media_load_file(at("clip.krv"), &m));
    EXPECT_EQ(m.audio_path, QStringLiteral("clip.aif"));
    EXPECT_EQ(m.audio_index_path, QStringLiteral("clip.aif.idx"));
    EXPECT_EQ(m.title, QStringLiteral("clip"));
    // Tracks are the channels of this one stream, not the number of streams: the mono stream of
    // the next test has 1.
    EXPECT_EQ(m.audio_tracks, 2);
    EXPECT_EQ(m.audio_sample_rate, 48000);
    EXPECT_EQ(m.audio_frames, qint32(indexEntries(at("clip.aif.idx")).size()));
    EXPECT_EQ(m.stream_type, 5);
    EXPECT_EQ(m.frame_rate_num, 25);
    EXPECT_EQ(m.frame_rate_den, 1);
    EXPECT_FALSE(QFile::exists(at("clip(2).aif")));
}

TEST_F(Extraction, TwoStreamsAreResampledAndTheSecondIsNamedWithItsNumber)
{
    const RunResult r = extract("two44.wma", { "DBType:DCP/PLX", "/fps:29.97" });
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    // Output names count streams from 1, FFmpeg's 0:a:N selector from 0, hence the n - 1 below.
    for (int n : { 1, 2 }) {
        const QString aif = n == 1 ? at("clip.aif") : at("clip(2).aif");
        const QByteArray ref = ffmpegDecode(Media::get().path("two44.wma"),
            { "-map", QStringLiteral("0:a:%1").arg(n - 1), "-f", "s16be", "-ar", "48000" });
        const int channels = n == 1 ? 2 : 1;
        // The same 48 kHz samples as FFmpeg's own resampling: the decoded
        // samples are filtered as they are and rounded once.
        EXPECT_EQ(QFileInfo(aif).size(), ref.size()) << n;
        EXPECT_TRUE(readAll(aif) == ref) << n;
        const auto e = indexEntries(aif + ".idx");
        ASSERT_GE(e.size(), 5u);
        // A frame at 29.97 lasts 1001/30000 s, or 1601.6 samples at 48 kHz. Whole samples only
        // come out even over five frames: 1602 + 1601 + 1602 + 1601 + 1602 = 8008.
        const quint32 cadence[] = { 1602, 1601, 1602, 1601, 1602 };
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(e[i].size, cadence[i] * channels * 2) << n << " " << i;
        KrvMedia m;
        ASSERT_TRUE(krv_media_load_file(n == 1 ? at("clip.krv") : at("clip(2).krv"), &m));
        EXPECT_EQ(m.audio_tracks, channels);
        EXPECT_EQ(m.timecode_drop, 1);
        EXPECT_EQ(m.title, n == 1 ? QStringLiteral("clip") : QStringLiteral("clip(2)"));
    }
    // Descriptors of the same run must still be told apart by their identifiers.
    KrvMedia a, b;
    ASSERT_TRUE(krv_media_load_file(at("clip.krv"), &a));
    ASSERT_TRUE(krv_media_load_file(at("clip(2).krv"), &b));
    EXPECT_NE(a.uuid, b.uuid);
}

TEST_F(Extraction, StreamListPicksTheSecondStreamOnly)
{
    // The stream keeps its number in the name although it is the only one written, so it does not
    // move up to clip.aif.
    const RunResult r = extract("two44.wma", { "/c:2" });
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_FALSE(QFile::exists(at("clip.aif")));
    EXPECT_FALSE(QFile::exists(at("clip.krv")));
    EXPECT_TRUE(QFile::exists(at("clip(2).aif")));
    EXPECT_TRUE(QFile::exists(at("clip(2).krv")));
}

TEST_F(Extraction, TwentyFourBitSourceKeepsTheUpperSixteenBits)
{
    const RunResult r = extract("s24.wma", {});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    const QByteArray s24 = ffmpegDecode(Media::get().path("s24.wma"), { "-f", "s24le" });
    ASSERT_FALSE(s24.isEmpty());
    QByteArray expected;
    // Little-endian 24-bit samples have their low byte first: 01 02 03 becomes 03 02, the upper
    // two bytes in big-endian order. The low byte is cut off, not rounded in.
    for (qsizetype i = 0; i + 2 < s24.size(); i += 3)
        expected += s24[i + 2], expected += s24[i + 1];
    const QByteArray aif = readAll(at("clip.aif"));
    EXPECT_EQ(aif.size(), expected.size());
    EXPECT_TRUE(aif == expected);
    // Low bytes were there to drop.
    bool lowBits = false;
    // Without a nonzero low byte the source would be 16-bit sound in wider samples, and the
    // comparison above would prove nothing about 24-bit input.
    for (qsizetype i = 0; i < s24.size() && !lowBits; i += 3)
        lowBits = s24[i] != 0;
    EXPECT_TRUE(lowBits);
}

TEST_F(Extraction, RangeCoversItsShareOfTheDuration)
{
    // from and to are ten-thousandths of the duration, so this asks for the middle half of the
    // file.
    const RunResult r = extract("one48.wma", { "from=2500", "to=7500", "/fps:25.00" });
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    const double duration
        = ffprobe(Media::get().path("one48.wma"), { "-show_entries", "format=duration", "-of", "csv=p=0" })
              .trimmed()
              .toDouble();
    ASSERT_GT(duration, 2.9);
    // Positions are in units of 100 ns, cut down to whole units: a file of 3 s would start at
    // 30000000 * 2500 / 10000 = 7500000.
    const auto start = static_cast<qint64>(std::llround(duration * 1e7)) * 2500 / 10000;
    const auto stop = static_cast<qint64>(std::llround(duration * 1e7)) * 7500 / 10000;
    // Adding half of the divisor rounds to the nearest sample: 7500000 units give sample 36000 at
    // 48 kHz.
    const qint64 startS = (start * 48000 + 5000000) / 10000000;
    const qint64 stopS = (stop * 48000 + 5000000) / 10000000;
    const QByteArray aif = readAll(at("clip.aif"));
    // Four bytes are one 16-bit sample for each of two channels. Taking the difference of two
    // rounded positions, not rounding the length, is what fixes the size.
    EXPECT_EQ(aif.size(), (stopS - startS) * 4);
    // FFmpeg's decoding starts at the time of the first decoded block.
    const double first = ffprobe(Media::get().path("one48.wma"),
        { "-select_streams", "a:0", "-show_entries", "frame=best_effort_timestamp_time", "-read_intervals", "%+#8",
            "-of", "csv=p=0" })
                             .section(QLatin1Char('\n'), 0, 0)
                             .trimmed()
                             .toDouble();
    EXPECT_GT(first, 0.0);
    // Byte 0 of the reference belongs to this sample, not to time zero, so it is subtracted before
    // the reference is cut. Leaving it out would compare sound from the wrong place.
    const qint64 firstS = std::llround(first * 48000);
    const QByteArray ref = ffmpegDecode(Media::get().path("one48.wma"), { "-f", "s16be" });
    EXPECT_TRUE(aif == ref.mid((startS - firstS) * 4, (stopS - startS) * 4));
    expectContiguousIndex(at("clip.aif"), 1920 * 2 * 2);
}

TEST_F(Extraction, VideoIsLeftOutAndOnlyTheSoundWritten)
{
    const RunResult r = extract("video.wmv", { "/fps:25.00" });
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    const QByteArray ref = ffmpegDecode(Media::get().path("video.wmv"), { "-map", "0:a:0", "-f", "s16be" });
    EXPECT_TRUE(readAll(at("clip.aif")) == ref);
    // The three are the audio, its index and its descriptor; a file for the video stream would
    // raise the count.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 3);
}

} // namespace

} // namespace extraction_test_unit
