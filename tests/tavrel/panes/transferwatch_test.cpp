// The transfer watch over task files written by the task writer, with the
// statuses TavrelSchedule writes into their reports: which units are busy
// under which database, and how the pane follows the selected unit.

#include "panec_fixture.h"

#include "clipdb/dbmanager.h"
#include "settings/report.h"
#include "sources/jobmodel.h"
#include "sources/taskwriter.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace transferwatch_test_unit {

namespace
{

using namespace paneC_test;
using tavrel::sim::SimClip;
using tavrel::sim::UnitKind;

// Each test writes a job into a task folder of its own, stamps statuses into the reports and has
// the task manager read them back. It then lets checkEvents() decide which units are busy, either
// called directly or, in one test, fired by eventTimer. Watch supplies the two units and the
// helpers, which must run in order: writeJob() gives the step whose reports report() fills, and
// only then does the watch have something to judge. A table of cases covers the flags and clip
// lists; the remaining tests follow the pane's tabs, tree, selection and buttons.
const QString kZ4Address = QStringLiteral("10.9.0.2");
const QString kKorvelAddress = QStringLiteral("10.9.0.1");

class Watch : public PaneWindow
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines below already use m_profile and window.
        PaneWindow::SetUp();
        // The task files and reports of this test's own database.
        globalSettings().setValue(QStringLiteral("/settings/Database"), m_profile->path() + QStringLiteral("/db/"));
        globalSettings().load(false, false);
        // With a relative folder the task files would land under the working directory of the test
        // run, so the set-up stops here.
        ASSERT_TRUE(QDir::isAbsolutePath(globalSettings().tasksFolder()));
        TaskWriterHooks hooks;
        // This check answers true for whatever job it is handed, so the outcome of a case rests on
        // statuses, codec and address alone.
        hooks.check = [](CMySource &) { return true; };
        setTaskWriterHooks(hooks);
        CTaskManager *tasks = window->taskManager;
        // As the status job connects them: statuses reach the list.
        QObject::connect(tasks, &CTaskManager::updated_task, tasks, &CTaskManager::on_updated_task);
        // Steps and whole jobs report through separate signals. report() compares the status of
        // both, so both connections are needed.
        QObject::connect(tasks, &CTaskManager::updated_fulltask, tasks, &CTaskManager::on_updated_fulltask);
        ASSERT_TRUE(QDir().mkpath(globalSettings().tasksFolder()));
        // The reports and logs go into these folders below the database folder. mkpath() also
        // succeeds when a folder exists already.
        for (const char *reports : { "/_Reports/Conversion", "/_Reports/Transfer", "/_Logs" })
            ASSERT_TRUE(QDir().mkpath(globalSettings().databaseFolder() + QLatin1String(reports)));
        // No job here names the Korvel unit's address. Its busy flag can therefore change only
        // because the watch recomputes it, which the case table uses.
        korvel = addUnit(UnitKind::Korvel, 0, QStringLiteral("K1"), kKorvelAddress, false);
        z4 = addUnit(UnitKind::Z4, 3, QStringLiteral("Z1"), kZ4Address, false);
    }
    void TearDown() override
    {
        // The hooks are set through a free function and are not part of the fixture, so they would
        // outlive this test if they were not replaced by empty ones.
        setTaskWriterHooks({});
        PaneWindow::TearDown();
    }

    // A job as TavrelTransfer or the database pane writes it; the step of
    // the file written last.
    CTask *writeJob(const QString &type, const QString &mode, const QString &codec, const QString &source,
        const QStringList &units)
    {
        // The job is made as Z4_HD whatever database a case selects; the database under test is
        // set on dbManager separately.
        CMySource job(QString(), nullptr, 0, QStringLiteral("Z4_HD"), nullptr, type, mode);
        job.profile.m_videoCodec = codec;
        auto *in = new CMyInputSource(source, false, QString());
        QString title = QStringLiteral("Clip");
        if (source.contains(QLatin1String("tcp://"))) {
            QString id, error;
            EXPECT_TRUE(in->parseLocation(nullptr, title, id, error)) << error.toStdString();
        } else {
            in->baseFile = title;
            in->location = QStringLiteral("/media/in");
        }
        job.addInput(in);
        job.title = title;
        // The counter is raised first and padded to 12 digits, so the first job's uuid ends in
        // 000000000001 and its clip ID below is CLIP1. Further jobs of the same test would get
        // identifiers of their own.
        job.destination.m_entry.m_uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-%1").arg(++count, 12, 10, QLatin1Char('0'));
        job.destination.m_category = QStringLiteral("feature");
        job.destination.m_featureTitle = QStringLiteral("Undefined");
        job.destination.m_entry.m_media.validity = QStringLiteral("NA");
        QString clipId = QStringLiteral("CLIP%1").arg(count);
        job.setClipId(clipId);
        // The units are the addresses to send to; an import passes an empty list.
        job.setSchedule(false, nullptr, &units);
        CTask *step = tavrel::test::writeAndLoadTask(*window, job);
        return step;
    }

    // What TavrelSchedule writes into the reports, then read as the status
    // job reads it.
    void report(CTask *step, const QString &stepStatus, const QString &jobStatus)
    {
        // A failed ASSERT leaves only this helper. The calling test carries on with its next line.
        CFullTask *job = window->taskManager->fullTaskOfTask(step);
        ASSERT_NE(job, nullptr);
        // Only a transfer step has its own report written here. For an import stepStatus goes
        // unused and the cases leave it empty.
        if (step->isTransfer())
            step->report->writeStatus(QStringLiteral("Transferring"), QStringLiteral("10%"),
                QStringLiteral("00:01:00"), stepStatus);
        job->report->writeStatus(QStringLiteral("Converting"), QStringLiteral("10%"), QStringLiteral("00:01:00"),
            jobStatus);
        // The watch looks at the statuses held by the task manager, so the files must be read back
        // before checkEvents() is called.
        window->taskManager->refreshStatuses(true);
        // The comparison is exact, letter case included: "running" has to arrive unchanged, or the
        // lowerCaseRunning case would prove nothing.
        if (step->isTransfer()) {
            ASSERT_EQ(step->status, stepStatus);
        }
        ASSERT_EQ(job->status, jobStatus);
    }

    CDevice *korvel = nullptr;
    CDevice *z4 = nullptr;
    // Number of jobs written so far. It starts at 0 in each test, since the framework builds a new
    // fixture object for each.
    int count = 0;
};

// One row of the table: the job to write, the statuses to stamp on it and what the watch should
// make of them. The unit and stepStatus fields matter only for jobs that send.
struct WatchCase {
    const char *name;
    const char *database;
    const char *type;
    const char *codec;
    const char *source;
    const char *unit;
    const char *stepStatus;
    const char *jobStatus;
    // Expected return of checkEvents(). It also tells whether the busy flags were recomputed at
    // all.
    bool result;
    bool z4Busy;
};

// A separate class carries the parameter, so the plain TEST_F tests on Watch run once and not once
// per row.
class WatchCases : public Watch, public ::testing::WithParamInterface<WatchCase>
{
};

TEST_P(WatchCases, BusyFlagsFromTheTaskList)
{
    const WatchCase &c = GetParam();
    const bool sending = QLatin1String(c.type) != QLatin1String("Import");
    const QString mode = QLatin1String(c.type) == QLatin1String("Transfer") ? QStringLiteral("-db_sendto")
        : sending                                                          ? QStringLiteral("-add_and_sendto")
                                                                           : QStringLiteral("-add");
    CTask *step = writeJob(QLatin1String(c.type), mode, QLatin1String(c.codec), QLatin1String(c.source),
        sending ? QStringList { QLatin1String(c.unit) } : QStringList {});
    ASSERT_NE(step, nullptr);
    report(step, QLatin1String(c.stepStatus), QLatin1String(c.jobStatus));
    // The database is switched after the job has been written and read.
    window->dbManager->setDbType(QLatin1String(c.database));
    // One clip is put in the list so that emptying it can be seen.
    z4->clips.items.append(DeviceClip());
    // A flag left from an earlier run: recomputed only under a Z4 database.
    korvel->busy = true;

    EXPECT_EQ(window->checkEvents(), c.result);

    EXPECT_EQ(z4->busy, c.z4Busy);
    // With a Z4 database the stale flag is cleared, so a true result means false here. Under
    // Korvel or DCP/PLX the watch returns false and the flag stays true.
    EXPECT_EQ(korvel->busy, !c.result);
    // Only the unit a clip is read from loses its clip list.
    const bool readFrom = c.z4Busy && !sending;
    EXPECT_EQ(z4->clips.size(), readFrom ? 0 : 1);
}

// For jobs that send, the step's status counts: the first row is busy with its step Running and
// the job Done, while "pending" is not, though its job is Running. The Import rows go by the job's
// status and by the address in the source. The name of a row becomes part of the test name, so it
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Pane, WatchCases,
    ::testing::Values(
        WatchCase { "z4HdImportAndTransfer", "Z4_HD", "Import_and_transfer", "JPEG 2000", "/media/in/a.mov",
            "10.9.0.2", "Running", "Done", true, true },
        WatchCase { "z4UncompressedTransfer", "Z4_UNCOMPRESSED", "Transfer", "UNCOMP", "/media/in/a.mov", "10.9.0.2",
            "Running", "Done", true, true },
        WatchCase { "addressWithLeadingZeros", "Z4_HD", "Transfer", "UNCOMP", "/media/in/a.mov", "010.009.000.002",
            "Running", "Done", true, true },
        WatchCase { "korvelDatabase", "Korvel", "Import_and_transfer", "JPEG 2000", "/media/in/a.mov", "10.9.0.2",
            "Running", "Running", false, false },
        WatchCase { "cinemaDatabase", "DCP/PLX", "Transfer", "JPEG 2000", "/media/in/a.mov", "10.9.0.2", "Running",
            "Running", false, false },
        WatchCase { "pending", "Z4_HD", "Transfer", "JPEG 2000", "/media/in/a.mov", "10.9.0.2", "Pending", "Running",
            true, false },
        WatchCase { "done", "Z4_HD", "Transfer", "JPEG 2000", "/media/in/a.mov", "10.9.0.2", "Done", "Done", true,
            false },
        WatchCase { "lowerCaseRunning", "Z4_HD", "Transfer", "JPEG 2000", "/media/in/a.mov", "10.9.0.2", "running",
            "Done", true, false },
        WatchCase { "otherCodec", "Z4_HD", "Transfer", "JP2K FOR DCINEMA", "/media/in/a.mov", "10.9.0.2", "Running",
            "Done", true, false },
        WatchCase { "unknownUnit", "Z4_HD", "Transfer", "UNCOMP", "/media/in/a.mov", "10.9.9.9", "Running", "Done",
            true, false },
        // Read from a Z4 unit into the local database.
        WatchCase { "remoteSource", "Z4_HD", "Import", "JPEG 2000", "tcp://10.9.0.2[0,99]/CLIPA", "", "", "Running",
            true, true },
        WatchCase { "remoteSourceUncompressed", "Z4_UNCOMPRESSED", "Import", "UNCOMP", "tcp://10.9.0.2/CLIPA", "", "",
            "Running", true, true },
        WatchCase { "remoteSourcePending", "Z4_HD", "Import", "JPEG 2000", "tcp://10.9.0.2/CLIPA", "", "", "Pending",
            true, false },
        WatchCase { "remoteSourceOtherCodec", "Z4_HD", "Import", "MPEG2", "tcp://10.9.0.2/CLIPA", "", "", "Running",
            true, false },
        WatchCase { "localSourceRunning", "Z4_HD", "Import", "JPEG 2000", "/media/in/a.mov", "", "", "Running", true,
            false }),
    [](const ::testing::TestParamInfo<WatchCase> &info) { return std::string(info.param.name); });

// The selected unit: locked and emptied while its transfer runs, selected
// again by its address row when the transfer is over.
TEST_F(Watch, SelectedUnitLockedThenReselected)
{
    window->deviceManager.setCurrentDevice(z4);
    window->dbManager->setDbType(QStringLiteral("Z4_HD"));
    // The tree needs a row for the unit now, because the reselection at the end goes through that
    // row.
    window->deviceManager.fillTree(window->twDevice, QStringLiteral("Z4_HD"), false, false);
    // Starting on tab 1 makes the watch's move to tab 0 visible.
    window->tabClip->setCurrentIndex(1);
    CTask *step = writeJob(QStringLiteral("Import_and_transfer"), QStringLiteral("-add_and_sendto"),
        QStringLiteral("JPEG 2000"), QStringLiteral("/media/in/a.mov"), { kZ4Address });
    report(step, QStringLiteral("Running"), QStringLiteral("Running"));

    EXPECT_TRUE(window->checkEvents());
    EXPECT_TRUE(z4->busy);
    EXPECT_EQ(window->tabClip->currentIndex(), 0);

    // Still running: the pane is emptied again on every tick (back on the
    // clip tab) and nothing selects the unit.
    QSignalSpy clicks(window->twDevice, &QTreeWidget::itemClicked);
    {
        // Blocking the signals puts the tab back without running the handlers of a tab change. The
        // inner scope ends the block before the next tick.
        const QSignalBlocker quiet(window->tabClip);
        window->tabClip->setCurrentIndex(1);
    }
    // The row adds itself to the list through its parent argument.
    new QTreeWidgetItem(window->lwClipList, QStringList { QStringLiteral("CLIP1") });
    EXPECT_TRUE(window->checkEvents());
    EXPECT_EQ(window->tabClip->currentIndex(), 0);
    EXPECT_EQ(window->lwClipList->topLevelItemCount(), 0);
    EXPECT_EQ(clicks.count(), 0);

    // Over: the unit's address row is handled as a click on it.
    report(step, QStringLiteral("Done"), QStringLiteral("Done"));
    EXPECT_TRUE(window->checkEvents());
    EXPECT_FALSE(z4->busy);
    // This must be an ASSERT, since the next check reads the first recorded click.
    ASSERT_EQ(clicks.count(), 1);
    // The click (on the address row, which the tree rebuild has since
    // replaced) selected the unit again.
    EXPECT_EQ(clicks.at(0).at(1).toInt(), 0);
    EXPECT_EQ(window->deviceManager.currentDevice(), z4);
    // The row is taken from the unit, not from the item pointer the spy recorded, which belongs to
    // the replaced row.
    ASSERT_NE(z4->treeItem, nullptr);
    EXPECT_TRUE(z4->treeItem->isSelected());
    // A further tick adds no click: the reselection belongs to the change from busy to free.
    EXPECT_TRUE(window->checkEvents());
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(Watch, ReadingTheSelectedUnitDropsTheSelectedClip)
{
    window->deviceManager.setCurrentDevice(z4);
    window->dbManager->setDbType(QStringLiteral("Z4_HD"));
    DeviceClip clip;
    clip.name = QStringLiteral("CLIPA");
    z4->clips.items.append(clip);
    // The pointer leads into the unit's own list, so it is taken after the append, which may move
    // the items. Once the watch empties the list it would point at nothing, hence the check for
    // nullptr below.
    window->selectedDeviceClip = &z4->clips.items.first();
    CTask *step = writeJob(QStringLiteral("Import"), QStringLiteral("-add"), QStringLiteral("UNCOMP"),
        QStringLiteral("tcp://10.9.0.2/CLIPA"), {});
    report(step, QString(), QStringLiteral("Running"));

    EXPECT_TRUE(window->checkEvents());
    EXPECT_TRUE(z4->busy);
    EXPECT_EQ(z4->clips.size(), 0);
    EXPECT_EQ(window->selectedDeviceClip, nullptr);
}

// The 1500 ms timer drives the watch.
TEST_F(Watch, RunsOnTheEventTimer)
{
    window->dbManager->setDbType(QStringLiteral("Z4_UNCOMPRESSED"));
    CTask *step = writeJob(QStringLiteral("Transfer"), QStringLiteral("-db_sendto"), QStringLiteral("UNCOMP"),
        QStringLiteral("/media/in/a.mov"), { kZ4Address });
    report(step, QStringLiteral("Running"), QStringLiteral("Running"));
    window->createTimers();
    window->change_timer_state(true);
    // Only the watch's timer: the polls of the other two are not under test.
    window->connectionTimer->stop();
    window->deviceStatusTimer->stop();
    EXPECT_EQ(window->eventTimer->interval(), 1500);
    // qWaitFor() runs the event loop, so the timer can fire, and returns as soon as the unit is
    // busy. 4000 ms leaves room for two intervals of 1500 ms.
    EXPECT_TRUE(QTest::qWaitFor([this] { return z4->busy; }, 4000));
    window->change_timer_state(false);
}

TEST_F(Watch, PictureOfABusyUnit)
{
    window->deviceManager.setCurrentDevice(z4);
    window->dbManager->setDbType(QStringLiteral("Z4_HD"));
    CTask *step = writeJob(QStringLiteral("Import_and_transfer"), QStringLiteral("-add_and_sendto"),
        QStringLiteral("JPEG 2000"), QStringLiteral("/media/in/a.mov"), { kZ4Address });
    report(step, QStringLiteral("Running"), QStringLiteral("Running"));
    window->resize(1100, 760);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->checkEvents());
    // The tree as the rebuild after the change shows it.
    window->twDevice->clear();
    window->deviceManager.fillTree(window->twDevice, QStringLiteral("Z4_HD"), false, false);
    window->twDevice->expandAll();
    window->updateUiState();
    QTest::qWait(50);
    EXPECT_EQ(window->tabClip->currentIndex(), 0);
    EXPECT_FALSE(window->pbPlay->isEnabled());
    // Without this variable, or with an empty one, no picture is saved and only the checks above
    // count. The folder is created first because saving a pixmap does not create it.
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
        EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(folder) + "/panes_busy_z4_unit_watch.png"));
    }
}

} // namespace

} // namespace transferwatch_test_unit
