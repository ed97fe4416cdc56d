// Korvel MPEG-2 profiles kept in profile files, imported into the program's
// Korvel database. A CHROMA a user may have set to 0, 1, 2 or a text: the
// program codes and prepares the pictures in one chroma format, 4:2:2 for 2
// and the profile's 4:2:0 for every other value, and the clip's description
// says that format. Leading and trailing frames: a profile that would only
// re-wrap the source's pictures cannot add them, and the report says so.

#include "checks.h"
#include "harness.h"
#include "media.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "settings/profile.h"
#include "settings/settings.h"
#include "testutil.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace korvelprofiles_test_unit {

namespace {

using namespace e2e;

// The program's own database made a Korvel one before it first opens it.
bool makeKorvelDatabase(const Executor &x)
{
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    return writer.writeDbTypeXml(x.db() + QStringLiteral("/DB_type.xml"), QStringLiteral("Korvel"));
}

// An import of `source` as clip "Clip<number>" under the Korvel profile
// `profile`, its task written by the task writer and read back; no file (and
// a gtest failure) when either fails.
TaskOnDisk korvelImport(const Executor &x, const QString &source, const QString &profile, size_t number)
{
    QString error;
    const TaskOnDisk t = readTask(writeImportTask(x, source, profile, QStringLiteral("Clip%1").arg(number),
        QUuid::createUuid().toString(QUuid::WithoutBraces), SourceKind::File, &error, QStringLiteral("Korvel")));
    EXPECT_FALSE(t.file.isEmpty()) << error.toStdString();
    return t;
}

// A 720x576 25p H.264 movie of a moving colour picture (`pattern`, a lavfi
// source), coded without loss, with stereo PCM: a Korvel profile codes it
// again at its own size.
QString movie(const QString &path, const QString &pattern)
{
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("%1=size=720x576:rate=25:duration=0.4").arg(pattern), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000:duration=0.4"),
        QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
        QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
        QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-qp"), QStringLiteral("0"), path });
    return ok ? path : QString();
}

// The Korvel factory profile saved as the user profile `name`, its CHROMA
// element then edited by hand to `chroma`; `stereo` makes it a 3D profile
// pairing "_L" and "_R" files side by side.
bool writeProfile(const QString &name, const QByteArray &chroma, bool stereo)
{
    QString type = QStringLiteral("Korvel"), codec = QStringLiteral("MPEG2");
    CProfile profile(type, codec);
    profile.m_name = name;
    if (stereo) {
        profile.m_useIdentifiers = true;
        profile.m_dual3dMethod = 0;
        profile.m_leftIdentifier = QStringLiteral("_L");
        profile.m_rightIdentifier = QStringLiteral("_R");
        profile.m_korvelMode = 0;
    }
    const QString folder = globalSettings().profilesFolder();
    if (!profile.save(folder))
        return false;
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".pro");
    QByteArray bytes = tavrel::test::readAll(file);
    if (bytes.count("<CHROMA>1</CHROMA>") != 1)
        return false;
    bytes.replace("<CHROMA>1</CHROMA>", "<CHROMA>" + chroma + "</CHROMA>");
    return tavrel::test::writeAll(file, bytes);
}

struct Case {
    const char *name;
    QByteArray chroma; // the element's text
    bool stereo;
    const char *pixelFormat; // what ffprobe says of the clip's pictures
    int described;           // the clip description's CHROMA
};

// Each clip is Done with pictures in the chroma format its description
// gives; decoded by FFmpeg, their colour planes are the source's (42 to 47
// dB; the planes of one format coded as the other's fall to 17 to 22 dB).
// A 3D clip holds each eye squeezed into its half.
TEST(ProfileChroma, PicturesAreCodedInTheFormatTheClipDescribes)
{
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(makeKorvelDatabase(x));
    const QString source = movie(x.root() + QStringLiteral("/Colours.mov"), QStringLiteral("testsrc2"));
    const QString eyes[2] = { movie(x.root() + QStringLiteral("/Film_L.mov"), QStringLiteral("testsrc2")),
        movie(x.root() + QStringLiteral("/Film_R.mov"), QStringLiteral("testsrc")) };
    ASSERT_FALSE(source.isEmpty());
    ASSERT_FALSE(eyes[0].isEmpty());
    ASSERT_FALSE(eyes[1].isEmpty());

    const Case cases[] = {
        { "CHROMA 0", "0", false, "yuv420p", 1 },
        { "CHROMA 1", "1", false, "yuv420p", 1 },
        { "CHROMA 2", "2", false, "yuv422p", 2 },
        { "CHROMA abc", "abc", false, "yuv420p", 1 },
        { "CHROMA 0 3D", "0", true, "yuv420p", 1 },
    };
    std::vector<TaskOnDisk> tasks;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.name);
        ASSERT_TRUE(writeProfile(name, c.chroma, c.stereo));
        tasks.push_back(korvelImport(x, c.stereo ? eyes[0] : source, name, tasks.size() + 1));
        ASSERT_FALSE(tasks.back().file.isEmpty());
    }
    ASSERT_TRUE(runUntilFinished(x, tasks));

    for (size_t i = 0; i < tasks.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const QString folder = expectDoneClip(x.db(), tasks[i]);
        ASSERT_FALSE(folder.isEmpty());
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, folder));
        const QString video = folder + QLatin1Char('/') + clip.m_entry.m_media.video_path;
        EXPECT_EQ(probe(video, { QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name,width,height,pix_fmt"),
                                 QStringLiteral("-of"), QStringLiteral("default=nw=1") })
                      .toStdString(),
            "codec_name=mpeg2video\nwidth=720\nheight=576\npix_fmt=" + std::string(c.pixelFormat));
        EXPECT_TRUE(tavrel::test::readAll(folder + QStringLiteral("/content.dbc"))
                        .contains("<CHROMA>" + QByteArray::number(c.described) + "</CHROMA>"));

        // Compared in the source's 4:2:0; each half of a 3D picture against
        // its eye squeezed to half its width.
        struct Part {
            QString file, clipCrop, sourceScale;
        };
        std::vector<Part> parts;
        if (c.stereo) {
            parts.push_back({ eyes[0], QStringLiteral("crop=360:576:0:0,"), QStringLiteral("scale=360:576:flags=area,") });
            parts.push_back({ eyes[1], QStringLiteral("crop=360:576:360:0,"), QStringLiteral("scale=360:576:flags=area,") });
        } else {
            parts.push_back({ source, QString(), QString() });
        }
        for (const Part &part : parts) {
            SCOPED_TRACE(part.file.toStdString());
            const std::vector<QMap<QString, double>> pictures = planePsnr({ QStringLiteral("-i"), video,
                QStringLiteral("-i"), part.file }, QStringLiteral("[0:v]%1format=yuv420p[a];[1:v]%2format=yuv420p[b]")
                    .arg(part.clipCrop, part.sourceScale));
            ASSERT_EQ(pictures.size(), size_t(10));
            for (size_t n = 0; n < pictures.size(); ++n) {
                EXPECT_GT(pictures[n].value(QStringLiteral("y")), 36.0) << "picture " << n;
                EXPECT_GT(pictures[n].value(QStringLiteral("u")), 36.0) << "picture " << n;
                EXPECT_GT(pictures[n].value(QStringLiteral("v")), 36.0) << "picture " << n;
            }
        }
    }
}


struct LeaderCase {
    const char *name;
    int rule;                    // RULE of the profile
    const char *status, *report; // the report's last line
    int frames;                  // of the clip, when Done
};

// A 576p25 MPEG-2 stream of 10 pictures under Korvel profiles with a
// second of leading and of trailing black: with "Only encode to mpeg2 if
// needed" its pictures would be re-wrapped, and the run fails saying what
// the frames need; with "Encode all files" the clip holds 25 + 10 + 25
// pictures.
TEST(LeadingTrailingFrames, NeedAProfileThatEncodesThePictures)
{
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(makeKorvelDatabase(x));
    const QString source = transportStream(x.root() + QStringLiteral("/Feature.ts"), 10, QStringLiteral("720x576"),
        QStringLiteral("25"));
    ASSERT_FALSE(source.isEmpty());

    const LeaderCase cases[] = {
        { "Leader rewrapped", 0, "Failed", "Error: Leading and trailing frames need a profile that encodes the pictures.",
            0 },
        { "Leader encoded", 1, "Done", nullptr, 60 },
    };
    std::vector<TaskOnDisk> tasks;
    for (const LeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        QString type = QStringLiteral("Korvel"), codec = QStringLiteral("MPEG2");
        CProfile profile(type, codec);
        profile.m_name = QLatin1String(c.name);
        profile.m_rule = c.rule;
        profile.m_leadingTrailingDuration = 1;
        profile.m_leadingTrailingFramePos = 0;
        profile.m_leadingTrailingFrameType = 0;
        ASSERT_TRUE(profile.save(globalSettings().profilesFolder()));
        tasks.push_back(korvelImport(x, source, profile.m_name, tasks.size() + 1));
        ASSERT_FALSE(tasks.back().file.isEmpty());
    }
    ASSERT_TRUE(runUntilFinished(x, tasks));

    for (size_t i = 0; i < tasks.size(); ++i) {
        const LeaderCase &c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<Status> lines = statusLines(tasks[i].report);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().status.toStdString(), std::string(c.status)) << dump(lines);
        if (c.report) {
            EXPECT_EQ(lines.back().report.toStdString(), std::string(c.report)) << dump(lines);
            continue;
        }
        const QString folder = expectClipInDatabase(x.db(), tasks[i].uuid);
        ASSERT_FALSE(folder.isEmpty());
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, folder));
        EXPECT_EQ(decodedFrames(folder + QLatin1Char('/') + clip.m_entry.m_media.video_path, false), c.frames);
    }
}

} // namespace

} // namespace korvelprofiles_test_unit
