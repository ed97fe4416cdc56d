#pragma once

// The executor's own window made in the test process (offscreen), so that a
// task runs on the program's real workers; the task the task writer writes
// for a job, read back as the task list holds it; and the movie library
// loaded into the process's settings from the program folder, as the
// executor's start-up loads it.

#include "convert/convertthread.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "shell/mainwindow.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <QDir>
#include <QTest>

namespace tavrel::test {

class ExecutorWindow : public MainWindow
{
public:
    ExecutorWindow()
        : MainWindow(nullptr, 0)
    {
    }
    using MainWindow::m_pConvertThread;
    using MainWindow::m_pCopyThread;

protected:
    // No other program is running to hear from it.
    bool sendToProgram(const QString &, const QString &, int) override { return false; }
};

// Writes `job` as the clip "Clip" of `uuid` into the database `db` the way
// the task writer does, into `folder`/_Tasks, and reads the file back into
// `full`, whose reports go into `folder`. `specialLog` and `dropIn` are
// what a drop-in folder adds.
inline bool readBackTask(CMySource &job, const QString &folder, const QString &db, const QString &uuid,
    CFullTask &full, QString &error, const QString &specialLog = QString(), const QString &dropIn = QString())
{
    job.title = QStringLiteral("Clip");
    job.destination.m_entry.m_uuid = uuid;
    job.destination.m_category = QStringLiteral("feature");
    const QString tasks = folder + QStringLiteral("/_Tasks");
    QDir().mkpath(tasks);
    QDir().mkpath(globalSettings().transferReportsFolder());
    CTask::setKnownDatabaseFolders({ db });
    QString path;
    if (!job.writeTaskFile(tasks, path, specialLog, dropIn, QStringLiteral("Normal"), db, false, false, true)) {
        error = job.errorText;
        return false;
    }
    auto *step = new CTask;
    if (!step->readTaskFile(path)) {
        error = step->errorText;
        delete step;
        return false;
    }
    full.tasks.append(step);
    full.identifier = step->identifier;
    full.uuid = uuid;
    full.title = step->job.title;
    full.encoding = step->profileCodec();
    full.report = new CReport(folder + QStringLiteral("/task.rep"), false);
    full.log = new CReport(folder + QStringLiteral("/task.txt"), false);
    return true;
}

// The executor window's own conversion worker runs `full` to its end; with
// `clip`, until the window has listed the clip of `uuid` in `db` as well
// (it adds it through a queued call).
inline bool runOnTheExecutor(CFullTask &full, const QString &db, const QString &uuid, bool clip = true)
{
    ExecutorWindow window;
    window.dbManager().load(db, nullptr, nullptr, false);
    auto *worker = dynamic_cast<CConvertThread *>(window.m_pConvertThread);
    if (!worker || !worker->startJob(&full, false))
        return false;
    if (!worker->wait(300000))
        return false;
    if (!clip)
        return true;
    const QString list = db + QStringLiteral("/db_content.xml");
    return QTest::qWaitFor([&] { return QString::fromLatin1(readAll(list)).contains(uuid); }, 10000);
}

// Once per process, as the program keeps the library for its whole run.
inline void loadMovieLibraryAsTheExecutor()
{
    CSettings &settings = globalSettings();
    if (!settings.hasQuickTime())
        settings.loadQuickTimeLibrary(QStringLiteral(TAVREL_BIN_DIR "/libVlmQt.so"));
}

} // namespace tavrel::test
