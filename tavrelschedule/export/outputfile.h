#pragma once

// Files the exports deliver are written under a reserved hidden name beside
// their target and renamed over it only when complete, so that a failed or
// cancelled export never leaves a file that looks finished, and never
// destroys the file it was to replace.

#include <QString>

// Creates an empty file of a new hidden name in the target's folder and
// returns its path; `fd` receives the open descriptor (close-on-exec), or
// the file is closed when `fd` is null. Empty path on failure, errno set.
QString reserveOutputFile(const QString &target, int *fd = nullptr);

// Renames the finished temporary file over the target; false with errno set.
bool publishOutputFile(const QString &temp, const QString &target);

// Removes a temporary file that will not be published.
void discardOutputFile(const QString &temp);

// True when both paths name the same existing file (device and inode), as
// a link or a second path to it does.
bool isSameFile(const QString &a, const QString &b);
