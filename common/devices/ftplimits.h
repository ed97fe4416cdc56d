#pragma once

// How slow an FTP transfer to or from a unit may be, one rule for every
// program's transfers, both ways: a speed floor that a unit on a slow link
// meets many times over and one that has all but stopped falls below, and a
// bound on each attempt from its size, so that a unit keeping the floor only
// now and then cannot hold a transfer either.

#include <QString>
#include <QtGlobal>

struct FtpLimits {
    // Slower than this many bytes per second for `floorSeconds`: cut
    // (libcurl's low-speed limit and time).
    long floorBytesPerSecond = 4096;
    long floorSeconds = 30;
    // One attempt may take `slackSeconds` plus its size at the floor (the
    // bytes seen so far when the unit gives no size).
    long slackSeconds = 60;
    // No connection, or no answer to a command, within this many seconds.
    long connectTimeoutSec = 5;
    long responseTimeoutSec = 5;
};

// True once an attempt that has run `elapsedMs` took longer than its size
// allows; `total` is the size the unit gave (0 or less: none), `now` the
// bytes moved so far.
bool ftpOverran(const FtpLimits &limits, qint64 elapsedMs, double total, double now);

// Why such an attempt was cut (without "Error: ").
QString ftpOverrunText(const FtpLimits &limits);
