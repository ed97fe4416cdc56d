#pragma once

// What the main program's dialogs may ask of the window that opens them: its
// device list, the unit selected there and the type of the open clip
// database. Dialogs take a host instead of casting their parent, so tests can
// hand them one of their own.

#include <QString>

class CDevice;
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
};
