// The options dialog run from the window, and the switch of the whole window
// to the database the dialog accepted.

#include "shell/mainwindow.h"

#include "clipdb/dbmanager.h"
#include "dialogs/dlgoption.h"
#include "platform/singleinstance.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "tasks/taskmanager.h"

#include <QDir>

namespace optionsrun
{
QString optionsParentFolder(const QString &dbFolder)
{
    // No folder has no parent (QDir would take the working folder's).
    if (dbFolder.isEmpty())
        return dbFolder;
    QDir dir(dbFolder);
    if (dir.cdUp())
        return dir.path();
    return dbFolder;
}
} // namespace optionsrun

void MainWindow::runOptionsDialogModal(DlgOption *dialog)
{
    dialog->exec();
}

void MainWindow::on_action_Options_triggered()
{
    on_action_Options_activated();
}

void MainWindow::on_action_Options_activated()
{
    bool daemonFlag = false;
    runOptionsDialog(&daemonFlag);
}

void MainWindow::stopDaemonForSwitch()
{
    QtLocalPeer peer(this, QStringLiteral("TavrelSchedule.exe"));
    peer.sendMessage(QStringLiteral("Tavrel_daemon_quit"), daemonQuitTimeoutMs);
    sleepMs(daemonQuitPauseMs);
    for (int i = 0; i < 10; ++i)
        if (!peer.sendMessage(QString(), daemonPingTimeoutMs))
            break;
}

bool MainWindow::runOptionsDialog(bool *daemonFlag)
{
    // A refused database brings the dialog back after start-up; the loop
    // ends when the user chose nothing new.
    for (;;) {
        DlgOption dialog(this);
        QString current = globalSettings().databaseFolder();
        dialog.location = optionsrun::optionsParentFolder(current);
        dialog.showDatabaseInfo(dialog.location, dbManager);
        change_timer_state(false);
        runOptionsDialogModal(&dialog);
        const bool accepted = !dialog.newDbFolder.isEmpty();
        if (accepted)
            current = dialog.newDbFolder;

        bool stopDaemon = false;
        if (!checkDatabase(current, &stopDaemon)) {
            if (!startupDone)
                return false;
            if (!accepted) {
                // The database open before stays; asking again would only
                // show the same refusal.
                change_timer_state(true);
                return false;
            }
            continue;
        }

        const bool result = !startupDone;
        change_timer_state(false);
        if (current.isEmpty() || current == globalSettings().databaseFolder()) {
            change_timer_state(true);
            return result;
        }

        if (stopDaemon)
            stopDaemonForSwitch();
        dbManager->load(dialog.newDbFolder, nullptr, this, false);
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (globalSettings().setValue(QStringLiteral("/settings/Database"), current))
                break;
            sleepMs(10);
        }
        globalSettings().load(true, true);
        if (stopDaemon) {
            startDaemon();
            if (daemonFlag)
                *daemonFlag = false;
        }

        showDatabaseType();
        applyDatabaseFilter();
        profiles.load(globalSettings().profilesFolder(), dbManager->dbType());
        fillDeviceTree();
        QString taskFolder = globalSettings().tasksFolder();
        taskManager->loadTasks(taskFolder, nullptr, this);
        checkClipUniqueness();
        updateUiState();
        OnTimerUpdateDeviceStatus();
        OnTimerUpdateConnectionStatus();
        change_timer_state(true);
        return true;
    }
}
