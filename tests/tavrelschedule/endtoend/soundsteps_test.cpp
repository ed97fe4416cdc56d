// The sound track files of cinema clips measured from outside against their
// pictures, through the real program: ffprobe's packets (one per edit
// unit), the samples FFmpeg decodes, where the beeps fall against the
// flashes of the pictures, and the count the task's log tells.

#include "checks.h"
#include "harness.h"

#include "clipdb/cdb.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "testutil.h"

#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace soundsteps_test_unit {

namespace {

using namespace e2e;

// The sizes of the packets ffprobe reads from the sound track file, one
// per edit unit of a frame-wrapped track.
std::vector<int> packetSizes(const QString &mxf)
{
    std::vector<int> out;
    const QByteArray text = probe(mxf, { QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                                           QStringLiteral("-show_entries"), QStringLiteral("packet=size"),
                                           QStringLiteral("-of"), QStringLiteral("csv=p=0") });
    for (const QByteArray &line : text.split('\n'))
        if (!line.trimmed().isEmpty())
            out.push_back(line.trimmed().toInt());
    return out;
}

// The edit units, by number, whose packet is not of `bytes`.
std::vector<int> unitsNotOf(const std::vector<int> &sizes, int bytes)
{
    std::vector<int> out;
    for (size_t n = 0; n < sizes.size(); ++n)
        if (sizes[n] != bytes)
            out.push_back(int(n));
    return out;
}

// The pictures FFmpeg decodes that are white (the flashes), by number.
std::vector<int> flashes(const QString &path, int *pictures)
{
    QByteArray raw;
    QString error;
    if (!tavrel::test::runFfmpeg({ QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                                     QStringLiteral("-vf"), QStringLiteral("scale=8:8,format=gray"),
                                     QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-") },
            &raw, &error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    std::vector<int> out;
    *pictures = int(raw.size() / 64);
    for (int n = 0; n < *pictures; ++n) {
        int sum = 0;
        for (int i = 0; i < 64; ++i)
            sum += quint8(raw[n * 64 + i]);
        if (sum / 64 > 128)
            out.push_back(n);
    }
    return out;
}

// A film of `seconds` at 24 pictures a second: black, with a white picture
// at the start of every second and a 1 kHz beep of a tenth of a second
// starting on it, on both channels, for `soundSeconds`; H.264 with 16-bit
// PCM in a QuickTime movie, as cameras and editors deliver it.
QString flashAndBeepFilm(const QString &path, const QString &seconds, const QString &soundSeconds)
{
    const QString beep = QStringLiteral("if(lt(mod(t,1),0.1),0.5*cos(2*PI*1000*t),0)");
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=c=black:s=1920x1080:r=24:d=%1,drawbox=c=white:t=fill:enable='not(mod(n,24))'")
            .arg(seconds),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("aevalsrc='%1|%1':s=48000:d=%2").arg(beep, soundSeconds), QStringLiteral("-c:a"),
        QStringLiteral("pcm_s16le"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
        QStringLiteral("yuv420p"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"),
        QStringLiteral("24"), QStringLiteral("-bf"), QStringLiteral("0"), path });
    return ok ? path : QString();
}

// A profile saved into the program's profiles folder as the transfer
// program's profile pane adds one: the factory H.264 cinema profile with
// "Import 24/30/60 fps files as 23.98/29.97/59.94 fps files" ticked.
bool addNtscPlaybackProfile(const QString &name)
{
    CProfileManager profiles;
    if (!profiles.load(globalSettings().profilesFolder(), QStringLiteral("DCP/PLX")))
        return false;
    const CProfile *factory = profiles.findProfile(QStringLiteral("Default H264"));
    if (!factory)
        return false;
    CProfile profile = *factory;
    profile.m_name = name;
    profile.m_isDefault = false;
    profile.m_importIntegerRatesAsNtsc = true;
    return profiles.saveProfile(profile, true);
}

// The clip of `uuid` once the program has listed it, with its description.
bool listedClip(Executor &x, const QString &uuid, QString &folder, KrvMedia &media)
{
    if (!x.waitForClipListed(uuid, kRunMs))
        return false;
    folder = expectClipInDatabase(x.db(), uuid);
    myCDB clip;
    if (folder.isEmpty() || !clip.loadFolder(4, folder))
        return false;
    media = clip.m_entry.m_media;
    return true;
}

// 24 fps films imported into a cinema database with the profile that plays
// integer rates at the NTSC rate: the clip runs at 24000/1001, and its
// sound must run with it, 2002 samples of 48 kHz in every edit unit (as a
// 23.976 source gets), the silence that makes up a sound ending early
// included, every beep on its flash from the first to the last.
TEST(SoundOfFilmAtNtscRate, EditUnitsOf2002SamplesKeepEachBeepOnItsFlash)
{
    struct Case {
        const char *name, *sound;
    };
    const Case cases[] = {
        { "sound as long as the pictures", "2.5" },
        { "sound ending before the pictures", "2.2" },
    };
    Executor x;
    ASSERT_TRUE(x.init());
    const QString profile = QStringLiteral("Film at 23.976");
    ASSERT_TRUE(addNtscPlaybackProfile(profile));
    std::vector<TaskOnDisk> imports;
    for (const Case &c : cases) {
        const QString title = QStringLiteral("Film%1").arg(imports.size() + 1);
        const QString film = flashAndBeepFilm(
            x.root() + QLatin1Char('/') + title + QStringLiteral(".mov"), QStringLiteral("2.5"), QLatin1String(c.sound));
        ASSERT_FALSE(film.isEmpty());
        QString error;
        imports.push_back(readTask(writeImportTask(x, film, profile, title,
            QUuid::createUuid().toString(QUuid::WithoutBraces), SourceKind::File, &error)));
        ASSERT_FALSE(imports.back().file.isEmpty()) << error.toStdString();
        EXPECT_TRUE(tavrel::test::readAll(imports.back().file).contains("<IMPORT_24_30_60_AT_2398_2997_5994>"))
            << "the task carries the option";
    }
    const std::vector<QString> folders = clipsOfImports(x, imports);
    ASSERT_EQ(folders.size(), imports.size());

    for (size_t i = 0; i < imports.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, folders[i]));
        const KrvMedia &m = clip.m_entry.m_media;
        const QString video = folders[i] + QLatin1Char('/') + m.video_path;
        const QString sound = folders[i] + QLatin1Char('/') + m.audio_path;
        EXPECT_EQ(probe(video, { QStringLiteral("-show_entries"), QStringLiteral("stream=r_frame_rate"),
                                   QStringLiteral("-of"), QStringLiteral("csv=p=0") })
                      .toStdString(),
            "24000/1001");
        int pictures = 0;
        const std::vector<int> flash = flashes(video, &pictures);
        ASSERT_EQ(pictures, 60);
        ASSERT_EQ(flash, std::vector<int>({ 0, 24, 48 }));

        // Stereo 24-bit: 6 bytes a sample.
        const std::vector<int> units = packetSizes(sound);
        EXPECT_EQ(int(units.size()), pictures);
        EXPECT_EQ(unitsNotOf(units, 2002 * 6), std::vector<int>()) << "edit units of other lengths";
        const std::vector<int32_t> samples = firstChannel(sound, 2);
        EXPECT_EQ(qint64(samples.size()), qint64(pictures) * 2002) << "the sound as long as the pictures";

        const std::vector<qint64> beeps = beepStarts(samples);
        ASSERT_EQ(beeps.size(), flash.size());
        for (size_t j = 0; j < beeps.size(); ++j)
            EXPECT_EQ(beeps[j], qint64(flash[j]) * 2002) << "beep " << j << " starts off its flash";
    }
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

// A WAV of `samples` sample frames at `rate` and `channels` tones, one a
// channel, each starting on a peak (so that its first sample sounds).
QString toneWav(const QString &path, int channels, int rate, qint64 samples)
{
    QStringList tones;
    for (int c = 0; c < channels; ++c)
        tones << QStringLiteral("0.4*cos(2*PI*%1*t)").arg(300 + 100 * c);
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("aevalsrc='%1':s=%2").arg(tones.join(QLatin1Char('|'))).arg(rate), QStringLiteral("-af"),
        QStringLiteral("atrim=end_sample=%1").arg(samples), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
        path });
    return ok ? path : QString();
}

// The first number of the log's stop warning; -1 when it has none.
int stopCount(const QString &log, int pictures)
{
    const QRegularExpression re(QStringLiteral(
        "Warning : Stop audio dub\\. (-?\\d+) audio frames have been written\\. \\(Number of video frame : %1\\)")
                                    .arg(pictures));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(tavrel::test::readAll(log)));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// WAVs dubbed onto a 48-picture clip at 24 fps, ending before its pictures
// with no end silence asked for: the sound track holds one edit unit for
// each started edit unit of the WAV and not one more, its last unit still
// sounds, and the log's count of written frames is the edit units' count.
TEST(DubbedSoundEnd, NoSilentEditUnitAfterTheSound)
{
    struct Case {
        const char *name;
        int channels, rate;
        qint64 samples;
        int units;
    };
    const Case cases[] = {
        { "48k stereo ending on an edit unit", 2, 48000, 48000, 24 },
        { "48k eight channels ending on an edit unit", 8, 48000, 72000, 36 },
        { "48k stereo ending just before an edit unit", 2, 48000, 47999, 24 },
        { "48k stereo ending just after an edit unit", 2, 48000, 48001, 25 },
        { "44.1k stereo ending on an edit unit", 2, 44100, 44100, 24 },
        { "44.1k stereo ending just before an edit unit", 2, 44100, 44090, 24 },
        { "44.1k stereo ending just after an edit unit", 2, 44100, 44110, 25 },
    };
    Executor x;
    ASSERT_TRUE(x.init());
    const QString film =
        flashAndBeepFilm(x.root() + QStringLiteral("/Reel.mov"), QStringLiteral("2"), QStringLiteral("2"));
    ASSERT_FALSE(film.isEmpty());
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    const TaskOnDisk import = readTask(
        writeImportTask(x, film, QStringLiteral("Default H264"), QStringLiteral("Reel"), uuid, SourceKind::File, &error));
    ASSERT_FALSE(import.file.isEmpty()) << error.toStdString();
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor([&] { return finished(import.report); }, kRunMs));
    ASSERT_TRUE(lastStatusIs(import.report, QStringLiteral("Done"))) << dump(statusLines(import.report));
    QString folder;
    KrvMedia m;
    ASSERT_TRUE(listedClip(x, uuid, folder, m));
    ASSERT_EQ(m.video_frames + 1, 48);

    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString wav =
            toneWav(x.root() + QStringLiteral("/dub%1.wav").arg(++n), c.channels, c.rate, c.samples);
        ASSERT_FALSE(wav.isEmpty());
        const TaskOnDisk dub = readTask(writeAudioDubTask(x, folder, wav, &error));
        ASSERT_FALSE(dub.file.isEmpty()) << error.toStdString();
        ASSERT_TRUE(x.waitFor([&] { return finished(dub.report); }, kRunMs)) << dump(statusLines(dub.report));
        // Done with the stop warning.
        ASSERT_TRUE(lastStatusIs(dub.report, QStringLiteral("Done "))) << dump(statusLines(dub.report));
        // The next dub reads the clip once the program has let it go.
        ASSERT_TRUE(x.waitFor(
            [&] {
                myCDB clip;
                return clip.loadFolder(4, folder) && !(clip.m_entry.m_media.audio_uuid == m.audio_uuid);
            },
            kRunMs));
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, folder));
        m = clip.m_entry.m_media;
        const QString sound = folder + QLatin1Char('/') + m.audio_path;

        const std::vector<int> units = packetSizes(sound);
        EXPECT_EQ(int(units.size()), c.units);
        EXPECT_EQ(unitsNotOf(units, 2000 * c.channels * 3), std::vector<int>()) << "edit units of other lengths";
        const std::vector<int32_t> samples = firstChannel(sound, c.channels);
        EXPECT_EQ(qint64(samples.size()), qint64(c.units) * 2000);
        // The last edit unit of the file carries the end of the tone.
        bool sounds = false;
        for (qint64 k = std::max<qint64>(0, qint64(units.size()) - 1) * 2000; k < qint64(samples.size()); ++k)
            sounds = sounds || samples[size_t(k)] != 0;
        EXPECT_TRUE(sounds) << "the last edit unit is silent";
        EXPECT_EQ(m.audio_frames + 1, c.units);
        EXPECT_EQ(stopCount(dub.log, 48), c.units) << tavrel::test::readAll(dub.log).toStdString();
    }
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

} // namespace

} // namespace soundsteps_test_unit
