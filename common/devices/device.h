#pragma once

// One unit of the device list: what the user entered (name, IPv4 address,
// type, group, login) and what the programs learn while talking to it
// (connection state, identification, firmware and disk space texts, clips,
// Z4 playlist events, playlists). Control commands go over the unit's link;
// cinema servers and QRT units are also reached through the management
// client, one handle per operation.

#include "deviceclip.h"
#include "devicesettings.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <functional>

struct DeviceLink;
struct srv_client;
class QTreeWidgetItem;
class QWidget;

using DeviceType = qint32;

// Owns the management client handle of the operation in progress. A handle
// belongs to that operation alone: a copy starts without one, and assigning
// over an owner closes its handle.
class ServerClientHandle
{
public:
    ServerClientHandle() = default;
    ~ServerClientHandle() { reset(); }
    ServerClientHandle(const ServerClientHandle &) noexcept { }
    ServerClientHandle &operator=(const ServerClientHandle &other) noexcept
    {
        if (this != &other)
            reset();
        return *this;
    }

    srv_client *get() const { return m_client; }
    explicit operator bool() const { return m_client != nullptr; }
    // Closes the handle held, if any, and takes `client`.
    void reset(srv_client *client = nullptr) noexcept;

private:
    srv_client *m_client = nullptr;
};

// What a cinema server reports about itself (free space, software and
// hardware versions), each line empty when not read. Read over a connection
// of its own, so it may run off the GUI thread.
struct ServerUnitInfo {
    QString spaceText;
    QString firmwareText;
    QString sdiText;
};
ServerUnitInfo readServerUnitInfo(const QString &ip, int port, int tlsPort);

// The composition playlists of a cinema server or QRT unit, read over a
// connection of their own, so it may run off the GUI thread. `progress` is
// told (playlists read, playlists listed) once the list has come and after
// each playlist; `stopped` true (checked before each exchange and each
// playlist) ends the scan early, keeping what was read.
QVector<DeviceClip> readServerClips(const QString &ip, int port, int tlsPort,
    const std::function<void(int done, int count)> &progress, const std::function<bool()> &stopped);

// A unit's clip listing (A 14, then A 15 until its end) takes at most this
// many entries, as the Korvel settings dialog's listings do: a unit that
// keeps answering cannot hold its caller.
constexpr int kMaxUnitClipListing = 10000;
// True when a listing reply (a 258-byte reply buffer) carries no entry: a
// frame of no data bytes.
bool isEmptyListingReply(const quint8 *reply);

class CDevice
{
public:
    CDevice(const QString &name = QString(), const QString &ip = QString(), DeviceType type = 0,
        const QString &group = QString(), int state = 0);
    virtual ~CDevice() = default;
    CDevice(const CDevice &other) = default;
    CDevice &operator=(const CDevice &other) = default;

    // "Korvel", "Z4_UNCOMPRESSED", "Z4_HD", "DCP/PLX", "Vestaline", "QRT",
    // else "Unknown".
    QString typeName() const;
    static QString typeName(DeviceType type);

    void setLink(DeviceLink *l) { link = l; }
    void clearClipMarks() { clips.clearMarks(); }
    CDeviceClipList *playlistAt(int index);
    CDeviceClipList *findPlaylistWithClip(int eventNumber);

    // The connection poll; true when nothing changed.
    bool updateConnection(bool *typeChanged);
    // Identification by product name; true when the type stayed.
    bool identifyServer();
    // Removes the unit's address from the system's address cache (best
    // effort: "arp -d" needs privileges on Linux).
    void flushArpEntry();
    // The arguments of "arp" for an address that parses as dotted IPv4 (the
    // address without leading zeros); false for anything else (nothing is
    // run then).
    static bool arpArguments(const QString &ip, QStringList *arguments);
    void updateInfo();
    void tcOffsetCapability();
    void deleteClip(const DeviceClip *clip);

    // Rebuild `clips` (and `events` of Z4 units) behind a progress dialog.
    void refreshClipList(QWidget *parent);
    void scanServerClips(QWidget *parent);

    QTreeWidgetItem *treeItem = nullptr;
    CDeviceSettings settings;
    bool tcOffsetSupported = false;
    qint32 firmwareMajor = 0;
    qint32 firmwareMinor = 0;
    qint32 firmwareBuild = 0;
    qint32 firmwareRevision = 0;
    qint32 firmwareVersion = 0;
    qint32 minFirmware = 0x01041B43;
    qint32 minImportFirmware = 0x01041C01;
    QString spaceText;
    QString firmwareText;
    QString sdiText;
    bool extendedInfo = false;
    quint8 korvelStatusFlag = 0;
    QString name;
    QString ip;
    QString login;
    QString password;
    DeviceType type = 0;
    QString group;
    bool expanded = false;
    bool busy = false;
    bool detailsExpanded = false;
    DeviceLink *link = nullptr;
    ServerClientHandle serverClient;
    CDeviceClipList clips;
    CDeviceClipList events;
    QVector<CDeviceClipList> playlists;
    qint32 state = 0;
    // Management ports of the unit (plain and TLS).
    int serverPort = 11730;
    int serverTlsPort = 11731;

private:
    srv_client *openServerClient();
    void closeServerClient();
};
