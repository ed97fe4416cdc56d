// The one-shot modes: the report window's button, the refusals of an
// "-export" or "-merge" job, a job run to its end in the report window, and
// the exit codes of the real program.

#include "binary_fixture.h"
#include "import_fixture.h"
#include "tasklist_fixture.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "convert/convertthread.h"
#include "settings/profile.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QSettings>

namespace oneshot_test_unit {

using namespace tavrel::test;

namespace {

// Every report line below `folder` that holds `text`.
QStringList reportLinesWith(const QString &folder, const QString &text)
{
    QStringList found;
    QDirIterator it(folder, { QStringLiteral("*.rep") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        for (const QByteArray &line : readAll(it.next()).split('\n'))
            if (QString::fromUtf8(line).contains(text))
                found << QString::fromUtf8(line).trimmed();
    }
    return found;
}

class OneShotWindow : public TestWindow
{
public:
    OneShotWindow()
        : TestWindow(1)
    {
    }
    using MainWindow::m_pConvertThread;
};

using OneShot = TaskListShellTest;

// ---------------------------------------------------------- report button

TEST_F(OneShot, CancelButtonEndsWithTheJobsCodeOrInterrupts)
{
    struct Case {
        const char *text;
        int workerCode;
        std::vector<int> quit;
    };
    const Case cases[] = {
        { "Cancel", 0, { -128 } }, // no job ran and none ended
        { "Close", -50, { -50 } },
        { "Close", 0, { 0 } },
        { "Close", -128, { -128 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.workerCode));
        OneShotWindow w;
        auto *convert = qobject_cast<CConvertThread *>(w.m_pConvertThread);
        ASSERT_NE(convert, nullptr);
        convert->exitCode = c.workerCode;
        w.setCancelButtonText(QLatin1String(c.text));
        w.on_pbCancel_clicked(nullptr);
        EXPECT_EQ(w.quitCodes, c.quit);
    }
}

TEST_F(OneShot, CancelButtonWhileTheJobRunsInterruptsIt)
{
    OneShotWindow w;
    auto record = std::make_shared<WorkerRecord>();
    delete w.m_pConvertThread;
    auto *worker = new TestWorker(record);
    w.m_pConvertThread = worker;
    worker->begin();
    w.setCancelButtonText(QStringLiteral("Close"));
    w.on_pbCancel_clicked(nullptr);
    EXPECT_TRUE(record->cancelled);
    EXPECT_TRUE(w.quitCodes.empty()); // the job ends the loop itself
    ASSERT_TRUE(worker->wait(10000));
}

// ------------------------------------------------------- export refusals

TEST_F(OneShot, ExportJobThatCannotStartReportsAndReturnsFalse)
{
    OneShotWindow w;
    EXPECT_FALSE(w.runExportJob(tasks + QStringLiteral("/missing.xml")));
    EXPECT_EQ(w.taskManager().fullTaskCount(), 0);

    // A database older than version 4.
    {
        ASSERT_TRUE(makeKorvelDatabase(db, 3));
        OneShotWindow old;
        ASSERT_FALSE(old.runExportJob(writeStep({ .identifier = QStringLiteral("301") })));
        CFullTask *e = old.taskManager().fullTaskAt(0);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(readAll(e->report->path())
                        .endsWith(CReport::statusLine(QStringLiteral("Error: Please start Tavrel in order to update "
                                                                     "your database."),
                            QStringLiteral("..."), QStringLiteral(" "), QStringLiteral("Failed"))
                                      .toUtf8()
                            + "\r\n"));
        EXPECT_FALSE(old.m_pConvertThread->isBusy());
    }

    // The conversion worker cannot take it: a "Failed" line, never a wait.
    ASSERT_TRUE(makeKorvelDatabase(db));
    OneShotWindow busy;
    auto record = std::make_shared<WorkerRecord>();
    delete busy.m_pConvertThread;
    auto *worker = new TestWorker(record);
    busy.m_pConvertThread = worker;
    worker->begin();
    ASSERT_FALSE(busy.runExportJob(writeStep({ .identifier = QStringLiteral("302") })));
    CFullTask *e = busy.taskManager().fullTaskAt(0);
    ASSERT_NE(e, nullptr);
    const QByteArray report = readAll(e->report->path());
    EXPECT_TRUE(report.endsWith("status=\"Failed\" progress=\"...\" report=\"Error: Unable to start task\" "
                                "remaining_time=\" \"/>\r\n"))
        << report.toStdString();
    worker->finish = true;
    ASSERT_TRUE(worker->wait(10000));
}

// -------------------------------------------------------- merge refusals

// Two readable clips of the database, so that only the values can stop the
// merge; the last case shows that the same call with sound values does
// write the task and start it.
TEST_F(OneShot, MergeRefusesUnsafeValuesBeforeWritingTheTask)
{
    ASSERT_TRUE(makeKorvelDatabase(db));
    QTemporaryDir media;
    const QString source = makeSource(media.path());
    ASSERT_FALSE(source.isEmpty());
    auto importClip = [&](const QString &uuid, const QString &title) {
        QString error;
        const QString task = writeImportTask(source, db, tasks, error, uuid, title);
        EXPECT_FALSE(task.isEmpty()) << error.toStdString();
        TestWindow importer(0);
        EXPECT_TRUE(importer.taskManager().addTaskFile(task));
        EXPECT_TRUE(importer.startImportTask(importer.taskManager().fullTaskAt(0)));
        EXPECT_TRUE(importer.m_pConvertThread->wait(240000));
        EXPECT_TRUE(QFile::remove(task));
        return db + u'/' + title + u'-' + uuid;
    };
    const QString left = importClip(QStringLiteral("33333333-4444-4555-8666-777777777701"), QStringLiteral("Left"));
    const QString right = importClip(QStringLiteral("33333333-4444-4555-8666-777777777702"), QStringLiteral("Right"));
    ASSERT_TRUE(QFile::exists(left + QStringLiteral("/content.dbc")));
    ASSERT_TRUE(QFile::exists(right + QStringLiteral("/content.dbc")));
    const QString taskFolder = globalSettings().tasksFolder();
    ASSERT_TRUE(QFileInfo(taskFolder).isDir());
    const auto taskFiles = [&] { return QDir(taskFolder).entryList({ QStringLiteral("*.xml") }, QDir::Files); };
    ASSERT_TRUE(taskFiles().isEmpty());

    const QString uuid = kClipUuid;
    struct Case {
        const char *name;
        QString id, title, dest, left;
    };
    const Case cases[] = {
        { "IdNotAUuid", QStringLiteral("../../x"), QStringLiteral("Merged"), db, left },
        { "IdWithBraces", QStringLiteral("{") + uuid + u'}', QStringLiteral("Merged"), db, left },
        { "TitleWithSlash", uuid, QStringLiteral("a/b"), db, left },
        { "TitleDotDot", uuid, QStringLiteral("\"..\""), db, left },
        { "TitleEmptyOnceUnquoted", uuid, QStringLiteral("\"\""), db, left },
        { "DestRelative", uuid, QStringLiteral("Merged"), QStringLiteral("db"), left },
        { "DestMissing", uuid, QStringLiteral("Merged"), db + QStringLiteral("/none"), left },
        { "LeftEyeUnreadable", uuid, QStringLiteral("Merged"), db, db + QStringLiteral("/none") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OneShotWindow w;
        EXPECT_FALSE(w.runMergeJob(c.id, c.title, c.dest, c.left, right, right, true));
        EXPECT_TRUE(taskFiles().isEmpty());
        EXPECT_EQ(w.taskManager().fullTaskCount(), 0);
    }

    OneShotWindow w;
    w.setAutoCloseChecked(false);
    ASSERT_TRUE(w.startExecutor(false));
    ASSERT_TRUE(w.runMergeJob(uuid, QStringLiteral("Merged"), db, left, right, right, true));
    EXPECT_EQ(taskFiles().size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.cancelButtonText() == QLatin1String("Close"); }, 240000));
}

// ------------------------------------------- a job in the report window

// The report window of a running "-export" job shows its status and log;
// at the end the button reads "Close" and ends the loop with 0.
TEST_F(OneShot, ExportJobRunsInTheReportWindowToClose)
{
    ASSERT_TRUE(makeKorvelDatabase(db));
    QTemporaryDir media;
    const QString source = makeSource(media.path());
    ASSERT_FALSE(source.isEmpty());
    QString error;
    const QString task = writeImportTask(source, db, tasks, error);
    ASSERT_FALSE(task.isEmpty()) << error.toStdString();

    // The program's own look, as main sets it.
    MainWindow::loadStyleSheet();
    struct ResetLook {
        ~ResetLook() { qApp->setStyleSheet(QString()); }
    } resetLook;
    EXPECT_TRUE(qApp->styleSheet().contains(QLatin1String("#A6ADB0"), Qt::CaseInsensitive));
    OneShotWindow w;
    w.setShowTaskInformationsChecked(true);
    w.setAutoCloseChecked(false);
    w.show();
    w.setShowWindow(true);
    ASSERT_TRUE(w.startExecutor(false));
    ASSERT_TRUE(w.runExportJob(task));
    EXPECT_TRUE(w.m_pConvertThread->isBusy());

    auto *status = w.findChild<QLabel *>(QStringLiteral("leStatus"));
    ASSERT_NE(status, nullptr);
    QImage running;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (running.isNull() && status->text() == QLatin1String("Running"))
                running = w.grab().toImage();
            return w.cancelButtonText() == QLatin1String("Close");
        },
        240000));
    EXPECT_FALSE(w.m_pConvertThread->isBusy());
    if (const QByteArray dir = qgetenv("TAVREL_SCREENSHOT_DIR"); !dir.isEmpty() && !running.isNull()) {
        EXPECT_TRUE(running.save(QString::fromLocal8Bit(dir) + QStringLiteral("/schedule_export_running.png")));
    }

    // Closing the window neither ends the job's process nor is refused now.
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(w.quitCodes.empty());
    w.on_pbCancel_clicked(nullptr);
    EXPECT_EQ(w.quitCodes, std::vector<int> { 0 });
    EXPECT_TRUE(QFile::exists(db + QStringLiteral("/Clip-") + kClipUuid + QStringLiteral("/content.dbc")));
}

// ------------------------------------------- exit codes of the program

class OneShotProgram : public BinaryTest {
protected:
    // The program prepared, a Korvel database as its own, and a plug-in's
    // import of a source long enough to be still running when a test stops
    // it; the task file, or an empty text.
    QString longPluginJob()
    {
        if (run({ "-init" }) != 0)
            return QString();
        jobDb = home + QStringLiteral("/Korvel/DB");
        if (!makeKorvelDatabase(jobDb))
            return QString();
        setSetting(QStringLiteral("settings/Database"), jobDb);
        const QString taskFolder = home + QStringLiteral("/plugin_tasks");
        const QString source = home + QStringLiteral("/long.ts");
        if (!QDir().mkpath(taskFolder)
            || !ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=40", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=40", "-ac", "2", "-c:v", "mpeg2video", "-g", "5",
                "-c:a", "mp2", "-f", "mpegts", source }))
            return QString();
        QString error;
        const QString task = writeImportTask(source, jobDb, taskFolder, error, kClipUuid, QStringLiteral("Clip"), true);
        EXPECT_FALSE(task.isEmpty()) << error.toStdString();
        return task;
    }

    QString jobDb;
};

TEST_F(OneShotProgram, ExportEndsWithTheJobsCode)
{
    ASSERT_EQ(run({ "-init" }), 0);
    const QString db = home + QStringLiteral("/Korvel/DB");
    ASSERT_TRUE(makeKorvelDatabase(db));
    setSetting(QStringLiteral("settings/Database"), db);
    const QString taskFolder = home + QStringLiteral("/plugin_tasks");
    ASSERT_TRUE(QDir().mkpath(taskFolder));
    const QString source = makeSource(home);
    ASSERT_FALSE(source.isEmpty());
    QString error;
    const auto hidden = [](const QString &id, const QString &task) {
        return QStringList { "-export", id, task, "show_velmora_wnd=0", "show_velmora_log=1", "autoclose=0" };
    };

    // Done, with the window hidden: no click needed.
    const QString done = writeImportTask(source, db, taskFolder, error);
    ASSERT_FALSE(done.isEmpty()) << error.toStdString();
    EXPECT_EQ(run(hidden(QStringLiteral("0d9e1f20-aaaa-4bbb-8ccc-000000000001"), done)), 0);
    EXPECT_TRUE(QFile::exists(db + QStringLiteral("/Clip-") + kClipUuid + QStringLiteral("/content.dbc")));
    EXPECT_FALSE(reportLinesWith(home, QStringLiteral("status=\"Done")).isEmpty());

    // Failed: the source is gone by the time the job runs. The path is
    // given with backslashes, as a plug-in on another system writes it.
    ASSERT_TRUE(makeKorvelDatabase(home + QStringLiteral("/Korvel2/DB")));
    setSetting(QStringLiteral("settings/Database"), home + QStringLiteral("/Korvel2/DB"));
    const QString gone = home + QStringLiteral("/gone.ts");
    ASSERT_TRUE(QFile::copy(source, gone));
    const QString failing = writeImportTask(gone, home + QStringLiteral("/Korvel2/DB"), taskFolder, error);
    ASSERT_FALSE(failing.isEmpty()) << error.toStdString();
    ASSERT_TRUE(QFile::remove(gone));
    EXPECT_EQ(run(hidden(QStringLiteral("0d9e1f20-aaaa-4bbb-8ccc-000000000002"), QString(failing).replace(u'/', u'\\'))),
        low(-50));

    // Not started: an old database, with the "Failed" line in the report.
    const QString old = home + QStringLiteral("/Old/DB");
    ASSERT_TRUE(makeKorvelDatabase(old, 3));
    setSetting(QStringLiteral("settings/Database"), old);
    const QString refused = writeImportTask(source, old, taskFolder, error);
    ASSERT_FALSE(refused.isEmpty()) << error.toStdString();
    EXPECT_EQ(run(hidden(QStringLiteral("0d9e1f20-aaaa-4bbb-8ccc-000000000003"), refused)), low(-1));
    EXPECT_FALSE(reportLinesWith(home, QStringLiteral("Error: Please start Tavrel in order to update your database."))
                     .isEmpty());
}


// A session that ends, or a plug-in that gives up, stops a running job with
// SIGTERM: the process ends with the code of an interrupted job, never with
// the 0 of a job done, and makes no clip.
TEST_F(OneShotProgram, StopSignalWhileTheJobRunsEndsAsInterrupted)
{
    const QString task = longPluginJob();
    ASSERT_FALSE(task.isEmpty());

    for (const char *autoClose : { "autoclose=1", "autoclose=0" }) {
        SCOPED_TRACE(autoClose);
        QDirIterator reports(home, { QStringLiteral("*.rep") }, QDir::Files, QDirIterator::Subdirectories);
        while (reports.hasNext())
            ASSERT_TRUE(QFile::remove(reports.next()));
        QProcess *p = start({ "-export", QStringLiteral("0d9e1f20-aaaa-4bbb-8ccc-00000000000a"), task,
            "show_velmora_wnd=0", "show_velmora_log=0", autoClose });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !reportLinesWith(home, QStringLiteral("Running")).isEmpty()
                    || p->state() == QProcess::NotRunning;
            },
            240000));
        ASSERT_NE(p->state(), QProcess::NotRunning) << "the job ended before it could be stopped";
        EXPECT_EQ(stop(p), low(-128));
        EXPECT_FALSE(QFile::exists(jobDb + QStringLiteral("/Clip-") + kClipUuid + QStringLiteral("/content.dbc")));
        EXPECT_FALSE(reportLinesWith(home, QStringLiteral("status=\"Cancelled\"")).isEmpty());
    }
}

// A "CancelTask" that another program writes into the task file of a
// plug-in's running job stops it: the job ends without success (-50; only
// the report window's Cancel button interrupts with -128) and makes no clip.
TEST_F(OneShotProgram, CancelTaskInTheTaskFileStopsTheJob)
{
    const QString task = longPluginJob();
    ASSERT_FALSE(task.isEmpty());

    QProcess *p = start({ "-export", QStringLiteral("0d9e1f20-aaaa-4bbb-8ccc-000000000009"), task, "show_velmora_wnd=0",
        "show_velmora_log=0", "autoclose=0" });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !reportLinesWith(home, QStringLiteral("%")).isEmpty()
                || p->state() == QProcess::NotRunning;
        },
        240000));
    ASSERT_NE(p->state(), QProcess::NotRunning) << "the job ended before it could be cancelled";
    // Written the way the main program writes it, with the program's settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    ASSERT_TRUE(globalSettings().load(false, false));
    CTask step;
    ASSERT_TRUE(step.readTaskFile(task)) << step.errorText.toStdString();
    CTaskManager writer(nullptr, CTaskManager::Program::Main);
    writer.setTaskCommand(&step, QStringLiteral("CancelTask"));
    globalSettings().initDefaults();
    ASSERT_TRUE(p->waitForFinished(240000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), low(-50));
    EXPECT_FALSE(QFile::exists(jobDb + QStringLiteral("/Clip-") + kClipUuid + QStringLiteral("/content.dbc")));
    EXPECT_FALSE(reportLinesWith(home, QStringLiteral("status=\"Cancelled\"")).isEmpty());
}

// Two clips of a database made into one stereoscopic clip: the job runs as
// a plug-in's task whose inputs are the two clip folders.
TEST_F(OneShotProgram, MergeMakesOneClipOfTwo)
{
    ASSERT_EQ(run({ "-init" }), 0);
    const QString db = home + QStringLiteral("/Korvel/DB");
    ASSERT_TRUE(makeKorvelDatabase(db));
    setSetting(QStringLiteral("settings/Database"), db);
    const QString taskFolder = home + QStringLiteral("/plugin_tasks");
    ASSERT_TRUE(QDir().mkpath(taskFolder));
    const QString source = makeSource(home);
    ASSERT_FALSE(source.isEmpty());
    const QString leftUuid = QStringLiteral("11111111-2222-4333-8444-555555555501");
    const QString rightUuid = QStringLiteral("11111111-2222-4333-8444-555555555502");
    QString error;
    for (const auto &[uuid, title] : { std::pair { leftUuid, QStringLiteral("Left") }, std::pair { rightUuid, QStringLiteral("Right") } }) {
        const QString task = writeImportTask(source, db, taskFolder, error, uuid, title);
        ASSERT_FALSE(task.isEmpty()) << error.toStdString();
        ASSERT_EQ(run({ "-export", uuid, task, "show_velmora_wnd=0", "show_velmora_log=0", "autoclose=1" }), 0);
    }
    // A clip's folder is named after its title and UUID.
    const QString left = db + QStringLiteral("/Left-") + leftUuid;
    const QString right = db + QStringLiteral("/Right-") + rightUuid;
    ASSERT_TRUE(QFile::exists(left + QStringLiteral("/content.dbc")));
    ASSERT_TRUE(QFile::exists(right + QStringLiteral("/content.dbc")));

    const QString merged = QStringLiteral("11111111-2222-4333-8444-555555555503");
    EXPECT_EQ(run({ "-merge", merged, db, QStringLiteral("\"Both\""), left, right, right, "show_velmora_wnd=0",
                  "show_velmora_log=0", "autoclose=1", "extra_files=1" }),
        0);
    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, db + QStringLiteral("/Both-") + merged));
    EXPECT_NE(clip.m_entry.m_media.dual3d, 0);
    EXPECT_EQ(clip.m_entry.m_uuid, merged);
    // Its task file: written by the plug-in mode, the title without quotes,
    // the clip ID from the title as given.
    const QString tasksOfDb = setting(QStringLiteral("settings/Tasks")).toString();
    QByteArray task;
    QDirIterator it(home, { QStringLiteral("*.xml") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray text = readAll(it.next());
        if (text.contains("<TYPE>Merge</TYPE>"))
            task = text;
    }
    ASSERT_FALSE(task.isEmpty()) << tasksOfDb.toStdString();
    EXPECT_TRUE(task.contains("<TASK_CREATED_BY_PLUGIN>1</TASK_CREATED_BY_PLUGIN>"));
    EXPECT_TRUE(task.contains("<TITLE>Both</TITLE>"));
    EXPECT_TRUE(task.contains("<OID>\"BOTH\"  </OID>") || task.contains("<OID>&quot;BOTH&quot;  </OID>"))
        << task.toStdString();
    EXPECT_TRUE(task.contains("<DEST_FOLDER_IS_NOT_DB>0</DEST_FOLDER_IS_NOT_DB>"));
    EXPECT_FALSE(task.contains("NO_EXTRA_VELMORA_FILES"));
}

// A display flag counts only when written exactly: in capitals the window
// stays hidden and the process ends by itself; with a trailing blank the
// close-when-done value is off and the shown window waits for its button.
TEST_F(OneShotProgram, DisplayFlagsAreComparedWhole)
{
    ASSERT_EQ(run({ "-init" }), 0);
    const QString db = home + QStringLiteral("/Korvel/DB");
    ASSERT_TRUE(makeKorvelDatabase(db));
    setSetting(QStringLiteral("settings/Database"), db);
    const QString taskFolder = home + QStringLiteral("/plugin_tasks");
    ASSERT_TRUE(QDir().mkpath(taskFolder));
    const QString source = makeSource(home);
    ASSERT_FALSE(source.isEmpty());
    QString error;

    const QString first = writeImportTask(source, db, taskFolder, error,
        QStringLiteral("22222222-3333-4444-8555-666666666601"), QStringLiteral("First"));
    ASSERT_FALSE(first.isEmpty()) << error.toStdString();
    EXPECT_EQ(run({ "-export", "22222222-3333-4444-8555-666666666601", first, "SHOW_VELMORA_WND=1",
                  "show_velmora_log=1", "autoclose=0" }),
        0);

    const QString second = writeImportTask(source, db, taskFolder, error,
        QStringLiteral("22222222-3333-4444-8555-666666666602"), QStringLiteral("Second"));
    ASSERT_FALSE(second.isEmpty()) << error.toStdString();
    QProcess *shown = start({ "-export", "22222222-3333-4444-8555-666666666602", second, "show_velmora_wnd=1",
        "show_velmora_log=1", "autoclose=1 " });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reportLinesWith(home, QStringLiteral("status=\"Done")).size() >= 2; },
        240000));
    EXPECT_FALSE(shown->waitForFinished(2000)); // the window waits for "Close"
    EXPECT_EQ(stop(shown), 0);
}

} // namespace

} // namespace oneshot_test_unit
