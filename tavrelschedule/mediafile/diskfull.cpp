/*
 * Judges whether a full disk caused a failure, by errno, then free space.
 */
#include "diskfull.h"

#include "settings/fileops.h"

#include <QFileInfo>

#include <cerrno>

bool essenceDiskFull(int err, const QString &filePath, quint64 needed)
{
    if (err == ENOSPC || err == EDQUOT)
        return true;
    // absolutePath() gives the folder even if the file doesn't exist.
    return !hasFreeDiskSpace(QFileInfo(filePath).absolutePath(), needed);
}
