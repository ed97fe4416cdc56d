/*
 * Builds the pieces a settings dialog test needs: a simulated unit with an open link to it, a
 * device record that carries this link, and configuration text to feed the dialog or compare with
 * its output. A test starts a KorvelUnit first, takes a record from it and puts that record into
 * the host's device manager, from where the host hands it out as the current device. The text
 * helpers stand apart from this: they change single lines of the sample configuration and blank
 * out the parts that differ from write to write.
 */
#pragma once

// A Korvel unit for the settings dialog tests: the 9-pin simulator on
// 127.0.0.1 as the window's current unit, a host standing in for the main
// window, and configuration files written by hand in the unit's format.

#include "dialogs/device/dlgkorvelsettings.h"
#include "shell/dialoghost.h"
#include "testutil.h"
#include "unit_sim.h"

#include "devices/comport.h"
#include "devices/device.h"
#include "devices/devicemanager.h"
#include "devices/devlink.h"
#include "settings/settings.h"
#include "settings/utils.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace tavrel::test {

// The four parts in the order setFirmware() packs them. The SoftwareVersion 1.4.27-67 of
// baseConfig() is {1, 4, 27, 67}, which is also the default of KorvelUnit::record().
struct Firmware {
    int major;
    int minor;
    int revision;
    int build;
};

// Sets the single parts and the packed number together, so that code reading either form sees the
// same version.
inline void setFirmware(CDevice *d, Firmware f)
{
    d->firmwareMajor = f.major;
    d->firmwareMinor = f.minor;
    d->firmwareRevision = f.revision;
    d->firmwareBuild = f.build;
    // One byte a part, major on top, so packed numbers compare in version order: {1, 4, 27, 67}
    // gives 0x01041B43. A part over 255 would run into the one above it.
    d->firmwareVersion = f.major << 24 | f.minor << 16 | f.revision << 8 | f.build;
}

// The dialog gets pointers into this object, so the host has to outlive the dialogs opened on it.
class KorvelHost : public DialogHost
{
public:
    DeviceManager *hostDeviceManager() override { return &devices; }
    CDevice *hostCurrentDevice() override { return devices.currentDevice(); }
    QString hostDatabaseType() const override { return QStringLiteral("Korvel"); }
    // Public so that a test can add its records and choose the current one directly.
    DeviceManager devices;
};

// A unit's configuration as the unit writes it (LF line ends, two blanks a
// level): an old-firmware unit starting playlist "PLAY1".
inline QByteArray baseConfig()
{
    // The text starts right after the bracket, so the XML declaration is at byte 0, and it ends
    // with a line end, so that edited() can match the last line too. Names such as "PLAY1   " are
    // filled with blanks to eight characters, and an edit has to repeat those blanks. 4294967295
    // and 2147483649 are over the signed 32-bit maximum of 2147483647.
    return R"(<?xml version="1.0" encoding="iso-8859-1"?>
<KorvelConfigurationFile version="1">
  <Id>urn:uuid:5c1d0b7e-2f43-4e8a-9d61-0a6c2b7f9e31</Id>
  <IssueDate>Wed Dec 16 09:12:44 2026</IssueDate>
  <Device>
    <Vendor>VelmoraLabs, Inc.</Vendor>
    <Type>KORVELV2</Type>
    <Name>KORVELV2</Name>
    <SoftwareVersion>1.4.27-67</SoftwareVersion>
    <FirmwareVersion>KRVSDI 2.1</FirmwareVersion>
    <AppName>VelmoraTavrelDesk</AppName>
    <AppVersion>5.2.11</AppVersion>
    <HMAC>7f3a9c21e0b4</HMAC>
  </Device>
  <ChannelList>
    <Channel id="0">
      <SyncSettings>
        <SyncMode value="6">Internal</SyncMode>
        <GenlockHorizontalOffset value="-12">-12</GenlockHorizontalOffset>
        <GenlockVerticalOffset value="3">3</GenlockVerticalOffset>
        <SDSync value="1">Enable</SDSync>
      </SyncSettings>
      <TimerSettings>
        <TimerMode value="1">A Time</TimerMode>
        <Drop value="1">Enable</Drop>
      </TimerSettings>
      <Loop>
        <LoopMode value="1">On</LoopMode>
      </Loop>
      <VideoSettings>
        <AutoDetect value="0">Disable</AutoDetect>
        <PreferredMainDisplay value="1">Interlaced</PreferredMainDisplay>
        <VideoStandard value="5">1080 50i</VideoStandard>
        <AspectRatio value="10">CINEMASCOPE</AspectRatio>
        <ColorSpace value="2">YPbPr</ColorSpace>
        <BackgroundColor value="4294967295" default="4294967295">0xffffffff</BackgroundColor>
      </VideoSettings>
      <AudioSettings>
        <Rendering value="1">Enable</Rendering>
        <AudioDelay value="-5">-5</AudioDelay>
        <SPDIF value="0">Disable</SPDIF>
        <AudioVolume value="-6">-6</AudioVolume>
      </AudioSettings>
      <AuxiliarySettings>
        <AuxiliaryMode value="3">G-Narrow</AuxiliaryMode>
        <VBIShift value="2">2</VBIShift>
      </AuxiliarySettings>
      <StartSettings>
        <ColorBars value="0">Disable</ColorBars>
        <AutoPlay value="1">On</AutoPlay>
        <StartupLogo>LOGO1   </StartupLogo>
        <StartupMedia></StartupMedia>
        <StartupPlaylist>PLAY1   </StartupPlaylist>
        <StartupMode value="1">Playlist</StartupMode>
      </StartSettings>
      <Latencies>
        <StopLatency value="1">1</StopLatency>
        <PlayLatency value="2">2</PlayLatency>
        <LTCINLatency value="3">3</LTCINLatency>
      </Latencies>
      <HDSDI>
        <BIWMode value="1">W/B</BIWMode>
        <BIWPos value="5">Bottom Left</BIWPos>
        <BIWDisplay value="1">Extended</BIWDisplay>
        <BIWSize value="2">Large</BIWSize>
      </HDSDI>
      <SDSDI>
        <BIWMode value="4">Black</BIWMode>
        <BIWDisplay value="0">Normal</BIWDisplay>
      </SDSDI>
      <Logo>
        <LogoPos value="3">Bottom Right</LogoPos>
        <LogoMode value="1">x2</LogoMode>
        <LogoHorizontalPadding value="10">10</LogoHorizontalPadding>
        <LogoVerticalPadding value="20">20</LogoVerticalPadding>
        <LogoCurrentID>LOGO2   </LogoCurrentID>
      </Logo>
      <Wipe>
        <WipeMode value="2">Hz Center</WipeMode>
        <WipeDelay value="1020">1020 ms</WipeDelay>
        <WipeTrigger value="1">Manual</WipeTrigger>
        <WipeRetrigger value="0">Off</WipeRetrigger>
        <WipePolarity value="0">High</WipePolarity>
      </Wipe>
      <Chase>
        <ChaseMode value="1">On</ChaseMode>
        <ChaseMaxDrift value="4">4</ChaseMaxDrift>
      </Chase>
      <Control>
        <ControlMode value="7">7</ControlMode>
        <AccessMode value="0">0</AccessMode>
        <EmulationMode value="2">BVW75</EmulationMode>
      </Control>
      <Monitoring>
        <DebugMode value="2147483649">0x80000001</DebugMode>
        <DebugLevel value="255">0xff</DebugLevel>
      </Monitoring>
    </Channel>
  </ChannelList>
</KorvelConfigurationFile>
)";
}

// The file with whole lines replaced (an empty replacement drops the line).
inline QByteArray edited(QByteArray text, const std::vector<std::pair<QByteArray, QByteArray>> &edits)
{
    // The edits run in order on the same text, so a later one sees the result of those before it.
    for (const auto &[from, to] : edits) {
        // The line end is part of the match, so `from` has to reach to the end of its line.
        // Nothing ties it to the start: when a line is dropped, `from` needs its leading blanks as
        // well, or they stay behind in front of the next line.
        const QByteArray line = from + "\n";
        // A line that is not there fails the test, since the edit would otherwise silently leave
        // the text as it was.
        EXPECT_TRUE(text.contains(line)) << from.toStdString();
        // A line that stands in the text more than once is replaced at each place.
        text.replace(line, to.isEmpty() ? QByteArray() : to + "\n");
    }
    return text;
}

// Each write has an identifier and a date of its own.
inline QByteArray withoutStamp(QByteArray text)
{
    // Latin-1 maps each byte to one character and back, so the bytes outside the two elements come
    // through unchanged.
    QString t = QString::fromLatin1(text);
    t.replace(QRegularExpression(QStringLiteral("<Id>[^<]*</Id>")), QStringLiteral("<Id/>"));
    t.replace(QRegularExpression(QStringLiteral("<IssueDate>[^<]*</IssueDate>")), QStringLiteral("<IssueDate/>"));
    return t.toLatin1();
}

// A frame from its hex bytes ("49 BE 56 ..."), with its 8-bit sum appended.
inline QByteArray withSumOf(const char *hexBytes)
{
    QByteArray b = QByteArray::fromHex(QByteArray(hexBytes).replace(' ', ""));
    // The sum wraps at 256: 49 BE 56 adds up to 0x15D, so 0x5D is appended.
    quint8 sum = 0;
    for (char c : b)
        sum = static_cast<quint8>(sum + static_cast<quint8>(c));
    return b + QByteArray(1, static_cast<char>(sum));
}

// start() has to succeed before record() is of use, as it sets the name and the link that go into
// the record.
class KorvelUnit
{
public:
    bool start(const QString &name = QStringLiteral("K1"))
    {
        if (!sim.startUdp())
            return false;
        // The simulator's port is asked for only after startUdp() has succeeded.
        link = openLinkByAddress(QStringLiteral("127.0.0.1"), sim.port());
        if (!link)
            return false;
        link->port->replyTimeout = 1000;
        deviceName = name;
        return true;
    }
    CDevice record(Firmware f = {1, 4, 27, 67}) const
    {
        CDevice d(deviceName, QStringLiteral("127.0.0.1"), 0, QStringLiteral("Default"), 1);
        // Each record shares the one link, so what is sent through any of them arrives at this
        // simulator.
        d.link = link;
        setFirmware(&d, f);
        return d;
    }
    // Frames received that begin with these bytes.
    int count(const QByteArray &prefix) const
    {
        // Counts over the simulator's whole list of received frames; a test that wants only the
        // later ones has to clear the list or subtract an earlier count.
        int n = 0;
        for (const QByteArray &f : sim.received())
            n += f.startsWith(prefix) ? 1 : 0;
        return n;
    }

    tavrel::sim::UnitSim sim;
    // Null until start() has opened it. This class does not delete it.
    DeviceLink *link = nullptr;
    QString deviceName;
};

} // namespace tavrel::test
