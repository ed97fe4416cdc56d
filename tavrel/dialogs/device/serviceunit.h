#pragma once

// The unit the service dialogs act on: the one selected in the window's
// device tree, taken afresh at every action, and only while it answers.

#include "shell/dialoghost.h"

#include "devices/device.h"
#include "devices/devlink.h"
#include "gui/prompts.h"
#include "gui/timecodeedit.h"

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

// Refuses, with the message of the windows' timecode fields, a timecode
// whose fields are out of range before it is sent to a unit: its digits
// would travel as BCD bytes the unit cannot read. Frames are counted at
// `rate` as the timecode fields count them; without a known rate, no rate
// counts more than 30 frame labels a second.
inline bool refusedTimecode(QWidget *parent, const QString &text, int rate = 0)
{
    constexpr int kMostFrameLabels = 30;
    const int counted = rate > 0 ? rate : kMostFrameLabels;
    if (TimecodeEdit::isValidTimecode(text, counted))
        return false;
    gui::critical(parent, QStringLiteral("Tavrel"), TimecodeEdit::invalidTimecodeText(text, counted));
    return true;
}

} // namespace serviceunit
