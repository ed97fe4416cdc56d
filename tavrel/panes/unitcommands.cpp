// The device pane's commands that change something on the current unit:
// creating an empty recording file with a new clip ID on a Z4 unit, applying
// a Z4 unit's new-recording settings (settings page 8), the timecode offset
// and the audio delay of the loaded clip, and the clip list's context menu.

#include "shell/mainwindow.h"

#include "panetable.h"
#include "devices/devcommands.h"
#include "devices/devlink.h"
#include "devices/devvalues.h"
#include "dialogs/device/dlgaudiodelay.h"
#include "dialogs/device/dlgtimecodeoffset.h"
#include "dialogs/z4/dlgz4createfile.h"
#include "gui/prompts.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QMenu>

#include <cstring>

namespace
{

constexpr quint8 kRecordingPage = 8;
constexpr int kRecordSize = 15;
// Page bytes 0-11 go back to the unit.
constexpr int kWrittenPageBytes = 12;
constexpr quint8 kAudioTrackCodes[] = { 1, 2, 4, 8 };
// A unit that lists clips forever must not hold the command for ever.
constexpr int kMaxListedClips = 1000000;

bool taken(const DeviceLink *link, qint16 code)
{
    return code == DEVCTL_OK && !devctl_reply_is_nak(link);
}

bool isNak(const quint8 *reply)
{
    return reply[0] == 0x11 && reply[1] == 0x12;
}

// The standard of a page-8 code records progressive 1080-line pictures.
bool isProgressive1080(int code)
{
    if (code < 0 || code > 62)
        return false;
    const VideoStandard &row = videoStandards[code];
    return row.interlaced == 0 && row.height == 1080;
}

// A clip ID as the units take it: at most 8 characters, padded with spaces
// and in capitals.
QByteArray unitClipId(const QString &text)
{
    return text.left(8).leftJustified(8, QLatin1Char(' ')).toUpper().toLatin1();
}

// The 8-byte ID of a clip list answer: the text up to its first zero byte,
// padded with spaces as the units pad their IDs, in capitals.
QByteArray listedClipId(const quint8 *reply)
{
    const char *data = reinterpret_cast<const char *>(reply + 2);
    int n = 0;
    while (n < 8 && data[n])
        ++n;
    return QByteArray(data, n).leftJustified(8, ' ').toUpper();
}

// True when the unit's clip list holds `id`, whatever the case it lists it in.
bool clipListHolds(DeviceLink *link, const QByteArray &id)
{
    quint8 reply[kReplySize] = {};
    devctl_list_first_clip(link, reply);
    if (reply[2] == 0x94 || reply[3] == 0x24)
        return false;
    if (listedClipId(reply) == id)
        return true;
    for (int listed = 1; listed < kMaxListedClips; ++listed) {
        std::memset(reply, 0, sizeof reply);
        devctl_list_next_clip(link, reply);
        // A refusal ends the list as the end mark does; a missing answer
        // leaves the command byte 0.
        if (reply[2] == 0x94 || isNak(reply))
            return false;
        if (listedClipId(reply) == id)
            return true;
        if (reply[1] == 0)
            return false;
    }
    return false;
}

bool isUndefined(const QComboBox *combo)
{
    return combo->currentText() == panes::kUndefinedItem;
}

// The frame rate of the standard named by `name` is a drop-frame one.
bool dropFrameStandard(const QString &name)
{
    const int index = videoStandardIndex(name);
    if (index < 0)
        return false;
    const double rate = videoStandards[index].rate;
    return rate == 29.97 || rate == 59.94;
}

} // namespace

bool MainWindow::readRecordingPage(DeviceLink *link, quint8 record[15])
{
    quint8 reply[kReplySize] = {};
    const qint16 code = devctl_z4_read_settings_page(link, kRecordingPage, reply);
    // Only page 8 with its whole record may be written back: zeros or
    // another page's bytes would change the unit's recording format.
    const int count = reply[0] & 0x0F;
    if (code != DEVCTL_OK || (reply[0] >> 4) != 7 || reply[1] != 0xC0 || count < kWrittenPageBytes + 1
        || reply[2] != kRecordingPage)
        return false;
    std::memcpy(record, reply + 2, kRecordSize);
    return true;
}

bool MainWindow::writeRecordingPage(DeviceLink *link, const quint8 record[15])
{
    if (!taken(link, devctl_z4_write_settings_page(link, kRecordingPage, record + 1, kWrittenPageBytes)))
        return false;
    return taken(link, devctl_z4_apply_page(link, kRecordingPage));
}

bool MainWindow::runUnitCommandDialog(QDialog *dialog)
{
    return dialog->exec() == QDialog::Accepted;
}

void MainWindow::runClipListMenu(const QPoint &globalPos)
{
    deviceClipMenu->exec(globalPos);
}

void MainWindow::on_pbCreateFile_clicked()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    if (!dlgZ4CreateFile)
        dlgZ4CreateFile = new DlgZ4CreateFile(this);
    DlgZ4CreateFile *dialog = dlgZ4CreateFile;
    DeviceLink *link = device->link;

    change_timer_state(false);
    for (;;) {
        devctl_z4_refresh_settings(link);
        quint8 record[kRecordSize] = {};
        if (!readRecordingPage(link, record)) {
            gui::critical(this, panes::kMessageTitle,
                tr("Error: The unit did not answer the request for its recording settings."),
                QMessageBox::Ok);
            break;
        }
        std::memcpy(dialog->pageRecord, record, kRecordSize);
        dialog->showPage();
        dialog->updateApplyButton();
        if (!runUnitCommandDialog(dialog))
            break;

        const QByteArray id = unitClipId(dialog->leOID->text());
        const QString exists = tr("Error: Clip ID %1 already exists.").arg(QString::fromLatin1(id));
        quint8 status[kReplySize] = {};
        if (devctl_clip_status(link, 8, id, status) != DEVCTL_OK) {
            // No answer is no proof that the ID is free.
            gui::critical(this, panes::kMessageTitle,
                tr("Error: The unit did not answer the status request for clip ID %1.")
                    .arg(QString::fromLatin1(id)),
                QMessageBox::Ok);
            break;
        }
        if (status[2] == 1 || status[2] == 3 || clipListHolds(link, id)) {
            gui::critical(this, panes::kMessageTitle, exists, QMessageBox::Ok);
            continue;
        }

        dialog->readPage();
        std::memcpy(record, dialog->pageRecord, kRecordSize);
        // Page byte 9: progressive 1080 lines; page byte 2: number of lines.
        record[10] = isProgressive1080(record[2]) ? 1 : 0;
        record[3] = 0;
        if (!writeRecordingPage(link, record)) {
            gui::critical(
                this, panes::kMessageTitle, tr("Error: The unit did not take the recording settings."), QMessageBox::Ok);
            break;
        }
        if (!taken(link, devctl_create_clip(link, id))) {
            gui::critical(this, panes::kMessageTitle,
                tr("Error: The unit did not create clip ID %1.").arg(QString::fromLatin1(id)),
                QMessageBox::Ok);
            break;
        }
        gui::information(this, panes::kMessageTitle,
            tr("Clip ID %1 has been successfully created").arg(dialog->leOID->text()), QMessageBox::Ok);
        sleepMs(createFileSettleMs);
        on_pbUpdateDeviceClipList_clicked();
        edFile->clear();
        updateDeviceStatus();
        break;
    }
    change_timer_state(true);
}

void MainWindow::on_pbApplyNewRecSettings_clicked()
{
    CDevice *device = connectedDevice();
    if (!device)
        return;
    DeviceLink *link = device->link;

    devctl_z4_refresh_settings(link);
    quint8 record[kRecordSize] = {};
    if (!readRecordingPage(link, record)) {
        gui::critical(this, panes::kMessageTitle,
            tr("Error: The unit did not answer the request for its recording settings."), QMessageBox::Ok);
        return;
    }

    // Record byte n + 1 holds page byte n.
    bool undefined = false;
    if (isUndefined(item_8_1))
        undefined = true;
    else if (const int code = z4RecordStandardCode(item_8_1->currentIndex()); code >= 0)
        record[2] = quint8(code);
    const struct {
        QComboBox *combo;
        int recordByte;
    } plain[] = { { item_8_2, 3 }, { item_8_3, 4 }, { item_8_10, 11 }, { item_8_11, 12 } };
    for (const auto &p : plain) {
        if (isUndefined(p.combo))
            undefined = true;
        else if (p.combo->currentIndex() >= 0)
            record[p.recordByte] = quint8(p.combo->currentIndex());
    }
    // "No Audio Track" is stored as 1; "Undefined" keeps the unit's byte.
    const int tracks = item_8_5->currentIndex();
    if (tracks >= 0 && tracks < 4 && !isUndefined(item_8_5))
        record[6] = kAudioTrackCodes[tracks];

    if (undefined) {
        gui::critical(this, panes::kMessageTitle, QStringLiteral("Error: Found \"Undefined\" parameter"), QMessageBox::Ok);
        return;
    }

    // The bit rate follows the standard, not the bit-rate list.
    record[1] = isProgressive1080(record[2]) ? 0 : 1;
    record[3] = 0;
    if (!writeRecordingPage(link, record))
        gui::critical(
            this, panes::kMessageTitle, tr("Error: The unit did not take the recording settings."), QMessageBox::Ok);
    else
        sleepMs(applySettleMs);
    readNewRecordingSettings();
}

void MainWindow::on_pbModifyTCOffset_clicked()
{
    change_timer_state(false);
    CDevice *device = connectedDevice();
    if (!device) {
        change_timer_state(true);
        return;
    }
    DeviceLink *link = device->link;
    device->tcOffsetCapability();
    const bool supported = device->tcOffsetSupported;
    const QByteArray clipId = edOID->text().left(8).toLatin1();
    // Every conversion counts at the rate of the clip the pane describes.
    const int rate = clipFrameRate;
    bool drop = true;

    DlgTimecodeOffset dialog(this);
    dialog.edTCOffset->setText(edTCOffset->text());
    if (supported) {
        dialog.cbDrop->show();
        dialog.rbRevert->show();
        if (devctl_get_clip_tc_offset_mode(link, clipId, nullptr, &drop) != DEVCTL_OK) {
            change_timer_state(true);
            return;
        }
        const bool dropRate = dropFrameStandard(edFormat->text());
        if (!dropRate)
            drop = false;
        dialog.cbDrop->setEnabled(dropRate);
    } else {
        dialog.cbDrop->setEnabled(false);
        dialog.cbDrop->hide();
        dialog.rbRevert->hide();
        if (!edTC->text().contains(QLatin1Char(';')))
            drop = false;
    }
    dialog.cbDrop->setChecked(drop);

    if (!runUnitCommandDialog(&dialog)) {
        change_timer_state(true);
        return;
    }

    if (dialog.cbDrop->isChecked() != drop) {
        devctl_reset_tc_offset_mode(link);
        drop = dialog.cbDrop->isChecked();
    }
    const qint64 entered = timecodeToFrames(dialog.edTCOffset->text(), rate, drop);
    const int choice = dialog.buttonGroup->checkedId();

    if (choice == 2) {
        devctl_clear_tc_offset(link);
    } else {
        qint64 offset = entered;
        if (choice == 0) {
            if (supported)
                devctl_set_clip_tc_offset(link, QByteArray(), drop, 0);
            else
                devctl_set_tc_offset(link, 0);
            updateDeviceStatus();
            const qint64 current = timecodeToFrames(edTC->text().remove(QLatin1Char(' ')), rate, drop);
            offset = entered - current;
            const qint64 day = timecodeToFrames(QStringLiteral("24:00:00:00"), rate, drop);
            while (offset < 0 && day > 0)
                offset += day;
            // Without a frame rate there is no day to wrap by.
            if (offset < 0)
                offset = 0;
        }
        if (supported)
            devctl_set_clip_tc_offset(link, QByteArray(), drop, quint32(offset));
        else
            devctl_set_tc_offset(link, quint32(offset));
        showDeviceClipInfo();
    }

    on_pbUpdateDeviceClipList_clicked();
    showDeviceClipInfo();
    change_timer_state(true);
}

void MainWindow::on_pbModifyAudioDelay_clicked()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    DlgAudioDelay dialog(this);
    bool number = false;
    const int start = edAudioDelay->text().toInt(&number, 10);
    dialog.sbAudioDelay->setValue(number ? start : 0);

    change_timer_state(false);
    if (runUnitCommandDialog(&dialog)) {
        // The unit takes the delay as a signed byte.
        devctl_korvel_set_audio_delay(device->link, quint8(qint8(dialog.sbAudioDelay->value())));
        showDeviceClipInfo();
    }
    change_timer_state(true);
}

void MainWindow::on_lwClipList_customContextMenuRequested(const QPoint &pos)
{
    QTreeWidgetItem *item = lwClipList->itemAt(pos);
    if (!item)
        return;
    item->setSelected(true);
    on_lwClipList_itemClicked(item, 0);

    const CDevice *device = connectedDevice();
    if (!device || !currentDeviceClip())
        return;
    const QString database = hostDatabaseType();
    const DeviceType type = device->type;
    const bool fits = (database == QLatin1String("Korvel") && type == 0)
        || (database == QLatin1String("Z4_HD") && (type == 3 || type == 2))
        || (database == QLatin1String("Z4_UNCOMPRESSED") && type == 2);
    if (fits)
        runClipListMenu(lwClipList->viewport()->mapToGlobal(pos));
}
