#pragma once

// The main window over a task folder of small task files written by the
// test, with the job and step reports a worker would have written; the task
// menu and the log opener are recorded in place of the desktop's.

#include "../shell/window_testutil.h"
#include "gui/prompt_testutil.h"

#include "settings/report.h"
#include "settings/settings.h"
#include "shell/mainwindow.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QDomDocument>
#include <QFile>
#include <QPoint>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace taskpane_test {

// One step of a job: the steps of a job share its identifier and UUID.
struct TpStep
{
    QString id = QStringLiteral("20261217010000000");
    QString uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-000000000001");
    QString type = QStringLiteral("Import");
    QString issuer {}; // empty: this computer
    QString priority = QStringLiteral("Normal");
    QString title = QStringLiteral("Clip");
    QString jobStatus {};  // the job's report; empty: none written (Pending)
    QString stepStatus {}; // a transfer step's own report; empty: none
};

// The task file of a step, going to the database folder `db`. Transfer
// steps address the local machine only.
inline QByteArray tpTaskXml(const TpStep &s, const QString &db)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<TASK>\r\n";
    auto el = [&xml](const char *tag, const QString &v) {
        xml += QByteArray("<") + tag + ">" + v.toHtmlEscaped().toLatin1() + "</" + tag + ">\r\n";
    };
    el("IDENTIFIER", s.id);
    el("ISSUER", s.issuer.isEmpty() ? globalSettings().hostName() : s.issuer);
    el("TYPE", s.type);
    el("EXTRA_STATUS", QStringLiteral("Idle"));
    el("TASK_PRIORITY", s.priority);
    xml += "<DESTINATION>\r\n";
    el("DEST_FOLDER", db);
    el("DEST_FOLDER_IS_NOT_DB", QStringLiteral("0"));
    el("TITLE", s.title);
    el("UUID", s.uuid);
    el("OID", QStringLiteral("CLIP0001"));
    xml += "</DESTINATION>\r\n<PROFILE_V2>\r\n";
    el("NAME", QStringLiteral("Profile A"));
    xml += "<ENCODING_PREF>\r\n";
    el("VIDEO_CODEC", QStringLiteral("MPEG2"));
    xml += "</ENCODING_PREF>\r\n</PROFILE_V2>\r\n";
    if (s.type.contains(QLatin1String("ransfer")))
        xml += "<TRANSFER>\r\n<IP>127.0.0.1</IP>\r\n</TRANSFER>\r\n";
    xml += "</TASK>\r\n<!-- Generated with Tavrel version 5.2.11 (xml task version 2.0) -->\r\n";
    return xml;
}

// The window with its modal parts recorded.
class TpWindow : public MainWindow
{
public:
    using MainWindow::createTimers;

    void runTaskMenu(const QPoint &globalPos) override { menus.push_back(globalPos); }
    void openTaskLogUrl(const QUrl &url, std::function<void()> failed) override
    {
        opened.push_back(url);
        if (realDesktop)
            MainWindow::openTaskLogUrl(url, std::move(failed));
        else if (!desktopOpens)
            failed();
    }

    // False: the desktop has no program for the file.
    bool desktopOpens = true;
    // True: the window's own way to the desktop.
    bool realDesktop = false;
    std::vector<QPoint> menus;
    std::vector<QUrl> opened;
};

// Writes task files and reports into a database folder's "_Tasks" and
// "_Reports" folders and has the window's task list load them.
class TpTasks
{
public:
    // `db`: the database folder, without a trailing slash.
    void setDatabase(const QString &db)
    {
        m_db = db;
        for (const char *sub : { "_Tasks", "_Reports/Conversion", "_Reports/Transfer", "_Logs" })
            QDir().mkpath(db + QLatin1String(sub));
    }
    QString db() const { return m_db; }
    QString tasksFolder() const { return m_db + QStringLiteral("_Tasks"); }
    QString jobReport(const TpStep &s) const
    {
        return QStringLiteral("%1_Reports/Conversion/%2-%3.rep").arg(m_db, s.id, s.uuid);
    }
    QString stepReport(const TpStep &s) const
    {
        return QStringLiteral("%1_Reports/Transfer/%2-%3-127.0.0.1.rep").arg(m_db, s.id, s.uuid);
    }
    QString jobLog(const TpStep &s) const { return QStringLiteral("%1_Logs/%2-%3.txt").arg(m_db, s.id, s.uuid); }

    // Writes the reports and the task file; the task file's path.
    QString write(const TpStep &s, const QString &name)
    {
        if (!s.jobStatus.isEmpty())
            CReport(jobReport(s), false).writeStatus(QStringLiteral("Report"), QStringLiteral("100 %"),
                QStringLiteral(" "), s.jobStatus);
        if (!s.stepStatus.isEmpty())
            CReport(stepReport(s), false).writeStatus(QStringLiteral("Report"), QStringLiteral("100 %"),
                QStringLiteral(" "), s.stepStatus);
        const QString path = tasksFolder() + QLatin1Char('/') + name;
        EXPECT_TRUE(tavrel::test::writeAll(path, tpTaskXml(s, m_db)));
        return path;
    }

    // The EXTRA_STATUS and TASK_PRIORITY of a task file as it is on disk.
    static QString element(const QString &path, const char *tag)
    {
        QFile f(path);
        QDomDocument doc;
        if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f))
            return QStringLiteral("<unreadable>");
        return doc.documentElement().firstChildElement(QLatin1String(tag)).text();
    }

private:
    QString m_db;
};

// A window in a fresh work root whose database folder holds the task files.
class TaskPaneTest : public ::testing::Test, public TpTasks
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        const QString db = m_profile->path() + QStringLiteral("/DB");
        globalSettings().setValue(QStringLiteral("/settings/Database"), db);
        ASSERT_TRUE(globalSettings().load(false, true));
        ASSERT_EQ(globalSettings().databaseFolder(), db);
        setDatabase(db);
        window = tavrel::test::makeWindowWithValidConnections<TpWindow>();
    }
    void TearDown() override
    {
        window.reset();
        m_profile.reset();
    }

    // Writes the step and reloads the list the way Refresh does.
    QString add(const TpStep &s, const QString &name)
    {
        const QString path = write(s, name);
        window->on_pbRefreshTaskList_clicked();
        return path;
    }
    CTask *step(const QString &path) const { return window->taskManager->findTask(path); }
    CFullTask *job(const QString &path) const { return window->taskManager->fullTaskOfTask(step(path)); }

    // A failed job with a log in the logs folder, selected; `file` receives
    // the log's path.
    void selectJobWithLog(QString &file)
    {
        const TpStep s { .jobStatus = QStringLiteral("Failed") };
        const QString path = add(s, QStringLiteral("job.xml"));
        ASSERT_NE(job(path), nullptr);
        window->lvTask->setCurrentItem(job(path)->treeItem);
        ASSERT_TRUE(tavrel::test::writeAll(jobLog(s), "log line\n"));
        delete job(path)->log;
        job(path)->log = new CReport(jobLog(s), false);
        file = QFileInfo(jobLog(s)).canonicalFilePath();
    }

    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<TpWindow> window;
};

} // namespace taskpane_test
