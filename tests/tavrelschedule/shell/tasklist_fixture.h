/*
 * Turns StepFile descriptions into task XML files in a per-test folder, loads that folder into a
 * window's task manager and finds the resulting jobs by identifier. Files have to be written
 * before load is called, since load reads whatever the folder holds at that moment. The database
 * folder registered in SetUp is also the one written into each task file.
 */
#pragma once

// A task folder of small task files written by the test, loaded into the
// window's task list; the steps of one job share IDENTIFIER and UUID.

#include "shell_fixture.h"

#include "../../tasks/tasklist_testutil.h"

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
        // The known folders are static state of CTask, so they would outlive this test unless
        // emptied here.
        CTask::setKnownDatabaseFolders({});
        ShellTest::TearDown();
    }

    QString writeStep(const StepFile &s)
    {
        // The counter keeps names unique: two steps with the same identifier become [MPEG2]1.xml
        // and [MPEG2]2.xml instead of overwriting each other.
        const QString path = tasks + QStringLiteral("/[MPEG2]%1.xml").arg(++m_count);
        StepSpec spec;
        spec.identifier = s.identifier;
        spec.type = s.type;
        spec.issuer = s.issuer;
        spec.title = QStringLiteral("Clip ") + s.identifier;
        spec.codec = s.codec;
        spec.plugin = s.plugin;
        spec.extraStatus = s.extraStatus;
        EXPECT_TRUE(writeAll(path, taskFileXml(spec, db + u'/')));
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
        // A type such as DCP/PLX contains a slash, which would create a nested folder; it becomes
        // open_DCP_PLX.
        const QString folder = m_profile.path() + QStringLiteral("/open_") + QString(type).replace(u'/', u'_');
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(w.dbManager().writeDbTypeXml(folder + QStringLiteral("/DB_type.xml"), type, -1));
        w.dbManager().load(folder, nullptr, nullptr, false);
        ASSERT_EQ(w.dbManager().dbType(), type);
    }
    // Returns the first job with this identifier, or nullptr when none was loaded, so callers test
    // the result before using it.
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
