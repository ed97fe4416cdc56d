// The task list: grouping of task files into jobs, their order, pruning of
// vanished files (and of nothing that is being replaced), report paths, the
// tree rows, the TavrelSchedule refresh variant, the check of other hosts'
// tasks and which task fits which database type.

#include "taskmanager_fixture.h"

#include <QPointer>
#include <QSignalSpy>
#include <QSplashScreen>
#include <QThread>
#include <QTreeWidget>

#include <cstdio>
#include <unistd.h>

namespace taskmanager_test_unit {

using namespace tavrel::test;

namespace {

// Grouping, order and pruning are the same in every program.
class TaskListByProgram : public TaskListTest, public ::testing::WithParamInterface<CTaskManager::Program> {};

} // namespace

// A job is keyed by identifier and uuid together. Files a.xml and b.xml share both and become two
// steps of one entry, while c.xml shares the identifier alone and opens a second entry, so three
// files give two entries. The lookup fullTaskOfTask is looser: for the step of a.xml, which sits
// in entry 1, it yields entry 0, because that job carries the same identifier and is met first.
TEST_P(TaskListByProgram, StepsOfOneJobFormOneEntry)
{
    // With no tree given, the manager keeps its list without rows, so grouping is tested here
    // apart from any display.
    CTaskManager m(nullptr, GetParam());
    // Time-stamp identifiers: the step read later goes first.
    ASSERT_TRUE(m.loadTaskFile(write("a.xml", { .id = "20260101120000100", .uuid = uuid(1) })));
    ASSERT_TRUE(m.loadTaskFile(write("b.xml", { .id = "20260101120000100", .uuid = uuid(1), .type = "Transfer" })));
    // The same identifier with another clip is another job.
    ASSERT_TRUE(m.loadTaskFile(write("c.xml", { .id = "20260101120000100", .uuid = uuid(2) })));
    // An entry with an equal identifier goes before the ones listed.
    ASSERT_EQ(m.fullTaskCount(), 2);
    // File c.xml was read last, yet its entry stands at index 0: among equal time stamps a new
    // entry is put in front, which moves the job of a.xml and b.xml to index 1.
    EXPECT_EQ(m.fullTaskAt(0)->uuid, uuid(2));
    CFullTask *ft = m.fullTaskAt(1);
    EXPECT_EQ(ft->uuid, uuid(1));
    ASSERT_EQ(ft->taskCount(), 2);
    EXPECT_EQ(ft->taskAt(0)->taskFilePath, path("b.xml"));
    EXPECT_EQ(ft->taskAt(1)->taskFilePath, path("a.xml"));
    // Both accessors answer an index outside the list with null, one past the end as well as a
    // negative one, so a caller may probe with them but must check the result.
    EXPECT_EQ(ft->taskAt(2), nullptr);
    EXPECT_EQ(ft->taskAt(-1), nullptr);
    EXPECT_EQ(m.fullTaskAt(2), nullptr);
    EXPECT_EQ(m.fullTaskAt(-1), nullptr);
    // A listed path is not read again.
    EXPECT_FALSE(m.loadTaskFile(path("a.xml")));
    // The refused second read of a.xml has left the list as it was: c.xml is still found by its
    // path and is still the first step of entry 0.
    EXPECT_EQ(m.findTask(path("c.xml")), m.fullTaskAt(0)->taskAt(0));
    // By identifier alone: the first entry that carries it.
    EXPECT_EQ(m.fullTaskOfTask(m.findTask(path("a.xml"))), m.fullTaskAt(0));

    // Identifiers that are not time stamps keep the reading order.
    ASSERT_TRUE(m.loadTaskFile(write("d.xml", { .id = "job-7", .uuid = uuid(3) })));
    // Same identifier and uuid as d.xml, so this adds a step to that job. As "job-7" is no time
    // stamp, the step goes to the end and not to the front.
    ASSERT_TRUE(m.loadTaskFile(write("e.xml", { .id = "job-7", .uuid = uuid(3), .type = "Transfer" })));
    // Index 2, because an entry without a time stamp is appended behind the two stamped ones.
    CFullTask *dashed = m.fullTaskAt(2);
    ASSERT_EQ(dashed->taskCount(), 2);
    EXPECT_EQ(dashed->taskAt(0)->taskFilePath, path("d.xml"));
    EXPECT_EQ(dashed->taskAt(1)->taskFilePath, path("e.xml"));
}

// Traced through the five reads, the list grows as 300; 300, job-1; 100, 300, job-1; 100, 200,
// 300, job-1; and last job-0 at the end. A time stamp is thus inserted at its sorted place even
// when entries without one are already listed.
TEST_P(TaskListByProgram, EntriesAreOrderedByIdentifier)
{
    CTaskManager m(nullptr, GetParam());
    // Chosen so that neither group is read in sorted order. The input has job-1 before job-0, and
    // the list must keep it that way, which tells appending from sorting by text.
    const char *ids[] = { "20260101120000300", "job-1", "20260101120000100", "20260101120000200", "job-0" };
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(m.loadTaskFile(write(QStringLiteral("%1.xml").arg(i), { .id = ids[i], .uuid = uuid(i) })));
    // Time stamps in order wherever they were read; the others appended as
    // they came.
    const char *expected[] = { "20260101120000100", "20260101120000200", "20260101120000300", "job-1", "job-0" };
    ASSERT_EQ(m.fullTaskCount(), 5);
    // The index is streamed into the failure message, since the compared values alone would not
    // tell which position is wrong.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(m.fullTaskAt(i)->identifier, QLatin1String(expected[i])) << i;
}

// The return value of loadTasks says whether the list of entries changed: true for the first load,
// false for the repeat, true again when a new folder empties the list. The counter taskListId is a
// different signal, as it moves on with a load that changed nothing.
TEST_P(TaskListByProgram, LoadingTheSameFolderAgainChangesNothing)
{
    write("a.xml", { .id = "20260101120000100", .uuid = uuid(1) });
    write("b.xml", { .id = "20260101120000200", .uuid = uuid(2) });
    // Lies in the same folder without the .xml ending. The count of 2 after loading shows that it
    // is passed over.
    write("notes.txt", {});
    CTaskManager m(nullptr, GetParam());
    // Empty on entry; loadTasks fills it in with the folder it has read. The argument therefore
    // works both ways, and the test clears it before asking again.
    QString folder;
    EXPECT_TRUE(m.loadTasks(folder));
    EXPECT_EQ(folder, tasks);
    EXPECT_EQ(m.taskFolder(), tasks);
    EXPECT_EQ(m.fullTaskCount(), 2);
    // Taken between the two loads, so that the step of exactly one can be put down to the repeated
    // load.
    const int id = m.taskListId();
    folder.clear();
    EXPECT_FALSE(m.loadTasks(folder));
    EXPECT_EQ(m.taskListId(), id + 1);
    EXPECT_EQ(m.fullTaskCount(), 2);

    // Another folder: the list is cleared first.
    const QString other = db + "_Other";
    // The new folder holds no task files, so anything still listed after the next load could only
    // be left over from the old folder.
    ASSERT_TRUE(QDir().mkpath(other));
    QString otherFolder = other;
    // Reported as a change although no file was read: the two entries of the former folder were
    // dropped.
    EXPECT_TRUE(m.loadTasks(otherFolder));
    EXPECT_EQ(m.fullTaskCount(), 0);
    EXPECT_EQ(m.taskFolder(), other);
}

// Each load compares the listed steps with the files on disk. A step goes when neither its file
// nor the ".tmp" twin is there, and it takes its report file with it; a job goes once its last
// step has gone. The test walks through these states in turn: twin in place, files gone, folder
// gone.
TEST_P(TaskListByProgram, VanishedFilesArePrunedWithTheirReports)
{
    write("a.xml", { .id = "20260101120000100", .uuid = uuid(1) });
    write("b.xml", { .id = "20260101120000100", .uuid = uuid(1), .type = "Transfer", .ip = "10.0.0.2" });
    write("c.xml", { .id = "20260101120000200", .uuid = uuid(2) });
    CTaskManager m(nullptr, GetParam());
    QString folder = tasks;
    ASSERT_TRUE(m.loadTasks(folder));
    // The pointer is kept over the next load on purpose. Comparing it afterwards shows that the
    // very same step object survived, not that an equal one was made anew. After the load that
    // prunes the step it must not be followed any more.
    CTask *transfer = m.findTask(path("b.xml"));
    ASSERT_NE(transfer, nullptr);
    // The path is copied out now, because the step that holds the report object is gone by the
    // time the file is looked for.
    const QString transferReport = transfer->report->path();
    ASSERT_TRUE(writeAll(transferReport, "<param status=\"Running\" progress=\"1 %\" report=\"\" remaining_time=\" \"/>\r\n"));
    // Belongs to the job and not to a step. It is written so that the end of the test can tell the
    // two apart: pruning the transfer step removes the step's report but leaves this one.
    const QString fullReport = m.fullTaskAt(0)->report->path();
    ASSERT_TRUE(writeAll(fullReport, "<param status=\"Running\" progress=\"1 %\" report=\"\" remaining_time=\" \"/>\r\n"));
    // The selection is put on the two things about to vanish, the job of c.xml and the transfer
    // step, so that pruning has to deal with both pointers.
    m.setSelectedFullTask(m.fullTaskAt(1));
    m.setSelectedTask(transfer);

    // A file being replaced (its ".tmp" twin in place) keeps its step and
    // its report.
    ASSERT_TRUE(QFile::rename(path("b.xml"), CTask::tmpFilePath(path("b.xml"))));
    // An empty folder argument makes the load go on with the folder in use. The result is false
    // because the renamed file still counts as present through its twin.
    folder.clear();
    EXPECT_FALSE(m.loadTasks(folder));
    EXPECT_EQ(m.findTask(path("b.xml")), transfer);
    EXPECT_TRUE(QFile::exists(transferReport));

    // Gone for good: the step goes with its report, the log stays.
    ASSERT_TRUE(QFile::remove(CTask::tmpFilePath(path("b.xml"))));
    // This was the one step of the second job, so the whole entry has to go and not just a step
    // within it.
    ASSERT_TRUE(QFile::remove(path("c.xml")));
    EXPECT_TRUE(m.loadTasks(folder));
    EXPECT_EQ(m.findTask(path("b.xml")), nullptr);
    EXPECT_FALSE(QFile::exists(transferReport));
    // Both selections fall back to null along with the pruned objects. Without that they would
    // point at a step and a job that are no longer in the list.
    EXPECT_EQ(m.selectedTask(), nullptr);
    EXPECT_EQ(m.selectedFullTask(), nullptr);
    // The first job outlives its transfer step, since a.xml is still on disk: one entry with one
    // step is left.
    ASSERT_EQ(m.fullTaskCount(), 1);
    EXPECT_EQ(m.fullTaskAt(0)->taskCount(), 1);
    // The job's own report stays on disk.
    EXPECT_TRUE(QFile::exists(fullReport));

    // A missing folder lists nothing: every entry goes.
    ASSERT_TRUE(QDir(tasks).removeRecursively());
    // True again, because the last remaining entry is dropped. A missing folder is handled like an
    // empty one and not as a failure that keeps the old list.
    EXPECT_TRUE(m.loadTasks(folder));
    EXPECT_EQ(m.fullTaskCount(), 0);
}

// Runs the suite once for each of the three programs. The lambda gives the name suffix, so a
// failure reads for example EntriesAreOrderedByIdentifier/TavrelSchedule instead of ending in a
// bare number. GoogleTest wants these names unique and made of plain letters and digits.
INSTANTIATE_TEST_SUITE_P(Programs, TaskListByProgram,
    ::testing::Values(CTaskManager::Program::Main, CTaskManager::Program::Schedule, CTaskManager::Program::Transfer),
    [](const ::testing::TestParamInfo<CTaskManager::Program> &info) {
        // There is no default branch, so a compiler that warns about unhandled enumerators can
        // point here when a program is added.
        switch (info.param) {
        case CTaskManager::Program::Main:
            return std::string("Tavrel");
        case CTaskManager::Program::Schedule:
            return std::string("TavrelSchedule");
        case CTaskManager::Program::Transfer:
            return std::string("TavrelTransfer");
        }
        // Reached just for a value outside the enumerators above; the lambda needs a return on
        // that path too.
        return std::string("unknown");
    });

// Report and log share one base name, identifier, dash, uuid, and differ in ending and folder. A
// job whose destination is a database gets folders next to it, with "_Reports/Conversion" and
// "_Logs" added to the database path. A job marked notDb has no such place and falls back to the
// folders from the settings.
TEST_F(TaskListTest, JobReportPaths)
{
    ASSERT_TRUE(QDir().mkpath(exportDir));
    CTaskManager m;
    ASSERT_TRUE(m.loadTaskFile(write("db.xml", { .id = "20260101120000100", .uuid = uuid(1) })));
    ASSERT_TRUE(m.loadTaskFile(
        write("plain.xml", { .id = "20260101120000200", .uuid = uuid(2), .destFolder = exportDir, .notDb = true })));
    const CFullTask *inDb = m.fullTaskAt(0);
    EXPECT_EQ(inDb->report->path(), db + "_Reports/Conversion/20260101120000100-" + uuid(1) + ".rep");
    EXPECT_EQ(inDb->log->path(), db + "_Logs/20260101120000100-" + uuid(1) + ".txt");
    const CFullTask *plain = m.fullTaskAt(1);
    // The base name is built as for the database job; just the folder differs. Code that looks for
    // a report must therefore know which kind of job it has.
    EXPECT_EQ(plain->report->path(),
        globalSettings().conversionReportsFolder() + "/20260101120000200-" + uuid(2) + ".rep");
    EXPECT_EQ(plain->log->path(), globalSettings().logsFolder() + "/20260101120000200-" + uuid(2) + ".txt");
    // No report yet: the report object's first values.
    EXPECT_EQ(inDb->status, QStringLiteral("Pending"));
    EXPECT_EQ(inDb->progress, QStringLiteral("0 %"));
    // One blank and not an empty string, the same form the status lines elsewhere in these tests
    // use for no remaining time.
    EXPECT_EQ(inDb->remainingTime, QStringLiteral(" "));
    EXPECT_EQ(inDb->encoding, QStringLiteral("MPEG2"));
    EXPECT_EQ(inDb->title, QStringLiteral("Clip1"));
}

// Every job here gets a top-level row, but a child row stands for a transfer target. The import
// job has one step and no children, and the second job has two steps with an address each and so
// two children.
TEST_F(TaskListTest, OnlyTransferStepsGetRows)
{
    QTreeWidget tree;
    tree.setColumnCount(7);
    // With a tree passed in, loadTaskFile itself makes the rows; no further call is needed before
    // they are counted.
    CTaskManager m(&tree);
    ASSERT_TRUE(m.loadTaskFile(write("i.xml", { .id = "20260101120000100", .uuid = uuid(1) })));
    ASSERT_TRUE(m.loadTaskFile(write("t1.xml",
        { .id = "20260101120000200", .uuid = uuid(2), .type = "Import_and_transfer", .ip = "10.0.0.1" })));
    ASSERT_TRUE(m.loadTaskFile(write("t2.xml",
        { .id = "20260101120000200", .uuid = uuid(2), .type = "Import_and_transfer", .ip = "10.0.0.2" })));
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.topLevelItem(0)->childCount(), 0);
    QTreeWidgetItem *job = tree.topLevelItem(1);
    ASSERT_EQ(job->childCount(), 2);
    // The text stops after "transfer to " because the addresses are shown by the child rows. The
    // job row is expanded so that they can be seen at once.
    EXPECT_EQ(job->text(0), "[" + host + "] Create database Clip1 and transfer to ");
    EXPECT_TRUE(job->isExpanded());
    // Rows follow the reading order, though the later step comes first in
    // the list.
    EXPECT_EQ(job->child(0)->text(0), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(m.fullTaskAt(1)->taskAt(0)->transferIp(), QStringLiteral("10.0.0.2"));
    EXPECT_FALSE(job->child(0)->isExpanded());

    // Clearing takes every row with it.
    m.setSelectedTask(m.findTask(path("t1.xml")));
    // Clearing also has to drop the selection, which was set just before to a step that goes with
    // the list.
    m.clear();
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    EXPECT_EQ(m.selectedTask(), nullptr);
}

// The tree is the manager's parent: deleting it deletes its rows first and
// the manager after them.
TEST_F(TaskListTest, DestroyedWithItsTree)
{
    // On the heap, so that the test itself decides when the tree dies and can look at the manager
    // afterwards.
    auto *tree = new QTreeWidget();
    // Not deleted here, since the tree owns it as its parent; a second delete would hit a
    // destroyed object.
    auto *m = new CTaskManager(tree);
    write("t.xml", { .id = "20260101120000200", .uuid = uuid(2), .type = "Transfer", .ip = "10.0.0.2" });
    QString folder = tasks;
    ASSERT_TRUE(m->loadTasks(folder));
    m->setSelectedTask(m->findTask(path("t.xml")));
    // Started so that the destruction below takes place with the status job already begun and a
    // step selected, not on an idle manager.
    m->startStatusJob();
    // A QPointer turns null when its object is destroyed, so it can be asked after the delete,
    // when the plain pointer could no longer be used.
    QPointer<CTaskManager> guard(m);
    delete tree;
    EXPECT_TRUE(guard.isNull());
}

// Tasks from another issuer are hidden and not left out: the row exists from the moment the file
// loads and only its visibility changes. The test takes the second job through hidden, shown and
// hidden again without reloading any file.
TEST_F(TaskListTest, OtherHostsTasksFollowTheFilter)
{
    QTreeWidget tree;
    // This switch and the display setting below belong to the whole process and not to this
    // manager, which is why both are set back at the end of the test.
    CTask::setUsesVisibilitySetting(true);
    globalSettings().setDisplayOnlyTasksForCurrentUser(true);
    CTaskManager m(&tree);
    ASSERT_TRUE(m.loadTaskFile(write("mine.xml", { .id = "20260101120000100", .uuid = uuid(1) })));
    ASSERT_TRUE(m.loadTaskFile(write("theirs.xml",
        { .id = "20260101120000200", .uuid = uuid(2), .issuer = "OTHER-PC", .type = "Transfer", .ip = "10.0.0.9" })));
    EXPECT_FALSE(tree.topLevelItem(0)->isHidden());
    EXPECT_TRUE(tree.topLevelItem(1)->isHidden());
    // The manager lets a hidden job be selected, so the later checks can show what filtering does
    // to a selection.
    m.setSelectedFullTask(m.fullTaskAt(1));
    m.setSelectedTask(m.fullTaskAt(1)->taskAt(0));

    // The setting is changed first, then showOnlyCurrentUser applies it to the rows already there.
    // In the other order the call would still work with the old value.
    globalSettings().setDisplayOnlyTasksForCurrentUser(false);
    m.showOnlyCurrentUser();
    EXPECT_FALSE(tree.topLevelItem(1)->isHidden());
    EXPECT_FALSE(tree.topLevelItem(1)->child(0)->isHidden());

    globalSettings().setDisplayOnlyTasksForCurrentUser(true);
    m.showOnlyCurrentUser();
    EXPECT_TRUE(tree.topLevelItem(1)->isHidden());
    // Hiding the row again drops the selected step and the selected job, so that nothing stays
    // selected that the user cannot see.
    EXPECT_EQ(m.selectedTask(), nullptr);
    EXPECT_EQ(m.selectedFullTask(), nullptr);
    CTask::setUsesVisibilitySetting(false);
    globalSettings().setDisplayOnlyTasksForCurrentUser(false);
}

// The message comes before each file is read and counts the files already done: with four files, 0
// of 4, 1 of 4, 2 of 4 and 3 of 4 give 0, 25, 50 and 75 %. There is no message for 100 %.
TEST_F(TaskListTest, SplashShowsLoadProgress)
{
    for (int i = 0; i < 4; ++i)
        write(QStringLiteral("%1.xml").arg(i), { .id = "20260101120000100", .uuid = uuid(i) });
    // A new QPixmap has undefined contents, hence the fill. What it shows does not matter to the
    // test.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::black);
    QSplashScreen splash(pixmap);
    // Has to be connected before the load, since the messages are sent while loadTasks runs and
    // are not repeated.
    QSignalSpy spy(&splash, &QSplashScreen::messageChanged);
    CTaskManager m;
    QString folder = tasks;
    ASSERT_TRUE(m.loadTasks(folder, &splash));
    QStringList messages;
    for (const auto &args : spy)
        messages << args.at(0).toString();
    EXPECT_EQ(messages, QStringList({ "Loading tasks [0 %]...", "Loading tasks [25 %]...", "Loading tasks [50 %]...",
                            "Loading tasks [75 %]..." }));
}

// Source and profile must both match. The source /in/b.mov under P1 finds nothing although each
// value occurs in the list, because they belong to different jobs.
TEST_F(TaskListTest, FindsJobBySourceAndProfile)
{
    CTaskManager m;
    // Names no profile; the last check finds this job under P1, which is what a file written
    // without one carries.
    ASSERT_TRUE(m.loadTaskFile(write("a.xml", { .id = "20260101120000100", .uuid = uuid(1), .source = "/in/a.mov" })));
    ASSERT_TRUE(m.loadTaskFile(
        write("b.xml", { .id = "20260101120000200", .uuid = uuid(2), .source = "/in/b.mov", .profile = "P2" })));
    EXPECT_EQ(m.findFullTaskBySource("/in/b.mov", "P2"), m.fullTaskAt(1));
    EXPECT_EQ(m.findFullTaskBySource("/in/b.mov", "P1"), nullptr);
    EXPECT_EQ(m.findFullTaskBySource("/in/a.mov", "P1"), m.fullTaskAt(0));
}

TEST_F(TaskListTest, AddedFileDoesNotCountAsFolderChange)
{
    CTaskManager m;
    QString folder = tasks;
    // The first load sets the state of the folder against which later changes are judged.
    m.loadTasks(folder);
    EXPECT_FALSE(m.isTaskFolderChanged());
    // Another program's file, within the same second as the load (past the
    // file system's clock tick).
    QThread::msleep(30);
    write("x.xml", { .id = "20260101120000100", .uuid = uuid(1) });
    EXPECT_TRUE(m.isTaskFolderChanged());
    // This load takes in x.xml and sets a new reference state, so the next check is false again.
    folder.clear();
    m.loadTasks(folder);
    EXPECT_FALSE(m.isTaskFolderChanged());
    // This program's own file, added through addTaskFile.
    EXPECT_TRUE(m.addTaskFile(write("y.xml", { .id = "20260101120000200", .uuid = uuid(2) })));
    // Here addTaskFile has to bring the remembered folder state up to date. If it did not, each
    // task this program adds would look like a foreign change and cause a reload.
    EXPECT_FALSE(m.isTaskFolderChanged());
    // One entry came through loadTasks, the other through addTaskFile; neither was listed twice.
    EXPECT_EQ(m.fullTaskCount(), 2);
}

// A crafted task file: one far larger than any program writes, one nested
// deeper than the format. Both are refused with an error, before the
// document parser spends its time on them.
TEST_F(TaskListTest, OversizedAndDeeplyNestedTaskFilesAreRefused)
{
    // Stays in the folder for both cases, to show that a refused neighbour does not keep a good
    // file from being listed.
    const QString valid = write("valid.xml", { .id = "20260101120000100", .uuid = uuid(1) });
    QByteArray big = tavrel::test::readAll(valid);
    // The padding is an XML comment behind the root element, so the file remains well formed. Its
    // 1,048,576 filler bytes alone make up 1 MiB and the rest takes it over, which leaves size as
    // the reason to refuse it.
    big.append("<!-- ").append(QByteArray(1024 * 1024, 'x')).append(" -->\r\n");
    QByteArray deep = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
    // Each opened element is closed again below, so the tags balance and the depth of 200 is what
    // sets this file apart.
    for (int i = 0; i < 200; ++i)
        deep += "<TASK>";
    for (int i = 0; i < 200; ++i)
        deep += "</TASK>";
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = { { "over 1 MiB", big }, { "200 levels", deep } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString p = path(QStringLiteral("crafted.xml"));
        ASSERT_TRUE(writeAll(p, c.bytes));
        // First read directly, because the error text can be seen on the step itself. The manager
        // below shows the other half: the refused file does not appear in the list.
        CTask t;
        EXPECT_FALSE(t.readTaskFile(p));
        EXPECT_TRUE(t.errorText.startsWith(QLatin1String("Error: "))) << t.errorText.toStdString();
        CTaskManager m;
        QString folder = tasks;
        m.loadTasks(folder);
        EXPECT_EQ(m.findTask(p), nullptr);
        EXPECT_NE(m.findTask(valid), nullptr);
    }
}

// A task file refused for what it holds is not run, but the executor ends
// its job in a report that says why: under its database when that is a
// known one, else in the settings' folders; once, however often it loads.
// No report can be named for an identifier that is no plain name.
TEST_F(TaskListTest, TheExecutorReportsATaskFileItRefuses)
{
    // The first case is no database job, so its report belongs in the settings' folder. The second
    // names a known database and is reported there; its address fails because 300 is above 255,
    // the highest value of an IPv4 part. In the third the identifier contains "../", so no report
    // name may be built from it.
    const struct {
        const char *name;
        TaskSpec spec;
        QString report; // empty: none
        QString error;
    } cases[] = {
        { "title a whole path", { .id = "20260101120000100", .uuid = uuid(1), .destFolder = exportDir, .notDb = true,
              .title = QStringLiteral("/elsewhere/out") },
            globalSettings().conversionReportsFolder() + QStringLiteral("/20260101120000100-") + uuid(1)
                + QStringLiteral(".rep"),
            QStringLiteral("Error: Invalid title /elsewhere/out") },
        { "unit address", { .id = "20260101120000200", .uuid = uuid(2), .type = "Import_and_transfer", .ip = "10.0.0.300" },
            db + QStringLiteral("_Reports/Conversion/20260101120000200-") + uuid(2) + QStringLiteral(".rep"),
            QStringLiteral("Error: Invalid address 10.0.0.300") },
        { "identifier", { .id = "../20260101120000300", .uuid = uuid(3) }, QString(), QString() },
    };
    ASSERT_TRUE(QDir().mkpath(exportDir));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = write(QStringLiteral("refused.xml"), c.spec);
        // The order matters: Main has to run first, while no report can exist yet. After Schedule
        // has written one, the check that Main writes none would mean nothing.
        for (const CTaskManager::Program program : { CTaskManager::Program::Main, CTaskManager::Program::Schedule }) {
            // Each round makes a new manager, so nothing remembered in memory can hold back a
            // second report. That it is still written once must follow from what is already on
            // disk.
            for (int load = 0; load < 2; ++load) {
                CTaskManager m(nullptr, program);
                QString folder = tasks;
                m.loadTasks(folder);
                EXPECT_EQ(m.fullTaskCount(), 0);
            }
            if (program == CTaskManager::Program::Main && !c.report.isEmpty())
                EXPECT_FALSE(QFileInfo::exists(c.report)) << "only the executor reports";
        }
        if (c.report.isEmpty()) {
            // Both possible report folders are searched for the digits of the identifier and not
            // for a full name, so a report under a shortened or altered name would be noticed as
            // well.
            for (const QString &reports : { globalSettings().conversionReportsFolder(), db + QStringLiteral("_Reports/Conversion") })
                for (const QString &name : QDir(reports).entryList(QDir::Files))
                    EXPECT_FALSE(name.contains(QLatin1String("20260101120000300"))) << name.toStdString();
            continue;
        }
        // Trimmed before the split, because a line end at the end of the file would otherwise
        // count as a further, empty line. A single line proves that the second load added nothing.
        const QList<QByteArray> lines = tavrel::test::readAll(c.report).trimmed().split('\n');
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(QString::fromUtf8(lines[0]).trimmed(),
            CReport::statusLine(c.error, kReportUndetermined, kReportNoTime, kReportFailed));
        QFile::remove(file);
    }
}

// A task file whose name is no text: the executor gives it that name
// escaped and lists it; the other programs find it so named from then on.
TEST_F(TaskListTest, TheExecutorGivesATaskFileNamedInOtherBytesItsNameAsText)
{
    // Written under a plain name first, since the helper takes a QString, which cannot carry the
    // odd byte. The rename below then works on raw bytes.
    const QString file = write(QStringLiteral("written.xml"), { .id = "20260101120000100", .uuid = uuid(1) });
    // The byte 0xFF never occurs in UTF-8, so this name cannot be turned into text and back. Its
    // escaped form is octal: 0xFF is 255, written \377, and 0xFE is 254, written \376.
    const QByteArray odd = QFile::encodeName(tasks) + "/task\xff.xml";
    ASSERT_EQ(::rename(QFile::encodeName(file).constData(), odd.constData()), 0);
    // Another file already has the escaped name of a second one: neither is
    // replaced.
    const QString taken = write(QStringLiteral("task\\376.xml"), { .id = "20260101120000200", .uuid = uuid(2) });
    const QByteArray second = QFile::encodeName(tasks) + "/task\xfe.xml";
    // A hard link gives the same file a second name, so the clash is set up without another write.
    ASSERT_EQ(::link(QFile::encodeName(taken).constData(), second.constData()), 0);
    CTaskManager main(nullptr, CTaskManager::Program::Main);
    QString folder = tasks;
    main.loadTasks(folder);
    // The one entry is the file that already has a readable name. The main program leaves the two
    // odd names alone.
    EXPECT_EQ(main.fullTaskCount(), 1);

    CTaskManager schedule(nullptr, CTaskManager::Program::Schedule);
    schedule.loadTasks(folder);
    // The file that had its name escaped joins the one listed before. The second odd name adds no
    // third entry, because its escaped name is taken.
    EXPECT_EQ(schedule.fullTaskCount(), 2);
    const QString named = tasks + QStringLiteral("/task\\377.xml");
    ASSERT_NE(schedule.findTask(named), nullptr);
    EXPECT_EQ(schedule.findTask(named)->identifier, QStringLiteral("20260101120000100"));
    // A result other than 0 means the old name is gone: the file was renamed and not copied. The
    // next check is the reverse, as the file whose new name was taken must still be there under
    // its old one.
    EXPECT_NE(::access(odd.constData(), F_OK), 0);
    EXPECT_EQ(::access(second.constData(), F_OK), 0);
    ::unlink(second.constData());
}

// A task file that does not load is parsed again only once it changes: the
// same time and size mean the same unreadable file.
TEST_F(TaskListTest, UnreadableTaskFileIsNotParsedAgainWhileUnchanged)
{
    const QString p = write("late.xml", { .id = "20260101120000100", .uuid = uuid(1) });
    const QByteArray good = tavrel::test::readAll(p);
    QByteArray broken = good;
    // Swapping one letter leaves the closing tag without its partner, so parsing fails, while the
    // length stays the same. The size therefore cannot give the later repair away.
    broken.replace("</TASK>", "</TASX>");
    ASSERT_EQ(broken.size(), good.size());
    // A fixed time in the past, so that the test controls the time stamp and does not depend on
    // how fast the writes follow each other.
    const QDateTime when = QDateTime::currentDateTime().addSecs(-120);
    // The time is set after the bytes are written, since writing moves the modification time
    // itself. The lambda returns nothing, which the ASSERT macros require of the function they
    // stand in.
    const auto writeAt = [&](const QByteArray &bytes, const QDateTime &time) {
        ASSERT_TRUE(writeAll(p, bytes));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
    };

    CTaskManager m;
    QString folder = tasks;
    writeAt(broken, when);
    m.loadTasks(folder);
    EXPECT_EQ(m.fullTaskCount(), 0);
    // Same bytes count and time: taken as the file that did not load.
    writeAt(good, when);
    // The contents are good by now, yet the file stays unlisted. That is the price of judging by
    // time and size, and it shows that the file was not parsed again.
    m.loadTasks(folder);
    EXPECT_EQ(m.fullTaskCount(), 0);
    // Changed: read again.
    writeAt(good, when.addSecs(2));
    // Size and contents are as in the load before; the time two seconds later is enough to have
    // the file read.
    m.loadTasks(folder);
    EXPECT_EQ(m.fullTaskCount(), 1);
    EXPECT_NE(m.findTask(p), nullptr);
}

// TavrelSchedule refreshes the statuses of listed tasks while it reloads;
// no row and no signal is involved.
TEST_F(TaskListTest, ScheduleReloadRefreshesListedTasks)
{
    write("imp.xml", { .id = "20260101120000100", .uuid = uuid(1) });
    write("tr.xml", { .id = "20260101120000200", .uuid = uuid(2), .type = "Transfer", .ip = "10.0.0.3" });
    CTaskManager m(nullptr, CTaskManager::Program::Schedule);
    QString folder = tasks;
    ASSERT_TRUE(m.loadTasks(folder));
    // Both pointers are kept over the reloads below, so the checks also show that the objects are
    // updated in place.
    CFullTask *importJob = m.fullTaskAt(0);
    CTask *transfer = m.findTask(path("tr.xml"));
    ASSERT_TRUE(makeFolder(db + "_Reports/Conversion"));
    // The arguments are message, progress, remaining time and status, in that order, as the checks
    // after the reload confirm.
    CReport(importJob->report->path()).writeStatus("Encoding", "40 %", "00:01:00", "Running");
    CReport(transfer->report->path()).writeStatus("Sending", "10 %", "00:02:00", "Running");

    folder.clear();
    // False although the statuses have changed: the return value speaks of entries coming and
    // going, not of their progress.
    EXPECT_FALSE(m.loadTasks(folder));
    EXPECT_EQ(importJob->status, QStringLiteral("Running"));
    EXPECT_EQ(importJob->progress, QStringLiteral("40 %"));
    EXPECT_EQ(importJob->message, QStringLiteral("Encoding"));
    EXPECT_EQ(transfer->status, QStringLiteral("Running"));
    EXPECT_EQ(transfer->remainingTime, QStringLiteral("00:02:00"));

    // Done jobs are left alone.
    CReport(importJob->report->path()).writeStatus("", "100 %", " ", "Done");
    // This reload still takes over the new status, because the job was Running until now. From
    // here on it is Done, and the Failed written next is no longer read.
    m.loadTasks(folder);
    EXPECT_EQ(importJob->status, QStringLiteral("Done"));
    CReport(importJob->report->path()).writeStatus("late", "0 %", " ", "Failed");
    m.loadTasks(folder);
    EXPECT_EQ(importJob->status, QStringLiteral("Done"));

    // The main program's reload does not refresh.
    write("imp2.xml", { .id = "20260101120000300", .uuid = uuid(3) });
    CTaskManager main;
    QString mainFolder = tasks;
    main.loadTasks(mainFolder);
    // Index 2, since the identifier ending in 300 sorts behind the two already in the folder.
    CFullTask *job3 = main.fullTaskAt(2);
    ASSERT_EQ(job3->identifier, QStringLiteral("20260101120000300"));
    // Written after the main program's first load and before its second, so Pending at the end can
    // only mean that the reload did not look at the report.
    CReport(job3->report->path()).writeStatus("", "5 %", " ", "Running");
    mainFolder.clear();
    main.loadTasks(mainFolder);
    EXPECT_EQ(job3->status, QStringLiteral("Pending"));
}

// Both jobs get the same reports, so the issuer is the one difference that matters. After
// checkTasks the job of the other host shows them, while this host's job keeps its first values.
TEST_F(TaskListTest, CheckRefreshesOtherHostsOnly)
{
    CTaskManager m;
    ASSERT_TRUE(m.loadTaskFile(write("mine.xml", { .id = "20260101120000100", .uuid = uuid(1), .type = "Transfer", .ip = "10.0.0.1" })));
    ASSERT_TRUE(m.loadTaskFile(write("theirs.xml",
        { .id = "20260101120000200", .uuid = uuid(2), .issuer = "OTHER-PC", .type = "Transfer", .ip = "10.0.0.1" })));
    QString folder = tasks;
    // Both files are listed already, so this load adds no entries.
    m.loadTasks(folder);
    ASSERT_TRUE(makeFolder(db + "_Reports/Conversion"));
    // Index 0 is this host's job and index 1 the other host's, by the order of their identifiers.
    // Job and step get different figures, 50 % and 60 %, so that a mix-up of the two reports would
    // show.
    for (int i = 0; i < 2; ++i) {
        CFullTask *ft = m.fullTaskAt(i);
        CReport(ft->report->path()).writeStatus("job", "50 %", " ", "Running");
        CReport(ft->taskAt(0)->report->path()).writeStatus("step", "60 %", " ", "Running");
    }
    m.checkTasks();
    EXPECT_EQ(m.fullTaskAt(0)->status, QStringLiteral("Pending"));
    EXPECT_EQ(m.fullTaskAt(0)->taskAt(0)->status, QStringLiteral("Pending"));
    EXPECT_EQ(m.fullTaskAt(1)->status, QStringLiteral("Running"));
    EXPECT_EQ(m.fullTaskAt(1)->message, QStringLiteral("job"));
    EXPECT_EQ(m.fullTaskAt(1)->taskAt(0)->progress, QStringLiteral("60 %"));
}

namespace {

// One row of the table below. The name also becomes the test's name, so it must be unique and
// consist of letters and digits.
struct FitCase {
    const char *name;
    const char *type;
    const char *codec;
    const char *source; // null: no input
    const char *dbType;
    bool fits;
};

class TaskFits : public TaskListTest, public ::testing::WithParamInterface<FitCase> {};

} // namespace

// The step is filled in by hand, without a task file or manager, as the function judges by type,
// video codec and input path alone in these rows.
TEST_P(TaskFits, ByTypeEncodingAndBracketedWord)
{
    const FitCase &c = GetParam();
    CTask t;
    t.type = QLatin1String(c.type);
    t.job.profile.m_videoCodec = QLatin1String(c.codec);
    // Null leaves the job without any input, which is a case of its own: a "WAV file" step without
    // a source fits no Korvel database, while a path without a bracketed word is accepted.
    if (c.source)
        t.job.addInput(new CMyInputSource(QLatin1String(c.source), false, QString()));
    EXPECT_EQ(taskFitsDatabaseType(&t, QLatin1String(c.dbType)), c.fits);
}

// Import and transfer rows are decided by the codec, while CPL and file exports go by a bracketed
// word in the input path. In CplH264OnDcp the codec says MPEG2, yet [H264 FOR DCINEMA] makes it
// fit DCP/PLX and not Vestaline. With [QRT] and [MPEG2] both present, the order of the function's
// own table decides and not the order in the path, hence Korvel. For a database type it does not
// know, MPEG2 is accepted and UNCOMP is not.
INSTANTIATE_TEST_SUITE_P(Table, TaskFits,
    ::testing::Values(FitCase { "EmptyTypeFitsAll", "CPL", "MPEG2", nullptr, "", true },
        FitCase { "J2kOnZ4Hd", "Import", "JPEG 2000", nullptr, "Z4_HD", true },
        FitCase { "J2kOnZ4J2k", "Import", "JPEG 2000", nullptr, "Z4_JPEG2000", true },
        FitCase { "J2kNotOnQrt", "Import", "JPEG 2000", nullptr, "QRT", false },
        FitCase { "QrtOnQrt", "Import_and_transfer", "JPEG 2000 FOR QRT", nullptr, "QRT", true },
        FitCase { "DcinemaOnDcp", "Transfer", "H264 FOR DCINEMA", nullptr, "DCP/PLX", true },
        FitCase { "DcinemaNotOnKorvel", "Import", "JP2K FOR DCINEMA", nullptr, "Korvel", false },
        FitCase { "Mpeg2OnKorvel", "Import", "MPEG2", nullptr, "Korvel", true },
        FitCase { "Mpeg2OnUnknownType", "Import", "MPEG2", nullptr, "SomethingNew", true },
        FitCase { "OtherOnUnknownType", "Import", "UNCOMP", nullptr, "SomethingNew", false },
        FitCase { "UncompOnZ4", "Import", "UNCOMP", nullptr, "Z4_UNCOMPRESSED", true },
        FitCase { "Vc1OnVestaline", "Import", "VC-1 FOR VESTALINE", nullptr, "Vestaline", true },
        FitCase { "MovFitsAll", "Mov file", "", nullptr, "QRT", true },
        FitCase { "DubExportFitsAll", "Audio_dub_for_export", "", nullptr, "Korvel", true },
        FitCase { "CplH264OnDcp", "CPL", "MPEG2", "/db/[H264 FOR DCINEMA]/c/x.mxf", "DCP/PLX", true },
        FitCase { "CplH264NotOnVestaline", "CPL", "MPEG2", "/db/[H264 FOR DCINEMA]/c/x.mxf", "Vestaline", false },
        FitCase { "ExportWithoutSource", "WAV file", "MPEG2", nullptr, "Korvel", false },
        FitCase { "ExportWithoutWord", "Mov file ", "MPEG2", "/plain/x.mov", "QRT", true },
        FitCase { "FirstWordInTableOrderWins", "SAF", "", "/[QRT]/[MPEG2]/x", "Korvel", true },
        FitCase { "Z4HdWord", "M2V file", "", "/db/[Z4_HD]/x", "Z4_HD", true },
        FitCase { "UnbracketedWordIgnored", "M2V file", "", "/db/QRT/x", "Korvel", true }),
    [](const ::testing::TestParamInfo<FitCase> &info) { return std::string(info.param.name); });

} // namespace taskmanager_test_unit
