#pragma once

// The device list: named groups of units, the current group and device, the
// list file DeviceList.xml and the device tree widgets. Only the main program
// saves the list; every program reads it.

#include "device.h"
#include "stablelist.h"

#include <QString>

#include <memory>

class QTreeWidget;
class QTreeWidgetItem;

// Device and group names are compared without the blanks around them: "C1 "
// is the name "C1", and a hand-edited list may hold " C1".
inline bool sameListName(const QString &listed, const QString &typed)
{
    return listed.trimmed() == typed.trimmed();
}

class CGroup
{
public:
    explicit CGroup(const QString &name = QString());
    virtual ~CGroup() = default;
    CGroup(const CGroup &) = default;
    CGroup &operator=(const CGroup &) = default;

    CDevice *deviceAt(int index);
    CDevice *findDevice(const QString &deviceName);
    void addDevice(const CDevice &device);
    void assignDevice(int index, const CDevice &device);
    bool removeDevice(CDevice *device);
    bool removeDeviceAt(int index);

    QTreeWidgetItem *treeItem = nullptr;
    bool expanded = true;
    QString name;
    // Devices keep their addresses while others are added.
    StableList<CDevice> devices;
};

class DeviceManager
{
public:
    DeviceManager() = default;
    virtual ~DeviceManager() = default;

    // The selection follows its group and device while the list grows, and
    // ends when they leave the list.
    CDevice *currentDevice() const { return m_currentDevice.lock().get(); }
    CGroup *currentGroup() const { return m_currentGroup.lock().get(); }
    // Only a group or device of this list is selected; anything else
    // selects nothing.
    void setCurrentGroup(CGroup *group);
    void setCurrentDevice(CDevice *device);
    void clearSelection();
    CGroup *groupAt(int index);
    int groupCount() const { return int(groups.size()); }
    CGroup *findGroup(const QString &name);
    void selectGroupByName(const QString &name);
    CGroup *defaultGroup();
    CDevice *findDeviceByName(const QString &name);
    // The device at that address, leading zeros or not; null for a text
    // that is not an address.
    CDevice *findDeviceByIp(const QString &ip);
    void clearBusyFlags();
    void removeGroup(CGroup *group);

    // Reads the list file; false for a missing, unreadable or malformed file
    // (the list then holds what was read, or only "Default"). Readers never
    // see the file missing while the main program saves it: a missing list
    // is read from its ".bak".
    bool load(const QString &path);
    // Writes the list through a temporary file renamed over the old one,
    // keeping the previous list as ".bak". Without force, a list without
    // devices leaves the file alone. A name that XML cannot hold is refused
    // with `error` set, and the files stay as they were.
    bool save(const QString &path, bool force, QString *error = nullptr);
    void fillTree(QTreeWidget *tree, const QString &databaseType, bool filter, bool checkable);

    // UDP port of the units' control links (the protocol's port by default).
    quint16 unitUdpPort = 32896;
    StableList<CGroup> groups;

private:
    bool readFile(const QString &path, bool *parsed);

    std::weak_ptr<CDevice> m_currentDevice;
    std::weak_ptr<CGroup> m_currentGroup;
};
