// The status display: the tray's state over task lists (which tasks count,
// which state wins), its balloons, and the report window of a worker mode
// following its job, with a plug-in's cancel request.

#include "tasklist_fixture.h"

#include "settings/report.h"

#include <QLabel>
#include <QProgressBar>

namespace traystatus_test_unit {

using namespace tavrel::test;

namespace {

// Passed with every update in this file, so updates for different jobs differ by their identifier,
// not by this value.
const QString kUuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-0123456789ab");

// The case table fills this struct by position, as in { "1", "Failed", "Import", codec, "", true
// }. Reordering the members would silently change what those rows mean.
struct Step {
    QString id {};
    QString status {}; // of the entry for a first step, else of the step
    QString type = QStringLiteral("Import");
    QString codec = QStringLiteral("MPEG2 FOR DCINEMA");
    QString issuer {};
    bool plugin = false;
};

class TrayStatus : public TaskListShellTest {
protected:
    void SetUp() override
    {
        TaskListShellTest::SetUp();
        // The type file must be there before trayWindow loads the database, because the type
        // decides which codecs' tasks count for the tray.
        writeType(database, QStringLiteral("DCP/PLX"));
    }
    void TearDown() override
    {
        // The setting is global and the last row of the state table leaves it on; without this
        // reset it would carry over into later tests.
        globalSettings().setDisplayOnlyTasksForCurrentUser(false);
        TaskListShellTest::TearDown();
    }
    void writeType(const QString &folder, const QString &type)
    {
        CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(writer.writeDbTypeXml(folder + QStringLiteral("/DB_type.xml"), type, -1));
    }
    // Returns a window with its tray set up and the fixture's database loaded; the caller owns it.
    // The type is checked with EXPECT because a fatal ASSERT cannot be used in a function that
    // returns a value.
    std::unique_ptr<TestWindow> trayWindow()
    {
        auto w = std::make_unique<TestWindow>(0, true);
        w->createTrayActions();
        w->createTrayIcon();
        w->dbManager().load(database, nullptr, nullptr, false);
        EXPECT_EQ(w->dbManager().dbType(), QStringLiteral("DCP/PLX"));
        return w;
    }
    // Writes the steps (in order; steps of one id form one entry), loads
    // them and sets their statuses in memory.
    void fill(TestWindow &w, const std::vector<Step> &steps)
    {
        // The table calls fill once per row on the same folder, so files left from the previous
        // row would be loaded again as extra tasks.
        for (const QString &name : QDir(tasks).entryList(QDir::Files))
            QFile::remove(tasks + u'/' + name);
        // Kept in the order of steps, so paths[i] is the file of steps[i] when the tasks are
        // looked up after loading.
        QStringList paths;
        for (const Step &s : steps)
            paths << writeStep({ .identifier = s.id, .type = s.type, .issuer = s.issuer, .codec = s.codec,
                .plugin = s.plugin });
        // The statuses can be set only after this call, which creates the task objects they are
        // stored in.
        load(w);
        QSet<QString> seen;
        for (size_t i = 0; i < steps.size(); ++i) {
            CTask *t = w.taskManager().findTask(paths[int(i)]);
            ASSERT_NE(t, nullptr);
            // The first step of an id sets the status of the whole entry, later ones only their
            // own. With { "1", "Running" } and { "1", "Failed", "Transfer" }, the entry is
            // Running, its second step is Failed, and the first step's own status stays as loaded.
            if (!seen.contains(steps[i].id)) {
                seen.insert(steps[i].id);
                entry(w, steps[i].id)->status = steps[i].status;
            } else {
                t->status = steps[i].status;
            }
        }
    }
    static bool showsPicture(const QSystemTrayIcon *icon, const char *resource)
    {
        // QIcon has no equality operator, so both icons are rendered at the same size and their
        // pixels compared.
        return icon->icon().pixmap(32).toImage() == QIcon(QLatin1String(resource)).pixmap(32).toImage();
    }
};

// Failed wins over running, running over a warning, and a warning over success. A trailing blank
// makes the warning: "Done " is done with warnings, "Done" is plain success.
TEST_F(TrayStatus, StateOverTaskLists)
{
    // These pointers are shared by the table and the balloon check, which compares c.picture with
    // failed by address. A row has to use the variable; a repeated literal need not have the same
    // address.
    const char *failed = ":/images/tavrel_TaskFailed.png";
    const char *running = ":/images/tavrel_TaskRunning.png";
    const char *warning = ":/images/tavrel_Warning.png";
    const char *success = ":/images/tavrel_TaskSuccess.png";
    const QString vestaline = QStringLiteral("MPEG2 FOR VESTALINE");
    struct Case {
        const char *name;
        std::vector<Step> steps;
        bool onlyThisHost;
        const char *picture;
        QString text;
    } cases[] = {
        { "empty list", {}, false, success, "NO MESSAGE" },
        { "pending", { { "1", "Pending" } }, false, success, "NO MESSAGE" },
        { "running", { { "1", "Running" }, { "2", "Pending" } }, false, running, "Task in progress" },
        { "failed among running", { { "1", "Running" }, { "2", "Failed" }, { "3", "Running" } }, false, failed,
            "One or more tasks have failed" },
        { "done with warnings", { { "1", "Done " } }, false, warning, "Waiting for new tasks to process" },
        { "warning under running", { { "1", "Done " }, { "2", "Running" } }, false, running, "Task in progress" },
        { "plug-in task not counted", { { "1", "Failed", "Import", "MPEG2 FOR DCINEMA", "", true } }, false,
            success, "NO MESSAGE" },
        { "other database's profile not counted", { { "1", "Failed", "Import", vestaline } }, false, success,
            "NO MESSAGE" },
        { "export counted whatever its profile", { { "1", "Failed", "CPL", vestaline } }, false, failed,
            "One or more tasks have failed" },
        { "failed transfer step", { { "1", "Running", "Import" }, { "1", "Failed", "Transfer" } }, false, failed,
            "One or more tasks have failed" },
        { "failed import step counts only as the entry",
            { { "1", "Done" }, { "1", "Failed", "Import" } }, false, success, "NO MESSAGE" },
        { "other host's failure, all hosts shown", { { "1", "Failed", "Import", "MPEG2 FOR DCINEMA", "otherhost" } },
            false, failed, "One or more tasks have failed" },
        { "other host's failure, this host only", { { "1", "Failed", "Import", "MPEG2 FOR DCINEMA", "otherhost" } },
            true, success, "NO MESSAGE" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        globalSettings().setDisplayOnlyTasksForCurrentUser(c.onlyThisHost);
        // Each row gets a new window, so no earlier state can suppress its balloon and the list of
        // balloons starts empty.
        auto w = trayWindow();
        fill(*w, c.steps);
        w->updateTrayStatus();
        EXPECT_EQ(w->trayMessage(), c.text);
        EXPECT_TRUE(showsPicture(w->trayIcon(), c.picture));
        // "NO MESSAGE" is a real value of trayMessage, but it is never displayed: the tooltip
        // stays empty and no balloon appears.
        if (c.text == QLatin1String("NO MESSAGE")) {
            EXPECT_TRUE(w->trayIcon()->toolTip().isEmpty());
            EXPECT_TRUE(w->balloons.empty());
        } else {
            EXPECT_EQ(w->trayIcon()->toolTip(), c.text);
            ASSERT_EQ(w->balloons.size(), 1u);
            EXPECT_EQ(w->balloons[0].first, c.text);
            // Only a failure is critical; a warning differs from running by its picture, not by
            // the balloon's icon.
            EXPECT_EQ(w->balloons[0].second,
                c.picture == failed ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
        }
    }
}

TEST_F(TrayStatus, BalloonsFollowChangesOnly)
{
    auto w = trayWindow();
    fill(*w, { { "1", "Running" } });
    w->updateTrayStatus();
    w->updateTrayStatus(); // the same state again: nothing new
    entry(*w, QStringLiteral("1"))->status = QStringLiteral("Done");
    w->updateTrayStatus();
    // Three updates give two balloons: Running announces itself, its repetition is silent, and the
    // change to Done announces the second text.
    ASSERT_EQ(w->balloons.size(), 2u);
    EXPECT_EQ(w->balloons[0].first, QStringLiteral("Task in progress"));
    EXPECT_EQ(w->balloons[1].first, QStringLiteral("Waiting for new tasks to process"));
    EXPECT_TRUE(showsPicture(w->trayIcon(), ":/images/tavrel_TaskSuccess.png"));
    // A warning now has the same text: neither picture nor balloon changes.
    entry(*w, QStringLiteral("1"))->status = QStringLiteral("Done ");
    w->updateTrayStatus();
    EXPECT_EQ(w->balloons.size(), 2u);
    EXPECT_TRUE(showsPicture(w->trayIcon(), ":/images/tavrel_TaskSuccess.png"));
    // Success after success falls silent.
    entry(*w, QStringLiteral("1"))->status = QStringLiteral("Done");
    w->updateTrayStatus();
    EXPECT_EQ(w->trayMessage(), QStringLiteral("NO MESSAGE"));
    EXPECT_TRUE(w->trayIcon()->toolTip().isEmpty());
    EXPECT_EQ(w->balloons.size(), 2u);
}

TEST_F(TrayStatus, WithoutTrayNothingIsTouched)
{
    TestWindow w(0);
    fill(w, { { "1", "Failed" } });
    w.updateTrayStatus();
    // The text stays empty instead of becoming "NO MESSAGE", which shows that a window without a
    // tray does not even store a result, although the list holds a failed task.
    EXPECT_TRUE(w.trayMessage().isEmpty());
    EXPECT_TRUE(w.balloons.empty());
}

TEST_F(TrayStatus, ReportWindowFollowsItsJob)
{
    TestWindow w(1);
    fill(w, { { "7", "Pending" } });
    CFullTask *ft = entry(w, QStringLiteral("7"));
    ASSERT_NE(ft, nullptr);
    ASSERT_NE(ft->report, nullptr);
    // The report is filled with the same values that the update below passes, so the window shows
    // one consistent state whichever of the two sources it reads.
    ft->report->writeStatus(QStringLiteral("Encoding..."), QStringLiteral("45 %"), QStringLiteral("00:01:10"),
        QStringLiteral("Running"));
    ft->report->readLastStatus(true); // as the task list's status job does
    // Identifies the list as loaded now. Updates carry it, which lets the window drop one that was
    // sent for a list since replaced.
    const int id = w.taskManager().taskListId();
    w.myon_updated_fulltask(QStringLiteral("7"), kUuid, QStringLiteral("Running"), QStringLiteral("45 %"),
        QStringLiteral("Encoding..."), QStringLiteral("00:01:10"), id);
    EXPECT_EQ(w.findChild<QLabel *>(QStringLiteral("tlReport"))->text(), QStringLiteral("Encoding..."));
    EXPECT_EQ(w.findChild<QLabel *>(QStringLiteral("leStatus"))->text(), QStringLiteral("Running"));
    // The number is taken out of the text "45 %".
    EXPECT_EQ(w.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 45);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Velmora plugin - Remaining time : 00:01:10"));
    EXPECT_EQ(ft->status, QStringLiteral("Running"));
    EXPECT_EQ(ft->progress, QStringLiteral("45 %"));

    // A progress that is no number, and an update from before a reload.
    w.myon_updated_fulltask(QStringLiteral("7"), kUuid, QStringLiteral("Running"), QStringLiteral("n/a"),
        QStringLiteral("Muxing"), QStringLiteral("00:00:05"), id);
    // "n/a" cannot be read as a number, so the bar falls back to 0 instead of keeping the earlier
    // 45.
    EXPECT_EQ(w.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 0);
    load(w);
    // Sent with the id taken before the reload. Its status, progress and text all differ from what
    // is displayed, so accepting any of them would show up in the checks below.
    w.myon_updated_fulltask(QStringLiteral("7"), kUuid, QStringLiteral("Failed"), QStringLiteral("99 %"),
        QStringLiteral("stale"), QStringLiteral(" "), id);
    EXPECT_EQ(w.findChild<QLabel *>(QStringLiteral("tlReport"))->text(), QStringLiteral("Muxing"));
    EXPECT_EQ(ft->status, QStringLiteral("Running"));
}

TEST_F(TrayStatus, PluginCancelRequestSetsTheWorkerFlagOnce)
{
    for (const QString &name : QDir(tasks).entryList(QDir::Files))
        QFile::remove(tasks + u'/' + name);
    // Both jobs ask for cancelling, so when the update for "9" is ignored below, the reason can
    // only be that the worker is handling "8".
    writeStep({ .identifier = QStringLiteral("8"), .plugin = true, .extraStatus = QStringLiteral("CancelTask") });
    writeStep({ .identifier = QStringLiteral("9"), .plugin = true, .extraStatus = QStringLiteral("CancelTask") });
    TestWindow w(1);
    load(w);
    CFullTask *ft = entry(w, QStringLiteral("8"));
    ASSERT_NE(ft, nullptr);
    ASSERT_EQ(ft->taskAt(0)->extraStatus, QStringLiteral("CancelTask"));
    auto convertRec = std::make_shared<WorkerRecord>();
    auto dubRec = std::make_shared<WorkerRecord>();
    auto *convert = new TestWorker(convertRec);
    convert->viaConverter = true;
    convert->setFullTask(ft);
    // Deleted before the pointer is overwritten, as nothing else here would still refer to that
    // worker.
    delete w.m_pConvertThread; // the window's own
    w.m_pConvertThread = convert;
    const int id = w.taskManager().taskListId();
    // Only the identifier varies, and the status passed is plain Running: the cancel request comes
    // from the loaded task's extraStatus, not from the update.
    auto update = [&](const char *identifier) {
        w.myon_updated_fulltask(QLatin1String(identifier), kUuid, QStringLiteral("Running"), QStringLiteral("1 %"),
            QString(), QString(), id);
    };

    update("8"); // the worker is idle: nothing
    EXPECT_FALSE(convert->commandCancelFlag);
    // From here on the worker counts as busy. That is the difference between the first update for
    // "8", which did nothing, and the later one, which sets the flag.
    convert->begin();
    update("9"); // another job's request
    EXPECT_FALSE(convert->commandCancelFlag);
    update("8"); // worker mode: no dubbing worker to touch
    EXPECT_TRUE(convert->commandCancelFlag);

    // With a dubbing worker beside it, the request reaches that one once.
    convert->commandCancelFlag = false;
    auto *dub = new TestWorker(dubRec);
    w.m_pAudioDubThread = dub;
    update("8");
    EXPECT_TRUE(convert->commandCancelFlag);
    EXPECT_TRUE(dub->cancelFlag);
    // This time only the dubbing worker's flag is cleared. The converter's flag is still set from
    // the previous update, so the repeated request goes no further and cancelFlag stays false.
    dub->cancelFlag = false;
    update("8");
    EXPECT_FALSE(dub->cancelFlag);
    // Only this worker was begun, so it is the one told to finish before the window goes out of
    // scope.
    convert->finish = true;
}

} // namespace

} // namespace traystatus_test_unit
