// Interlaced sources imported into a Korvel database by the real program:
// the clip stays interlaced, and the field the source shows first in time
// is the field the clip plays first. FFmpeg judges it field by field: each
// field of the clip against the source's field of the same time.

#include "checks.h"
#include "harness.h"

#include "settings/profile.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "testutil.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace fieldorder_test_unit {

namespace {

using namespace e2e;

struct Source {
    const char *name;
    const char *file;
    const char *size;
    const char *fieldRate;
    bool bottomFirst; // the bottom field is the first in time
    // The pictures' format as they are woven: the colour lines of each field
    // stay its own when the coding keeps as many of them.
    const char *weave;
    QStringList video; // FFmpeg's coding of the pictures and the sound
    const char *profile; // the Korvel profile
    int chroma; // the profile's CHROMA: 1 4:2:0, 2 4:2:2
    // The clip's colour lines are those of the source's fields (no chroma
    // line mixes both fields on the way), so they are judged too.
    bool colour;
    const char *standard; // of the clip
    int frames;
};

// Each field a picture of its own time: a white bar that moves 72 columns
// a field over blue, the hue of all turned by 120 degrees a field, woven two
// fields to a frame in the order of the case.
QString makeSource(const QString &folder, const Source &s)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(s.file);
    const QString height = QString::fromLatin1(s.size).section(QLatin1Char('x'), 1);
    const QString pictures
        = QStringLiteral("color=0x4060a0:size=%1:rate=%2[bg];color=white:size=48x%3:rate=%2[bar];"
                         "[bg][bar]overlay=x='mod(n*72,672)':y=0,hue=h=n*120")
              .arg(QLatin1String(s.size), QLatin1String(s.fieldRate), height);
    QStringList args { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), pictures,
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=48000"), QStringLiteral("-vf"),
        QStringLiteral("format=%1,tinterlace=%2")
            .arg(QLatin1String(s.weave),
                s.bottomFirst ? QStringLiteral("interleave_bottom") : QStringLiteral("interleave_top")),
        QStringLiteral("-ac"), QStringLiteral("2") };
    args << s.video << QStringLiteral("-frames:v") << QString::number(s.frames)
         << QStringLiteral("-shortest") << path;
    return tavrel::test::ffmpegOrFail(args) ? path : QString();
}

// The lowest PSNR over the pictures of field `clipField` of the clip
// against field `sourceField` of the source, both decoded by FFmpeg and
// brought to `format`; per plane (Y, U, V; only Y for "gray"), with the
// number of pictures compared.
struct FieldPsnr {
    double y = 0, u = 0, v = 0;
    int pictures = 0;
};

FieldPsnr fieldPsnr(const QString &clip, const char *clipField, const QString &source,
    const char *sourceField, const char *format)
{
    const QString graph
        = QStringLiteral("[0:v]field=%1,format=%3,setsar=1[a];[1:v]field=%2,format=%3,setsar=1[b];"
                         "[a][b]psnr=stats_file=-")
              .arg(QLatin1String(clipField), QLatin1String(sourceField), QLatin1String(format));
    QByteArray out;
    QString error;
    FieldPsnr r;
    if (!tavrel::test::runFfmpeg(
            { QStringLiteral("-i"), clip, QStringLiteral("-i"), source, QStringLiteral("-filter_complex"),
                graph, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") },
            &out, &error)) {
        ADD_FAILURE() << error.toStdString();
        return r;
    }
    const auto value
        = [](const QString &text) { return text == QLatin1String("inf") ? 1000.0 : text.toDouble(); };
    r.y = r.u = r.v = std::numeric_limits<double>::max();
    static const QRegularExpression re(QStringLiteral("psnr_y:(\\S+)(?: psnr_u:(\\S+) psnr_v:(\\S+))?"));
    for (const QByteArray &line : out.split('\n')) {
        const auto m = re.match(QString::fromLatin1(line));
        if (!m.hasMatch())
            continue;
        ++r.pictures;
        r.y = std::min(r.y, value(m.captured(1)));
        if (m.hasCaptured(2)) {
            r.u = std::min(r.u, value(m.captured(2)));
            r.v = std::min(r.v, value(m.captured(3)));
        }
    }
    return r;
}

// The interlace flags of every picture FFmpeg decodes, "interlaced,top
// first" a line.
QStringList pictureFlags(const QString &path)
{
    QStringList lines = QString::fromLatin1(
        probe(path,
            { QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                QStringLiteral("frame=interlaced_frame,top_field_first"), QStringLiteral("-of"),
                QStringLiteral("csv=p=0") }))
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Side data of a picture follows its flags.
    for (QString &line : lines)
        line = line.section(QLatin1Char(','), 0, 1);
    return lines;
}

QString streamValue(const QString &path, const char *entry)
{
    return QString::fromLatin1(
        probe(path,
            { QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                QStringLiteral("stream=%1").arg(QLatin1String(entry)), QStringLiteral("-of"),
                QStringLiteral("csv=p=0") }))
        .section(QLatin1Char(','), 0, 0);
}

// The clip description's video standard, by the name of its row.
QString clipStandard(const QString &folder)
{
    const QString text
        = QString::fromLatin1(tavrel::test::readAll(folder + QStringLiteral("/content.dbc")));
    static const QRegularExpression re(QStringLiteral("<STANDARD>\\s*(-?\\d+)\\s*</STANDARD>"));
    const auto m = re.match(text);
    return m.hasMatch() ? videoStandardRowName(m.captured(1).toInt()) : QString();
}

QString writeTask(
    const Executor &x, const Source &s, const QString &source, const QString &uuid, QString &error)
{
    CProfileManager profiles;
    profiles.load(globalSettings().profilesFolder(), QStringLiteral("Korvel"));
    const CProfile *found = profiles.findProfile(QLatin1String(s.profile));
    if (!found) {
        error = QStringLiteral("no profile ") + QLatin1String(s.profile);
        return QString();
    }
    CProfile profile = *found;
    profile.m_chroma = s.chroma;
    return writeImportTask(
        x, QStringLiteral("Korvel"), profile, source, QLatin1String(s.name), uuid, &error);
}

const QStringList kDv420 { QStringLiteral("-c:v"), QStringLiteral("dvvideo"), QStringLiteral("-pix_fmt"),
    QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le") };
const QStringList kDv411 { QStringLiteral("-c:v"), QStringLiteral("dvvideo"), QStringLiteral("-pix_fmt"),
    QStringLiteral("yuv411p"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le") };
const QStringList kUyvy { QStringLiteral("-c:v"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
    QStringLiteral("uyvy422"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le") };
const QStringList kMpeg2 { QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-flags"),
    QStringLiteral("+ildct+ilme"), QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-g"),
    QStringLiteral("12"), QStringLiteral("-c:a"), QStringLiteral("mp2") };

// DV is read by FFmpeg in either container; the uncompressed movies by the
// movie library.
const Source kSources[] = {
    { "PalDvAviBottomFirst", "paldv.avi", "720x576", "50", true, "yuv420p", kDv420, "Default 25", 1, true,
        "PAL", 10 },
    { "NtscDvMovBottomFirst", "ntscdv.mov", "720x480", "60000/1001", true, "yuv422p", kDv411,
        "Default 29.97", 1, false, "NTSC", 12 },
    { "NtscDvMovBottomFirst422", "ntscdv422.mov", "720x480", "60000/1001", true, "yuv422p", kDv411,
        "Default 29.97", 2, true, "NTSC", 12 },
    { "NtscMovieBottomFirst", "ntsc2vuy.mov", "720x480", "60000/1001", true, "yuv422p", kUyvy,
        "Default 29.97", 2, true, "NTSC", 8 },
    { "PalMovieTopFirst", "pal2vuy.mov", "720x576", "50", false, "yuv422p", kUyvy, "Default 25", 2, true,
        "PAL", 8 },
    { "PalMpeg2TopFirst", "palmpeg2.mpg", "720x576", "50", false, "yuv420p", kMpeg2, "Default 25", 1,
        true, "PAL", 10 },
};

class FieldOrder : public ::testing::TestWithParam<Source>
{
};

TEST_P(FieldOrder, EachFieldOfTheClipIsTheSourceFieldOfItsTime)
{
    const Source &s = GetParam();
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(useDatabaseType(x, QStringLiteral("Korvel")));
    // The task writer reads movies through the movie library, loaded once
    // as TavrelTransfer loads it.
    if (!globalSettings().hasQuickTime())
        globalSettings().loadQuickTimeLibrary(binDir() + QStringLiteral("/libVlmQt.so"));
    ASSERT_TRUE(globalSettings().hasQuickTime());

    const QString source = makeSource(x.root(), s);
    ASSERT_FALSE(source.isEmpty());
    // The case: interlaced pictures in the order asked for, whose two fields
    // show different pictures.
    const QStringList sourceFlags = pictureFlags(source);
    ASSERT_EQ(sourceFlags.size(), s.frames);
    ASSERT_EQ(sourceFlags.first().toStdString(), std::string(s.bottomFirst ? "1,0" : "1,1"));
    ASSERT_LT(fieldPsnr(source, "top", source, "bottom", "gray").y, 15.0);

    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    const TaskOnDisk task = readTask(writeTask(x, s, source, uuid, error));
    ASSERT_FALSE(task.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor([&] { return finished(task.report); }, kRunMs));
    expectProgressThenDone(statusLines(task.report), "Done");
    ASSERT_TRUE(x.waitForClipListed(uuid, kRunMs));
    const QString folder = expectClipInDatabase(x.db(), uuid);
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(clipStandard(folder).toStdString(), std::string(s.standard));
    const QString essence = onlyFile(folder, QStringLiteral("*.m2v"));
    ASSERT_FALSE(essence.isEmpty());

    // Interlaced, top field first, in every picture.
    EXPECT_EQ(streamValue(essence, "field_order").toStdString(), std::string("tt"));
    const QStringList flags = pictureFlags(essence);
    EXPECT_EQ(flags.size(), s.frames);
    for (const QString &f : flags)
        EXPECT_EQ(f.toStdString(), std::string("1,1"));

    // The clip plays its top field first: that is the source's first field
    // in time, its bottom field the source's second.
    const char *first = s.bottomFirst ? "bottom" : "top";
    const char *second = s.bottomFirst ? "top" : "bottom";
    const char *format = !s.colour ? "gray" : s.chroma == 2 ? "yuv422p" : "yuv420p";
    const FieldPsnr early = fieldPsnr(essence, "top", source, first, format);
    const FieldPsnr late = fieldPsnr(essence, "bottom", source, second, format);
    EXPECT_EQ(early.pictures, s.frames);
    EXPECT_EQ(late.pictures, s.frames);
    EXPECT_GT(early.y, 30.0) << "first field against the source's field " << first;
    EXPECT_GT(late.y, 30.0) << "second field against the source's field " << second;
    if (s.colour) {
        EXPECT_GT(std::min(early.u, early.v), 30.0) << "colour of the first field";
        EXPECT_GT(std::min(late.u, late.v), 30.0) << "colour of the second field";
    }
    EXPECT_TRUE(x.sanitizerReports().isEmpty()) << x.sanitizerReports().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sources, FieldOrder, ::testing::ValuesIn(kSources),
    [](const testing::TestParamInfo<Source> &info) { return std::string(info.param.name); });

} // namespace

} // namespace fieldorder_test_unit
