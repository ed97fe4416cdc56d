// The task list's rows (texts per column, status icon, expanded state) and
// the information pane under the tree. Texts from task files, reports and
// logs reach the pane escaped; the log keeps only its own simple markup.

#include "taskmanager.h"

#include "task.h"

#include "settings/listcolumns.h"
#include "settings/report.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTextStream>
#include <QTreeWidget>

namespace {

// Turns jobs and steps in memory into what the user sees. updateFullTaskItem writes a job's row,
// with title and icon worked out from the job and its steps, while CTask::updateTreeItem writes
// the row of a transfer step. showTaskInfo fills the pane from taskInfoParagraphs, which reads the
// log file again on each call. Both row methods use these column numbers, so their order must
// match the columns of the tree. Rows and pane are widgets and may be touched on the GUI thread
// only.
enum Column { ColName, ColStatus, ColPriority, ColProgress, ColRemaining, ColDate, ColReport };

// A missing input gives an empty name, so titles are still built, with a blank in its place.
QString baseFile(const CTask *t, int i)
{
    const CMyInputSource *in = t->job.input(i);
    return in ? in->baseFile : QString();
}

bool oneOf(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (text == QLatin1String(w))
            return true;
    return false;
}

// The markup that log writers use is kept; every other character of a log
// line is shown as text.
QString sanitizeLogLine(const QString &line)
{
    // Only these exact forms pass, in lower case as written: a font tag needs a colour of six hex
    // digits, so one with color="red" is shown as text. Entities are listed because escaping their
    // ampersand again would show the entity's source instead of its character.
    static const QRegularExpression allowed(QStringLiteral(
        R"((<font color="#[0-9A-Fa-f]{6}">|</font>|<b>|</b>|<u>|</u>|<i>|</i>|<br>|<br/>|&(?:[A-Za-z]{2,8}|#[0-9]{1,7}|#x[0-9A-Fa-f]{1,6});))"));
    QString out;
    qsizetype at = 0;
    auto it = allowed.globalMatch(line);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // at is the end of the last kept piece, so this is the text between two pieces, and the
        // line after the loop handles the rest. In "<b>a<x></b>" the two b tags stay while "a<x>"
        // is escaped.
        out += line.mid(at, m.capturedStart() - at).toHtmlEscaped();
        out += m.captured();
        at = m.capturedEnd();
    }
    out += line.mid(at).toHtmlEscaped();
    return out;
}

// The information pane's top: the task description.
QString taskDescription(CTask *t)
{
    return t->describeHtml();
}

} // namespace

// The trailing space matters: "Done " is done with warnings and gets the warning icon, "Done" the
// success one. Any other text, an empty one included, shows as pending.
QString CTask::statusIconPath(const QString &status)
{
    if (status == QLatin1String("Running"))
        return QStringLiteral(":/images/TaskConvertSTransferRunning.png");
    if (status == QLatin1String("Failed"))
        return QStringLiteral(":/images/TaskFailed.png");
    if (status == QLatin1String("Cancelled"))
        return QStringLiteral(":/images/TaskCancelled.png");
    if (status == QLatin1String("Done"))
        return QStringLiteral(":/images/TaskSuccess.png");
    if (status == QLatin1String("Done "))
        return QStringLiteral(":/images/Warning.png");
    return QStringLiteral(":/images/TaskPending.png");
}

// Does nothing for a step without a row or one that is not a transfer; the job's own row stands
// for those.
void CTask::updateTreeItem()
{
    if (!treeItem || !isTransfer())
        return;
    treeItem->setText(ColName, transferIpOrNoDevice());
    treeItem->setText(ColStatus, status);
    treeItem->setText(ColPriority, priority);
    treeItem->setText(ColProgress, progress);
    treeItem->setText(ColRemaining, remainingTime);
    treeItem->setText(ColDate, QString());
    treeItem->setText(ColReport, message);
    // The expanded state belongs to the view, so it can be set only once the item is in a tree.
    if (treeItem->treeWidget())
        treeItem->setExpanded(itemExpanded);
    treeItem->setIcon(ColName, QIcon(statusIconPath(status)));
}

void CTaskManager::fitListColumns()
{
    fitNameColumn(tree(), ColName);
    fitNameColumn(tree(), ColDate);
}

// The wording depends on the type of the first step. For "Mpeg file" with the input reel1 and the
// title out.mpg the result is "Export database reel1 to out.mpg". A job without steps, or with a
// type not listed here, shows its plain title, and a null job an empty text.
QString CTaskManager::fullTaskTitle(const CFullTask *fullTask)
{
    const CTask *t = fullTask ? fullTask->taskAt(0) : nullptr;
    if (!t)
        return fullTask ? fullTask->title : QString();
    const QString &type = t->type;
    const QString &title = fullTask->title;
    const QString b0 = baseFile(t, 0);
    if (oneOf(type, { "Mpeg file", "Mov file", "Mov file " }))
        return QStringLiteral("Export database ") + b0 + QStringLiteral(" to ") + title;
    if (type == QLatin1String("JPEG 2000 image sequence"))
        return QStringLiteral("Export video from database ") + b0 + QStringLiteral(" to ") + title
            + QLatin1Char('/') + b0;
    // The job title can be a path here, of which only the last part is shown. It is filled in
    // after the count, so a percent sign in the name is not taken for a place to fill.
    if (type == QLatin1String("CPL"))
        return QStringLiteral("Export %1 database item(s) to CPL %2")
            .arg(t->job.inputCount())
            .arg(QFileInfo(t->job.title).fileName());
    if (oneOf(type, { "ASSET", "Digital Cinema Package" }))
        return QStringLiteral("Export database ") + b0 + QStringLiteral(" to ") + title + QLatin1Char('/') + b0;
    if (oneOf(type, { "M2V file", "MXF OPatom file", "Uncompressed mov file", "SAF" }))
        return QStringLiteral("Export video from database ") + b0 + QStringLiteral(" to ") + title;
    if (oneOf(type, { "WAV file", "AC3 file" }))
        return QStringLiteral("Export audio from database ") + b0 + QStringLiteral(" to ") + title;
    if (type == QLatin1String("Audio_dub"))
        return QStringLiteral("Audio dub database ") + title;
    if (type == QLatin1String("Audio_dub_for_export"))
        return QStringLiteral("Audio dub exported file ") + b0 + QStringLiteral(".mov");
    if (type == QLatin1String("Split_3D"))
        return QStringLiteral("Split database ") + title;
    if (type == QLatin1String("Import"))
        return QStringLiteral("Create database ") + title;
    // The text ends in "to " without a target; the rows of the transfer steps name the device.
    if (type == QLatin1String("Import_and_transfer"))
        return QStringLiteral("Create database ") + title + QStringLiteral(" and transfer to ");
    if (type == QLatin1String("Transfer"))
        return QStringLiteral("Transfer database ") + title + QStringLiteral(" to ");
    if (type == QLatin1String("Merge"))
        return QStringLiteral("Merge ") + b0 + QStringLiteral(" and ") + baseFile(t, 1) + QStringLiteral(" to ")
            + title;
    return title;
}

// The job's status picks the group of icons, and the first step decides whether the dubbing or
// transfer variants apply. Without steps, or with an unknown status, the icon is the pending one.
QString CTaskManager::fullTaskIconPath(const CFullTask *fullTask)
{
    const CTask *first = fullTask ? fullTask->taskAt(0) : nullptr;
    if (!first)
        return QStringLiteral(":/images/TaskPending.png");
    const bool dubbing = !first->audioDubbing().pairs.isEmpty();
    const bool transfer = first->isTransfer();
    const QString &s = fullTask->status;
    if (s == QLatin1String("Pending"))
        return dubbing ? QStringLiteral(":/images/DubTaskPending.png") : QStringLiteral(":/images/TaskPending.png");
    if (s == QLatin1String("Running")) {
        if (dubbing)
            return QStringLiteral(":/images/DubTaskRunning.png");
        return transfer ? QStringLiteral(":/images/TaskConvertRTransferPending.png")
                        : QStringLiteral(":/images/TaskRunning.png");
    }
    if (s == QLatin1String("Failed"))
        return dubbing ? QStringLiteral(":/images/DubTaskFailed.png") : QStringLiteral(":/images/TaskFailed.png");
    if (s == QLatin1String("Cancelled"))
        return dubbing ? QStringLiteral(":/images/DubTaskCancelled.png")
                       : QStringLiteral(":/images/TaskCancelled.png");
    const bool done = s == QLatin1String("Done");
    const bool doneWarn = s == QLatin1String("Done ");
    if (!done && !doneWarn)
        return QStringLiteral(":/images/TaskPending.png");
    // For a done job with transfers the icon follows the steps, as these can still be running or
    // have failed. This comes before the dubbing test, so a job that is both shows a transfer
    // icon.
    if (transfer) {
        auto any = [&](const char *status) {
            for (const CTask *t : fullTask->tasks)
                if (t->status == QLatin1String(status))
                    return true;
            return false;
        };
        // The order of these tests is the ranking: with one step Failed, one Running and one Done,
        // the failed icon wins.
        if (any("Failed"))
            return QStringLiteral(":/images/TaskConvertSTransferFailed.png");
        if (any("Running"))
            return QStringLiteral(":/images/TaskConvertSTransferRunning.png");
        if (any("Cancelled"))
            return QStringLiteral(":/images/TaskConvertSTransferCancelled.png");
        if (any("Pending"))
            return QStringLiteral(":/images/TaskConvertSTransferPending.png");
        // Tested before "Done", so a single step with warnings is not hidden by others that
        // succeeded.
        if (any("Done "))
            return QStringLiteral(":/images/Warning.png");
        if (any("Done"))
            return QStringLiteral(":/images/TaskSuccess.png");
        return QStringLiteral(":/images/TaskPending.png");
    }
    if (dubbing)
        return done ? QStringLiteral(":/images/DubTaskSuccess.png") : QStringLiteral(":/images/DubTaskSuccessWarning.png");
    return done ? QStringLiteral(":/images/TaskSuccess.png") : QStringLiteral(":/images/Warning.png");
}

QIcon CTaskManager::fullTaskIcon(const CFullTask *fullTask) const
{
    return QIcon(fullTaskIconPath(fullTask));
}

void CTaskManager::updateFullTaskItem(CFullTask *fullTask)
{
    const CTask *first = fullTask ? fullTask->taskAt(0) : nullptr;
    QTreeWidgetItem *item = fullTask ? fullTask->treeItem : nullptr;
    if (!item || !first)
        return;
    item->setText(ColName, QStringLiteral("[%1] %2").arg(first->issuer, fullTaskTitle(fullTask)));
    item->setText(ColStatus, fullTask->status);
    // In a transfer job the priority is shown on the rows of the steps, so this cell is left as it
    // is.
    if (!first->isTransfer())
        item->setText(ColPriority, first->priority);
    item->setText(ColProgress, fullTask->progress);
    item->setText(ColRemaining, fullTask->remainingTime);
    // An invalid time, as for a file that was never read, gives an empty cell.
    item->setText(ColDate, first->fileModified.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
    item->setText(ColReport, fullTask->message);
    if (item->treeWidget())
        item->setExpanded(fullTask->expanded);
    item->setIcon(ColName, fullTaskIcon(fullTask));
}

// A given step takes precedence over the job. For a job, its first step supplies the description,
// every step of a transfer job adds its address, and the log is the job's own. With neither a step
// nor a job that has steps, the list is empty.
QStringList CTaskManager::taskInfoParagraphs(CFullTask *fullTask, CTask *task)
{
    QStringList out;
    QString logPath;
    auto transferLine = [](const CTask *t) {
        return QStringLiteral("<b>Transfer to ip:</b> %1<br>").arg(t->transferIp().toHtmlEscaped());
    };
    auto offsetLine = [](const CTask *t) {
        return QStringLiteral("<b>Timecode offset:</b> %1<br>").arg(t->job.transfer.z4Offset.toHtmlEscaped());
    };
    if (task) {
        out << taskDescription(task);
        if (task->isTransfer())
            out << transferLine(task);
        if (task->job.transfer.z4OffsetSet)
            out << offsetLine(task);
        out << QStringLiteral("<b><u>Log information:</u></b><br>");
        logPath = task->log ? task->log->path() : QString();
    } else if (CTask *first = fullTask ? fullTask->taskAt(0) : nullptr) {
        out << taskDescription(first);
        if (first->isTransfer()) {
            for (const CTask *t : fullTask->tasks)
                out << transferLine(t);
            if (first->job.transfer.z4OffsetSet)
                out << offsetLine(first);
        }
        out << QStringLiteral("<b><u>Log information:</u></b><br>");
        logPath = fullTask->log ? fullTask->log->path() : QString();
    } else {
        return out;
    }

    QFile file(logPath);
    // Without a readable log the pane still shows the description and the log heading.
    if (logPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return out;
    QTextStream in(&file);
    QString collected;
    const QString warningMark = QStringLiteral("[Warning !]");
    while (!in.atEnd()) {
        QString line = in.readLine();
        if (line.isEmpty()) {
            out << QString();
            continue;
        }
        // Drops a line with "debug" anywhere in it, in any case, even inside a longer word.
        if (line.contains(QLatin1String("debug"), Qt::CaseInsensitive))
            continue;
        if (line.contains(warningMark, Qt::CaseInsensitive))
            line.remove(warningMark, Qt::CaseSensitive);
        // Must come before the line break is added and after the mark is taken out. A <br> already
        // at the end survives the call, so the next test finds it and does not add a second.
        line = sanitizeLogLine(line);
        if (!line.endsWith(QLatin1String("<br>")))
            line += QLatin1String("<br>");
        // Lines are joined into one entry because the pane makes a new paragraph of each entry;
        // their breaks come from the <br> instead.
        collected += line;
    }
    out << collected;
    return out;
}

// Clears first, so a selection with nothing to show leaves the pane empty instead of keeping the
// previous text.
void CTaskManager::showTaskInfo(QTextEdit *pane, CFullTask *fullTask, CTask *task)
{
    if (!pane)
        return;
    pane->clear();
    for (const QString &paragraph : taskInfoParagraphs(fullTask, task))
        pane->append(paragraph);
}
