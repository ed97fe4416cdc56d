// Keeps the playlist table consistent while it is edited: every row's
// duration from its in and out points (times its loop count on a Korvel
// unit), Korvel loop counts kept positive, and the Clear button, which may
// also erase a Z4 playlist's segments on the unit.

#include "shell/mainwindow.h"

#include "panetable.h"

#include "panes/playlistformat.h"

#include "devices/devcommands.h"
#include "gui/prompts.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QComboBox>

#include <limits>

using panes::cellText;
using panes::isZ4;

void MainWindow::updatePlaylistDurations()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    const bool korvel = device->type == 0;
    for (int row = 0; row < tablePl->rowCount(); ++row) {
        const qint64 loops = korvel ? playlistLoopCount(cellText(tablePl, row, 4)) : 1;
        const DeviceClip *clip = findDeviceClip(cellText(tablePl, row, 0));
        if (!clip)
            continue;
        // The standard index comes from the unit.
        const int standard = clip->media.video_standard;
        if (standard < 0 || standard >= kVideoStandardCount)
            continue;
        const int rate = videoStandards[standard].fps;
        const bool drop = !korvel && clip->media.timecode_drop == 1;
        const qint64 in = timecodeToFrames(cellText(tablePl, row, 1), rate, drop);
        const qint64 out = timecodeToFrames(cellText(tablePl, row, 2), rate, drop);
        const QString text = framesToTimecode((out - in + 1) * loops, rate, drop);
        if (QTableWidgetItem *item = tablePl->item(row, 3))
            item->setText(text);
        else
            tablePl->setItem(row, 3, new QTableWidgetItem(text));
    }
}

void MainWindow::on_tablePl_cellChanged(int row, int column)
{
    CDevice *device = deviceManager.currentDevice();
    if (!device || device->type != 0 || column != 4)
        return;
    QTableWidgetItem *item = tablePl->item(row, column);
    if (!item)
        return;
    const int loops = playlistLoopCount(item->text());
    // Setting the text comes back here once more, with a positive count.
    if (loops == 0)
        item->setText(QStringLiteral("1"));
    else if (loops < 0)
        item->setText(QString::number(std::numeric_limits<qint32>::max()));
    updatePlaylistDurations();
}

void MainWindow::on_pbClear_clicked()
{
    const QStringList yesNo = { tr("&Yes"), tr("&No") };
    if (gui::askButtons(this, QMessageBox::Question, panes::kMessageTitle,
            tr("Are you sure you want remove all clips from the current playlist ?"), yesNo)
        != 0)
        return;

    CDevice *device = deviceManager.currentDevice();
    const bool z4 = isZ4(device);
    auto storedNumber = [this](int row) -> const QComboBox * {
        const auto *box = qobject_cast<const QComboBox *>(tablePl->cellWidget(row, 4));
        return box && !box->isEnabled() ? box : nullptr;
    };
    bool removed = false;
    if (z4) {
        bool anyStored = false;
        for (int row = 0; row < tablePl->rowCount() && !anyStored; ++row)
            anyStored = storedNumber(row) != nullptr;
        if (anyStored
            && gui::askButtons(this, QMessageBox::Question, panes::kMessageTitle, tr("Erase segment(s) on Z4 too ?"), yesNo)
                == 0) {
            change_timer_state(false);
            for (int row = 0; row < tablePl->rowCount(); ++row) {
                if (const QComboBox *box = storedNumber(row))
                    devctl_remove_event(device->link, box->currentText().toInt());
            }
            change_timer_state(true);
            removed = true;
        }
    }

    for (int row = tablePl->rowCount() - 1; row >= 0; --row)
        tablePl->removeRow(row);
    tablePl->clearSelection();
    if (z4)
        edPlaylistName->clear();
    if (removed)
        on_pbUpdateDeviceClipList_clicked();
    // With the playlist empty every clip of the unit can be taken again.
    markIncompatibleClips();
    updateUiState();
}
