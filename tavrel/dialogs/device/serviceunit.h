#pragma once

// The unit the service dialogs act on: the one selected in the window's
// device tree, taken afresh at every action, and only while it answers.

#include "shell/dialoghost.h"

#include "devices/device.h"
#include "devices/devlink.h"

namespace serviceunit
{

// The selected device when it is connected (state 1), else null.
inline CDevice *connectedDevice(DialogHost *host)
{
    CDevice *device = host ? host->hostCurrentDevice() : nullptr;
    return device && device->state == 1 ? device : nullptr;
}

// The control link of the connected selected device; null without one, so
// nothing is ever sent to a unit that is not there.
inline DeviceLink *connectedLink(DialogHost *host)
{
    CDevice *device = connectedDevice(host);
    return device ? device->link : nullptr;
}

} // namespace serviceunit
