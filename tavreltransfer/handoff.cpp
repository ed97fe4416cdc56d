// Task creation and hand-off to TavrelSchedule.

#include "handoff.h"

#include "mainwindow.h"

#include "gui/prompts.h"
#include "platform/singleinstance.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "tasks/taskmanager.h"

#include <QFileInfo>
#include <QProcess>
#include <QTreeWidgetItem>

namespace tavreltransfer {

namespace handoff_local {

// Plain text: titles, IDs and paths are the user's and the files', and a '<'
// or '&' in them is not markup.
void refuse(QWidget *parent, const QString &text)
{
    gui::MessageRequest r;
    r.parent = parent;
    r.icon = QMessageBox::Critical;
    r.title = QStringLiteral("TavrelTransfer");
    r.text = text;
    r.textFormat = Qt::PlainText;
    gui::showMessage(r);
}

// First failing source stops the check; written sources were checked before.
bool validateTakenSources(const HandoffTarget &t)
{
    // The names are tested before any file is written, so a refusal leaves no part of the batch
    // behind. Sources that are not ticked may have empty or repeated names.
    QList<CMySource *> &sources = *t.sources;
    for (int i = 0; i < sources.size(); ++i) {
        CMySource &s = *sources[i];
        if (!isSourceTaken(s) || s.taskWritten)
            continue;
        if (s.title.isEmpty()) {
            refuse(t.parent, QStringLiteral("Error: Title is emtpy."));
            return false;
        }
        const QString id = s.clipId();
        if (id.trimmed().isEmpty()) {
            refuse(t.parent, QStringLiteral("Error: ID is empty."));
            return false;
        }
        // These sources still need a title and an ID, but the names may already be in the
        // database, so the two uniqueness tests are skipped.
        if (s.sourceType(0) == QLatin1String("Database") || t.mode == QLatin1String("-db_split"))
            continue;
        // makeUniqueName serves as a test: a name that comes back unchanged is free, any other
        // result means it is in use. True asks about IDs, false about titles.
        if (t.tasks->makeUniqueName(id, true, t.db, &sources, i) != id) {
            refuse(t.parent,
                QStringLiteral("Error: ID %1 for %2 already exists in database. Please enter a new clip ID").arg(id, s.title));
            return false;
        }
        if (t.tasks->makeUniqueName(s.title, false, t.db, &sources, i) != s.title) {
            refuse(t.parent,
                QStringLiteral("Error: Title %1 already exists in database. Please enter another title").arg(s.title));
            return false;
        }
    }
    return true;
}

void offerProfileSave(const HandoffTarget &t, CMySource &s)
{
    // No question is asked for the placeholder name or a listed profile. If the caller gave no
    // profileListed function, every other name counts as unlisted. Declining does not stop the
    // task from being written.
    const QString name = s.profile.m_name;
    if (name == QLatin1String("User defined") || (t.profileListed && t.profileListed(name)))
        return;
    const auto answer = gui::question(t.parent, QStringLiteral("Tavrel"),
        QStringLiteral("%1 profile has not been saved. would you like to save it ?").arg(name),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes)
        return;
    CProfile copy(s.profile);
    t.profiles->saveProfile(copy, false);
    // Lets the owner refresh its list, so that a further source with the same profile can be found
    // as listed and not asked about again.
    if (t.profileSaved)
        t.profileSaved();
}

} // namespace handoff_local


bool isSourceTaken(const CMySource &source)
{
    // A partly checked item counts as ticked. A source already written counts as taken without a
    // look at its inputs; others need a first input that is checked.
    if (!source.listItem || source.listItem->checkState(0) == Qt::Unchecked)
        return false;
    return source.taskWritten || (source.inputCount() > 0 && source.isChecked(0));
}

// Works in two passes: names for all sources, then the files. A failed file does not stop the
// others. With nothing to write there are no failures, so the result is Written and the window may
// close.
HandoffResult writeSourceTasks(const HandoffTarget &t)
{
    if (!handoff_local::validateTakenSources(t))
        return HandoffResult::Refused;

    QStringList failures;
    QList<CMySource *> &sources = *t.sources;
    for (int i = 0; i < sources.size(); ++i) {
        CMySource &s = *sources[i];
        // A source written by an earlier OK keeps its task file.
        if (s.taskWritten)
            continue;
        handoff_local::offerProfileSave(t, s);
        if (!isSourceTaken(s))
            continue;
        QString path;
        if (!s.writeTaskFile(t.tasksFolder, path, QString(), QString(), QStringLiteral("Normal"), QString(), false,
                false, true)) {
            // The source's own error text is preferred; a blank one gets a general sentence so
            // that the title never stands without a reason.
            const QString why = s.errorText.trimmed().isEmpty() ? QStringLiteral("Error: Cannot write the task file.")
                                                                 : s.errorText.trimmed();
            failures << QStringLiteral("%1: %2").arg(s.title, why);
            continue;
        }
        t.tasks->addTaskFile(path);
    }
    if (failures.isEmpty())
        return HandoffResult::Written;
    handoff_local::refuse(t.parent, QStringLiteral("The following tasks could not be written:\n\n") + failures.join(QLatin1Char('\n')));
    return HandoffResult::WriteFailed;
}

bool ensureScheduleRuns(const QString &schedulePath, QWidget *parent, int timeoutMs)
{
    {
        // An empty message that gets through proves the program is running. The block destroys the
        // peer before a start is tried, so this probe is no longer on the channel when the new
        // process comes up.
        QtLocalPeer peer(nullptr, kScheduleChannel);
        if (peer.sendMessage(QString(), timeoutMs))
            return true;
    }
    // Started by its full path only: a bare name would be looked up in PATH.
    if (QFileInfo(schedulePath).isAbsolute() && QProcess::startDetached(schedulePath, QStringList()))
        return true;
    handoff_local::refuse(parent, QStringLiteral("Unable to start daemon from %1").arg(schedulePath));
    return false;
}

} // namespace tavreltransfer

void MainWindow::on_pbOk_clicked()
{
    if (m_listSources.isEmpty()) {
        close();
        return;
    }
    tavreltransfer::HandoffTarget target;
    // The target borrows pointers to the window's members and is used only within this call, so it
    // owns nothing and must not be kept.
    target.sources = &m_listSources;
    target.mode = m_qsMode;
    target.db = &m_dbManager;
    target.tasks = &m_taskManager;
    target.profiles = &m_profileManager;
    target.tasksFolder = globalSettings().tasksFolder();
    target.profileListed = [this](const QString &name) {
        return !lbProfile->findItems(name, Qt::MatchFixedString | Qt::MatchCaseSensitive).isEmpty();
    };
    target.profileSaved = [this] { updateProfileList(); };
    target.parent = this;
    // A refused name or a task file that could not be written keeps the
    // window open: the user mends it and presses OK again.
    if (tavreltransfer::writeSourceTasks(target) != tavreltransfer::HandoffResult::Written)
        return;
    // The task files exist by now, so a failed start is reported to the user but does not keep the
    // window open.
    tavreltransfer::ensureScheduleRuns(globalSettings().schedulePath(), this);
    close();
}
