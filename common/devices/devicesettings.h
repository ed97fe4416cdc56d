#pragma once

// The configuration of a Korvel unit's one channel (sync, timecode, loop,
// video, audio, auxiliary output, start-up, latencies, BIW, logo, wipe,
// chase, control, monitoring) and the names of its coded items, with the
// reader and writer of the unit's configuration file ("settings/CURRENT.xml"
// on the unit, or a settings file on the PC).

#include <QString>
#include <QtGlobal>

class CDeviceSettings
{
public:
    CDeviceSettings();
    virtual ~CDeviceSettings();
    CDeviceSettings(const CDeviceSettings &) = default;
    CDeviceSettings &operator=(const CDeviceSettings &) = default;
    // Every item and name the same.
    bool operator==(const CDeviceSettings &) const = default;

    // 1 "Sync In", 6 "Internal", 3 "LTC In" (exact, case-sensitive); else -1.
    static int syncSourceFromText(const QString &text);

    // 0 when written, -1 when the file cannot be created. The record is not
    // changed.
    int writeConfigurationFile(const QString &path) const;
    // 0 when a channel was read, -1 otherwise; the record is reset first in
    // both cases (SoftwareVersion and FirmwareVersion are left alone).
    int readConfigurationFile(const QString &path);
    // A unit's configuration file is a few KB; one far larger is not one,
    // and is neither fetched nor parsed.
    static constexpr qint64 kMaxConfigurationFileSize = 1 << 20;
    // Every integer item -1 (AccessMode and StartupMode 0, AudioVolume -6),
    // HMAC and the four name texts empty.
    void reset();

    // Opaque text of the unit, carried from the file read to the file written.
    QString HMAC;
    qint32 GenlockHorizontalOffset = -1;
    qint32 GenlockVerticalOffset = -1;
    qint32 SDSync = -1;
    qint32 SyncMode = -1;
    qint32 TimerMode = -1;
    qint32 Drop = -1;
    qint32 LoopMode = -1;
    qint32 AutoDetect = -1;
    qint32 PreferredMainDisplay = -1;
    qint32 AspectRatio = -1;
    qint32 ColorSpace = -1;
    qint32 VideoStandard = -1;
    qint32 BackgroundColor = -1; // unsigned in the file
    qint32 AudioDelay = -1;
    qint32 Rendering = -1;
    qint32 SPDIF = -1;
    qint32 AudioVolume = -6;
    qint32 AuxiliaryMode = -1;
    qint32 VBIShift = -1;
    qint32 ColorBars = -1;
    qint32 AutoPlay = -1;
    qint32 StopLatency = -1;
    qint32 PlayLatency = -1;
    qint32 LTCINLatency = -1;
    qint32 HdBIWMode = -1;
    qint32 HdBIWDisplay = -1;
    qint32 HdBIWPos = -1;
    qint32 HdBIWSize = -1;
    qint32 SdBIWMode = -1;
    qint32 SdBIWDisplay = -1;
    qint32 LogoPos = -1;
    qint32 LogoMode = -1;
    qint32 LogoHorizontalPadding = -1;
    qint32 LogoVerticalPadding = -1;
    qint32 ChaseMode = -1;
    qint32 ChaseMaxDrift = -1;
    qint32 ControlMode = -1;
    qint32 EmulationMode = -1;
    qint32 DebugMode = -1;  // unsigned in the file
    qint32 DebugLevel = -1; // unsigned in the file
    qint32 StartupMode = 0;
    qint32 WipeMode = -1;
    qint32 WipeDelay = -1;
    qint32 WipeTrigger = -1;
    qint32 WipePolarity = -1;
    qint32 WipeRetrigger = -1;
    qint32 AccessMode = 0;
    // Names of 8 characters after a read (or empty).
    QString StartupLogo;
    QString StartupMedia;
    QString StartupPlaylist;
    QString LogoCurrentID;
    // Set by the record's user before a write; never touched by a read.
    QString SoftwareVersion;
    QString FirmwareVersion;
};

// Signed number with its sign always shown, with an optional prefix and
// suffix ("%s%+d%s").
QString formatSignedOffset(int value, const char *prefix = nullptr, const char *suffix = nullptr);
QString formatDelayOffset(int value);      // "DELAY: %+d"
QString formatVerticalOffset(int value);   // "VT: %+d"
QString formatHorizontalOffset(int value); // "HZ: %+d"

// Value names of the coded items; "Unknown" for any other value.
const char *korvelAutostartName(int value, bool noPlaylistStart = false);
const char *korvelLogoPositionName(int value);
const char *korvelBiwPositionName(int value);
const char *korvelHorizontalPositionName(int value);
const char *korvelModeName(int value);
const char *korvelLevelName(int value);
const char *korvelLogoZoomName(int value);
const char *korvelBackgroundName(int value);
const char *korvelRangeName(int value);
const char *korvelSizeName(int value);
const char *korvelControlProtocolName(int value);
const char *korvelSyncSourceName(int value);
const char *korvelTimeDisplayName(int value);
const char *korvelAspectModeName(int value);
const char *korvelChromaName(int value);
