// The task pane: reloading the task list, the selected job or step, the
// expanded rows, the context menu, the task information text and the
// display filters of the log lines and of other computers' tasks.

#include "shell/mainwindow.h"

#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QMenu>

// Wires the manager's two signals to different amounts of work: a changed list reloads all tasks
// through reloadTaskList, while a changed log only redraws the text of the current selection.
void MainWindow::connectTaskPane()
{
    // Here the "only tasks from this computer" setting decides which jobs
    // the list shows.
    CTask::setUsesVisibilitySetting(true);
    connect(taskManager, &CTaskManager::updated_tasklist, this, &MainWindow::myon_updated_tasklist);
    connect(taskManager, &CTaskManager::updated_log, this, &MainWindow::myon_updated_log);
}

// Loads at least once and repeats for as long as a change was signalled during the load.
// taskListReloading is set before anything else and cleared only after the loop, so a nested call
// merely leaves its mark in taskListReloadPending and returns.
void MainWindow::reloadTaskList()
{
    // The load may run events (its progress box): a change signalled then
    // is loaded afterwards, never by a nested load.
    if (taskListReloading) {
        taskListReloadPending = true;
        return;
    }
    taskListReloading = true;
    pbRefreshTaskList->setEnabled(false);
    change_timer_state(false);
    do {
        // Cleared before the load, not after it: a change signalled while loadTasks runs sets it
        // again and so causes one more pass. Clearing it afterwards would lose that change.
        taskListReloadPending = false;
        QString folder;
        taskManager->loadTasks(folder, nullptr, this);
    } while (taskListReloadPending);
    change_timer_state(true);
    pbRefreshTaskList->setEnabled(true);
    taskListReloading = false;
    // The removal buttons follow whether the list holds tasks.
    updateUiState();
}

void MainWindow::myon_updated_tasklist()
{
    reloadTaskList();
}

void MainWindow::on_pbRefreshTaskList_clicked()
{
    reloadTaskList();
}

// Does nothing while the log pane is hidden, so whoever shows the pane has to call this once
// logPaneVisible is true.
void MainWindow::myon_updated_log()
{
    if (logPaneVisible)
        taskManager->showTaskInfo(teLog, taskManager->selectedFullTask(), taskManager->selectedTask());
}

// Keeps a row's expanded state in the task object that owns the row, found by comparing tree item
// pointers. A row with a parent is a step and is sought only in the job whose row is that parent;
// a row without one is a job.
void MainWindow::rememberTaskExpandState(QTreeWidgetItem *item, bool expanded)
{
    if (!item)
        return;
    if (QTreeWidgetItem *parent = item->parent()) {
        for (int f = 0; f < taskManager->fullTaskCount(); ++f) {
            CFullTask *job = taskManager->fullTaskAt(f);
            if (!job || job->treeItem != parent)
                continue;
            for (CTask *step : job->tasks) {
                if (step->treeItem == item) {
                    step->itemExpanded = expanded;
                    break;
                }
            }
            return;
        }
        return;
    }
    for (int f = 0; f < taskManager->fullTaskCount(); ++f) {
        CFullTask *job = taskManager->fullTaskAt(f);
        if (job && job->treeItem == item)
            job->expanded = expanded;
    }
}

void MainWindow::on_lvTask_itemExpanded(QTreeWidgetItem *item)
{
    rememberTaskExpandState(item, true);
}

// A collapsed step is remembered, but a collapsed job is opened again at once. That raises the
// expanded signal, so the job's stored state ends up true as well.
void MainWindow::on_lvTask_itemCollapsed(QTreeWidgetItem *item)
{
    if (!item)
        return;
    if (item->parent())
        rememberTaskExpandState(item, false);
    else
        item->setExpanded(true); // jobs always show their steps
}

// Turns a tree row into the manager's selection, which the task actions read. A job row gives a
// job and no step, a step row gives both, and no row, or one that matches no task, gives neither.
// A row that is not marked selected counts as no match.
void MainWindow::selectTaskItem(QTreeWidgetItem *item)
{
    if (!item) {
        taskManager->setSelectedFullTask(nullptr);
        taskManager->setSelectedTask(nullptr);
    } else if (!item->parent()) {
        taskManager->setSelectedTask(nullptr);
        CFullTask *found = nullptr;
        for (int f = 0; f < taskManager->fullTaskCount() && !found; ++f) {
            CFullTask *job = taskManager->fullTaskAt(f);
            if (job && job->treeItem == item && item->isSelected())
                found = job;
        }
        taskManager->setSelectedFullTask(found);
    } else {
        CTask *found = nullptr;
        for (int f = 0; f < taskManager->fullTaskCount() && !found; ++f) {
            CFullTask *job = taskManager->fullTaskAt(f);
            if (!job || job->treeItem != item->parent())
                continue;
            // Set before the step is known; if the search below finds no selected step, the branch
            // after the loop takes the job back, so no job stays selected on behalf of an
            // unmatched step row.
            taskManager->setSelectedFullTask(job);
            for (CTask *step : job->tasks) {
                if (step->treeItem == item && item->isSelected()) {
                    found = step;
                    break;
                }
            }
        }
        if (found) {
            taskManager->setSelectedTask(found);
        } else {
            taskManager->setSelectedFullTask(nullptr);
            taskManager->setSelectedTask(nullptr);
        }
    }
    // Buttons and log text both depend on the selection, so they are refreshed last, whichever
    // branch ran.
    updateUiState();
    myon_updated_log();
}

void MainWindow::on_lvTask_itemSelectionChanged()
{
    const QList<QTreeWidgetItem *> selected = lvTask->selectedItems();
    selectTaskItem(selected.isEmpty() ? nullptr : selected.first());
}

// A right click selects the row first, so the menu acts on the row under the pointer. The position
// is relative to the viewport, not to the tree widget's frame, hence the mapping through
// viewport().
void MainWindow::on_lvTask_customContextMenuRequested(const QPoint &pos)
{
    QTreeWidgetItem *item = lvTask->itemAt(pos);
    if (!item)
        return;
    lvTask->setCurrentItem(item);
    item->setSelected(true);
    // Called directly because setting the current item raises no selection change when that row
    // was selected already.
    selectTaskItem(item);
    if (taskManager->selectedFullTask() || taskManager->selectedTask())
        runTaskMenu(lvTask->viewport()->mapToGlobal(pos));
}

void MainWindow::runTaskMenu(const QPoint &globalPos)
{
    taskMenu->exec(globalPos);
}

void MainWindow::on_action_Show_log_triggered()
{
    on_pbShowLogfile_clicked();
}

namespace taskpane_detail {

// Stores a display flag as "1" or "0" under its key and in the settings
// object.
void storeDisplayFlag(const char *key, bool checked, void (CSettings::*setFlag)(bool))
{
    // The setter is passed as a member pointer so that one helper serves each display option; the
    // stored text and the flag in memory both come from this one value and cannot differ.
    const QString value = checked ? QStringLiteral("1") : QStringLiteral("0");
    globalSettings().setValue(QLatin1String(key), value);
    (globalSettings().*setFlag)(value == QLatin1String("1"));
}

} // namespace taskpane_detail

void MainWindow::on_action_Display_warning_messages_toggled(bool checked)
{
    taskpane_detail::storeDisplayFlag("/settings/DisplayLogWarning", checked, &CSettings::setDisplayLogWarning);
    myon_updated_log();
}

void MainWindow::on_action_Display_information_messages_toggled(bool checked)
{
    taskpane_detail::storeDisplayFlag("/settings/DisplayLogInfo", checked, &CSettings::setDisplayLogInfo);
    myon_updated_log();
}

void MainWindow::on_action_Display_error_messages_toggled(bool checked)
{
    taskpane_detail::storeDisplayFlag("/settings/DisplayLogError", checked, &CSettings::setDisplayLogError);
    myon_updated_log();
}

void MainWindow::on_actionDisplay_only_tasks_from_current_user_toggled(bool checked)
{
    taskpane_detail::storeDisplayFlag("/settings/DisplayOnlyTasksForCurrentUser", checked,
        &CSettings::setDisplayOnlyTasksForCurrentUser);
    // The filter is applied to the list before the log text is redrawn for the selection.
    taskManager->showOnlyCurrentUser();
    myon_updated_log();
}

void MainWindow::on_actionShow_Hide_log_information_triggered()
{
    on_actionShow_Hide_log_information_activated();
}

// Flips the pane and stores the new state. For example, a visible pane has wasShown true, becomes
// hidden and is stored as "0".
void MainWindow::on_actionShow_Hide_log_information_activated()
{
    const bool wasShown = logPaneVisible;
    logPaneVisible = !logPaneVisible;
    if (wasShown) {
        gbTaskInformations->hide();
    } else {
        gbTaskInformations->show();
        // Works only because logPaneVisible was flipped above; with the old value the redraw would
        // return without filling the pane.
        myon_updated_log();
    }
    globalSettings().setValue(QStringLiteral("/settings/DisplayLog"),
        logPaneVisible ? QStringLiteral("1") : QStringLiteral("0"));
    globalSettings().setDisplayLog(logPaneVisible);
    myon_updated_log();
}
