// QuickTime movies as masters are delivered, imported by the real program
// with the movie library loaded beside it: pictures larger than the clip's,
// a second, smaller picture track listed after or before the main one, and
// pixels that are not square. Each clip is Done at the size and rate the
// check plans, and FFmpeg finds in every picture the source's main track as
// it is displayed, scaled to the clip.

#include "checks.h"
#include "harness.h"

#include "clipdb/cdb.h"
#include "settings/settings.h"
#include "testutil.h"

#include <QDomDocument>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace moviepictures_test_unit
{

namespace
{

    using namespace e2e;

    enum class SecondTrack { None, After, Before };

    struct Master {
        const char *name;
        const char *codec; // "libx264" (4:2:0, with PCM) or "prores_ks" (4:2:2 10-bit)
        int width, height; // coded
        const char *rate;
        int frames;
        const char *sar; // set on the pictures ("4/3"), or null for square pixels
        int wideHeader; // > 0: the track header says this width (the display's)
        SecondTrack second; // a 320x180 track of other pictures
        const char *profile;
        const char *clip; // ffprobe of the clip's pictures: "width,height,pixel aspect,rate"
    };

    // The main track: a moving colour picture; the second: another pattern, so
    // its pictures cannot pass for the main track's. The second track is
    // disabled, as editors leave a proxy or a reference track.
    QString makeMaster(const QString &folder, const Master &m)
    {
        const QString path = folder + QLatin1Char('/') + QLatin1String(m.name) + QStringLiteral(".mov");
        const QStringList parts = QString::fromLatin1(m.rate).split(QLatin1Char('/'));
        const double fps
            = parts.size() == 2 ? parts[0].toDouble() / parts[1].toDouble() : parts[0].toDouble();
        const QString seconds = QString::number(m.frames / fps + 0.001, 'f', 4);
        // Each picture source makes exactly the pictures asked for: FFmpeg's
        // picture limit would end the file when the first picture track has
        // its pictures, before the other track has all of its own.
        const QString pictureSeconds = QString::number((m.frames - 0.5) / fps, 'f', 4);
        const QStringList main { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
                .arg(m.width)
                .arg(m.height)
                .arg(QLatin1String(m.rate), pictureSeconds) };
        const QStringList small { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("smptebars=size=320x180:rate=%1:duration=%2").arg(QLatin1String(m.rate), pictureSeconds) };
        const QStringList sound { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds) };
        QStringList args;
        QString mainLabel = QStringLiteral("0:v");
        if (m.second == SecondTrack::Before) {
            args << small << main << sound << QStringLiteral("-map") << QStringLiteral("0:v")
                 << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-map")
                 << QStringLiteral("2:a") << QStringLiteral("-disposition:v:0") << QStringLiteral("0")
                 << QStringLiteral("-disposition:v:1") << QStringLiteral("default");
        } else if (m.second == SecondTrack::After) {
            args << main << small << sound << QStringLiteral("-map") << QStringLiteral("0:v")
                 << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-map")
                 << QStringLiteral("2:a") << QStringLiteral("-disposition:v:0") << QStringLiteral("default")
                 << QStringLiteral("-disposition:v:1") << QStringLiteral("0");
        } else {
            args << main << sound;
        }
        if (m.sar)
            args << QStringLiteral("-vf") << QStringLiteral("setsar=%1").arg(QLatin1String(m.sar));
        const bool prores = QLatin1String(m.codec) == QLatin1String("prores_ks");
        args << QStringLiteral("-c:v") << QLatin1String(m.codec) << QStringLiteral("-pix_fmt")
             << QLatin1String(prores ? "yuv422p10le" : "yuv420p");
        if (!prores)
            args << QStringLiteral("-preset") << QStringLiteral("ultrafast") << QStringLiteral("-qp")
                 << QStringLiteral("4");
        args << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-c:a")
             << QStringLiteral("pcm_s16le") << path;
        if (!tavrel::test::ffmpegOrFail(args))
            return QString();
        if (m.wideHeader > 0 && !tavrel::test::widenMovieTrackHeader(path, m.width, m.wideHeader)) {
            ADD_FAILURE() << "no track header of width " << m.width << " in " << path.toStdString();
            return QString();
        }
        return path;
    }

    // The main track's stream in the master, for FFmpeg.
    QString mainStream(const Master &m)
    {
        return m.second == SecondTrack::Before ? QStringLiteral("1:v:1") : QStringLiteral("1:v:0");
    }

    // The picture stream the task names: "index WxH num:den" from its fields,
    // and its description.
    struct TaskPictures {
        QString fields, description;
    };
    TaskPictures taskPictures(const QString &taskFile)
    {
        QDomDocument doc;
        if (!doc.setContent(tavrel::test::readAll(taskFile)))
            return {};
        const QDomNodeList streams = doc.elementsByTagName(QStringLiteral("STREAM"));
        for (int i = 0; i < streams.size(); ++i) {
            const QDomElement e = streams.at(i).toElement();
            const auto field
                = [&](const char *name) { return e.firstChildElement(QLatin1String(name)).text(); };
            if (field("TYPE") != QLatin1String("Video"))
                continue;
            return { QStringLiteral("%1 %2x%3 %4:%5")
                         .arg(field("INDEX"), field("WIDTH"), field("HEIGHT"), field("PIXEL_RATIO_NUM"),
                             field("PIXEL_RATIO_DEN")),
                field("DESC") };
        }
        return {};
    }

    // The masters imported by one program into its database of `dbType`: every
    // task Done with a clip of `frames` pictures at the planned size and rate,
    // each picture the master's main track as displayed (its pixel aspect
    // applied), scaled to the clip's active picture.
    void importAndCheck(const QString &dbType, const std::vector<Master> &masters)
    {
        Executor x;
        ASSERT_TRUE(x.init());
        ASSERT_TRUE(useDatabaseType(x, dbType));
        // The task writer reads movies through the movie library, loaded once
        // as TavrelTransfer loads it.
        if (!globalSettings().hasQuickTime())
            globalSettings().loadQuickTimeLibrary(binDir() + QStringLiteral("/libVlmQt.so"));
        ASSERT_TRUE(globalSettings().hasQuickTime());

        std::vector<QString> sources;
        std::vector<TaskOnDisk> tasks;
        for (const Master &m : masters) {
            SCOPED_TRACE(m.name);
            sources.push_back(makeMaster(x.root(), m));
            ASSERT_FALSE(sources.back().isEmpty());
            if (m.second != SecondTrack::None) {
                // The case: the main track is the enabled one, the other not.
                const QByteArray enabled = probe(sources.back(),
                    { QStringLiteral("-select_streams"), QStringLiteral("v"), QStringLiteral("-show_entries"),
                        QStringLiteral("stream=width:stream_disposition=default"), QStringLiteral("-of"),
                        QStringLiteral("csv=p=0") });
                const QByteArray mainTrack = QByteArray::number(m.width) + ",1";
                ASSERT_EQ(enabled.toStdString(),
                    (m.second == SecondTrack::After ? mainTrack + "\n320,0" : "320,0\n" + mainTrack)
                        .toStdString());
            }
            QString error;
            tasks.push_back(
                readTask(writeImportTask(x, sources.back(), QLatin1String(m.profile), QLatin1String(m.name),
                    QUuid::createUuid().toString(QUuid::WithoutBraces), SourceKind::File, &error, dbType)));
            ASSERT_FALSE(tasks.back().file.isEmpty()) << error.toStdString();
            // The task names the main track, at its size and pixel aspect.
            const QString sar
                = QString::fromLatin1(m.sar ? m.sar : "1/1").replace(QLatin1Char('/'), QLatin1Char(':'));
            const TaskPictures named = taskPictures(tasks.back().file);
            EXPECT_EQ(named.fields.toStdString(),
                QStringLiteral("%1 %2x%3 %4")
                    .arg(m.second == SecondTrack::Before ? 1 : 0)
                    .arg(m.width)
                    .arg(m.height)
                    .arg(sar)
                    .toStdString());
            EXPECT_TRUE(named.description.contains(
                QStringLiteral(" %1x%2 PAR %3 ").arg(m.width).arg(m.height).arg(sar)))
                << named.description.toStdString();
        }
        ASSERT_TRUE(runUntilFinished(x, tasks));

        for (size_t i = 0; i < masters.size(); ++i) {
            const Master &m = masters[i];
            SCOPED_TRACE(m.name);
            // Cinema and QRT clips hold JPEG 2000 unless an H.264 profile codes them.
            const bool jpeg2000 = dbType != QLatin1String("Korvel")
                && !QLatin1String(m.profile).contains(QLatin1String("H264"));
            const std::vector<Status> lines = statusLines(tasks[i].report);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().status.toStdString(), std::string("Done")) << dump(lines);
            if (lines.back().status != QLatin1String("Done"))
                continue;
            const QString folder = expectClipInDatabase(x.db(), tasks[i].uuid);
            ASSERT_FALSE(folder.isEmpty());
            myCDB clip;
            ASSERT_TRUE(clip.loadFolder(4, folder));
            const QString video = folder + QLatin1Char('/') + clip.m_entry.m_media.video_path;
            const QString pictures = clipPictures(video);
            EXPECT_EQ(pictures.toStdString(), std::string(m.clip));
            const QStringList fields = pictures.split(QLatin1Char(','));
            ASSERT_EQ(fields.size(), 4);
            const int width = fields[0].toInt();
            const int height = fields[1].toInt();
            const QStringList clipSar = fields[2].split(QLatin1Char(':'));
            ASSERT_GT(width, 0);
            ASSERT_GT(height, 0);
            ASSERT_EQ(clipSar.size(), 2);

            // The clip as displayed (its pixel aspect applied) against the
            // master as displayed, fitted to the clip's height and centred.
            const auto even = [](double v) { return int(std::lround(v / 2)) * 2; };
            const QStringList sar = QString::fromLatin1(m.sar ? m.sar : "1/1").split(QLatin1Char('/'));
            const int displayed = even(double(width) * clipSar[0].toInt() / std::max(clipSar[1].toInt(), 1));
            const int shown = even(double(m.width) * sar[0].toInt() / sar[1].toInt() * height / m.height);
            const int active = std::min(shown, displayed);
            QStringList inputs;
            if (jpeg2000)
                inputs << QStringLiteral("-c:v") << QStringLiteral("libopenjpeg");
            inputs << QStringLiteral("-i") << video << QStringLiteral("-i")
                   << QFileInfo(sources[i]).absoluteFilePath();
            // Korvel and H.264 pictures are compared plane by plane; QRT
            // codestreams hold full-range Y'CbCr 4:2:2, compared so; cinema
            // ones X'Y'Z', in grey.
            const bool qrt = jpeg2000 && dbType == QLatin1String("QRT");
            const QString format = qrt ? QStringLiteral("yuv422p")
                : jpeg2000             ? QStringLiteral("gray")
                                       : QStringLiteral("yuv420p");
            const QString range = qrt ? QStringLiteral(":out_range=full") : QString();
            const std::vector<QMap<QString, double>> psnr = planePsnr(inputs,
                QStringLiteral("[0:v:0]scale=%1:%2:flags=area,setsar=1,crop=%3:%2:%4:0,format=%5[a];"
                               "[%6]scale=%3:%2:flags=area%7,setsar=1,format=%5[b]")
                    .arg(displayed)
                    .arg(height)
                    .arg(active)
                    .arg((displayed - active) / 2)
                    .arg(format, mainStream(m), range));
            if (dbType == QLatin1String("DCP/PLX")) {
                // The composition's screen: the master's displayed aspect.
                const QByteArray cpl = tavrel::test::readAll(onlyFile(folder, QStringLiteral("CPL_*.xml")));
                const QString aspect = QString::number(double(shown) / height, 'f', 2);
                EXPECT_TRUE(cpl.contains("<ScreenAspectRatio>" + aspect.toLatin1() + "</ScreenAspectRatio>"))
                    << aspect.toStdString() << "\n"
                    << cpl.toStdString();
            }
            ASSERT_EQ(psnr.size(), size_t(m.frames));
            for (size_t n = 0; n < psnr.size(); ++n) {
                EXPECT_GT(psnr[n].value(QStringLiteral("y")), 30.0) << "picture " << n;
                if (format != QLatin1String("gray")) {
                    EXPECT_GT(psnr[n].value(QStringLiteral("u")), 30.0) << "picture " << n;
                    EXPECT_GT(psnr[n].value(QStringLiteral("v")), 30.0) << "picture " << n;
                }
            }
        }
    }

} // namespace

// Korvel: HD and UHD masters scaled down to the planned format, movies with
// a second, smaller picture track, and anamorphic ones filling 16:9.
TEST(MoviePictures, IntoKorvel)
{
    importAndCheck(QStringLiteral("Korvel"),
        {
            { "H264Pcm1080p50", "libx264", 1920, 1080, "50", 10, nullptr, 0, SecondTrack::None, "Default 25",
                "1280,720,1:1,50/1" },
            { "ProRes1080p5994", "prores_ks", 1920, 1080, "60000/1001", 10, nullptr, 0, SecondTrack::None,
                "Default 29.97", "1280,720,1:1,60000/1001" },
            { "ProRes1080p50PostProd", "prores_ks", 1920, 1080, "50", 10, nullptr, 0, SecondTrack::None,
                "Post prod. 25", "1280,720,1:1,50/1" },
            { "H264Uhd25", "libx264", 3840, 2160, "25", 25, nullptr, 0, SecondTrack::None, "Default 25",
                "1920,1080,1:1,25/1" },
            { "SmallTrackAfter", "libx264", 1920, 1080, "25", 10, nullptr, 0, SecondTrack::After,
                "Default 25", "1920,1080,1:1,25/1" },
            { "SmallTrackBefore", "libx264", 1920, 1080, "25", 10, nullptr, 0, SecondTrack::Before,
                "Default 25", "1920,1080,1:1,25/1" },
            { "Hdv1440Pasp", "libx264", 1440, 1080, "25", 10, "4/3", 0, SecondTrack::None, "Default 25",
                "1440,1080,4:3,25/1" },
            { "Hdv1440PaspWideHeader", "prores_ks", 1440, 1080, "25", 10, "4/3", 1920, SecondTrack::None,
                "Default 25", "1440,1080,4:3,25/1" },
            { "Dvcpro1280Pasp", "libx264", 1280, 1080, "25", 10, "3/2", 0, SecondTrack::None, "Default 25",
                "1280,1080,3:2,25/1" },
        });
}

// QRT: an HD master scaled down to the planned format.
TEST(MoviePictures, IntoQrt)
{
    importAndCheck(QStringLiteral("QRT"),
        {
            { "H264Pcm1080p50", "libx264", 1920, 1080, "50", 10, nullptr, 0, SecondTrack::None,
                "Default QRT JP2K", "1280,720,1:1,50/1" },
        });
}

// Cinema: the main track's pictures and size whatever other picture track
// the movie holds; anamorphic masters resampled to square pixels; an HD
// H.264 movie scaled up and coded again in H.264, every picture of it.
TEST(MoviePictures, IntoCinema)
{
    importAndCheck(QStringLiteral("DCP/PLX"),
        {
            { "SmallTrackAfter", "libx264", 1920, 1080, "24", 10, nullptr, 0, SecondTrack::After,
                "Default JP2K 250Mbps", "1920,1080,1:1,24/1" },
            { "SmallTrackBefore", "prores_ks", 1920, 1080, "24", 10, nullptr, 0, SecondTrack::Before,
                "Default JP2K 250Mbps", "1920,1080,1:1,24/1" },
            { "Hdv1440PaspWideHeader", "libx264", 1440, 1080, "24", 10, "4/3", 1920, SecondTrack::None,
                "Default JP2K 250Mbps", "1920,1080,1:1,24/1" },
            { "Dvcpro1280Pasp", "prores_ks", 1280, 1080, "24", 10, "3/2", 0, SecondTrack::None,
                "Default JP2K 250Mbps", "1920,1080,1:1,24/1" },
            { "H264Pcm720p24", "libx264", 1280, 720, "24", 12, nullptr, 0, SecondTrack::None, "Default H264",
                "1920,1080,1:1,24/1" },
        });
}

} // namespace moviepictures_test_unit
