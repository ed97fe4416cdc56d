// The executor's quick task check over a task folder of 2,000 task files of
// mixed states (imports, import-and-transfer jobs of two steps, transfers;
// pending, running, done, failed and cancelled, each job with its report),
// nothing changed since the last pass, beside `find` listing the
// modification times and sizes of the same task and report files. The two
// sides run in paired rounds, in alternating order, warm page cache.
//
//   bench_tavrelschedule_taskcheck [files=2000] [rounds=15]
//
// The ratio is of times (ours / find): lower is better. Exit status 2 when
// the median ratio is above 3, 1 when a pass acted on a file.

#include "shell/mainwindow.h"

#include "paired.h"
#include "process.h"

#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

const char *const kStates[] = { "Pending", "Running", "Done", "Failed", "Cancelled" };

QString uuidOf(int n)
{
    return QStringLiteral("5b1c0a2e-7d3f-4e11-8a22-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QString identifierOf(int n)
{
    return QStringLiteral("2026010112%1").arg(n, 7, 10, QLatin1Char('0'));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray taskFile(const QString &db, int job, const QString &type, const QString &ip)
{
    QString x = QStringLiteral("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<TASK>\r\n");
    x += QStringLiteral("<IDENTIFIER>%1</IDENTIFIER>\r\n<ISSUER>%2</ISSUER>\r\n<TYPE>%3</TYPE>\r\n")
             .arg(identifierOf(job), globalSettings().hostName(), type);
    x += QStringLiteral("<EXTRA_STATUS>Idle</EXTRA_STATUS>\r\n<TASK_PRIORITY>Normal</TASK_PRIORITY>\r\n");
    x += QStringLiteral("<SOURCES>\r\n<SOURCE>\r\n<FILE>/media/in/clip%1.mov</FILE>\r\n<BASEFILE>clip%1</BASEFILE>\r\n"
                        "<LOCATION>/media/in</LOCATION>\r\n<TYPE>File</TYPE>\r\n<SIZE>123456789</SIZE>\r\n"
                        "</SOURCE>\r\n</SOURCES>\r\n")
             .arg(job);
    x += QStringLiteral("<DESTINATION>\r\n<DEST_FOLDER>%1</DEST_FOLDER>\r\n<DEST_FOLDER_IS_NOT_DB>0</DEST_FOLDER_IS_NOT_DB>\r\n"
                        "<TITLE>Clip %2</TITLE>\r\n<UUID>%3</UUID>\r\n<CATEGORY>feature</CATEGORY>\r\n<OID>CLIP%2</OID>\r\n"
                        "</DESTINATION>\r\n")
             .arg(db)
             .arg(job)
             .arg(uuidOf(job));
    x += QStringLiteral("<PROFILE_V2>\r\n<NAME>Cinema</NAME>\r\n<ENCODING_PREF>\r\n<VIDEO_CODEC>JP2K FOR DCINEMA</VIDEO_CODEC>\r\n"
                        "</ENCODING_PREF>\r\n</PROFILE_V2>\r\n");
    if (!ip.isEmpty())
        x += QStringLiteral("<TRANSFER>\r\n<SCHEDULE>NA</SCHEDULE>\r\n<IP>%1</IP>\r\n</TRANSFER>\r\n").arg(ip);
    x += QStringLiteral("</TASK>\r\n");
    return x.toLatin1();
}

QByteArray reportOf(const QString &status)
{
    QByteArray out;
    for (int i = 0; i < 10; ++i)
        out += CReport::statusLine(QStringLiteral("Encoding frame %1").arg(i), QStringLiteral("%1 %").arg(i),
                   QStringLiteral("00:01:00"), QStringLiteral("Running"))
                   .toLatin1()
            + "\r\n";
    out += CReport::statusLine(QStringLiteral("x"), QStringLiteral("..."), QStringLiteral(" "), status).toLatin1() + "\r\n";
    return out;
}

// Writes the folder: one job in three an import, one an import-and-transfer
// of two steps, one a transfer; the states cycle.
int writeTasks(const QString &db, const QString &tasks, int files)
{
    int written = 0;
    for (int job = 0; written < files; ++job) {
        const QString state = QLatin1String(kStates[job % 5]);
        const QString id = identifierOf(job);
        writeFile(db + QStringLiteral("_Reports/Conversion/%1-%2.rep").arg(id, uuidOf(job)), reportOf(state));
        const int kind = job % 3;
        const int steps = kind == 1 ? 2 : 1;
        for (int s = 0; s < steps && written < files; ++s) {
            const QString type = kind == 0 ? QStringLiteral("Import")
                : kind == 1               ? QStringLiteral("Import_and_transfer")
                                          : QStringLiteral("Transfer");
            const QString ip = kind == 0 ? QString() : QStringLiteral("10.0.%1.%2").arg(job / 250).arg(job % 250 + s + 1);
            writeFile(tasks + QStringLiteral("/[JP2K FOR DCINEMA]job%1-%2.xml").arg(job).arg(s), taskFile(db, job, type, ip));
            if (!ip.isEmpty())
                writeFile(db + QStringLiteral("_Reports/Transfer/%1-%2-%3.rep").arg(id, uuidOf(job), ip), reportOf(state));
            ++written;
        }
    }
    return written;
}

// The executor's window with the task check's seams; no message box or
// event loop end reaches the desktop.
class BenchWindow : public MainWindow
{
public:
    BenchWindow()
        : MainWindow(nullptr, 0)
    {
    }

protected:
    bool hasSystemTray() const override { return false; }
    int showMessageBox(QWidget *, QMessageBox::Icon, const QString &, const QString &, const QStringList &) override
    {
        return -1;
    }
    void quitEventLoop(int) override {}
};

// The contents of every task file, to see that no pass changed one.
QByteArray folderDigest(const QString &tasks)
{
    QByteArray all;
    for (const QFileInfo &f : QDir(tasks).entryInfoList(QDir::Files, QDir::Name)) {
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;

    QTemporaryDir home;
    qputenv("USERPROFILE", home.path().toLocal8Bit());
    QTemporaryDir store;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store.path());
    const QString db = home.path() + QStringLiteral("/db/");
    QDir().mkpath(db);
    createWorkFolders(home.path() + QStringLiteral("/db"));
    globalSettings().initDefaults();
    globalSettings().setValue(QStringLiteral("/settings/Database"), db);
    globalSettings().load(false, false);
    const QString tasks = globalSettings().tasksFolder();
    QDir().mkpath(tasks);
    QDir().mkpath(db + QStringLiteral("_Reports/Transfer"));
    QDir().mkpath(db + QStringLiteral("_Reports/Conversion"));
    CTask::setKnownDatabaseFolders({ db });
    const int written = writeTasks(db, tasks, files);

    BenchWindow w;
    QString folder = tasks;
    w.taskManager().loadTasks(folder);
    // Start-up's pass: the repair and every file read once.
    w.processTaskCommands(true);
    const QByteArray before = folderDigest(tasks);

    const QStringList findArgs { tasks, db + QStringLiteral("_Reports"), QStringLiteral("-type"), QStringLiteral("f"),
        QStringLiteral("-printf"), QStringLiteral("%T@ %s %p\\n") };
    // One untimed run of each side.
    w.processTaskCommands(false);
    if (!benchutil::run(QStringLiteral("find"), findArgs)) {
        std::fprintf(stderr, "find did not run\n");
        return 1;
    }

    benchutil::Paired paired;
    QElapsedTimer t;
    for (int r = 0; r < rounds; ++r) {
        double ours = 0, peer = 0;
        benchutil::inAlternateOrder(
            r,
            [&] {
                t.start();
                w.processTaskCommands(false);
                ours = t.nsecsElapsed() / 1e6;
            },
            [&] {
                t.start();
                benchutil::run(QStringLiteral("find"), findArgs);
                peer = t.nsecsElapsed() / 1e6;
            });
        std::printf("round %2d: quick pass %8.3f ms, find %8.3f ms\n", r, ours, peer);
        paired.add(ours / peer);
    }

    benchutil::report("quick task check (command pass, nothing changed)",
        "find <tasks> <reports> -type f -printf '%T@ %s %p\\n'",
        std::to_string(written) + " task files of mixed states, " + std::to_string(w.taskManager().fullTaskCount())
            + " jobs",
        "ratio of times (ours / find; lower is better, target at most 3)", paired, "warm");

    if (folderDigest(tasks) != before || w.taskManager().fullTaskCount() == 0) {
        std::printf("FAIL: a pass changed a task file, or no task was listed\n");
        return 1;
    }
    if (paired.median() > 3.0) {
        std::printf("FAIL: the median ratio is above 3\n");
        return 2;
    }
    return 0;
}
