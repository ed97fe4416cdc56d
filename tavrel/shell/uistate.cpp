// MainWindow::updateUiState: the one place that derives which buttons,
// actions, pages and fields of the window are enabled or shown.

#include "shell/mainwindow.h"

#include "clipdb/dbmanager.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

namespace
{

// The pointers are used unchecked, so every widget listed must exist. The QAction overloads are
// needed because QWidget and QAction have no common base with setEnabled or setVisible.
void enableAll(std::initializer_list<QWidget *> widgets, bool on)
{
    for (QWidget *w : widgets)
        w->setEnabled(on);
}

void enableAll(std::initializer_list<QAction *> actions, bool on)
{
    for (QAction *a : actions)
        a->setEnabled(on);
}

void showAll(std::initializer_list<QWidget *> widgets, bool on)
{
    for (QWidget *w : widgets)
        w->setVisible(on);
}

void showAll(std::initializer_list<QAction *> actions, bool on)
{
    for (QAction *a : actions)
        a->setVisible(on);
}

// Two spellings count as finished, with and without a trailing blank; any other text, the empty
// one included, counts as not finished.
bool isDone(const QString &status)
{
    return status == QLatin1String("Done") || status == QLatin1String("Done ");
}

// A selected step decides alone, by its own status; the job's rules below apply only when no step
// is selected. With neither selected there is nothing to restart.
bool restartAllowed(const CTaskManager *tasks)
{
    if (const CTask *step = tasks->selectedTask())
        return !isDone(step->status);
    const CFullTask *job = tasks->selectedFullTask();
    if (!job)
        return false;
    // A job whose first step was created by a plugin is refused whatever its status, so this test
    // has to come before the status test. A job without steps must yield null here to pass on.
    if (const CTask *first = job->taskAt(0); first && first->isCreatedByPlugin())
        return false;
    if (!isDone(job->status))
        return true;
    // A finished job can still be restarted when one of its transfers did
    // not finish.
    for (const CTask *step : job->tasks)
        if (step->isTransfer() && !isDone(step->status))
            return true;
    return false;
}

// Whether clips of the unit can be imported into a database of that type.
bool unitMatchesDatabase(const QString &dbType, DeviceType type)
{
    if (dbType == QLatin1String("Korvel"))
        return type == 0;
    if (dbType == QLatin1String("QRT"))
        return type == 6;
    // A Z4_HD database accepts types 2 and 3, a Z4_UNCOMPRESSED one only type 2, so a type 3 unit
    // matches just the former.
    if (dbType == QLatin1String("Z4_HD"))
        return type == 2 || type == 3;
    if (dbType == QLatin1String("Z4_UNCOMPRESSED"))
        return type == 2;
    // Any other database type, "DCP/PLX" or an empty one for example, matches no unit.
    return false;
}

} // namespace

// Recomputes the controls from the current selection, unit and database, so it must run again
// after any of these changes. The order of the sections matters: section 7 may move tabClip off
// page 2, and section 8 tests that page afterwards.
void MainWindow::updateUiState()
{
    if (!dbManager || !taskManager)
        return;

    CDevice *device = deviceManager.currentDevice();
    const QString typeText = device ? device->typeName() : QString();
    const bool connected = device && device->state == 1;
    // The flags build on each other: feature implies ready, ready implies connected, and connected
    // implies a unit. Expressions that test ready first may therefore use device without a null
    // check of their own.
    const bool ready = connected && !device->busy;
    const bool feature = ready && device->extendedInfo;
    const bool editMode = playlistTableEditable;
    const bool dbClip = hasCurrentDatabaseClip();
    const bool deviceClip = selectedDeviceClip != nullptr;
    const bool devicePlaylist = selectedPlaylistItem != nullptr;
    const bool korvel = typeText == QLatin1String("Korvel");
    const bool z4 = typeText == QLatin1String("Z4_UNCOMPRESSED") || typeText == QLatin1String("Z4_HD");
    const QString dbType = hostDatabaseType();

    // 1. Device list.
    const bool listItem = device || deviceManager.currentGroup();
    // A selected group can be edited and removed just like a unit.
    enableAll({ pbRemove, pbEdit }, listItem);
    enableAll({ action_Remove, action_Edit }, listItem);

    // 2. Transport and remote control.
    enableAll({ pbStart, pbStop, pbPlay, pbEnd, pbEnd_2 }, ready);
    enableAll({ action_Goto_start, action_Stop, action_Play, action_Goto_end, action_Eject }, ready);
    cbRemoteLocal->setVisible(ready && korvel && device->korvelStatusFlag == 1);
    pbLocate->setEnabled(ready);

    // 3. Unit settings and tools.
    pbDeviceSettings->setEnabled(ready && (korvel || z4));
    // isEnabled is also false while a parent of the button is disabled, and the action then
    // follows that too.
    action_Device_settings->setEnabled(pbDeviceSettings->isEnabled());
    enableAll({ action_Date_and_time_settings, action_Firmware_update, action_Logo_manager,
                   action_Retrieve_log_files_from_Korvel },
        ready && korvel);
    actionStart_Sendrell->setEnabled(ready && z4);
    // These two actions are disabled on every run, whatever the unit.
    enableAll({ action_Device_status, action_Send_command }, false);

    // 4. Unit clip list.
    enableAll({ pbUpdateDeviceClipList, pbCreateFile }, ready);
    enableAll({ action_Update_clip_list, action_Create_clip }, ready);
    // Visibility follows connected and enabling follows ready, so a busy Z4 unit greys the button
    // instead of making it vanish.
    pbCreateFile->setVisible(connected && z4);
    action_Create_clip->setVisible(connected && z4);
    enableAll({ pbLoadClip, pbDeleteClip }, ready && deviceClip);
    enableAll({ action_Load_selected_clip, action_Delete_selected_clip }, ready && deviceClip);
    // Only the type match decides whether the import is shown. A type 2 unit with a Z4_HD database
    // shows the button even when disconnected, but greyed.
    const bool importable = device && unitMatchesDatabase(dbType, device->type);
    pbImportToDatabase->setVisible(importable);
    action_Import_to_database->setVisible(importable);
    pbImportToDatabase->setEnabled(ready && deviceClip);
    action_Import_to_database->setEnabled(ready && deviceClip);

    // 5. Database pane.
    enableAll({ pbRemoveSelectionFromDb, pbTransfertToTavrel, pbProperties, pbDuplicate, pbExport, pbAddToCPL,
                   pbAudioDubbing },
        dbClip);
    enableAll({ action_Remove_database, action_Send_to_Velmora_devices, action_Properties, action_Duplicate,
                   action_Export, action_Clear_selection, action_Audio_dubbing },
        dbClip);
    const bool mergeTypes = dbType == QLatin1String("Z4_HD") || dbType == QLatin1String("DCP/PLX") ||
        dbType == QLatin1String("QRT");
    showAll({ pbMerge, pbSplit }, mergeTypes);
    showAll({ action_Merge, action_Split }, mergeTypes);
    // For other database types the merge controls are hidden, so their enabled state is left as it
    // was.
    if (mergeTypes) {
        enableAll({ pbMerge, pbSplit }, dbClip);
        enableAll({ action_Merge, action_Split }, dbClip);
    }

    // 6. Task pane.
    const bool restart = restartAllowed(taskManager);
    pbRestart->setEnabled(restart);
    action_Restart->setEnabled(restart);
    const bool taskSelected = !lvTask->selectedItems().isEmpty();
    enableAll({ pbRemoveTask, pbCancelTask }, taskSelected);
    enableAll({ action_Remove_Task, action_Cancel }, taskSelected);
    // One job of any status is enough here; the jobs are not searched for failed, cancelled or
    // done ones.
    const bool anyTask = taskManager->fullTaskCount() > 0;
    enableAll({ pbRemoveFailedTask, pbRemoveCancelledTask, pbRemoveDoneTask }, anyTask);
    enableAll({ action_Remove_failed_task_s, action_Remove_cancelled_task_s, action_Remove_done_task_s }, anyTask);
    pbShowLogfile->setEnabled(taskSelected);
    action_Show_log->setEnabled(taskSelected);

    // 7. Unit information page (only with a unit).
    if (device) {
        // Without a unit this section is skipped, and its controls keep the visibility the last
        // unit gave them.
        enableAll({ pbUpdateNewRecSettings, pbApplyNewRecSettings }, ready);
        const DeviceType type = device->type;
        // Page 2 is left for units of types other than 0, 2 and 3. A type 6 unit on page 2 lands
        // on page 0, and section 8 is then skipped in the same run.
        if (tabClip->currentIndex() == 2 && type != 0 && type != 2 && type != 3)
            tabClip->setCurrentIndex(0);
        edFile->setVisible(type != 4);

        const bool package = typeText == QLatin1String("DCP/PLX") || typeText == QLatin1String("Vestaline");
        // Every unit falls into exactly one of korvel, package and other; a Z4 unit is other, so
        // it shows gbInfoCurrentRecSettings and hides edFilename.
        const bool other = !korvel && !package;
        gbInfoCurrentRecSettings->setVisible(other);
        showAll({ edFilename, textLabel2_2 }, !other);
        gbInfoCurrentFileAVSettings->setVisible(korvel);
        showAll({ edTCOffset, pbModifyTCOffset, textLabel2_2_2_2_4 }, korvel);
        showAll({ edAudioDelay, pbModifyAudioDelay, textLabel2_2_2_2_3_3 }, korvel);
        showAll({ edYuv, textLabel2_2_2_2_3 }, !package);
        showAll({ edGop, textLabel2_2_2_2_2_2_2 }, korvel);
        showAll({ edBitrate, textLabel2_2_2_2_3_2 }, korvel);
        showAll({ edVideoInformation, textLabel2_2_2_2_5 }, other);
        if (korvel) {
            // Firmware 5.x and 1.5 count as old, 1.6 does not. The page is left before its tab is
            // disabled, so that page 0 comes up rather than one the tab widget picks.
            const bool oldPlaylists = device->firmwareMajor == 5 ||
                (device->firmwareMajor == 1 && device->firmwareMinor == 5);
            if (oldPlaylists && tabClip->currentIndex() == 2)
                tabClip->setCurrentIndex(0);
            tabClip->setTabEnabled(2, !oldPlaylists);
        } else {
            tabClip->setTabEnabled(2, !package);
        }
        if (korvel || package)
            tabClip->setTabEnabled(1, true);
    }

    // 8. Unit playlists, time-code offset and audio delay: only while the
    // playlist page shows.
    if (tabClip->currentIndex() == 2) {
        enableAll({ lvPlaylist, pbUpdate, pbNewPlaylist }, feature && !editMode);
        cbLoopList->setEnabled(editMode);
        showAll({ textLabel3_2_2, pbSavePlaylist, pbMoveUp, pbClear, pbAbortPlaylist, pbMoveDown, pbRemoveClip,
                       line1 },
            editMode);
        // Of pages 0 and 1 exactly one is usable: page 1 while a playlist is edited, page 0
        // otherwise.
        twPlaylist->setCurrentIndex(editMode ? 1 : 0);
        twPlaylist->setTabEnabled(0, !editMode);
        twPlaylist->setTabEnabled(1, editMode);
        tablePlClipList->setEnabled(editMode);
        enableAll({ pbInsertAbove, pbInsertBelow },
            editMode && tablePlClipList->currentRow() >= 0 && tablePlClipList->rowCount() > 0);
        // Saving needs at least one row and a name, so a change to either must be followed by
        // another run of this method.
        pbSavePlaylist->setEnabled(editMode && tablePl->rowCount() > 0 && !edPlaylistName->text().isEmpty());
        enableAll({ pbAbortPlaylist, edPlaylistName }, editMode);
        const bool z4Type = device && (device->type == 2 || device->type == 3);
        showAll({ edPlaylistName, pbSend, pbGet }, !z4Type);
        edPlaylistDuration->setEnabled(editMode);
        // Moving needs a current row and a second one to swap with; which end the row is at is not
        // considered.
        enableAll({ pbMoveUp, pbMoveDown }, editMode && tablePl->currentRow() >= 0 && tablePl->rowCount() > 1);
        pbRemoveClip->setEnabled(editMode && tablePl->currentRow() >= 0);
        pbClear->setEnabled(editMode && tablePl->rowCount() > 0);
        pbStart_2->setEnabled(feature && !editMode && tablePl->rowCount() > 0);
        pbDelete->setEnabled(feature && !editMode);
        enableAll({ pbGet, pbEditPlaylist }, feature && !editMode && devicePlaylist);
        pbSend->setEnabled(feature && !editMode);
        // Section 7 decides whether these two are visible; only their enabling is set here.
        enableAll({ pbModifyTCOffset, pbModifyAudioDelay }, feature);
    }

    // 9. CPL playlist pane.
    const int cplRows = tableCPL->rowCount();
    const bool cplCurrent = tableCPL->currentRow() >= 0;
    tableCPL->setEnabled(cplRows > 0);
    // currentRow is -1 when no row is current, so moving and removing stay disabled until a row is
    // picked, while clearing, saving and exporting need only a filled table.
    enableAll({ pbMoveUpCPL, pbMoveDownCPL }, cplCurrent && cplRows > 1);
    pbRemoveClipCPL->setEnabled(cplCurrent);
    enableAll({ pbClearCPL, pbSaveAsCPL, pbTransfertCPLToTavrel, pbExportCPL }, cplRows > 0);
}

QList<QWidget *> MainWindow::unitControls() const
{
    // Each widget here has its visibility set by updateUiState from the current unit. The list is
    // kept by hand, apart from that code, and does not hold edFile or edFilename, which are
    // switched there too.
    return { cbRemoteLocal, pbCreateFile, pbImportToDatabase, gbInfoCurrentFileAVSettings, gbInfoCurrentRecSettings,
        edTCOffset, pbModifyTCOffset, textLabel2_2_2_2_4, edAudioDelay, pbModifyAudioDelay, textLabel2_2_2_2_3_3,
        edYuv, textLabel2_2_2_2_3, edGop, textLabel2_2_2_2_2_2_2, edBitrate, textLabel2_2_2_2_3_2,
        edVideoInformation, textLabel2_2_2_2_5 };
}
