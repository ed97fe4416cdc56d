#pragma once

// Small clip databases and playlist files for the start-up and hand-off
// tests: clip folders "<title>-<uuid>" with a description and a dummy
// essence file, and playlists written from their format by hand; and the
// window started as `main` starts it.

#include "mainwindow.h"
#include "startup.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace ttstart_fixture {

// Writes a clip folder into `dbFolder` and returns its path. `videoName`
// empty gives "<title>.m2v" beside the description.
inline QString writeClip(const QString &dbFolder, const QString &title, const QString &uuid,
    const QString &videoName = QString(), int packaging = 2)
{
    const QString folder = dbFolder + QLatin1Char('/') + title + QLatin1Char('-') + uuid;
    EXPECT_TRUE(QDir().mkpath(folder));
    KrvMedia m;
    m.title = title;
    m.enc_type = QStringLiteral("MPEG2");
    m.video_width = 720;
    m.video_height = 576;
    m.frame_rate_num = 25;
    m.frame_rate_den = 1;
    m.video_frames = 25;
    m.packaging_format = packaging;
    m.video_path = videoName.isEmpty() ? title + QStringLiteral(".m2v") : videoName;
    QFile video(folder + QLatin1Char('/') + title + QStringLiteral(".m2v"));
    EXPECT_TRUE(video.open(QIODevice::WriteOnly));
    video.write(QByteArray(64, '\0'));
    myCDB cdb;
    cdb.m_entry.m_uuid = uuid;
    cdb.m_entry.m_oid = title.left(8).toUpper();
    cdb.m_category = QStringLiteral("feature");
    QString error;
    EXPECT_TRUE(cdb.writeContentDbc(folder + QStringLiteral("/content.dbc"), m, &error)) << error.toStdString();
    return folder;
}

// A playlist with the given options (name, value) and clips (title, uuid),
// with an optional text put verbatim inside CLIPLIST before the clips.
inline QByteArray playlistXml(const QList<QPair<QString, QString>> &options,
    const QList<QPair<QString, QString>> &clips, const QByteArray &beforeClips = QByteArray())
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CPL_PLAYLIST>\n";
    for (const auto &o : options)
        xml += "  <OPTION NAME=\"" + o.first.toUtf8() + "\" VALUE=\"" + o.second.toUtf8() + "\"/>\n";
    xml += "  <CLIPLIST>\n" + beforeClips;
    for (const auto &c : clips)
        xml += "    <CLIP TITLE=\"" + c.first.toUtf8() + "\" UUID=\"" + c.second.toUtf8() + "\" DURATION=\"00:00:01:00\"/>\n";
    xml += "  </CLIPLIST>\n</CPL_PLAYLIST>\n";
    return xml;
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A settings store of the test's own below `root`, loaded with the defaults,
// whose database is the folder "<root>/db/" with a type file of `type`.
inline void useFreshDatabase(const QString &root, const QString &type)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + QStringLiteral("/config"));
    QSettings(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication)).clear();
    globalSettings().initDefaults();
    const QString db = root + QStringLiteral("/db/");
    ASSERT_TRUE(QDir().mkpath(db));
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(writer.writeDbTypeXml(db + QStringLiteral("DB_type.xml"), type));
    ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/Database"), db));
}

// The window started as main starts it with `command`.
inline void startAsMain(MainWindow &window, const tavreltransfer::StartCommand &command)
{
    window.m_qsMode = command.mode;
    window.m_qsTaskType = command.taskType;
    ASSERT_TRUE(tavreltransfer::checkStartCommand(command, &window));
    ASSERT_TRUE(window.init(command.hasArguments));
    ASSERT_TRUE(tavreltransfer::buildStartSources(
        command, { &window.m_dbManager, &window.m_listSources, &window.m_profileManager, &window }));
    window.assignDefaultProfiles(0);
    window.scanSources(0);
    window.show();
    window.raise();
    window.buildStartSourceTree();
    window.setupForMode();
    window.m_bInitDone = true;
    window.serveAddRequests();
}

inline const QString kUuidA = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");
inline const QString kUuidB = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000b");
inline const QString kUuidC = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000c");

} // namespace ttstart_fixture
