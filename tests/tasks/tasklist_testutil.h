#pragma once

// A task list built from small task files written by the test: one file per
// step, the steps of a job sharing IDENTIFIER and destination UUID.

#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace tavrel::test {

struct StepSpec
{
    QString identifier = QStringLiteral("20261217010000000");
    QString uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-0123456789ab");
    QString type = QStringLiteral("Import");
    QString issuer; // empty: this computer
    QString title = QStringLiteral("Clip");
    QString oid = QStringLiteral("CLIP0001");
    QString profileName = QStringLiteral("Profile A");
    QString codec = QStringLiteral("MPEG2");
    QString dropin;
    bool plugin = false;
    QString extraStatus = QStringLiteral("Idle");
};

// The text of the step's task file, as the main program writes one, going
// to the database folder `destFolder`.
inline QByteArray taskFileXml(const StepSpec &s, const QString &destFolder)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<TASK>\r\n";
    auto el = [&xml](const char *tag, const QString &v) {
        xml += QByteArray("<") + tag + ">" + v.toHtmlEscaped().toLatin1() + "</" + tag + ">\r\n";
    };
    el("IDENTIFIER", s.identifier);
    el("ISSUER", s.issuer.isEmpty() ? globalSettings().hostName() : s.issuer);
    el("TYPE", s.type);
    if (!s.dropin.isEmpty())
        el("DROPIN_FOLDER", s.dropin);
    if (s.plugin)
        el("TASK_CREATED_BY_PLUGIN", QStringLiteral("1"));
    el("EXTRA_STATUS", s.extraStatus);
    el("TASK_PRIORITY", QStringLiteral("Normal"));
    xml += "<DESTINATION>\r\n";
    el("DEST_FOLDER", destFolder);
    el("DEST_FOLDER_IS_NOT_DB", QStringLiteral("0"));
    el("TITLE", s.title);
    el("UUID", s.uuid);
    el("OID", s.oid);
    xml += "</DESTINATION>\r\n<PROFILE_V2>\r\n";
    el("NAME", s.profileName);
    xml += "<ENCODING_PREF>\r\n";
    el("VIDEO_CODEC", s.codec);
    xml += "</ENCODING_PREF>\r\n</PROFILE_V2>\r\n";
    if (s.type.contains(QLatin1String("ransfer")))
        xml += "<TRANSFER>\r\n<IP>10.1.2.3</IP>\r\n</TRANSFER>\r\n";
    xml += "</TASK>\r\n<!-- Generated with Tavrel version 5.2.11 (xml task version 2.0) -->\r\n";
    return xml;
}

class TaskListFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = profile.path() + QStringLiteral("/db/");
        tasksFolder = profile.path() + QStringLiteral("/tasks");
        globalSettings().initDefaults();
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("_Reports/Conversion")));
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("_Logs")));
        ASSERT_TRUE(QDir().mkpath(tasksFolder));
        // Named as a known database rather than loaded as the configured one:
        // a settings load costs a second per test.
        CTask::setKnownDatabaseFolders({ db });
        list = std::make_unique<CTaskManager>(nullptr, CTaskManager::Program::Main);
    }
    void TearDown() override
    {
        list.reset();
        CTask::setKnownDatabaseFolders({});
    }

    // Writes the step's task file and adds it to the list; returns its path.
    QString addStep(const StepSpec &s)
    {
        const QString path = tasksFolder + QStringLiteral("/[%1]%2.xml").arg(s.codec).arg(++m_count);
        EXPECT_TRUE(writeAll(path, taskFileXml(s, db)));
        EXPECT_TRUE(list->loadTaskFile(path)) << path.toStdString();
        return path;
    }

    CTask *step(const QString &path) const { return list->findTask(path); }
    CFullTask *job(const QString &path) const { return list->fullTaskOfTask(step(path)); }

    // The EXTRA_STATUS text of a task file as it is on disk.
    static QString commandInFile(const QString &path)
    {
        QFile f(path);
        QDomDocument doc;
        if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f))
            return QStringLiteral("<unreadable>");
        return doc.documentElement().firstChildElement(QStringLiteral("EXTRA_STATUS")).text();
    }

    ScopedUserProfile profile;
    QString db;
    QString tasksFolder;
    std::unique_ptr<CTaskManager> list;

private:
    int m_count = 0;
};

} // namespace tavrel::test
