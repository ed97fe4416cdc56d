// Whole encodes through the real reader and its encoder workers: small
// generated sources of every kind the workers decode, coded to every
// destination codec, then decoded by FFmpeg and measured against the
// source; pictures must come out complete and in frame order, and the
// deterministic codecs byte for byte the same whatever the worker count.

#include "endtoend.h"

#include "settings/settings.h"
#include "testutil.h"

#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace enc3_test;

namespace
{

// Rows of the video standard table.
constexpr int kPal = 0;          // 25 interlaced
constexpr int k1080i50 = 5;      // 25 interlaced
constexpr int k576p25 = 16;      // 25 progressive
constexpr int k2K24p = 33;       // 24 progressive

enum class Kind { Mpeg2, H264, ProRes, Tiff, FieldJpeg2000 };
enum class Check { Mpeg2, Uyvy, V210, Jpeg2000, Jpeg2000Fields };

struct Case {
    const char *name;
    Kind source;
    bool interlacedSource;
    const char *codec;
    const char *gop;
    int standard;
    bool tenBits;
    Check check;
    double floor; // dB, every picture
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

constexpr int kWidth = 128, kHeight = 96, kFrames = 6;

class EndToEnd : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_store.path());
        m_settings = std::make_unique<CSettings>();
    }

    // Movies go through the movie library, loaded as the executor loads it.
    CSettings *movieLibrary()
    {
        m_settings->loadQuickTimeLibrary(QStringLiteral(TAVREL_BIN_DIR "/libVlmQt.so"));
        EXPECT_TRUE(m_settings->hasQuickTime()) << m_settings->quickTimeLibrary.errorString().toStdString();
        return m_settings.get();
    }

    Source make(const Case &c, int width, int height, int frames)
    {
        const QString dir = m_dir.path();
        switch (c.source) {
        case Kind::Mpeg2:
            return fileSource(dir, QStringLiteral("src.mpg"),
                {"-c:v", "mpeg2video", "-g", "4", "-bf", "1", "-q:v", "2", "-pix_fmt", "yuv420p"}, width, height,
                frames, c.interlacedSource);
        case Kind::H264:
            return fileSource(dir, QStringLiteral("src.mp4"),
                {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p", "-g", "4"}, width,
                height, frames, c.interlacedSource);
        case Kind::ProRes: {
            Source s = fileSource(dir, QStringLiteral("src.mov"), {"-c:v", "prores_ks"}, width, height, frames,
                c.interlacedSource);
            s.movie = true;
            return s;
        }
        case Kind::Tiff:
            return tiffSequence(dir, width, height, frames);
        case Kind::FieldJpeg2000:
            return fieldCodedJpeg2000(dir, width, height, frames);
        }
        return Source();
    }

    Luma decoded(const Case &c, const Encoded &e, int width, int height)
    {
        switch (c.check) {
        case Check::Mpeg2:
            return decodeMpeg2(e, m_dir.path());
        case Check::Uyvy:
            return decodeUyvy(e, width, height);
        case Check::V210:
            return decodeV210(e, width, height);
        case Check::Jpeg2000:
            return decodeJpeg2000(e, m_dir.path(), false);
        case Check::Jpeg2000Fields:
            return decodeJpeg2000(e, m_dir.path(), true);
        }
        return Luma();
    }

    Job job(const Case &c, int processors) const
    {
        Job j;
        j.codec = QString::fromLatin1(c.codec);
        j.gop = QString::fromLatin1(c.gop);
        j.standard = c.standard;
        j.tenBits = c.tenBits;
        j.processors = processors;
        return j;
    }

    tavrel::test::ScopedUserProfile m_profile;
    QTemporaryDir m_store;
    QTemporaryDir m_dir;
    std::unique_ptr<CSettings> m_settings;
};

TEST_P(EndToEnd, DecodedPicturesMatchTheSourceInOrder)
{
    if (!workerFactory())
        GTEST_SKIP() << "no workers' factory yet";
    const Case &c = GetParam();
    const Source source = make(c, kWidth, kHeight, kFrames);
    ASSERT_EQ(source.frames, kFrames);
    const Luma want = sourceLuma(source);
    ASSERT_EQ(int(want.frames.size()), kFrames);

    const Encoded e = encode(source, job(c, 4), source.movie ? movieLibrary() : nullptr);
    ASSERT_TRUE(e.ok) << e.error.toStdString();
    EXPECT_EQ(e.message, QStringLiteral("File needs to be encoded"));
    ASSERT_GE(e.frames.size(), size_t(kFrames));
    for (size_t i = 0; i < e.numbers.size(); ++i)
        EXPECT_EQ(e.numbers[i], int64_t(i)) << "output " << i;

    const Luma got = decoded(c, e, kWidth, kHeight);
    EXPECT_EQ(got.width, kWidth);
    EXPECT_EQ(got.height, kHeight);
    ASSERT_EQ(int(got.frames.size()), kFrames);
    // The test pattern moves from picture to picture: a picture out of place
    // falls far below the floor.
    for (int f = 0; f < kFrames; ++f) {
        const double db = psnr(want.frames[size_t(f)], got.frames[size_t(f)]);
        EXPECT_GE(db, c.floor) << "picture " << f;
        if (f > 0)
            EXPECT_GT(db, psnr(want.frames[size_t(f - 1)], got.frames[size_t(f)]) + 3)
                << "picture " << f << " is closer to the picture before it";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, EndToEnd,
    ::testing::Values(
        Case{"mpeg2_interlaced_to_mpeg2_intra", Kind::Mpeg2, true, "MPEG2", "I only", kPal, false, Check::Mpeg2, 30},
        Case{"h264_to_mpeg2_long_gop", Kind::H264, false, "MPEG2", "Single Pass Closed GOP", k576p25, false,
            Check::Mpeg2, 30},
        Case{"tiff_to_mpeg2_intra_interlaced", Kind::Tiff, false, "MPEG2", "I only", kPal, false, Check::Mpeg2, 30},
        Case{"prores_to_uncomp8", Kind::ProRes, false, "UNCOMP", "I only", k576p25, false, Check::Uyvy, 38},
        Case{"h264_interlaced_to_uncomp8", Kind::H264, true, "UNCOMP", "I only", kPal, false, Check::Uyvy, 38},
        Case{"tiff_to_uncomp10", Kind::Tiff, false, "UNCOMP", "I only", k576p25, true, Check::V210, 38},
        Case{"mpeg2_to_jp2k_dcinema", Kind::Mpeg2, false, "JP2K FOR DCINEMA", "I only", k2K24p, false,
            Check::Jpeg2000, 30},
        Case{"field_jpeg2000_to_jpeg2000", Kind::FieldJpeg2000, true, "JPEG 2000", "I only", k1080i50, false,
            Check::Jpeg2000Fields, 30},
        Case{"h264_to_jpeg2000_for_qrt", Kind::H264, false, "JPEG 2000 FOR QRT", "I only", k576p25, false,
            Check::Jpeg2000, 30},
        Case{"field_jpeg2000_to_mpeg2_intra", Kind::FieldJpeg2000, true, "MPEG2", "I only", k1080i50, false,
            Check::Mpeg2, 30}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Codecs whose output depends on nothing but the pictures: the same bytes
// whether one, two or eight workers share the job.
class SameBytes : public EndToEnd
{
};

TEST_P(SameBytes, WhateverTheWorkerCount)
{
    if (!workerFactory())
        GTEST_SKIP() << "no workers' factory yet";
    const Case &c = GetParam();
    const Source source = make(c, kWidth, kHeight, kFrames);
    ASSERT_EQ(source.frames, kFrames);
    CSettings *settings = source.movie ? movieLibrary() : nullptr;
    const Encoded one = encode(source, job(c, 1), settings);
    ASSERT_TRUE(one.ok) << one.error.toStdString();
    ASSERT_GE(one.frames.size(), size_t(kFrames));
    for (int processors : {2, 8}) {
        const Encoded many = encode(source, job(c, processors), settings);
        ASSERT_TRUE(many.ok) << processors << ": " << many.error.toStdString();
        ASSERT_EQ(many.frames.size(), one.frames.size()) << processors;
        for (size_t i = 0; i < one.frames.size(); ++i)
            EXPECT_TRUE(many.frames[i] == one.frames[i])
                << processors << " workers, picture " << i << ": "
                << tavrel::test::firstDifference(one.frames[i], many.frames[i]).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Deterministic, SameBytes,
    ::testing::Values(
        Case{"tiff_to_mpeg2_intra", Kind::Tiff, false, "MPEG2", "I only", kPal, false, Check::Mpeg2, 0},
        Case{"mpeg2_to_mpeg2_long_gop", Kind::Mpeg2, true, "MPEG2", "Single Pass Closed GOP", kPal, false,
            Check::Mpeg2, 0},
        Case{"prores_to_uncomp8", Kind::ProRes, false, "UNCOMP", "I only", k576p25, false, Check::Uyvy, 0},
        Case{"tiff_to_uncomp10", Kind::Tiff, false, "UNCOMP", "I only", k576p25, true, Check::V210, 0},
        Case{"field_jpeg2000_to_jpeg2000", Kind::FieldJpeg2000, true, "JPEG 2000", "I only", k1080i50, false,
            Check::Jpeg2000Fields, 0},
        Case{"h264_to_jp2k_dcinema", Kind::H264, false, "JP2K FOR DCINEMA", "I only", k2K24p, false,
            Check::Jpeg2000, 0}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
