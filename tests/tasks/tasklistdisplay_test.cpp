// The task list's rows and information pane: job titles by task type, the
// status icons of job and step rows, the cells written for each row kind,
// and the pane's texts against golden files (escaped, log markup kept,
// debug lines dropped).

#include "taskmanager_fixture.h"

#include <QImage>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeWidget>

#include <memory>

namespace tasklistdisplay_test_unit {

using namespace tavrel::test;

namespace {

// Builds a step in memory, without a task file. Each name in bases adds one input with a made-up
// path and the bare name as baseFile: "A" gives the file /m/A.mov and the base name A. The two
// differ on purpose in form, so an expected title shows which of them was used.
CTask *memoryTask(const QString &type, const QStringList &bases, const QString &title)
{
    auto *t = new CTask();
    t->type = type;
    t->job.title = title;
    for (const QString &b : bases) {
        auto *in = new CMyInputSource(QStringLiteral("/m/%1.mov").arg(b), false, QString());
        in->baseFile = b;
        t->job.addInput(in);
    }
    return t;
}

// Wraps one memoryTask step in a job. The same title is stored in the job and in its step, so a
// test that needs to know which of the two was read has to change one of them afterwards.
std::unique_ptr<CFullTask> memoryJob(const QString &type, const QStringList &bases, const QString &title)
{
    auto ft = std::make_unique<CFullTask>();
    ft->title = title;
    ft->tasks.append(memoryTask(type, bases, title));
    return ft;
}

// One row of the title table. An empty bases list gives a step with no inputs. The name becomes
// part of the test name, so it must be unique in the table and hold only letters, digits and
// underscores.
struct TitleCase {
    const char *name;
    const char *type;
    QStringList bases;
    const char *title;
    const char *expected;
};

class JobTitle : public ::testing::TestWithParam<TitleCase> {};

} // namespace

// fullTaskTitle is called on the class, so no manager or tree is needed. Both sides are compared
// as std::string, which lets a mismatch print as readable text.
TEST_P(JobTitle, ByTypeOfFirstStep)
{
    const TitleCase &c = GetParam();
    auto ft = memoryJob(QLatin1String(c.type), c.bases, QString::fromUtf8(c.title));
    EXPECT_EQ(CTaskManager::fullTaskTitle(ft.get()).toStdString(), std::string(c.expected));
}

// The type decides which values enter the title. For /out and input A, "Mpeg file" ends in /out
// while "ASSET" ends in /out/A; "CPL" counts its inputs and cuts the path to MyPlaylist.xml;
// "Audio_dub_for_export" names the input file A.mov, not the title. Missing values leave gaps
// instead of failing: a merge with one input keeps two blanks before "to", and a transfer without
// destinations ends in "to ". A type with no text of its own falls back to the plain title.
INSTANTIATE_TEST_SUITE_P(Table, JobTitle,
    ::testing::Values(TitleCase { "Mpeg", "Mpeg file", { "A" }, "/out", "Export database A to /out" },
        TitleCase { "MovBlank", "Mov file ", { "A" }, "/out", "Export database A to /out" },
        TitleCase { "J2kSequence", "JPEG 2000 image sequence", { "A" }, "/out",
            "Export video from database A to /out/A" },
        TitleCase { "Cpl", "CPL", { "A", "B", "C" }, "/exports/x/MyPlaylist.xml",
            "Export 3 database item(s) to CPL MyPlaylist.xml" },
        TitleCase { "Asset", "ASSET", { "A" }, "/out", "Export database A to /out/A" },
        TitleCase { "Dcp", "Digital Cinema Package", { "A" }, "/out", "Export database A to /out/A" },
        TitleCase { "Mxf", "MXF OPatom file", { "A" }, "/out", "Export video from database A to /out" },
        TitleCase { "UncompressedMov", "Uncompressed mov file", { "A" }, "/out",
            "Export video from database A to /out" },
        TitleCase { "Wav", "WAV file", { "A" }, "/out", "Export audio from database A to /out" },
        TitleCase { "AudioDub", "Audio_dub", { "A" }, "Clip1", "Audio dub database Clip1" },
        TitleCase { "AudioDubExport", "Audio_dub_for_export", { "A" }, "Clip1", "Audio dub exported file A.mov" },
        TitleCase { "Split", "Split_3D", {}, "Clip1", "Split database Clip1" },
        TitleCase { "Import", "Import", { "A" }, "Clip1", "Create database Clip1" },
        TitleCase { "ImportTransfer", "Import_and_transfer", { "A" }, "Clip1",
            "Create database Clip1 and transfer to " },
        TitleCase { "Transfer", "Transfer", { "A" }, "Clip1", "Transfer database Clip1 to " },
        TitleCase { "Merge", "Merge", { "L", "R" }, "Clip3D", "Merge L and R to Clip3D" },
        TitleCase { "MergeOneInput", "Merge", { "L" }, "Clip3D", "Merge L and  to Clip3D" },
        TitleCase { "NotInTable", "Database", { "A" }, "Clip1", "Clip1" }),
    [](const ::testing::TestParamInfo<TitleCase> &info) { return std::string(info.param.name); });

namespace {

// One row of the icon table. The status is the job's own; stepStatuses is set on the steps
// separately, so a row can describe a finished job whose steps are not finished. With an empty
// list the single step keeps its default status.
struct IconCase {
    const char *name;
    const char *status;
    const char *firstType;
    bool dubbing;
    QStringList stepStatuses; // of further transfer steps
    const char *icon;
};

class JobIcon : public ::testing::TestWithParam<IconCase> {};

} // namespace

TEST_P(JobIcon, ByStatusDubbingAndSteps)
{
    const IconCase &c = GetParam();
    auto ft = memoryJob(QLatin1String(c.firstType), { "A" }, "T");
    ft->status = QLatin1String(c.status);
    // One default-constructed track pair is enough to mark the step as dubbing; its contents play
    // no part in the expected icon.
    if (c.dubbing)
        ft->tasks[0]->job.audioDubbing.pairs.append(AudioDubTrackPair());
    // The first entry goes to the step that memoryJob already made, and the loop adds a step for
    // each later entry. The list { "Done", "Running", "Cancelled" } therefore gives a job of three
    // steps, not four.
    if (!c.stepStatuses.isEmpty())
        ft->tasks[0]->status = c.stepStatuses[0];
    for (qsizetype i = 1; i < c.stepStatuses.size(); ++i) {
        CTask *t = memoryTask("Transfer", { "A" }, "T");
        t->status = c.stepStatuses[i];
        ft->tasks.append(t);
    }
    EXPECT_EQ(CTaskManager::fullTaskIconPath(ft.get()), QString::fromLatin1(c.icon));
    // Loads the expected picture as well, because a path can match as text and still name an image
    // that is not built into the test's resources.
    EXPECT_FALSE(QImage(QString::fromLatin1(c.icon)).isNull()) << "resource missing";
}

// Dubbing is considered before the transfer type: a running Transfer job with a dub pair shows the
// dub icon. For a finished Transfer job the steps decide. Failed outranks the two done states,
// Running outranks Cancelled, and Cancelled outranks Pending, so { "Pending", "Cancelled" } gives
// the cancelled icon. The trailing blank in "Done " is significant: it selects the warning picture
// where "Done" selects success. Texts outside the known set, such as "Warning : disk", get the
// pending icon.
INSTANTIATE_TEST_SUITE_P(Table, JobIcon,
    ::testing::Values(IconCase { "PendingDub", "Pending", "Import", true, {}, ":/images/DubTaskPending.png" },
        IconCase { "Pending", "Pending", "Import", false, {}, ":/images/TaskPending.png" },
        IconCase { "RunningDubAnyType", "Running", "Transfer", true, {}, ":/images/DubTaskRunning.png" },
        IconCase { "RunningTransfer", "Running", "Transfer", false, {}, ":/images/TaskConvertRTransferPending.png" },
        IconCase { "Running", "Running", "Import", false, {}, ":/images/TaskRunning.png" },
        IconCase { "FailedDub", "Failed", "Import", true, {}, ":/images/DubTaskFailed.png" },
        IconCase { "Failed", "Failed", "Import", false, {}, ":/images/TaskFailed.png" },
        IconCase { "CancelledDub", "Cancelled", "Import", true, {}, ":/images/DubTaskCancelled.png" },
        IconCase { "Cancelled", "Cancelled", "Import", false, {}, ":/images/TaskCancelled.png" },
        IconCase { "DoneStepsFailed", "Done", "Transfer", false, { "Done", "Done ", "Failed" },
            ":/images/TaskConvertSTransferFailed.png" },
        IconCase { "DoneStepsRunning", "Done", "Transfer", false, { "Done", "Running", "Cancelled" },
            ":/images/TaskConvertSTransferRunning.png" },
        IconCase { "DoneStepsCancelled", "Done ", "Transfer", false, { "Pending", "Cancelled" },
            ":/images/TaskConvertSTransferCancelled.png" },
        IconCase { "DoneStepsPending", "Done", "Transfer", false, { "Done", "Pending" },
            ":/images/TaskConvertSTransferPending.png" },
        IconCase { "DoneStepsWarning", "Done", "Transfer", false, { "Done", "Done " }, ":/images/Warning.png" },
        IconCase { "DoneStepsDone", "Done", "Transfer", false, { "Done", "Done" }, ":/images/TaskSuccess.png" },
        IconCase { "DoneStepsOther", "Done", "Transfer", false, { "Idle" }, ":/images/TaskPending.png" },
        IconCase { "DoneDub", "Done", "Audio_dub", true, {}, ":/images/DubTaskSuccess.png" },
        IconCase { "DoneWarnDub", "Done ", "Audio_dub", true, {}, ":/images/DubTaskSuccessWarning.png" },
        IconCase { "Done", "Done", "Import", false, {}, ":/images/TaskSuccess.png" },
        IconCase { "DoneWarn", "Done ", "Import", false, {}, ":/images/Warning.png" },
        IconCase { "WarningText", "Warning : disk", "Import", false, {}, ":/images/TaskPending.png" }),
    [](const ::testing::TestParamInfo<IconCase> &info) { return std::string(info.param.name); });

// Step rows have their own mapping: a running step shows the transfer picture, where a running
// Import job shows TaskRunning.png. Matching is exact, so "running" in lower case and the empty
// status both fall back to pending, and "Done " with its blank differs from "Done".
TEST(StepIcon, ByStatus)
{
    const std::pair<const char *, const char *> cases[] = { { "Pending", ":/images/TaskPending.png" },
        { "Running", ":/images/TaskConvertSTransferRunning.png" }, { "Failed", ":/images/TaskFailed.png" },
        { "Cancelled", ":/images/TaskCancelled.png" }, { "Done", ":/images/TaskSuccess.png" },
        { "Done ", ":/images/Warning.png" }, { "running", ":/images/TaskPending.png" },
        { "", ":/images/TaskPending.png" } };
    for (const auto &[status, icon] : cases)
        EXPECT_EQ(CTask::statusIconPath(QLatin1String(status)), QLatin1String(icon)) << status;
}

// Goes through real task files, since the cells depend on the values parsed from them and on the
// file's modification time. The tree is declared before the manager that points to it, so it is
// destroyed after it.
TEST_F(TaskListTest, RowCellsOfJobsAndSteps)
{
    QTreeWidget tree;
    tree.setColumnCount(7);
    CTaskManager m(&tree);
    // The two files differ in identifier and UUID, which keeps them as two jobs, in top-level rows
    // 0 and 1 in the order they are loaded.
    ASSERT_TRUE(m.loadTaskFile(write("imp.xml", { .id = "20260101120000100", .uuid = uuid(1), .priority = "High" })));
    ASSERT_TRUE(m.loadTaskFile(
        write("tr.xml", { .id = "20260101120000200", .uuid = uuid(2), .type = "Transfer", .priority = "Low" })));
    QTreeWidgetItem *imp = tree.topLevelItem(0);
    const CTask *impStep = m.fullTaskAt(0)->taskAt(0);
    EXPECT_EQ(imp->text(0), "[" + host + "] Create database Clip1");
    EXPECT_EQ(imp->text(1), QStringLiteral("Pending"));
    EXPECT_EQ(imp->text(2), QStringLiteral("High"));
    EXPECT_EQ(imp->text(3), QStringLiteral("0 %"));
    // The job's date cell is the file time of its first step, so the expected text is taken from
    // the loaded step and not from a fixed date.
    EXPECT_EQ(imp->text(5), impStep->fileModified.toString("yyyy/MM/dd hh:mm:ss"));
    EXPECT_FALSE(imp->icon(0).isNull());

    // A transfer job's Priority cell keeps what it held.
    QTreeWidgetItem *tr = tree.topLevelItem(1);
    EXPECT_EQ(tr->text(2), QString());
    tr->setText(2, QStringLiteral("kept"));
    // Refreshes the row from the job. Had the refresh written the priority, the marker text would
    // have been replaced by "Low" from the file.
    m.updateFullTaskItem(m.fullTaskAt(1));
    EXPECT_EQ(tr->text(2), QStringLiteral("kept"));
    // A step without addresses is named "No_Device"; its date cell is empty.
    ASSERT_EQ(tr->childCount(), 1);
    EXPECT_EQ(tr->child(0)->text(0), QStringLiteral("No_Device"));
    EXPECT_EQ(tr->child(0)->text(2), QStringLiteral("Low"));
    EXPECT_EQ(tr->child(0)->text(5), QString());
}

namespace {

// Reads a golden file with one paragraph per line. EXPECT is used because the ASSERT macros cannot
// be used in a function that returns a value.
QStringList goldenParagraphs(const char *name)
{
    QString text = QString::fromUtf8(readAll(dataPath(QStringLiteral("tasks/golden/%1").arg(QLatin1String(name)))));
    EXPECT_FALSE(text.isEmpty()) << name;
    // Without this, split would add an empty paragraph at the end: "a\nb\n" would give three
    // entries instead of two. The golden file must therefore end in exactly one line feed, or the
    // last paragraph loses a character.
    text.chop(1); // the file's last line end
    return text.split(QLatin1Char('\n'));
}

} // namespace

// Checks the paragraph list first and then the rendered pane. Only the first step has a
// destination and an offset, so the job view and the view of the second step must differ.
TEST_F(TaskListTest, InformationPaneTexts)
{
    auto ft = memoryJob("Transfer", { "A" }, "Clip1");
    CTask *step0 = ft->tasks[0];
    step0->job.transfer.destinations = { "10.0.0.1" };
    step0->job.transfer.z4OffsetSet = true;
    step0->job.transfer.z4Offset = "00:00:10:00";
    CTask *step1 = memoryTask("Transfer", { "A" }, "Clip1");
    ft->tasks.append(step1);
    const QString jobLog = db + "_Logs/job.txt";
    const QString stepLog = db + "_Logs/step.txt";
    // Each log line tests a different rule: an ampersand to escape, a debug line to drop, a blank
    // line, a coloured warning whose markup stays, and a script tag that must become text beside a
    // bold tag that still works.
    ASSERT_TRUE(writeAll(jobLog,
        "26/01/01 12:00:00 - Started & running\r\n"
        "26/01/01 12:00:01 - <font color=\"#00ff00\">DEBUG: frame 3</font>\r\n"
        "\r\n"
        "26/01/01 12:00:02 - <font color=\"#ffaa00\">[Warning !] Low disk</font><br>\r\n"
        "26/01/01 12:00:03 - <script>x</script> <b>done</b> <font color=red>\r\n"));
    ASSERT_TRUE(writeAll(stepLog, "26/01/02 08:00:00 - <font color=\"#ff0000\">Error: No route to 10.0.0.2</font>\r\n"));
    ft->log = new CReport(jobLog, false);
    step1->log = new CReport(stepLog, false);

    QStringList job = CTaskManager::taskInfoParagraphs(ft.get(), nullptr);
    ASSERT_FALSE(job.isEmpty());
    // With no step given, the description is that of the job's first step. It is compared with
    // describeHtml and taken off the list, so the golden file covers only the paragraphs after it.
    EXPECT_EQ(job.takeFirst(), step0->describeHtml());
    EXPECT_EQ(job, goldenParagraphs("taskinfo_job.html"));

    QStringList step = CTaskManager::taskInfoParagraphs(ft.get(), step1);
    ASSERT_FALSE(step.isEmpty());
    EXPECT_EQ(step.takeFirst(), step1->describeHtml());
    EXPECT_EQ(step, goldenParagraphs("taskinfo_step.html"));

    // Texts from the task file reach the pane escaped.
    step1->job.transfer.z4OffsetSet = true;
    step1->job.transfer.z4Offset = "<img src=x>";
    // contains on a string list matches a whole entry, so the paragraph must be exactly this text,
    // with nothing before or after it.
    EXPECT_TRUE(CTaskManager::taskInfoParagraphs(ft.get(), step1).contains("<b>Timecode offset:</b> &lt;img src=x&gt;<br>"));

    // A log that does not exist ends the pane at the heading.
    delete step1->log;
    // Cleared together with the delete, so that the next call sees a step without a log and not a
    // dangling pointer.
    step1->log = nullptr;
    EXPECT_EQ(CTaskManager::taskInfoParagraphs(ft.get(), step1).last(), QStringLiteral("<b><u>Log information:</u></b><br>"));
    EXPECT_TRUE(CTaskManager::taskInfoParagraphs(nullptr, nullptr).isEmpty());

    QTextEdit pane;
    CTaskManager m;
    m.showTaskInfo(&pane, ft.get(), nullptr);
    // The plain text is what a reader sees after the HTML is interpreted: escaped script tags
    // reappear as characters, while the bold tags around "done" are gone.
    const QString shown = pane.toPlainText();
    EXPECT_TRUE(shown.contains("Transfer to ip: 10.0.0.1"));
    EXPECT_TRUE(shown.contains("Started & running"));
    EXPECT_TRUE(shown.contains("<script>x</script> done"));
    EXPECT_FALSE(shown.contains("frame 3"));
    // The pane still holds the job's text here, so this proves that a null job clears it.
    m.showTaskInfo(&pane, nullptr, nullptr);
    EXPECT_TRUE(pane.toPlainText().isEmpty());
}

// The tree and the pane as the task pane shows them; saved as a picture when
// TAVREL_SCREENSHOT_DIR names a folder, to look at under a real display.
TEST_F(TaskListTest, TaskPaneRendering)
{
    QSplitter window(Qt::Vertical);
    auto *tree = new QTreeWidget(&window);
    tree->setColumnCount(7);
    tree->setHeaderLabels({ "Name", "Status", "Priority", "Progress", "Remaining time", "Date", "Report" });
    auto *pane = new QTextEdit(&window);
    pane->setReadOnly(true);
    CTaskManager m(tree);
    // b.xml and c.xml share identifier and UUID and become two steps of one job, which is why four
    // files give three top-level rows.
    write("a.xml", { .id = "20260101120000100", .uuid = uuid(1), .dubbing = true });
    write("b.xml", { .id = "20260101120000200", .uuid = uuid(2), .type = "Import_and_transfer", .ip = "10.0.0.1,10.0.0.2" });
    write("c.xml", { .id = "20260101120000200", .uuid = uuid(2), .type = "Import_and_transfer", .ip = "10.0.0.3" });
    write("d.xml", { .id = "20260101120000300", .uuid = uuid(3), .type = "CPL", .title = "/exp/Feature.xml" });
    QString folder = tasks;
    ASSERT_TRUE(m.loadTasks(folder));
    // A job is addressed by identifier and UUID, a single step by the path of its task file. Both
    // calls pass the manager's own list id.
    m.on_updated_fulltask("20260101120000200", uuid(2), "Running", "40 %", "Encoding <frame 12>", "00:01:10",
        m.taskListId());
    m.on_updated_task(path("c.xml"), "Done ", "100 %", "Warning : slow link", " ", m.taskListId());
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    m.showTaskInfo(pane, m.fullTaskAt(1), nullptr);
    window.resize(1000, 520);
    window.show();
    for (int c = 0; c < 7; ++c)
        tree->resizeColumnToContents(c);
    const QImage shot = window.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // Saving does not create folders, so the named folder must already exist or the expectation
    // fails.
    if (const QByteArray dir = qgetenv("TAVREL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + "/taskpane.png"));
    }
}

} // namespace tasklistdisplay_test_unit
