// The hand-off of TavrelTransfer's sources: checks before anything is
// written, the profile save offers, the task files (read back, and a failed
// write retried alone) and the start of the real TavrelSchedule.

#include "handoff.h"
#include "mainwindow.h"

#include "harness.h"
#include "ttschedule_fixture.h"
#include "ttstart_fixture.h"

#include "clipdb/dbmanager.h"
#include "gui/prompt_testutil.h"
#include "platform/singleinstance.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "sources/taskwriter.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace handoff_test_unit {

namespace handoff_test {

using ttschedule_fixture::ScheduleEnvironment;
using ttschedule_fixture::scheduleAnswers;
using ttschedule_fixture::stopDetachedSchedule;
using ttschedule_fixture::waitWithEvents;

// Runs the hand-off on real settings, profiles, database and task folders, with message boxes
// answered from a script. A test adds sources with addSource, adjusts m_target or the source,
// calls writeSourceTasks and then looks at three things: the result, the texts the user was shown
// and the files in the task folder.
class TransferHandoff : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: the schedule environment is built on the initialised executor, and
        // the folders are asked from the settings only after that. A failed ASSERT leaves SetUp at
        // once, so the steps below may rely on those above.
        ASSERT_TRUE(m_x.init());
        m_env = std::make_unique<ScheduleEnvironment>(m_x);
        m_tasksFolder = globalSettings().tasksFolder();
        ASSERT_TRUE(QDir().mkpath(m_tasksFolder));
        m_profiles.load(globalSettings().profilesFolder(), QStringLiteral("DCP/PLX"));
        m_profile = m_profiles.findProfile(QStringLiteral("Default JP2K 250Mbps"));
        ASSERT_NE(m_profile, nullptr);
        m_db.setLocation(globalSettings().databaseFolder());
        m_db.setDbType(QStringLiteral("DCP/PLX"));
        m_media = m_x.root() + QStringLiteral("/source.ts");
        // A quarter of a second at 24 frames per second is 0.25 * 24 = 6 frames, which the frame
        // limit states again. The clip is kept this small because it is generated anew for each
        // test.
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=size=320x240:rate=24:duration=0.25",
            "-c:v", "mpeg2video", "-frames:v", "6", "-f", "mpegts", m_media }));
        // The target holds addresses of fixture members, so sources a test adds later are seen
        // without setting it up again. Tests that need another mode overwrite only that field.
        m_target.sources = &m_sources;
        m_target.mode = QStringLiteral("-add");
        m_target.db = &m_db;
        m_target.tasks = &m_tasks;
        m_target.profiles = &m_profiles;
        m_target.tasksFolder = m_tasksFolder;
        // Decides which sources lead to a save offer: a profile name the manager does not find
        // counts as unsaved. Tests trigger the offer by renaming a source's profile, for example
        // to "My own".
        m_target.profileListed = [this](const QString &name) { return m_profiles.findProfile(name) != nullptr; };
    }
    void TearDown() override
    {
        // Hooks set by a test capture its local flags by reference. Those are gone once the test
        // body has returned, so the hooks must be replaced before anything could call them again.
        setTaskWriterHooks({});
        // A schedule that was started detached does not end with the test. It is stopped here so
        // that the next test can begin with none answering.
        if (scheduleAnswers())
            stopDetachedSchedule();
        // qDeleteAll frees the objects but leaves their pointers in the list, hence the clear. The
        // sources go while the tree that holds their list items still exists.
        qDeleteAll(m_sources);
        m_sources.clear();
    }

    // An analysed source of the generated file, ticked in the list.
    CMySource *addSource(const QString &title, const QString &id, bool ticked = true)
    {
        // Sources are numbered from 1: with two already in the list, the next one gets 3.
        auto *s = new CMySource(m_media, m_profile, int(m_sources.size()) + 1, QStringLiteral("DCP/PLX"), nullptr,
            QStringLiteral("Import"), QStringLiteral("-add"));
        // A failed analysis is recorded with the source's own error text, but the helper still
        // returns a source, so callers need no null check.
        EXPECT_TRUE(s->analyse(QString(), true, 0)) << s->errorText.toStdString();
        s->title = title;
        QString clipId = id;
        s->setClipId(clipId);
        s->destination.m_category = QStringLiteral("feature");
        // The tree owns the item and the source only points to it. The check state of column 0 is
        // what makes a source ticked or unticked for the hand-off.
        auto *item = new QTreeWidgetItem(&m_tree);
        item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
        s->listItem = item;
        m_sources.append(s);
        return s;
    }
    // Returns bare file names sorted by name, so callers must put the task folder in front before
    // opening one. An empty list means that no task was written.
    QStringList taskFiles() const
    {
        return QDir(m_tasksFolder).entryList({ QStringLiteral("*.xml") }, QDir::Files, QDir::Name);
    }

    e2e::Executor m_x;
    // Held by pointer because it can only be built once m_x has been initialised in SetUp.
    std::unique_ptr<ScheduleEnvironment> m_env;
    QString m_tasksFolder;
    QString m_media;
    CProfileManager m_profiles;
    // Null until SetUp has found the profile. The fixture uses this pointer but never deletes it.
    const CProfile *m_profile = nullptr;
    CDbManager m_db { nullptr, nullptr, nullptr, nullptr, false };
    CTaskManager m_tasks { nullptr, CTaskManager::Program::Transfer };
    QTreeWidget m_tree;
    // Owns its sources: TearDown deletes whatever is still listed, so a source handed to another
    // owner has to be taken out first.
    QList<CMySource *> m_sources;
    // Declared after the members it points to, so it is destroyed before them.
    tavreltransfer::HandoffTarget m_target;
    tavrel::test::ScriptedPrompts m_prompts;
};

// Goes through the name checks with a table of source lists. A refusal must show exactly one
// message and leave the task folder empty, even when two sources are at fault, as in the first
// case. An ID of three spaces counts as empty, while in split mode two sources may share both
// title and ID.
TEST_F(TransferHandoff, RefusalsStopBeforeAnythingIsWritten)
{
    const struct {
        const char *name;
        QList<QPair<QString, QString>> sources; // title, clip ID
        QString mode;
        QString message; // empty: passes and writes
    } cases[] = {
        { "title before id", { { "", "AAAA0001" }, { "Second", "" } }, "-add", "Error: Title is emtpy." },
        { "blank id", { { "First", "   " } }, "-add", "Error: ID is empty." },
        { "id of another source", { { "First", "SAME0001" }, { "Second", "SAME0001" } }, "-add",
            "Error: ID SAME0001 for First already exists in database. Please enter a new clip ID" },
        { "title of another source", { { "Same", "AAAA0001" }, { "Same", "BBBB0001" } }, "-add",
            "Error: Title Same already exists in database. Please enter another title" },
        { "split keeps names", { { "Same", "SAME0001" }, { "Same", "SAME0001" } }, "-db_split", QString() },
    };
    for (const auto &c : cases) {
        // Each case starts without sources or task files. Anything left from the case before would
        // count as a duplicate name or spoil the file count.
        qDeleteAll(m_sources);
        m_sources.clear();
        for (const QString &f : taskFiles())
            QFile::remove(m_tasksFolder + QLatin1Char('/') + f);
        for (const auto &s : c.sources)
            addSource(s.first, s.second);
        m_target.mode = c.mode;
        // Hides the fixture's prompts for this case, so the message list starts empty and the
        // texts can be compared as a whole.
        tavrel::test::ScriptedPrompts prompts;
        if (!c.message.isEmpty())
            prompts.answer(QMessageBox::Ok);
        const auto result = tavreltransfer::writeSourceTasks(m_target);
        if (c.message.isEmpty()) {
            EXPECT_EQ(result, tavreltransfer::HandoffResult::Written) << c.name;
            EXPECT_TRUE(prompts.messages.isEmpty()) << c.name;
            // One file is expected per source: the split case has two sources with equal names and
            // must still give two separate files.
            EXPECT_EQ(taskFiles().size(), c.sources.size()) << c.name;
        } else {
            EXPECT_EQ(result, tavreltransfer::HandoffResult::Refused) << c.name;
            EXPECT_EQ(prompts.texts(), QStringList { c.message }) << c.name;
            // Calling first() on an empty list is not allowed, so the test ends here if no message
            // came.
            ASSERT_FALSE(prompts.messages.isEmpty());
            EXPECT_EQ(prompts.messages.first().title, "TavrelTransfer");
            EXPECT_EQ(prompts.messages.first().icon, QMessageBox::Critical);
            EXPECT_TRUE(taskFiles().isEmpty()) << c.name;
        }
    }
}

// The real refusal box shows a title as the user typed it: its '<' and '&'
// are no markup.
TEST_F(TransferHandoff, RefusalShowsTheTitleAsTyped)
{
    const QString title = QStringLiteral("<b>Night & Day</b>");
    addSource(title, QStringLiteral("AAAA0001"));
    addSource(title, QStringLiteral("BBBB0001"));
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    // The modal box blocks writeSourceTasks in an event loop of its own. A timer queued beforehand
    // fires inside that loop, which is the only chance to look at the box and close it.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // This is the object name Qt itself gives to the label holding a message box's text.
        const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        shown = label->text();
        format = label->textFormat();
        // Closes the box, which lets the blocked writeSourceTasks call return its result.
        box->button(QMessageBox::Ok)->click();
    });
    // Without the scripted handler the real box appears. The earlier handler is kept and put back
    // right after the call, because m_prompts still expects to be installed.
    gui::PromptHandler *scripted = gui::setPromptHandler(nullptr);
    const auto result = tavreltransfer::writeSourceTasks(m_target);
    gui::setPromptHandler(scripted);
    EXPECT_EQ(result, tavreltransfer::HandoffResult::Refused);
    EXPECT_EQ(shown, "Error: Title <b>Night & Day</b> already exists in database. Please enter another title");
    // With Qt::AutoText the label would take the <b> for rich text and hide the tags. The variable
    // starts as AutoText, so the check also fails if the timer never reached the label.
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(taskFiles().isEmpty());
}

TEST_F(TransferHandoff, ClipIdOfADatabaseClipIsRefused)
{
    // The clip folder is written as "Taken001" while the new source asks for "TAKEN001", so the
    // refusal must come despite the difference in case.
    const QString clip = ttstart_fixture::writeClip(QDir::cleanPath(m_db.dbFolder()), "Taken001", ttstart_fixture::kUuidA);
    auto record = std::make_unique<myCDB>();
    ASSERT_TRUE(record->loadFolder(4, clip));
    // The database takes over the record. It has to be in place before the hand-off, whose checks
    // look through m_db.
    m_db.appendItem(std::move(record));
    addSource(QStringLiteral("Fresh"), QStringLiteral("TAKEN001"));
    m_prompts.answer(QMessageBox::Ok);
    EXPECT_EQ(tavreltransfer::writeSourceTasks(m_target), tavreltransfer::HandoffResult::Refused);
    EXPECT_EQ(m_prompts.texts(),
        QStringList { "Error: ID TAKEN001 for Fresh already exists in database. Please enter a new clip ID" });
    EXPECT_TRUE(taskFiles().isEmpty());
}

// A database clip keeps its own title and clip ID: the name checks pass it
// even though the database holds both.
TEST_F(TransferHandoff, DatabaseClipPassesTheNameChecks)
{
    const QString folder = ttstart_fixture::writeClip(QDir::cleanPath(m_db.dbFolder()), "Held0001", ttstart_fixture::kUuidA);
    auto record = std::make_unique<myCDB>();
    ASSERT_TRUE(record->loadFolder(4, folder));
    // The raw pointer is taken before the move, since record is null afterwards. It stays usable
    // because the database now keeps the object alive.
    myCDB *clip = record.get();
    m_db.appendItem(std::move(record));
    // Built by hand because addSource always uses the generated media file and passes no database
    // clip.
    auto *s = new CMySource(folder, m_profile, 1, QStringLiteral("DCP/PLX"), clip, QStringLiteral("Import"),
        QStringLiteral("-db_duplicate"));
    m_sources.append(s);
    ASSERT_EQ(s->sourceType(0), "Database");
    // addSource gets its inputs checked through analyse. Here the state is set directly, as an
    // input with state 0 would leave the source out of the hand-off.
    s->input(0)->checkState = 1;
    s->title = QStringLiteral("Held0001");
    QString id = QStringLiteral("HELD0001");
    s->setClipId(id);
    auto *item = new QTreeWidgetItem(&m_tree);
    item->setCheckState(0, Qt::Checked);
    s->listItem = item;
    m_target.mode = QStringLiteral("-db_duplicate");

    m_prompts.answerAllWith(QMessageBox::Ok);
    // Only a refusal is ruled out, since this test is about the name checks and not about the
    // writing that follows. Every box is answered with Ok, so a later message cannot stop the run.
    EXPECT_NE(tavreltransfer::writeSourceTasks(m_target), tavreltransfer::HandoffResult::Refused);
    for (const QString &text : m_prompts.texts())
        EXPECT_FALSE(text.contains(QLatin1String("already exists"))) << text.toStdString();
}

// A source is left out in two ways: its row is unticked, or its input has check state 0. Both
// still lead to a save offer, and the shared name "Unsaved A" is asked about once per source, so
// two answers are needed. The name "User defined" is not offered.
TEST_F(TransferHandoff, UntakenSourcesAreNotWrittenButStillOfferTheirProfile)
{
    CMySource *unticked = addSource(QStringLiteral("Unticked"), QStringLiteral("UNTICKED"), false);
    unticked->profile.m_name = QStringLiteral("Unsaved A");
    CMySource *unchecked = addSource(QStringLiteral("Unanalysed"), QStringLiteral("UNANALYS"));
    unchecked->input(0)->checkState = 0;
    unchecked->profile.m_name = QStringLiteral("Unsaved A");
    CMySource *userDefined = addSource(QStringLiteral("Own"), QStringLiteral("OWN00001"), false);
    userDefined->profile.m_name = QStringLiteral("User defined");
    m_prompts.answer(QMessageBox::No);
    m_prompts.answer(QMessageBox::No);
    // Having nothing to write still counts as Written, and so does answering No to the offers.
    EXPECT_EQ(tavreltransfer::writeSourceTasks(m_target), tavreltransfer::HandoffResult::Written);
    EXPECT_EQ(m_prompts.texts(),
        (QStringList { "Unsaved A profile has not been saved. would you like to save it ?",
            "Unsaved A profile has not been saved. would you like to save it ?" }));
    EXPECT_EQ(m_prompts.messages.first().title, "Tavrel");
    EXPECT_EQ(m_prompts.messages.first().icon, QMessageBox::Question);
    EXPECT_TRUE(taskFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(globalSettings().profilesFolder() + QStringLiteral("/Unsaved A.pro")));
}

// Answering Yes must save the profile under its own name and then carry on with the task, so one
// OK gives both a profile file and a task file.
TEST_F(TransferHandoff, SavedOfferWritesTheProfileFile)
{
    CMySource *s = addSource(QStringLiteral("Kept"), QStringLiteral("KEPT0001"));
    s->profile.m_name = QStringLiteral("My own");
    m_prompts.answer(QMessageBox::Yes);
    EXPECT_EQ(tavreltransfer::writeSourceTasks(m_target), tavreltransfer::HandoffResult::Written);
    EXPECT_EQ(m_prompts.texts(), QStringList { "My own profile has not been saved. would you like to save it ?" });
    QString none;
    // Starts as an unnamed profile, so the name checked below can only come from the file that was
    // loaded.
    CProfile saved(none, none);
    EXPECT_TRUE(saved.load(globalSettings().profilesFolder(), QStringLiteral("My own.pro")));
    EXPECT_EQ(saved.m_name, "My own");
    EXPECT_EQ(taskFiles().size(), 1);
}

// The second of three cannot be written: the user is told why, the other two
// are written and listed, and a second OK writes the second alone; every
// file reads back into the job that was handed off.
TEST_F(TransferHandoff, FailedWriteIsReportedAndRetriedAlone)
{
    addSource(QStringLiteral("First"), QStringLiteral("FIRST001"));
    addSource(QStringLiteral("Second"), QStringLiteral("SECOND01"));
    addSource(QStringLiteral("Third"), QStringLiteral("THIRD001"));
    // Captured by reference: clearing the flag later makes the same hook pass without installing
    // another one.
    bool failSecond = true;
    TaskWriterHooks hooks;
    // Stands in for the check made on each job before it is written. Only "Second" is turned down,
    // with the error text that the message must repeat; all others go through the real check.
    hooks.check = [&failSecond](CMySource &job) {
        if (failSecond && job.title == QLatin1String("Second")) {
            job.errorText = QStringLiteral("Error: Disk refused.");
            return false;
        }
        return job.check();
    };
    setTaskWriterHooks(hooks);

    m_prompts.answer(QMessageBox::Ok);
    EXPECT_EQ(tavreltransfer::writeSourceTasks(m_target), tavreltransfer::HandoffResult::WriteFailed);
    EXPECT_EQ(m_prompts.texts(),
        QStringList { "The following tasks could not be written:\n\nSecond: Error: Disk refused." });
    // The names from the first round are kept to show later that the retry left those files in
    // place.
    const QStringList afterFirst = taskFiles();
    EXPECT_EQ(afterFirst.size(), 2);
    EXPECT_TRUE(m_sources[0]->taskWritten);
    EXPECT_FALSE(m_sources[1]->taskWritten);
    EXPECT_TRUE(m_sources[2]->taskWritten);
    // The two written tasks must also be in the task manager's list, not just on disk.
    EXPECT_NE(m_tasks.findUnfinishedByTitle(QStringLiteral("First")), nullptr);
    EXPECT_NE(m_tasks.findUnfinishedByTitle(QStringLiteral("Third")), nullptr);
    // Writing tasks does not start TavrelSchedule; that is the separate job of ensureScheduleRuns.
    EXPECT_FALSE(scheduleAnswers());

    failSecond = false;
    // The taskWritten marks make the second call skip the first and third source: 2 files become
    // 3, not 5. The message count stays at 1, so the retry was silent.
    EXPECT_EQ(tavreltransfer::writeSourceTasks(m_target), tavreltransfer::HandoffResult::Written);
    EXPECT_EQ(m_prompts.messages.size(), 1);
    const QStringList afterRetry = taskFiles();
    ASSERT_EQ(afterRetry.size(), 3);
    for (const QString &f : afterFirst)
        EXPECT_TRUE(afterRetry.contains(f));

    QStringList titles;
    for (const QString &f : afterRetry) {
        CTask task;
        ASSERT_TRUE(task.readTaskFile(m_tasksFolder + QLatin1Char('/') + f)) << f.toStdString();
        titles << task.job.title;
        // File names need not follow the order of the sources, so each task is matched to its
        // source by title, which is unique in this test.
        const auto it = std::find_if(m_sources.begin(), m_sources.end(),
            [&](const CMySource *s) { return s->title == task.job.title; });
        ASSERT_NE(it, m_sources.end());
        EXPECT_EQ(task.job.clipId(), (*it)->clipId());
        EXPECT_EQ(task.job.taskType, "Import");
        EXPECT_EQ(task.job.profile.m_name, (*it)->profile.m_name);
        EXPECT_EQ(task.job.destination.m_category, "feature");
        // Canonical paths are compared so that a symbolic link or a different spelling of the same
        // path does not matter.
        EXPECT_EQ(QFileInfo(task.sourceFile(0)).canonicalFilePath(), QFileInfo(m_media).canonicalFilePath());
    }
    titles.sort();
    EXPECT_EQ(titles, (QStringList { "First", "Second", "Third" }));
}

// Not running: started detached from its path, it answers its channel and
// picks up the written task.
TEST_F(TransferHandoff, AbsentScheduleIsStartedAndPicksTheTasksUp)
{
    addSource(QStringLiteral("Picked"), QStringLiteral("PICKED01"));
    ASSERT_EQ(tavreltransfer::writeSourceTasks(m_target), tavreltransfer::HandoffResult::Written);
    const QStringList files = taskFiles();
    ASSERT_EQ(files.size(), 1);
    const e2e::TaskOnDisk task = e2e::readTask(m_tasksFolder + QLatin1Char('/') + files.first());
    ASSERT_FALSE(task.file.isEmpty());

    // Makes sure that the answer awaited below comes from the process started here and not from
    // one already running.
    ASSERT_FALSE(scheduleAnswers());
    EXPECT_TRUE(tavreltransfer::ensureScheduleRuns(e2e::binDir() + QStringLiteral("/TavrelSchedule"), nullptr));
    EXPECT_TRUE(m_prompts.messages.isEmpty());
    // The start is detached, so there is no child process to wait for. The channel is polled while
    // Qt events keep being handled, up to the run limit.
    EXPECT_TRUE(waitWithEvents(scheduleAnswers, e2e::kRunMs));
    // Status lines in the task's report are the proof that the schedule has picked the task up;
    // answering the channel alone would not show that.
    EXPECT_TRUE(waitWithEvents([&] { return !e2e::statusLines(task.report).empty(); }, e2e::kRunMs)) << task.report.toStdString();
}

TEST_F(TransferHandoff, RunningScheduleOnlyGetsThePresenceMessage)
{
    // Here the executor starts the schedule, and the test waits until it answers. Otherwise
    // ensureScheduleRuns would find none and try the path that does not exist.
    ASSERT_TRUE(m_x.start());
    ASSERT_TRUE(waitWithEvents(scheduleAnswers, e2e::kRunMs));
    // A start would fail with this path and say so.
    EXPECT_TRUE(tavreltransfer::ensureScheduleRuns(QStringLiteral("/nonexistent/TavrelSchedule"), nullptr));
    EXPECT_TRUE(m_prompts.messages.isEmpty());
    EXPECT_TRUE(m_x.isRunning());
    m_x.kill();
}

TEST_F(TransferHandoff, ScheduleThatCannotBeStartedIsReported)
{
    const QString missing = m_x.root() + QStringLiteral("/bin/TavrelSchedule");
    // Tries a full path with no file behind it and a bare program name. Both must fail, and the
    // message must repeat the path just as it was given.
    for (const QString &path : { missing, QStringLiteral("TavrelSchedule") }) {
        tavrel::test::ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        EXPECT_FALSE(tavreltransfer::ensureScheduleRuns(path, nullptr, 500));
        EXPECT_EQ(prompts.texts(), QStringList { "Unable to start daemon from " + path });
        ASSERT_FALSE(prompts.messages.isEmpty());
        EXPECT_EQ(prompts.messages.first().title, "TavrelTransfer");
    }
}

// ---------------------------------------------------------------------------
// The OK button of the window.

class TransferHandoffWindow : public TransferHandoff
{
protected:
    // Builds the window on top of the base fixture. Mode and task type are set before init, and
    // the schedule path is stored before the window is created.
    void SetUp() override
    {
        TransferHandoff::SetUp();
        // An ASSERT in the base SetUp only leaves that function, so its failure has to be asked
        // for here before its members are used.
        if (HasFatalFailure())
            return;
        setSchedulePath(e2e::binDir() + QStringLiteral("/TavrelSchedule"));
        m_window = std::make_unique<MainWindow>();
        m_window->m_qsMode = QStringLiteral("-add");
        m_window->m_qsTaskType = QStringLiteral("Import");
        ASSERT_TRUE(m_window->init(true));
        // The profile table lists the sources' profile, so no save is offered.
        m_window->lbProfile->setColumnCount(1);
        m_window->lbProfile->setRowCount(1);
        m_window->lbProfile->setItem(0, 0, new QTableWidgetItem(m_profile->m_name));
        m_window->show();
        m_window->m_bInitDone = true;
    }
    // The window is destroyed before the base class resets the hooks and stops the schedule, so it
    // never outlives what those tests set up for it.
    void TearDown() override
    {
        m_window.reset();
        TransferHandoff::TearDown();
    }
    static void setSchedulePath(const QString &path)
    {
        // The value is stored, the settings are loaded again, and the result is read back, so a
        // test cannot go on with an old path unnoticed.
        ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/TavrelSchedule"), path));
        globalSettings().load(false, false);
        ASSERT_EQ(globalSettings().schedulePath(), path);
    }
    // A source of the window, with its own ticked row.
    CMySource *addWindowSource(const QString &title, const QString &id, bool ticked = true)
    {
        CMySource *s = addSource(title, id, ticked);
        // The window's list takes the source over. Left in m_sources as well, it would also be
        // deleted by the base TearDown.
        m_sources.removeOne(s);
        // Deleting a tree item also removes it from its tree. The new item belongs to the window's
        // own list, where the hand-off looks for the tick.
        delete s->listItem;
        auto *item = new QTreeWidgetItem(m_window->twSrcList);
        item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
        s->listItem = item;
        m_window->m_listSources.append(s);
        return s;
    }
    // click() runs the connected slots before it returns, so tests can check the window, messages
    // and files right after this call.
    void pressOk() { m_window->pbOk->click(); }

    std::unique_ptr<MainWindow> m_window;
};

// With no sources at all, OK simply closes the window with exit code 0 and starts no schedule. The
// next test shows that a single source, even unticked, is enough for the start.
TEST_F(TransferHandoffWindow, EmptyListClosesWithoutTaskOrSchedule)
{
    pressOk();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(m_window->m_iExitCode, 0);
    EXPECT_TRUE(taskFiles().isEmpty());
    EXPECT_TRUE(m_prompts.messages.isEmpty());
    EXPECT_FALSE(scheduleAnswers());
}

TEST_F(TransferHandoffWindow, NothingTakenStillStartsTheSchedule)
{
    addWindowSource(QStringLiteral("Unticked"), QStringLiteral("UNTICKED"), false);
    pressOk();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_TRUE(m_prompts.messages.isEmpty());
    EXPECT_TRUE(taskFiles().isEmpty());
    EXPECT_TRUE(waitWithEvents(scheduleAnswers, e2e::kRunMs));
}

// A failed write keeps the window; OK again writes the one source left, and
// only then is TavrelSchedule started, which picks the tasks up.
TEST_F(TransferHandoffWindow, FailedWriteKeepsTheWindowUntilTheRetry)
{
    addWindowSource(QStringLiteral("One"), QStringLiteral("ONE00001"));
    addWindowSource(QStringLiteral("Two"), QStringLiteral("TWO00001"));
    addWindowSource(QStringLiteral("Three"), QStringLiteral("THREE001"));
    bool failTwo = true;
    TaskWriterHooks hooks;
    // Turns down only "Two", and only while the flag is set, so the second OK meets the same hook
    // but passes.
    hooks.check = [&failTwo](CMySource &job) {
        if (failTwo && job.title == QLatin1String("Two")) {
            job.errorText = QStringLiteral("Error: No room.");
            return false;
        }
        return job.check();
    };
    setTaskWriterHooks(hooks);

    m_prompts.answer(QMessageBox::Ok);
    pressOk();
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_prompts.texts(), QStringList { "The following tasks could not be written:\n\nTwo: Error: No room." });
    EXPECT_EQ(taskFiles().size(), 2);
    // After a partial failure the two tasks already written have to wait: the schedule is started
    // only once nothing is left to write.
    EXPECT_FALSE(scheduleAnswers());

    failTwo = false;
    pressOk();
    EXPECT_FALSE(m_window->isVisible());
    // Still the one message from the first OK, so neither the retry nor the start of the schedule
    // had anything to report.
    EXPECT_EQ(m_prompts.messages.size(), 1);
    const QStringList files = taskFiles();
    ASSERT_EQ(files.size(), 3);
    EXPECT_TRUE(waitWithEvents(scheduleAnswers, e2e::kRunMs));
    for (const QString &f : files) {
        const e2e::TaskOnDisk task = e2e::readTask(m_tasksFolder + QLatin1Char('/') + f);
        ASSERT_FALSE(task.file.isEmpty()) << f.toStdString();
        // Each of the three reports must gain status lines, including those of the two tasks
        // written before the schedule was running.
        EXPECT_TRUE(waitWithEvents([&] { return !e2e::statusLines(task.report).empty(); }, e2e::kRunMs))
            << task.report.toStdString();
    }
}

TEST_F(TransferHandoffWindow, WrongSchedulePathIsReportedAndTheWindowCloses)
{
    const QString missing = m_x.root() + QStringLiteral("/nowhere/TavrelSchedule");
    // SetUp has already built the window with the working path, so this passes only if OK uses the
    // setting as it stands when pressed.
    setSchedulePath(missing);
    addWindowSource(QStringLiteral("Alone"), QStringLiteral("ALONE001"));
    m_prompts.answer(QMessageBox::Ok);
    pressOk();
    EXPECT_EQ(m_prompts.texts(), QStringList { "Unable to start daemon from " + missing });
    EXPECT_FALSE(m_window->isVisible());
    // The tasks are written before the start is tried, so the file stays in the folder although no
    // schedule could be started.
    EXPECT_EQ(taskFiles().size(), 1);
}

} // namespace handoff_test

} // namespace handoff_test_unit
