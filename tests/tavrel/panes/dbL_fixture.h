#pragma once

// The main window over a clip database made in the test, for the clip list,
// removal, export and merge: the context menu and the export and merge
// dialogs answer through scripts, task files go to the database's own task
// folder with pinned times and identifiers.

#include "dbA_fixture.h"

#include "dialogs/clip/dlgexport.h"
#include "dialogs/clip/dlgmerge.h"
#include "dialogs/clip/dlgmergeleftright.h"
#include "sources/jobmodel.h"
#include "sources/taskwriter.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QApplication>
#include <QDateTime>
#include <QUuid>

namespace dbL_test
{

class ListWindow : public dbA_test::DbWindow
{
public:
    QList<QPoint> menus;
    // What the export dialog returns: folder, then per export target and format.
    std::function<bool(DlgExport *)> exportAnswer;
    int exportRuns = 0;
    // Which row the left eye combo shows; -1 cancels.
    int leftEyeChoice = 0;
    int eyeRuns = 0;
    std::function<bool(DlgMerge *)> mergeAnswer;
    int mergeRuns = 0;
    QStringList eyeItems;
    bool eyeOkEnabled = false;
    int mergeDropFrame = -1;
    bool timersStoppedInDialog = true;

    bool allTimersRunning() const
    {
        for (QTimer *t : { eventTimer, deviceStatusTimer, connectionTimer })
            if (!t || !t->isActive())
                return false;
        return true;
    }

protected:
    void runDatabaseMenu(const QPoint &globalPos) override { menus << globalPos; }
    bool runExportDialog(DlgExport *dialog) override
    {
        ++exportRuns;
        noteTimers();
        return exportAnswer ? exportAnswer(dialog) : false;
    }
    bool runMergeLeftRightDialog(DlgMergeLeftRight *dialog) override
    {
        ++eyeRuns;
        noteTimers();
        eyeItems.clear();
        for (int i = 0; i < dialog->cbLeft->count(); ++i)
            eyeItems << dialog->cbLeft->itemText(i);
        eyeOkEnabled = dialog->pbOk->isEnabled();
        if (leftEyeChoice < 0)
            return false;
        dialog->cbLeft->setCurrentIndex(leftEyeChoice);
        dialog->cbRight->setCurrentIndex(1 - leftEyeChoice);
        return true;
    }
    bool runMergeDialog(DlgMerge *dialog) override
    {
        ++mergeRuns;
        mergeDropFrame = dialog->m_bDropFrame;
        return mergeAnswer ? mergeAnswer(dialog) : false;
    }

private:
    void noteTimers()
    {
        for (QTimer *t : { eventTimer, deviceStatusTimer, connectionTimer })
            timersStoppedInDialog = timersStoppedInDialog && t && !t->isActive();
    }
};

class ListPane : public dbA_test::DbPane
{
protected:
    void SetUp() override
    {
        DbPane::SetUp();
        window.reset();
        window = std::make_unique<ListWindow>();
        lw()->createTimers();
        lw()->change_timer_state(true);
        TaskWriterHooks hooks;
        hooks.now = [this] { return QDateTime(QDate(2026, 12, 17), QTime(10, 20, 30, 400 + ++m_ticks)); };
        hooks.newUuid = [this] { return QUuid(QStringLiteral("a0000000-0000-4000-8000-%1").arg(++m_uuids, 12, 10, QLatin1Char('0'))); };
        hooks.check = [](CMySource &) { return true; };
        setTaskWriterHooks(hooks);
    }

    void TearDown() override
    {
        setTaskWriterHooks({});
        CTask::setKnownDatabaseFolders({});
        DbPane::TearDown();
    }

    ListWindow *lw() const { return static_cast<ListWindow *>(window.get()); }

    // The settings point at the test's database: its task, report and log
    // folders beside the clip folders (made after the clips were counted).
    void useDatabaseFolders()
    {
        globalSettings().setValue(QStringLiteral("/settings/Database"), db + QLatin1Char('/'));
        globalSettings().load(false, false);
        ASSERT_TRUE(QDir().mkpath(globalSettings().tasksFolder()));
        for (const char *folder : { "/_Reports/Conversion", "/_Reports/Transfer", "/_Logs" })
            ASSERT_TRUE(QDir().mkpath(globalSettings().databaseFolder() + QLatin1String(folder)));
        CTask::setKnownDatabaseFolders({ db + QLatin1Char('/') });
    }

    // A clip with a video format of its own; the fixture's own fields as
    // addClip sets them.
    QString addFormattedClip(const QString &title, const char *enc, int uuidStart, const QString &oid,
        const std::function<void(KrvMedia &)> &format, bool withAudio = false,
        const QString &category = QStringLiteral("feature"))
    {
        myCDB c;
        c.m_category = category;
        c.m_featureTitle = QStringLiteral("Undefined");
        c.m_entry.m_oid = oid;
        format(c.m_entry.m_media);
        cdbtest::ClipSpec s;
        s.encType = QString::fromLatin1(enc);
        s.title = title;
        s.videoName = title + QStringLiteral(".m2v");
        s.withAudio = withAudio;
        s.extraFiles = QStringList { s.videoName };
        return cdbtest::makeClip(db, s, c, uuidStart);
    }

    // What the manager's thumbnail job does: every row enabled.
    void markThumbnailsRead()
    {
        for (myCDB *c : window->dbManager->clips()) {
            c->loadThumbnail();
            window->dbManager->refreshItem(c);
        }
    }

    // Selects the rows of these clips in the list, as a user does.
    void selectTitles(const QStringList &titles)
    {
        window->lwDb->clearSelection();
        for (const QString &t : titles) {
            myCDB *c = clipTitled(t);
            ASSERT_NE(c, nullptr) << t.toStdString();
            ASSERT_NE(c->m_treeItem, nullptr) << t.toStdString();
            c->m_treeItem->setSelected(true);
        }
    }

    QStringList taskFiles() const
    {
        return QDir(globalSettings().tasksFolder()).entryList({ QStringLiteral("*.xml") }, QDir::Files, QDir::Name);
    }

    // A task of the task list on this clip: an import, or a transfer of it
    // to a unit; statuses as given.
    CFullTask *addTaskOn(const myCDB *clip, bool transfer)
    {
        const QString mode = transfer ? QStringLiteral("-db_sendto") : QStringLiteral("-add");
        CMySource job(QString(), nullptr, 0, window->dbManager->dbType(), nullptr,
            transfer ? QStringLiteral("Transfer") : QStringLiteral("Import"), mode);
        auto *in = new CMyInputSource(QStringLiteral("/media/in/x.mov"), false, QString());
        in->baseFile = QStringLiteral("x");
        in->location = QStringLiteral("/media/in");
        job.addInput(in);
        job.title = clip->m_entry.m_media.title;
        job.destination.m_entry.m_uuid = clip->m_entry.m_uuid;
        job.destination.m_category = QStringLiteral("feature");
        job.destination.m_featureTitle = QStringLiteral("Undefined");
        QString id = QStringLiteral("TASK");
        job.setClipId(id);
        const QStringList units { QStringLiteral("10.9.0.1") };
        if (transfer)
            job.setSchedule(false, nullptr, &units);
        CTask *step = tavrel::test::writeAndLoadTask(*window, job);
        return step ? window->taskManager->fullTaskOfTask(step) : nullptr;
    }

    // The task file read back as the task list reads it.
    static std::unique_ptr<CTask> readBack(const QString &path)
    {
        auto task = std::make_unique<CTask>();
        EXPECT_TRUE(task->readTaskFile(path)) << path.toStdString() << ": " << task->errorText.toStdString();
        return task;
    }

    int m_ticks = 0;
    int m_uuids = 0;
};

} // namespace dbL_test
