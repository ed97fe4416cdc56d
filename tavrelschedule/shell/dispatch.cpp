// The dispatcher: database switch, conversion pass, transfer pass. One call
// starts at most one worker. It runs on the GUI thread; the checks of a
// transfer's target run on a thread of their own, one at a time, and while
// they talk over a control link the GUI thread asks no unit.

#include "mainwindow.h"

#include "dub/audiodubthread.h"
#include "dub/audrix.h"
#include "transfer/transferthread.h"
#include "worker/workerthread.h"

#include "clipdb/cdb.h"
#include "devices/devcommands.h"
#include "devices/devlink.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"

#include <QDateTime>
#include <QFileInfo>
#include <QIcon>

namespace {

// Picks the next piece of work from the task list, looking only at tasks issued by this host. An
// entry's status links the two passes: the conversion pass settles pending entries or starts work
// on them, and the transfer pass sends steps only of entries that are done. Both go through
// priority levels 0 to 2, lowest first, and keep list order within a level. The transfer pass is
// reached only when the conversion pass returns false. Leaving a status pending is how work is
// postponed: a later call looks at it again, whereas a failed or done status takes it out of the
// search.
const QString kDone = QStringLiteral("Done");
// Differs from kDone only by the trailing space, so statuses must be compared untrimmed. The
// transfer pass accepts both as a finished conversion.
const QString kDoneWithWarnings = QStringLiteral("Done ");

const QString kZ4Unsupported = QStringLiteral("Import for Z4_UHD device is not yet supported");
const QString kConversionDone = QStringLiteral("Conversion already done.");
const QString kAlreadyInDatabase = QStringLiteral("Database already exists.");
const QString kEntryWithoutSource = QStringLiteral("Error: Task has no source.");
const QString kTransferWithoutSource = QStringLiteral("Error: Transfer task has no source.");
const QString kUnitNotListed = QStringLiteral("Unable to find destination device from device list.");
const QString kTypeMismatch =
    QStringLiteral("Invalid database type. Destination device type %1 and database type %2 are not compatible.");

bool isZ4Type(const QString &type)
{
    return type == QLatin1String("Z4_UNCOMPRESSED") || type == QLatin1String("Z4_HD");
}

// The profile type an entry needs to run in a database of type `dbType`:
// the five device families with profiles of their own, Korvel for the rest.
QString wantedProfileType(const QString &dbType)
{
    // The match is exact and case-sensitive: "QRT" gives "QRT", while a type not listed here, or
    // an empty one, gives "Korvel".
    static const QStringList own { QStringLiteral("DCP/PLX"), QStringLiteral("Z4_UNCOMPRESSED"),
        QStringLiteral("Z4_HD"), QStringLiteral("QRT"), QStringLiteral("Vestaline") };
    return own.contains(dbType) ? dbType : QStringLiteral("Korvel");
}

// A null report is skipped, so callers pass an entry's or a step's report without checking it.
void writeEntryStatus(CReport *report, const QString &text, const QString &progress, const QString &status)
{
    if (report)
        report->writeStatus(text, progress, QStringLiteral(" "), status);
}

// Fails this one step in its log, its report and its status. The entry keeps its own status, so
// its other pending transfer steps can still be sent.
void failStep(CTask *step, const QString &text)
{
    writeOptionalLog(step->log, text, 4);
    writeEntryStatus(step->report, text, QStringLiteral("..."), kReportFailed);
    step->setStatus(kReportFailed);
}

bool isThisHost(const CTask *step)
{
    return step->issuer == globalSettings().hostName();
}

} // namespace

void MainWindow::dispatchTasks()
{
    // Database switch: the settings name another database folder.
    const QString before = globalSettings().databaseFolder();
    // The settings are read again on every call; comparing the folder before and after is what
    // detects a switch.
    globalSettings().load(true, false);
    const QString after = globalSettings().databaseFolder();
    if (before != after) {
        // Workers are cancelled before the reload, because their jobs belong to the database that
        // is about to be replaced.
        cancelAllWorkers();
        if (!m_iWorkerMode && m_pTrayIcon) {
            m_pTrayIcon->setIcon(QIcon(QStringLiteral(":/images/tavrel_TaskRunning.png")));
            m_qsTrayMessage = QStringLiteral("Checking database...");
            showTrayBalloon(m_qsTrayMessage, QSystemTrayIcon::Information);
        }
        {
            // The lock covers only the reload of the database and is released at the end of this
            // block, before the tasks are loaded.
            QMutexLocker locker(&m_mutex);
            m_dbManager.load(after, nullptr, nullptr, false);
        }
        QString tasksFolder = globalSettings().tasksFolder();
        m_taskManager.loadTasks(tasksFolder);
        updateTrayStatus();
        // Has to follow the database load, since dbType() must already describe the new database.
        // The return leaves the new task list to the next call.
        m_profileManager.load(globalSettings().profilesFolder(), m_dbManager.dbType());
        return;
    }
    // Databases of an older layout are not worked on.
    if (m_dbManager.dbVersion() != 4)
        return;

    if (dispatchConversion())
        return;
    dispatchTransfer();
}

// All four workers must exist and be idle, so a missing one blocks conversions just as a busy one
// does. A missing Audrix object blocks nothing.
bool MainWindow::conversionWorkersIdle() const
{
    for (const CWorkerThread *w : { m_pCopyThread, m_pConvertThread, m_pExportThread, m_pAudioDubThread }) {
        if (!w || w->isBusy())
            return false;
    }
    const auto *audrix = qobject_cast<const Audrix *>(m_pAudrix);
    return !(audrix && audrix->IsBusy());
}

// Returns true once an export, dub or import has been handed to its start function, which makes
// the caller skip the transfer pass. Entries that need no worker are settled on the way and the
// search goes on.
bool MainWindow::dispatchConversion()
{
    const QString dbType = m_dbManager.dbType();
    const QString host = globalSettings().hostName();
    for (int level = 0; level <= 2; ++level) {
        for (int i = 0; i < m_taskManager.fullTaskCount(); ++i) {
            CFullTask *entry = m_taskManager.fullTaskAt(i);
            // Only pending entries are considered, so each branch below that settles an entry must
            // change its status, or it would be handled again on the next call.
            if (!entry || entry->status != kReportPending)
                continue;
            CTask *first = entry->taskAt(0);
            // The first task speaks for the whole entry: its level and its issuer decide when and
            // where the entry is converted.
            if (!first || first->priorityLevel() != level || first->issuer != host)
                continue;
            // Plug-in tasks run in the plug-in's own process.
            if (first->isCreatedByPlugin())
                continue;
            CMyInputSource *input = first->job.input(0);
            if (!input) {
                failFullTask(entry, kEntryWithoutSource);
                continue;
            }
            if (input->type == QLatin1String("Plugin"))
                continue;

            // An entry made for another database waits until that one is open.
            if (!first->isExport() && first->type != QLatin1String("Audio_dub_for_export")
                && first->type != QLatin1String("Uncompressed mov file") && first->type != QLatin1String("Mov file")) {
                const QString profileType = dbTypeOfProfile(entry);
                // With a Z4 database open, no entry gets past this block. One with a Z4 profile
                // fails as unsupported; one with, say, a "Korvel" profile stays pending until a
                // matching database is open.
                if (isZ4Type(dbType)) {
                    if (isZ4Type(profileType)) {
                        writeOptionalLog(entry->log, kZ4Unsupported, 4);
                        writeEntryStatus(entry->report, kZ4Unsupported, QStringLiteral("..."), kReportFailed);
                        entry->status = kReportFailed;
                    }
                    continue;
                }
                if (profileType != wantedProfileType(dbType))
                    continue;
            }

            if (first->isTransfer() && first->isDatabaseSource(0)) {
                // The clips exist already: the transfer pass sends them.
                writeEntryStatus(entry->report, kConversionDone, QStringLiteral("100 %"), kDone);
                // Only the entry becomes done; its transfer step stays pending, which is the
                // combination dispatchTransfer() looks for, so it can be sent in this same call.
                entry->status = kDone;
                continue;
            }

            // Tested only after the branch above, so clips already in the database are settled
            // even while a conversion runs. The break ends this level only; the next levels are
            // still searched for such entries.
            if (!conversionWorkersIdle())
                break;

            if (first->isExport()) {
                startExportTask(entry);
                return true;
            }

            // A single clip from the database needs no conversion. With two inputs the second
            // condition holds even if the first input is a database clip, so a worker is needed.
            const bool needsWorker = first->type != QLatin1String("Audio_dub_for_export")
                && (!first->isDatabaseSource(0) || first->job.inputCount() > 1);
            if (!needsWorker) {
                if (first->isAudioDub()) {
                    startAudioDubTask(entry);
                    return true;
                }
                writeEntryStatus(entry->report, QStringLiteral(" "), QStringLiteral("..."), kDone);
                entry->status = kDone;
                continue;
            }

            // Windows Media audio goes through the converter first; its
            // driver starts the worker once the audio is extracted.
            auto *audrix = qobject_cast<Audrix *>(m_pAudrix);
            if (audrix && first->job.inputCount() == 1 && input->hasSelectedAudio()
                && audrix->HasWindowsMediaSources(entry)) {
                audrix->Start(m_pConvertThread, qobject_cast<CAudioDubThread *>(m_pAudioDubThread));
                break;
            }

            // A clip read from a Z4 unit waits until the unit is ready.
            if (input->file.contains(QLatin1String("tcp://"))) {
                // The running target check is using a control link, so the entry stays pending and
                // the next one is looked at.
                if (m_targetCheck && m_targetCheck->usesLink)
                    continue;
                DeviceLink *link = findLiveLink(input->remoteIp);
                // Only a live link that reports not ready holds the entry back; without a live
                // link the import goes ahead.
                if (link && !devctl_ready_after_reboot(link))
                    continue;
            }

            if (first->type == QLatin1String("Mov file") || first->type == QLatin1String("Uncompressed mov file")) {
                startImportTask(entry);
                return true;
            }

            const QString folder = safeClipFolder(
                m_dbManager.dbFolder(), first->job.title, first->job.destination.m_entry.m_uuid, nullptr);
            // An existing folder is not enough: the clip must also load from it to count as done.
            // If it doesn't load, the import below runs.
            if (!folder.isEmpty() && QFileInfo::exists(folder)) {
                myCDB clip;
                if (clip.loadFolder(4, folder)) {
                    entry->status = kDone;
                    writeEntryStatus(entry->report, kAlreadyInDatabase, QStringLiteral("100 %"), kDone);
                    continue;
                }
            }
            startImportTask(entry);
            return true;
        }
    }
    return false;
}

bool MainWindow::conversionReadsFromUnit() const
{
    if (!m_pConvertThread || !m_pConvertThread->isBusy())
        return false;
    const CFullTask *job = m_pConvertThread->fullTask();
    const CTask *first = job ? job->taskAt(0) : nullptr;
    return first && first->sourceFile(0).contains(QLatin1String("tcp://"));
}

int MainWindow::busyTransferCount() const
{
    int busy = 0;
    for (const CWorkerThread *w : m_pTransferThreads)
        if (w && w->isBusy())
            ++busy;
    return busy;
}

void MainWindow::dispatchTransfer()
{
    // One target check at a time; the next step is looked at once it ends.
    if (m_targetCheck)
        return;
    const QString dbType = m_dbManager.dbType();
    const QString wanted = wantedProfileType(dbType);
    const int workers = int(m_pTransferThreads.size());
    for (int level = 0; level <= 2; ++level) {
        for (int i = 0; i < m_taskManager.fullTaskCount(); ++i) {
            if (busyTransferCount() >= workers)
                break;
            CFullTask *entry = m_taskManager.fullTaskAt(i);
            if (!entry)
                continue;
            if (entry->status != kDone && entry->status != kDoneWithWarnings) {
                // A failed conversion leaves nothing to send.
                if (entry->status == kReportFailed) {
                    // The entry will not reach a done status by itself, so its transfer steps are
                    // failed here instead of staying pending.
                    for (CTask *step : std::as_const(entry->tasks)) {
                        if (isThisHost(step) && step->isTransfer()) {
                            writeEntryStatus(step->report, QStringLiteral(" "), QStringLiteral("..."), kReportFailed);
                            step->setStatus(kReportFailed);
                        }
                    }
                }
                continue;
            }
            bool allBusy = false;
            for (CTask *step : std::as_const(entry->tasks)) {
                if (busyTransferCount() >= workers) {
                    allBusy = true;
                    break;
                }
                // Here each step is judged by its own level, unlike the conversion pass, so steps
                // of one entry can go out at different levels.
                if (!isThisHost(step) || !step->isTransfer() || step->status != kReportPending
                    || step->priorityLevel() != level || step->isCreatedByPlugin())
                    continue;
                if (dbTypeOfProfile(entry) != wanted)
                    continue;
                if (step->job.transfer.scheduled) {
                    // The fields run from year to second and are zero-padded, so comparing the
                    // text compares the times: "24/12/31 23:59:59" sorts before "25/01/01
                    // 00:00:00". A step whose time equals the current second is due.
                    const QString format = QStringLiteral("yy/MM/dd hh:mm:ss");
                    if (QDateTime::currentDateTime().toString(format) < step->scheduleTime().toString(format))
                        continue;
                }
                // A unit receives one transfer at a time: a step whose address a busy worker is
                // already serving is passed over, and steps for other units can still start.
                const QString address = step->transferIp();
                bool sending = false;
                for (CWorkerThread *w : m_pTransferThreads) {
                    if (!w || !w->busyFlag)
                        continue;
                    // Read once: the worker lets go of its step when it ends.
                    const CTask *running = w->task();
                    if (running && running->transferIp() == address)
                        sending = true;
                }
                if (sending)
                    continue;
                CTransferThread *worker = nullptr;
                for (CWorkerThread *w : m_pTransferThreads) {
                    if (auto *t = qobject_cast<CTransferThread *>(w); t && !t->IsBusy()) {
                        worker = t;
                        break;
                    }
                }
                if (!worker)
                    continue;
                startTransfer(entry, step, worker);
                // One step is tried per call, even when startTransfer() turns it down.
                return;
            }
            if (allBusy)
                break;
        }
    }
}

// Checks that cannot pass by waiting, such as no source, an unlisted unit or a wrong type, fail
// the step. Plain returns leave it pending for a later call. The order matters: the device list is
// reloaded before the lookup, and the link is used only after the conversion check.
void MainWindow::startTransfer(CFullTask *entry, CTask *step, CTransferThread *worker)
{
    if (step->job.inputCount() == 0) {
        failStep(step, kTransferWithoutSource);
        return;
    }
    // Workers are reused, so warnings of the previous transfer are dropped first.
    worker->warnings.clear();
    if (!reloadDeviceList(globalSettings().deviceListFile()))
        return;
    const QString address = step->transferIp();
    CDevice *device = m_deviceManager.findDeviceByIp(address);
    if (!device) {
        failStep(step, kUnitNotListed);
        return;
    }
    const QString dbType = m_dbManager.dbType();
    const QString unitType = device->typeName();
    // Fails only if all three conditions hold. A "Korvel" unit with a "QRT" database is refused,
    // while a "Z4_HD" database or a "Z4_UNCOMPRESSED" unit passes with any counterpart.
    if (unitType != dbType && dbType != QLatin1String("Z4_HD") && unitType != QLatin1String("Z4_UNCOMPRESSED")) {
        failStep(step, kTypeMismatch.arg(unitType, dbType));
        return;
    }
    // No sending to a Z4 unit while a clip is read from one.
    if (isZ4Type(unitType) && conversionReadsFromUnit())
        return;
    DeviceLink *link = findLiveLink(QString::fromLatin1(address.toLatin1()));
    if (!link) {
        const QString text = QStringLiteral("Error: Unable to connect to %1.").arg(address);
        waitMs(2000);
        failStep(step, text);
        return;
    }
    // A unit that has just rebooted is given one more chance.
    if (!devctl_ready_after_reboot(link))
        return;
    waitMs(2000);
    if (!devctl_ready_after_reboot(link))
        return;

    startTargetCheck(entry, step, worker, device, link);
}

void MainWindow::launchTransfer(CTask *step, CTransferThread *worker)
{
    const QString address = step->transferIp();
    worker->setParentWindow(this);
    writeEntryStatus(step->report, QStringLiteral("Starting transfer..."), QStringLiteral("..."), kReportRunning);
    writeOptionalLog(step->log, QStringLiteral("Starting transfer of %1 to %2...").arg(step->job.title, address), -1);
    // With the status no longer pending, dispatchTransfer() will not pick this step again.
    step->setStatus(kReportRunning);
    // Set before the thread starts, so a dispatcher call that comes before run() has begun already
    // sees this worker as taken.
    worker->busyFlag = true;
    worker->start(QThread::InheritPriority);
}
