// The composition playlist pane: clips of the open database in playing order,
// added only when they match in kind, format, tracks and packaging, moved,
// saved to and loaded from CPL playlist files, sent to a unit through
// TavrelTransfer, or exported by a "CPL" task.

#include "shell/mainwindow.h"

#include "panetable.h"

#include "panes/playlistformat.h"

#include "clipdb/dbmanager.h"
#include "devices/devicemanager.h"
#include "gui/prompts.h"
#include "settings/fileops.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "sources/jobmodel.h"
#include "tasks/taskmanager.h"

#include <QComboBox>
#include <QFileInfo>
#include <QSignalBlocker>

#include <algorithm>
#include <memory>

using panes::cellText;

namespace
{

// Load, save and export dialogs share this filter. It only narrows what a dialog shows, so saving
// and exporting deal with the suffix themselves.
const QString kCplFilter = QStringLiteral("cpl file (*.cpl)");

// An existing item is reused, so its flags and formatting survive the new text. An empty text for
// a cell without an item creates nothing.
void setCellText(QTableWidget *table, int row, int column, const QString &text)
{
    if (QTableWidgetItem *item = table->item(row, column))
        item->setText(text);
    else if (!text.isEmpty())
        table->setItem(row, column, new QTableWidgetItem(text));
}

// The first clip of the database, in list order, with this UUID.
myCDB *clipWithUuid(const CDbManager *db, const QString &uuid)
{
    // The null test sits in the loop condition, so a missing database simply ends in nullptr like
    // an unknown UUID.
    for (int i = 0; db && i < db->clipCount(); ++i) {
        myCDB *clip = db->itemAt(i);
        if (clip && clip->m_entry.m_uuid == uuid)
            return clip;
    }
    return nullptr;
}

QStringList comboEntries(const QComboBox *box)
{
    // Only the texts are copied; icons and user data of the entries are not carried along.
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    return entries;
}

} // namespace

// Exchanges the contents of two rows by copying texts, so the items themselves stay where they
// are. Both move buttons of the composition table use it. In tablePl, with a unit of type 2 or 3,
// column 4 holds combo boxes instead of text, and these are exchanged separately after the texts.
void MainWindow::swapTableRows(QTableWidget *table, int rowA, int rowB)
{
    if (!table || rowA < 0 || rowB < 0 || rowA >= table->rowCount() || rowB >= table->rowCount() || rowA == rowB)
        return;
    const CDevice *unit = deviceManager.currentDevice();
    const bool segments = table == tablePl && unit && (unit->type == 2 || unit->type == 3);
    // With combo boxes in play the text loop covers columns 0 to 3 at most; otherwise it covers
    // the whole row.
    const int textColumns = segments ? std::min(4, table->columnCount()) : table->columnCount();
    for (int column = 0; column < textColumns; ++column) {
        const QString a = cellText(table, rowA, column);
        setCellText(table, rowA, column, cellText(table, rowB, column));
        setCellText(table, rowB, column, a);
    }
    if (!segments)
        return;
    // Each row keeps the segment number it showed, with its choices.
    auto *boxA = qobject_cast<QComboBox *>(table->cellWidget(rowA, 4));
    auto *boxB = qobject_cast<QComboBox *>(table->cellWidget(rowB, 4));
    // The texts are already exchanged here; a row without a combo box only ends the exchange of
    // the boxes.
    if (!boxA || !boxB)
        return;
    // Everything of box A must be read before it is cleared, because box B is filled from these
    // copies once A already shows B's entries.
    const QStringList entriesA = comboEntries(boxA);
    const QString chosenA = boxA->currentText();
    const bool enabledA = boxA->isEnabled();
    // Clearing and refilling would emit index changes for half-filled boxes. The blockers keep
    // both boxes silent until the method returns.
    const QSignalBlocker blockA(boxA);
    const QSignalBlocker blockB(boxB);
    boxA->clear();
    boxA->addItems(comboEntries(boxB));
    boxA->setEnabled(boxB->isEnabled());
    setComboText(boxA, boxB->currentText());
    boxB->clear();
    boxB->addItems(entriesA);
    boxB->setEnabled(enabledA);
    setComboText(boxB, chosenA);
}

void MainWindow::on_action_Show_Hide_CPL_playlist_triggered()
{
    on_action_Show_Hide_CPL_playlist_activated();
}

void MainWindow::on_action_Show_Hide_CPL_playlist_activated()
{
    // Qt flips a checkable action before it emits triggered, so isChecked() already gives the
    // wanted new state.
    const bool shown = action_Show_Hide_CPL_playlist->isChecked();
    const QString value = shown ? QStringLiteral("1") : QStringLiteral("0");
    globalSettings().setValue(QStringLiteral("/settings/DisplayCPL_playlist"), value);
    globalSettings().setDisplayCplPlaylist(value == QLatin1String("1"));
    pbAddToCPL->setVisible(shown);
    gbCPL_playlist->setVisible(shown);
}

void MainWindow::on_pbMoveUpCPL_clicked()
{
    const int row = tableCPL->currentRow();
    // Covers both the top row, which has nothing above it, and -1, which means that there is no
    // current row.
    if (row <= 0)
        return;
    tableCPL->clearSelection();
    swapTableRows(tableCPL, row, row - 1);
    // The current cell follows the moved clip, so repeated clicks keep moving the same one: from
    // row 2 it goes to row 1, then to row 0.
    tableCPL->setCurrentCell(row - 1, 0);
    tableCPL->setRangeSelected(QTableWidgetSelectionRange(row - 1, 0, row - 1, 2), true);
    tableCPL->viewport()->update();
    // cplPlaylistFile names a file whose contents match the table. Each change of the rows empties
    // it, which makes the next transfer ask for a new save instead of sending an outdated order.
    cplPlaylistFile.clear();
}

void MainWindow::on_pbMoveDownCPL_clicked()
{
    const int row = tableCPL->currentRow();
    // The last row cannot move down. With 3 rows, only rows 0 and 1 pass this test.
    if (tableCPL->rowCount() < 2 || row < 0 || row >= tableCPL->rowCount() - 1)
        return;
    tableCPL->clearSelection();
    swapTableRows(tableCPL, row + 1, row);
    tableCPL->setCurrentCell(row + 1, 0);
    tableCPL->setRangeSelected(QTableWidgetSelectionRange(row + 1, 0, row + 1, 2), true);
    tableCPL->viewport()->update();
    cplPlaylistFile.clear();
}

void MainWindow::on_pbRemoveClipCPL_clicked()
{
    const int row = tableCPL->currentRow();
    if (row < 0)
        return;
    tableCPL->removeRow(row);
    tableCPL->clearSelection();
    cplPlaylistFile.clear();
    updateUiState();
}

void MainWindow::removeAllCplRows()
{
    // Counting down keeps the remaining indices valid, since removing a row shifts the rows below
    // it.
    for (int row = tableCPL->rowCount() - 1; row >= 0; --row)
        tableCPL->removeRow(row);
}

void MainWindow::on_pbClearCPL_clicked()
{
    removeAllCplRows();
    tableCPL->clearSelection();
    cplPlaylistFile.clear();
    updateUiState();
}

void MainWindow::on_tableCPL_cellClicked(int, int)
{
    updateUiState();
}

void MainWindow::on_pbLoadCPL_clicked()
{
    // The timers are paused only while the dialog is open and resume before the result is looked
    // at, so a cancel restarts them too.
    change_timer_state(false);
    QString path = gui::getOpenFileName(this, tr("Choose a playlist file"), globalSettings().playlistFolder(),
        kCplFilter);
    change_timer_state(true);
    if (path.isEmpty())
        return;
    toForwardSlashes(path);
    removeAllCplRows();
    // Emptied before reading, so a load that fails further down cannot leave the old name attached
    // to other rows.
    cplPlaylistFile.clear();
    tableCPL->clearSelection();
    readPlaylistFile(path);
    for (int row = 0; row < tableCPL->rowCount(); ++row) {
        // Column 2 holds the UUID, which identifies the clip; the title in column 0 is used only
        // in the message. One unknown clip drops the whole list, so no partial composition
        // remains.
        if (!dbManager || !dbManager->containsUuid(cellText(tableCPL, row, 2))) {
            panes::refuse(this, tr("Error: Failed to find playlist item %1.").arg(cellText(tableCPL, row, 0)));
            removeAllCplRows();
            return;
        }
    }
    // Set last, when the rows have passed the check; from here a transfer can send this file
    // without asking for a save.
    cplPlaylistFile = path;
}

void MainWindow::on_pbSaveAsCPL_clicked()
{
    change_timer_state(false);
    QString path = gui::getSaveFileName(this, tr("Save playlist file"), globalSettings().playlistFolder(),
        kCplFilter);
    change_timer_state(true);
    if (path.isEmpty())
        return;
    toForwardSlashes(path);
    // The test is case-sensitive: "show" becomes "show.cpl", and "show.CPL" becomes
    // "show.CPL.cpl".
    if (!path.endsWith(QLatin1String(".cpl"), Qt::CaseSensitive))
        path += QLatin1String(".cpl");
    // The file name is kept only after a successful write. The transfer reads an empty name as
    // "not saved", so a failed write must clear it.
    if (writeCplPlaylistFile(path))
        cplPlaylistFile = path;
    else
        cplPlaylistFile.clear();
}

bool MainWindow::startCplTransfer(const QStringList &arguments)
{
    return startTransferChild(arguments);
}

void MainWindow::on_pbTransfertCPLToTavrel_clicked()
{
    // Refused before the user is asked for a file; the launch asks again.
    if (isTransferRunning()) {
        panes::refuse(this, tr("A similar process is already running. Cannot execute operation"));
        return;
    }
    // A table changed since its last save or load has no file name, so it is saved first through
    // the normal dialog.
    if (cplPlaylistFile.isEmpty())
        on_pbSaveAsCPL_clicked();
    // The save slot returns nothing; a name still empty here means that the user cancelled or the
    // write failed.
    if (cplPlaylistFile.isEmpty())
        return;
    startCplTransfer({ QStringLiteral("-cpl_sendto"), cplPlaylistFile });
}

// Builds one job from the table: the first row creates it and each further row becomes an
// additional input, in playing order. The job is then written as a task file, whose path goes to
// the task manager. A failure on any row ends the export before anything is written.
void MainWindow::on_pbExportCPL_clicked()
{
    change_timer_state(false);
    QString target = gui::getSaveFileName(this, tr("Select export location and title for CPL"),
        globalSettings().videosFolder(), kCplFilter);
    change_timer_state(true);
    if (target.isEmpty())
        return;
    toForwardSlashes(target);
    // The title carries no suffix: "videos/Film.v2.cpl" becomes "videos/Film.v2".
    if (target.endsWith(QLatin1String(".cpl"), Qt::CaseSensitive))
        target.chop(4);
    // The scheduler makes a folder from the title's name.
    const QString name = QFileInfo(target).fileName();
    // The stem ends at the first dot, so "Film.v2" gives "Film". It supplies the clip ID below and
    // is checked separately from the full name.
    const QString stem = name.section(QLatin1Char('.'), 0, 0);
    if (!isPlainPathComponent(name) || !isPlainPathComponent(stem)) {
        panes::refuse(this, tr("Error: Failed to create export CPL task."));
        return;
    }

    // Stays null until the first row has been handled. The smart pointer frees a partly built job
    // on each early return in the loop.
    std::unique_ptr<CMySource> job;
    for (int row = 0; row < tableCPL->rowCount(); ++row) {
        const QString title = cellText(tableCPL, row, 0);
        // Looked up again by UUID, because a clip may have left the database since its row was
        // added.
        myCDB *clip = clipWithUuid(dbManager, cellText(tableCPL, row, 2));
        if (!clip) {
            panes::refuse(this, tr("Error: Failed to find database for %1 clip.").arg(title));
            return;
        }
        const QString scanFailed = tr("Error: Failed to scan database %1.").arg(title);
        if (!clip->loadFolder(4, clip->m_entry.m_folder)) {
            panes::refuse(this, scanFailed);
            return;
        }
        const QString folder = clip->m_entry.m_folder;
        if (!job) {
            job = std::make_unique<CMySource>(folder, profiles.defaultProfile(), 0, dbManager->dbType(), clip,
                QStringLiteral("CPL"), QStringLiteral("-add"));
            // A constructor returns no status, so the input count tells whether the clip folder
            // was accepted as the first input.
            if (job->inputCount() != 1) {
                panes::refuse(this, scanFailed);
                return;
            }
            job->title = target;
            // At most eight characters in upper case: "Feature_01" gives "FEATURE_".
            QString clipId = stem.left(8).toUpper();
            job->setClipId(clipId);
            // Category and packaging format come from the first clip alone and stand for the whole
            // composition. The add button admits only clips that agree on both.
            job->destination.m_category = clip->m_category;
            job->profile.m_mxfPackagingFormat = clip->m_entry.m_media.packaging_format;
            // The composition is a new asset: never the first clip's UUID.
            job->destination.m_entry.m_uuid.clear();
        } else {
            auto input = std::make_unique<CMyInputSource>(folder, false, QString());
            QString inputTitle;
            QString inputId;
            QString error;
            if (!input->parseLocation(clip, inputTitle, inputId, error)) {
                panes::refuse(this, scanFailed);
                return;
            }
            // addInput() takes a raw pointer, so the smart pointer gives up ownership here; until
            // this call it frees the input when parsing fails.
            job->addInput(input.release());
        }
    }
    // An empty table creates no job, and the export ends without a message.
    if (!job)
        return;

    QString taskPath;
    if (!job->writeTaskFile(globalSettings().tasksFolder(), taskPath, QString(), QString(), QStringLiteral("Normal"),
            QString(), false, false, true)) {
        panes::refuse(this, tr("Error: Failed to create export CPL task."));
        return;
    }
    // Only the path of the task file is passed on; the job object itself is freed when the method
    // returns.
    if (taskManager)
        taskManager->addTaskFile(taskPath);
}

// Works in two passes: all selected clips are compared with a reference clip first, and rows are
// inserted only when every one has passed. A single mismatch therefore leaves the table untouched.
void MainWindow::on_pbAddToCPL_clicked()
{
    if (!dbManager)
        return;
    QList<myCDB *> selected;
    for (int i = 0; i < dbManager->clipCount(); ++i) {
        myCDB *clip = dbManager->itemAt(i);
        if (clip && clip->m_treeItem && clip->m_treeItem->isSelected())
            selected << clip;
    }

    const myCDB *reference = nullptr;
    if (tableCPL->rowCount() > 0) {
        // Row 0 sets the standard for a table that already has rows. If its clip is no longer in
        // the database there is nothing to compare with, and nothing is added.
        reference = clipWithUuid(dbManager, cellText(tableCPL, 0, 2));
        if (!reference)
            return;
    } else {
        if (selected.isEmpty())
            return;
        // For an empty table the first selected clip is the reference. It matches itself in the
        // comparisons below, so only the validity test can refuse it.
        reference = selected.first();
        setComboText(cbCPLCategory, reference->m_category);
    }

    const KrvMedia &ref = reference->m_entry.m_media;
    for (const myCDB *clip : std::as_const(selected)) {
        const KrvMedia &m = clip->m_entry.m_media;
        QString error;
        if (!clip->m_entry.m_valid)
            error = tr("Error: Database %1 is not valid").arg(m.title);
        else if (clip->m_category != reference->m_category)
            error = tr("Error: All files must have the same content kind");
        else if (m.video_standard != ref.video_standard || m.enc_type != ref.enc_type)
            error = tr("Error: All files must have the same video format");
        else if (m.audio_tracks != ref.audio_tracks)
            error = tr("Error: All files must have the same number of audio tracks");
        else if (m.packaging_format != ref.packaging_format)
            error = tr("Error: All files must have the same mxf packaging format");
        if (!error.isEmpty()) {
            panes::refuse(this, error);
            return;
        }
    }

    for (const myCDB *clip : std::as_const(selected)) {
        const int current = tableCPL->currentRow();
        // New rows go below the current row, or to the end when there is none. As selectRow()
        // makes each new row current, the clips keep their order: with row 1 current, two clips
        // land in rows 2 and 3.
        const int row = current >= 0 ? current + 1 : tableCPL->rowCount();
        tableCPL->insertRow(row);
        tableCPL->setItem(row, 0, new QTableWidgetItem(clip->m_entry.m_media.title));
        tableCPL->setItem(row, 1, new QTableWidgetItem(clip->m_entry.m_durationDesc));
        tableCPL->setItem(row, 2, new QTableWidgetItem(clip->m_entry.m_uuid));
        tableCPL->selectRow(row);
        cplPlaylistFile.clear();
    }
    tableCPL->viewport()->update();
}
