#pragma once

#include "settings/profile.h"

// A profile built for a device type and codec given as plain texts.
inline CProfile makeProfile(const char *deviceType, const char *codec)
{
    QString type = QString::fromLatin1(deviceType);
    QString c = QString::fromLatin1(codec);
    return CProfile(type, c);
}
