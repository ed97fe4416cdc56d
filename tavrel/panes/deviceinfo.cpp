// The "Info" tab: what the current unit reports about itself (free space,
// firmware and SDI versions), the output settings of Korvel and Vestaline
// units, and the settings of a Z4 unit's next recording (settings page 8)
// with bit-rate choices that follow the chosen video standard.

#include "shell/mainwindow.h"

#include "panetable.h"
#include "devices/devcommands.h"
#include "devices/devvalues.h"
#include "settings/utils.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace
{

// Bit rates of page 8 for PAL and NTSC, then for every other standard.
const std::initializer_list<const char *> kSdBitRates = { QT_TRANSLATE_NOOP("MainWindow", "Uncompressed 8 bits"),
    QT_TRANSLATE_NOOP("MainWindow", "Uncompressed 10 bits"), QT_TRANSLATE_NOOP("MainWindow", "Uncompressed 12 bits"),
    QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 15 MBits/s"), QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 30 MBits/s"),
    QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 50 MBits/s"), QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 100 MBits/s"),
    QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 10 MBits/s"), QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 60 MBits/s") };
const std::initializer_list<const char *> kHdBitRates = { QT_TRANSLATE_NOOP("MainWindow", "Uncompressed 8 bits"),
    QT_TRANSLATE_NOOP("MainWindow", "Uncompressed 10 bits"), QT_TRANSLATE_NOOP("MainWindow", "Uncompressed 12 bits"),
    QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 100 MBits/s"), QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 160 MBits/s"),
    QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 220 MBits/s"), QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 300 MBits/s"),
    QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 250 MBits/s"), QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 125 MBits/s"),
    QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 40 MBits/s"), QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 50 MBits/s"),
    QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 60 MBits/s"), QT_TRANSLATE_NOOP("MainWindow", "JPEG 2000 75 MBits/s") };

// Names by value; a value past the list takes `other`.
QString nameOf(int value, std::initializer_list<const char *> names, const char *other)
{
    if (value >= 0 && value < int(names.size()))
        return QString::fromLatin1(names.begin()[value]);
    return QString::fromLatin1(other);
}

// Selects `index`, or, for -1, an "Undefined" item added at the end.
void selectOrUndefined(QComboBox *combo, int index)
{
    if (index >= 0 && index < combo->count()) {
        combo->setCurrentIndex(index);
        return;
    }
    combo->addItem(panes::kUndefinedItem);
    combo->setCurrentIndex(combo->count() - 1);
}

bool isRefusal(const quint8 *reply)
{
    return reply[0] == 0x11 && reply[1] == 0x12;
}

} // namespace

void MainWindow::showDeviceInfo()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    const quint64 request = ++unitInfoRequest;
    if (device->type == 4 || device->type == 6) {
        // The management service may stall: it is asked on a worker, and
        // only the latest answer for the unit still shown is taken.
        tlDiskFreeSpace->clear();
        const QString name = device->name;
        const QString ip = device->ip;
        const int port = device->serverPort;
        const int tlsPort = device->serverTlsPort;
        unitInfoPool.setMaxThreadCount(1);
        unitInfoPool.start([this, request, name, ip, port, tlsPort] {
            if (request != unitInfoRequest)
                return;
            const ServerUnitInfo info = readServerUnitInfo(ip, port, tlsPort);
            QMetaObject::invokeMethod(
                this,
                [this, request, name, ip, info] {
                    CDevice *current = deviceManager.currentDevice();
                    if (request != unitInfoRequest || !current || current->name != name || current->ip != ip
                        || current->state != 1)
                        return;
                    current->spaceText = info.spaceText;
                    current->firmwareText = info.firmwareText;
                    current->sdiText = info.sdiText;
                    tlDiskFreeSpace->setText(info.spaceText);
                    textLabelFirmwVersion->setText(info.firmwareText);
                    textLabelKrvSDIVersion->setText(info.sdiText);
                },
                Qt::QueuedConnection);
        });
        return;
    }
    device->updateInfo();
    tlDiskFreeSpace->setText(device->spaceText);
    textLabelFirmwVersion->setText(device->firmwareText);
    textLabelKrvSDIVersion->setText(device->sdiText);

    if (device->type == 2 || device->type == 3) {
        readNewRecordingSettings();
        return;
    }
    if (device->type == 0 || device->type == 5)
        showOutputSettings(device);
}

void MainWindow::showOutputSettings(CDevice *device)
{
    DeviceLink *link = device->link;
    quint8 r[kReplySize] = {};

    // A refused or unanswered request leaves its fields as they were.
    if (devctl_get_output_info_bb00(link, r) == DEVCTL_OK && !isRefusal(r)) {
        const int standard = r[3];
        if (standard & 0x80)
            edFormat_2->setText(QStringLiteral("Automatic"));
        else if (const char *name = videoStandardName(standard))
            edFormat_2->setText(QString::fromLatin1(name));
        else
            edFormat_2->setText(QStringLiteral(" "));
        edColorSpace->setText(nameOf(r[4], { "NONE", "RGBHV", "YPbPr", "RGB" }, ""));
        edRatio->setText(nameOf(r[5],
            { "None", "Letter Box", "Letter Box Overscan", "Pan && Scan", "Anamorphic", "Partial Letter Box",
                "Non Uniform Scale", "Glass Prism", "Pre Letter Box", "Pre Partial Letter Box", "Cinemascope",
                "Water Glass" },
            " "));
        edAuxMode->setText(nameOf(r[6],
            { "No aux display", "Video Only Narrow", "Video Only Wide", "Video && Graphic Narrow",
                "Video && Graphic Wide", "Ext. Video Only Wide", "Ext. Video && Graphic Wide", "LetterBox Video Only",
                "LetterBox Video && Graphic", "PanScan Video Only", "PanScan Video && Graphic", "Anamorphic" },
            ""));
    }

    std::fill(std::begin(r), std::end(r), 0);
    if (devctl_get_output_info_bb01(link, r) == DEVCTL_OK && !isRefusal(r))
        edYuv->setText(nameOf(r[5], { "4.2.2", "4.2.0", "4.2.2" }, ""));

    std::fill(std::begin(r), std::end(r), 0);
    if (devctl_get_output_info_bc(link, r) == DEVCTL_OK && !isRefusal(r)) {
        edAudioOnOff->setText(r[3] == 0 ? QStringLiteral("Off") : QStringLiteral("On"));
        edSpdif->setText(r[4] == 0 ? QStringLiteral("Off") : QStringLiteral("On"));
    }
}

void MainWindow::readNewRecordingSettings()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device || device->state != 1)
        return;

    devctl_z4_refresh_settings(device->link);
    quint8 reply[kReplySize] = {};
    devctl_z4_read_settings_page(device->link, 8, reply);
    // The page record starts at reply byte 2 with the page number.
    const quint8 *page = reply + 3;

    // Back to the lists without any "Undefined" of an earlier read.
    fillRecordSettingsLists();

    selectOrUndefined(item_8_1, z4RecordStandardIndex(page[1]));
    on_item_8_1_activated(item_8_1->currentIndex());
    // An SD list is shorter than the codes: a code past it is undefined too.
    selectOrUndefined(item_8_0, page[0] < item_8_0->count() ? page[0] : -1);
    selectOrUndefined(item_8_2, page[2] <= 1 ? page[2] : -1);
    selectOrUndefined(item_8_3, page[3] <= 3 ? page[3] : -1);
    const int tracks = page[5] == 0 ? 0 : page[5] == 2 ? 1 : page[5] == 4 ? 2 : page[5] == 8 ? 3 : -1;
    selectOrUndefined(item_8_5, tracks);
    selectOrUndefined(item_8_10, page[10] <= 1 ? page[10] : -1);
    selectOrUndefined(item_8_11, page[11] <= 1 ? page[11] : -1);
}

void MainWindow::on_pbUpdateNewRecSettings_clicked()
{
    readNewRecordingSettings();
}

void MainWindow::on_item_8_1_activated(int index)
{
    const bool standardDefinition = index >= 0 && index < 2;
    item_8_0->clear();
    for (const char *text : standardDefinition ? kSdBitRates : kHdBitRates)
        item_8_0->addItem(tr(text));
}

void MainWindow::on_item_8_0_activated(int index)
{
    const int standard = item_8_1->currentIndex();
    if ((standard == 0 || standard == 1) && index == 2)
        item_8_0->setCurrentIndex(1);
}
