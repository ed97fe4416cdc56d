// Device record: connection poll, identification, information texts,
// time-code offset capability, clip deletion and the two clip scans.

#include "device.h"

#include "deviceaccounts.h"
#include "devcommands.h"
#include "devlink.h"
#include "ipv4address.h"
#include "srv_api.h"
#include "srv_client.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QProcess>
#include <QProgressDialog>

#include <cstdio>

// Keeps one unit's record in step with the unit itself, over two routes: the command link for most
// types, and a management service with its own client handle for the server types.
// updateConnection is the poll; it maintains state and, through identifyServer, may change type,
// which picks the branch taken by the information, deletion and scan methods. updateInfo fills the
// firmware numbers that tcOffsetCapability then tests, so it has to run first. refreshClipList
// rebuilds clips and events from nothing, handing server types to scanServerClips. Links and
// service calls block, so these methods return only when the unit has answered or timed out.
CDevice::CDevice(const QString &n, const QString &address, DeviceType t, const QString &g, int s)
    : name(n)
    , ip(address)
    , type(t)
    , group(g)
    , state(s)
{
}

// Takes ownership of the new handle and frees the old one. The comparison keeps a reset to the
// handle already held from freeing it while it stays in use.
void ServerClientHandle::reset(srv_client *client) noexcept
{
    if (m_client && m_client != client)
        srv_client_free(m_client);
    m_client = client;
}

// Numbers without a case, such as 1 or the -1 of an undetermined type, give "Unknown".
QString CDevice::typeName(DeviceType t)
{
    switch (t) {
    case 0: return QStringLiteral("Korvel");
    case 2: return QStringLiteral("Z4_UNCOMPRESSED");
    case 3: return QStringLiteral("Z4_HD");
    case 4: return QStringLiteral("DCP/PLX");
    case 5: return QStringLiteral("Vestaline");
    case 6: return QStringLiteral("QRT");
    default: return QStringLiteral("Unknown");
    }
}

QString CDevice::typeName() const
{
    return typeName(type);
}

// Null for an index outside the list. The pointer aims into playlists itself, so don't keep it
// across a change to that container.
CDeviceClipList *CDevice::playlistAt(int index)
{
    return index >= 0 && index < playlists.size() ? &playlists[index] : nullptr;
}

// The first playlist holding the number wins when several do; null when none does. As with
// playlistAt, the pointer goes stale once playlists changes.
CDeviceClipList *CDevice::findPlaylistWithClip(int eventNumber)
{
    for (CDeviceClipList &list : playlists) {
        if (list.findById(eventNumber))
            return &list;
    }
    return nullptr;
}

namespace {

// A fresh handle in `client`, connected to the unit's management service
// with the programs' 2 s wait per reply; false (and no handle) when not.
bool connectServer(ServerClientHandle &client, const QString &ip, int port, int tlsPort,
    int (*stop)(void *) = nullptr, void *stopUser = nullptr)
{
    client.reset(srv_client_new());
    if (!client)
        return false;
    // Ports and the stop check are set before connecting, so that they already apply to the
    // connection attempt.
    srv_set_ports(client.get(), port, tlsPort);
    if (stop)
        srv_set_stop_check(client.get(), stop, stopUser);
    if (srv_connect(client.get(), ip.toLatin1().constData(), 2000) != 0) {
        client.reset();
        return false;
    }
    return true;
}

} // namespace

// The returned handle stays owned by serverClient: callers must not free it, and a second call
// replaces it, which ends the first one's life. Pair each use with closeServerClient.
srv_client *CDevice::openServerClient()
{
    return connectServer(serverClient, ip, serverPort, serverTlsPort) ? serverClient.get() : nullptr;
}

void CDevice::closeServerClient()
{
    serverClient.reset();
}

namespace {

// The data bytes of the version reply, up to the first zero byte.
QByteArray versionText(DeviceLink *link)
{
    quint8 buffer[kReplySize] = {};
    // A refusal also comes back as DEVCTL_OK, so the NAK test is needed to keep its data byte from
    // being taken for version text.
    if (devctl_get_version_95(link, buffer) != DEVCTL_OK || devctl_reply_is_nak(link))
        return QByteArray();
    // The low four bits of the first reply byte hold the number of data bytes, so the text is at
    // most 15 characters and the search for a zero byte stays within the reply.
    const int count = buffer[0] & 0x0F;
    const char *data = reinterpret_cast<const char *>(buffer + 2);
    return QByteArray(data, int(qstrnlen(data, uint(count))));
}

} // namespace

// Returns true when the poll found nothing new, and false when the connection or the type changed.
// A busy device also gives false, without any exchange on the link, so typeChanged is the only
// sign of a new type.
bool CDevice::updateConnection(bool *typeChanged)
{
    if (typeChanged)
        *typeChanged = false;
    if (busy)
        return false;
    const bool alive = link && devctl_link_alive(link);
    if (!alive) {
        if (state == 1) {
            state = 0;
            // The listing belongs to the connection that was just lost; it is dropped here and
            // again on reconnection, so no clips of an earlier session remain.
            clips = CDeviceClipList();
            return false;
        }
        return true;
    }
    bool result = true;
    if (state != 1) {
        flushArpEntry();
        clips = CDeviceClipList();
        // Must be set before identifyServer, which asks nothing of a unit whose state is not 1.
        state = 1;
        result = false;
    }
    const bool unchanged = identifyServer();
    if (typeChanged)
        *typeChanged = !unchanged;
    if (unchanged)
        return result;
    if (type == -1)
        state = 0;
    return false;
}

// Returns true when the type stays as it was, false when the unit has just been turned into type
// 4. The product name is searched for known words regardless of case and of what surrounds them.
bool CDevice::identifyServer()
{
    if (state != 1)
        return true;
    quint8 buffer[kReplySize] = {};
    devctl_get_product_name(link, buffer);
    QByteArray product;
    // The name is at most eight data bytes, after the two header bytes. The buffer starts zeroed,
    // so a failed read leaves an empty name that matches nothing.
    for (int i = 2; i < 10 && buffer[i]; ++i)
        product.append(char(buffer[i]));
    const QString upper = QString::fromLatin1(product).toUpper();
    const bool server = upper.contains(QLatin1String("ORV500")) || upper.contains(QLatin1String("PLX"))
        || upper.contains(QLatin1String("MERROWBOX")) || upper.contains(QLatin1String("PELLANT"));
    if (server) {
        if (type == 4)
            return true;
        type = 4;
        // The default account fills only what the user left empty.
        if (login.isEmpty() || password.isEmpty()) {
            const DeviceAccount account = defaultServerAccount();
            if (login.isEmpty())
                login = account.login;
            if (password.isEmpty())
                password = account.password;
        }
        return false;
    }
    // Only a positive identification retypes a unit: any other answer (no
    // name, a refusal, the name of another kind of unit) keeps the type the
    // user gave it.
    return true;
}

bool CDevice::arpArguments(const QString &address, QStringList *arguments)
{
    QString canonical;
    // Only an address that parses as IPv4 becomes an argument, and in its canonical form, never as
    // typed. Anything else yields no arguments and flushArpEntry starts nothing.
    if (!parseIpv4Address(address, nullptr, &canonical))
        return false;
    if (arguments)
        *arguments = { QStringLiteral("-d"), canonical };
    return true;
}

void CDevice::flushArpEntry()
{
    QStringList arguments;
    if (!arpArguments(ip, &arguments))
        return;
    // No shell, no waiting for the end; a failure (no privileges, no arp)
    // changes nothing.
    QProcess arp;
    arp.setProgram(QStringLiteral("arp"));
    arp.setArguments(arguments);
    arp.setStandardOutputFile(QProcess::nullDevice());
    arp.setStandardErrorFile(QProcess::nullDevice());
    // A detached process outlives this local QProcess object, whose destruction would otherwise
    // end it.
    arp.startDetached();
}

// All or nothing: the texts are stored only after all three queries have succeeded, so one failure
// returns an empty record. It uses a handle of its own and leaves the device's serverClient alone.
ServerUnitInfo readServerUnitInfo(const QString &ip, int port, int tlsPort)
{
    ServerUnitInfo info;
    ServerClientHandle client;
    if (!connectServer(client, ip, port, tlsPort))
        return info;
    uint64_t total = 0;
    uint64_t available = 0;
    uint64_t third = 0;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (srv_get_data_disk_space_usage(client.get(), &total, &available, &third) != 0)
        return info;
    // Byte counts are divided down to whole units of 1048576, dropping the rest: 1572864 bytes
    // show as 1 MB.
    const QString space
        = QStringLiteral("Space available : %1 MB (Total : %2 MB)").arg(available / 1048576).arg(total / 1048576);
    if (srv_get_software_version(client.get(), &a, &b, &c, &d) != 0)
        return info;
    const QString firmware = QString::asprintf("PLX software version : %d.%d.%d-%d", int(a), int(b), int(c), int(d));
    if (srv_get_hardware_version(client.get(), &a, &b, &c, &d) != 0)
        return info;
    info.spaceText = space;
    info.firmwareText = firmware;
    info.sdiText = QString::asprintf("PLX hardware version : %d.%d.%d-%d", int(a), int(b), int(c), int(d));
    return info;
}

bool isEmptyListingReply(const quint8 *reply)
{
    // The low four bits are the data byte count, so zero means a reply that carries no clip entry.
    return (reply[0] & 0x0F) == 0;
}

void CDevice::updateInfo()
{
    spaceText.clear();
    firmwareText.clear();
    sdiText.clear();
    auto clearAll = [this]() {
        spaceText.clear();
        firmwareText.clear();
        sdiText.clear();
    };
    // Puts the four parts into one number that compares in version order: 1.4.27-67 becomes
    // 0x01041B43. The order holds only while each part fits in eight bits.
    auto pack = [this]() {
        firmwareVersion = qint32(quint32(firmwareMajor) << 24 | quint32(firmwareMinor) << 16
            | quint32(firmwareBuild) << 8 | quint32(firmwareRevision));
    };

    if (type == 2 || type == 3) {
        firmwareMajor = firmwareMinor = firmwareBuild = firmwareRevision = 0;
        firmwareVersion = 0;
        extendedInfo = false;
        if (!link || !devctl_link_alive(link))
            return;
        const QByteArray version = versionText(link);
        // Five characters are needed because index 4 is read; index 1 is skipped. The parts are
        // character codes, not digit values: "2.10a" gives 0x32, 0x31, 0x30 and 0x61.
        if (version.size() > 4) {
            firmwareMajor = quint8(version.at(0));
            firmwareMinor = quint8(version.at(2));
            firmwareBuild = quint8(version.at(3));
            firmwareRevision = quint8(version.at(4));
        }
        minFirmware = 0x34363666;
        pack();
        extendedInfo = true;
        firmwareText = QStringLiteral("Firmware version : %1").arg(QString::fromLatin1(version));
        QString sdi;
        devctl_get_sdi_version(link, &sdi);
        sdiText = sdi;
        QString space;
        devctl_korvel_get_disk_space(link, &space);
        // Without a space figure the firmware and SDI texts are dropped too, so the three are
        // shown together or not at all.
        if (space.isEmpty()) {
            clearAll();
            return;
        }
        bool ok = false;
        // The figure arrives with a trailing blank, hence the trim. From 1024 up it is shown in
        // whole GB: 1536 becomes 1 GB, while 1000 stays in MB.
        const qint64 value = space.trimmed().toLongLong(&ok);
        if (ok && value > 1023)
            spaceText = QStringLiteral("Space available : %1 GB").arg(value / 1024);
        else
            spaceText = QStringLiteral("Space available : %1 MB").arg(space);
        return;
    }

    if (type == 4 || type == 6) {
        const ServerUnitInfo info = readServerUnitInfo(ip, serverPort, serverTlsPort);
        spaceText = info.spaceText;
        firmwareText = info.firmwareText;
        sdiText = info.sdiText;
        return;
    }

    extendedInfo = false;
    if (!link || !devctl_link_alive(link))
        return;
    const QByteArray version = versionText(link);
    // Starts from the stored parts, because sscanf leaves alone what it cannot match: an empty or
    // shortened version text keeps the earlier numbers for the rest.
    int n[4] = { firmwareMajor, firmwareMinor, firmwareBuild, firmwareRevision };
    std::sscanf(version.constData(), "%d.%d.%d-%d", &n[0], &n[1], &n[2], &n[3]);
    firmwareMajor = n[0];
    firmwareMinor = n[1];
    firmwareBuild = n[2];
    firmwareRevision = n[3];
    minFirmware = 0x01041B43;
    pack();
    // True from 1.4.27-67 upwards. Older firmware is not asked for the SDI version or disk space,
    // and all three texts end up empty.
    extendedInfo = firmwareVersion > 0x01041B42;
    firmwareText = QStringLiteral("Firmware version : %1").arg(QString::fromLatin1(version));
    if (!extendedInfo) {
        clearAll();
        return;
    }
    QString sdi;
    devctl_get_version_b002(link, &sdi);
    sdiText = QStringLiteral("KRVSDI version : %1").arg(sdi);
    QString freeText;
    QString totalText;
    devctl_korvel_get_disk_free(link, &freeText, &totalText);
    if (freeText.isEmpty()) {
        clearAll();
        return;
    }
    spaceText = QStringLiteral("Space available : %1 MB (Total : %2 MB)").arg(freeText, totalText);
}

void CDevice::tcOffsetCapability()
{
    if (state != 1)
        return;
    bool flag = false;
    // On an error or a refusal the earlier value of tcOffsetSupported stays, since flag then holds
    // only its default.
    if (link && devctl_timer_mode_sense(link, &flag) == DEVCTL_OK && !devctl_reply_is_nak(link))
        tcOffsetSupported = flag;
    // Comes after the unit's own answer so that it overrides it: major version 5, or 1.5, counts
    // as supporting the offset even if the unit said no.
    if ((firmwareMajor == 5 || (firmwareMajor == 1 && firmwareMinor == 5)) && firmwareBuild >= 0)
        tcOffsetSupported = true;
}

// Type 4 deletes by uuid through the service, the rest by name over the link. The clips list is
// not touched, so the entry remains until the next refreshClipList.
void CDevice::deleteClip(const DeviceClip *clip)
{
    if (!clip || state != 1)
        return;
    if (type == 4) {
        if (srv_client *client = openServerClient())
            srv_delete_cpl(client, clip->uuid.toLatin1().constData());
        closeServerClient();
        return;
    }
    if (link)
        devctl_delete_clip(link, 8, clip->name.toLatin1().left(8));
}

namespace {

// Lets the C client call a std::function. The user pointer must refer to a non-empty function that
// outlives the client.
int askStopped(void *user)
{
    return (*static_cast<const std::function<bool()> *>(user))() ? 1 : 0;
}

} // namespace

// Returns the clips read so far when stopped, and an empty list when the connection fails. The
// stop function is asked between clips and is also given to the client for its own checks.
QVector<DeviceClip> readServerClips(const QString &ip, int port, int tlsPort,
    const std::function<void(int done, int count)> &progress, const std::function<bool()> &stopped)
{
    QVector<DeviceClip> found;
    ServerClientHandle client;
    if (!connectServer(client, ip, port, tlsPort, stopped ? askStopped : nullptr,
            const_cast<std::function<bool()> *>(&stopped)))
        return found;
    srv_cpl_list *list = srv_cpl_list_new();
    if (!list)
        return found;
    uint32_t count = 0;
    if (srv_get_cpl_list(client.get(), list) == 0 && srv_cpl_list_count(list, &count) == 0) {
        // Progress takes int, so a larger count is capped for display only; the loop still runs to
        // the real count.
        const int shown = int(qMin<uint32_t>(count, 0x7fffffff));
        DeviceClip working;
        for (uint32_t i = 0; i < count; ++i) {
            // Reported before the stop test: a modal progress dialog handles events while its
            // value is set, which is when a press on Cancel gets noticed.
            if (progress)
                progress(int(i), shown);
            if (stopped && stopped())
                break;
            char text[64] = {};
            if (srv_cpl_list_item(list, i, text) != 0)
                continue;
            const QString cpl = QString::fromLatin1(text);
            working.uuid = cpl;
            if (working.fromServerCpl(client.get(), cpl))
                found.append(working);
        }
        if (progress)
            progress(shown, shown);
    }
    // The list is freed by hand, so the loop above must leave by break and not by return.
    srv_cpl_list_free(list);
    return found;
}

// Appends to clips, so the caller has to empty it first, as refreshClipList does. Cancelling keeps
// the clips already read.
void CDevice::scanServerClips(QWidget *parent)
{
    QProgressDialog dialog(QStringLiteral("Scanning..."), QStringLiteral("Cancel"), 0, 100, parent);
    // The reader opens a connection of its own, so one still held by the device is closed first.
    closeServerClient();
    bool shown = false;
    const auto progress = [&dialog, &shown](int done, int count) {
        // The range is known only with the first report, so the dialog is set up and shown then.
        if (!shown) {
            dialog.setMaximum(count);
            dialog.setWindowModality(Qt::WindowModal);
            dialog.setMinimumDuration(0);
            dialog.show();
            shown = true;
        }
        dialog.setValue(done);
    };
    clips.items += readServerClips(ip, serverPort, serverTlsPort, progress, [&dialog] { return dialog.wasCanceled(); });
    dialog.close();
}

// Works in passes: list the names, read each clip's details, then for Z4 types read the events.
// Cancelling the second pass empties the list; cancelling the third keeps the clips and the events
// found so far.
void CDevice::refreshClipList(QWidget *parent)
{
    QProgressDialog dialog(QStringLiteral("Scanning..."), QStringLiteral("Cancel"), 0, 100, parent);
    clips = CDeviceClipList();
    events = CDeviceClipList();
    if (type == 4 || type == 6) {
        dialog.close();
        scanServerClips(parent);
        return;
    }
    if (!link || !devctl_link_alive(link))
        return;

    // Listing: one exchange per clip.
    for (;;) {
        quint8 reply[kReplySize] = {};
        // The "next" command carries no position, so the unit keeps it. An empty list means "start
        // over": each accepted reply must therefore append an entry, and unreadable clips may be
        // removed only in the later pass.
        if (clips.items.isEmpty())
            devctl_list_first_clip(link, reply);
        else
            devctl_list_next_clip(link, reply);
        const quint8 *data = reply + 2;
        // A reply of the right command without an entry ends the list too.
        if (reply[1] == 0 || (reply[0] == 0x11 && reply[1] == 0x12) || isEmptyListingReply(reply) || data[0] == 0x94
            || data[1] == 0x24)
            break;
        DeviceClip clip;
        int n = 0;
        // A full eight-character name has no closing zero byte, so the length is counted and
        // passed along.
        while (n < 8 && data[n])
            ++n;
        clip.name = QString::fromLatin1(reinterpret_cast<const char *>(data), n);
        clips.items.append(clip);
        // A unit repeating itself forever would otherwise never end the list.
        if (clips.items.size() >= kMaxUnitClipListing)
            break;
    }

    const bool z4 = type == 2 || type == 3;
    const int count = int(clips.items.size());
    // Z4 types get room for the event pass: with 20 clips the maximum is 1020 and event 999 sets
    // 1019, so the dialog reaches its end only after the last event.
    dialog.setMaximum((type == 0 || type == 5) ? count : z4 ? count + 1000 : 100);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(0);

    for (int i = 0; i < clips.items.size();) {
        dialog.setValue(i);
        if (dialog.wasCanceled()) {
            // The clips not yet reached hold nothing but a name, so the whole list is dropped
            // rather than left half read.
            clips = CDeviceClipList();
            break;
        }
        if (type == 0 || type == 5 || z4) {
            DeviceClip &clip = clips.items[i];
            const QString clipName = clip.name;
            if (!clip.fromDevice(link, type, clipName, false)) {
                clips.items.remove(i);
                // The index stays put, because removal moves the next clip into this place;
                // advancing would skip it.
                continue;
            }
        }
        ++i;
    }

    if (z4 && !dialog.wasCanceled()) {
        const int listed = int(clips.items.size());
        for (int n = 1; n <= 999; ++n) {
            dialog.setValue(listed + n);
            if (dialog.wasCanceled())
                break;
            quint32 start = 0;
            quint32 end = 0;
            quint8 reply[kReplySize] = {};
            // The second request is sent only if the first succeeded, which saves an exchange for
            // each unused event number.
            if (!devctl_get_event_9a(link, n, &start, &end) || !devctl_get_event(link, n, reply))
                continue;
            int len = 0;
            while (len < 8 && reply[2 + len])
                ++len;
            const QString clipName = QString::fromLatin1(reinterpret_cast<const char *>(reply + 2), len);
            // Events name their clip, and clips that could not be read are already gone from the
            // list, so their events are skipped.
            const DeviceClip *clip = clips.findByName(clipName);
            if (!clip)
                continue;
            // An event is a copy of its clip with its own number and points, so the entry in clips
            // stays unchanged.
            DeviceClip entry = *clip;
            int out = 0;
            int in = 0;
            if (devctl_get_event_out(link, n, &out) != DEVCTL_OK || devctl_get_event_in(link, n, &in) != DEVCTL_OK)
                continue;
            entry.eventOut = out;
            entry.eventIn = in;
            const int standard = entry.media.video_standard;
            // A standard outside 0 to 62 falls back to row 0, which keeps the index inside the
            // table.
            const VideoStandard &row = videoStandards[standard >= 0 && standard < 63 ? standard : 0];
            // For these standards both positions are halved, fractions dropped: 100 and 199 become
            // 50 and 99.
            if (row.interlaced || row.fps > 30) {
                start /= 2;
                end /= 2;
            }
            const bool drop = entry.media.timecode_drop != 0;
            entry.inText = framesToTimecode(start, row.fps, drop);
            entry.outText = framesToTimecode(end, row.fps, drop);
            // The end frame belongs to the event, hence the 1: from 50 to 99 is 50 frames. The
            // signed 64-bit values keep an end before the start from wrapping to a huge count.
            entry.durationText = framesToTimecode(qint64(end) - qint64(start) + 1, row.fps, drop);
            entry.eventNumber = n;
            events.items.append(entry);
        }
    }
    dialog.setValue(dialog.maximum());
    dialog.close();
}
