/*
 * Bounds one transfer attempt by the time its size would take at the floor speed, plus a fixed
 * slack.
 */
#include "ftplimits.h"

bool ftpOverran(const FtpLimits &limits, qint64 elapsedMs, double total, double now)
{
    const double bytes = total > now ? total : now;
    // With the default limits, 4096000 bytes allow 60 + 1000 seconds, or 1060000 ms. The qMax
    // keeps a floor of 0 from dividing by zero.
    const double allowedMs =
        (double(limits.slackSeconds) + bytes / double(qMax(1L, limits.floorBytesPerSecond))) * 1000.0;
    return double(elapsedMs) > allowedMs;
}

QString ftpOverrunText(const FtpLimits &limits)
{
    return QStringLiteral("Transfer slower than %1 bytes per second").arg(limits.floorBytesPerSecond);
}
