// Removal of the selected clips from the open database: confirmed by the
// user, refused as a whole when one of them is used by an unfinished task
// or by the composition playlist.

#include "shell/mainwindow.h"

#include "clipdb/dbmanager.h"
#include "gui/prompts.h"
#include "settings/settings.h"
#include "tasks/taskmanager.h"

#include <QApplication>

void MainWindow::on_pbRemoveSelectionFromDb_clicked()
{
    const QString title = QStringLiteral("Tavrel");
    if (!dbManager || dbManager->hasNoSelection())
        return;
    // The answer is the index of the button, so only 0, "Yes", goes on.
    if (gui::askButtons(this, QMessageBox::Information, title, tr("Are you sure you want to delete selection ?"),
            { tr("&Yes"), tr("&No") })
        != 0)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool waitCursor = true;
    // Can be called more than once: the flag lets only the first call restore the cursor. Both
    // message paths call it early, and the call at the end then does nothing.
    auto restoreCursor = [&waitCursor] {
        if (waitCursor)
            QApplication::restoreOverrideCursor();
        waitCursor = false;
    };
    change_timer_state(false);
    if (taskManager && globalSettings().displayOnlyTasksForCurrentUser())
        taskManager->checkTasks(this);

    // One clip in use stops the whole removal.
    QString refusal;
    // Clips are only collected here and removed after the scan, so a refusal at the third clip
    // leaves the first two in place.
    QList<myCDB *> removal;
    for (myCDB *clip : dbManager->clips()) {
        if (!clip->m_selected)
            continue;
        const QString &uuid = clip->m_entry.m_uuid;
        if (taskManager && !taskManager->isClipFree(uuid, refusal, QStringLiteral("alltype")))
            break;
        // The empty-text condition ends the search at the first matching row, whose column 0
        // supplies the name in the message.
        for (int row = 0; refusal.isEmpty() && row < tableCPL->rowCount(); ++row) {
            const QTableWidgetItem *id = tableCPL->item(row, 2);
            if (!id || id->text() != uuid)
                continue;
            const QTableWidgetItem *entry = tableCPL->item(row, 0);
            refusal = tr("Error: Database item %1 is used on playlist").arg(entry ? entry->text() : QString());
        }
        if (!refusal.isEmpty())
            break;
        removal << clip;
    }
    // The text doubles as the verdict of the scan.
    if (!refusal.isEmpty()) {
        restoreCursor();
        gui::critical(this, title, refusal, QMessageBox::Ok);
    } else {
        // The selection is dropped before the records behind it are removed.
        lwDb->clearSelection();
        QString error;
        if (!dbManager->removeItems(removal, &error, this)) {
            restoreCursor();
            gui::critical(this, title, error, QMessageBox::Ok);
        }
    }
    // Both branches arrive here, and the early returns come before the timer was switched off.
    change_timer_state(true);
    restoreCursor();
}
