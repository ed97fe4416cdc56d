// The playlist editor's table: inserting clips from the unit's clip table,
// moving and removing rows, in and out points through the timecode dialog,
// previews on the unit, the edit mode, and the greying of the clips that do
// not match the playlist's first clip. What a row means on the unit and how
// the playlist reaches it is the Korvel and Z4 playlist code's business.

#include "shell/mainwindow.h"

#include "panetable.h"

#include "dialogs/device/dlgtimecode.h"

#include "devices/devcommands.h"
#include "gui/prompts.h"

#include <QComboBox>
#include <QSet>

#include <algorithm>

using panes::cellText;
using panes::isZ4;

namespace
{

// Edits the playlist table and keeps the clip table beside it in step. Rows hold names that are
// resolved through findDeviceClip whenever clip data is needed; on a Z4 the last column also
// carries a number box, and a disabled box marks a row whose segment is already on the unit. The
// first row's clip is the reference for which other clips may be added, so inserting and removing
// both end with the same round of refreshes. The edit mode sets one shared flag, which insertion
// and the timecode double click consult.
QComboBox *numberBox(const QTableWidget *table, int row)
{
    return qobject_cast<QComboBox *>(table->cellWidget(row, 4));
}

// Clips that cannot follow one another in one playlist on this unit.
bool differs(const DeviceClip &clip, const DeviceClip &reference, bool korvel)
{
    // Video standard, chroma and audio have to agree on every unit; for a Korvel nothing else
    // counts.
    if (clip.media.video_standard != reference.media.video_standard || clip.chromaText != reference.chromaText
        || clip.audioText != reference.audioText)
        return true;
    if (korvel)
        return false;
    return clip.media.dual3d != reference.media.dual3d || clip.compressionCode != reference.compressionCode
        || clip.bitDepth != reference.bitDepth;
}

} // namespace

// Inserts the clip of a clip table row before the given playlist row. Without a device, a matching
// clip or, on a Z4, a free number, the table stays unchanged.
void MainWindow::insertPlaylistClip(int clipRow, int position)
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    const QString name = cellText(tablePlClipList, clipRow, 0);
    const DeviceClip *found = findDeviceClip(name);
    if (!found)
        return;
    // A copy, so that nothing below depends on the looked-up pointer staying valid.
    const DeviceClip clip = *found;
    const bool z4 = isZ4(device);

    QStringList freeNumbers;
    if (z4) {
        int newRows = 0;
        // Numbers are taken from two sides: the boxes of the rows in the table and the segments on
        // the unit.
        QSet<QString> used;
        for (int row = 0; row < tablePl->rowCount(); ++row) {
            if (const QComboBox *box = numberBox(tablePl, row)) {
                used.insert(box->currentText());
                // Only rows with an enabled box add to the total; the segments behind disabled
                // ones are counted through the unit's events.
                if (box->isEnabled())
                    ++newRows;
            }
        }
        // Padded to four digits to compare with the box texts: event 7 becomes "0007".
        for (const DeviceClip &segment : std::as_const(device->events.items))
            used.insert(QString::asprintf("%04d", segment.eventNumber));
        for (const QString &number : std::as_const(clipIdCandidates)) {
            if (!used.contains(number))
                freeNumbers << number;
        }
        // A row without a free number could never be saved.
        if (1000 - device->events.size() - newRows < 1 || freeNumbers.isEmpty()) {
            // Events on the unit and new rows share a budget of 1000: with 990 events and 10 new
            // rows nothing is left and the insertion stops here.
            gui::critical(this, panes::kMessageTitle, tr("Error: Playlist is full."), QMessageBox::Ok);
            return;
        }
    }

    // A position equal to the row count is valid and appends.
    position = std::clamp(position, 0, tablePl->rowCount());
    tablePl->insertRow(position);
    // Eleven characters are the length of "00:00:00:00", so anything after the frames is cut off.
    // The last text is the loop count; on a Z4 it stays empty because the number box covers that
    // cell.
    const QStringList texts = { name, clip.inText, clip.outText, clip.durationText.left(11),
        z4 ? QString() : QStringLiteral("1") };
    for (int column = 0; column < texts.size(); ++column) {
        auto *cell = new QTableWidgetItem(texts[column]);
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        // Off the Z4 the loop cell of a new row can be edited at once, whatever the edit mode.
        if (column == 4 && (!z4 || playlistTableEditable))
            flags |= Qt::ItemIsEditable;
        cell->setFlags(flags);
        tablePl->setItem(position, column, cell);
    }
    if (z4) {
        auto *box = new QComboBox;
        box->addItems(freeNumbers);
        box->setCurrentIndex(0);
        box->setEnabled(true);
        // The table takes ownership of the box and deletes it along with the row.
        tablePl->setCellWidget(position, 4, box);
        edPlaylistName->setText(box->currentText());
    }

    tablePl->selectRow(position);
    tablePl->resizeColumnsToContents();
    tablePl->viewport()->update();
    // An insertion at the top, or into an empty playlist, changes the reference clip, so the marks
    // have to be worked out again.
    markIncompatibleClips();
    updatePlaylistDurations();
    refreshEventNumberChoices();
    updateUiState();
}

void MainWindow::on_pbInsertAbove_clicked()
{
    if (tablePlClipList->rowCount() == 0 || tablePlClipList->currentRow() < 0)
        return;
    const int current = tablePl->currentRow();
    // With row 2 current the clip lands at 2, and Insert Below would put it at 3. Without a
    // current row both append.
    insertPlaylistClip(tablePlClipList->currentRow(), current < 0 ? tablePl->rowCount() : current);
}

void MainWindow::on_pbInsertBelow_clicked()
{
    if (tablePlClipList->rowCount() == 0 || tablePlClipList->currentRow() < 0)
        return;
    const int current = tablePl->currentRow();
    insertPlaylistClip(tablePlClipList->currentRow(), current < 0 ? tablePl->rowCount() : current + 1);
}

void MainWindow::on_tablePlClipList_cellDoubleClicked(int, int)
{
    on_pbInsertBelow_clicked();
    // Runs even when the insertion returned early and refreshed nothing.
    updateUiState();
}

void MainWindow::on_tablePlClipList_cellClicked(int, int)
{
    updateUiState();
}

void MainWindow::on_tablePl_cellClicked(int, int)
{
    updateUiState();
}

void MainWindow::on_pbMoveUp_clicked()
{
    const int row = tablePl->currentRow();
    if (row <= 0)
        return;
    // Cleared before the swap, or the old position would stay highlighted next to the new one.
    tablePl->clearSelection();
    swapTableRows(tablePl, row, row - 1);
    tablePl->setCurrentCell(row - 1, 0);
    tablePl->setRangeSelected(QTableWidgetSelectionRange(row - 1, 0, row - 1, 2), true);
    tablePl->viewport()->update();
}

void MainWindow::on_pbMoveDown_clicked()
{
    const int row = tablePl->currentRow();
    // Covers both no current row (-1) and the last row, which has nothing below it.
    if (row < 0 || row >= tablePl->rowCount() - 1)
        return;
    tablePl->clearSelection();
    swapTableRows(tablePl, row, row + 1);
    tablePl->setCurrentCell(row + 1, 0);
    tablePl->setRangeSelected(QTableWidgetSelectionRange(row + 1, 0, row + 1, 2), true);
    tablePl->viewport()->update();
}

// Removes the current row for a Korvel or a Z4. For any other device the row stays and only the
// refreshes run.
void MainWindow::on_pbRemoveClip_clicked()
{
    CDevice *device = deviceManager.currentDevice();
    const int row = tablePl->currentRow();
    if (!device || row < 0)
        return;
    if (device->type == 0) {
        tablePl->removeRow(row);
        tablePl->clearSelection();
    } else if (isZ4(device)) {
        const QComboBox *box = numberBox(tablePl, row);
        // A disabled box means the segment exists on the unit, so erasing it there is a separate
        // question. Whatever the answer, the row leaves the table; without a link nothing is sent.
        if (box && !box->isEnabled()) {
            const int answer = gui::askButtons(this, QMessageBox::Question, panes::kMessageTitle,
                tr("Erase segment on Z4 too ?"), { tr("&Yes"), tr("&No") });
            if (answer == 0 && device->link)
                devctl_remove_event(device->link, box->currentText().toInt());
        }
        tablePl->removeRow(row);
        edPlaylistName->setText(tablePl->rowCount() > 0 ? cellText(tablePl, 0, 0) : QString());
    }
    // Removing the first row promotes another clip to reference, or leaves none, which makes all
    // clips available again.
    markIncompatibleClips();
    updatePlaylistDurations();
    refreshEventNumberChoices();
    updateUiState();
}

void MainWindow::on_pbNewPlaylist_clicked()
{
    playlistName.clear();
    tablePl->setRowCount(0);
    tablePl->clearSelection();
    tablePlClipList->clearSelection();
    fillDeviceClipViews();
    updatePlaylistDurations();
    edPlaylistName->setText(QString());
    setPlaylistEditMode(true);
    updateUiState();
}

void MainWindow::on_pbEditPlaylist_clicked()
{
    setPlaylistEditMode(true);
    // The marks are item flags of the clip table, so the table is refilled before they are set.
    fillDeviceClipViews();
    markIncompatibleClips();
    updateUiState();
}

// Only the first button, Yes, goes ahead. Earlier rows are not brought back: the table is emptied
// and editing ends.
void MainWindow::on_pbAbortPlaylist_clicked()
{
    const int answer = gui::askButtons(this, QMessageBox::Question, panes::kMessageTitle,
        tr("Are you sure you want to abort all changes made to the current playlist ?"),
        { tr("&Yes"), tr("&No") });
    if (answer != 0)
        return;
    playlistName.clear();
    tablePl->setRowCount(0);
    tablePl->clearSelection();
    tablePlClipList->clearSelection();
    setPlaylistEditMode(false);
    updateUiState();
}

// Applies to the rows present now and sets the flag that later insertions read. Rows without an
// item in the loop column are skipped.
void MainWindow::setPlaylistEditMode(bool on)
{
    for (int row = 0; row < tablePl->rowCount(); ++row) {
        QTableWidgetItem *loop = tablePl->item(row, 4);
        if (!loop)
            continue;
        loop->setFlags(on ? loop->flags() | Qt::ItemIsEditable : loop->flags() & ~Qt::ItemIsEditable);
    }
    playlistTableEditable = on;
}

void MainWindow::markIncompatibleClips()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    const bool korvel = device->type == 0;
    // An empty playlist, or a first row whose clip cannot be found, gives no reference, and then
    // every clip fits.
    const DeviceClip *first = tablePl->rowCount() > 0 ? findDeviceClip(cellText(tablePl, 0, 0)) : nullptr;
    const bool hasReference = first != nullptr;
    // Copied because findDeviceClip is called again for each row below.
    const DeviceClip reference = first ? *first : DeviceClip();
    for (int row = 0; row < tablePlClipList->rowCount(); ++row) {
        const DeviceClip *clip = findDeviceClip(cellText(tablePlClipList, row, 0));
        if (!clip)
            continue;
        const bool fits = !hasReference || !differs(*clip, reference, korvel);
        // Dropping the enabled flag is what greys a clip; the whole row gets the same flags.
        const Qt::ItemFlags flags = fits ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::ItemIsSelectable;
        for (int column = 0; column < tablePlClipList->columnCount(); ++column) {
            if (QTableWidgetItem *item = tablePlClipList->item(row, column))
                item->setFlags(flags);
        }
    }
}

bool MainWindow::runTimecodeDialog(DlgTimecode *dialog)
{
    return dialog->exec() == QDialog::Accepted;
}

// Column 0 previews the row from its in to its out point, columns 1 and 2 open the timecode dialog
// for that point, and other columns do nothing here.
void MainWindow::on_tablePl_cellDoubleClicked(int row, int column)
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    const QString name = cellText(tablePl, row, 0);
    // Such a row stands for an ID the unit does not list, so there is no clip to cue.
    if (name.startsWith(QLatin1Char('!')))
        return;
    const DeviceClip *found = findDeviceClip(name);
    if (!found)
        return;
    // The dialog below keeps handling events while it is open, so the handler works on a copy and
    // not on the pointer.
    const DeviceClip clip = *found;
    const QByteArray id = clip.name.toLatin1();
    const QString in = cellText(tablePl, row, 1);
    const QString out = cellText(tablePl, row, 2);

    if (column == 0) {
        if (device->type == 0 && device->link)
            devctl_cue_clip_at_timecode(device->link, id, in, out, true);
        else if (isZ4(device))
            previewZ4Row(row, clip);
        return;
    }
    if (column != 1 && column != 2)
        return;
    const bool inPoint = column == 1;
    // Outside the edit mode the double click also cues the unit at the chosen point, before the
    // dialog opens.
    if (!playlistTableEditable && device->link)
        devctl_cue_clip_at_timecode(device->link, id, inPoint ? in : out, QString(), false);
    if (!inPoint && device->state != 1)
        return;

    DlgTimecode dialog(this, this);
    dialog.edTC->setText(inPoint ? in : out);
    // The limits keep the points in order: the in point lies between zero and the current out
    // point, the out point between the in point and the clip's own end. With in at 00:00:10:00,
    // the out point may not go below that.
    dialog.minTimecode = inPoint ? QStringLiteral("00:00:00:00") : in;
    dialog.maxTimecode = inPoint ? out : clip.outText;
    dialog.clipId = clip.name;
    dialog.isOutPoint = !inPoint;
    change_timer_state(false);
    if (runTimecodeDialog(&dialog)) {
        if (QTableWidgetItem *cell = tablePl->item(row, column))
            cell->setText(dialog.edTC->text());
        updatePlaylistDurations();
    }
    // Reached after accepting and cancelling alike, so the state switched off before the dialog is
    // always restored.
    change_timer_state(true);
}
