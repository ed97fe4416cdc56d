#pragma once

// How the essence writers tell a full disk from other write failures: the
// error number first (ENOSPC, EDQUOT), then the free space on the volume of
// the file's folder against the bytes still to be written plus a margin.

#include <QString>
#include <QtGlobal>

constexpr quint64 kDiskFullMargin = 5242880; // 5 MiB

// `err` is the errno of the failed call (0 when unknown); `needed` the bytes
// the free space must reach, margin included.
bool essenceDiskFull(int err, const QString &filePath, quint64 needed);
