// The Korvel settings dialog: the pages shown from and read back into the
// configuration record under the unit's firmware rules, the FTP transfers and
// control commands around them, and the lists the unit reports (playlists,
// logos). Reading back never changes a value the pages could not show: a box
// left without a current item, an appended "Unknown", a hidden or locked box,
// a clamped spin box or a two-state box showing what the value showed keeps
// the value read from the file.

#include "dlgkorvelsettings.h"

#include "dialogs/device/myftp.h"
#include "gui/prompts.h"
#include "shell/dialoghost.h"

#include "devices/devcommands.h"
#include "devices/device.h"
#include "devices/deviceaccounts.h"
#include "devices/devicemanager.h"
#include "devices/devlink.h"
#include "devices/devvalues.h"
#include "devices/korvelplaylistname.h"
#include "settings/settings.h"
#include "settings/utils.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QAbstractSpinBox>
#include <QIcon>
#include <QListWidgetItem>
#include <QSet>

#include <cstring>

namespace {

const char kTitle[] = "Tavrel";
// This text is both what the user sees and the mark the readers look for: readNamed and the
// autostart code compare against it to decide that a box holds no real choice. A box must
// therefore get exactly this text when its value has no name.
const char kUnknown[] = "Unknown";
const char kNotConnected[] = "Error: Please check device connection status.";
// The bare name goes into the control commands. For FTP, setSettingsPaths puts the unit's
// settings/ folder in front of it.
const char kSettingsName[] = "CURRENT.xml";

// A unit that keeps answering must not hang the dialog.
constexpr int kMaxListing = 10000;
constexpr int kReplyBuffer = 258;

void critical(QWidget *parent, const QString &text)
{
    gui::critical(parent, QString::fromLatin1(kTitle), text);
}

// No device counts as old firmware, so callers may pass null. Major 5 passes with any minor, major
// 1 only with minor 5: 5.0 and 1.5 are new, 1.4 is not.
bool isNewFirmware(const CDevice *d)
{
    return d && (d->firmwareMajor == 5 || (d->firmwareMajor == 1 && d->firmwareMinor == 5));
}

// A negative revision fails here even on new firmware; updateFeatures then falls back on the build
// number for the loop box.
bool newFirmwareWithRevision(const CDevice *d)
{
    return isNewFirmware(d) && d->firmwareRevision >= 0;
}

// Above 1.5.0-20: the wipe settings.
bool hasWipe(const CDevice *d)
{
    // The version is compared as one number with a byte per part: 0x01050014 is 1.5.0-20, since
    // 0x14 is 20. Release 20 itself fails and 21 passes.
    return isNewFirmware(d) && quint32(d->firmwareVersion) > 0x01050014u;
}

// Above 1.5.0-25: the re-trigger setting.
bool hasRetrigger(const CDevice *d)
{
    // 0x19 is 25. This bound lies above the one in hasWipe, so a unit with the re-trigger setting
    // also has the wipe settings, and the pages may nest the one check in the other.
    return isNewFirmware(d) && quint32(d->firmwareVersion) > 0x01050019u;
}

// Refilling by code does not raise the activated signals, which Qt sends for user choices. A slot
// that must follow a fill is therefore called by hand, as showConfiguration does for the time mode
// and the wipe trigger.
void fillItems(QComboBox *combo, std::initializer_list<const char *> items)
{
    combo->clear();
    for (const char *item : items)
        combo->addItem(QString::fromLatin1(item));
}

// A coded value through its name table; a value without a name gets an
// "Unknown" item. The list is rebuilt on every fill, so it never grows.
void showNamed(QComboBox *combo, std::initializer_list<const char *> items, const char *name)
{
    // Items must be listed in value order starting at 0, because readNamed stores the row number
    // as the value. Inserting a name in the middle would shift the values after it. The sync
    // source box is the exception: it is read back by its text.
    fillItems(combo, items);
    const QString text = QString::fromLatin1(name ? name : kUnknown);
    // The test is on the text and not on the null pointer, so a name table that answers "Unknown"
    // itself also gets the extra item.
    if (text == QLatin1String(kUnknown))
        combo->addItem(text);
    setComboText(combo, text);
}

void readNamed(const QComboBox *combo, qint32 &field)
{
    // A record value with no name, say 40, is shown as "Unknown" in the row after the last name.
    // Without this check that row number would replace the 40.
    if (combo->currentIndex() < 0 || combo->currentText() == QLatin1String(kUnknown))
        return;
    field = combo->currentIndex();
}

// A two-state box: index `onIndex` for a non-zero value. Reading back keeps
// the value while the box shows what the value showed (so -1 or 2 survive).
void showFlag(QComboBox *combo, qint32 value, int onIndex = 1)
{
    // With onIndex 1 a value of 0 selects row 0 and anything else row 1; with onIndex 0 the rows
    // swap. The matching readFlag call must pass the same onIndex, or an untouched box reads as
    // changed.
    combo->setCurrentIndex(value ? onIndex : 1 - onIndex);
}

void readFlag(const QComboBox *combo, qint32 &field, int onIndex = 1)
{
    const int index = combo->currentIndex();
    // Traced with onIndex 1 and a field of 2: the box showed row 1, so row 1 leaves the 2 alone,
    // while row 0 stores 0. The comparison needs the field as it was when shown, so nothing may
    // alter it between showing and reading.
    if (index < 0 || index == (field ? onIndex : 1 - onIndex))
        return;
    field = index == onIndex ? 1 : 0;
}

// A box shown by index: no current item keeps the value.
void readIndex(const QComboBox *combo, qint32 &field)
{
    if (combo->currentIndex() >= 0)
        field = combo->currentIndex();
}

// A spin box clamps what it shows; the value survives while the box still
// shows its clamped form.
void readSpin(const QSpinBox *spin, qint32 &field)
{
    // With a range of 500 to 4000 a value of 6000 is shown as 4000. Reading 4000 back keeps the
    // 6000, while 3000 differs from the clamped form and is stored.
    if (spin->value() != qBound(spin->minimum(), field, spin->maximum()))
        field = spin->value();
}

// The unit's 8-byte name field: Latin-1, cut to 8 bytes, zero padded.
QByteArray nameField(const QString &text)
{
    // "ABC" becomes its three letters and five zero bytes. A name of eight or more characters
    // fills the field and leaves no terminating zero.
    QByteArray b = text.toLatin1().left(8);
    b.append(QByteArray(8 - b.size(), '\0'));
    return b;
}

// The zero-terminated name of at most 8 characters at `offset` of a reply.
QString replyName(const quint8 *buffer, int offset)
{
    // The length is limited to 8 because a name that fills its field has no zero after it; a plain
    // string read would run on into the bytes that follow.
    const char *p = reinterpret_cast<const char *>(buffer + offset);
    return QString::fromLatin1(p, int(qstrnlen(p, 8)));
}

// Bytes 3 to 6 of a listing reply say where the entry stands. The same four bytes are sent back to
// ask for the next entry, and here they serve as the key that detects a listing going round in
// circles. The result is a copy, so it outlives the reuse of the reply buffer.
QByteArray position(const quint8 *buffer)
{
    return QByteArray(reinterpret_cast<const char *>(buffer + 3), 4);
}

} // namespace

// Building the dialog contacts no unit. The host is set before setupUi because the slots connected
// there test it, and the address stays unset until showForUnit binds a unit.
DlgKorvelSettings::DlgKorvelSettings(QWidget *parent, DialogHost *hostWindow)
    : QDialog(parent)
    , host(hostWindow)
    , ftpUser(QStringLiteral("guest"))
    , ftpPassword(korvelGuestPassword())
    , remoteSettingsFile(QString::fromLatin1(kSettingsName))
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Korvel settings"));
    // These millisecond bounds have a counterpart in frames, which updateFeatures derives from the
    // same 500 and 4000; change them together.
    sbWipeDelay->setMaximum(4000);
    sbWipeDelay->setMinimum(500);
    sbWipeDelay->setSingleStep(1);
    // The playlist page is built but never shown; its widgets stay alive.
    if (twDeviceSettings->widget(2))
        twDeviceSettings->removeTab(2);
    twDeviceSettings->setCurrentIndex(0);
    adjustSize();
}

DlgKorvelSettings::~DlgKorvelSettings() = default;

// The device is looked up afresh on each call, from the address and name the dialog is bound to,
// instead of being kept as a pointer. With no address bound, the host's current device is used.
// The result can be null.
CDevice *DlgKorvelSettings::unit() const
{
    if (!host)
        return nullptr;
    if (deviceAddress.isEmpty())
        return host->hostCurrentDevice();
    DeviceManager *manager = host->hostDeviceManager();
    if (!manager)
        return nullptr;
    if (!m_boundName.isEmpty()) {
        CDevice *d = manager->findDeviceByName(m_boundName);
        // The name alone is not enough: a device that has the bound name but another address is
        // passed over, and the lookup by address below decides.
        if (d && d->ip == deviceAddress)
            return d;
    }
    return manager->findDeviceByIp(deviceAddress);
}

// A non-null result has state 1 and a link, so callers can use d->link without testing it again.
CDevice *DlgKorvelSettings::connectedUnit() const
{
    CDevice *d = unit();
    return d && d->state == 1 && d->link ? d : nullptr;
}

// Returns true when the caller must stop; the user has then been told and *device is null. On
// false, *device is a connected unit.
bool DlgKorvelSettings::refuseUnconnected(CDevice **device)
{
    *device = connectedUnit();
    if (*device)
        return false;
    critical(this, QString::fromLatin1(kNotConnected));
    return true;
}

double DlgKorvelSettings::frameRate() const
{
    // An index outside the table falls back to row 0, so the wipe conversions have a rate to work
    // with even before a valid standard is known.
    const int row = videoStandardIndex >= 0 && videoStandardIndex < kVideoStandardCount ? videoStandardIndex : 0;
    return videoStandards[row].rate;
}

QString DlgKorvelSettings::settingsFolder() const
{
    return globalSettings().settingsFolder();
}

// Called before each transfer, replacing the bare name set by the constructor. Reading and sending
// share one local file, so each overwrites what the other left there.
void DlgKorvelSettings::setSettingsPaths()
{
    remoteSettingsFile = QStringLiteral("settings/CURRENT.xml");
    localSettingsFile = QStringLiteral("%1/CURRENT.xml").arg(settingsFolder());
}

void DlgKorvelSettings::showForUnit(CDevice *device)
{
    if (!device)
        return;
    show();
    raise();
    // The same unit asked for again keeps its pages, with any edits not yet sent. Closing through
    // reject clears the address, so the next opening takes the path below and reads the unit anew.
    if (deviceAddress == device->ip && m_boundName == device->name) {
        updateFeatures();
        return;
    }
    // Address and name must be set before the two calls below: unit() finds the device through
    // them, and the FTP session in on_pbDiscard_clicked is opened to this address.
    deviceAddress = device->ip;
    m_boundName = device->name;
    updateFeatures();
    on_pbDiscard_clicked();
}

void DlgKorvelSettings::updateFeatures()
{
    selectedPlaylist = nullptr;
    const CDevice *d = unit();
    const bool newFirmware = isNewFirmware(d);
    gbVisualCues->setVisible(hasWipe(d));
    cbRetrigger->setVisible(hasRetrigger(d));
    textLabel1_2_3_2->setVisible(hasRetrigger(d));
    // True implies that d is not null, which is what lets the next line use it unchecked.
    if (newFirmware) {
        // Without a revision the build decides: 41 leaves the loop box locked, 42 opens it.
        cbLoop->setEnabled(d->firmwareRevision >= 0 || d->firmwareBuild > 41);
        cbFormat->setEnabled(false);
    } else {
        cbLoop->setEnabled(true);
        cbFormat->setEnabled(true);
    }
    const double r = frameRate();
    // Frames are cut to whole numbers. At a rate of 25 the bounds are 100 and, from 12.5, 12
    // frames.
    sbWipeDelayFrame->setMaximum(int(4000 * r / 1000));
    sbWipeDelayFrame->setMinimum(int(500 * r / 1000));
    sbWipeDelayFrame->setSingleStep(1);

    // Both callbacks are optional, and an unset one leaves its field alone. Mind the crossed
    // names: the "Firmware version" line fills SoftwareVersion, and the KRVSDI line fills
    // FirmwareVersion.
    if (firmwareVersionLine)
        settings.SoftwareVersion = firmwareVersionLine().remove(QStringLiteral("Firmware version : "));
    if (sdiVersionLine)
        settings.FirmwareVersion = sdiVersionLine().remove(QStringLiteral("KRVSDI version : "));
}

// ---------------------------------------------------------------- pages

int DlgKorvelSettings::formatShownIndex() const
{
    if (settings.AutoDetect == 1)
        return 0;
    const char *name = videoStandardShortName(settings.VideoStandard);
    return cbFormat->findText(QString::fromLatin1(name ? name : kUnknown), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// A missing connection or an unreadable file returns false before any page is touched. After that
// the pages are filled from the new record, and the logo and start-up lists are asked from the
// unit, so a file opened from disk needs a connected unit as well.
bool DlgKorvelSettings::showConfiguration(const QString &path)
{
    CDevice *d = nullptr;
    if (refuseUnconnected(&d))
        return false;
    // Read into a copy: a file that fails half-way must not leave a record
    // that a later Apply would send with the unshown values lost.
    CDeviceSettings read = settings;
    if (read.readConfigurationFile(path) != 0) {
        critical(this, QStringLiteral("Failed to read settings"));
        return false;
    }
    settings = read;
    const CDeviceSettings &s = settings;

    // This is the one showFlag call with the non-zero state on row 0; collectConfiguration passes
    // the same 0 for this box.
    showFlag(cbLoop, s.LoopMode, 0);
    showFlag(cbChaseMode, s.ChaseMode);
    sbDrift->setValue(s.ChaseMaxDrift);

    showNamed(cbInternal, {"Sync In", "Internal", "LTC In"}, korvelSyncSourceName(s.SyncMode));
    sbHz->setValue(s.GenlockHorizontalOffset);
    sbVt->setValue(s.GenlockVerticalOffset);
    showFlag(cbLock, s.SDSync);

    // Time mode: the list is rebuilt from its two items on every fill.
    const QString timeName = QString::fromLatin1(korvelTimeDisplayName(s.TimerMode));
    fillItems(cbTime, {"Time Code", "A Time"});
    if (timeName == QLatin1String(kUnknown)) {
        cbTime->addItem(timeName);
        setComboText(cbTime, timeName);
    } else if (newFirmwareWithRevision(d)) {
        // The record may hold another mode than the one shown here. Disabling the box is what
        // protects it, since collectConfiguration skips a disabled time box.
        setComboText(cbTime, QStringLiteral("Time Code"));
        cbTime->setEnabled(false);
    } else {
        setComboText(cbTime, timeName);
        cbTime->setEnabled(true);
    }
    // Must come before the drop flag is shown below, because the slot empties and refills the drop
    // box. It gets the mode from the record, which can differ from the text the locked box shows.
    on_cbTime_textActivated(timeName);

    if (newFirmwareWithRevision(d)) {
        gbLocalRemoteswitch->setVisible(true);
        // A value with no row in the box leaves it without a current item, and readIndex then
        // keeps the value.
        cbLocalRemoteSwitch->setCurrentIndex(s.AccessMode);
    } else {
        gbLocalRemoteswitch->setVisible(false);
    }
    // When the box holds only "N/A", a set flag asks for row 1, which does not exist, so no item
    // is current; a clear flag gets row 0. readFlag keeps the value in both cases.
    showFlag(cbDrop, s.Drop);

    sbLatencyLTC->setValue(s.LTCINLatency);
    sbLatencyStop->setValue(s.StopLatency);
    sbLatencyPlay->setValue(s.PlayLatency);

    showNamed(cbAnamorphic_2,
        {"Off", "V-Narrow", "V-Wide", "G-Narrow", "G-Wide", "V-Sp Wide", "G-Sp Wide", "V-Letter", "G-Letter",
            "V-PanScan", "G-PanScan", "Anamorphic"},
        korvelAspectModeName(s.AuxiliaryMode));
    sbVbi_2->setValue(s.VBIShift);

    cbFormat->clear();
    cbFormat->addItem(QStringLiteral("Auto"));
    // Row 0 is "Auto", rows 1 to 14 are standards 0 to 13, and row 15 is standard 21.
    // collectConfiguration undoes this by taking 1 from the row, so row 5 gives standard 4, and it
    // recognises standard 21 by its text because 15 less 1 would give 14.
    for (int i = 0; i <= 13; ++i)
        cbFormat->addItem(QString::fromLatin1(videoStandardShortName(i)));
    cbFormat->addItem(QString::fromLatin1(videoStandardShortName(21)));
    fillItems(cbOutputMode, {"Progressive & Interlaced", "Interlaced only"});
    cbOutputMode->setEnabled(s.AutoDetect == 1);
    // Automatic detection wins over the stored standard, which stays in the record unseen. A
    // standard without a name gets its own "Unknown" row.
    if (s.AutoDetect == 1) {
        cbFormat->setCurrentIndex(0);
    } else if (const char *name = videoStandardShortName(s.VideoStandard)) {
        setComboText(cbFormat, QString::fromLatin1(name));
    } else {
        cbFormat->addItem(QString::fromLatin1(kUnknown));
        setComboText(cbFormat, QString::fromLatin1(kUnknown));
    }
    showNamed(cbSidebar,
        {"NONE", "SIDEBAR", "SIDEBAR_OVERSCAN", "PAN_AND_SCAN", "ANAMORPHIC", "PARTIAL_SIDEBAR", "NONUNIFORM_SCALE",
            "GLASS_PRISM", "PRE_SIDEBARED", "PRE_PARTIAL_LETTERBOXED", "CINEMASCOPE", "WATERGLASS", "BML_HD_16_9",
            "BML_HD_4_3", "BML_SD_16_9", "BML_SD_4_3", "ANAMORPHIC_CROP", "ANAMORPHIC_NO_CROP",
            "PRE_SIDEBARRED_WATERGLASS", "PRE_SIDEBARRED_TILT_AND_SCAN", "PRE_SIDEBARRED_SIDEBAR"},
        aspectModeName(s.AspectRatio));
    showNamed(cbSidebar_2, {"NONE", "RGB", "YPbPr", "COMPUTER"}, outputTypeName(s.ColorSpace));
    // A value of -1 has no row to show, so the box is hidden, and collectConfiguration leaves the
    // field alone while it is.
    if (s.PreferredMainDisplay == -1) {
        cbOutputMode->setVisible(false);
        textLabel4_2_2_2->setVisible(false);
    } else {
        cbOutputMode->setVisible(true);
        textLabel4_2_2_2->setVisible(true);
        if (!scanTypeName(s.PreferredMainDisplay)) {
            cbOutputMode->addItem(QString::fromLatin1(kUnknown));
            setComboText(cbOutputMode, QString::fromLatin1(kUnknown));
        } else {
            cbOutputMode->setCurrentIndex(s.PreferredMainDisplay);
        }
    }

    showFlag(cbAudio, s.Rendering);
    sbDelay->setValue(s.AudioDelay);
    showFlag(cbSpdif, s.SPDIF);
    sbVolume->setValue(s.AudioVolume);

    showNamed(cbBIWHDSDI_2, {"Off", "W/B", "B/W", "White", "Black"}, korvelBackgroundName(s.HdBIWMode));
    showNamed(cbBIW_2_2, {"Top Left", "Top Center", "Top Right", "Bottom Right", "Bottom Center", "Bottom Left"},
        korvelBiwPositionName(s.HdBIWPos));
    showNamed(cbBIWHDSDI_ext, {"Normal", "Extended"}, korvelRangeName(s.HdBIWDisplay));
    showNamed(cbHDBIW_size, {"Auto", "Small", "Large"}, korvelSizeName(s.HdBIWSize));
    showNamed(cbBIWSDI, {"Off", "W/B", "B/W", "White", "Black"}, korvelBackgroundName(s.SdBIWMode));
    showNamed(cbBIWSDI_ext, {"Normal", "Extended"}, korvelRangeName(s.SdBIWDisplay));

    showNamed(cbLogPos, {"Top Left", "Top Center", "Top Right", "Bottom Right", "Bottom Center", "Bottom Left"},
        korvelLogoPositionName(s.LogoPos));
    showNamed(cbZoom, {"Normal", "x2"}, korvelLogoZoomName(s.LogoMode));
    sbHPAD->setValue(s.LogoHorizontalPadding);
    sbVPAD->setValue(s.LogoVerticalPadding);

    showLogoChoice(d);
    showAutostartChoices(d);

    showNamed(cbEmulationMode, {"Velmora", "DVW500", "BVW75"}, korvelControlProtocolName(s.EmulationMode));

    if (hasWipe(d)) {
        cbWipeMode->setCurrentIndex(s.WipeMode);
        sbWipeDelay->setValue(s.WipeDelay);
        // The record's own delay is converted here: 1000 ms at a rate of 25 gives 25 frames. This
        // box is a second view of the delay and is not read back.
        sbWipeDelayFrame->setValue(int(s.WipeDelay * frameRate() / 1000));
        cbWipeTrigger->setCurrentIndex(s.WipeTrigger);
        // Setting the index by code does not run the slot, so it is called here to lock or open
        // the polarity box for the trigger just shown.
        on_cbWipeTrigger_activated(s.WipeTrigger);
        cbWipePolarity->setCurrentIndex(s.WipePolarity);
        if (hasRetrigger(d))
            cbRetrigger->setCurrentIndex(s.WipeRetrigger);
    }
    return true;
}

// Compares each box with the record and writes the differences into it, so it must run on the
// record the pages were filled from. It does not need a connection: with no unit the old firmware
// rules apply, and the access mode and wipe fields keep their values.
int DlgKorvelSettings::collectConfiguration()
{
    const CDevice *d = unit();
    CDeviceSettings &s = settings;

    readFlag(cbLoop, s.LoopMode, 0);
    readFlag(cbChaseMode, s.ChaseMode);
    readSpin(sbDrift, s.ChaseMaxDrift);
    // Read by text and not by row, so the order of the names in this box does not define the
    // stored codes.
    if (cbInternal->currentIndex() >= 0 && cbInternal->currentText() != QLatin1String(kUnknown))
        s.SyncMode = CDeviceSettings::syncSourceFromText(cbInternal->currentText());
    readSpin(sbHz, s.GenlockHorizontalOffset);
    readSpin(sbVt, s.GenlockVerticalOffset);
    readFlag(cbLock, s.SDSync);
    // A time mode locked by the firmware was not the user's to change.
    if (cbTime->isEnabled())
        readNamed(cbTime, s.TimerMode);
    readFlag(cbDrop, s.Drop);
    if (newFirmwareWithRevision(d))
        readIndex(cbLocalRemoteSwitch, s.AccessMode);
    readSpin(sbLatencyLTC, s.LTCINLatency);
    readSpin(sbLatencyStop, s.StopLatency);
    readSpin(sbLatencyPlay, s.PlayLatency);
    readNamed(cbAnamorphic_2, s.AuxiliaryMode);
    readSpin(sbVbi_2, s.VBIShift);

    const int format = cbFormat->currentIndex();
    // An untouched box is skipped, so a record on "Auto" keeps its stored standard. Choosing
    // "Auto" later also changes AutoDetect alone. Choosing a standard sets AutoDetect to 0 and
    // stores the code.
    if (format >= 0 && format != formatShownIndex() && cbFormat->currentText() != QLatin1String(kUnknown)) {
        if (format == 0) {
            s.AutoDetect = 1;
        } else {
            s.AutoDetect = 0;
            s.VideoStandard = cbFormat->currentText() == QLatin1String("720 50p") ? 21 : format - 1;
        }
    }
    readNamed(cbSidebar, s.AspectRatio);
    readNamed(cbSidebar_2, s.ColorSpace);
    // isHidden tells whether the box itself was hidden. isVisible would also be false when its
    // page is not the open tab, and the user's choice would be lost.
    if (!cbOutputMode->isHidden())
        readNamed(cbOutputMode, s.PreferredMainDisplay);

    readFlag(cbAudio, s.Rendering);
    readSpin(sbDelay, s.AudioDelay);
    readFlag(cbSpdif, s.SPDIF);
    readSpin(sbVolume, s.AudioVolume);

    readNamed(cbBIWHDSDI_2, s.HdBIWMode);
    readNamed(cbBIW_2_2, s.HdBIWPos);
    readNamed(cbBIWHDSDI_ext, s.HdBIWDisplay);
    readNamed(cbHDBIW_size, s.HdBIWSize);
    readNamed(cbBIWSDI, s.SdBIWMode);
    readNamed(cbBIWSDI_ext, s.SdBIWDisplay);
    readNamed(cbLogPos, s.LogoPos);
    readNamed(cbZoom, s.LogoMode);
    readSpin(sbHPAD, s.LogoHorizontalPadding);
    readSpin(sbVPAD, s.LogoVerticalPadding);

    collectLogoChoice();
    collectAutostartChoices();

    readNamed(cbEmulationMode, s.EmulationMode);

    // Same conditions as in showConfiguration: boxes that were not filled for this firmware must
    // not be read. Only the millisecond box counts for the delay.
    if (hasWipe(d)) {
        readIndex(cbWipeMode, s.WipeMode);
        readSpin(sbWipeDelay, s.WipeDelay);
        readIndex(cbWipeTrigger, s.WipeTrigger);
        readIndex(cbWipePolarity, s.WipePolarity);
        if (hasRetrigger(d))
            readIndex(cbRetrigger, s.WipeRetrigger);
    }
    return 0;
}

// ---------------------------------------------------------------- unit lists

void DlgKorvelSettings::showLogoChoice(CDevice *d)
{
    cbLogo->clear();
    quint8 reply[kReplyBuffer] = {};
    qint16 code = devctl_korvel_get_settings_40(d->link, nullptr, reply);
    QSet<QByteArray> seen;
    for (int n = 0; code == 0 && (reply[0] & 0x0F) != 1 && n < kMaxListing; ++n) {
        const QByteArray at = position(reply);
        if (seen.contains(at))
            break;
        seen.insert(at);
        // Each name goes in at the top, so the list ends up in the reverse of the unit's order,
        // and "NONE", inserted last, lands on row 0.
        cbLogo->insertItem(0, replyName(reply, 7));
        quint8 next[4];
        // The position is copied out first because the call reuses the reply buffer for its
        // answer.
        std::memcpy(next, reply + 3, 4);
        code = devctl_korvel_get_settings_41(d->link, next, reply);
    }
    // The result of the call is not tested. The words start as zero, so if it fills in nothing the
    // name is empty and "NONE" is chosen. The ninth byte of onScreen stays zero and ends a name of
    // full length.
    quint32 words[2] = {0, 0};
    char onScreen[9] = {};
    devctl_korvel_get_46(d->link, words);
    std::memcpy(onScreen, words, 8);
    cbLogo->insertItem(0, QStringLiteral("NONE"));
    // The record's logo has first say, then the one the unit reports, then "NONE".
    if (!settings.LogoCurrentID.isEmpty())
        setComboText(cbLogo, settings.LogoCurrentID);
    else if (onScreen[0] != 0)
        setComboText(cbLogo, QString::fromLatin1(onScreen, int(qstrnlen(onScreen, 8))));
    else
        setComboText(cbLogo, QStringLiteral("NONE"));
}

void DlgKorvelSettings::showAutostartChoices(CDevice *d)
{
    const bool newFirmware = isNewFirmware(d);
    cbTypeAutostart->clear();
    QString name;
    // New firmware has no "Playlist" entry, so the same start-up type sits one row higher than on
    // old firmware. collectAutostartChoices makes up for it with its offset.
    if (newFirmware) {
        fillItems(cbTypeAutostart, {"File", "Pattern"});
        name = QString::fromLatin1(korvelAutostartName(settings.StartupMode, true));
    } else {
        fillItems(cbTypeAutostart, {"Playlist", "File", "Pattern"});
        name = QString::fromLatin1(korvelAutostartName(settings.StartupMode, false));
    }
    if (name == QLatin1String(kUnknown))
        cbTypeAutostart->addItem(name);
    setComboText(cbTypeAutostart, name);
    fillAutostartList();
    const bool play = settings.AutoPlay != 0 && cbTypeAutostart->currentText() != QLatin1String(kUnknown);
    // Set after fillAutostartList, which puts this box on row 0 for a playlist. Showing the
    // record's own AutoPlay last means that an untouched box reads back as unchanged.
    cbModeAutostart->setCurrentIndex(play ? 0 : 1);
}

// Fills the start-up file box for the type now chosen, preselecting from the record and not from
// what the box held before. It serves the page fill, a change of type and the update button, and
// it stops without changing anything when the unit is not connected.
void DlgKorvelSettings::fillAutostartList()
{
    CDevice *d = nullptr;
    if (refuseUnconnected(&d))
        return;
    cbFileAutostart->clear();
    lvPlaylist->clearSelection();
    lvPlaylist->clear();
    // Clearing the list destroyed its items, so a pointer kept from an earlier click would dangle.
    selectedPlaylist = nullptr;

    const QString type = cbTypeAutostart->currentText();
    const bool known = type != QLatin1String(kUnknown);
    cbModeAutostart->setEnabled(known);
    cbFileAutostart->setEnabled(known);

    if (type == QLatin1String("Pattern")) {
        cbModeAutostart->setEnabled(false);
        fillItems(cbFileAutostart, {"Black", "Colorbar"});
        cbFileAutostart->setCurrentIndex(settings.ColorBars == 1 ? 1 : 0);
        return;
    }
    if (type == QLatin1String("File")) {
        for (const DeviceClip &clip : d->clips.items)
            cbFileAutostart->addItem(clip.name);
        cbFileAutostart->addItem(QStringLiteral("Last file"));
        // "Last file" stands for an empty StartupMedia, here and in collectAutostartChoices.
        setComboText(cbFileAutostart,
            settings.StartupMedia.isEmpty() ? QStringLiteral("Last file") : settings.StartupMedia);
        return;
    }
    if (type != QLatin1String("Playlist"))
        return;
    if (isNewFirmware(d)) {
        cbFileAutostart->addItem(QString::fromLatin1(kUnknown));
        setComboText(cbFileAutostart, QString::fromLatin1(kUnknown));
        return;
    }
    quint8 reply[kReplyBuffer] = {};
    QString name;
    qint16 code = devctl_korvel_list_first_playlist(d->link, &name, reply);
    QSet<QByteArray> seen;
    // Same walk as for the logos, except that an empty name also ends it. Each playlist goes into
    // both the start-up box and the playlist list.
    for (int n = 0; code == 0 && !name.isEmpty() && n < kMaxListing; ++n) {
        const QByteArray at = position(reply);
        if (seen.contains(at))
            break;
        seen.insert(at);
        cbFileAutostart->addItem(name);
        lvPlaylist->addItem(name);
        quint8 next[4];
        std::memcpy(next, reply + 3, 4);
        code = devctl_korvel_list_next_playlist(d->link, next, &name, reply);
    }
    // A playlist gets no choice of mode: the box is put on row 0, the one that stands for
    // AutoPlay, and locked.
    cbModeAutostart->setCurrentIndex(0);
    cbModeAutostart->setEnabled(false);
    // Order of choice: the sole playlist if there is just one, then the record's, then the one the
    // unit reports. "Unknown" is added only when the list is empty and nothing was reported.
    if (cbFileAutostart->count() == 1) {
        cbFileAutostart->setCurrentIndex(0);
    } else if (!settings.StartupPlaylist.isEmpty()) {
        setComboText(cbFileAutostart, settings.StartupPlaylist);
    } else {
        QString reported;
        devctl_korvel_list_55(d->link, &reported);
        if (!reported.isEmpty()) {
            setComboText(cbFileAutostart, reported);
        } else if (cbFileAutostart->count() == 0) {
            cbFileAutostart->addItem(QString::fromLatin1(kUnknown));
            setComboText(cbFileAutostart, QString::fromLatin1(kUnknown));
        }
    }
}

void DlgKorvelSettings::collectLogoChoice()
{
    settings.LogoCurrentID.clear();
    if (cbLogo->currentIndex() >= 0 && cbLogo->currentText() != QLatin1String("NONE"))
        settings.LogoCurrentID = cbLogo->currentText();
    // The start-up logo is the defaults' business; a plain Apply keeps it.
    if (savingDefaults)
        settings.StartupLogo = settings.LogoCurrentID;
}

void DlgKorvelSettings::collectAutostartChoices()
{
    CDeviceSettings &s = settings;
    const QString type = cbTypeAutostart->currentText();
    const bool known = cbTypeAutostart->currentIndex() >= 0 && type != QLatin1String(kUnknown);
    qint32 mode = s.StartupMode;
    // The offset turns the row into the stored mode. "File" is row 1 on old firmware and row 0 on
    // new, giving 1 + 1 and 0 + 2, which are both 2; "Pattern" is 3 on both, and "Playlist" is 1.
    if (known)
        mode = cbTypeAutostart->currentIndex() + (isNewFirmware(unit()) ? 2 : 1);

    // Works out the row showAutostartChoices selected, by the same rule, so AutoPlay changes only
    // when the user moved the box. A value of 2 survives on row 0.
    const int shownMode = s.AutoPlay != 0 && type != QLatin1String(kUnknown) ? 0 : 1;
    if (cbModeAutostart->currentIndex() >= 0 && cbModeAutostart->currentIndex() != shownMode)
        s.AutoPlay = cbModeAutostart->currentIndex() == 0 ? 1 : 0;

    // The names of the other start-up types go only when the type changed.
    const bool typeChanged = mode != s.StartupMode;
    const int file = cbFileAutostart->currentIndex();
    const QString text = cbFileAutostart->currentText();
    if (type == QLatin1String("Pattern")) {
        // Only the value 1 was shown as "Colorbar". A record value of 2 was shown as "Black" on
        // row 0 and stays 2 unless the user picks the other row.
        if (file >= 0 && file != (s.ColorBars == 1 ? 1 : 0))
            s.ColorBars = file;
        if (typeChanged) {
            s.StartupPlaylist.clear();
            s.StartupMedia.clear();
        }
    } else if (type == QLatin1String("Playlist")) {
        if (file >= 0)
            s.StartupPlaylist = text == QLatin1String(kUnknown) ? QString() : text;
        if (typeChanged)
            s.StartupMedia.clear();
    } else if (type == QLatin1String("File")) {
        if (file >= 0)
            s.StartupMedia = text == QLatin1String("Last file") ? QString() : text;
        if (typeChanged)
            s.StartupPlaylist.clear();
    }
    // Written last, because the test for a changed type needs the mode that was read.
    s.StartupMode = mode;
}

// ---------------------------------------------------------------- value slots

void DlgKorvelSettings::on_cbTime_textActivated(const QString &text)
{
    // The focus tells a choice made by the user from the call in showConfiguration. The mark makes
    // reject reload the clips once the dialog closes.
    if (cbTime->hasFocus())
        timeModeChanged = true;
    cbDrop->clear();
    if (text == QLatin1String("A Time")) {
        fillItems(cbDrop, {"Off", "On"});
        cbDrop->setCurrentIndex(0);
        cbDrop->setEnabled(true);
    } else {
        cbDrop->addItem(QStringLiteral("N/A"));
        cbDrop->setEnabled(false);
        cbDrop->setCurrentIndex(0);
    }
}

void DlgKorvelSettings::on_cbFormat_textActivated(const QString &text)
{
    const bool automatic = text == QLatin1String("Auto");
    textLabel4_2_2_2->setEnabled(automatic);
    cbOutputMode->setEnabled(automatic);
}

void DlgKorvelSettings::on_cbWipeTrigger_activated(int index)
{
    cbWipePolarity->setEnabled(index == 0);
}

void DlgKorvelSettings::on_cbBIWHDSDI_ext_activated(int)
{
}

// The two wipe-duration boxes follow each other; the guard swallows the
// echo of the box just set.
void DlgKorvelSettings::on_sbWipeDelay_valueChanged(int)
{
    if (!host)
        return;
    if (!wipeSyncArmed) {
        wipeSyncArmed = true;
        return;
    }
    // At a rate of 25, 1010 ms gives 25 frames. Without the guard the frame box would answer with
    // 1000 ms and overwrite the 1010 just entered.
    const int frames = int(sbWipeDelay->value() * frameRate() / 1000.0);
    if (frames != sbWipeDelayFrame->value()) {
        wipeSyncArmed = false;
        sbWipeDelayFrame->setValue(frames);
    }
}

void DlgKorvelSettings::on_sbWipeDelayFrame_valueChanged(int)
{
    if (!host)
        return;
    if (!wipeSyncArmed) {
        wipeSyncArmed = true;
        return;
    }
    const double exact = (sbWipeDelayFrame->value() * 1000) / frameRate();
    int ms = int(exact);
    // Rounding up keeps the conversion stable. At a rate of 30, 20 frames are 666.67 ms: 667
    // converts back to 20 frames, while 666 would come back as 19.
    if (exact - ms > 0)
        ++ms;
    if (ms != sbWipeDelay->value()) {
        wipeSyncArmed = false;
        sbWipeDelay->setValue(ms);
    }
}

void DlgKorvelSettings::on_cbTypeAutostart_activated(int)
{
    fillAutostartList();
}

// ---------------------------------------------------------------- frame

bool DlgKorvelSettings::pagesHoldUnit() const
{
    const CDevice *d = unit();
    return d && !m_readAddress.isEmpty() && d->ip == m_readAddress && d->name == m_readName;
}

void DlgKorvelSettings::setSendEnabled(bool enabled)
{
    pbSaveSettings->setEnabled(enabled);
    pbSaveDefaults->setEnabled(enabled);
}

void DlgKorvelSettings::clearPages()
{
    // The two versions come from updateFeatures, which runs before the read, and not from the
    // settings file, so they are carried over the reset.
    const QString softwareVersion = settings.SoftwareVersion;
    const QString firmwareVersion = settings.FirmwareVersion;
    settings = CDeviceSettings();
    settings.SoftwareVersion = softwareVersion;
    settings.FirmwareVersion = firmwareVersion;
    m_readName.clear();
    m_readAddress.clear();
    // The boxes lose their values, not their lists: several lists are the
    // form's own, and the next read only picks an item from them. The lists
    // of logos and start-up files are the unit's, and go.
    for (int page = 0; page < twDeviceSettings->count(); ++page) {
        // With no current item the read helpers leave the fields alone, so an emptied page does
        // not put row 0 into the record.
        for (QComboBox *combo : twDeviceSettings->widget(page)->findChildren<QComboBox *>())
            combo->setCurrentIndex(-1);
        for (QAbstractSpinBox *spin : twDeviceSettings->widget(page)->findChildren<QAbstractSpinBox *>())
            spin->clear();
    }
    cbLogo->clear();
    cbFileAutostart->clear();
    lvPlaylist->clear();
    selectedPlaylist = nullptr;
}

// A failed read of the unit already on the pages keeps them, edits included. For another unit the
// pages are emptied and sending is locked, so one unit's settings cannot end up in another.
void DlgKorvelSettings::readFailed()
{
    if (pagesHoldUnit())
        return;
    clearPages();
    setSendEnabled(false);
}

// The one path by which a unit's settings reach the pages: load command, pause, FTP download, page
// fill. showForUnit uses it to open a unit and sendSettings to read back what it sent. The pages
// count as this unit's only once all steps have succeeded.
void DlgKorvelSettings::on_pbDiscard_clicked()
{
    MyFtp ftp(this, deviceAddress, ftpUser, ftpPassword, ftpPort);
    setSettingsPaths();
    CDevice *d = nullptr;
    if (refuseUnconnected(&d)) {
        readFailed();
        return;
    }
    // A refusal (NAK) is as much a failure as no answer.
    if (devctl_korvel_load_settings(d->link, QString::fromLatin1(kSettingsName)) != DEVCTL_OK
        || devctl_reply_is_nak(d->link)) {
        // Runs before the message, so that the pages are emptied and the send buttons locked while
        // the message box is open.
        readFailed();
        critical(this, QStringLiteral("Failed to read current settings from device"));
        return;
    }
    sleepMs(unitSettleMs);
    transferBusy = true;
    // The download is capped at the size limit for a configuration file, so an oversized answer
    // does not fill the disk first.
    ftp.setMaxDownloadBytes(CDeviceSettings::kMaxConfigurationFileSize);
    const bool fetched = ftp.get(remoteSettingsFile, localSettingsFile, true);
    transferBusy = false;
    if (!fetched) {
        readFailed();
        critical(this, QStringLiteral("Failed to read current settings from device\n%1").arg(ftp.errorText));
        return;
    }
    if (!showConfiguration(localSettingsFile)) {
        readFailed();
        return;
    }
    // Recorded last: these two fields are what pagesHoldUnit checks before anything may be sent.
    m_readName = d->name;
    m_readAddress = d->ip;
    setSendEnabled(true);
}

// Collects the pages into the record, writes the local file, uploads it and tells the unit to take
// it over, then reads the unit again. A failure before the commands ends the run with a message
// and leaves the pages as they are.
void DlgKorvelSettings::sendSettings(bool defaults)
{
    // Only a configuration read from this very unit goes back to it.
    if (!pagesHoldUnit()) {
        critical(this, QStringLiteral("The settings of this device have not been read; nothing was sent."));
        return;
    }
    MyFtp ftp(this, deviceAddress, ftpUser, ftpPassword, ftpPort);
    setSettingsPaths();
    savingDefaults = defaults;
    collectConfiguration();
    savingDefaults = false;
    if (settings.writeConfigurationFile(localSettingsFile) != 0) {
        critical(this, QStringLiteral("Failed to save settings to file"));
        return;
    }
    transferBusy = true;
    if (!ftp.put(localSettingsFile, remoteSettingsFile, true)) {
        transferBusy = false;
        critical(this, QStringLiteral("Failed to send settings to device\n%1").arg(ftp.errorText));
        return;
    }
    // The unit is looked up again because the connection may have gone during the upload. In that
    // case no command is sent, and the read below tells the user.
    if (CDevice *d = connectedUnit()) {
        devctl_korvel_save_settings_as(d->link, QString::fromLatin1(kSettingsName));
        if (defaults) {
            sleepMs(100);
            devctl_korvel_save_defaults(d->link);
        }
        // Comes last, after the file has been saved and, when asked for, the defaults as well.
        devctl_korvel_apply_settings(d->link);
    }
    // Shows what the unit now holds instead of what was meant to be sent. If this read fails, the
    // pages stay, because they still belong to the unit.
    on_pbDiscard_clicked();
    transferBusy = false;
}

void DlgKorvelSettings::on_pbSaveSettings_clicked()
{
    sendSettings(false);
}

void DlgKorvelSettings::on_pbSaveDefaults_clicked()
{
    sendSettings(true);
}

void DlgKorvelSettings::on_pbSave_clicked()
{
    QString path = gui::getSaveFileName(this, QStringLiteral("Save setting file as"), settingsFolder(),
        QStringLiteral("Settings file (*.xml)"));
    if (path.isEmpty())
        return;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Typing "studio" gives studio.xml, while "studio.XML" stays as it is.
    if (!path.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        path += QLatin1String(".xml");
    collectConfiguration();
    if (settings.writeConfigurationFile(path) != 0)
        critical(this, QStringLiteral("Failed to save settings to file"));
}

void DlgKorvelSettings::on_pbLoadSettings_clicked()
{
    QString path = gui::getOpenFileName(this, QStringLiteral("Choose a settings file to open"), settingsFolder(),
        QStringLiteral("Settings file (*.xml)"));
    if (path.isEmpty())
        return;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The record of which unit was read is not changed here, so a file from disk can be sent only
    // if the bound unit's own settings were read before.
    showConfiguration(path);
}

void DlgKorvelSettings::on_pbReboot_clicked()
{
    CDevice *d = nullptr;
    if (refuseUnconnected(&d))
        return;
    const QString text = QStringLiteral("Are you sure you want to reboot device %1 ? (This will close this window.)")
                             .arg(QString::fromLatin1(deviceAddress.toLatin1()));
    // The answer is the number of the button: 0 is "Yes", and any other result leaves the unit
    // running.
    if (gui::askButtons(this, QMessageBox::Question, QString::fromLatin1(kTitle), text,
            {QStringLiteral("&Yes"), QStringLiteral("&No")})
        != 0)
        return;
    devctl_reboot_now(d->link);
    sleepMs(unitSettleMs);
    if (refreshConnections)
        refreshConnections();
    accept();
}

void DlgKorvelSettings::on_pbClose_clicked()
{
    reject();
}

// Clearing the address and name unbinds the dialog: the next showForUnit reads the unit again, and
// until then unit() follows the host's current device.
void DlgKorvelSettings::reject()
{
    transferBusy = false;
    deviceAddress.clear();
    m_boundName.clear();
    QDialog::reject();
    if (parentWidget())
        parentWidget()->setFocus();
    if (timeModeChanged) {
        if (reloadDeviceClips)
            reloadDeviceClips();
        timeModeChanged = false;
    }
}

// ---------------------------------------------------------------- playlists

void DlgKorvelSettings::on_lvPlaylist_itemClicked(QListWidgetItem *item)
{
    selectedPlaylist = item;
}

void DlgKorvelSettings::on_lvPlaylist_itemDoubleClicked(QListWidgetItem *item)
{
    selectedPlaylist = item;
    on_pbStart_clicked();
}

void DlgKorvelSettings::on_pbUpdate_clicked()
{
    fillAutostartList();
}

void DlgKorvelSettings::on_pbSend_clicked()
{
    MyFtp ftp(this, deviceAddress, ftpUser, ftpPassword, ftpPort);
    QString path = gui::getOpenFileName(this, QStringLiteral("Choose a playlist file to send"), QString(),
        QStringLiteral("Settings file (*.vcl)"));
    if (path.isEmpty())
        return;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString fileName = QFileInfo(path).fileName();
    // The check is on the name without its extension, and it comes before any transfer. The file
    // is uploaded under its own name with no folder, unlike the settings file.
    if (!isValidKorvelPlaylistName(korvelPlaylistBaseName(fileName), 8)) {
        critical(this, QStringLiteral("Playlist filename must be 8 characters max."));
        return;
    }
    transferBusy = true;
    const bool sent = ftp.put(path, fileName, true);
    transferBusy = false;
    if (!sent)
        critical(this, QStringLiteral("Failed to send playlist %1 to device.\n%2").arg(fileName, ftp.errorText));
}

void DlgKorvelSettings::on_pbGet_clicked()
{
    MyFtp ftp(this, deviceAddress, ftpUser, ftpPassword, ftpPort);
    if (!selectedPlaylist)
        return;
    QString folder = gui::getExistingDirectory(this, QStringLiteral("Select destination folder for playlist"),
        QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QString name = selectedPlaylist->text();
    // Trailing blanks are cut before the check and before the extension is added: "show1  "
    // becomes SHOW1 and is fetched as SHOW1.VCL.
    while (name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    name = name.toUpper();
    // The unit's name becomes a file name here: one plain name inside the folder.
    if (!isValidKorvelPlaylistName(name, 8)) {
        critical(this, QStringLiteral("Playlist filename must be 8 characters max."));
        return;
    }
    const QString remote = name + QStringLiteral(".VCL");
    transferBusy = true;
    const bool fetched = ftp.get(remote, folder + remote, true);
    transferBusy = false;
    if (!fetched)
        critical(this, QStringLiteral("Failed to get playlist %1 from device.\n%2").arg(remote, ftp.errorText));
}

void DlgKorvelSettings::on_pbStart_clicked()
{
    // The connection is checked before the selection, so a double click on an entry of a lost unit
    // brings up the connection message.
    CDevice *d = nullptr;
    if (refuseUnconnected(&d))
        return;
    if (!selectedPlaylist)
        return;
    devctl_korvel_start_playlist(d->link, nameField(selectedPlaylist->text()));
}

void DlgKorvelSettings::on_pbDelete_clicked()
{
    CDevice *d = nullptr;
    if (refuseUnconnected(&d))
        return;
    if (!selectedPlaylist)
        return;
    const QString text = QStringLiteral("Are you sure you want to delete %1 playlist ?").arg(selectedPlaylist->text());
    if (gui::askButtons(this, QMessageBox::Question, QString::fromLatin1(kTitle), text,
            {QStringLiteral("&Yes"), QStringLiteral("&No")})
        != 0)
        return;
    devctl_korvel_delete_playlist(d->link, nameField(selectedPlaylist->text()));
}

// ---------------------------------------------------------------- language

// A language change puts the form's texts back; the lists the dialog filled
// from the unit's configuration stay as they were, with their choices.
void DlgKorvelSettings::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    struct Kept {
        QComboBox *combo;
        QStringList items;
        int index;
    };
    // The lists the pages replace; the others keep the form's translated items.
    const QList<QComboBox *> filled{cbInternal, cbEmulationMode, cbFormat, cbOutputMode, cbSidebar, cbSidebar_2,
        cbAnamorphic_2, cbBIWSDI, cbBIWSDI_ext, cbBIWHDSDI_2, cbBIW_2_2, cbBIWHDSDI_ext, cbHDBIW_size, cbLogPos,
        cbZoom, cbDrop, cbTime, cbTypeAutostart, cbFileAutostart, cbLogo};
    QList<Kept> kept;
    // All boxes are copied before retranslateUi runs, because it can reset the texts of the form's
    // own items, and afterwards the old lists and rows could not be recovered.
    for (QComboBox *combo : findChildren<QComboBox *>()) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        kept.append({combo, items, combo->currentIndex()});
    }
    retranslateUi(this);
    setWindowTitle(QStringLiteral("Korvel settings"));
    for (const Kept &k : kept) {
        // The second test catches a list outside the set above whose length no longer matches the
        // form's; it gets its old items back too, so that the saved row still points at the same
        // entry.
        if (filled.contains(k.combo) || k.combo->count() != k.items.size()) {
            k.combo->clear();
            k.combo->addItems(k.items);
        }
        k.combo->setCurrentIndex(k.index);
    }
}
