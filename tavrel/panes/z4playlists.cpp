// Z4 segment playlists: a Z4 unit keeps no playlist files, only numbered
// segments (1 to 999) that each name a clip with an in and an out point and
// link to their previous and next segment. A playlist is a chain of them,
// edited here in the playlist table and written back segment by segment.

#include "shell/mainwindow.h"

#include "panetable.h"

#include "devices/devcommands.h"
#include "gui/prompts.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QApplication>
#include <QComboBox>
#include <QThread>

#include <algorithm>

using panes::cellText;

namespace
{

// Previews play through this segment; each preview overwrites it.
constexpr int kScratchSegment = 1001;

void z4Error(QWidget *parent, const QString &text)
{
    gui::critical(parent, panes::kMessageTitle, text, QMessageBox::Ok);
}

// Returns null when column 4 of the row holds no widget or one that is not a combo box, so callers
// test the result before using it.
QComboBox *segmentBox(QTableWidget *table, int row)
{
    return qobject_cast<QComboBox *>(table->cellWidget(row, 4));
}

// The unit counts fields, or frames at twice the timecode rate, where the
// standard is interlaced or faster than 30 frames a second.
quint32 z4UnitCount(const QString &timecode, const DeviceClip &clip)
{
    const int standard = clip.media.video_standard;
    // A standard outside 0 to 62 falls back to row 0, which keeps the index inside the table.
    const VideoStandard &row = videoStandards[standard >= 0 && standard < 63 ? standard : 0];
    const qint64 frames = timecodeToFrames(timecode, row.fps, clip.media.timecode_drop != 0);
    // With an interlaced row at 25 frames a second, 00:00:02:00 is 50 frames and gives 100.
    const qint64 count = (row.interlaced || row.fps > 30) ? frames * 2 : frames;
    // A negative count becomes 0 here, because the cast would turn -1 into 4294967295.
    return quint32(std::max<qint64>(count, 0));
}

} // namespace

// Works in passes: check all the numbers, write the segments, then link them. A failure in a later
// pass leaves the segments already written on the unit. An empty table passes through every loop
// and returns true, so callers that need a first row must test for it.
bool MainWindow::writeZ4Playlist()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device || !device->link)
        return false;
    DeviceLink *link = device->link;
    const int rows = tablePl->rowCount();

    change_timer_state(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Every return from here on has to go through this helper, or the wait cursor stays on and the
    // timer state set above is not restored.
    auto finish = [this](bool result) {
        QApplication::restoreOverrideCursor();
        change_timer_state(true);
        return result;
    };
    devctl_stop(link);
    QThread::msleep(50);

    // Each pair is compared once, by its text. Two rows sharing a number would write the same
    // segment twice, and the later clip would replace the earlier. Two blank boxes also count as
    // equal and are reported here, before the check for a missing number.
    for (int a = 0; a < rows; ++a) {
        const QComboBox *boxA = segmentBox(tablePl, a);
        for (int b = a + 1; b < rows && boxA; ++b) {
            const QComboBox *boxB = segmentBox(tablePl, b);
            if (boxB && boxA->currentText() == boxB->currentText()) {
                z4Error(this,
                    tr("Error: Segment number for clip %1 and clip %2 must be different")
                        .arg(cellText(tablePl, a, 0), cellText(tablePl, b, 0)));
                return finish(false);
            }
        }
    }
    // A row without a segment number would leave a broken chain on the unit:
    // refused before anything is written.
    QVector<int> numbers;
    for (int row = 0; row < rows; ++row) {
        const QComboBox *box = segmentBox(tablePl, row);
        if (!box) {
            z4Error(this, tr("Error: Playlist error"));
            return finish(false);
        }
        bool ok = false;
        // The default base is 10, so the padded text "0012" reads as 12 and not as octal.
        const int number = box->currentText().toInt(&ok);
        if (!ok || number < 1 || number > 999) {
            z4Error(this, tr("Error: No segment number for clip %1").arg(cellText(tablePl, row, 0)));
            return finish(false);
        }
        // Each row appends one number or ends the method, so numbers[row] matches the table row in
        // the passes below.
        numbers.append(number);
    }

    for (int row = 0; row < rows; ++row) {
        const DeviceClip *clip = findDeviceClip(cellText(tablePl, row, 0));
        if (!clip)
            continue;
        const quint32 in = z4UnitCount(cellText(tablePl, row, 1), *clip);
        const quint32 out = z4UnitCount(cellText(tablePl, row, 2), *clip);
        if (devctl_write_playlist_event(link, numbers[row], in, out, 0, 0, clip->name.toLatin1()) != 0) {
            z4Error(this,
                tr("Error: Failed to create segment %1 (Clip ID : %2)").arg(numbers[row]).arg(clip->name));
            return finish(false);
        }
    }

    // Links are set after the segments of the pass above are written, since a link names another
    // segment. The first row's previous link points to itself. Numbers 5, 9, 12 get previous 5, 5,
    // 9 and next 9, 12, 0; with the loop box checked the last next is 5.
    for (int row = 0; row < rows; ++row) {
        const int previous = row == 0 ? numbers[row] : numbers[row - 1];
        int next = 0;
        if (row + 1 < rows)
            next = numbers[row + 1];
        else if (cbLoopList->isChecked())
            next = numbers[0];
        bool linked = false;
        for (int attempt = 0; attempt < 3 && !linked; ++attempt) {
            // Both links are read back and compared, so a link counts as set only when the unit
            // returns the same values. The start value -1 matches no valid link, and a failed call
            // skips the rest of that attempt.
            int readPrevious = -1;
            int readNext = -1;
            linked = devctl_set_event_in(link, numbers[row], previous) == 0
                && devctl_set_event_out(link, numbers[row], next) == 0
                && devctl_get_event_in(link, numbers[row], &readPrevious) == 0
                && devctl_get_event_out(link, numbers[row], &readNext) == 0 && readPrevious == previous
                && readNext == next;
            if (!linked)
                QThread::msleep(20);
        }
        if (!linked) {
            z4Error(this, tr("Error: Segment link creation error"));
            return finish(false);
        }
    }
    return finish(true);
}

// Appends the playlist's segments below the rows already in the table. A null item stands for the
// currently selected playlist.
void MainWindow::openZ4Playlist(QListWidgetItem *item)
{
    CDevice *device = deviceManager.currentDevice();
    if (!item)
        item = selectedPlaylistItem;
    if (!device || !item)
        return;
    bool ok = false;
    const int first = item->text().toInt(&ok);
    if (!ok)
        return;
    const CDeviceClipList *playlist = nullptr;
    // A playlist is known by the number of its first segment, so the item text "0005" finds the
    // list that starts with segment 5. Empty lists are passed over because first() needs an
    // element.
    for (const CDeviceClipList &candidate : std::as_const(device->playlists)) {
        if (!candidate.items.isEmpty() && candidate.items.first().eventNumber == first) {
            playlist = &candidate;
            break;
        }
    }
    if (!playlist)
        return;

    for (const DeviceClip &segment : playlist->items) {
        const int row = tablePl->rowCount();
        tablePl->insertRow(row);
        const QStringList texts
            = { segment.name, segment.inText, segment.outText, segment.durationText, QString() };
        for (int column = 0; column < texts.size(); ++column) {
            auto *cell = new QTableWidgetItem(texts[column]);
            cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            tablePl->setItem(row, column, cell);
        }
        auto *box = new QComboBox;
        box->addItem(QString::asprintf("%04d", segment.eventNumber));
        box->setCurrentIndex(0);
        // The disabled box marks the row as stored on the unit; startZ4Playlist refuses to run
        // while a row has an enabled one.
        box->setEnabled(false);
        tablePl->setCellWidget(row, 4, box);
        tablePl->selectRow(row);
    }
    edPlaylistName->setText(QString::asprintf("%04d", first));
    // Reverses the rule used when writing: the list loops when its last segment links on to its
    // first. The search above has ruled out an empty list, so last() is valid.
    cbLoopList->setChecked(playlist->items.last().eventOut == first);

    tablePl->viewport()->update();
    updatePlaylistDurations();
    refreshEventNumberChoices();
    updateUiState();
}

void MainWindow::startZ4Playlist()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device || !device->link)
        return;
    for (int row = 0; row < tablePl->rowCount(); ++row) {
        const QComboBox *box = segmentBox(tablePl, row);
        if (box && box->isEnabled()) {
            z4Error(this, tr("Error: Cannot start playlist. Playlist has not been saved."));
            return;
        }
    }
    // The chain is written again before each start. The row count is tested as well because
    // writing an empty table succeeds.
    if (!writeZ4Playlist() || tablePl->rowCount() == 0)
        return;
    if (const QComboBox *box = segmentBox(tablePl, 0))
        devctl_start_playlist_at(device->link, box->currentText().toInt());
}

void MainWindow::deleteZ4Playlists(const QList<QListWidgetItem *> &items)
{
    CDevice *device = deviceManager.currentDevice();
    if (!device || !device->link)
        return;
    QVector<int> positions;
    for (QListWidgetItem *item : items) {
        // The row in the list widget serves as the index into the device's playlists, so both must
        // be in the same order. An item that is not in the widget gives -1 and is dropped.
        const int position = lvPlaylist->row(item);
        if (position >= 0)
            positions.append(position);
    }
    std::sort(positions.begin(), positions.end());
    for (int position : std::as_const(positions)) {
        if (position >= device->playlists.size())
            continue;
        // Working on a copy keeps the loop valid even if the device's list changes while segments
        // are being removed.
        const CDeviceClipList playlist = device->playlists.at(position);
        for (const DeviceClip &segment : playlist.items) {
            devctl_remove_event(device->link, segment.eventNumber);
            QThread::msleep(10);
        }
    }
}

void MainWindow::previewZ4Row(int row, const DeviceClip &clip)
{
    CDevice *device = deviceManager.currentDevice();
    if (!device || !device->link)
        return;
    const quint32 in = z4UnitCount(cellText(tablePl, row, 1), clip);
    const quint32 out = z4UnitCount(cellText(tablePl, row, 2), clip);
    // The scratch number lies above 999, the highest that writeZ4Playlist accepts, so a preview
    // cannot overwrite a playlist segment. After a failed write nothing is started, since the
    // segment could still hold an earlier preview.
    if (devctl_write_playlist_event(device->link, kScratchSegment, in, out, 0, 0, clip.name.toLatin1())
        != 0) {
        z4Error(this, tr("Error: Failed to create segment"));
        return;
    }
    devctl_start_playlist_at(device->link, kScratchSegment);
}
