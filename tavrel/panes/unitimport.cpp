// Import of a unit's clip into the open database: the unit's firmware and
// the clip's format are checked against the database type, and
// TavrelTransfer is started with the clip's remote address ("-add").

#include "shell/mainwindow.h"

#include "panetable.h"
#include "clipdb/dbmanager.h"
#include "devices/devcommands.h"
#include "gui/prompts.h"

#include <QTreeWidgetItem>

namespace
{

// Accepts 16 and 32 bit samples alone, so a 24 bit clip or one whose width reads 0 is turned down
// by both Z4 format tests below. The Korvel branch does not ask.
bool hasUsableAudioWidth(const DeviceClip &clip)
{
    const int width = clip.media.audio_sample_width;
    return width == 16 || width == 32;
}

} // namespace

void MainWindow::on_action_Import_to_database_triggered()
{
    on_pbImportToDatabase_clicked();
}

void MainWindow::on_pbImportToDatabase_clicked()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    // The type of the open database, not that of the unit, selects the firmware floor, the format
    // test and the form of the address.
    const QString dbType = hostDatabaseType();
    const bool korvel = dbType == QLatin1String("Korvel");
    const bool z4Uncompressed = dbType == QLatin1String("Z4_UNCOMPRESSED");
    const bool z4Hd = dbType == QLatin1String("Z4_HD");
    if (korvel && device->firmwareVersion < device->minImportFirmware) {
        panes::refuse(this, tr("Please upgrade to korvel firmware version 1.4.28-1 or higher to get this feature available."));
        return;
    }
    if ((z4Uncompressed || z4Hd) && device->firmwareVersion < device->minFirmware) {
        panes::refuse(this, tr("Please upgrade to Z4 firmware version 4.66f or higher to get this feature available."));
        return;
    }
    if (isTransferRunning()) {
        panes::refuse(this, tr("A similar process is already running. Cannot execute operation"));
        return;
    }

    const DeviceClip *clip = nullptr;
    // The clip is found through its tree item; clips without one are skipped, and with several
    // selected the first in list order wins. The pointer reaches into the device's own list, so
    // that list must not be rebuilt before the address is composed.
    for (const DeviceClip &c : std::as_const(device->clips.items)) {
        if (c.treeItem && c.treeItem->isSelected()) {
            clip = &c;
            break;
        }
    }
    if (!clip)
        return;

    QString address;
    if (korvel) {
        QString file;
        // The query takes just the first 8 characters, while the address ends in the full name:
        // ABCDEFGHIJ is asked for as ABCDEFGH.
        devctl_korvel_get_clip_file(device->link, clip->name.toLatin1().left(8), &file);
        address = QStringLiteral("ftp://%1/%2/%3").arg(device->ip, file, clip->name);
    } else {
        if (z4Uncompressed &&
            !(hasUsableAudioWidth(*clip) && clip->is422 &&
                (clip->description.contains(QLatin1String("Uncompressed 10 bits")) ||
                    clip->description.contains(QLatin1String("Uncompressed 8 bits"))))) {
            panes::refuse(this, tr("Database is only compatible with uncompressed 4.2.2 8 or 10 bits file with 16 or 32 "
                            "bits audio tracks."));
            return;
        }
        if (z4Hd && !(hasUsableAudioWidth(*clip) && clip->is422 && clip->description.contains(QLatin1String("JPEG 2000")))) {
            panes::refuse(this, tr("Database is only compatible with JPEG 2000 4.2.2 8 or 10 bits file with 16 or 32 bits "
                            "audio tracks."));
            return;
        }
        // Points 100 and 250 of clip CLIP0001 end the address in "[100,250]/CLIP0001". The
        // multi-argument arg() fills the places in one pass, so a "%1" inside a clip name is not
        // expanded.
        address = QStringLiteral("tcp://%1[%2,%3]/%4")
                      .arg(device->ip, QString::number(clip->inFrame), QString::number(clip->outFrame), clip->name);
    }
    // The unit was asked before the start: the presence test above still
    // holds, so the start itself is not gated again.
    launchTransferChild({ QStringLiteral("-add"), address });
}
