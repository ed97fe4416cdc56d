// Interlaced sources imported into a Korvel database by the real program:
// the clip stays interlaced, and the field the source shows first in time
// is the field the clip plays first. FFmpeg judges it field by field: each
// field of the clip against the source's field of the same time.

#include "checks.h"
#include "harness.h"

#include "clipdb/cdb.h"

#include "settings/profile.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "testutil.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// An interlaced source of `s`: `pictures` (a lavfi graph of pictures at the
// field rate, one a field) woven two fields to a frame in the order of the
// case, with a tone.
QString weaveSource(const QString &folder, const Source &s, const QString &pictures)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(s.file);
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

// Each field a picture of its own time: a white bar that moves 72 columns
// a field over blue, the hue of all turned by 120 degrees a field.
QString makeSource(const QString &folder, const Source &s)
{
    const QString height = QString::fromLatin1(s.size).section(QLatin1Char('x'), 1);
    return weaveSource(folder, s,
        QStringLiteral("color=0x4060a0:size=%1:rate=%2[bg];color=white:size=48x%3:rate=%2[bar];"
                       "[bg][bar]overlay=x='mod(n*72,672)':y=0,hue=h=n*120")
            .arg(QLatin1String(s.size), QLatin1String(s.fieldRate), height));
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

// Interlaced pictures in AVI, which tells nothing of the fields: the coding
// says it in each picture.
QStringList aviCoding(const char *codec, bool bottomFirst)
{
    QStringList args { QStringLiteral("-c:v"), QLatin1String(codec), QStringLiteral("-flags"),
        QStringLiteral("+ildct+ilme") };
    if (QLatin1String(codec) == QLatin1String("libx264"))
        args << QStringLiteral("-x264opts") << QLatin1String(bottomFirst ? "bff=1" : "tff=1")
             << QStringLiteral("-preset") << QStringLiteral("ultrafast") << QStringLiteral("-qp")
             << QStringLiteral("4");
    else
        args << QStringLiteral("-top") << QLatin1String(bottomFirst ? "0" : "1") << QStringLiteral("-q:v")
             << QStringLiteral("2");
    return args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-c:a")
                << QStringLiteral("pcm_s16le");
}

// DV is read by FFmpeg in either container; the uncompressed movies by the
// movie library.
const Source kSources[] = {
    { "PalDvAviBottomFirst", "paldv.avi", "720x576", "50", true, "yuv420p", kDv420, "Default 25", 1, true,
        "PAL", 10 },
    { "NtscDvMovBottomFirst", "ntscdv.mov", "720x480", "60000/1001", true, "yuv422p", kDv411,
        "Default 29.97", 1, true, "NTSC", 12 },
    { "NtscDvMovBottomFirst422", "ntscdv422.mov", "720x480", "60000/1001", true, "yuv422p", kDv411,
        "Default 29.97", 2, true, "NTSC", 12 },
    { "NtscMovieBottomFirst", "ntsc2vuy.mov", "720x480", "60000/1001", true, "yuv422p", kUyvy,
        "Default 29.97", 2, true, "NTSC", 8 },
    { "PalMovieTopFirst", "pal2vuy.mov", "720x576", "50", false, "yuv422p", kUyvy, "Default 25", 2, true,
        "PAL", 8 },
    { "PalMpeg2TopFirst", "palmpeg2.mpg", "720x576", "50", false, "yuv420p", kMpeg2, "Default 25", 1,
        true, "PAL", 10 },
    { "PalMpeg4AviTopFirst", "palmpeg4top.avi", "720x576", "50", false, "yuv420p", aviCoding("mpeg4", false),
        "Default 25", 1, true, "PAL", 10 },
    { "PalMpeg4AviBottomFirst", "palmpeg4bottom.avi", "720x576", "50", true, "yuv420p",
        aviCoding("mpeg4", true), "Default 25", 1, true, "PAL", 10 },
    { "PalMpeg2AviTopFirst", "palmpeg2top.avi", "720x576", "50", false, "yuv420p",
        aviCoding("mpeg2video", false), "Default 25", 1, true, "PAL", 10 },
    { "PalH264AviTopFirst", "palh264top.avi", "720x576", "50", false, "yuv420p", aviCoding("libx264", false),
        "Default 25", 1, true, "PAL", 10 },
    { "PalH264AviBottomFirst", "palh264bottom.avi", "720x576", "50", true, "yuv420p",
        aviCoding("libx264", true), "Default 25", 1, true, "PAL", 10 },
};

// The program's work root with a Korvel database; the task writer reads
// movies through the movie library, loaded once as TavrelTransfer loads it.
bool prepareKorvel(Executor &x)
{
    if (!x.init() || !useDatabaseType(x, QStringLiteral("Korvel")))
        return false;
    if (!globalSettings().hasQuickTime())
        globalSettings().loadQuickTimeLibrary(binDir() + QStringLiteral("/libVlmQt.so"));
    return globalSettings().hasQuickTime();
}

class FieldOrder : public ::testing::TestWithParam<Source>
{
};

TEST_P(FieldOrder, EachFieldOfTheClipIsTheSourceFieldOfItsTime)
{
    const Source &s = GetParam();
    Executor x;
    ASSERT_TRUE(prepareKorvel(x));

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

// Each field of an interlaced source in a flat colour of its own, top
// Cb 200 / Cr 80 (luma 100) and bottom Cb 56 / Cr 180 (luma 152), woven from
// pictures made at the field rate in the order of the case. Both colours
// are inside RGB, so that a movie rendered in RGB keeps them.
QString makeFlatSource(const QString &folder, const Source &s)
{
    // The field woven first in time is the top one, unless bottom first.
    const char *first = s.bottomFirst ? "1" : "0";
    return weaveSource(folder, s,
        QStringLiteral("color=gray:size=%1:rate=%2,format=yuv444p,"
                       "geq=lum='if(eq(mod(N,2),%3),100,152)':cb='if(eq(mod(N,2),%3),200,56)':"
                       "cr='if(eq(mod(N,2),%3),80,180)'")
            .arg(QLatin1String(s.size), QLatin1String(s.fieldRate), QLatin1String(first)));
}

// The mean Cb and Cr of each picture of one field, in 8 bits, as FFmpeg's
// signalstats measures them.
std::vector<std::pair<double, double>> fieldColours(const QString &path, const char *field)
{
    QByteArray out;
    QString error;
    std::vector<std::pair<double, double>> r;
    if (!tavrel::test::runFfmpeg({ QStringLiteral("-i"), path, QStringLiteral("-vf"),
                                     QStringLiteral("field=%1,format=yuv444p,signalstats,metadata=mode=print:file=-")
                                         .arg(QLatin1String(field)),
                                     QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("null"),
                                     QStringLiteral("-") },
            &out, &error)) {
        ADD_FAILURE() << error.toStdString();
        return r;
    }
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("lavfi.signalstats.UAVG="))
            r.push_back({ line.mid(23).toDouble(), -1 });
        else if (line.startsWith("lavfi.signalstats.VAVG=") && !r.empty())
            r.back().second = line.mid(23).toDouble();
    }
    return r;
}

// Interlaced H.264 of a chroma format and field order, with its sound.
QStringList h264Fields(const char *pixelFormat, bool bottomFirst, const char *sound)
{
    return { QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QLatin1String(pixelFormat),
        QStringLiteral("-flags"), QStringLiteral("+ildct+ilme"), QStringLiteral("-x264opts"),
        QLatin1String(bottomFirst ? "bff=1" : "tff=1"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
        QStringLiteral("-qp"), QStringLiteral("4"), QStringLiteral("-c:a"), QLatin1String(sound) };
}
const QStringList kProRes422 { QStringLiteral("-c:v"), QStringLiteral("prores_ks"), QStringLiteral("-profile:v"),
    QStringLiteral("2"), QStringLiteral("-flags"), QStringLiteral("+ildct"), QStringLiteral("-pix_fmt"),
    QStringLiteral("yuv422p10le"), QStringLiteral("-c:a"),
    QStringLiteral("pcm_s16le") };

// Interlaced masters in the chroma formats they are delivered in, into a
// Korvel clip of 4:2:0 (and one of 4:2:2): each field of the clip keeps the
// colour of the source's field of its time. Resampled as one frame, each
// colour line mixes both fields (Cb 128 / Cr 130 in both).
TEST(FieldColour, EachFieldOfTheClipKeepsItsSourceFieldsColour)
{
    const Source cases[] = {
        { "1080i H.264 4:2:2 top first (movie)", "hd422top.mov", "1920x1080", "60000/1001", false, "yuv422p",
            h264Fields("yuv422p", false, "pcm_s16le"), "Default 29.97", 1, true, "", 6 },
        { "1080i H.264 4:2:2 bottom first (MPEG-4 file)", "hd422bottom.mp4", "1920x1080", "60000/1001", true,
            "yuv422p", h264Fields("yuv422p", true, "aac"), "Default 29.97", 1, true, "", 6 },
        { "480i ProRes 422 bottom first", "prores480.mov", "720x480", "60000/1001", true, "yuv422p", kProRes422,
            "Default 29.97", 1, true, "", 6 },
        { "480i DV 4:1:1 bottom first", "ntscdv411.avi", "720x480", "60000/1001", true, "yuv422p", kDv411,
            "Default 29.97", 1, true, "", 6 },
        { "1080i H.264 4:2:0 top first into 4:2:2", "hd420top.mov", "1920x1080", "60000/1001", false, "yuv420p",
            h264Fields("yuv420p", false, "pcm_s16le"), "Default 29.97", 2, true, "", 6 },
    };
    Executor x;
    ASSERT_TRUE(prepareKorvel(x));

    std::vector<TaskOnDisk> tasks;
    std::vector<QString> sources;
    for (const Source &c : cases) {
        SCOPED_TRACE(c.name);
        sources.push_back(makeFlatSource(x.root(), c));
        ASSERT_FALSE(sources.back().isEmpty());
        QString error;
        tasks.push_back(readTask(
            writeTask(x, c, sources.back(), QUuid::createUuid().toString(QUuid::WithoutBraces), error)));
        ASSERT_FALSE(tasks.back().file.isEmpty()) << error.toStdString();
    }
    ASSERT_TRUE(runUntilFinished(x, tasks));

    for (size_t i = 0; i < tasks.size(); ++i) {
        const Source &c = cases[i];
        SCOPED_TRACE(c.name);
        const QString folder = expectDoneClip(x.db(), tasks[i]);
        ASSERT_FALSE(folder.isEmpty());
        const QString essence = onlyFile(folder, QStringLiteral("*.m2v"));
        ASSERT_FALSE(essence.isEmpty());
        EXPECT_EQ(streamValue(essence, "field_order").toStdString(), std::string("tt"));
        EXPECT_EQ(streamValue(essence, "pix_fmt").toStdString(), std::string(c.chroma == 2 ? "yuv422p" : "yuv420p"));

        // The clip's top field is the source's first in time.
        const char *sourceField[2] = { c.bottomFirst ? "bottom" : "top", c.bottomFirst ? "top" : "bottom" };
        const char *clipField[2] = { "top", "bottom" };
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(clipField[f]);
            const auto want = fieldColours(sources[i], sourceField[f]);
            const auto got = fieldColours(essence, clipField[f]);
            ASSERT_EQ(want.size(), size_t(c.frames));
            ASSERT_EQ(got.size(), size_t(c.frames));
            // The source is what the case says: its fields far apart.
            const bool topFirst = !c.bottomFirst;
            const bool sourceTop = (f == 0) == topFirst;
            EXPECT_NEAR(want[0].first, sourceTop ? 200 : 56, 4);
            EXPECT_NEAR(want[0].second, sourceTop ? 80 : 180, 4);
            for (size_t n = 0; n < got.size(); ++n) {
                EXPECT_NEAR(got[n].first, want[n].first, 5) << "Cb of picture " << n;
                EXPECT_NEAR(got[n].second, want[n].second, 5) << "Cr of picture " << n;
            }
        }
    }
}

// A row of FFmpeg's luma of each picture of one field (or of each picture,
// without `field`), brought to `width` columns (each column the mean of its
// area), after `filters`.
std::vector<QByteArray> fieldRows(const QString &path, const char *field, const QString &filters, int width)
{
    QByteArray out;
    QString error;
    std::vector<QByteArray> rows;
    if (!tavrel::test::runFfmpeg({ QStringLiteral("-i"), path, QStringLiteral("-vf"),
                                     QStringLiteral("%1%2scale=%3:1:flags=area,format=gray")
                                         .arg(field ? QStringLiteral("field=%1,").arg(QLatin1String(field))
                                                    : QString(),
                                             filters)
                                         .arg(width),
                                     QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                     QStringLiteral("-") },
            &out, &error)) {
        ADD_FAILURE() << error.toStdString();
        return rows;
    }
    for (qsizetype at = 0; at + width <= out.size(); at += width)
        rows.push_back(out.mid(at, width));
    return rows;
}

// The middle column of the white bar in a row (the columns brighter than
// halfway between the blue ground and white); -1 when none is.
double barCentre(const QByteArray &row)
{
    double sum = 0;
    int count = 0;
    for (int x = 0; x < row.size(); ++x)
        if (uint8_t(row[x]) > 165) {
            sum += x;
            ++count;
        }
    return count ? sum / count : -1;
}

// A scaled import: the source, the database and profile it goes to, the
// size the profile asks for (0: the planned one), the clip's standard and
// how its pictures are coded.
struct ScaleCase {
    Source source;
    const char *dbType;
    int resizeWidth, resizeHeight; // a "User defined" size, or 0
    int cropTop; // rows the "User defined" size loses at the top and bottom
    bool movie; // read through the movie library
    const char *standard;
    const char *coded; // ffprobe's "width,height" of the clip's pictures
    bool codedFields; // each field a picture of its own, the top one first
};

// Masters, bottom field first with a bar that moves 72 columns a field,
// scaled to 1080 interlaced: each field of the clip shows the bar where the
// source's field of its time has it, and not where the other field has it.
// Scaled as one frame, both fields hold a mix of the two moments. PAL DV
// into a 1920 x 1080 "50i" cinema clip goes through FFmpeg's scaler; an
// NTSC ProRes movie into a QRT clip of 1920 x 1080 is read through the
// movie library and scaled by the picture library, and coded a field a
// JPEG 2000 codestream.
const ScaleCase kScaleCases[] = {
    { { "PalDvAviBottomFirst", "paldv.avi", "720x576", "50", true, "yuv420p", kDv420, "Default MPEG2", 1, true,
          "", 8 },
        "DCP/PLX", 0, 0, 0, false, "1080 50i", "1920,1080", false },
    { { "NtscProResMovBottomFirst", "ntscprores.mov", "720x480", "60000/1001", true, "yuv422p", kProRes422,
          "Default QRT JP2K", 2, true, "", 8 },
        "QRT", 1920, 1080, 0, true, "1080 59.94i", "1920,540", true },
    // Scaled a line taller and cropped by one line at each side: an odd
    // row off the top would make each field of the clip the other one.
    { { "NtscProResMovOddCrop", "ntscprores.mov", "720x480", "60000/1001", true, "yuv422p", kProRes422,
          "Default QRT JP2K", 2, true, "", 8 },
        "QRT", 1920, 1082, 1, true, "1080 59.94i", "1920,540", true },
};

void scaleAndJudge(const ScaleCase &c)
{
    const Source &s = c.source;
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(useDatabaseType(x, QLatin1String(c.dbType)));
    if (c.movie) {
        if (!globalSettings().hasQuickTime())
            globalSettings().loadQuickTimeLibrary(binDir() + QStringLiteral("/libVlmQt.so"));
        ASSERT_TRUE(globalSettings().hasQuickTime());
    }
    const QString source = makeSource(x.root(), s);
    ASSERT_FALSE(source.isEmpty());
    CProfileManager profiles;
    profiles.load(globalSettings().profilesFolder(), QLatin1String(c.dbType));
    const CProfile *found = profiles.findProfile(QLatin1String(s.profile));
    ASSERT_NE(found, nullptr) << s.profile;
    CProfile profile = *found;
    if (c.resizeWidth > 0) {
        profile.m_scaling = QStringLiteral("User defined");
        profile.m_resizeWidth = c.resizeWidth;
        profile.m_resizeHeight = c.resizeHeight;
        profile.m_crop.top = c.cropTop;
    }
    QString error;
    const TaskOnDisk task = readTask(writeImportTask(x, QLatin1String(c.dbType), profile, source,
        QStringLiteral("Scaled"), QUuid::createUuid().toString(QUuid::WithoutBraces), &error));
    ASSERT_FALSE(task.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(runUntilFinished(x, { task }));
    const QString folder = expectDoneClip(x.db(), task);
    ASSERT_FALSE(folder.isEmpty());
    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, folder));
    const QString video = folder + QLatin1Char('/') + clip.m_entry.m_media.video_path;
    EXPECT_EQ(clipStandard(folder).toStdString(), std::string(c.standard));
    EXPECT_EQ(probe(video, { QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                               QStringLiteral("stream=width,height"), QStringLiteral("-of"), QStringLiteral("csv=p=0") })
                  .left(int(std::strlen(c.coded)))
                  .toStdString(),
        std::string(c.coded));

    // The picture's columns within the black pillars, from the first field.
    const std::vector<QByteArray> wide = fieldRows(video, c.codedFields ? nullptr : "top", QString(), 1920);
    ASSERT_FALSE(wide.empty());
    int left = 0, right = 1919;
    while (left < right && uint8_t(wide[0][left]) < 40)
        ++left;
    while (right > left && uint8_t(wide[0][right]) < 40)
        --right;
    ASSERT_GT(right - left, 1000);
    const QString active = QStringLiteral("crop=%1:ih:%2:0,").arg(right - left + 1).arg(left);

    // The clip plays its top field first: the source's first in time.
    const char *sourceField[2] = { s.bottomFirst ? "bottom" : "top", s.bottomFirst ? "top" : "bottom" };
    const char *clipField[2] = { "top", "bottom" };
    std::vector<QByteArray> want[2], got[2];
    const std::vector<QByteArray> pictures =
        c.codedFields ? fieldRows(video, nullptr, active, 720) : std::vector<QByteArray>();
    for (int f = 0; f < 2; ++f) {
        want[f] = fieldRows(source, sourceField[f], QString(), 720);
        if (c.codedFields) {
            for (size_t n = size_t(f); n < pictures.size(); n += 2)
                got[f].push_back(pictures[n]);
        } else {
            got[f] = fieldRows(video, clipField[f], active, 720);
        }
        ASSERT_EQ(want[f].size(), size_t(s.frames));
        ASSERT_EQ(got[f].size(), size_t(s.frames));
    }
    for (int n = 0; n < s.frames; ++n) {
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(testing::Message() << "picture " << n << ", " << clipField[f] << " field");
            const double at = barCentre(want[f][n]);
            const double other = barCentre(want[1 - f][n]);
            ASSERT_GE(at, 0);
            ASSERT_GE(other, 0);
            ASSERT_GT(std::abs(at - other), 60.0); // the two moments apart
            EXPECT_NEAR(barCentre(got[f][n]), at, 12.0);
            // No trace of the other moment's bar.
            EXPECT_LT(uint8_t(got[f][n][int(other)]), 150) << "bar of the other field at " << other;
            EXPECT_GT(uint8_t(got[f][n][int(at)]), 200) << "bar at " << at;
        }
    }
    EXPECT_TRUE(x.sanitizerReports().isEmpty()) << x.sanitizerReports().toStdString();
}

TEST(FieldScale, EachFieldOfTheScaledClipIsTheSourceFieldOfItsTime)
{
    for (const ScaleCase &c : kScaleCases) {
        SCOPED_TRACE(c.source.name);
        scaleAndJudge(c);
    }
}

} // namespace

} // namespace fieldorder_test_unit
