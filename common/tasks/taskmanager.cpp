// The task list: task files read into steps, grouped into one full task per
// job (IDENTIFIER and destination UUID), ordered by identifier, pruned when
// their files vanish, and refreshed from the reports of other hosts' tasks.

#include "taskmanager.h"

#include "task.h"
#include "taskstatus.h"

#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSplashScreen>
#include <QTreeWidget>

#include <memory>

#include <fcntl.h>
#include <stdio.h>

using tavrel::tasks::isDoneStatus;

namespace
{

// Where a new entry goes: identifiers holding "-" are not time stamps and
// go last; the others before the first entry not less than them.
template <typename T>
qsizetype insertPosition(const QList<T *> &list, const QString &identifier)
{
    // Identifiers compare as text, so "9" sorts after "10". With entries 10, 20 and 30, a new 20
    // stops at index 1, in front of its equal, and a new 25 goes to index 2.
    if (identifier.contains(QLatin1Char('-')))
        return list.size();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (!(list[i]->identifier < identifier))
            return i;
    return list.size();
}

// Copies the report's four values when one differs; true when it did.
template <typename T>
bool takeReportTexts(T *target, const CReport *report)
{
    // Leaving the target untouched when nothing differs lets the caller skip whatever it does on a
    // change. Steps and jobs share this template because both have these four members.
    if (!tavrel::tasks::reportDiffers(
            *report, target->status, target->progress, target->message, target->remainingTime))
        return false;
    target->status = report->status();
    target->progress = report->progress();
    target->message = report->reportText();
    target->remainingTime = report->remainingTime();
    return true;
}

// The text is compared only for equality, so the two-digit year does no harm. A folder's time
// moves when an entry is added, removed or renamed, not when a file in it is rewritten in place.
QString folderTimeText(const QString &folder)
{
    // Milliseconds kept: a task file added in the same second as the last
    // load must still count as a change.
    return QFileInfo(folder).lastModified().toString(QStringLiteral("yy/MM/dd hh:mm:ss.zzz"));
}

// A task file refused for what it holds ends its job in a report that says
// why, once: it is not run, and no list shows it.
void reportRefusal(const CTask &task)
{
    if (task.errorText.isEmpty() || task.refusalReportPath.isEmpty())
        return;
    // The report on disk is the memory of what was already said, so the same refusal stays quiet
    // after a restart too. A different error text for the same job is written again.
    CReport report(task.refusalReportPath);
    if (report.status() == kReportFailed && report.reportText() == task.errorText)
        return;
    makeFolder(QFileInfo(task.refusalReportPath).absolutePath());
    CReport log(task.refusalLogPath, false);
    log.writeLog(task.errorText, 4);
    report.writeStatus(task.errorText, kReportUndetermined, kReportNoTime, kReportFailed);
}

// A task file whose name is no text cannot be opened by the name the
// folder listing gives: it is renamed to that name escaped, never over
// another file, and then runs as any other.
void giveTaskFilesTextNames(const QString &folder)
{
    // RENAME_NOREPLACE makes the kernel refuse an existing target in one step, with no gap between
    // a check and the rename. Where both names are the same the call just fails, so the result is
    // ignored. A rename that succeeds moves the folder's time after loadTasks took its stamp,
    // which costs one more load.
    for (const FolderFile &f : listFolderFiles(folder, true))
        if (!f.brokenLink && f.path.endsWith(QLatin1String(".xml")))
            ::renameat2(AT_FDCWD, f.nativePath.constData(), AT_FDCWD, QFile::encodeName(f.path).constData(),
                RENAME_NOREPLACE);
}

// A modal QProgressDialog processes events inside setValue, so slots of this program can run in
// the middle of a load or check. That is why the callers set m_busy before they use the dialog.
std::unique_ptr<QProgressDialog> makeProgress(QWidget *parent, const QString &label)
{
    auto dialog = std::make_unique<QProgressDialog>(label, QStringLiteral("Cancel"), 0, 100, parent);
    dialog->setWindowModality(Qt::WindowModal);
    // With no minimum duration the dialog may show at the first setValue; the callers delay that
    // call with their own timers, 3000 ms in loadTasks and 2000 ms in checkTasks.
    dialog->setMinimumDuration(0);
    return dialog;
}

} // namespace

// ---------------------------------------------------------------- CFullTask

CFullTask::CFullTask(QObject *parent)
    : QObject(parent)
{
}

CFullTask::~CFullTask()
{
    // removeTask takes the step out of the list, so the loop ends. It also uses treeItem and
    // owner, which must therefore still be valid or be null when a job is deleted.
    while (!tasks.isEmpty())
        removeTask(tasks.first());
    delete report;
    delete log;
}

CTask *CFullTask::taskAt(int index) const
{
    return index >= 0 && index < tasks.size() ? tasks[index] : nullptr;
}

void CFullTask::addTask(CTask *task, QTreeWidget *tree, const QString &currentUser)
{
    // The steps loadTaskFile groups here share one identifier, so a time stamp puts the newest
    // step in front: A, then B, gives B, A. With a "-" in the identifier the order stays A, B.
    // taskAt(0) follows from this.
    tasks.insert(insertPosition(tasks, task->identifier), task);
    if (!tree || !task->isTransfer() || !treeItem)
        return;
    task->treeItem = new QTreeWidgetItem(treeItem);
    // The row must already hang in the tree, because hiding an item that is in no tree widget has
    // no effect.
    task->treeItem->setHidden(!task->isVisibleForCurrentUser(currentUser));
    task->updateTreeItem();
}

void CFullTask::removeTask(CTask *task)
{
    // The lookup compares pointers and does not read the step, so a pointer that is no longer in
    // this list is ignored.
    const qsizetype at = task ? tasks.indexOf(task) : -1;
    if (at < 0)
        return;
    // The row is taken out of its parent before it is deleted, and the pointer is cleared so that
    // nothing reaches the row through the step afterwards.
    if (treeItem && task->treeItem) {
        const int child = treeItem->indexOfChild(task->treeItem);
        if (child >= 0)
            delete treeItem->takeChild(child);
        task->treeItem = nullptr;
    }
    tasks.removeAt(at);
    // forgetTask reads the step's path to find its index entry, so it has to run before the
    // delete.
    if (owner)
        owner->forgetTask(task);
    delete task;
}

void failFullTask(CFullTask *job, const QString &text)
{
    writeOptionalLog(job->log, text, 4);
    if (job->report)
        job->report->writeStatus(text, kReportUndetermined, kReportNoTime, kReportFailed);
    // Only the field changes here; the job's row in the tree is not redrawn.
    job->status = kReportFailed;
}

// ------------------------------------------------------------- CTaskManager

// Outside any namespace: the resource initialiser is declared where it is used.
static void initTaskListResources()
{
    // A function-local static runs its initialiser once per process, even when several managers
    // are created from different threads.
    static const bool done = [] {
        Q_INIT_RESOURCE(tasks);
        return true;
    }();
    (void)done;
}

// The "current user" of the visibility filter is the host name from the settings, not a login
// name.
CTaskManager::CTaskManager(QObject *parent, Program program)
    : QObject(parent)
    , m_program(program)
    , m_currentUser(globalSettings().hostName())
{
    initTaskListResources();
    // Remembered now because the destructor can no longer ask: once the tree's own destructor has
    // run, the cast in tree() gives null.
    m_hadTree = tree() != nullptr;
}

CTaskManager::~CTaskManager()
{
    // Both jobs must have ended before the steps and jobs are freed, since they work on this list.
    waitFolderWatch();
    waitStatusJob();
    if (m_hadTree && !tree()) {
        // Destroyed with the tree, whose items are gone already.
        for (CFullTask *ft : std::as_const(m_fullTasks)) {
            ft->treeItem = nullptr;
            for (CTask *t : std::as_const(ft->tasks))
                t->treeItem = nullptr;
        }
        // Stored directly rather than through the setters, which would try to deselect the
        // previous selection's row.
        m_selectedTask.store(nullptr);
        m_selectedFullTask.store(nullptr);
    }
    clear();
}

QTreeWidget *CTaskManager::tree() const
{
    return qobject_cast<QTreeWidget *>(parent());
}

CFullTask *CTaskManager::fullTaskAt(int index) const
{
    return index >= 0 && index < m_fullTasks.size() ? m_fullTasks[index] : nullptr;
}

CTask *CTaskManager::findTask(const QString &path) const
{
    // Paths are unique in the list; the index spares a reload a pass over
    // every step for every file.
    return m_taskByPath.value(path, nullptr);
}

void CTaskManager::forgetTask(const CTask *task)
{
    // The entry goes only if it still points at this step. If the path has been given to another
    // step meanwhile, that step stays indexed.
    const auto it = m_taskByPath.constFind(task->taskFilePath);
    if (it != m_taskByPath.cend() && it.value() == task)
        m_taskByPath.erase(it);
}

CFullTask *CTaskManager::fullTaskOfTask(const CTask *task) const
{
    if (!task || task->identifier.isEmpty())
        return nullptr;
    for (CFullTask *ft : m_fullTasks)
        if (ft->identifier == task->identifier)
            return ft;
    return nullptr;
}

CFullTask *CTaskManager::findFullTaskBySource(const QString &file, const QString &profileName) const
{
    for (CFullTask *ft : m_fullTasks) {
        const CTask *first = ft->taskAt(0);
        if (!first)
            return nullptr;
        // The first step stands for its job: its profile must match before its inputs are compared
        // with the file.
        if (first->job.profile.m_name != profileName)
            continue;
        for (int i = 0; i < first->job.inputCount(); ++i)
            if (first->sourceFile(i) == file)
                return ft;
    }
    return nullptr;
}

CFullTask *CTaskManager::findFullTask(const QString &identifier, const QString &uuid) const
{
    for (CFullTask *ft : m_fullTasks)
        if (ft->identifier == identifier && ft->uuid == uuid)
            return ft;
    return nullptr;
}

void CTaskManager::setSelectedFullTask(CFullTask *fullTask)
{
    // Only clearing the selection touches the tree; a new selection is merely stored. The pointer
    // is replaced last, so a slot reacting to the deselected row still sees the old selection.
    if (!fullTask) {
        CFullTask *previous = m_selectedFullTask.load();
        if (previous && previous->treeItem && previous->treeItem->treeWidget())
            previous->treeItem->setSelected(false);
    }
    m_selectedFullTask.store(fullTask);
}

void CTaskManager::setSelectedTask(CTask *task)
{
    if (!task) {
        CTask *previous = m_selectedTask.load();
        if (previous && previous->treeItem && previous->treeItem->treeWidget())
            previous->treeItem->setSelected(false);
    }
    m_selectedTask.store(task);
}

void CTaskManager::storeFolderStamp(QString &stamp) const
{
    // When the folder is missing the caller's stamp keeps its old value.
    if (!m_taskFolder.isEmpty() && QFileInfo(m_taskFolder).isDir())
        stamp = folderTimeText(m_taskFolder);
}

bool CTaskManager::isTaskFolderChanged() const
{
    // A folder that cannot be reached counts as unchanged, so checkTasks keeps the list instead of
    // pruning every step while a share is away.
    if (m_taskFolder.isEmpty() || !QFileInfo(m_taskFolder).isDir())
        return false;
    return folderTimeText(m_taskFolder) != m_folderStamp;
}

bool CTaskManager::loadTaskFile(const QString &path)
{
    // A listed file is not read again, even if it was rewritten. False means "nothing added" here,
    // and loadTasks then looks the step up to refresh it.
    if (findTask(path))
        return false;
    const QFileInfo info(path);
    // Taken before the file is read, so a write during the read shows as a difference next time. A
    // missing file has size -1, which an empty file's 0 does not match.
    const FileStamp stamp { info.lastModified(), info.exists() ? info.size() : -1 };
    if (const auto known = m_unreadable.constFind(path); known != m_unreadable.cend() && known.value() == stamp)
        return false;
    auto task = std::make_unique<CTask>();
    if (!task->readTaskFile(path)) {
        if (m_program == Program::Schedule)
            reportRefusal(*task);
        m_unreadable.insert(path, stamp);
        return false;
    }
    m_unreadable.remove(path);
    QTreeWidget *view = tree();
    const QString uuid = task->job.destination.m_entry.m_uuid;

    // Identifier and UUID together make the job. A later step only joins it: encoding, title and
    // report paths stay those of the step that created it.
    if (CFullTask *ft = findFullTask(task->identifier, uuid)) {
        CTask *t = task.release();
        m_taskByPath.insert(t->taskFilePath, t);
        ft->addTask(t, view, m_currentUser);
        t->updateTreeItem();
        return true;
    }

    auto *ft = new CFullTask();
    // Set before the first step is added, so that removing a step can reach the path index.
    ft->owner = this;
    ft->identifier = task->identifier;
    ft->uuid = uuid;
    ft->encoding = task->profileCodec();
    QString reportPath;
    QString logPath;
    // Nothing separates the first two parts, so destFolder has to end with its own slash: "/db/",
    // "J1" and "ab" give "/db/_Reports/Conversion/J1-ab.rep". The other branch supplies the slash
    // itself.
    if (task->destIsDatabase) {
        reportPath = QStringLiteral("%1%2/%3-%4.rep")
                         .arg(task->destFolder, QStringLiteral("_Reports/Conversion"), ft->identifier, ft->uuid);
        logPath = QStringLiteral("%1%2/%3-%4.txt")
                      .arg(task->destFolder, QStringLiteral("_Logs"), ft->identifier, ft->uuid);
    } else {
        reportPath = QStringLiteral("%1/%2-%3.rep")
                         .arg(globalSettings().conversionReportsFolder(), ft->identifier, ft->uuid);
        logPath = QStringLiteral("%1/%2-%3.txt").arg(globalSettings().logsFolder(), ft->identifier, ft->uuid);
    }
    ft->report = new CReport(reportPath, m_program != Program::Transfer);
    // Copied at once, so the first drawing of the row already has the report's values without
    // waiting for a status pass.
    ft->status = ft->report->status();
    ft->progress = ft->report->progress();
    ft->message = ft->report->reportText();
    ft->remainingTime = ft->report->remainingTime();
    ft->log = new CReport(logPath, false);
    ft->title = task->job.title;

    if (view) {
        // The job's row must exist before addTask, which makes child rows only under an existing
        // one. Rows are appended while m_fullTasks is ordered by identifier, so a row number is
        // not an index into the list.
        ft->treeItem = new QTreeWidgetItem();
        view->addTopLevelItem(ft->treeItem);
    }
    CTask *t = task.release();
    m_taskByPath.insert(t->taskFilePath, t);
    ft->addTask(t, view, m_currentUser);
    if (view) {
        updateFullTaskItem(ft);
        ft->treeItem->setHidden(!t->isVisibleForCurrentUser(m_currentUser));
    }
    m_fullTasks.insert(insertPosition(m_fullTasks, ft->identifier), ft);
    updateFullTaskItem(ft);
    t->updateTreeItem();
    return true;
}

bool CTaskManager::addTaskFile(const QString &path)
{
    // Called from inside a load (through its progress dialog's events), the
    // lock is already ours.
    if (m_busy) {
        // If loadTasks is running, it overwrites this stamp at its end with the one it took
        // earlier, so the new file may cause one more load.
        storeFolderStamp(m_folderStamp);
        return loadTaskFile(path);
    }
    bool added = false;
    {
        QMutexLocker locker(&m_lock);
        // Moves the stamp on to the folder as it is with the new file, so that the program's own
        // write does not trigger a full reload.
        storeFolderStamp(m_folderStamp);
        added = loadTaskFile(path);
    }
    // Run after the lock is released, as loadTasks and checkTasks also do.
    applyPendingUpdates();
    fitListColumns();
    return added;
}

void CTaskManager::removeFullTask(CFullTask *fullTask)
{
    if (!fullTask || !m_fullTasks.contains(fullTask))
        return;
    // The selection is dropped while the step still exists, because the setter reads the previous
    // step's row.
    if (CTask *selected = m_selectedTask.load(); selected && fullTask->tasks.contains(selected))
        setSelectedTask(nullptr);
    if (m_selectedFullTask.load() == fullTask)
        setSelectedFullTask(nullptr);
    while (!fullTask->tasks.isEmpty())
        fullTask->removeTask(fullTask->tasks.first());
    // A row in this view is taken out and deleted, and a row belonging to no tree or parent is
    // deleted directly. Otherwise another owner holds it, and only the pointer is dropped.
    if (QTreeWidgetItem *item = fullTask->treeItem) {
        QTreeWidget *view = tree();
        const int at = view ? view->indexOfTopLevelItem(item) : -1;
        if (at >= 0)
            delete view->takeTopLevelItem(at);
        else if (!item->treeWidget() && !item->parent())
            delete item;
        fullTask->treeItem = nullptr;
    }
    m_fullTasks.removeOne(fullTask);
    delete fullTask;
}

void CTaskManager::clear()
{
    // Forgetting the refused files lets them be parsed again after the list is emptied.
    m_unreadable.clear();
    setSelectedTask(nullptr);
    setSelectedFullTask(nullptr);
    while (!m_fullTasks.isEmpty()) {
        CFullTask *ft = m_fullTasks.first();
        while (!ft->tasks.isEmpty())
            ft->removeTask(ft->tasks.first());
        removeFullTask(ft);
    }
    // The jobs are gone by now, so no job or step points at the rows this deletes.
    if (QTreeWidget *view = tree()) {
        view->clear();
        view->setRootIsDecorated(false);
    }
}

void CTaskManager::showOnlyCurrentUser()
{
    QTreeWidget *view = tree();
    if (!view)
        return;
    // The mutex is not recursive, and while m_busy is set this thread already holds it, so locking
    // again would deadlock. The pointer makes the lock optional and still releases it on return.
    std::unique_ptr<QMutexLocker<QMutex>> locker;
    if (!m_busy)
        locker = std::make_unique<QMutexLocker<QMutex>>(&m_lock);
    for (CFullTask *ft : m_fullTasks) {
        // The first step decides for the whole job, its other steps included.
        const CTask *first = ft->taskAt(0);
        if (!first)
            continue;
        const bool hidden = !first->isVisibleForCurrentUser(m_currentUser);
        if (ft->treeItem && ft->treeItem->treeWidget())
            ft->treeItem->setHidden(hidden);
        for (CTask *t : ft->tasks) {
            if (t->treeItem && t->treeItem->treeWidget())
                t->treeItem->setHidden(hidden);
            if (hidden && m_selectedTask.load() == t)
                setSelectedTask(nullptr);
        }
        if (hidden && m_selectedFullTask.load() == ft)
            setSelectedFullTask(nullptr);
    }
}

void CTaskManager::refreshListed(CTask *task)
{
    // A transfer step has a report of its own; other steps are followed through the report of
    // their job. A finished status is final and its report is not read again.
    if (task->isTransfer()) {
        if (isDoneStatus(task->status) || !task->report)
            return;
        task->report->readLastStatus(true);
        const QString oldStatus = task->status;
        if (takeReportTexts(task, task->report)) {
            // The status goes through the setter, as every status change does.
            const QString newStatus = task->status;
            // takeReportTexts has already overwritten the status. Putting the old one back lets
            // the setter see a change from old to new, not from new to new.
            task->status = oldStatus;
            task->setStatus(newStatus);
        }
        return;
    }
    CFullTask *ft = fullTaskOfTask(task);
    if (!ft || isDoneStatus(ft->status) || !ft->report)
        return;
    ft->report->readLastStatus(true);
    takeReportTexts(ft, ft->report);
}

bool CTaskManager::loadTasks(QString &folder, QSplashScreen *splash, QWidget *progressParent)
{
    // A reload asked for by an event that the running load's progress
    // dialog delivered waits for the next signal.
    if (m_busy)
        return false;
    bool changed = false;
    {
        QMutexLocker locker(&m_lock);
        m_busy = true;
        // The update signals carry this number, so an update sent before this load can be told
        // from one sent after it.
        ++m_taskListId;
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QProgressDialog> dialog;
        if (progressParent && !splash)
            dialog = makeProgress(progressParent, QStringLiteral("Scanning task..."));

        if (folder.isEmpty())
            folder = m_taskFolder;
        if (folder.isEmpty())
            folder = globalSettings().tasksFolder();
        // Folders are compared as text, so "/a" and "/a/" count as different. The first load also
        // comes here, which makes it report a change even for an empty folder.
        if (folder != m_taskFolder) {
            clear();
            m_taskFolder = folder;
            changed = true;
        }

        // Prune the steps whose task file is gone. A file that is being
        // replaced (its ".tmp" twin exists) keeps its step and its report.
        for (qsizetype f = 0; f < m_fullTasks.size();) {
            CFullTask *ft = m_fullTasks[f];
            // The index moves only past a step that stays. With A, B, C and B gone, B is removed
            // at index 1 and C, now at index 1, is looked at next.
            for (qsizetype s = 0; s < ft->tasks.size();) {
                CTask *t = ft->tasks[s];
                // The hook comes last, so it is asked only when neither the task file nor its
                // ".tmp" twin exists.
                if (QFileInfo::exists(t->taskFilePath) || QFileInfo::exists(CTask::tmpFilePath(t->taskFilePath))
                    || (m_vanishedStepHook && m_vanishedStepHook(ft, t))) {
                    ++s;
                    continue;
                }
                if (m_selectedTask.load() == t)
                    setSelectedTask(nullptr);
                // The report's path is read from the step, so its file is removed before the step
                // is deleted.
                if (t->report)
                    removePath(t->report->path());
                ft->removeTask(t);
                changed = true;
            }
            if (ft->tasks.isEmpty()) {
                if (m_selectedFullTask.load() == ft)
                    setSelectedFullTask(nullptr);
                removeFullTask(ft);
                changed = true;
            } else {
                ++f;
            }
        }

        // The stamp is taken before the listing, so that a file added while
        // the folder is read still counts as a change afterwards.
        QString stamp = m_folderStamp;
        storeFolderStamp(stamp);
        if (m_program == Program::Schedule)
            giveTaskFilesTextNames(folder);
        // No sorting is needed, since insertPosition orders the jobs as they are added. A missing
        // folder gives an empty list, so the division by n below is not reached.
        const QStringList names = QDir(folder).entryList({ QStringLiteral("*.xml") }, QDir::Files, QDir::Unsorted);
        const qsizetype n = names.size();
        for (qsizetype i = 0; i < n; ++i) {
            const QString path = folder + QLatin1Char('/') + names[i];
            if (loadTaskFile(path)) {
                changed = true;
            } else if (m_program == Program::Schedule) {
                if (CTask *listed = findTask(path))
                    refreshListed(listed);
            }
            // With n = 120, i = 30 gives 25 and the last file gives 99; 100 is not reached.
            const int p = int((i * 100) / n);
            if (splash)
                splash->showMessage(QStringLiteral("Loading tasks [%1 %]...").arg(p), Qt::AlignRight | Qt::AlignTop,
                    QColor(255, 255, 255, 255));
            else if (dialog && timer.elapsed() > 3000)
                dialog->setValue(p);
        }
        m_folderStamp = stamp;
        // The dialog goes while m_busy is still set, so an update arriving through it is queued
        // rather than applied under the lock. The queue is emptied after the lock is released.
        dialog.reset();
        m_busy = false;
    }
    applyPendingUpdates();
    fitListColumns();
    return changed;
}

void CTaskManager::checkTasks(QWidget *progressParent)
{
    if (m_busy)
        return;
    // loadTasks takes the lock itself, so it must finish before the block below locks. The empty
    // folder name makes it reuse the stored folder.
    if (isTaskFolderChanged()) {
        QString folder;
        loadTasks(folder, nullptr, progressParent);
    }
    {
        QMutexLocker locker(&m_lock);
        m_busy = true;
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QProgressDialog> dialog;
        if (progressParent)
            dialog = makeProgress(progressParent, QStringLiteral("Checking task..."));
        const QString host = globalSettings().hostName();
        const qsizetype n = m_fullTasks.size();
        // setValue can run slots that shorten the list, so the current size is checked each time;
        // n stays fixed for the percentage.
        for (qsizetype j = 0; j < n && j < m_fullTasks.size(); ++j) {
            CFullTask *ft = m_fullTasks[j];
            for (CTask *t : ft->tasks) {
                // Steps issued by this host are left out, as are those that are finished or have
                // no report.
                if (!t->isTransfer() || t->issuer == host || isDoneStatus(t->status) || !t->report)
                    continue;
                if (t->report->readLastStatus(true)) {
                    t->setStatus(t->report->status());
                    t->progress = t->report->progress();
                    t->message = t->report->reportText();
                    t->remainingTime = t->report->remainingTime();
                    t->updateTreeItem();
                }
            }
            const CTask *first = ft->taskAt(0);
            // The issuer of the first step stands for the whole job.
            if (first && first->issuer != host) {
                if (!isDoneStatus(ft->status) && ft->report && ft->report->readLastStatus(true)) {
                    takeReportTexts(ft, ft->report);
                    updateFullTaskItem(ft);
                }
                if (dialog && timer.elapsed() > 2000)
                    dialog->setValue(int((j * 100) / n));
            }
        }
        dialog.reset();
        m_busy = false;
    }
    applyPendingUpdates();
}

// ------------------------------------------------------ taskFitsDatabaseType

namespace {

// The encodings are compared whole with a task's codec, while the words are searched for, in
// square brackets, in an export's source path.
struct DbTypeRule {
    const char *type;
    QList<const char *> encodings;
    QList<const char *> words;
};

const QList<DbTypeRule> &dbTypeRules()
{
    // "JPEG 2000" stands under both Z4_HD and Z4_JPEG2000, so that codec fits either type; only
    // the path words tell the two apart.
    static const QList<DbTypeRule> rules = {
        { "DCP/PLX", { "MPEG2 FOR DCINEMA", "JP2K FOR DCINEMA", "H264 FOR DCINEMA" },
            { "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA", "JP2K FOR DCINEMA" } },
        { "Vestaline", { "MPEG2 FOR VESTALINE", "H264 FOR VESTALINE", "VC-1 FOR VESTALINE" },
            { "MPEG2 FOR VESTALINE", "VC-1 FOR VESTALINE", "H264 FOR VESTALINE" } },
        { "Korvel", { "MPEG2" }, { "MPEG2" } },
        { "Z4_UNCOMPRESSED", { "UNCOMP" }, { "UNCOMP" } },
        { "Z4_HD", { "JPEG 2000" }, { "Z4_HD" } },
        { "QRT", { "JPEG 2000 FOR QRT" }, { "QRT" } },
        { "Z4_JPEG2000", { "JPEG 2000" }, { "Z4_JPEG2000" } },
    };
    return rules;
}

} // namespace

bool taskFitsDatabaseType(const CTask *task, const QString &databaseType)
{
    // An empty type means no restriction and is tested first, so even a null task passes.
    if (databaseType.isEmpty())
        return true;
    if (!task)
        return false;
    if (task->type == QLatin1String("Mov file") || task->type == QLatin1String("Uncompressed mov file")
        || task->type == QLatin1String("Audio_dub_for_export"))
        return true;
    if (task->isExport()) {
        if (task->job.inputCount() < 1)
            return false;
        const QString path = task->sourceFile(0);
        // The brackets keep "[MPEG2]" from matching inside "[MPEG2 FOR DCINEMA]". The first word
        // found settles it: a path holding "[QRT]" fits "QRT" and no other type.
        for (const DbTypeRule &rule : dbTypeRules())
            for (const char *word : rule.words)
                if (path.contains(QStringLiteral("[%1]").arg(QLatin1String(word))))
                    return databaseType == QLatin1String(rule.type);
        // An export whose path holds none of the words fits every type.
        return true;
    }
    const QString encoding = task->profileCodec();
    for (const DbTypeRule &rule : dbTypeRules()) {
        // Each type has one rule, so its encodings decide: "MPEG2" fits "Korvel", while "VC-1 FOR
        // VESTALINE" does not fit "DCP/PLX".
        if (databaseType != QLatin1String(rule.type))
            continue;
        for (const char *e : rule.encodings)
            if (encoding == QLatin1String(e))
                return true;
        return false;
    }
    // A type without a rule takes only plain MPEG2.
    return encoding == QLatin1String("MPEG2");
}
