#pragma once

// A small MPEG-2 import made the way a plug-in makes one: a 10-frame
// transport stream with stereo sound, a Korvel database and the task file
// the task writer writes for it.

#include "clipdb/dbmanager.h"
#include "settings/fileops.h"
#include "settings/profile.h"
#include "sources/jobmodel.h"
#include "testutil.h"

#include <QDir>
#include <QString>

namespace tavrel::test {

inline const QString kClipUuid = QStringLiteral("5a1c9e2d-3b4f-4c6a-9d8e-7f6a5b4c3d2e");

// A 10-frame MPEG-2 transport stream with stereo sound.
inline QString makeSource(const QString &folder)
{
    const QString path = folder + QStringLiteral("/source.ts");
    const bool made = ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=0.41", "-f", "lavfi",
        "-i", "sine=frequency=440:sample_rate=48000:duration=0.41", "-ac", "2", "-c:v", "mpeg2video", "-g", "5",
        "-c:a", "mp2", "-frames:v", "10", "-f", "mpegts", path });
    return made ? path : QString();
}

// The task file of an MPEG-2 import of `source` into the Korvel database
// `db`, as the task writer makes it; empty on failure (`error` says why).
inline QString writeImportTask(const QString &source, const QString &db, const QString &taskFolder, QString &error,
    const QString &uuid = kClipUuid, const QString &title = QStringLiteral("Clip"), bool createdByPlugin = false)
{
    QString deviceType = QStringLiteral("Korvel");
    QString family = QStringLiteral("MPEG2");
    CProfile profile(deviceType, family);
    CMySource job(source, &profile, 0, deviceType, nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    if (!job.analyse(QString(), true, 0)) {
        error = job.errorText;
        return QString();
    }
    job.title = title;
    job.destination.m_entry.m_uuid = uuid;
    job.destination.m_category = QStringLiteral("feature");
    QString path;
    if (!job.writeTaskFile(taskFolder, path, QString(), QString(), QStringLiteral("Normal"), db, false, createdByPlugin, true)) {
        error = job.errorText;
        return QString();
    }
    return path;
}

inline bool makeKorvelDatabase(const QString &db, int version = -1)
{
    if (!QDir().mkpath(db))
        return false;
    createWorkFolders(db);
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    return writer.writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), QStringLiteral("Korvel"), version);
}

} // namespace tavrel::test
