// The stream writer against golden index and descriptor bytes, the cadence
// tables, sample width and rate conversion, and its failures.

#include "../clipdb/clipdb_testutil.h"
#include "audrix_testutil.h"
#include "testutil.h"

#include "audioconverter.h"
#include "wavwriter.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <clipdb/krvfile.h>
#include <clipdb/krvmedia.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace wavwriter_test_unit {

using clipdbtest::hexGolden;
using tavrel::test::dataPath;
using tavrel::test::firstDifference;
using tavrel::test::readAll;

namespace {

// Fixed bytes 0 to 15 in place of a fresh identifier, so that a descriptor can be compared byte
// for byte with a golden file.
void countingUuid(quint8 *u)
{
    for (int i = 0; i < 16; ++i)
        u[i] = quint8(i);
}

// Runs in a temporary folder, so that relative output paths land there.
class WavWriterTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes into a folder that
    // could not be made.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The current folder belongs to the whole process, so it is saved before the change and
        // put back in TearDown.
        m_old = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        QDir().mkpath(QStringLiteral("clips"));
        krvSetUuidSourceForTesting(&countingUuid);
    }
    void TearDown() override
    {
        // The identifier source is global too; left in place, it would give every later descriptor
        // in this process the same identifier.
        krvSetUuidSourceForTesting(nullptr);
        // Leaves the temporary folder before m_dir, destroyed after TearDown, removes it.
        QDir::setCurrent(m_old);
    }

    // Brings a writer to the point where it takes samples: format first, then path, then Init.
    // Tests go on with Write and must call Close before they read the files. The EXPECTs record a
    // failure but still return the writer.
    static std::unique_ptr<CWavWriter> open(const std::string &path, int channels, int bits, int rate,
        const std::string &fps, const std::string &db)
    {
        auto w = std::make_unique<CWavWriter>();
        WaveFormat wf { channels, bits, rate };
        EXPECT_TRUE(w->SetFormat(wf, fps, db));
        w->SetOutputPath(path);
        MediaType mt { wf };
        EXPECT_EQ(w->Init(&mt), WR_OK);
        return w;
    }

    QTemporaryDir m_dir;
    QString m_old;
};

TEST_F(WavWriterTest, StereoKorvel25MatchesGoldenIndexDescriptorAndAudio)
{
    auto w = open("clips/a.aif", 2, 16, 48000, "25.00", "Korvel");
    // Together 15360 bytes, exactly two frames of 1920 * 4 = 7680. The first block ends inside the
    // second frame, so that frame has to be put together from two writes.
    std::vector<uint8_t> b1(10000), b2(5360);
    for (size_t i = 0; i < b1.size(); ++i)
        b1[i] = uint8_t(i * 7);
    for (size_t i = 0; i < b2.size(); ++i)
        b2[i] = uint8_t(i * 13 + 1);
    // Worked out before the blocks are handed over, so that nothing done to the buffers can reach
    // the expectation. Each pair of bytes is swapped from little to big endian: 00 07 becomes 07
    // 00.
    QByteArray expectedAudio;
    for (const auto *b : { &b1, &b2 })
        for (size_t i = 0; i < b->size(); i += 2)
            expectedAudio += char((*b)[i + 1]), expectedAudio += char((*b)[i]);

    EXPECT_EQ(w->Write(b1.data(), 10000, 0), WR_OK);
    // Of 10000 bytes only the first 7680 make a whole frame; the other 2320 wait for the next
    // block.
    EXPECT_EQ(w->FramesIndexed(), 1u);
    EXPECT_EQ(w->Write(b2.data(), 5360, 0), WR_OK);
    EXPECT_EQ(w->Close(), WR_OK);

    const QByteArray idx = readAll(QStringLiteral("clips/a.aif.idx"));
    const QByteArray goldenIdx = hexGolden(readAll(dataPath(QStringLiteral("audrix/golden/korvel25_stereo.idx.hex"))));
    EXPECT_EQ(idx, goldenIdx) << firstDifference(goldenIdx, idx).toStdString();
    const QByteArray krv = readAll(QStringLiteral("clips/a.krv"));
    const QByteArray goldenKrv = hexGolden(readAll(dataPath(QStringLiteral("audrix/golden/korvel25_stereo.krv.hex"))));
    EXPECT_EQ(krv, goldenKrv) << firstDifference(goldenKrv, krv).toStdString();
    EXPECT_EQ(readAll(QStringLiteral("clips/a.aif")), expectedAudio);
}

// One row of the table: samples lists what the leading frames hold, counted from frame 0. The rate
// is text and is looked up as written, so "60.00" keeps its two decimals.
struct CadenceCase {
    const char *name;
    const char *db;
    const char *fps;
    std::vector<int> samples;
};

class CadenceTest : public ::testing::TestWithParam<CadenceCase> {
};

TEST_P(CadenceTest, SamplesPerFrameFollowTheTable)
{
    // The listed values pin down where in the cycle the odd frames fall; the total below would not
    // notice two frames changing places.
    const CadenceCase &c = GetParam();
    for (size_t n = 0; n < c.samples.size(); ++n)
        EXPECT_EQ(samplesPerFrame(c.db, c.fps, uint32_t(n)), c.samples[n]) << "frame " << n;
    // Every cycle carries 48000 samples a second of video.
    if (isKnownFrameRate(c.fps)) {
        // Rates outside the table give 0 samples, as the 23.97 row expects. They have to be
        // skipped here, since a total of 0 could never match.
        const FrameRateInfo info = frameRateInfo(c.fps);
        long long total = 0;
        // 60060 frames are a whole number of the five- and ten-frame cycles in the rows, so no
        // cycle is cut off and the total must be exact.
        const int frames = 1001 * 10 * 6;
        for (int n = 0; n < frames; ++n)
            total += samplesPerFrame(c.db, c.fps, uint32_t(n));
        // Multiplied out on both sides to stay in whole numbers. For 29.97 as 30000/1001 the total
        // is 60060 * 1601.6 = 96192096 samples.
        EXPECT_EQ(total * info.rate, 48000LL * frames * info.scale);
    }
}

// In the Korvel rows at 50 and above, an even frame carries the samples of two frames and the odd
// one after it none: 1600, 0 where DCP/PLX has 800, 800. The row names become part of the test
// names, so they must be unique and free of spaces and dots.
INSTANTIATE_TEST_SUITE_P(Rows, CadenceTest,
    ::testing::Values(CadenceCase { "Korvel2997", "Korvel", "29.97", { 1602, 1601, 1602, 1601, 1602, 1602, 1601 } },
        CadenceCase { "Z4_2997", "Z4_UNCOMPRESSED", "29.97", { 1602, 1602, 1602, 1602, 1600, 1602 } },
        CadenceCase { "Dcp5994", "DCP/PLX", "59.94", { 800, 800, 801, 801, 801, 801, 801, 801, 801, 801, 800, 800 } },
        CadenceCase { "Z4J2k5994", "Z4_JPEG2000", "59.94", { 801, 801, 801, 801, 800, 801 } },
        CadenceCase { "Korvel5994", "Korvel", "59.94", { 1600, 0, 1602, 0, 1602, 0, 1602, 0, 1602, 0, 1600 } },
        CadenceCase { "Korvel60", "Korvel", "60.00", { 1600, 0, 1600, 0 } },
        CadenceCase { "Other60", "DCP/PLX", "60.00", { 800, 800, 800 } },
        CadenceCase { "Korvel50", "Korvel", "50.00", { 1920, 0, 1920 } },
        CadenceCase { "Z4_50", "Z4_JPEG2000", "50.00", { 960, 960 } },
        CadenceCase { "Korvel2398", "Korvel", "23.98", { 2002, 2002 } },
        CadenceCase { "Other24", "Vestaline", "24.00", { 2000 } },
        CadenceCase { "Any25", "Korvel", "25.00", { 1920 } },
        CadenceCase { "Any30", "Korvel", "30.00", { 1600 } },
        CadenceCase { "Outside2397", "Korvel", "23.97", { 0, 0 } }),
    [](const ::testing::TestParamInfo<CadenceCase> &i) { return std::string(i.param.name); });

TEST_F(WavWriterTest, KorvelSixtyIndexesTwoFramesOnTheEvenEntry)
{
    auto w = open("clips/b.aif", 2, 16, 48000, "60.00", "Korvel");
    // 12800 bytes are 3200 stereo samples, two pairs of frames at 1600 samples a pair.
    std::vector<uint8_t> buf(12800);
    w->Write(buf.data(), 12800, 0);
    EXPECT_EQ(w->Close(), WR_OK);
    const auto e = audrixtest::indexEntries(QStringLiteral("clips/b.aif.idx"));
    ASSERT_EQ(e.size(), 4u);
    // An empty entry points to where the next sound begins, so entries 1 and 2 share offset 6400.
    // The last one stands at the end of the file and is still written, which makes four entries
    // and not three.
    const quint64 offsets[] = { 0, 6400, 6400, 12800 };
    const quint32 sizes[] = { 6400, 0, 6400, 0 };
    for (size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(e[n].offset, offsets[n]) << n;
        EXPECT_EQ(e[n].size, sizes[n]) << n;
        EXPECT_EQ(e[n].number, n);
        EXPECT_EQ(e[n].picture_type, 1);
        EXPECT_EQ(e[n].long_entry, 0);
    }
}

TEST_F(WavWriterTest, Z4HeaderDeclaresTheEntrySizeItsEntriesUse)
{
    auto w = open("clips/z.aif", 1, 16, 48000, "29.97", "Z4_UNCOMPRESSED");
    // Three full mono frames of 1602 samples at two bytes each, 3204 bytes a frame.
    std::vector<uint8_t> buf(1602 * 2 * 3);
    w->Write(buf.data(), int64_t(buf.size()), 0);
    EXPECT_EQ(w->Close(), WR_OK);
    const QByteArray idx = readAll(QStringLiteral("clips/z.aif.idx"));
    ASSERT_EQ(idx.size(), 512 + 3 * 24);
    // Big-endian fields: 0x7530 and 0x03e9 are 30000 and 1001, the exact form of 29.97, and 0x0018
    // is 24, the entry size that the file length above confirms.
    EXPECT_EQ(idx.mid(20, 8).toHex(), QByteArray("753003e900180000"));
    // The size field lies 12 bytes into an entry; this one is in the second entry, and 0x0c84 is
    // 3204.
    EXPECT_EQ(idx.mid(512 + 24 + 12, 4).toHex(), QByteArray("00000c84"));
}

TEST_F(WavWriterTest, TwentyFourBitSamplesKeepTheirUpperSixteenBits)
{
    auto w = open("clips/c.aif", 1, 24, 48000, "25.00", "Korvel");
    // Two little-endian 24-bit samples; the low bytes 1 and 4 are the ones to disappear.
    uint8_t buf[] = { 1, 2, 3, 4, 5, 6 };
    w->Write(buf, 6, 0);
    // Counts bytes as they go to the file, after narrowing: six bytes in, four out.
    EXPECT_EQ(w->BytesWritten(), 4u);
    w->Close();
    EXPECT_EQ(readAll(QStringLiteral("clips/c.aif")).toHex(), QByteArray("03020605"));
}

TEST_F(WavWriterTest, RemainderGetsALastEntryAndCounts)
{
    auto w = open("clips/d.aif", 2, 16, 48000, "25.00", "Korvel");
    // One full frame of 7680 bytes and a rest of 2320, which gets its entry only when Close finds
    // no more sound coming.
    std::vector<uint8_t> buf(10000);
    w->Write(buf.data(), 10000, 0);
    EXPECT_EQ(w->Close(), WR_OK);
    const auto e = audrixtest::indexEntries(QStringLiteral("clips/d.aif.idx"));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].offset, 7680u);
    EXPECT_EQ(e[1].size, 2320u);
    KrvMedia m;
    ASSERT_TRUE(krv_media_load_file(QStringLiteral("clips/d.krv"), &m));
    // The short last frame counts as a frame in the descriptor, so the number agrees with the
    // index.
    EXPECT_EQ(m.audio_frames, 2);
    EXPECT_EQ(m.audio_tracks, 2);
    EXPECT_EQ(m.title, QStringLiteral("d"));
}

TEST_F(WavWriterTest, ResampledStreamIsIndexedFromTheResampledBytes)
{
    auto w = open("clips/r.aif", 2, 16, 44100, "25.00", "DCP/PLX");
    // A tenth of a second in stereo; ten of them make the one second checked below.
    std::vector<int16_t> block(4410 * 2);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = int16_t((i % 200) * 100);
    for (int k = 0; k < 10; ++k) {
        // A fresh copy for each write keeps the ten blocks alike, whatever becomes of the buffer
        // handed over.
        std::vector<int16_t> copy = block;
        w->Write(reinterpret_cast<uint8_t *>(copy.data()), int64_t(copy.size() * 2), k);
    }
    EXPECT_EQ(w->Close(), WR_OK);
    const qint64 size = QFileInfo(QStringLiteral("clips/r.aif")).size();
    // One second at 44.1 kHz becomes one second at 48 kHz.
    EXPECT_NEAR(double(size) / 4, 48000.0, 2.0);
    // 48000 samples fill 25 frames of 1920. The resampled length may be off by a sample or two,
    // which can shorten the 25th entry or add a 26th, so only the first 24 must be full.
    const auto e = audrixtest::indexEntries(QStringLiteral("clips/r.aif.idx"));
    ASSERT_GE(e.size(), 25u);
    quint64 sum = 0;
    for (size_t n = 0; n < e.size(); ++n) {
        EXPECT_EQ(e[n].offset, sum);
        if (n < 24) {
            EXPECT_EQ(e[n].size, 7680u);
        }
        sum += e[n].size;
    }
    EXPECT_EQ(sum, quint64(size));
}

// Decoded samples of any layout go to the resampler as they are; the same
// signal handed over as 16-bit PCM gives the same sound within rounding.
struct DecodedCase {
    const char *name;
    AVSampleFormat format;
};

// Takes the temporary folder and open() from WavWriterTest and adds the sample format as the
// parameter.
class DecodedSamples : public WavWriterTest, public ::testing::WithParamInterface<DecodedCase> {
};

TEST_P(DecodedSamples, ResampleLikeTheirSixteenBitForm)
{
    const AVSampleFormat fmt = GetParam().format;
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int bytes = av_get_bytes_per_sample(fmt);
    constexpr int kChannels = 2;
    constexpr int kBlock = 1500;
    constexpr int kSkip = 37; // samples before the range in every block
    // Two writers with the same settings get the same signal: direct through WriteDecoded in the
    // format under test, pcm through Write as interleaved 16-bit samples. Their files are then
    // compared.
    auto direct = open("clips/direct.aif", kChannels, 16, 44100, "25.00", "Korvel");
    auto pcm = open("clips/pcm.aif", kChannels, 16, 44100, "25.00", "Korvel");
    // The channel count must match the one the writer was opened with, and a missing sample format
    // is turned down.
    ASSERT_TRUE(direct->TakesDecoded(fmt, kChannels));
    EXPECT_FALSE(direct->TakesDecoded(fmt, 1));
    EXPECT_FALSE(pcm->TakesDecoded(AV_SAMPLE_FMT_NONE, kChannels));

    // Counts only samples inside the range, so that the signal runs on without a jump from block
    // to block.
    long long n = 0;
    for (int block = 0; block < 20; ++block) {
        // Left and right differ, so that a channel mix-up shows.
        std::vector<std::vector<uint8_t>> planes(planar ? kChannels : 1,
            std::vector<uint8_t>(size_t(kBlock + kSkip) * bytes * (planar ? 1 : kChannels)));
        std::vector<int16_t> s16;
        for (int i = 0; i < kBlock + kSkip; ++i) {
            // Samples before the range come from a far-off part of the curve. A writer that
            // ignored the skip would put them into the sound and miss the comparison.
            const long long t = i < kSkip ? -1000000 - i : n++;
            for (int c = 0; c < kChannels; ++c) {
                const double v = 0.6 * std::sin(double(t) * (c == 0 ? 0.031 : 0.0071));
                const int16_t q = int16_t(std::lrint(v * 32767));
                // Planar data has a plane for each channel, indexed by sample alone. Interleaved
                // data shares one plane: with 16-bit stereo, sample 3 of the right channel is at
                // byte 2 * (3 * 2 + 1) = 14.
                uint8_t *at = planes[planar ? c : 0].data() + size_t(bytes) * (planar ? i : i * kChannels + c);
                if (fmt == AV_SAMPLE_FMT_FLT || fmt == AV_SAMPLE_FMT_FLTP) {
                    const float f = float(v);
                    std::memcpy(at, &f, 4);
                } else {
                    std::memcpy(at, &q, 2);
                }
                if (i >= kSkip)
                    s16.push_back(q);
            }
        }
        // Interleaved formats have all channels behind the first pointer, so the second stays
        // null.
        const uint8_t *ptrs[kChannels] = { planes[0].data(), planar ? planes[1].data() : nullptr };
        // The pointers go to the start of the planes; kSkip tells the writer where its range
        // begins, and kBlock counts the samples from there.
        EXPECT_EQ(direct->WriteDecoded(ptrs, fmt, kSkip, kBlock), WR_OK);
        EXPECT_EQ(pcm->Write(reinterpret_cast<uint8_t *>(s16.data()), int64_t(s16.size() * 2), 0), WR_OK);
    }
    EXPECT_EQ(direct->Close(), WR_OK);
    EXPECT_EQ(pcm->Close(), WR_OK);
    const QByteArray a = readAll(QStringLiteral("clips/direct.aif"));
    const QByteArray b = readAll(QStringLiteral("clips/pcm.aif"));
    ASSERT_EQ(a.size(), b.size());
    // 30000 samples at 44.1 kHz come to about 32653 at 48 kHz. The margin of two samples leaves no
    // room for a block lost or for skipped samples let in.
    EXPECT_NEAR(double(a.size()) / 4, 48000.0 * n / 44100, 2.0);
    int worst = 0;
    for (qsizetype i = 0; i + 1 < a.size(); i += 2) {
        // Puts the big-endian bytes together and reads them as signed, so that the difference is
        // one of sample values and not of bytes.
        const int x = int16_t(quint16(quint8(a[i])) << 8 | quint8(a[i + 1]));
        const int y = int16_t(quint16(quint8(b[i])) << 8 | quint8(b[i + 1]));
        worst = std::max(worst, std::abs(x - y));
    }
    // The 16-bit forms carry the very same values as the other path and must match exactly. The
    // float forms skip the rounding to 16 bits before the filter, so they may differ by a step or
    // two.
    EXPECT_LE(worst, fmt == AV_SAMPLE_FMT_S16 || fmt == AV_SAMPLE_FMT_S16P ? 0 : 2);
    EXPECT_EQ(readAll(QStringLiteral("clips/direct.aif.idx")).size(), readAll(QStringLiteral("clips/pcm.aif.idx")).size());
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodedSamples,
    ::testing::Values(DecodedCase { "FloatPlanar", AV_SAMPLE_FMT_FLTP }, DecodedCase { "Float", AV_SAMPLE_FMT_FLT },
        DecodedCase { "S16Planar", AV_SAMPLE_FMT_S16P }, DecodedCase { "S16", AV_SAMPLE_FMT_S16 }),
    [](const ::testing::TestParamInfo<DecodedCase> &i) { return std::string(i.param.name); });

TEST_F(WavWriterTest, NoDecodedSamplesWithoutResamplingOrForTwentyFourBits)
{
    // Already at 48 kHz, so there is no resampler to take the decoded samples; such a stream goes
    // through Write.
    auto same = open("clips/s.aif", 2, 16, 48000, "25.00", "Korvel");
    EXPECT_FALSE(same->TakesDecoded(AV_SAMPLE_FMT_FLTP, 2));
    // This one would be resampled, but its 24-bit width rules the decoded path out.
    auto wide = open("clips/w.aif", 2, 24, 44100, "25.00", "Korvel");
    EXPECT_FALSE(wide->TakesDecoded(AV_SAMPLE_FMT_S32P, 2));
}

TEST_F(WavWriterTest, EarlierLongerFilesAreCutToTheNewRun)
{
    // Both leftovers are longer than what the new run writes: 100000 bytes against 10000 of audio,
    // and 5000 against 560 of index. Writing over them without cutting would leave a tail of 0xEE.
    QFile old(QStringLiteral("clips/o.aif"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, char(0xEE)));
    old.close();
    QFile oldIdx(QStringLiteral("clips/o.aif.idx"));
    ASSERT_TRUE(oldIdx.open(QIODevice::WriteOnly));
    oldIdx.write(QByteArray(5000, char(0xEE)));
    oldIdx.close();

    auto w = open("clips/o.aif", 2, 16, 48000, "25.00", "Korvel");
    std::vector<uint8_t> buf(10000);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = uint8_t(i);
    QByteArray expected;
    for (size_t i = 0; i < buf.size(); i += 2)
        expected += char(buf[i + 1]), expected += char(buf[i]);
    w->Write(buf.data(), 10000, 0);
    EXPECT_EQ(w->Close(), WR_OK);
    EXPECT_EQ(readAll(QStringLiteral("clips/o.aif")), expected);
    // A header and two entries, for one full frame and the remainder of 2320 bytes.
    EXPECT_EQ(readAll(QStringLiteral("clips/o.aif.idx")).size(), 512 + 2 * 24);
    EXPECT_EQ(audrixtest::indexEntries(QStringLiteral("clips/o.aif.idx")).size(), 2u);

    // A stream that delivers nothing leaves no audio, and an index with
    // nothing of the earlier one.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, char(0xEE)));
    old.close();
    auto e = open("clips/o.aif", 2, 16, 48000, "25.00", "Korvel");
    EXPECT_EQ(e->Close(), WR_NO_FRAMES);
    EXPECT_FALSE(QFile::exists(QStringLiteral("clips/o.aif")));
    // Not even the header is there: a stream without samples leaves an empty index file.
    EXPECT_EQ(readAll(QStringLiteral("clips/o.aif.idx")).size(), 0);
}

TEST_F(WavWriterTest, StreamWithoutBuffersLeavesIndexAndDescriptorAndFails)
{
    auto w = open("clips/e.aif", 2, 16, 48000, "25.00", "Korvel");
    // Close reports the missing sound through its result, yet it still writes the descriptor, with
    // a frame count of 0.
    const uint32_t r = w->Close();
    EXPECT_EQ(r, WR_NO_FRAMES);
    // Failure turns a result code into the exception whose text the user gets.
    EXPECT_EQ(w->Failure(r, "here").GetText(), "Error : Unsupported Media Type!");
    EXPECT_FALSE(QFile::exists(QStringLiteral("clips/e.aif")));
    EXPECT_TRUE(QFile::exists(QStringLiteral("clips/e.aif.idx")));
    KrvMedia m;
    ASSERT_TRUE(krv_media_load_file(QStringLiteral("clips/e.krv"), &m));
    EXPECT_EQ(m.audio_frames, 0);
}

TEST_F(WavWriterTest, FailedAudioWriteFailsTheClose)
{
    // Linux lets /dev/full be opened but fails every write with ENOSPC, so Init succeeds inside
    // open() and the error comes up only once samples are written.
    ASSERT_EQ(::symlink("/dev/full", "clips/full.aif"), 0);
    auto w = open("clips/full.aif", 2, 16, 48000, "25.00", "Korvel");
    std::vector<uint8_t> buf(10000);
    // The result of Write is left aside on purpose of the check below: whoever looks only at Close
    // must still learn of the failure.
    w->Write(buf.data(), 10000, 0);
    const uint32_t r = w->Close();
    EXPECT_EQ(r, WR_WRITE_FAILED);
    // The system's error is kept from the failed write up to this call, so the text names the full
    // disk and not a general failure.
    EXPECT_EQ(w->Failure(r, "here").GetText(), std::string(std::strerror(ENOSPC)));
}

TEST_F(WavWriterTest, DescriptorThatCannotBeCreatedFailsTheClose)
{
    // A folder where the descriptor goes: no rename can replace it, not even as root.
    QDir().mkpath(QStringLiteral("clips/f.krv"));
    // Opening and writing succeed all the same, because the descriptor is not put in place before
    // Close.
    auto w = open("clips/f.aif", 2, 16, 48000, "25.00", "Korvel");
    std::vector<uint8_t> buf(7680);
    w->Write(buf.data(), 7680, 0);
    const uint32_t r = w->Close();
    EXPECT_EQ(r, WR_DESCRIPTOR_FAILED);
    EXPECT_EQ(w->Failure(r, "here").Kind(), TV_E_SYSTEM);
}

TEST_F(WavWriterTest, FormatsOutsideTheWriterAreRefused)
{
    CWavWriter w;
    // The cases mark the limits: seven channels and 8 bits are refused, six channels and 24 bits
    // taken, also at a rate that has to be resampled.
    EXPECT_FALSE(w.SetFormat({ 7, 16, 48000 }, "25.00", "Korvel"));
    EXPECT_FALSE(w.SetFormat({ 2, 8, 48000 }, "25.00", "Korvel"));
    EXPECT_TRUE(w.SetFormat({ 6, 24, 96000 }, "25.00", "Korvel"));
    // A valid format is set by now, so the refusal is owed to the missing media type alone.
    EXPECT_EQ(w.Init(nullptr), WR_NO_MEDIA_TYPE);
}

TEST(WriterPaths, IndexAndDescriptorBesideTheAudio)
{
    // The path alone is enough for the derived names; neither a format nor Init is needed. The
    // index adds its ending to the full name, the descriptor replaces the one that is there.
    CWavWriter w;
    w.SetOutputPath("/clips/a.aif");
    EXPECT_EQ(w.IndexPath(), "/clips/a.aif.idx");
    EXPECT_EQ(w.DescriptorPath(), "/clips/a.krv");
    // The first stream keeps the plain name; later ones get their number before the ending.
    EXPECT_EQ(CAudioConverter::GetStreamOutputPath("/clips/clip.aif", 1), "/clips/clip.aif");
    EXPECT_EQ(CAudioConverter::GetStreamOutputPath("/clips/clip.aif", 2), "/clips/clip(2).aif");
    // A dot in a folder name is no file ending, so the number goes to the end of the name and not
    // into "/clips.v1".
    EXPECT_EQ(CAudioConverter::GetStreamOutputPath("/clips.v1/clip", 3), "/clips.v1/clip(3)");
}

} // namespace

} // namespace wavwriter_test_unit
