// Whole encodes through the real reader and its encoder workers: small
// generated sources of every kind the workers decode, coded to every
// destination codec, then decoded by FFmpeg and measured against the
// source; pictures must come out complete and in frame order, and the
// deterministic codecs byte for byte the same whatever the worker count.

#include "endtoend.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "devices/devvalues.h"
#include "settings/settings.h"
#include "testutil.h"
#include "unit_sim.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace endtoend_test_unit {

using namespace enc3_test;

namespace
{

// Rows of the video standard table.
constexpr int kPal = 0;          // 25 interlaced
constexpr int k1080i50 = 5;      // 25 interlaced
constexpr int k576p25 = 16;      // 25 progressive
constexpr int k2K24p = 33;       // 24 progressive

enum class Kind { Mpeg2, H264, ProRes, Tiff, FieldJpeg2000, Z4Uyvy, Z4Packed10 };

// A Z4 unit holding one clip of uncompressed PAL pictures: the control
// simulator positions it, the data channel simulator serves the block of
// the field it was sent to last. A block is the 512-byte big-endian header
// (sound offset at 28, header length at 32, sound bytes at 36, payload
// length at 38) and the field's lines, 8-bit UYVY or 10-bit packed.
struct Z4Unit {
    tavrel::sim::UnitSim unit;
    tavrel::sim::Z4DataSim data;
    std::vector<QByteArray> fields; // by field number
    ~Z4Unit()
    {
        closeAllLinks();
        closeAllPorts();
        unit.stop();
        data.stop();
    }
};

void putBE32(QByteArray &b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(quint8(v >> (24 - 8 * i)));
}

QByteArray z4Block(const QByteArray &payload)
{
    QByteArray b(512, '\0');
    putBE32(b, 28, 512);
    putBE32(b, 32, 512);
    putBE32(b, 38, quint32(payload.size()));
    return b + payload;
}

// Frames of the pattern as UYVY (8-bit) or v210 (10-bit), then their fields
// as the unit stores them: `frames` must be the clip's pictures of 720 x 576.
Source z4Source(const QString &folder, bool tenBits, int frames)
{
    Source s;
    constexpr int width = 720, height = 576;
    const QByteArray all = [&] {
        QByteArray out;
        QString error;
        EXPECT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-frames:v",
            QString::number(frames), "-c:v", tenBits ? "v210" : "rawvideo", "-pix_fmt",
            tenBits ? "yuv422p10le" : "uyvy422", "-f", "rawvideo", "-"}, &out, &error))
            << error.toStdString();
        return out;
    }();
    const int line = tenBits ? (width + 47) / 48 * 128 : width * 2;
    const int packedLine = tenBits ? width * 10 / 4 : width * 2;
    if (all.size() != qsizetype(line) * height * frames)
        return s;
    auto unit = std::make_shared<Z4Unit>();
    for (int f = 0; f < frames; ++f) {
        const char *picture = all.constData() + qsizetype(f) * line * height;
        for (int field = 0; field < 2; ++field) {
            QByteArray payload(qsizetype(packedLine) * height / 2, '\0');
            for (int y = 0; y < height / 2; ++y) {
                const char *src = picture + qsizetype(2 * y + field) * line;
                char *dst = payload.data() + qsizetype(y) * packedLine;
                if (tenBits)
                    v210ToPacked10(reinterpret_cast<const quint8 *>(src), line, width, 1, packedLine,
                        reinterpret_cast<quint8 *>(dst));
                else
                    std::memcpy(dst, src, size_t(packedLine));
            }
            unit->fields.push_back(z4Block(payload));
        }
    }
    // The frames as decoded by FFmpeg, kept for the reference.
    tavrel::test::writeAll(QDir(folder).filePath(QStringLiteral("z4.raw")), all);

    initPorts();
    tavrel::sim::UnitState state = tavrel::sim::UnitState::forKind(tavrel::sim::UnitKind::Z4);
    tavrel::sim::SimClip c;
    c.id = "CLIP0001";
    c.videoFormat = QByteArray(11, '\0');
    c.videoFormat[0] = char(tenBits ? 1 : 0); // uncompressed 8 or 10 bits
    c.videoFormat[1] = char(kPal);
    c.videoFormat[4] = 1;
    c.videoFormat[5] = 0; // no sound
    c.z4In = 0;
    c.z4Out = 2 * frames - 1;
    c.z4Duration = 2 * frames;
    state.clips.push_back(c);
    state.status[2] = 1; // cue complete
    state.status[4] = 1; // clip loaded
    state.pages[1] = QByteArray("\x05\x06\x01\x07\x08\x09\x0a\x0b", 8);
    unit->unit.state() = state;
    if (!unit->unit.startUdp() || !unit->data.start()) {
        ADD_FAILURE() << "the unit simulators do not start";
        return s;
    }
    Z4Unit *u = unit.get();
    unit->data.setBlockSource([u] {
        const qint64 field = u->unit.lastGoto();
        return field >= 0 && field < qint64(u->fields.size()) ? u->fields[size_t(field)] : QByteArray();
    });
    DeviceLink *link = openLinkByAddress(QStringLiteral("127.0.0.1"), u->unit.port());
    if (!link) {
        ADD_FAILURE() << "no link to the unit simulator";
        return s;
    }
    link->port->replyTimeout = 1000;
    s.type = 2;
    s.input = CMyInputSource(QStringLiteral("CLIP0001"), false, QString());
    s.input.remoteIp = QStringLiteral("127.0.0.1");
    s.input.location = QStringLiteral("CLIP0001");
    std::memcpy(s.input.clip.m_entry.m_media.id83, "CLIP0001", 8);
    s.input.trim.trimIn = 0;
    s.input.trim.trimOut = frames - 1;
    s.input.clip.m_entry.m_media.video_width = width;
    s.input.clip.m_entry.m_media.video_height = height;
    s.dbType = QStringLiteral("Z4_UNCOMPRESSED");
    s.dataPort = unit->data.port();
    s.server = unit;
    s.width = width;
    s.height = height;
    s.frames = frames;
    return s;
}

// The luma of the frames the unit's clip was made from.
Luma z4Luma(const QString &folder, bool tenBits, int frames)
{
    QFile f(QDir(folder).filePath(QStringLiteral("z4.raw")));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    Encoded raw;
    const QByteArray all = f.readAll();
    const qsizetype size = all.size() / frames;
    for (int i = 0; i < frames; ++i)
        raw.frames.push_back(all.mid(qsizetype(i) * size, size));
    return tenBits ? decodeV210(raw, 720, 576) : decodeUyvy(raw, 720, 576);
}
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

// The device JPEG 2000 codings hold Y'CbCr as the picture library makes it
// from R'G'B': full range.
bool deviceCoding(const Case &c)
{
    return c.codec == QLatin1String("JPEG 2000") || c.codec == QLatin1String("JPEG 2000 FOR QRT");
}

Luma fullRange(Luma l)
{
    for (QByteArray &f : l.frames)
        for (char &ch : f)
            ch = char(std::clamp((uint8_t(ch) - 16) * 255 / 219, 0, 255));
    return l;
}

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
        case Kind::Z4Uyvy:
        case Kind::Z4Packed10:
            return z4Source(dir, c.source == Kind::Z4Packed10, frames);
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
        // About three bits a pixel for the small pictures; digital cinema
        // at its usual rate.
        j.megabits = c.codec == QLatin1String("JP2K FOR DCINEMA") ? 250 : 1;
        return j;
    }

    tavrel::test::ScopedUserProfile m_profile;
    QTemporaryDir m_store;
    QTemporaryDir m_dir;
    std::unique_ptr<CSettings> m_settings;
};

TEST_P(EndToEnd, DecodedPicturesMatchTheSourceInOrder)
{
    const Case &c = GetParam();
    const Source source = make(c, kWidth, kHeight, kFrames);
    ASSERT_EQ(source.frames, kFrames);
    const bool unit = source.type == 2;
    Luma want = unit ? z4Luma(m_dir.path(), c.source == Kind::Z4Packed10, kFrames) : sourceLuma(source);
    ASSERT_EQ(int(want.frames.size()), kFrames);

    const Encoded e = encode(source, job(c, 4), source.movie ? movieLibrary() : nullptr);
    ASSERT_TRUE(e.ok) << e.error.toStdString();
    EXPECT_EQ(e.message.toStdString(), "File needs to be encoded");
    ASSERT_EQ(e.pictures().size(), size_t(kFrames));
    for (size_t i = 0; i < e.numbers.size(); ++i)
        EXPECT_EQ(e.numbers[i], int64_t(i)) << "output " << i;

    if (deviceCoding(c))
        want = fullRange(want);
    const Luma got = decoded(c, e, source.width, source.height);
    EXPECT_EQ(got.width, source.width);
    EXPECT_EQ(got.height, source.height);
    ASSERT_EQ(int(got.frames.size()), kFrames);
    // The test pattern moves from picture to picture: a picture out of place
    // falls far below the floor.
    for (int f = 0; f < kFrames; ++f) {
        const double db = psnr(want.frames[size_t(f)], got.frames[size_t(f)]);
        EXPECT_GE(db, c.floor) << "picture " << f;
        if (f > 0) {
            EXPECT_GT(db, psnr(want.frames[size_t(f - 1)], got.frames[size_t(f)]) + 3)
                << "picture " << f << " is closer to the picture before it";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, EndToEnd,
    ::testing::Values(
        Case{"mpeg2_interlaced_to_mpeg2_intra", Kind::Mpeg2, true, "MPEG2", "I only", kPal, false, Check::Mpeg2, 36},
        Case{"h264_to_mpeg2_long_gop", Kind::H264, false, "MPEG2", "Single Pass Closed GOP", k576p25, false,
            Check::Mpeg2, 36},
        Case{"tiff_to_mpeg2_intra_interlaced", Kind::Tiff, false, "MPEG2", "I only", kPal, false, Check::Mpeg2, 36},
        Case{"prores_to_uncomp8", Kind::ProRes, false, "UNCOMP", "I only", k576p25, false, Check::Uyvy, 40},
        Case{"h264_interlaced_to_uncomp8", Kind::H264, true, "UNCOMP", "I only", kPal, false, Check::Uyvy, 40},
        Case{"tiff_to_uncomp10", Kind::Tiff, false, "UNCOMP", "I only", k576p25, true, Check::V210, 40},
        Case{"mpeg2_to_jp2k_dcinema", Kind::Mpeg2, false, "JP2K FOR DCINEMA", "I only", k2K24p, false,
            Check::Jpeg2000, 36},
        Case{"field_jpeg2000_to_jpeg2000", Kind::FieldJpeg2000, true, "JPEG 2000", "I only", k1080i50, false,
            Check::Jpeg2000Fields, 34},
        Case{"h264_to_jpeg2000_for_qrt", Kind::H264, false, "JPEG 2000 FOR QRT", "I only", k576p25, false,
            Check::Jpeg2000, 36},
        Case{"field_jpeg2000_to_mpeg2_intra", Kind::FieldJpeg2000, true, "MPEG2", "I only", k1080i50, false,
            Check::Mpeg2, 36},
        // Unit pictures are stored as they come, only repacked: exact.
        Case{"z4_uyvy_to_uncomp8", Kind::Z4Uyvy, true, "UNCOMP", "I only", kPal, false, Check::Uyvy, 99},
        Case{"z4_packed10_to_uncomp10", Kind::Z4Packed10, true, "UNCOMP", "I only", kPal, true, Check::V210, 99}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Codecs whose output depends on nothing but the pictures: the same bytes
// whether one, two or eight workers share the job. (Long-GOP MPEG-2 is not
// among them: the FFmpeg encoder's slice threads follow the processor
// count, and each slice searches motion on its own.)
class SameBytes : public EndToEnd
{
};

TEST_P(SameBytes, WhateverTheWorkerCount)
{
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
        Case{"mpeg2_to_mpeg2_intra", Kind::Mpeg2, true, "MPEG2", "I only", kPal, false, Check::Mpeg2, 0},
        Case{"prores_to_uncomp8", Kind::ProRes, false, "UNCOMP", "I only", k576p25, false, Check::Uyvy, 0},
        Case{"tiff_to_uncomp10", Kind::Tiff, false, "UNCOMP", "I only", k576p25, true, Check::V210, 0},
        Case{"field_jpeg2000_to_jpeg2000", Kind::FieldJpeg2000, true, "JPEG 2000", "I only", k1080i50, false,
            Check::Jpeg2000Fields, 0},
        Case{"h264_to_jp2k_dcinema", Kind::H264, false, "JP2K FOR DCINEMA", "I only", k2K24p, false,
            Check::Jpeg2000, 0},
        Case{"z4_packed10_to_uncomp10", Kind::Z4Packed10, true, "UNCOMP", "I only", kPal, true, Check::V210, 0}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace

} // namespace endtoend_test_unit
