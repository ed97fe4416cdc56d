// The check of a clip database's type file before it is opened: a type no
// longer supported is refused, an older layout is upgraded only when the user
// agrees, after the tasks that could still write into it were cancelled or
// removed by TavrelSchedule. Also the database tab's label.

#include "shell/mainwindow.h"

#include "panetable.h"
#include "clipdb/dbmanager.h"
#include "gui/prompts.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

namespace databasecheck
{

const QString kCancelTask = QStringLiteral("CancelTask");
const QString kDeleteTask = QStringLiteral("DeleteTask");

bool isActiveOrCancelled(const QString &status)
{
    return status == kReportPending || status == kReportRunning || status == kReportCancelled;
}

// An entry the upgrade must wait for: itself, or one of its transfer steps,
// pending, running or cancelled.
bool isAffected(const CFullTask *entry)
{
    if (isActiveOrCancelled(entry->status))
        return true;
    for (int i = 0; i < entry->taskCount(); ++i) {
        const CTask *step = entry->taskAt(i);
        if (step && step->isTransfer() && isActiveOrCancelled(step->status))
            return true;
    }
    return false;
}

// The entry, or one of its transfer steps, still running.
bool isStillRunning(const CFullTask *entry)
{
    if (entry->status == kReportRunning)
        return true;
    for (int i = 0; i < entry->taskCount(); ++i) {
        const CTask *step = entry->taskAt(i);
        if (step && step->isTransfer() && step->status == kReportRunning)
            return true;
    }
    return false;
}

// One pass of commands over the list; true when an entry was handled.
bool sendCleanupCommands(CTaskManager *tasks)
{
    bool handled = false;
    for (int i = 0; i < tasks->fullTaskCount(); ++i) {
        CFullTask *entry = tasks->fullTaskAt(i);
        if (!entry)
            continue;
        if (entry->status == kReportPending || entry->status == kReportRunning || entry->status == kReportCancelled) {
            const QString command = entry->status == kReportCancelled ? kDeleteTask : kCancelTask;
            for (int s = 0; s < entry->taskCount(); ++s)
                tasks->setTaskCommand(entry->taskAt(s), command);
            handled = true;
            continue;
        }
        for (int s = 0; s < entry->taskCount(); ++s) {
            CTask *step = entry->taskAt(s);
            if (!step || !step->isTransfer())
                continue;
            if (step->status == kReportPending || step->status == kReportRunning) {
                tasks->setTaskCommand(step, kCancelTask);
                handled = true;
            } else if (step->status == kReportCancelled) {
                tasks->setTaskCommand(step, kDeleteTask);
                handled = true;
            }
        }
    }
    return handled;
}

} // namespace databasecheck

bool MainWindow::checkDatabase(const QString &folder, bool *upgrade)
{
    using namespace databasecheck;
    if (upgrade)
        *upgrade = false;
    auto allowUpgrade = [upgrade] {
        if (upgrade)
            *upgrade = true;
        return true;
    };

    CDbManager probe(nullptr, nullptr, nullptr, nullptr, false);
    bool found = false;
    QString newLocation;
    const QString type = probe.readDbType(folder + QStringLiteral("/DB_type.xml"), found, newLocation);
    if (!found)
        return true;
    if (type == QLatin1String("Z4_JPEG2000")) {
        change_timer_state(false);
        gui::critical(this, panes::kMessageTitle,
            QStringLiteral("Previous database Z4 JPEG 2000 is not supported anymore by %1 version %2. Please try to "
                           "update your database using %1 version 4.4.44")
                .arg(QStringLiteral("Tavrel"), QString::fromLatin1(CSettings::kVersion)),
            QMessageBox::Ok);
        change_timer_state(true);
        return false;
    }
    if (probe.dbVersion() >= 4)
        return true;

    // The timers stay paused until the check returns.
    change_timer_state(false);
    struct TimersBack {
        MainWindow *window;
        ~TimersBack() { window->change_timer_state(true); }
    } timersBack { this };

    if (gui::askButtons(this, QMessageBox::Information, panes::kMessageTitle,
            QStringLiteral("%1 database needs to be updated. Updated database is not backward compatible with "
                           "version 5.0.0 or lower. Continue ?")
                .arg(type),
            { QStringLiteral("&Ok"), QStringLiteral("&Cancel") })
        != 0)
        return false;


    // The task list only holds the tasks of the configured database.
    if (!taskManager || QDir::cleanPath(folder) != QDir::cleanPath(globalSettings().databaseFolder()))
        return allowUpgrade();

    bool affected = false;
    for (int i = 0; !affected && i < taskManager->fullTaskCount(); ++i) {
        const CFullTask *entry = taskManager->fullTaskAt(i);
        affected = entry && isAffected(entry);
    }
    if (!affected)
        return allowUpgrade();

    if (gui::askButtons(this, QMessageBox::Information, panes::kMessageTitle,
            QStringLiteral("Upgrading database will delete(cancel) pending(running) tasks relative to %1 database. "
                           "Continue ?")
                .arg(type),
            { QStringLiteral("&Yes"), QStringLiteral("&No") })
        != 0)
        return false;

    startDaemon();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() <= upgradeCleanupMs && taskManager->fullTaskCount() > 0) {
        if (!sendCleanupCommands(taskManager))
            break;
        QString taskFolder;
        const bool changed = taskManager->loadTasks(taskFolder, nullptr, this);
        // What TavrelSchedule wrote into the reports meanwhile.
        taskManager->refreshStatuses(true);
        if (!changed)
            QThread::msleep(ulong(qMax(0, upgradeCleanupPauseMs)));
    }
    QApplication::restoreOverrideCursor();

    // A task still running may go on writing into the database while it is
    // rebuilt: no upgrade then. Pending and cancelled leftovers cannot.
    for (int i = 0; i < taskManager->fullTaskCount(); ++i) {
        const CFullTask *entry = taskManager->fullTaskAt(i);
        if (entry && isStillRunning(entry)) {
            gui::critical(this, panes::kMessageTitle,
                QStringLiteral("Error: Cannot upgrade database. Task %1 is still running.")
                    .arg(CTaskManager::fullTaskTitle(entry)),
                QMessageBox::Ok);
            return false;
        }
    }
    return allowUpgrade();
}

void MainWindow::showDatabaseType()
{
    static const struct {
        const char *type;
        const char *label;
    } labels[] = {
        { "DCP/PLX", "Clip database [DCINEMA]" },
        { "Vestaline", "Clip database [Vestaline]" },
        { "Z4_UNCOMPRESSED", "Clip database [Z4 UNCOMPRESSED]" },
        { "Z4_HD", "Clip database [Z4 JPEG 2000]" },
        { "QRT", "Clip database [QRT JPEG 2000]" },
    };
    const QString type = dbManager ? dbManager->dbType() : QString();
    QString label = QStringLiteral("Clip database [Korvel]");
    for (const auto &l : labels) {
        if (type == QLatin1String(l.type)) {
            label = QString::fromLatin1(l.label);
            break;
        }
    }
    tabWidget->setTabText(1, label);
}
