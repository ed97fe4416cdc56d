// Device list and groups: DeviceList.xml (ISO 8859-1, one element per line,
// CR LF line ends) and the device tree.

#include "devicemanager.h"

#include "deviceaccounts.h"
#include "devlink.h"
#include "ipv4address.h"
#include "platform/secretstore.h"
#include "settings/utils.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// ---------------------------------------------------------------- CGroup

CGroup::CGroup(const QString &n)
    : name(n)
{
}

CDevice *CGroup::deviceAt(int index)
{
    return index >= 0 && index < devices.size() ? &devices[index] : nullptr;
}

CDevice *CGroup::findDevice(const QString &deviceName)
{
    for (CDevice &d : devices) {
        if (d.name == deviceName)
            return &d;
    }
    return nullptr;
}

// Duplicates are not looked for: a second device of the same name is appended, and findDevice goes
// on finding the first.
void CGroup::addDevice(const CDevice &device)
{
    devices.append(device);
}

void CGroup::assignDevice(int index, const CDevice &device)
{
    if (index >= 0 && index < devices.size())
        devices[index] = device;
}

// Matches by address, so a copy of a listed device is not found. The link is closed through the
// device's address text, which has to happen before the record goes, as devices[i] no longer names
// this unit afterwards.
bool CGroup::removeDevice(CDevice *device)
{
    for (int i = 0; i < devices.size(); ++i) {
        if (&devices[i] == device) {
            devices[i].clips = CDeviceClipList();
            closeLinkByName(devices[i].ip);
            devices.remove(i);
            return true;
        }
    }
    return false;
}

bool CGroup::removeDeviceAt(int index)
{
    CDevice *device = deviceAt(index);
    return device && removeDevice(device);
}

// ---------------------------------------------------------------- selection and look-ups

namespace {

// Turns a raw pointer into a shared owner by asking the list of each group in turn; null when no
// group holds the device, so one outside the groups does not become the current device.
std::shared_ptr<CDevice> ownerOf(const StableList<CGroup> &groups, const CDevice *device)
{
    for (const CGroup &g : groups) {
        if (std::shared_ptr<CDevice> owner = g.devices.share(device))
            return owner;
    }
    return nullptr;
}

} // namespace

// The group losing the selection drops its tree item; choosing the same group again keeps it.
void DeviceManager::setCurrentGroup(CGroup *group)
{
    CGroup *old = currentGroup();
    if (old && old != group)
        old->treeItem = nullptr;
    m_currentGroup = groups.share(group);
}

void DeviceManager::setCurrentDevice(CDevice *device)
{
    CDevice *old = currentDevice();
    if (old && old != device)
        old->clearClipMarks();
    m_currentDevice = ownerOf(groups, device);
}

void DeviceManager::clearSelection()
{
    if (CGroup *group = currentGroup())
        group->treeItem = nullptr;
    m_currentGroup.reset();
    if (CDevice *device = currentDevice())
        device->clearClipMarks();
    m_currentDevice.reset();
}

CGroup *DeviceManager::groupAt(int index)
{
    return index >= 0 && index < groups.size() ? &groups[index] : nullptr;
}

CGroup *DeviceManager::findGroup(const QString &name)
{
    for (CGroup &g : groups) {
        if (g.name == name)
            return &g;
    }
    return nullptr;
}

void DeviceManager::selectGroupByName(const QString &name)
{
    if (CGroup *old = currentGroup())
        old->treeItem = nullptr;
    m_currentGroup = groups.share(findGroup(name));
}

// Adds a group when there is none, so the result is not null and `groups` is not empty after the
// call; otherwise the first group serves, whatever its name.
CGroup *DeviceManager::defaultGroup()
{
    if (groups.isEmpty())
        groups.append(CGroup(QStringLiteral("Default")));
    return &groups[0];
}

CDevice *DeviceManager::findDeviceByName(const QString &name)
{
    for (CGroup &g : groups) {
        for (CDevice &d : g.devices) {
            if (d.name == name)
                return &d;
        }
    }
    return nullptr;
}

// Both sides are compared in canonical form, so leading zeros make no difference. A device whose
// text is not an address canonicalises to empty text and cannot match, since an empty `wanted` has
// already returned.
CDevice *DeviceManager::findDeviceByIp(const QString &ip)
{
    const QString wanted = canonicalIpv4Address(ip);
    if (wanted.isEmpty())
        return nullptr;
    for (CGroup &g : groups) {
        for (CDevice &d : g.devices) {
            if (canonicalIpv4Address(d.ip) == wanted)
                return &d;
        }
    }
    return nullptr;
}

void DeviceManager::clearBusyFlags()
{
    for (CGroup &g : groups) {
        for (CDevice &d : g.devices)
            d.busy = false;
    }
}

void DeviceManager::removeGroup(CGroup *group)
{
    int index = -1;
    for (int i = 0; i < groups.size(); ++i) {
        if (&groups[i] == group)
            index = i;
    }
    if (index < 0)
        return;
    CGroup &g = groups[index];
    // Devices go one by one through removeDeviceAt so that their links are closed; dropping the
    // group alone would skip that step. The break ends the loop if a removal fails, which would
    // otherwise repeat for ever.
    while (!g.devices.isEmpty()) {
        if (!g.removeDeviceAt(0))
            break;
    }
    groups.remove(index);
    // A removal leaves nothing selected.
    m_currentGroup.reset();
    m_currentDevice.reset();
}

// ---------------------------------------------------------------- the list file

namespace {

// Quotes are replaced after xmlEscape has run, because the ampersand of their entity would
// otherwise be escaped as well.
QByteArray attribute(const QString &text)
{
    return xmlEscape(text).replace("\"", "&quot;");
}

// Writes all bytes and flushes them to the disk; false on any failure.
bool writeWhole(const QString &path, const QByteArray &bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A write may take fewer bytes than asked: of 5000, a first call taking 4096 leaves `done` at
    // 4096 and the next asks for 904. A call interrupted by a signal is repeated.
    qsizetype done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += n;
    }
    // The flush comes before the close so that save renames the file only once its content has
    // been flushed. In the next line close stands first, so the descriptor is released even when
    // an earlier step failed.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

} // namespace

// The document is built whole in memory, written to a temporary file beside the list and then
// renamed over it, so a failure on the way leaves the old list in place. `error` is handed only to
// the name checks; a false from encryption or from writing comes without a text.
bool DeviceManager::save(const QString &path, bool force, QString *error)
{
    const QString backup = path + QStringLiteral(".bak");
    const QString temp = path + QStringLiteral(".tmp");
    defaultGroup();

    int count = 0;
    for (const CGroup &g : groups)
        count += int(g.devices.size());
    // An empty list is reported as saved without touching the file, so a list on disk is not
    // replaced by one without devices unless `force` asks for it.
    if (count == 0 && !force)
        return true;
    // Every text of the list names something: none may change on the way.
    for (const CGroup &g : groups) {
        if (!checkXmlName(g.name, QStringLiteral("device group"), error))
            return false;
        for (const CDevice &d : g.devices)
            if (!checkXmlName(d.name, QStringLiteral("device"), error)
                || !checkXmlName(d.ip, QStringLiteral("device address"), error)
                || !checkXmlName(d.group, QStringLiteral("device group"), error)
                || !checkXmlName(d.login, QStringLiteral("device login"), error))
                return false;
    }

    QByteArray out;
    out += "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
    out += "<GROUP>\r\n";
    for (const CGroup &g : groups)
        out += "<param name=\"" + attribute(g.name) + "\"/>\r\n";
    out += "<DEVICE>\r\n";
    for (const CGroup &g : groups) {
        for (const CDevice &d : g.devices) {
            // An empty password is written as an empty attribute, so that readFile does not take
            // it for a missing one and fill in the default account's password.
            QString stored;
            if (!d.password.isEmpty()) {
                stored = tavrel::platform::protectSecret(d.password);
                // Without the user's key no password is written in clear:
                // the save fails and the previous list stays.
                if (stored.isEmpty())
                    return false;
            }
            out += "<param name=\"" + attribute(d.name) + "\"\tip=\"" + attribute(d.ip) + "\" group=\""
                + attribute(d.group) + "\" type=\"" + QByteArray::number(d.type) + "\" login=\""
                + attribute(d.login) + "\" password=\"" + attribute(stored) + "\"/>\r\n";
        }
    }
    out += "</DEVICE>\r\n";
    out += "</GROUP>\r\n";

    const QByteArray tempName = QFile::encodeName(temp);
    if (!writeWhole(temp, out)) {
        ::unlink(tempName.constData());
        return false;
    }
    // The previous list becomes the backup without the list ever being
    // missing: a second name is linked to it and renamed over the backup.
    const QByteArray listName = QFile::encodeName(path);
    if (QFileInfo::exists(path)) {
        // A leftover of this name is removed first: link fails on an existing name and QFile::copy
        // does not overwrite. A backup that cannot be made does not stop the save.
        const QByteArray backupNew = QFile::encodeName(backup + QStringLiteral(".new"));
        ::unlink(backupNew.constData());
        // Where the file system has no hard links, a copy does the same.
        if (::link(listName.constData(), backupNew.constData()) == 0
            || QFile::copy(path, backup + QStringLiteral(".new")))
            ::rename(backupNew.constData(), QFile::encodeName(backup).constData());
    }
    if (::rename(tempName.constData(), listName.constData()) != 0) {
        ::unlink(tempName.constData());
        return false;
    }
    return true;
}

// `parsed` tells load whether the file was well-formed XML at all. A well-formed file with another
// root or without the DEVICE element returns false with `parsed` true, and load then does not turn
// to the backup. Groups are appended, so the caller has to empty `groups` first.
bool DeviceManager::readFile(const QString &path, bool *parsed)
{
    *parsed = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument doc;
    if (!doc.setContent(&file, true))
        return false;
    *parsed = true;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("GROUP"))
        return false;

    // Groups stand before DEVICE as its siblings, and the loop stops at the first other element.
    // They have to be in place before the devices, which are sorted into them by group name below.
    QDomElement child = root.firstChildElement();
    for (; !child.isNull() && child.tagName() == QLatin1String("param"); child = child.nextSiblingElement())
        groups.append(CGroup(child.attribute(QStringLiteral("name"))));
    if (child.isNull() || child.tagName() != QLatin1String("DEVICE"))
        return false;

    // Fetched at most once, and only when an entry lacks its login or password, since the call
    // reads the settings store and may write to it.
    DeviceAccount account;
    bool haveAccount = false;
    for (QDomElement e = child.firstChildElement(); !e.isNull() && e.tagName() == QLatin1String("param");
         e = e.nextSiblingElement()) {
        CDevice device(QString(), QStringLiteral("000.000.000.000"), 0, QString(), 0);
        device.name = e.attribute(QStringLiteral("name"));
        device.ip = e.attribute(QStringLiteral("ip"));
        // Kept without leading zeros; a text that is not an address gets no
        // link below, and the device is dropped.
        if (const QString canonical = canonicalIpv4Address(device.ip); !canonical.isEmpty())
            device.ip = canonical;
        device.group = e.attribute(QStringLiteral("group"));
        bool ok = false;
        // A missing or non-numeric type becomes 0, and entries of type 0 get neither login nor
        // password here. Type 1 is turned into 4 and is saved as 4 from then on.
        const int stored = e.attribute(QStringLiteral("type")).toInt(&ok);
        device.type = ok ? stored : 0;
        if (device.type == 1)
            device.type = 4;
        if (ok && stored != 0) {
            if (!haveAccount && (!e.hasAttribute(QStringLiteral("login")) || !e.hasAttribute(QStringLiteral("password")))) {
                account = defaultServerAccount();
                haveAccount = true;
            }
            device.login = e.hasAttribute(QStringLiteral("login")) ? e.attribute(QStringLiteral("login"))
                                                                   : account.login;
            if (e.hasAttribute(QStringLiteral("password"))) {
                // A clear password of an older file is taken as it is; it is
                // written encrypted at the next save.
                QString clear;
                tavrel::platform::unprotectSecret(e.attribute(QStringLiteral("password")), &clear);
                device.password = clear;
            } else {
                device.password = account.password;
            }
        }
        // A device whose group name matches no group is not loaded; where two groups share the
        // name, the loop goes on and adds a copy to the second as well.
        for (CGroup &g : groups) {
            if (g.name != device.group)
                continue;
            if (DeviceLink *link = openLinkByAddress(device.ip, unitUdpPort)) {
                device.setLink(link);
                g.addDevice(device);
            }
        }
    }
    return true;
}

bool DeviceManager::load(const QString &path)
{
    m_currentDevice.reset();
    m_currentGroup.reset();
    groups.clear();
    bool parsed = false;
    bool result = readFile(path, &parsed);
    // A list that cannot be read at all (missing, cut short by a crash) is
    // read from the previous list kept beside it.
    if (!parsed) {
        const QString backup = path + QStringLiteral(".bak");
        if (QFileInfo::exists(backup)) {
            groups.clear();
            // `result` now speaks for the backup: true means that a list was read, though not from
            // `path`.
            result = readFile(backup, &parsed);
        }
    }
    defaultGroup();
    return result;
}

// ---------------------------------------------------------------- the tree

void DeviceManager::fillTree(QTreeWidget *tree, const QString &databaseType, bool filter, bool checkable)
{
    if (!tree)
        return;
    // The selection is held as pointers and compared by address with each row's object. Rows are
    // appended, and nothing here clears what the tree already shows.
    CGroup *const selectedGroup = currentGroup();
    CDevice *const selectedDevice = currentDevice();
    bool groupSelected = false;
    bool deviceSelected = false;
    // Either Z4 database admits both Z4 types, while the other four admit only their own. A type
    // text outside these six filters nothing, even with `filter` set.
    const bool z4Db = databaseType == QLatin1String("Z4_HD") || databaseType == QLatin1String("Z4_UNCOMPRESSED");
    const bool sameTypeDb = databaseType == QLatin1String("Vestaline") || databaseType == QLatin1String("QRT")
        || databaseType == QLatin1String("DCP/PLX") || databaseType == QLatin1String("Korvel");
    // Units the filter leaves out must not keep pointers into an earlier tree.
    for (CGroup &g : groups) {
        g.treeItem = nullptr;
        for (CDevice &d : g.devices)
            d.treeItem = nullptr;
    }
    for (CGroup &g : groups) {
        auto *groupItem = new QTreeWidgetItem(tree);
        g.treeItem = groupItem;
        groupItem->setText(0, g.name);
        groupItem->setIcon(0, QIcon(QStringLiteral(":/images/Icon1_16x16.png")));
        groupItem->setExpanded(g.expanded);
        const bool selectGroup = &g == selectedGroup && !selectedDevice;
        groupItem->setSelected(selectGroup);
        groupSelected = groupSelected || selectGroup;
        for (CDevice &d : g.devices) {
            const QString typeText = d.typeName();
            if (filter && z4Db && typeText != QLatin1String("Z4_UNCOMPRESSED") && typeText != QLatin1String("Z4_HD"))
                continue;
            if (filter && sameTypeDb && typeText != databaseType)
                continue;
            auto *item = new QTreeWidgetItem(groupItem);
            d.treeItem = item;
            if (checkable) {
                // The flags are replaced as a whole, which also takes away selectability, so a
                // checkable device is chosen by its box. The box appears only once a check state
                // is set.
                item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                item->setCheckState(0, Qt::Unchecked);
            }
            item->setText(0, d.name);
            item->setExpanded(d.expanded);
            const bool selectDevice = &d == selectedDevice;
            item->setSelected(selectDevice);
            deviceSelected = deviceSelected || selectDevice;
            for (const QString &text : { d.ip, typeText }) {
                auto *detail = new QTreeWidgetItem(item);
                detail->setText(0, text);
                detail->setFlags(detail->flags() & ~Qt::ItemIsEnabled);
                detail->setExpanded(d.detailsExpanded);
            }
            // The first match wins: type -1 hides the state, and a busy unit shows the locked icon
            // even when `state` is not 1.
            const char *icon = d.type == -1 ? ":/images/IconDeviceUnknown.png"
                : d.busy                    ? ":/images/IconDevice16x16_ConnectedLocked.png"
                : d.state == 1              ? ":/images/IconDevice16x16_Connected.png"
                                            : ":/images/IconDevice16x16_NotConnected.png";
            item->setIcon(0, QIcon(QString::fromLatin1(icon)));
        }
    }
    // Applies when a device is selected too, since the device then takes the highlight: a group
    // and a device that were both selected end with the device alone.
    if (!groupSelected && selectedGroup) {
        selectedGroup->treeItem = nullptr;
        m_currentGroup.reset();
    }
    // A unit left out by the filter has no row and does not stay current; its clips drop their
    // tree items with it.
    if (!deviceSelected && selectedDevice) {
        selectedDevice->clearClipMarks();
        m_currentDevice.reset();
    }
}
