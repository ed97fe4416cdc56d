// QuickTime movies whose edit lists play part of their media, cut it, or
// start a track late, imported by the real program with the movie library
// loaded from its folder: the clip must hold what the movie plays, at the
// media's own rate. Judged from outside: the pictures FFmpeg decodes from
// the clip (each source picture carries its number in a row of blocks), the
// rate the clip's files declare, and where each beep of the sound lands.

#include "checks.h"
#include "harness.h"

#include "clipdb/cdb.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "settings/utils.h"
#include "movieedits.h"
#include "testutil.h"

#include <QRegularExpression>
#include <QUuid>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

namespace editlists_test_unit {

namespace {

using namespace e2e;

// A film as cameras and editors deliver it: H.264 pictures, black with a
// white upper half at the start of every second, each carrying its own
// number in eight blocks across its lower part (white for a set bit, least
// bit left), one key picture only (so a stream-copy trim keeps the media
// from its start); 16-bit stereo PCM with a 1 kHz beep of a tenth of a
// second at `beepAt` seconds and every second after, starting on a peak.
QString film(const QString &path, const QString &size, int fps, double seconds, double soundSeconds, double beepAt)
{
    QString pictures = QStringLiteral("color=c=black:s=%1:r=%2:d=%3,"
                                      "drawbox=x=0:y=0:w=iw:h=ih/2:c=white:t=fill:enable='not(mod(n,%2))'")
                           .arg(size)
                           .arg(fps)
                           .arg(seconds);
    for (int bit = 0; bit < 8; ++bit)
        pictures += QStringLiteral(",drawbox=x=%1*iw/8:y=ih*3/5:w=iw/8:h=ih/4:c=white:t=fill:"
                                   "enable='mod(floor(n/%2),2)'")
                        .arg(bit)
                        .arg(1 << bit);
    const QString beep = QStringLiteral("if(gte(t,%1)*lt(mod(t-%1,1),0.1),0.5*cos(2*PI*1000*(t-%1)),0)").arg(beepAt);
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        pictures, QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("aevalsrc='%1|%1':s=48000:d=%2").arg(beep).arg(soundSeconds), QStringLiteral("-c:a"),
        QStringLiteral("pcm_s16le"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
        QStringLiteral("yuv420p"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"),
        QStringLiteral("1000"), QStringLiteral("-bf"), QStringLiteral("0"), path });
    return ok ? path : QString();
}

// The numbers the pictures of a clip carry, and which are flashes, as
// FFmpeg decodes them: each picture at 32 x 16 in grey, its blocks read at
// their middles (a pillar box of the destination moves them by less than
// half a block).
struct Pictures {
    std::vector<int> numbers;
    std::vector<int> flashes; // by position in the clip
};

Pictures picturesOf(const QStringList &input)
{
    QByteArray raw;
    QString error;
    Pictures out;
    if (!tavrel::test::runFfmpeg(input + QStringList { QStringLiteral("-map"), QStringLiteral("0:v:0"),
                QStringLiteral("-vf"), QStringLiteral("scale=32:16,format=gray"), QStringLiteral("-f"),
                QStringLiteral("rawvideo"), QStringLiteral("-") },
            &raw, &error)) {
        ADD_FAILURE() << error.toStdString();
        return out;
    }
    constexpr int kW = 32;
    constexpr int kH = 16;
    for (qsizetype at = 0; at + kW * kH <= raw.size(); at += kW * kH) {
        const auto px = [&](int x, int y) { return int(quint8(raw[at + y * kW + x])); };
        int upper = 0;
        for (int y = 1; y < 7; ++y)
            for (int x = 4; x < 28; ++x)
                upper += px(x, y);
        if (upper / (6 * 24) > 128)
            out.flashes.push_back(int(out.numbers.size()));
        int number = 0;
        for (int bit = 0; bit < 8; ++bit)
            number |= (px(bit * 4 + 2, 11) > 128 ? 1 : 0) << bit;
        out.numbers.push_back(number);
    }
    return out;
}

std::vector<int> numbersFrom(const std::vector<std::pair<int, int>> &ranges)
{
    std::vector<int> out;
    for (const auto &[from, to] : ranges)
        for (int n = from; n <= to; ++n)
            out.push_back(n);
    return out;
}

struct Movie {
    const char *name;
    int fps;
    double seconds, soundSeconds, beepAt;
    // Edits written over the ones FFmpeg wrote; none: as FFmpeg wrote them.
    std::vector<tavrel::test::MovieEdit> video, sound;
    // Made by FFmpeg's own trim by stream copy from 1.08 s for 2 s.
    bool streamCopyTrim;
    // What the movie plays: its source pictures, by number, and where its
    // beeps start on its timeline from its first picture, in seconds.
    std::vector<std::pair<int, int>> pictures;
    std::vector<double> beeps;
};

const Movie kMovies[] = {
    { "EditPlaysTheFirstPart", 24, 2.0, 2.0, 0.0, { { 1.5, 0.0 } }, { { 1.5, 0.0 } }, false, { { 0, 35 } },
        { 0.0, 1.0 } },
    // The beep of 1 s is cut 0.08 s into it: its last 0.02 s opens the clip.
    { "StreamCopyTrimStartsIntoTheMedia", 25, 4.0, 4.0, 0.0, {}, {}, true, { { 27, 76 } }, { 0.0, 0.92, 1.92 } },
    { "EditPlaysTheMiddle", 24, 3.0, 3.0, 0.0, { { 2.0, 0.5 } }, { { 2.0, 0.5 } }, false, { { 12, 59 } },
        { 0.5, 1.5 } },
    { "TwoEditsCutOutTheMiddle", 24, 3.0, 3.0, 0.0, { { 1.0, 0.0 }, { 1.0, 2.0 } }, { { 1.0, 0.0 }, { 1.0, 2.0 } },
        false, { { 0, 23 }, { 48, 71 } }, { 0.0, 1.0 } },
    // Sound media of 1.5 s after half a second of nothing: its end at 2 s.
    { "SoundStartsLate", 24, 2.0, 1.5, 0.0, {}, { { 0.5, -1 }, { 1.5, 0.0 } }, false, { { 0, 47 } },
        { 0.5, 1.5 } },
    { "SoundPausesBetweenEdits", 24, 2.0, 2.0, 0.0, {}, { { 0.5, 0.0 }, { 0.5, -1 }, { 1.0, 0.5 } }, false,
        { { 0, 47 } }, { 0.0, 1.5 } },
    // Sound from 0 s with a beep on each flash, the pictures from 0.48 s:
    // the clip starts with the first picture, its beep on it.
    { "PicturesStartLate", 24, 2.0, 2.5, 0.48, { { 0.48, -1 }, { 2.0, 0.0 } }, {}, false, { { 0, 47 } },
        { 0.0, 1.0 } },
};

struct Destination {
    const char *name, *dbType, *profile;
    // Of the films: one the profile takes at its own size, so that only
    // the rate and the edits are at stake.
    const char *size;
};

const Destination kDestinations[] = {
    // Pictures coded again, so read through the movie library.
    { "Cinema", "DCP/PLX", "Default MPEG2", "1920x1080" },
    { "Korvel", "Korvel", "Default 25", "1280x720" },
};

void PrintTo(const Destination &d, std::ostream *os)
{
    *os << d.name;
}

QString makeMovie(const QString &folder, const QString &size, const Movie &m)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(m.name) + QStringLiteral(".mov");
    if (!m.streamCopyTrim) {
        const QString made = film(path, size, m.fps, m.seconds, m.soundSeconds, m.beepAt);
        return !made.isEmpty() && tavrel::test::rewriteMovieEdits(made, m.video, m.sound) ? made : QString();
    }
    const QString whole = film(folder + QStringLiteral("/whole.mov"), size, m.fps, m.seconds, m.soundSeconds, m.beepAt);
    if (whole.isEmpty()
        || !tavrel::test::ffmpegOrFail({ QStringLiteral("-ss"), QStringLiteral("1.08"), QStringLiteral("-t"),
            QStringLiteral("2"), QStringLiteral("-i"), whole, QStringLiteral("-c"), QStringLiteral("copy"), path }))
        return QString();
    return path;
}

class EditedMovies : public ::testing::TestWithParam<Destination>
{
};

TEST_P(EditedMovies, ClipHoldsWhatTheMoviePlaysAtTheMediasRate)
{
    const Destination &d = GetParam();
    const bool korvel = QLatin1String(d.dbType) == QLatin1String("Korvel");
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(useDatabaseType(x, QLatin1String(d.dbType)));
    // The task writer reads movies through the movie library, loaded once
    // as TavrelTransfer loads it.
    if (!globalSettings().hasQuickTime())
        globalSettings().loadQuickTimeLibrary(binDir() + QStringLiteral("/libVlmQt.so"));
    ASSERT_TRUE(globalSettings().hasQuickTime());

    std::vector<TaskOnDisk> imports;
    for (const Movie &m : kMovies) {
        const QString movie = makeMovie(x.root(), QLatin1String(d.size), m);
        ASSERT_FALSE(movie.isEmpty()) << m.name;
        // The movie as the source check sees it: at the media's rate, which
        // both of its readers agree on.
        CProfileManager profiles;
        profiles.load(globalSettings().profilesFolder(), QLatin1String(d.dbType));
        CMySource job(movie, profiles.findProfile(QLatin1String(d.profile)), 0, QLatin1String(d.dbType), nullptr,
            QStringLiteral("Import"), QStringLiteral("-add"));
        ASSERT_TRUE(job.analyse(QString(), true, 0)) << m.name << ": " << job.errorText.toStdString();
        EXPECT_EQ(job.inputs[0]->frameRateText.toStdString(), QStringLiteral("%1.00").arg(m.fps).toStdString())
            << m.name;
        EXPECT_FALSE(job.checkLog.contains(QLatin1String("Framerate conflict"))) << m.name;
        QString error;
        imports.push_back(readTask(writeImportTask(x, movie, QLatin1String(d.profile), QLatin1String(m.name),
            QUuid::createUuid().toString(QUuid::WithoutBraces), SourceKind::File, &error, QLatin1String(d.dbType))));
        ASSERT_FALSE(imports.back().file.isEmpty()) << m.name << ": " << error.toStdString();
    }
    const std::vector<QString> folders = clipsOfImports(x, imports);
    ASSERT_EQ(folders.size(), imports.size());

    for (size_t i = 0; i < imports.size(); ++i) {
        const Movie &m = kMovies[i];
        SCOPED_TRACE(m.name);
        static const QRegularExpression rateTags(QStringLiteral("<FRAME_RATE>(\\d+)</FRAME_RATE>"));
        EXPECT_EQ(rateTags.match(QString::fromLatin1(tavrel::test::readAll(imports[i].file))).captured(1).toInt(), m.fps)
            << "the rate the task carries";
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, folders[i]));
        const KrvMedia &media = clip.m_entry.m_media;
        const QString video = folders[i] + QLatin1Char('/') + media.video_path;
        const QString sound = folders[i] + QLatin1Char('/') + media.audio_path;

        // The rate the clip's files declare: the media's own.
        const QString rate = QString::fromLatin1(probe(video, { QStringLiteral("-select_streams"), QStringLiteral("v:0"),
            QStringLiteral("-show_entries"), QStringLiteral("stream=r_frame_rate"), QStringLiteral("-of"),
            QStringLiteral("default=nw=1:nk=1") }).trimmed());
        EXPECT_EQ(rate.toStdString(), QStringLiteral("%1/1").arg(m.fps).toStdString());
        if (!korvel) {
            const QString cpl = QString::fromUtf8(tavrel::test::readAll(onlyFile(folders[i], QStringLiteral("CPL_*.xml"))));
            EXPECT_TRUE(cpl.contains(QStringLiteral("<EditRate>%1 1</EditRate>").arg(m.fps)))
                << "CPL edit rate of the media's rate";
        }
        const int samplesPerPicture = 48000 / m.fps;

        // Every picture the edits play, in order, and no other.
        const Pictures got = picturesOf({ QStringLiteral("-i"), video });
        const std::vector<int> expected = numbersFrom(m.pictures);
        EXPECT_EQ(got.numbers, expected) << "the source pictures of the clip, by number";
        std::vector<int> flashes;
        for (size_t n = 0; n < expected.size(); ++n)
            if (expected[n] % m.fps == 0)
                flashes.push_back(int(n));
        EXPECT_EQ(got.flashes, flashes);

        // Sound as long as the pictures, every beep where the movie plays
        // it, silence where it plays none.
        const QStringList soundInput = korvel
            ? QStringList { QStringLiteral("-f"), QStringLiteral("s16be"), QStringLiteral("-ar"),
                  QStringLiteral("48000"), QStringLiteral("-ac"), QString::number(media.audio_tracks),
                  QStringLiteral("-i"), sound }
            : QStringList { QStringLiteral("-i"), sound };
        const int channels = korvel ? media.audio_tracks : 2;
        const std::vector<int32_t> samples = firstChannel(soundInput, channels);
        EXPECT_EQ(qint64(samples.size()), qint64(expected.size()) * samplesPerPicture)
            << "the sound as long as the pictures";
        // Seconds of the movie, as samples of the clip's pictures.
        std::vector<qint64> heard = beepStarts(samples);
        std::vector<qint64> played;
        for (const double at : m.beeps)
            played.push_back(std::llround(at * m.fps * samplesPerPicture));
        // A beep within a millisecond of its place is on it.
        for (size_t b = 0; b < std::min(heard.size(), played.size()); ++b)
            if (std::llabs(heard[b] - played[b]) <= 48)
                heard[b] = played[b];
        EXPECT_EQ(heard, played) << "where the beeps start, in samples";
    }
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

INSTANTIATE_TEST_SUITE_P(Destinations, EditedMovies, ::testing::ValuesIn(kDestinations),
    [](const testing::TestParamInfo<Destination> &info) { return std::string(info.param.name); });

} // namespace

} // namespace editlists_test_unit
