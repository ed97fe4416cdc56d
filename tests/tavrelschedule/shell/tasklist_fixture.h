#pragma once

// A task folder of small task files written by the test, loaded into the
// window's task list; the steps of one job share IDENTIFIER and UUID.

#include "shell_fixture.h"

#include "clipdb/dbmanager.h"
#include "settings/fileops.h"

namespace tavrel::test {

struct StepFile {
    QString identifier {};
    QString type = QStringLiteral("Import");
    QString issuer {}; // empty: this computer
    QString codec = QStringLiteral("MPEG2 FOR DCINEMA");
    bool plugin = false;
    QString extraStatus = QStringLiteral("Idle");
};

class TaskListShellTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        db = database;
        tasks = m_profile.path() + QStringLiteral("/tasks");
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("/_Reports/Conversion")));
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("/_Logs")));
        ASSERT_TRUE(QDir().mkpath(tasks));
        CTask::setKnownDatabaseFolders({ db + u'/' });
    }
    void TearDown() override
    {
        CTask::setKnownDatabaseFolders({});
        ShellTest::TearDown();
    }

    QString writeStep(const StepFile &s)
    {
        const QString path = tasks + QStringLiteral("/[MPEG2]%1.xml").arg(++m_count);
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<TASK>\r\n";
        auto el = [&xml](const char *tag, const QString &v) {
            xml += QByteArray("<") + tag + ">" + v.toHtmlEscaped().toLatin1() + "</" + tag + ">\r\n";
        };
        el("IDENTIFIER", s.identifier);
        el("ISSUER", s.issuer.isEmpty() ? globalSettings().hostName() : s.issuer);
        el("TYPE", s.type);
        if (s.plugin)
            el("TASK_CREATED_BY_PLUGIN", QStringLiteral("1"));
        el("EXTRA_STATUS", s.extraStatus);
        el("TASK_PRIORITY", QStringLiteral("Normal"));
        xml += "<DESTINATION>\r\n";
        el("DEST_FOLDER", db + u'/');
        el("DEST_FOLDER_IS_NOT_DB", QStringLiteral("0"));
        el("TITLE", QStringLiteral("Clip ") + s.identifier);
        el("UUID", QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-0123456789ab"));
        el("OID", QStringLiteral("CLIP0001"));
        xml += "</DESTINATION>\r\n<PROFILE_V2>\r\n";
        el("NAME", QStringLiteral("Profile A"));
        xml += "<ENCODING_PREF>\r\n";
        el("VIDEO_CODEC", s.codec);
        xml += "</ENCODING_PREF>\r\n</PROFILE_V2>\r\n";
        if (s.type.contains(QLatin1String("ransfer")))
            xml += "<TRANSFER>\r\n<IP>10.1.2.3</IP>\r\n</TRANSFER>\r\n";
        xml += "</TASK>\r\n<!-- Generated with Tavrel version 5.2.11 (xml task version 2.0) -->\r\n";
        EXPECT_TRUE(writeAll(path, xml));
        return path;
    }

    void load(MainWindow &w)
    {
        QString folder = tasks;
        w.taskManager().loadTasks(folder);
    }
    // Opens a database of that type as the window's database.
    void openDatabase(MainWindow &w, const QString &type)
    {
        const QString folder = m_profile.path() + QStringLiteral("/open_") + QString(type).replace(u'/', u'_');
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(w.dbManager().writeDbTypeXml(folder + QStringLiteral("/DB_type.xml"), type, -1));
        w.dbManager().load(folder, nullptr, nullptr, false);
        ASSERT_EQ(w.dbManager().dbType(), type);
    }
    CFullTask *entry(MainWindow &w, const QString &identifier)
    {
        for (int i = 0; i < w.taskManager().fullTaskCount(); ++i)
            if (w.taskManager().fullTaskAt(i)->identifier == identifier)
                return w.taskManager().fullTaskAt(i);
        return nullptr;
    }

    QString db;
    QString tasks;

private:
    int m_count = 0;
};

} // namespace tavrel::test
