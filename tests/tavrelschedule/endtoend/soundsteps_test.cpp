// The sound track files of cinema clips measured from outside against their
// pictures, through the real program: ffprobe's packets (one per edit
// unit), the samples FFmpeg decodes, and where the beeps fall against the
// flashes of the pictures.

#include "checks.h"
#include "harness.h"

#include "clipdb/cdb.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "testutil.h"

#include <QProcess>
#include <QUuid>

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

// Channel 0 of the first sound stream as FFmpeg decodes it, 32-bit.
std::vector<int32_t> firstChannel(const QString &path, int channels)
{
    QByteArray raw;
    QString error;
    if (!tavrel::test::runFfmpeg({ QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                                     QStringLiteral("-f"), QStringLiteral("s32le"), QStringLiteral("-") },
            &raw, &error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    std::vector<int32_t> out;
    const qsizetype frame = qsizetype(channels) * 4;
    for (qsizetype at = 0; at + frame <= raw.size(); at += frame) {
        int32_t v;
        std::memcpy(&v, raw.constData() + at, 4);
        out.push_back(v);
    }
    return out;
}

// Where each beep starts: the first sample of sound after a tenth of a
// second of silence (the beeps start on a peak, so their first sample is
// far from zero).
std::vector<qint64> beepStarts(const std::vector<int32_t> &samples)
{
    std::vector<qint64> out;
    qint64 quiet = 4800;
    for (size_t k = 0; k < samples.size(); ++k) {
        const bool loud = samples[k] > (1 << 28) || samples[k] < -(1 << 28);
        if (loud && quiet >= 4800)
            out.push_back(qint64(k));
        quiet = samples[k] == 0 ? quiet + 1 : 0;
    }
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
    ASSERT_TRUE(x.start());
    std::vector<QString> folders;
    for (const TaskOnDisk &import : imports) {
        ASSERT_TRUE(x.waitFor([&] { return finished(import.report); }, kRunMs));
        ASSERT_TRUE(lastStatusIs(import.report, QStringLiteral("Done"))) << dump(statusLines(import.report));
        ASSERT_TRUE(x.waitForClipListed(import.uuid, kRunMs));
        folders.push_back(expectClipInDatabase(x.db(), import.uuid));
    }
    EXPECT_EQ(x.terminate(), 0);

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

} // namespace

} // namespace soundsteps_test_unit
