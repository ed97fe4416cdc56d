// Loading a task folder of 2,000 task files (1,000 jobs of two transfer
// steps, every step and job with its report file), then one refresh after a
// single report changed, the way each program refreshes:
//   - the main program's status pass, which looks at every report's stamp
//     and reads only the changed one;
//   - TavrelSchedule's reload, which re-reads the last line of every
//     unfinished report.
// Each is timed best of several rounds, warm cache.
//
//   bench_tasks_load [files] [rounds]
// Exit status 1 when the status pass costs more than a tenth of the full
// load or misses the change. TavrelSchedule's reload is shown beside it: it
// re-reads every unfinished report on purpose, so it costs more.

#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace
{

// Zero-pads n to the twelve decimal digits of the last group, so job 42 ends in 000000000042. The
// task files and the report names both take their UUID from here, which keeps the two in step.
QString uuidOf(int n)
{
    return QStringLiteral("5b1c0a2e-7d3f-4e11-8a22-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Replaces whatever the path held; a failed open or a short write gives false. The file closes
// when f goes out of scope.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A task file as the job writer lays it out, with the values the list reads.
QByteArray taskFile(const QString &db, int job, int step)
{
    QString x = QStringLiteral("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<TASK>\r\n");
    // Must spell the same identifier as id in main, which begins the report names: job 42 gives
    // 20260101120000042 in both places.
    x += QStringLiteral("<IDENTIFIER>2026010112%1</IDENTIFIER>\r\n").arg(job, 7, 10, QLatin1Char('0'));
    x += QStringLiteral("<ISSUER>%1</ISSUER>\r\n<TYPE>Import_and_transfer</TYPE>\r\n").arg(globalSettings().hostName());
    x += QStringLiteral("<EXTRA_STATUS>Idle</EXTRA_STATUS>\r\n<TASK_PRIORITY>Normal</TASK_PRIORITY>\r\n");
    x += QStringLiteral("<SOURCES>\r\n<SOURCE>\r\n<FILE>/media/in/clip%1.mov</FILE>\r\n<BASEFILE>clip%1</BASEFILE>\r\n"
                        "<LOCATION>/media/in</LOCATION>\r\n<TYPE>File</TYPE>\r\n<SIZE>123456789</SIZE>\r\n"
                        "<STREAMLIST>\r\n<STREAM>\r\n<INDEX>0</INDEX>\r\n<SELECTED>1</SELECTED>\r\n<TYPE>Video</TYPE>\r\n"
                        "<VIDEO_CODEC_ID>2</VIDEO_CODEC_ID>\r\n<WIDTH>1920</WIDTH>\r\n<HEIGHT>1080</HEIGHT>\r\n"
                        "</STREAM>\r\n</STREAMLIST>\r\n</SOURCE>\r\n</SOURCES>\r\n")
             .arg(job);
    x += QStringLiteral("<DESTINATION>\r\n<DEST_FOLDER>%1</DEST_FOLDER>\r\n<DEST_FOLDER_IS_NOT_DB>0</DEST_FOLDER_IS_NOT_DB>\r\n"
                        "<TITLE>Clip %2</TITLE>\r\n<UUID>%3</UUID>\r\n<PRIORITY>0</PRIORITY>\r\n<CATEGORY>feature</CATEGORY>\r\n"
                        "<FEATURE_TITLE>Undefined</FEATURE_TITLE>\r\n<VALIDITY>NA</VALIDITY>\r\n<OID>CLIP%2</OID>\r\n"
                        "<MEDIA_INFOS>\r\n<WIDTH>1998</WIDTH>\r\n<HEIGHT>1080</HEIGHT>\r\n<FRAME_RATE>24</FRAME_RATE>\r\n"
                        "<FRAME_RATE_BASE>1</FRAME_RATE_BASE>\r\n<VIDEO_STANDARD>12</VIDEO_STANDARD>\r\n"
                        "<PIXEL_RATIO_NUM>1</PIXEL_RATIO_NUM>\r\n<PIXEL_RATIO_DEN>1</PIXEL_RATIO_DEN>\r\n</MEDIA_INFOS>\r\n"
                        "</DESTINATION>\r\n")
             .arg(db)
             .arg(job)
             .arg(uuidOf(job));
    x += QStringLiteral("<PROFILE_V2>\r\n<NAME>Cinema</NAME>\r\n<ENCODING_PREF>\r\n<VIDEO_CODEC>JP2K FOR DCINEMA</VIDEO_CODEC>\r\n"
                        "</ENCODING_PREF>\r\n</PROFILE_V2>\r\n");
    x += QStringLiteral("<TRANSFER>\r\n<SCHEDULE>NA</SCHEDULE>\r\n<IP>10.0.%1.%2</IP>\r\n</TRANSFER>\r\n</TASK>\r\n")
             .arg(job / 250)
             .arg(step + 1);
    x += QStringLiteral("<!-- Generated with Tavrel version 5.2.11 (xml task version 2.0) -->\r\n");
    // Latin-1 bytes, to match the encoding declared in the XML header.
    return x.toLatin1();
}

// Builds n CRLF-ended status lines, "0 %" upwards. Every one says Running, the last included, so
// the report counts as unfinished and stays among those the TavrelSchedule reload has to re-read.
QByteArray reportLines(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += CReport::statusLine(QStringLiteral("Encoding frame %1").arg(i), QStringLiteral("%1 %").arg(i),
                   QStringLiteral("00:01:00"), QStringLiteral("Running"))
                   .toLatin1()
            + "\r\n";
    return out;
}

// Keeps the smallest of the values fn returns. fn does its own timing, so it can prepare a round
// without that work being counted. With rounds below 1 the result would stay at 1e300; main clamps
// the argument to at least 1.
double bestOf(int rounds, const std::function<double()> &fn)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r)
        best = std::min(best, fn());
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // At least two files, so that there is at least one whole job; text that is not a number reads
    // as 0 and becomes 2.
    const int files = argc > 1 ? std::max(2, atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QTemporaryDir home;
    qputenv("USERPROFILE", home.path().toLocal8Bit());
    // The trailing slash matters: the report paths below are formed by appending "_Reports/..."
    // directly.
    const QString db = home.path() + QStringLiteral("/db/");
    globalSettings().initDefaults();
    // Set before the task folder is asked for and before taskFile writes db into each DEST_FOLDER.
    globalSettings().setValue(QStringLiteral("/settings/Database"), db);
    globalSettings().load(false, false);
    const QString tasks = globalSettings().tasksFolder();
    QDir().mkpath(tasks);
    QDir().mkpath(db + QStringLiteral("_Reports/Transfer"));
    QDir().mkpath(db + QStringLiteral("_Reports/Conversion"));

    const QByteArray report = reportLines(20);
    // Two files a job, rounded down: 5 files give 2 jobs.
    const int jobs = files / 2;
    for (int j = 0; j < jobs; ++j) {
        const QString id = QStringLiteral("2026010112%1").arg(j, 7, 10, QLatin1Char('0'));
        // One conversion report serves both steps of a job, while each step gets its own transfer
        // report below. The default 2,000 task files thus come with 3,000 reports.
        writeFile(db + QStringLiteral("_Reports/Conversion/%1-%2.rep").arg(id, uuidOf(j)), report);
        for (int s = 0; s < 2; ++s) {
            writeFile(tasks + QStringLiteral("/[JP2K FOR DCINEMA]job%1-%2.xml").arg(j).arg(s), taskFile(db, j, s));
            writeFile(db + QStringLiteral("_Reports/Transfer/%1-%2-10.0.%3.%4.rep").arg(id, uuidOf(j)).arg(j / 250).arg(s + 1),
                report);
        }
    }

    QElapsedTimer t;
    // A new manager each round makes every load a full one. The elapsed time is read before m is
    // destroyed, so tearing it down is not counted.
    const double load = bestOf(rounds, [&] {
        CTaskManager m;
        QString folder = tasks;
        t.start();
        m.loadTasks(folder);
        return t.nsecsElapsed() / 1e6;
    });

    // Shared by both timed refreshes and never reset, so successive appended lines differ: the
    // first shows 1001 % 100 = 1, the next 2, wrapping after 99.
    int line = 1000;
    // Appends one Running line to the report of a middle job's second step. The manager passed in
    // must already have loaded the folder, with two steps in that job, because the step and its
    // report are used directly. f closes on return, so the line is in the file before the caller
    // starts the timer.
    auto touchOne = [&](const CTaskManager &m) {
        const CTask *step = m.fullTaskAt(jobs / 2)->taskAt(1);
        QFile f(step->report->path());
        f.open(QIODevice::Append);
        f.write(CReport::statusLine(QStringLiteral("Sending"), QStringLiteral("%1 %").arg(++line % 100),
                    QStringLiteral(" "), QStringLiteral("Running"))
                    .toLatin1()
            + "\r\n");
    };

    CTaskManager main;
    QString mainFolder = tasks;
    main.loadTasks(mainFolder);
    int signalled = 0;
    // Connected after the load, so only updates from the refreshes are counted. A lambda without a
    // context object is called directly on emission, so no event loop is needed.
    QObject::connect(&main, &CTaskManager::updated_task, [&] { ++signalled; });
    const double pass = bestOf(rounds, [&] {
        // Every round needs a fresh change, as the previous pass has already dealt with the last
        // one. It is made before the timer starts.
        touchOne(main);
        t.start();
        main.refreshStatuses();
        return t.nsecsElapsed() / 1e6;
    });

    CTaskManager schedule(nullptr, CTaskManager::Program::Schedule);
    QString scheduleFolder = tasks;
    schedule.loadTasks(scheduleFolder);
    // Reuses the manager loaded above, unlike the full-load rounds, so this times a repeat load
    // over tasks it already holds.
    const double reload = bestOf(rounds, [&] {
        touchOne(schedule);
        QString folder;
        t.start();
        schedule.loadTasks(folder);
        return t.nsecsElapsed() / 1e6;
    });

    std::printf("task files: %d (%d jobs), rounds: %d\n", files, jobs, rounds);
    std::printf("full load:                         %9.2f ms\n", load);
    std::printf("status pass after one change:      %9.2f ms (%.1f %% of the load), %d update(s) signalled\n", pass,
        100.0 * pass / load, signalled);
    std::printf("TavrelSchedule reload, one change: %9.2f ms (%.1f %% of the load)\n", reload, 100.0 * reload / load);
    // A load of 50 ms allows a pass of up to 5 ms. The signal count is a total over all rounds, so
    // five rounds need at least five updates; the reload time has no part in the verdict.
    const bool ok = pass <= load / 10 && signalled >= rounds;
    if (!ok)
        std::printf("FAIL: the status pass costs more than a tenth of the load, or the change was not seen\n");
    return ok ? 0 : 1;
}
