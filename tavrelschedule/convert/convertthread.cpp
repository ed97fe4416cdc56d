// The import worker's run: passes, folders, free space, the engine, the
// thumbnail, the exchange of the finished clip into the database, the final
// status, the "Audio_dub" sub-task and the exit code of a one-shot instance.
//
// A clip is made in the database's working folder and takes its place under
// its final name in one step at the end: a clip of the same title and UUID
// stays whole until then, and a run that fails or is killed leaves the
// database and its list as they were.

#include "convertthread.h"

#include "mediaconvert.h"

#include "worker/workerwindow.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "media/audiodubbing.h"
#include "media/thumbnail.h"
#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <QXmlStreamReader>

#include <vector>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>

namespace {

const QString kBlank = QStringLiteral(" ");

CTask *firstStep(CFullTask *fullTask)
{
    return fullTask ? fullTask->taskAt(0) : nullptr;
}

bool isDualPass(const CProfile &profile)
{
    if (profile.m_gop != QLatin1String("Dual Pass Open GOP"))
        return false;
    const QString &codec = profile.m_videoCodec;
    return codec == QLatin1String("MPEG2 FOR DCINEMA") || codec == QLatin1String("MPEG2 FOR VESTALINE")
        || codec == QLatin1String("MPEG2");
}

// The IDENTIFIER of a task file, empty when it has none.
QString taskFileIdentifier(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader xml(&file);
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("TASK"))
            continue;
        if (xml.name() == QLatin1String("IDENTIFIER"))
            return xml.readElementText();
        xml.skipCurrentElement();
    }
    return QString();
}

} // namespace

CConvertThread::CConvertThread()
    : CWorkerThread(nullptr)
{
}

CConvertThread::~CConvertThread()
{
    // The run reaches the derived members: it must end before they go.
    cancelFlag = true;
    wait();
}

bool CConvertThread::startJob(CFullTask *fullTask, bool needsConverter)
{
    if (!fullTask || isBusy())
        return false;
    busyFlag = true;
    // A request made from now on belongs to this task and is honoured even
    // before its first pass begins.
    commandCancelFlag = false;
    cancelFlag = false;
    setFullTask(fullTask);
    setTask(fullTask->taskAt(0));
    taskId = fullTask->identifier;
    audioNeedsConverter = needsConverter;
    start(InheritPriority);
    return true;
}

void CConvertThread::cancel(const QString &reason, bool waitForEnd)
{
    Q_UNUSED(reason)
    cancelFlag = true;
    // The run writes the task's log through its own object on its own
    // thread; this line goes through another one to the same file.
    if (CFullTask *ft = fullTask(); ft && ft->log && !ft->log->path().isEmpty())
        CReport(ft->log->path(), false).writeLog(QStringLiteral("Warning : Import interrupted."), 3);
    if (waitForEnd)
        wait();
}

void CConvertThread::cancelJob()
{
    cancel(QString(), false);
}

void CConvertThread::run()
{
    runTask();
}

void CConvertThread::runTask()
{
    CFullTask *ft = fullTask();
    CTask *step = firstStep(ft);
    bool ok = false;
    if (step) {
        twoPass = isDualPass(step->job.profile);
        timer.start();
        if (twoPass) {
            ok = runImport(0);
            if (ok)
                ok = runImport(1);
            // Both passes read and write them, one for each of the engine's
            // two inputs; nothing of them outlives the task.
            for (int input = 0; input < 2; ++input)
                removePath(firstPassLogPath(input));
        } else {
            ok = runImport(-1);
        }
    }

    WorkerWindow *window = parentWindow();
    if (window && window->workerMode()) {
        exitCode = cancelFlag ? -128 : (ok ? 0 : -50);
        if (window->isAutoCloseChecked()) {
            const int code = exitCode;
            if (QCoreApplication *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
        } else {
            window->setCancelButtonText(QStringLiteral("Close"));
        }
    }
    setTask(nullptr);
    setFullTask(nullptr);
    busyFlag = false;
}

// --------------------------------------------------------------------- paths

QString CConvertThread::clipFolderIn(const QString &folder, QString *error) const
{
    CTask *step = firstStep(fullTask());
    if (!step) {
        if (error)
            *error = QStringLiteral("Error: No task to run.");
        return QString();
    }
    return safeClipFolder(folder, step->job.title, step->job.destination.m_entry.m_uuid, error);
}

QString CConvertThread::finalClipFolder(QString *error) const
{
    CTask *step = firstStep(fullTask());
    return clipFolderIn(step ? step->destFolder : QString(), error);
}

QString CConvertThread::finalClipFolder() const
{
    return finalClipFolder(nullptr);
}

QString CConvertThread::workingClipFolder() const
{
    CTask *step = firstStep(fullTask());
    if (!step || !step->destIsDatabase)
        return finalClipFolder();
    // Beside the database folder, whatever its name.
    const QString base = QDir::cleanPath(step->destFolder);
    if (base.isEmpty())
        return QString();
    const QString name = step->isCreatedByPlugin() ? QStringLiteral("_tMpPlugin") : QStringLiteral("_tMp");
    return clipFolderIn(base + name, nullptr);
}

QString CConvertThread::resumeFolder() const
{
    CTask *step = firstStep(fullTask());
    if (!step || !step->destIsDatabase)
        return QString();
    const QString base = QDir::cleanPath(step->destFolder);
    if (base.isEmpty())
        return QString();
    return clipFolderIn(base + QStringLiteral("_tMpResume"), nullptr);
}

QString CConvertThread::firstPassLogPath(int input)
{
    const QString base = globalSettings().tempFolder() + QLatin1Char('/') + QLatin1String("Tavrel") +
        QLatin1String("_twopass");
    return input == 0 ? base + QLatin1String(".log") : base + QStringLiteral("_%1.log").arg(input);
}

// ------------------------------------------------------------------- reports

void CConvertThread::reportLine(const QString &message, const QString &progress, const QString &remaining,
    const QString &status)
{
    CFullTask *ft = fullTask();
    if (ft && ft->report)
        ft->report->writeStatus(message, progress, remaining, status);
}

void CConvertThread::logLine(const QString &text, int level)
{
    CFullTask *ft = fullTask();
    if (ft && ft->log)
        ft->log->writeLog(text, level);
}

void CConvertThread::showStatus(const QString &status)
{
    if (WorkerWindow *window = parentWindow())
        window->setFullTaskStatus(taskId, status);
}

bool CConvertThread::failRun(const QString &message, const QString &status, int level)
{
    if (!message.isEmpty()) {
        reportLine(message, kReportUndetermined, kBlank, status);
        logLine(message, level);
    }
    showStatus(status);
    return false;
}

void CConvertThread::dropWorkingFolder(const QString &working, bool fromUnit)
{
    if (working.isEmpty())
        return;
    if (!fromUnit) {
        removePath(working);
        return;
    }
    // What was fetched from the unit so far is where the next import of
    // the same clip resumes; a stopped run leaves it where it is.
    if (cancelFlag || commandCancelFlag)
        return;
    const QString resume = resumeFolder();
    if (resume.isEmpty() || resume == working)
        return;
    makeFolder(QFileInfo(resume).absolutePath());
    makeFolder(resume);
    renamePath(working, resume);
}

bool CConvertThread::runEngine(CMediaConvert &convert, CDbManager *mergeClips)
{
    return mergeClips ? convert.merge(mergeClips) : convert.startImport();
}

// ----------------------------------------------------------------------- run

bool CConvertThread::runImport(int pass)
{
    CFullTask *ft = fullTask();
    CTask *step = firstStep(ft);
    if (!step)
        return failRun(QStringLiteral("Error: Process has failed."), QStringLiteral("Failed"), 4);
    tempFolderName = step->isCreatedByPlugin() ? QStringLiteral("_tMpPlugin") : QStringLiteral("_tMp");
    started = true;

    if (step->type == QLatin1String("Uncompressed mov file") || step->type == QLatin1String("Mov file")) {
        exportMov();
        // The export reports its own end; a one-shot instance exits with it.
        if (!ft->report || ft->report->path().isEmpty())
            return true;
        const QString status = CReport(ft->report->path(), true).status();
        return status == QLatin1String("Done") || status == QLatin1String("Done ");
    }

    // Nothing is touched before the names are known to be safe.
    QString message;
    const QString finalFolder = finalClipFolder(&message);
    if (finalFolder.isEmpty())
        return failRun(message, QStringLiteral("Failed"), 4);
    if (!hasFreeDiskSpace(finalFolder, 5242880))
        return failRun(QStringLiteral("Error: Insufficient disk space."), QStringLiteral("Failed"), 4);

    const bool toDatabase = step->destIsDatabase;
    const bool fromUnit = step->sourceFile(0).contains(QLatin1String("tcp://"));
    QString working = finalFolder;
    if (toDatabase) {
        // A clip already under the final name stays until the new one
        // takes its place.
        working = workingClipFolder();
        if (working.isEmpty())
            return failRun(QStringLiteral("Error: Cannot create folder %1").arg(step->destFolder + tempFolderName),
                QStringLiteral("Failed"), 4);
        makeFolder(QFileInfo(working).absolutePath());
        if (QFileInfo::exists(working) || QFileInfo(working).isSymLink())
            removePath(working);
    } else if (QFileInfo::exists(finalFolder) || QFileInfo(finalFolder).isSymLink()) {
        removePath(finalFolder);
    }
    if (!makeFolder(working))
        return failRun(QStringLiteral("Error: Cannot create folder %1").arg(working), QStringLiteral("Failed"), 4);

    // A source still being written when the import began would end as a
    // short clip: its size and time must be the same at the end.
    struct SourceStamp {
        QString path;
        qint64 size;
        QDateTime modified;
    };
    std::vector<SourceStamp> sources;
    for (int i = 0; i < step->job.inputCount(); ++i) {
        const QFileInfo info(step->sourceFile(i));
        if (info.isFile())
            sources.push_back({ info.filePath(), info.size(), info.lastModified() });
    }

    auto convert = std::make_unique<CMediaConvert>(
        ft, working, finalFolder, parentWindow(), this, audioNeedsConverter, step->noExtraFiles, pass);
    convert->m_taskId = taskId;
    engine = convert.get();
    struct EngineGone {
        CMediaConvert *&pointer;
        ~EngineGone() { pointer = nullptr; }
    } engineGone { engine };

    // Errors of the worker's own checks end the run here.
    auto fail = [&](const QString &text) {
        dropWorkingFolder(working, fromUnit);
        return failRun(text, QStringLiteral("Failed"), 4);
    };

    bool ok = false;
    const int inputCount = step->job.inputCount();
    if (inputCount > 1 && step->type == QLatin1String("Merge")) {
        if (!QFileInfo(step->sourceFile(0)).isDir())
            return fail(QStringLiteral("Error: Merge needs two input database items."));
        CDbManager clips(nullptr, nullptr, nullptr, nullptr, false);
        for (int i = 0; i < inputCount; ++i) {
            auto clip = std::make_unique<myCDB>();
            const QString path = step->sourceFile(i);
            if (!clip->loadFolder(4, path))
                return fail(QStringLiteral("Error: Failed to read database %1").arg(path));
            clips.appendItem(std::move(clip));
        }
        if (clips.clipCount() != 2)
            return fail(QStringLiteral("Error: Merge needs two input sources."));
        if (!twoPass)
            timer.start();
        ok = runEngine(*convert, &clips);
        clips.clearGuarded();
    } else {
        if (!twoPass)
            timer.start();
        ok = runEngine(*convert, nullptr);
    }

    if (!ok) {
        dropWorkingFolder(working, fromUnit);
        // A stop asked for after the run had already failed (the program
        // quitting, a cancel from the task pane) does not hide its cause.
        const bool failedFirst = convert->failedBeforeCancel();
        if (cancelFlag && !failedFirst)
            return failRun(QStringLiteral("Warning : Process has been cancelled (?)."), QStringLiteral("Cancelled"), 3);
        if (commandCancelFlag && !failedFirst)
            return failRun(QStringLiteral("Warning : Import has been cancelled."), QStringLiteral("Cancelled"), 3);
        // The last line is what the task pane shows: it names the cause.
        const QString cause = convert->failureCause();
        return failRun(cause.isEmpty() ? QStringLiteral("Error: Process has failed.") : cause, QStringLiteral("Failed"), 4);
    }

    for (const SourceStamp &before : sources) {
        const QFileInfo now(before.path);
        if (now.size() == before.size && now.lastModified() == before.modified)
            continue;
        return fail(QStringLiteral("Error: Source file %1 changed during import (%2 bytes, modified %3; now %4 bytes, modified %5).")
                        .arg(before.path)
                        .arg(before.size)
                        .arg(before.modified.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz")))
                        .arg(now.exists() ? now.size() : 0)
                        .arg(now.lastModified().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz"))));
    }

    // The first pass only gathers the statistics of the second.
    if (pass == 0) {
        removePath(working);
        return true;
    }

    const qint64 elapsed = timer.isValid() ? timer.elapsed() : 0;
    if (fromUnit) {
        const QString resume = resumeFolder();
        if (!resume.isEmpty())
            removePath(resume);
    }
    const QString done = QStringLiteral("Process completed. Elapsed time : %1 (%2 second(s))")
                             .arg(QTime(0, 0).addMSecs(int(elapsed % 86400000)).toString(QStringLiteral("hh:mm:ss")))
                             .arg(elapsed / 1000);
    logLine(done, 1);
    reportLine(done, kReportUndetermined, kBlank, kReportRunning);

    bool replaced = false;
    if (toDatabase) {
        reportLine(QStringLiteral("Creating thumbnail..."), QStringLiteral("100 %"), kBlank, kReportRunning);
        if (!convert->m_destVideoPath.isEmpty()) {
            CThumbnail thumbnail;
            thumbnail.saveThumbnail(convert->m_destVideoPath, convert->m_destVideoPath + QStringLiteral(".png"),
                step->job.profile.m_videoCodec, convert->m_reader[0].m_leadFramesEncoded.load(), &convert->m_media,
                240);
        }
        if (!moveIntoPlace(working, finalFolder, &replaced))
            return fail(QStringLiteral("Error: Cannot move database from %1 to %2.").arg(working, finalFolder));
    }

    if (convert->m_warnings.isEmpty()) {
        logLine(QStringLiteral("Import done."), 1);
    } else {
        logLine(QStringLiteral("Import done. Warning ! Please check log file"), 3);
        for (const QString &warning : convert->m_warnings)
            logLine(warning, 3);
    }

    if (audioNeedsConverter) {
        // The new clip is only complete with the task that brings its audio:
        // without it the old clip, if any, comes back.
        auto undo = [&](const QString &text) {
            if (!replaced) {
                removePath(finalFolder);
            } else if (takeOutOfPlace(working, finalFolder, true)) {
                removePath(working);
            } else {
                bool ignored = false;
                removePath(finalFolder);
                moveIntoPlace(working, finalFolder, &ignored);
            }
            return failRun(text, QStringLiteral("Failed"), 4);
        };
        myCDB clip;
        if (!clip.loadFolder(4, finalFolder))
            return undo(QStringLiteral("Error: Failed to read created database for %1.").arg(step->job.title));
        if (createDubTask(clip).isEmpty())
            return undo(QStringLiteral("Failed to create dub task for wma import"));
    }
    // The old clip, exchanged out of the database.
    if (replaced)
        removePath(working);

    if (pass == -1 || pass == 1) {
        const QString status = convert->m_warnings.isEmpty() ? QStringLiteral("Done") : QStringLiteral("Done ");
        reportLine(done, QStringLiteral("100 %"), kBlank, status);
        showStatus(status);
    }
    if (toDatabase)
        emit updated_db(QStringList { finalFolder });
    return true;
}

// ------------------------------------------------------------ audio sub-task

QString CConvertThread::createDubTask(myCDB &clip)
{
    CFullTask *ft = fullTask();
    CTask *step = firstStep(ft);
    if (!step)
        return QString();
    CMySource dub(clip.m_entry.m_folder, &step->job.profile, 0, dbTypeOfProfile(ft), &clip, QStringLiteral("Audio_dub"),
        QStringLiteral("-add"));
    CAudioDubbing composition;
    if (!composition.addTracksFromFile(step->sourceFile(0)))
        return QString();
    dub.audioDubbing = composition;
    dub.destination.m_entry.m_uuid = step->job.destination.m_entry.m_uuid;
    dub.destination.m_category = step->job.destination.m_category;
    QString path;
    if (!dub.writeTaskFile(globalSettings().tasksFolder(), path, QString(), QString(), QStringLiteral("Normal"),
            QString(), false, false, true))
        return QString();
    return taskFileIdentifier(path);
}
