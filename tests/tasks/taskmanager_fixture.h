/*
 * Gives each test a database folder tree under its own profile path, points the process-wide
 * settings at it, and turns a TaskSpec into a task XML file in the _Tasks folder. SetUp has to run
 * first, because the file text takes its default issuer and destination from the host name and
 * database path found there. A test calls write, then hands the returned path to a manager it
 * creates itself, or lets the manager read the whole folder. Files with the same identifier and
 * UUID describe steps of one job.
 */
#pragma once

// A work root with a database folder and its task folder, and task files
// written by hand from the task file format with the few values the task
// list looks at.

#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

// The values of one task file; the defaults describe a plain import, so a test names only what
// matters to it. Designated initializers must follow declaration order, so moving a field breaks
// the tests that set it.
struct TaskSpec {
    QString id {};
    QString uuid {};
    QString issuer {}; // empty: this host
    QString type = QStringLiteral("Import");
    QString ip {};     // empty: no TRANSFER element
    QString destFolder {}; // empty: the database folder
    bool notDb = false;
    QString source = QStringLiteral("/media/in/a.mov");
    QString profile = QStringLiteral("P1");
    QString codec = QStringLiteral("MPEG2");
    QString title = QStringLiteral("Clip1");
    QString secondSource {};  // a second input when set
    QString offset {};        // Z4_OFFSET when set
    bool dubbing = false;  // one AUDIO_DUB row
    QString priority = QStringLiteral("Normal");
    bool plugin = false;
    QString extraStatus = QStringLiteral("Idle");
};

class TaskListTest : public ::testing::Test {
protected:
    // The order matters: defaults first, so they cannot overwrite the database path, then the
    // path, then load, which makes it take effect. The two checks stop the test if the settings do
    // not resolve to these folders. The known database folders belong to the class and not to an
    // object, so they are emptied here in case an earlier test filled them.
    void SetUp() override
    {
        db = profile.path() + QStringLiteral("/db/");
        tasks = db + QStringLiteral("_Tasks");
        exportDir = profile.path() + QStringLiteral("/export");
        globalSettings().initDefaults();
        globalSettings().setValue(QStringLiteral("/settings/Database"), db);
        globalSettings().load(false, false);
        ASSERT_EQ(globalSettings().databaseFolder(), db);
        ASSERT_EQ(globalSettings().tasksFolder(), tasks);
        ASSERT_TRUE(QDir().mkpath(tasks));
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("_Reports/Conversion")));
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("_Logs")));
        host = globalSettings().hostName();
        CTask::setKnownDatabaseFolders({});
    }

    // Pads the number to twelve decimal digits: uuid(2) ends in 000000000002. Equal numbers give
    // equal UUIDs, which is how a test puts two files into one job.
    static QString uuid(int n) { return QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-%1").arg(n, 12, 10, QLatin1Char('0')); }

    QString path(const QString &name) const { return tasks + QLatin1Char('/') + name; }

    // Only the last suffix is removed for BASEFILE, so /media/in/a.mov gives a. Both values go
    // into a single arg call, so a percent sign in the path is not taken for a placeholder.
    static QString source(const QString &file)
    {
        const QString base = QFileInfo(file).completeBaseName();
        return QStringLiteral("<SOURCE>\r\n<FILE>%1</FILE>\r\n<BASEFILE>%2</BASEFILE>\r\n<TYPE>File</TYPE>\r\n</SOURCE>\r\n")
            .arg(file.toHtmlEscaped(), base.toHtmlEscaped());
    }

    // Only the title and the source paths are escaped; the other values go in as they are and must
    // be valid XML text.
    QString write(const QString &name, const TaskSpec &s)
    {
        QString x = QStringLiteral("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<TASK>\r\n");
        x += QStringLiteral("<IDENTIFIER>%1</IDENTIFIER>\r\n").arg(s.id);
        x += QStringLiteral("<ISSUER>%1</ISSUER>\r\n").arg(s.issuer.isEmpty() ? host : s.issuer);
        x += QStringLiteral("<TYPE>%1</TYPE>\r\n").arg(s.type);
        if (s.plugin)
            x += QStringLiteral("<TASK_CREATED_BY_PLUGIN>1</TASK_CREATED_BY_PLUGIN>\r\n");
        x += QStringLiteral("<EXTRA_STATUS>%1</EXTRA_STATUS>\r\n<TASK_PRIORITY>%2</TASK_PRIORITY>\r\n")
                 .arg(s.extraStatus, s.priority);
        x += QStringLiteral("<SOURCES>\r\n") + source(s.source);
        if (!s.secondSource.isEmpty())
            x += source(s.secondSource);
        if (s.dubbing)
            x += QStringLiteral("<AUDIO_DUB>\r\n<NB_TRACK>1</NB_TRACK>\r\n<ADD_END_SILENCE>0</ADD_END_SILENCE>\r\n"
                                "<AUDIO_OFFSET>0</AUDIO_OFFSET>\r\n<TRACK>\r\n<AUDIO_TRACK_TYPE>1</AUDIO_TRACK_TYPE>\r\n"
                                "<AUDIO_FILE>/a/x.wav</AUDIO_FILE>\r\n<AUDIO_FILE_ID>1</AUDIO_FILE_ID>\r\n"
                                "<AUDIO_TRACK_POS>0</AUDIO_TRACK_POS>\r\n<AUDIO_STREAM>0</AUDIO_STREAM>\r\n</TRACK>\r\n"
                                "</AUDIO_DUB>\r\n");
        x += QStringLiteral("</SOURCES>\r\n<DESTINATION>\r\n");
        x += QStringLiteral("<DEST_FOLDER>%1</DEST_FOLDER>\r\n").arg(s.destFolder.isEmpty() ? db : s.destFolder);
        x += QStringLiteral("<DEST_FOLDER_IS_NOT_DB>%1</DEST_FOLDER_IS_NOT_DB>\r\n").arg(s.notDb ? 1 : 0);
        x += QStringLiteral("<TITLE>%1</TITLE>\r\n<UUID>%2</UUID>\r\n").arg(s.title.toHtmlEscaped(), s.uuid);
        x += QStringLiteral("<PRIORITY>0</PRIORITY>\r\n<CATEGORY>feature</CATEGORY>\r\n<FEATURE_TITLE>Undefined</FEATURE_TITLE>\r\n"
                            "<VALIDITY>NA</VALIDITY>\r\n<OID>CLIP0001</OID>\r\n</DESTINATION>\r\n");
        x += QStringLiteral("<PROFILE_V2>\r\n<NAME>%1</NAME>\r\n<ENCODING_PREF>\r\n<VIDEO_CODEC>%2</VIDEO_CODEC>\r\n"
                            "</ENCODING_PREF>\r\n</PROFILE_V2>\r\n")
                 .arg(s.profile, s.codec);
        if (!s.ip.isEmpty() || !s.offset.isEmpty()) {
            x += QStringLiteral("<TRANSFER>\r\n");
            if (!s.offset.isEmpty())
                x += QStringLiteral("<Z4_OFFSET>%1</Z4_OFFSET>\r\n").arg(s.offset);
            for (const QString &ip : s.ip.split(QLatin1Char(','), Qt::SkipEmptyParts))
                x += QStringLiteral("<IP>%1</IP>\r\n").arg(ip);
            x += QStringLiteral("</TRANSFER>\r\n");
        }
        x += QStringLiteral("</TASK>\r\n<!-- Generated with Tavrel version 5.2.11 (xml task version 2.0) -->\r\n");
        const QString p = path(name);
        // The bytes must be Latin-1 to match the encoding declared in the XML header; characters
        // outside it would be lost.
        EXPECT_TRUE(tavrel::test::writeAll(p, x.toLatin1())) << p.toStdString();
        return p;
    }

    tavrel::test::ScopedUserProfile profile;
    QString db;
    QString tasks;
    QString exportDir;
    QString host;
};
