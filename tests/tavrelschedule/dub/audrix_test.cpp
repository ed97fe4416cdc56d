// The converter driver with the real converter: which sources it extracts,
// where the extracted files go, and its failures and cancel. Windows Media
// files are written by FFmpeg (wmav2); the decodability probe says no so
// that they take the extraction path.

#include "dubfixture.h"

#include "dub/audrix.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

namespace audrix_test_unit {

using namespace dubtest;

namespace
{

bool waitFor(const std::function<bool()> &cond, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return cond();
}

bool makeWma(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return QProcess::execute("ffmpeg", { "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=1:sample_rate=48000", "-ac", "2", "-c:a",
                                           "wmav2", path }) == 0;
}

QString binDir()
{
    const QString dir = qEnvironmentVariable("TAVREL_BIN_DIR");
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() + "/../bin" : dir;
}

struct AudrixRun {
    Job job { QStringLiteral("Korvel") };
    Audrix driver;
    QString temp;

    AudrixRun()
    {
        temp = job.dir.path() + "/Temp";
        QDir().mkpath(temp + "/otherTemp");
        writeBytes(temp + "/keep.txt", "keep");
        Audrix::setTempFolder(temp);
        Audrix::setProgramFolder(binDir());
        Audrix::setDecodableProbe([](const QString &) { return false; });
        driver.setParentWindow(&job.window);
    }
    ~AudrixRun()
    {
        Audrix::setTempFolder(QString());
        Audrix::setProgramFolder(QString());
        Audrix::setDecodableProbe(nullptr);
    }
    QStringList tempEntries() const
    {
        QStringList e = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        e.sort();
        return e;
    }
};

} // namespace

// Only .WMA and .WMV sources (any case) that FFmpeg cannot decode are
// listed, each once; silences, unused slots and other files never.
TEST(Audrix, ChoosesTheSources)
{
    Job job(QStringLiteral("Korvel"));
    Audrix driver;
    Audrix::setDecodableProbe([](const QString &path) { return path.contains("decodable"); });
    AudioDubTrack unused = track("/m/unused.wma", "U", 0);
    unused.used = false;
    AudioDubTrack silent = silence();
    silent.file = "/m/silence.wma";
    job.step->job.audioDubbing = composition({ track("/m/voice.wma", "V", 0), track("/m/voice.wma", "V", 1),
        track("/m/music.WMV", "M", 0), track("/m/voice.wma", "V", 2), track("/m/film.asf", "F", 0),
        track("/m/a.wav", "W", 0), track("/m/decodable.wma", "D", 0), unused, silent, track("/n/Voice.wma", "X", 0) });
    EXPECT_TRUE(driver.HasWindowsMediaSources(&job.full));
    QStringList sources;
    for (const AudrixFilePair &p : driver.fileList())
        sources << p.source;
    EXPECT_EQ(sources, QStringList({ "/m/voice.wma", "/m/music.WMV", "/n/Voice.wma" }));
    EXPECT_EQ(driver.IndexOfSource("/m/music.WMV"), 1);
    EXPECT_EQ(driver.IndexOfSource("/m/music.wmv"), -1);

    job.step->type = QStringLiteral("Import");
    EXPECT_FALSE(driver.HasWindowsMediaSources(&job.full));
    EXPECT_TRUE(driver.fileList().empty());
    Audrix::setDecodableProbe(nullptr);
}

// Two sources of the same name in different folders, one of them used by
// three tracks: each extracted once into its own file of the run's folder,
// the tracks pointed at them, the dubbing worker started; afterwards the
// run's folder is gone and nothing else in the Temp folder was touched.
TEST(Audrix, ExtractsAndHandsOverToTheWorker)
{
    AudrixRun r;
    const QString x = r.job.dir.path() + "/x/voice.wma", y = r.job.dir.path() + "/y/voice.wma";
    ASSERT_TRUE(makeWma(x));
    ASSERT_TRUE(makeWma(y));
    korvelClip(r.job, 10);
    r.job.step->job.audioDubbing
        = composition({ track(x, "X", 0), track(x, "X", 1), track(y, "Y", 0), track(x, "X", 0) });
    ASSERT_TRUE(r.driver.HasWindowsMediaSources(&r.job.full));
    ASSERT_EQ(r.driver.fileList().size(), 2u);
    ASSERT_TRUE(r.driver.Start(nullptr, &r.job.worker));
    EXPECT_TRUE(r.driver.IsBusy());
    const QString runFolder = r.driver.runFolder();
    EXPECT_TRUE(runFolder.startsWith(r.temp + "/"));
    ASSERT_TRUE(waitFor([&] { return !r.driver.IsBusy(); }));
    const CAudioDubbing &d = r.job.step->audioDubbing();
    const QString tx = d.pairs[0].track[0].file, ty = d.pairs[1].track[0].file;
    EXPECT_NE(tx, ty);
    EXPECT_EQ(d.pairs[0].track[1].file, tx);
    EXPECT_EQ(d.pairs[1].track[1].file, tx);
    EXPECT_TRUE(tx.startsWith(runFolder + "/") && tx.endsWith("voice.wma.aif")) << tx.toStdString();
    EXPECT_TRUE(ty.startsWith(runFolder + "/") && ty.endsWith("voice.wma.aif")) << ty.toStdString();
    EXPECT_TRUE(r.job.worker.audioExtracted.load());
    ASSERT_TRUE(r.job.worker.wait(60000));
    // The worker read the extracted audio: two channels of the first file,
    // one of the second, one more of the first.
    EXPECT_EQ(r.job.window.taken().last(), "T1:Done") << r.job.logLines().join("\n").toStdString();
    EXPECT_EQ(r.job.savedMedia().audio_tracks, 4);
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(runFolder); }));
    EXPECT_EQ(r.tempEntries(), QStringList({ "keep.txt", "otherTemp" }));
    const QStringList reports = QString::fromLatin1(readBytes(r.job.dir.path() + "/task.rep")).split('\n');
    EXPECT_FALSE(reports.filter("Extracting data from " + x + "...").isEmpty());
    EXPECT_FALSE(reports.filter("Success : Datas have been extracted").isEmpty()) << "converter lines are reported";
}

// A converter that reports an error, a converter that cannot be started and
// a cancel while it runs: the task fails (or is cancelled), the worker is not
// started and the run's folder is gone.
TEST(Audrix, FailuresAndCancel)
{
    struct Case {
        const char *name;
        bool missingSource;
        bool missingProgram;
        bool cancel;
        const char *status;
    };
    const Case cases[] = {
        { "converter error", true, false, false, "T1:Failed" },
        { "no converter", false, true, false, "T1:Failed" },
        { "cancel", false, false, true, "T1:Cancelled" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AudrixRun r;
        const QString x = r.job.dir.path() + "/x/voice.wma";
        if (!c.missingSource) {
            ASSERT_TRUE(makeWma(x));
        }
        if (c.missingProgram)
            Audrix::setProgramFolder(r.job.dir.path() + "/nowhere");
        r.job.step->job.audioDubbing = composition({ track(x, "X", 0) });
        ASSERT_TRUE(r.driver.HasWindowsMediaSources(&r.job.full));
        const bool started = r.driver.Start(nullptr, &r.job.worker);
        EXPECT_EQ(started, !c.missingProgram);
        if (c.cancel)
            r.driver.Cancel();
        ASSERT_TRUE(waitFor([&] { return !r.driver.IsBusy(); }));
        EXPECT_EQ(r.job.window.taken().last(), c.status);
        EXPECT_FALSE(r.job.worker.isBusy());
        EXPECT_FALSE(r.job.worker.audioExtracted.load());
        EXPECT_EQ(r.job.step->audioDubbing().pairs[0].track[0].file, x);
        EXPECT_EQ(r.tempEntries(), QStringList({ "keep.txt", "otherTemp" }));
        if (!c.cancel) {
            EXPECT_TRUE(QString::fromLatin1(readBytes(r.job.dir.path() + "/task.rep"))
                            .contains("Error: Failed to extract data from " + x + "..."))
                << "the failure names its source";
        }
    }
}

// A converter still running when the driver goes (the executor quits) is
// killed and waited for, and the run's folder goes with it.
TEST(Audrix, QuitKillsTheConverter)
{
    AudrixRun r;
    const QString x = r.job.dir.path() + "/x/voice.wma";
    ASSERT_TRUE(makeWma(x));
    r.job.step->job.audioDubbing = composition({ track(x, "X", 0) });
    auto driver = std::make_unique<Audrix>();
    ASSERT_TRUE(driver->HasWindowsMediaSources(&r.job.full));
    ASSERT_TRUE(driver->Start(nullptr, &r.job.worker));
    const QString runFolder = driver->runFolder();
    EXPECT_TRUE(QFileInfo::exists(runFolder));
    driver.reset();
    EXPECT_FALSE(QFileInfo::exists(runFolder));
    EXPECT_EQ(r.tempEntries(), QStringList({ "keep.txt", "otherTemp" }));
    EXPECT_FALSE(r.job.worker.isBusy());
}

} // namespace audrix_test_unit
