#pragma once

// What the main program's dialogs may ask of the window that opens them: its
// device list, the unit selected there, the open clip database with its type
// and the task list. Dialogs take a host instead of casting their parent, so tests can
// hand them one of their own.

#include <QString>

class CDbManager;
class CDevice;
class CTaskManager;
class DeviceManager;

class DialogHost
{
public:
    virtual ~DialogHost() = default;

    virtual DeviceManager *hostDeviceManager() = 0;
    // The unit selected in the device tree, or null.
    virtual CDevice *hostCurrentDevice() = 0;
    // The device type text of the open clip database ("Korvel", "Z4_HD", ...).
    virtual QString hostDatabaseType() const = 0;
    // The open clip database and the task list; null while there is none
    // (and from hosts that have neither).
    virtual CDbManager *hostDbManager() { return nullptr; }
    virtual CTaskManager *hostTaskManager() { return nullptr; }
};
