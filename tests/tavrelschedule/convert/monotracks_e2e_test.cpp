// Movies whose sound is in separate mono tracks, the layout of delivered
// masters, imported end to end: the task the task writer writes, run by the
// executor window's own conversion worker, with the movie library loaded as
// the executor loads it and without it. FFmpeg reads the clip's sound back:
// one channel per track, in track order, each with its own tone from the
// first picture to the last.

#include "../executorwindow.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "settings/fileops.h"
#include "settings/profile.h"
#include "settings/profilemanager.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace monotracks_e2e_test_unit {

const QString kUuid = QStringLiteral("6b2f0c4e-8d1a-4e7b-9c3f-2a5d7e9b1c40");

// Tones far enough apart that none is another played at twice or four
// times its speed.
constexpr int kTones[] = { 300, 900, 500, 700, 1100, 1300, 1700, 1900 };

struct Case {
    const char *name;
    int tracks;
    std::vector<int> leftOut; // tracks (from 1) the user unticks
    int secondTrackRate;      // the others are at 48 kHz
    const char *dbType;
    const char *profile; // a factory profile of the database type
    const char *videoCodec;
    int rate;
    int frames;
    bool movieLibrary;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// `c.frames` pictures with `c.tracks` mono PCM tracks after them, track k
// a sine of kTones[k] exactly as long as the pictures, the second track at
// a rate of its own. FFmpeg enables the first sound track only, as masters
// often come.
QString monoTrackMovie(const QString &path, const Case &c)
{
    const QString seconds = QString::number(double(c.frames) / c.rate, 'f', 4);
    QStringList args { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=320x240:rate=%1:duration=%2").arg(c.rate).arg(seconds) };
    for (int k = 0; k < c.tracks; ++k)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3")
                    .arg(kTones[k])
                    .arg(k == 1 ? c.secondTrackRate : 48000)
                    .arg(seconds);
    for (int k = 0; k <= c.tracks; ++k)
        args << QStringLiteral("-map") << QString::number(k);
    args << QStringLiteral("-c:v") << QLatin1String(c.videoCodec) << QStringLiteral("-pix_fmt")
         << QLatin1String(QLatin1String(c.videoCodec) == QLatin1String("prores_ks") ? "yuv422p10le" : "yuv420p")
         << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le") << path;
    return tavrel::test::ffmpegOrFail(args) ? path : QString();
}

// What ffprobe shows of `entries`, one line per stream joined by blanks.
std::string probe(const QString &path, const char *entries, const QStringList &more = {})
{
    const QByteArray out = tavrel::test::ffprobe(path,
        more + QStringList { QStringLiteral("-show_entries"), QLatin1String(entries), QStringLiteral("-of"),
            QStringLiteral("csv=p=0") });
    QStringList lines = QString::fromLatin1(out).split(QLatin1Char('\n'));
    // Fields a stream lacks (an elementary stream's) leave empty columns.
    for (QString &line : lines)
        while (line.endsWith(QLatin1Char(',')))
            line.chop(1);
    return lines.join(QLatin1Char(' ')).toStdString();
}

// Crossings of zero going up, per second, in `count` samples from `at`.
double toneOf(const std::vector<int16_t> &samples, size_t at, size_t count)
{
    int rises = 0;
    size_t first = 0, last = 0;
    for (size_t i = at + 1; i < at + count && i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (rises == 0)
                first = i;
            last = i;
            ++rises;
        }
    return rises < 2 ? 0.0 : (rises - 1) * 48000.0 / double(last - first);
}

class MonoTrackMovie : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite() { tavrel::test::loadMovieLibraryAsTheExecutor(); }

    void SetUp() override
    {
        CSettings &settings = globalSettings();
        ASSERT_TRUE(settings.hasQuickTime()) << settings.quickTimeLibrary.errorString().toStdString();
        // Without the movie library the settings hold no handle, as when
        // the program finds no library beside it.
        if (!GetParam().movieLibrary)
            std::swap(m_keptHandle, settings.quickTimeHandle);
        m_db = m_dir.path() + QStringLiteral("/DB");
        ASSERT_TRUE(QDir().mkpath(m_db));
        createWorkFolders(m_db);
        CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(
            writer.writeDbTypeXml(m_db + QStringLiteral("/DB_type.xml"), QLatin1String(GetParam().dbType), -1));
    }

    void TearDown() override
    {
        if (m_keptHandle)
            std::swap(m_keptHandle, globalSettings().quickTimeHandle);
    }

    // The task the task writer writes for `source`, read back, the tracks
    // of `leftOut` unticked first.
    bool makeTask(const QString &source, QString &error)
    {
        const Case &c = GetParam();
        const QString profiles = m_dir.path() + QStringLiteral("/profiles");
        QDir().mkpath(profiles);
        CProfileManager manager;
        manager.load(profiles, QLatin1String(c.dbType));
        const CProfile *profile = manager.findProfile(QLatin1String(c.profile));
        if (!profile) {
            error = QStringLiteral("no profile ") + QLatin1String(c.profile);
            return false;
        }
        CMySource job(source, profile, 0, QLatin1String(c.dbType), nullptr, QStringLiteral("Import"),
            QStringLiteral("-add"));
        // More tracks than the database takes fail the check until the
        // user unticks some of them, which checks the job again.
        const bool analysed = job.analyse(QString(), true, 0);
        int track = 0;
        for (SourceStream &stream : job.inputs[0]->streams) {
            if (stream.type != QLatin1String("Audio"))
                continue;
            ++track;
            if (std::find(c.leftOut.begin(), c.leftOut.end(), track) != c.leftOut.end())
                stream.selected = false;
        }
        if (!(c.leftOut.empty() ? analysed : job.check())) {
            error = job.errorText;
            return false;
        }
        return tavrel::test::readBackTask(job, m_dir.path(), m_db, kUuid, m_full, error);
    }

    bool run() { return tavrel::test::runOnTheExecutor(m_full, m_db, kUuid); }

    // The report's lines, one status and text each.
    QStringList reportLines() const
    {
        static const QRegularExpression re(
            QStringLiteral("^<param status=\"(.*)\" progress=\".*\" report=\"(.*)\" remaining_time="));
        QStringList out;
        for (const QByteArray &raw : tavrel::test::readAll(m_full.report->path()).split('\n')) {
            const auto m = re.match(QString::fromUtf8(raw).trimmed());
            if (m.hasMatch())
                out << m.captured(1) + QStringLiteral(" | ") + unescapeReportValue(m.captured(2));
        }
        return out;
    }

    QString clipFolder() const { return m_db + QStringLiteral("/Clip-") + kUuid; }

    QTemporaryDir m_dir;
    QString m_db;
    CFullTask m_full; // owns its steps and reports
    void *m_keptHandle = nullptr;
};

// Every track becomes its own channel of the clip's sound, in track order,
// as long as the pictures, carrying its own tone at its own speed from the
// first picture to the last; the tracks the user unticked are left out, and
// only they.
TEST_P(MonoTrackMovie, EachTrackIsItsOwnChannelForTheWholeClip)
{
    const Case &c = GetParam();
    const QString source = monoTrackMovie(m_dir.path() + QStringLiteral("/master.mov"), c);
    ASSERT_FALSE(source.isEmpty());
    // One mono track per tone, the first enabled and the others not.
    QStringList layout(c.tracks, QStringLiteral("1,0"));
    layout[0] = QStringLiteral("1,1");
    ASSERT_EQ(probe(source, "stream=channels:stream_disposition=default", { QStringLiteral("-select_streams"),
                                                                             QStringLiteral("a") }),
        layout.join(QLatin1Char(' ')).toStdString())
        << "the case";
    std::vector<int> kept; // the clip's channels: the tracks (from 0) taken
    for (int k = 0; k < c.tracks; ++k)
        if (std::find(c.leftOut.begin(), c.leftOut.end(), k + 1) == c.leftOut.end())
            kept.push_back(k);
    QString error;
    ASSERT_TRUE(makeTask(source, error)) << error.toStdString();
    ASSERT_TRUE(run()) << reportLines().join(QLatin1Char('\n')).toStdString();
    const QStringList lines = reportLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QLatin1String("Done"))) << lines.join(QLatin1Char('\n')).toStdString();

    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, clipFolder()));
    const KrvMedia &m = clip.m_entry.m_media;
    EXPECT_EQ(m.video_frames + 1, c.frames);
    EXPECT_EQ(m.audio_frames + 1, c.frames);
    EXPECT_EQ(m.audio_tracks, int(kept.size()));
    const QString video = clipFolder() + QLatin1Char('/') + m.video_path;
    const QString audio = clipFolder() + QLatin1Char('/') + m.audio_path;
    EXPECT_EQ(probe(video, "stream=nb_read_packets", { QStringLiteral("-count_packets") }), std::to_string(c.frames));

    // A Korvel clip's sound is bare big-endian 16-bit PCM, a cinema clip's a
    // track file with as many channels, made even.
    const bool korvel = QLatin1String(c.dbType) == QLatin1String("Korvel");
    const int channels = korvel ? int(kept.size()) : int(kept.size() + (kept.size() & 1));
    const QStringList input = korvel
        ? QStringList { QStringLiteral("-f"), QStringLiteral("s16be"), QStringLiteral("-ar"), QStringLiteral("48000"),
              QStringLiteral("-ac"), QString::number(channels), QStringLiteral("-i"), audio }
        : QStringList { QStringLiteral("-i"), audio };
    if (!korvel) {
        EXPECT_EQ(probe(audio, "stream=channels"), std::to_string(channels));
    }
    QByteArray pcm;
    QString messages;
    const QStringList output { QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
        QStringLiteral("s16le"), QStringLiteral("-") };
    ASSERT_TRUE(tavrel::test::runFfmpeg(input + output, &pcm, &messages)) << messages.toStdString();
    const size_t perChannel = size_t(pcm.size()) / 2 / size_t(channels);
    EXPECT_EQ(perChannel, size_t(c.frames) * 48000 / size_t(c.rate)) << "samples: as many frames as pictures";

    // Each channel in quarters: its track's tone in every one of them.
    const auto *all = reinterpret_cast<const int16_t *>(pcm.constData());
    for (size_t channel = 0; channel < kept.size(); ++channel) {
        const int tone = kTones[kept[channel]];
        std::vector<int16_t> samples(perChannel);
        for (size_t i = 0; i < perChannel; ++i)
            samples[i] = all[i * size_t(channels) + channel];
        QStringList got, want;
        for (int q = 0; q < 4; ++q) {
            const double heard = toneOf(samples, q * perChannel / 4, perChannel / 4);
            got << QString::number(std::abs(heard - tone) <= tone * 0.02 ? tone : std::lround(heard));
            want << QString::number(tone);
        }
        EXPECT_EQ(got.join(QLatin1Char(' ')).toStdString(), want.join(QLatin1Char(' ')).toStdString())
            << "channel " << channel + 1 << ", tone in each quarter of the clip";
    }
}

INSTANTIATE_TEST_SUITE_P(Masters, MonoTrackMovie,
    ::testing::Values(
        Case { "TwoTracksProResIntoCinemaThroughTheMovieLibrary", 2, {}, 48000, "DCP/PLX", "Default JP2K 250Mbps",
            "prores_ks", 24, 24, true },
        Case { "FourTracksOfTwoRatesProResIntoKorvelThroughTheMovieLibrary", 4, {}, 44100, "Korvel", "Default 25",
            "prores_ks", 25, 25, true },
        Case { "EightTracksProResIntoCinemaThroughTheMovieLibrary", 8, {}, 48000, "DCP/PLX", "Default JP2K 250Mbps",
            "prores_ks", 24, 24, true },
        Case { "SixOfEightTracksProResIntoKorvelThroughTheMovieLibrary", 8, { 2, 8 }, 48000, "Korvel", "Default 25",
            "prores_ks", 25, 25, true },
        Case { "TwoTracksH264IntoCinemaWithoutTheMovieLibrary", 2, {}, 48000, "DCP/PLX", "Default JP2K 250Mbps",
            "libx264", 24, 24, false },
        Case { "FourTracksOfTwoRatesH264IntoKorvelWithoutTheMovieLibrary", 4, {}, 44100, "Korvel", "Default 25",
            "libx264", 25, 25, false },
        Case { "EightTracksH264IntoCinemaWithoutTheMovieLibrary", 8, {}, 48000, "DCP/PLX", "Default JP2K 250Mbps",
            "libx264", 24, 24, false },
        Case { "SixOfEightTracksH264IntoKorvelWithoutTheMovieLibrary", 8, { 2, 8 }, 48000, "Korvel", "Default 25",
            "libx264", 25, 25, false }),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace monotracks_e2e_test_unit
