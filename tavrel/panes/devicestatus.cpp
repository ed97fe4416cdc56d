// The device status panel: the 200 ms poll of the current unit (timecode,
// transport state, loaded clip, remote or local control), the description
// of the loaded clip, and the clicks and selection changes of the device
// tree.

#include "shell/mainwindow.h"

#include "devices/deviceclip.h"

#include "dialogs/device/dlgdevicestatus.h"
#include "dialogs/device/dlgkorvelsettings.h"
#include "devices/devcommands.h"
#include "devices/devlink.h"
#include "devices/devvalues.h"
#include "settings/settings.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QIcon>
#include <QSignalBlocker>

#include <cstring>

namespace
{

// Doubles as a marker: updateDeviceStatus compares the file field with this text to tell that the
// empty state is already shown, so both uses must share the constant.
const QString kNoFileLoaded = QStringLiteral("NO FILE LOADED");

// A refusal still arrives as a reply, so DEVCTL_OK alone does not mean the command was accepted.
// The NAK test looks at the link, not at the code, so call this directly after the command and
// before another one uses the same link.
bool answered(const DeviceLink *link, qint16 code)
{
    return code == DEVCTL_OK && !devctl_reply_is_nak(link);
}

// Accepts major 5 with whatever minor, and 1.5, provided the build is not negative: 5.2 build 0
// passes, 1.4 fails, 5.0 with build -1 fails.
bool playlistFirmware(const CDevice *device)
{
    return (device->firmwareMajor == 5 || (device->firmwareMajor == 1 && device->firmwareMinor == 5))
        && device->firmwareBuild >= 0;
}

// The index comes from clip data, so it may lie outside the table. Callers must be ready for null;
// showDeviceClipInfo then works with a frame rate of 0.
const VideoStandard *knownStandardRow(int index)
{
    return index >= 0 && index < kVideoStandardCount ? &videoStandards[index] : nullptr;
}

} // namespace

// The buttons are refreshed even on ticks where the unit itself is not asked.
void MainWindow::OnTimerUpdateDeviceStatus()
{
    // The Korvel settings dialog owns the unit while it moves files.
    if (!(dlgKorvelSettings && dlgKorvelSettings->transferBusy))
        updateDeviceStatus();
    updateUiState();
}

// Asks the unit in steps, from timecode to loaded clip. A refused or failed timecode or status
// query leaves the old text standing, and the steps after it still run. The clip part comes last
// because it returns early when nothing changed.
void MainWindow::updateDeviceStatus()
{
    if (tabWidget->currentIndex() != 0)
        return;

    CDevice *device = deviceManager.currentDevice();
    // Emptying the file field matters beyond the display: it is what later polls compare with, so
    // once the unit is back its clip is read afresh, even if it is the same one.
    if (!device || device->state != 1) {
        edTC->clear();
        edStatus->clear();
        edFreeTime->clear();
        edFile->clear();
        tlDiskFreeSpace->clear();
        loadKorvelThumbnail(nullptr, QString());
        clearDeviceClipPane();
        return;
    }
    if (device->busy) {
        // A unit that a task is transferring to or from is left alone.
        edTC->setText(QStringLiteral("LOCKED"));
        edStatus->setText(QStringLiteral("Transferring data..."));
        edFreeTime->clear();
        edFile->clear();
        clearDeviceClipPane();
        return;
    }

    DeviceLink *link = device->link;
    const bool korvel = device->type == 0;

    bool timerModeZero = false;
    devctl_timer_mode_sense(link, &timerModeZero);
    // A Korvel unit loses this button only when its timer mode is zero and its firmware fails
    // playlistFirmware. For other types the button is left as it was.
    if (korvel)
        pbModifyTCOffset->setEnabled(!timerModeZero || playlistFirmware(device));

    if (answered(link, devctl_current_time_sense(link)))
        edTC->setText(devctl_timecode_text(link, link->currentTime));

    if (answered(link, devctl_status_sense(link))) {
        if (dlgDeviceStatus && !dlgDeviceStatus->isHidden())
            dlgDeviceStatus->updateStatus();
        edStatus->setText(devctl_transport_state_text(link));
    }

    if (korvel && playlistFirmware(device)) {
        quint8 mode[kReplySize] = {};
        if (answered(link, devctl_korvel_get_bd14(link, mode))) {
            device->korvelStatusFlag = mode[3];
            // By text: the form's order is no part of the mapping.
            const bool remote = link->status[0] & 0x01;
            // Bit 0 of the first status byte decides: 0x01 selects "Remote", 0x80 selects "Local".
            // The lookup uses the translated text, so the entries of the box must carry the same
            // translation; without a match findText gives -1 and the box shows no choice.
            cbRemoteLocal->setCurrentIndex(cbRemoteLocal->findText(
                QCoreApplication::translate("MainWindow", remote ? "Remote" : "Local")));
        }
    }

    quint8 reply[kReplySize];
    // The result of the clip query is not checked. With the buffer zeroed, a call that writes
    // nothing gives a low nibble of 0 and so counts as no clip, instead of leaving random bytes to
    // be read as an id.
    std::memset(reply, 0, sizeof reply);
    devctl_clip_status(link, 0, QByteArray(), reply);
    const bool noClip = (reply[0] & 0x0F) == 0 || reply[2] == 0x11;
    if (noClip) {
        // Shown already: the description and the unit's information are
        // read again only when the unit or its loaded clip changes.
        if (edFile->text() == kNoFileLoaded && edOID->text().isEmpty())
            return;
        loadKorvelThumbnail(nullptr, QString());
        if (device->type == 4 || device->type == 5)
            edFreeTime->setText(kNoFileLoaded);
        edFile->setText(kNoFileLoaded);
        // Must come before showDeviceClipInfo, which takes the clip to describe from this field.
        edOID->clear();
        showDeviceClipInfo();
        return;
    }

    const QString id = loadedClipIdFromReply(reply);
    if (id.isEmpty() || id == QString(8, QLatin1Char(' '))) {
        edOID->setText(id);
        edFile->setText(id);
        edFreeTime->setText(id);
        loadKorvelThumbnail(nullptr, QString());
        return;
    }
    // The loaded clip is already shown.
    if (edFile->text().left(8) == id)
        return;

    // Reached only when the shown clip differs from the loaded one, so the icons are not redone on
    // each 200 ms tick.
    const QIcon loadedIcon(QStringLiteral(":/images/Clip16x16Loaded.png"));
    const QIcon plainIcon(QStringLiteral(":/images/Clip16x16.png"));
    for (DeviceClip &clip : device->clips.items) {
        QTreeWidgetItem *row = deviceClipRow(clip);
        if (!row)
            continue;
        if (device->type == 4) {
            // The server answers with braces and dashes, its list holds
            // the UUID with dashes: compare the bare hex digits.
            QString answer = devctl_get_clip_uuid(link, id.toLatin1());
            answer.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-'));
            QString own = clip.uuid;
            own.remove(QLatin1Char('-'));
            if (answer.left(32) == own.left(32)) {
                row->setIcon(0, loadedIcon);
                edFreeTime->setText(clip.media.title);
            } else {
                row->setIcon(0, plainIcon);
            }
        } else {
            edFreeTime->clear();
            // A substring test, since the listed name may be longer than the id: CLIP0001 also
            // marks a row named CLIP0001.mov.
            row->setIcon(0, clip.name.contains(id) ? loadedIcon : plainIcon);
        }
    }
    edOID->setText(id);
    // With an empty clip list the file field does not take the id. The "already shown" test above
    // therefore keeps failing, and later polls try again until the list has been filled.
    if (!device->clips.items.isEmpty()) {
        edFile->setText(id);
        showDeviceClipInfo();
    }
}

// Describes the clip whose id stands in edOID, so callers set that field first. Everything is
// blanked before the type is looked at, so a field that a branch does not fill cannot keep the
// previous clip's value.
void MainWindow::showDeviceClipInfo()
{
    for (QLineEdit *field : { edFormat, edDuration, edBitrate, edGop, edAudio, edRatio, edFormat_2, edFilename, edYuv })
        field->clear();
    edTCOffset->setText(QStringLiteral("00:00:00:00"));
    tlDiskFreeSpace->clear();
    edAudioDelay->setText(QStringLiteral("0"));
    clipFrameRate = 0;

    CDevice *device = connectedDevice();
    if (!device) {
        edOID->clear();
        return;
    }

    const DeviceType type = device->type;
    if (type == 0 || type == 5) {
        edFreeTime->clear();
        if (edOID->text().isEmpty())
            return;
        DeviceClip clip;
        // These types read the clip from the unit itself, while the other branches search the list
        // already loaded.
        if (clip.fromDevice(device->link, type, edOID->text().left(8), device->tcOffsetSupported)) {
            edFilename->setText(clip.media.title);
            edAudio->setText(clip.audioText);
            edAudioDelay->setText(QString::number(clip.audioParam));
            edBitrate->setText(clip.rateText);
            edGop->setText(clip.gopText);
            edFormat->setText(videoStandardRowName(clip.media.video_standard));
            const VideoStandard *row = knownStandardRow(clip.media.video_standard);
            clipFrameRate = row ? row->fps : 0;
            // Drop-frame is recognised by the semicolon in the displayed timecode, so edTC has to
            // be current; updateDeviceStatus refreshes it before it calls here.
            const bool drop = edTC->text().contains(QLatin1Char(';'));
            // Both end frames belong to the clip, hence the + 1: in 0 and out 24 make 25 frames.
            edDuration->setText(framesToTimecode(clip.outFrame - clip.inFrame + 1, clipFrameRate, drop));
            edTCOffset->setText(device->tcOffsetSupported ? framesToTimecode(clip.tcOffset, clipFrameRate, drop)
                                                          : clip.tcOffsetText);
        }
        showDeviceInfo();
        loadKorvelThumbnail(device, clip.media.title);
    } else if (type == 4 || type == 6) {
        loadKorvelThumbnail(nullptr, QString());
        QString shown = edOID->text();
        shown.remove(QLatin1Char('-'));
        const DeviceClip *found = nullptr;
        for (const DeviceClip &clip : device->clips.items) {
            QString own = clip.uuid;
            own.remove(QLatin1Char('-'));
            if (own.left(8) == shown.left(8)) {
                found = &clip;
                break;
            }
        }
        if (found) {
            edFilename->setText(found->media.title);
            edFreeTime->setText(found->media.title);
            // The short id is replaced by the full UUID. A later call still finds the clip,
            // because just the first eight characters are compared.
            edOID->setText(found->uuid);
            edAudio->setText(found->audioText);
            edFormat->setText(found->description);
            edDuration->setText(found->durationText);
        } else {
            for (QLineEdit *field : { edFilename, edAudio, edFormat, edDuration })
                field->clear();
        }
        showDeviceInfo();
    } else if (type == 2 || type == 3) {
        readNewRecordingSettings();
        loadKorvelThumbnail(nullptr, QString());
        const QString shown = edOID->text().left(8);
        const DeviceClip *found = nullptr;
        for (const DeviceClip &clip : device->clips.items) {
            if (clip.name.left(8) == shown) {
                found = &clip;
                break;
            }
        }
        if (found) {
            edAudio->setText(found->audioText);
            edFormat->setText(videoStandardRowName(found->media.video_standard));
            edDuration->setText(found->durationText);
            edVideoInformation->setText(found->rateText);
            // Bit depth is added for uncompressed clips alone: chroma 4:2:2 at depth 10 reads
            // "4:2:2 10 bits".
            if (found->rateText.contains(QLatin1String("uncompressed"), Qt::CaseInsensitive))
                edYuv->setText(QStringLiteral("%1 %2 bits").arg(found->chromaText).arg(found->bitDepth));
            else
                edYuv->setText(found->chromaText);
        } else {
            // edVideoInformation is not among the fields blanked at the top, so it has to be
            // emptied here when no clip matches.
            for (QLineEdit *field : { edAudio, edFormat, edDuration, edBitrate, edVideoInformation, edYuv })
                field->clear();
        }
        showDeviceInfo();
    }
    setClipListHeader();
}

void MainWindow::on_twDevice_itemSelectionChanged()
{
    // Losing the selection is handled like a click on nothing. A non-empty selection is ignored
    // here.
    if (twDevice->selectedItems().isEmpty())
        on_twDevice_itemClicked(nullptr, 0);
}

// Makes the clicked group or unit current, never both, then refreshes what depends on it. The
// previous selection is noted first so the end of the method can tell whether it really moved.
void MainWindow::on_twDevice_itemClicked(QTreeWidgetItem *item, int column)
{
    CDevice *const previousDevice = deviceManager.currentDevice();
    CGroup *const previousGroup = deviceManager.currentGroup();

    auto clearAll = [this] {
        deviceManager.clearSelection();
        selectedDeviceClip = nullptr;
        resetDevicePane();
        updateUiState();
    };

    if (!item) {
        clearAll();
        return;
    }

    if (item->parent() && item->childCount() == 0) {
        // An address or type row stands for its unit. The selection moves
        // without passing through "nothing selected".
        QTreeWidgetItem *unitRow = item->parent();
        {
            // Without the blocker, deselecting the row would report an empty selection, and
            // on_twDevice_itemSelectionChanged would drop the current unit.
            const QSignalBlocker block(twDevice);
            item->setSelected(false);
            unitRow->setSelected(true);
        }
        // The recursion goes one level deep, as the unit row has at least this child. The tree is
        // rebuilt afterwards because that deletes the row items, including the two used here.
        on_twDevice_itemClicked(unitRow, column);
        fillDeviceTree();
        return;
    }

    bool typeChanged = false;
    bool reload = false;
    if (!item->parent()) {
        if (previousDevice)
            previousDevice->clearClipMarks();
        resetDevicePane();
        deviceManager.setCurrentDevice(nullptr);
        selectedDeviceClip = nullptr;
        deviceManager.selectGroupByName(item->text(0));
    } else {
        deviceManager.setCurrentGroup(nullptr);
        CGroup *group = deviceManager.findGroup(item->parent()->text(0));
        CDevice *device = group ? group->findDevice(item->text(0)) : nullptr;
        if (!device) {
            clearAll();
            return;
        }
        // Clicking the current unit again keeps its selected clip, unless the connection check
        // below reports a change.
        if (device != previousDevice) {
            if (previousDevice)
                previousDevice->clearClipMarks();
            resetDevicePane();
            selectedDeviceClip = nullptr;
        }
        deviceManager.setCurrentDevice(device);

        const bool sameConnection = device->updateConnection(&typeChanged);
        // A connection change empties the unit's clip list.
        if (!sameConnection)
            selectedDeviceClip = nullptr;
        const qint16 code = devctl_status_sense(device->link);
        if (!(code == DEVCTL_OK && devctl_reply_is_nak(device->link)))
            resetDevicePane();

        const bool settingsChanged = device->type == 0 && device->state == 1 && loadKorvelSettingsFromDevice(device);
        // A repeated click on an idle unit reloads its clips, except for a Korvel unit, which
        // needs changed settings. A busy unit of another type is reloaded only when newly
        // selected.
        reload = settingsChanged || (!device->busy && device->type != 0) || device != previousDevice;
        setPlaylistColumnHeader();
        if (!sameConnection)
            fillDeviceTree();
    }

    if (typeChanged)
        saveDeviceList(globalSettings().deviceListFile(), false);
    if (reload)
        on_pbUpdateDeviceClipList_clicked();
    // Shows the new selection at once instead of at the next timer tick.
    if (deviceManager.currentDevice() != previousDevice || deviceManager.currentGroup() != previousGroup)
        updateDeviceStatus();
    if (!reload)
        on_tabClip_currentChanged(tabClip->currentIndex());
    updateUiState();
}

void MainWindow::setPlaylistColumnHeader()
{
    const CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    const bool z4 = device->type == 2 || device->type == 3;
    QTableWidgetItem *header = tablePl->horizontalHeaderItem(4);
    // A table has no header item for a column until one is set, so it is created on first use.
    if (!header) {
        header = new QTableWidgetItem;
        tablePl->setHorizontalHeaderItem(4, header);
    }
    header->setText(z4 ? tr("Segment") : tr("Loop"));
}

// The result may be null even with a unit selected, and it holds just for the moment: a later poll
// can change the state.
CDevice *MainWindow::connectedDevice() const
{
    CDevice *device = deviceManager.currentDevice();
    return device && device->state == 1 ? device : nullptr;
}

void MainWindow::retranslateDevicePane()
{
    setClipListHeader();
    setPlaylistColumnHeader();
}
