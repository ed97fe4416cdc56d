#pragma once

// Linux stand-ins for the few operating-system facilities the programs use.

#include <QString>
#include <QtGlobal>

namespace tavrel::platform {

// USERPROFILE when set and not empty, else HOME.
QString userProfileFolder();

// Free bytes available to this user and the total size of the volume that
// holds `path` (the nearest existing parent is asked when `path` does not
// exist yet). False when the volume cannot be asked.
bool volumeSpace(const QString &path, quint64 *freeBytes, quint64 *totalBytes);

// Logical processors available to this process (at least 1).
int processorCount();

// Folder of the running program (no trailing slash).
QString programFolder();

// Absolute path of the movie reader library beside the program.
QString vlmQtLibraryPath();

// Sleeps the calling thread.
void sleepMs(unsigned long milliseconds);

// For the programs' start: a closed peer never ends the process; standard
// output and error stay open (a later file must never take their numbers)
// but lead to /dev/null.
void ignoreSigpipe();
void silenceStandardStreams();

} // namespace tavrel::platform
