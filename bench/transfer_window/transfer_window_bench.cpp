// Adding 200 generated media files (MPEG-2 program stream, H.264 transport
// stream, QuickTime with AC-3 and PCM, DV, AVI with Motion JPEG) to the
// transfer window through add requests of at most 100 paths each, into a
// window whose database holds 10,000 clips and whose task list holds 2,000
// unfinished tasks: every file probed, checked, given a unique title and
// clip ID and a row. Beside it `ffprobe -show_streams` run over the same
// files, one process per file. Both sides in every round, in alternating
// order; the ratio is ours / ffprobe in time (lower is better; the target
// is at most 1.6). A fresh window in every round, built outside the timing.
// The titles of half the files are taken by database clips, so the unique
// names are searched, not just tested.
//
// Usage: bench_transfer_window [files=200] [clips=10000] [tasks=2000] [rounds=3]

#include "mainwindow.h"
#include "paired.h"
#include "tasklist_testutil.h"
#include "testutil.h"

#include "clipdb/cdb.h"
#include "platform/addrequest.h"
#include "settings/settings.h"
#include "tasks/task.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

bool ffprobeAll(const QStringList &files)
{
    bool ok = true;
    for (const QString &f : files) {
        QProcess p;
        p.start(QStringLiteral("ffprobe"), { QStringLiteral("-v"), QStringLiteral("error"),
                                               QStringLiteral("-show_streams"), f });
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            std::fprintf(stderr, "ffprobe failed on %s\n", qPrintable(f));
            ok = false;
        }
        p.readAllStandardOutput();
    }
    return ok;
}

struct Setting {
    QString db;
    QString tasks;
    QString profiles;
    int clips = 0;
};

// A window in the mode "-add" with one source already listed, its database
// holding `clips` clips and its task list the task files of the folder.
std::unique_ptr<MainWindow> makeWindow(const Setting &s, const QString &firstFile)
{
    auto w = std::make_unique<MainWindow>();
    w->m_qsMode = QStringLiteral("-add");
    w->m_qsTaskType = QStringLiteral("Import");
    w->m_dbManager.setDbType(QStringLiteral("DCP/PLX"));
    w->m_dbManager.setLocation(s.db);
    w->twSrcList->m_pSources = &w->m_listSources;
    w->twSrcList->m_pDbManager = &w->m_dbManager;
    for (int i = 0; i < s.clips; ++i) {
        auto clip = std::make_unique<myCDB>();
        clip->m_entry.m_media.title = QStringLiteral("clip%1").arg(i, 5, 10, QLatin1Char('0'));
        clip->m_entry.m_oid = QStringLiteral("C%1").arg(i, 7, 10, QLatin1Char('0'));
        w->m_dbManager.appendItem(std::move(clip));
    }
    QString tasks = s.tasks;
    w->m_taskManager.loadTasks(tasks);
    w->m_profileManager.load(s.profiles, QStringLiteral("DCP/PLX"));
    w->m_listSources.append(new CMySource(firstFile, w->m_profileManager.defaultProfile(), 0,
        w->m_dbManager.dbType(), nullptr, w->m_qsTaskType, w->m_qsMode));
    w->addSourceItem(0);
    w->m_bInitDone = true;
    return w;
}

bool addThroughRequests(MainWindow &w, const QStringList &files)
{
    const int before = int(w.m_listSources.size());
    for (const QString &message : tavrel::platform::encodeAddRequests(QStringLiteral("-add"), files))
        w.myon_messageReceived(message);
    // Requests that waited for a scan are served by the event loop.
    while (w.m_listSources.size() < before + files.size() && QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (w.twSrcList->topLevelItemCount() != before + files.size()) {
        std::fprintf(stderr, "the window lists %d rows, not %d\n", w.twSrcList->topLevelItemCount(),
            int(before + files.size()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    tavrel::test::ScopedUserProfile profile;
    // A channel folder of its own: no other TavrelTransfer's drop lock.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    tavrel::test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const int clips = argc > 2 ? std::max(0, atoi(argv[2])) : 10000;
    const int taskCount = argc > 3 ? std::max(0, atoi(argv[3])) : 2000;
    const int rounds = argc > 4 ? std::max(1, atoi(argv[4])) : 3;
    globalSettings().initDefaults();

    QTemporaryDir dir;
    const QString d = dir.path();
    Setting s;
    s.db = d + QStringLiteral("/db/");
    s.tasks = s.db + QStringLiteral("_Tasks");
    s.profiles = d + QStringLiteral("/profiles");
    s.clips = clips;
    QDir().mkpath(s.tasks);
    QDir().mkpath(s.profiles);
    QDir().mkpath(s.db + QStringLiteral("_Reports/Conversion"));
    QDir().mkpath(s.db + QStringLiteral("_Logs"));
    CTask::setKnownDatabaseFolders({ s.db });
    for (int i = 0; i < taskCount; ++i) {
        tavrel::test::StepSpec step;
        step.identifier = QStringLiteral("2026121701%1").arg(i, 7, 10, QLatin1Char('0'));
        step.uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-%1").arg(i, 12, 10, QLatin1Char('0'));
        step.title = QStringLiteral("task%1").arg(i, 5, 10, QLatin1Char('0'));
        step.oid = QStringLiteral("T%1").arg(i, 7, 10, QLatin1Char('0'));
        if (!tavrel::test::writeAll(QStringLiteral("%1/[MPEG2]%2.xml").arg(s.tasks).arg(i),
                tavrel::test::taskFileXml(step, s.db))) {
            std::fprintf(stderr, "could not write the task files\n");
            return 1;
        }
    }

    const QString test = QStringLiteral("testsrc=s=320x240:r=25");
    const QString sine = QStringLiteral("sine=r=48000");
    struct Kind {
        const char *name;
        QStringList args;
    };
    const std::vector<Kind> kinds = {
        { "mpg", { "-f", "lavfi", "-i", test, "-frames:v", "5", "-c:v", "mpeg2video" } },
        { "ts", { "-f", "lavfi", "-i", test, "-frames:v", "5", "-c:v", "libx264", "-pix_fmt", "yuv422p" } },
        { "mov", { "-f", "lavfi", "-i", test, "-f", "lavfi", "-i", sine, "-f", "lavfi", "-i", sine, "-frames:v", "5",
                     "-t", "0.2", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg2video", "-c:a:0", "ac3",
                     "-c:a:1", "pcm_s16be" } },
        { "dv", { "-f", "lavfi", "-i", "testsrc=s=720x576:r=25", "-frames:v", "5", "-c:v", "dvvideo", "-pix_fmt",
                    "yuv420p" } },
        { "avi", { "-f", "lavfi", "-i", test, "-frames:v", "5", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p" } },
    };
    QStringList bases;
    for (const Kind &k : kinds) {
        const QString out = d + QStringLiteral("/base.") + QLatin1String(k.name);
        if (!tavrel::test::runFfmpeg(QStringList(k.args) << out)) {
            std::fprintf(stderr, "ffmpeg could not make the %s file\n", k.name);
            return 1;
        }
        bases << out;
    }
    QDir().mkpath(d + QStringLiteral("/media"));
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString &base = bases[i % bases.size()];
        // Every second title is taken by a database clip.
        const QString name = i % 2 ? QStringLiteral("clip%1").arg(i, 5, 10, QLatin1Char('0'))
                                   : QStringLiteral("new%1").arg(i, 5, 10, QLatin1Char('0'));
        const QString f = QStringLiteral("%1/media/%2.%3").arg(d, name, QFileInfo(base).suffix());
        if (!QFile::copy(base, f)) {
            std::fprintf(stderr, "could not copy %s\n", qPrintable(base));
            return 1;
        }
        files << f;
    }

    benchutil::Paired paired;
    double oursTotal = 0;
    double peerTotal = 0;
    for (int r = 0; r < rounds; ++r) {
        std::unique_ptr<MainWindow> w = makeWindow(s, bases.first());
        if (w->m_taskManager.fullTaskCount() != taskCount) {
            std::fprintf(stderr, "the task list holds %d tasks, not %d\n", w->m_taskManager.fullTaskCount(),
                taskCount);
            return 1;
        }
        double ours = 0;
        double peer = 0;
        bool ok = true;
        benchutil::inAlternateOrder(
            r,
            [&] {
                const double t0 = benchutil::now();
                ok = addThroughRequests(*w, files) && ok;
                ours = benchutil::now() - t0;
            },
            [&] {
                const double t0 = benchutil::now();
                ok = ffprobeAll(files) && ok;
                peer = benchutil::now() - t0;
            });
        if (!ok) {
            std::fprintf(stderr, "round %d: a file was not added or not probed\n", r);
            return 1;
        }
        paired.add(ours / peer);
        oursTotal += ours;
        peerTotal += peer;
        w.reset();
    }
    const std::string work = std::to_string(count) + " files (mpg, ts, mov, dv, avi) in add requests of at most "
        + std::to_string(tavrel::platform::kMaxPathsPerAddRequest) + " paths; " + std::to_string(clips)
        + " database clips, " + std::to_string(taskCount) + " tasks; warm cache";
    benchutil::report("add requests into the transfer window / ffprobe -show_streams", "ffprobe, one process per file",
        work, "time ratio ours/peer (target at most 1.6)", paired, "warm");
    std::printf("   mean per round: window %.3f s, ffprobe %.3f s\n", oursTotal / rounds, peerTotal / rounds);
    return paired.median() <= 1.6 ? 0 : 2;
}
