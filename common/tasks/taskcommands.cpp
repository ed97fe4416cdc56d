// Task commands: command words and priorities written into task files, and
// the Cancel and Remove of the task list's selection. Task files are shared
// with TavrelSchedule without a lock, so every rewrite goes through a
// temporary file renamed over the old one.

#include "taskcommands.h"

#include "task.h"
#include "taskmanager.h"

#include "clipdb/cdb.h"
#include "platform/singleinstance.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "settings/utils.h"

#include <QDomDocument>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include <cerrno>
#include <cstdio> // rename
#include <cstring>
#include <unistd.h>

namespace tavrel::tasks {

namespace {

// Changes the command word or priority stored in a task's XML file, and copies it to the CTask in
// memory only after the file was replaced. setExtraStatus and setTaskPriority pass
// rewriteTaskCommands a callback that edits the command elements; it parses the file, applies the
// callback and hands the new bytes to writeAndReplace. cancelOrDeleteTasks picks, from the
// statuses of the job and its steps, which steps get the word. Its questions and errors go through
// the hooks held in this static.
TaskCommandPrompts &prompts()
{
    static TaskCommandPrompts p;
    return p;
}

// An installed hook answers without opening a window. Otherwise exec() runs a nested event loop,
// so callers must recheck pointers they held before the call. Anything but a click on Yes counts
// as No.
bool ask(QWidget *parent, const QString &text)
{
    if (prompts().ask)
        return prompts().ask(parent, text);
    QMessageBox box(QMessageBox::Information, QStringLiteral("Tavrel"), text, QMessageBox::NoButton, parent);
    QPushButton *yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.exec();
    return box.clickedButton() == yes;
}

void showError(QWidget *parent, const QString &text)
{
    if (prompts().error) {
        prompts().error(parent, text);
        return;
    }
    QMessageBox::critical(parent, QStringLiteral("Tavrel"), text);
}

// Latin-1 as the task files are, with characters beyond it as references
// and CR LF line ends.
QByteArray taskFileBytes(const QString &xml)
{
    QByteArray out;
    out.reserve(xml.size() + xml.size() / 16);
    for (qsizetype i = 0; i < xml.size(); ++i) {
        const QChar c = xml.at(i);
        if (c == u'\n') {
            out += "\r\n";
        } else if (c.unicode() < 0x100) {
            out += char(c.unicode());
        } else {
            // A character beyond U+FFFF takes two code units but must give one reference: U+1F600
            // is stored as D83D DE00 and comes out with the number 128512. The ++i consumes the
            // low half, so the loop does not write it again.
            char32_t code = c.unicode();
            if (c.isHighSurrogate() && i + 1 < xml.size() && xml.at(i + 1).isLowSurrogate())
                code = QChar::surrogateToUcs4(c, xml.at(++i));
            out += "&#" + QByteArray::number(quint32(code)) + ';';
        }
    }
    return out;
}

// The real path is touched only by the final rename, so a failure in any earlier step leaves the
// old task file as it was. Failures after the open go through fail, which also deletes the
// temporary file.
bool writeAndReplace(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString tmp = CTask::tmpFilePath(path);
    const QByteArray tmpName = QFile::encodeName(tmp);
    auto fail = [&](const QString &what) {
        if (error)
            *error = QStringLiteral("Error: Cannot write the task file %1. %2")
                         .arg(path, what.isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : what);
        ::unlink(tmpName.constData());
        return false;
    };
    QFile file(tmp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = QStringLiteral("Error: Cannot write the task file %1. %2").arg(path, file.errorString());
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // The reason is read before close(), which can reset the device's error text.
        const QString why = file.errorString();
        file.close();
        return fail(why);
    }
    // The data is forced to disk before the rename; otherwise a crash could leave the real name on
    // a file whose contents were never written. The handle is valid only until close().
    const bool synced = ::fsync(file.handle()) == 0;
    file.close();
    if (!synced || file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    // rename() needs both names on the same file system. The empty reason given on failure makes
    // fail take its text from errno.
    if (::rename(tmpName.constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QString());
    return true;
}

} // namespace

// Only the first child is looked at: text there is replaced, and later children stay. In an
// element without children, first is null and insertBefore puts the new node in as the first
// child.
void setElementText(QDomElement &element, const QString &raw)
{
    const QString value = xmlWritableText(raw);
    QDomNode first = element.firstChild();
    if (first.isText()) {
        first.setNodeValue(value);
        return;
    }
    // A command element without text gets one, so the word is not lost.
    element.insertBefore(element.ownerDocument().createTextNode(value), first);
}

// Stops at the first step that fails. The callback edits the parsed copy only, so whatever it
// changed before returning false is dropped with the document and never reaches the file.
bool rewriteTaskCommands(const QString &path, const std::function<bool(QDomElement &)> &change, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Error: Cannot read the task file %1. %2").arg(path, file.errorString()));
    QDomDocument doc;
    if (!doc.setContent(&file, true))
        return fail(QStringLiteral("Error: Cannot parse the task file %1.").arg(path));
    file.close();

    QDomElement root = doc.documentElement();
    QDomElement list;
    if (root.tagName() == QLatin1String("TASK"))
        list = root;
    else if (root.tagName() == QLatin1String("VELMORA_TAVREL_TASK"))
        list = root.firstChildElement(QStringLiteral("MISC"));
    if (list.isNull())
        return fail(QStringLiteral("Error: The task file %1 has no command elements.").arg(path));
    if (!change(list))
        return fail(QStringLiteral("Error: The task file %1 has no command elements.").arg(path));
    // The declaration as task files carry it: the document is written in
    // Latin-1 whatever the parsed file declared.
    QString xml = doc.toString(1);
    // toString() carries over the declaration of the parsed file, for example one naming UTF-8. It
    // is cut up to its line end, so that the Latin-1 one added next is the only one.
    if (xml.startsWith(QLatin1String("<?xml"))) {
        const qsizetype end = xml.indexOf(u'\n');
        xml.remove(0, end < 0 ? xml.size() : end + 1);
    }
    xml.prepend(QStringLiteral("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"));
    return writeAndReplace(path, taskFileBytes(xml), error);
}

// False means a malformed name as well as no answer; cancelOrDeleteTasks takes either as the
// process being gone.
bool pluginProcessAnswers(const QString &channel, int timeoutMs)
{
    // The name comes from a task file: only a UUID names a plug-in channel.
    if (!isWellFormedUuidText(channel))
        return false;
    QtLocalPeer peer(nullptr, channel);
    return peer.sendMessage(QString(), timeoutMs);
}

void setTaskCommandPrompts(const TaskCommandPrompts &p)
{
    prompts() = p;
}

} // namespace tavrel::tasks

bool CTask::setExtraStatus(const QString &command)
{
    QString word = command;
    // With dropinFolder set, both restart words become DeleteTask, so extraStatus can end up
    // different from the command passed in.
    if (!dropinFolder.isEmpty()
        && (word == QLatin1String("RestartTask") || word == QLatin1String("RestartTransferTask")))
        word = QStringLiteral("DeleteTask");
    const bool written = tavrel::tasks::rewriteTaskCommands(
        taskFilePath,
        [&word](QDomElement &list) {
            bool found = false;
            // Every EXTRA_STATUS gets the word, but a SPECIAL_LOG is emptied only when it comes
            // after one. In the order SPECIAL_LOG, EXTRA_STATUS, SPECIAL_LOG the first log text
            // stays. Without an EXTRA_STATUS the result is false and the file is not written.
            for (QDomElement e = list.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
                if (e.tagName() == QLatin1String("EXTRA_STATUS")) {
                    found = true;
                    tavrel::tasks::setElementText(e, word);
                } else if (found && e.tagName() == QLatin1String("SPECIAL_LOG")) {
                    tavrel::tasks::setElementText(e, QString());
                }
            }
            return found;
        },
        &errorText);
    if (written) {
        extraStatus = word;
        errorText.clear();
    }
    return written;
}

void CTaskManager::setTaskCommand(CTask *task, const QString &command)
{
    if (task)
        task->setExtraStatus(command);
}

// Only the first TASK_PRIORITY is changed, and a file without one is left alone. The task's row is
// not refreshed here.
bool CTaskManager::setTaskPriority(CTask *task, const QString &priority)
{
    if (!task || task->taskFilePath.isEmpty())
        return false;
    const bool written = tavrel::tasks::rewriteTaskCommands(
        task->taskFilePath,
        [&priority](QDomElement &list) {
            QDomElement e = list.firstChildElement(QStringLiteral("TASK_PRIORITY"));
            if (e.isNull())
                return false;
            tavrel::tasks::setElementText(e, priority);
            return true;
        },
        &task->errorText);
    if (written)
        task->priority = priority;
    return written;
}

// Writes the command to the selected step, or to the fitting steps of the whole job when no step
// is selected. Words other than CancelTask and DeleteTask are ignored, and a status that fits no
// branch ends the call without a message.
void CTaskManager::cancelOrDeleteTasks(QWidget *parent, const QString &command)
{
    const bool cancel = command == QLatin1String("CancelTask");
    if (!cancel && command != QLatin1String("DeleteTask"))
        return;
    // The selection is kept as plain pointers: use them only while they are
    // still in the list.
    CFullTask *fullTask = selectedFullTask();
    if (!fullTask || !m_fullTasks.contains(fullTask))
        return;
    CTask *step = selectedTask();
    if (step && !fullTask->tasks.contains(step))
        return;

    auto finished = [](const QString &s) {
        return tavrel::tasks::isDoneStatus(s) || s == QLatin1String("Failed") || s == QLatin1String("Cancelled");
    };
    auto active = [](const QString &s) { return s == QLatin1String("Pending") || s == QLatin1String("Running"); };
    auto stopped = [](const QString &s) { return s == QLatin1String("Failed") || s == QLatin1String("Cancelled"); };
    const QString host = globalSettings().hostName();
    const QString cannotRemove = QStringLiteral("Cannot remove. Please cancel the task then remove it.");

    // Issuer check, then the command; false ends the whole operation.
    auto apply = [&](CTask *task) {
        // Only the host that issued a task may change it here. The loops end on the first false,
        // so one problem shows one box; steps handled before it keep the command already in their
        // files.
        if (task->issuer != host) {
            tavrel::tasks::showError(parent, QStringLiteral("Error: Cannot execute operation. Task issuer (%1) does not match with %2")
                                  .arg(task->issuer, host));
            return false;
        }
        if (!task->setExtraStatus(command)) {
            tavrel::tasks::showError(parent, task->errorText);
            return false;
        }
        return true;
    };

    if (!step) {
        if (cancel) {
            if (!tavrel::tasks::ask(parent, QStringLiteral("Are you sure you want to cancel selected task(s) ?")))
                return;
            // The list may have been reloaded while the question was open.
            if (!m_fullTasks.contains(fullTask))
                return;
            if (active(fullTask->status)) {
                for (CTask *task : std::as_const(fullTask->tasks)) {
                    if (task->isCreatedByPlugin()
                        && !tavrel::tasks::pluginProcessAnswers(task->job.destination.m_entry.m_uuid)) {
                        // The plug-in's process is gone: nobody else will
                        // ever mark the job, so mark it here.
                        const QString text = QStringLiteral("Operation cancelled by user.");
                        if (fullTask->report)
                            fullTask->report->writeStatus(text, QStringLiteral("..."), QStringLiteral(" "),
                                QStringLiteral("Cancelled"));
                        if (fullTask->log)
                            fullTask->log->writeLog(text, 1);
                        // No command word is written for this step, and the steps after it are not
                        // visited: the job's report and log, where present, carry the
                        // cancellation.
                        return;
                    }
                    // Only ended transfers are passed over. Other steps get the command whatever
                    // their own status, because the job as a whole is still active.
                    if (task->isTransfer() && finished(task->status))
                        continue;
                    if (!apply(task))
                        return;
                }
            } else if (tavrel::tasks::isDoneStatus(fullTask->status)) {
                // Transfers can still be under way after the job is done. With transfers Done,
                // Running and Pending, the last two get CancelTask.
                for (CTask *task : std::as_const(fullTask->tasks)) {
                    if (task->isTransfer() && !finished(task->status) && !apply(task))
                        return;
                }
            }
        } else {
            if (active(fullTask->status)) {
                tavrel::tasks::showError(parent, cannotRemove);
                return;
            }
            for (CTask *task : std::as_const(fullTask->tasks)) {
                // A transfer that has not ended is left alone: with one Running and one Done, only
                // the second is marked for removal.
                if (task->isTransfer() && !finished(task->status))
                    continue;
                if (!apply(task))
                    return;
            }
        }
        return;
    }

    if (cancel) {
        // A step that is not a transfer is judged by the job's status, a transfer mainly by its
        // own. So a Pending transfer of a done job can still be cancelled, but not one of a failed
        // job. No question is asked for a single step.
        if (!step->isTransfer()) {
            if (active(fullTask->status))
                apply(step);
        } else if (!stopped(fullTask->status) && active(step->status)) {
            apply(step);
        }
        return;
    }
    if (active(fullTask->status)) {
        tavrel::tasks::showError(parent, cannotRemove);
    } else if (step->isTransfer()) {
        // In a failed or cancelled job a transfer can be removed whatever its own status, even
        // Pending. In a done job the transfer itself must have ended.
        if (stopped(fullTask->status) || (tavrel::tasks::isDoneStatus(fullTask->status) && finished(step->status)))
            apply(step);
    } else if (finished(step->status)) {
        apply(step);
    }
}
