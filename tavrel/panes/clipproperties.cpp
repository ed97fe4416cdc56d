// Clip properties from the database pane: the clip is read again from its
// folder, edited in the properties dialog, checked against the other clips,
// the composition playlist and the tasks, and stored by the manager.

#include "shell/mainwindow.h"

#include "panetable.h"
#include "dialogs/clip/dlgdbinfos.h"
#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "gui/prompts.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QApplication>

namespace
{

// The fields a store may change, so that a failed store can put the record
// back as the folder still holds it.
struct ClipFields {
    CEntry entry;
    QString category;
    QString featureTitle;
};

} // namespace

// Gives the eight-character form in which IDs are compared: cut to 8, upper-cased, padded with
// blanks on the right. "abc" becomes "ABC" plus five blanks, and "clip-00123" becomes "CLIP-001",
// so two IDs that differ only after the eighth character count as equal.
QString MainWindow::normalizedClipId(const QString &id)
{
    return id.left(8).toUpper().leftJustified(8, u' ');
}

// Blocks until the dialog closes; closing it in any way other than accepting gives false, which
// makes editClipProperties return without storing.
bool MainWindow::runClipPropertiesDialog(DlgDbInfos *dialog)
{
    return dialog->exec() == QDialog::Accepted;
}

void MainWindow::on_pbProperties_clicked()
{
    OnProperties();
}

void MainWindow::OnProperties()
{
    // This test comes before the timer call, so each change_timer_state(false) here is matched by
    // the true below.
    if (!dbManager || !dbManager->current())
        return;
    change_timer_state(false);
    // The folder is passed rather than the record, because editClipProperties looks the record up
    // in the manager's list itself.
    editClipProperties(dbManager->current()->m_entry.m_folder);
    change_timer_state(true);
}

// Looks for the UUID in column 2 of the playlist table; rows without a cell there are skipped.
bool MainWindow::isClipOnCompositionPlaylist(const QString &uuid) const
{
    for (int row = 0; row < tableCPL->rowCount(); ++row) {
        const QTableWidgetItem *item = tableCPL->item(row, 2);
        if (item && item->text() == uuid)
            return true;
    }
    return false;
}

// A task whose first step makes a clip with this ID other than `uuid`.
bool MainWindow::isClipIdTakenByTask(const QString &id, const QString &uuid) const
{
    if (!taskManager)
        return false;
    for (int i = 0; i < taskManager->fullTaskCount(); ++i) {
        const CFullTask *ft = taskManager->fullTaskAt(i);
        const CTask *first = ft ? ft->taskAt(0) : nullptr;
        // `id` must already be in the form normalizedClipId gives, since only the task's side is
        // converted here. Missing tasks and tasks without a first step are passed over.
        if (!first || normalizedClipId(first->job.clipId()) != id)
            continue;
        // A destination without a UUID falls back to the UUID of the whole task. A match with
        // `uuid` means the task makes this very clip, which is no conflict.
        QString destination = first->job.destination.m_entry.m_uuid;
        if (destination.isEmpty())
            destination = ft->uuid;
        if (destination != uuid)
            return true;
    }
    return false;
}

// Each pass of the loop shows the dialog once. A title or ID the user can correct leads to
// `continue` and a new dialog; an unchanged clip, a clip in use or an attempted store leads to
// `break`. Nothing in the record is assigned until every check has passed.
void MainWindow::editClipProperties(const QString &folder)
{
    if (!dbManager)
        return;
    myCDB *clip = dbManager->findByFolder(folder);
    DlgDbInfos dialog(this);
    if (!clip)
        return;
    dialog.setClipDatabase(dbManager);
    // The record is read again first, so the edits are compared with what the folder holds now and
    // not with an older listing.
    if (!clip->loadFolder(4, clip->m_entry.m_folder)) {
        panes::refuse(this, tr("Error: Failed to scan database item. Please try to refresh the database."));
        return;
    }
    if (taskManager && globalSettings().displayOnlyTasksForCurrentUser())
        taskManager->checkTasks(this);

    // A reference into the clip's own record: the assignments before the store change the record,
    // and putting m_entry back also resets what `media` shows.
    KrvMedia &media = clip->m_entry.m_media;
    for (;;) {
        dialog.setEntry(clip->m_entry, clip->m_featureTitle, clip->m_category);
        dialog.myInit();
        dialog.thumbnailChanged = false;
        if (!runClipPropertiesDialog(&dialog))
            return;

        const KrvMedia &edited = dialog.entry.m_media;
        const QString newTitle = edited.title;
        const QString newId = normalizedClipId(dialog.entry.m_oid);
        const QString newFeature = dialog.cbFeatureTitle->currentText();
        const QString newCategory = dialog.cbCategory->currentText();
        const int newPriority = dialog.sbPriority->value();
        const bool titleChanged = newTitle != media.title;
        const bool idChanged = newId != clip->m_entry.m_oid;
        const bool categoryChanged = newCategory != clip->m_category;
        const bool timecodeChanged =
            edited.timecode_offset != media.timecode_offset || edited.timecode_drop != media.timecode_drop;
        // The comment field holds both names joined, for example "Main/Trailer" for feature "Main"
        // and category "Trailer". A stored comment that differs from this counts as a change even
        // if neither name was edited.
        const QString combined = newFeature + u'/' + newCategory;
        const bool otherChanged = timecodeChanged || newPriority != media.priority ||
            newFeature != clip->m_featureTitle || combined != media.comment;
        // Leaves the loop instead of returning, so a new thumbnail is still picked up below.
        if (!titleChanged && !idChanged && !categoryChanged && !otherChanged)
            break;

        if (isClipOnCompositionPlaylist(clip->m_entry.m_uuid)) {
            panes::refuse(this, tr("Error: Cannot update %1. Item is used on playlist").arg(newTitle));
            break;
        }
        QString inUse;
        // Both questions must be answered with yes: free of tasks in general, and free for
        // encoding with the clip's present encoding type.
        if (taskManager &&
            (!taskManager->isClipFree(clip->m_entry.m_uuid, inUse, QStringLiteral("alltype")) ||
                !taskManager->isClipFreeForEncoding(clip->m_entry.m_uuid, media.enc_type, inUse))) {
            panes::refuse(this, tr("[Error 1].Cannot update %1. Item is used in task manager.").arg(newTitle));
            break;
        }
        QString idCopy = newId;
        // Only a changed title is looked up, because the clip's own title is in the database too.
        // The same holds for the ID below.
        if (titleChanged && dbManager->containsTitle(newTitle)) {
            panes::refuse(this, tr("Error: Cannot update title from %1 to %2. %3 already exists in database.")
                             .arg(media.title, newTitle, newTitle));
            continue;
        }
        if (idChanged && dbManager->containsOid(idCopy)) {
            panes::refuse(this, tr("Error: Cannot update ID from %1 to %2. %3 already exists in database.")
                             .arg(clip->m_entry.m_oid, newId, newId));
            continue;
        }
        if (idChanged && isClipIdTakenByTask(newId, clip->m_entry.m_uuid)) {
            panes::refuse(this, tr("Error: Cannot update ID from %1 to %2. %3 already exists in task manager.")
                             .arg(clip->m_entry.m_oid, newId, newId));
            continue;
        }

        if (titleChanged) {
            // An empty text means that the title is accepted.
            const QString refusal = newClipTitleRefusal(newTitle);
            if (!refusal.isEmpty()) {
                panes::refuse(this, refusal);
                continue;
            }
        }

        // Must be copied before the first assignment below, or a failed store would restore the
        // new values.
        const ClipFields before { clip->m_entry, clip->m_category, clip->m_featureTitle };
        QApplication::setOverrideCursor(Qt::WaitCursor);
        media.timecode_offset = edited.timecode_offset;
        media.timecode_drop = edited.timecode_drop;
        media.priority = newPriority;
        clip->m_featureTitle = newFeature;
        media.comment = combined;
        QString error = tr("Error: Cannot update database %1. Item may be corrupted.").arg(before.entry.m_media.title);
        // A new title, ID or category is handed over as an argument while the record still has the
        // old one. The other fields are already in the record, so saveItem is enough when only
        // they changed.
        bool saved = true;
        if (categoryChanged || idChanged || titleChanged)
            saved = dbManager->updateItemFiles(clip, newTitle, newId, newCategory, &error, false, this);
        else
            saved = dbManager->saveItem(clip, &error, this);
        // Restored before the message, so that it does not appear under the wait cursor.
        QApplication::restoreOverrideCursor();
        if (!saved) {
            // The folder keeps the old values; so does the record.
            clip->m_entry = before.entry;
            clip->m_category = before.category;
            clip->m_featureTitle = before.featureTitle;
            // The list holds the record unlocked and as the folder holds it.
            dbManager->setItemLocked(clip->m_entry.m_uuid, false);
            dbManager->refreshItem(clip);
            panes::refuse(this, error);
        }
        // Reached after success and failure alike; a failed store is reported but the dialog is
        // not shown again.
        break;
    }
    if (dialog.thumbnailChanged) {
        clip->loadThumbnail();
        dbManager->refreshItem(clip);
    }
}
