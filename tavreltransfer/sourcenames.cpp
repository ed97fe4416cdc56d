// Unique titles and clip IDs of the sources a scan has just probed.

#include "sourcenames.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "tasks/taskstatus.h"

namespace tavreltransfer {

// Takes a snapshot that later renames do not update, so makeSourceNamesUnique still compares each
// name with the other sources of the window. With a null database only the task list fills the
// sets.
TakenNames::TakenNames(const CTaskManager &tasks, CDbManager *database)
{
    if (database) {
        for (const myCDB *clip : database->clips()) {
            m_titles.insert(clip->m_entry.m_media.title);
            m_clipIds.insert(clip->m_entry.m_oid);
        }
    }
    // Every task the task list's own search counts as unfinished, by title
    // (its first step's state) and by clip ID (the whole task's state).
    for (int i = 0; i < tasks.fullTaskCount(); ++i) {
        const CFullTask *task = tasks.fullTaskAt(i);
        const CTask *first = task ? task->taskAt(0) : nullptr;
        if (!first)
            continue;
        // The two tests can differ: a task whose first step is done while the task as a whole is
        // not leaves its title free but still holds its clip ID.
        if (!tavrel::tasks::isDoneStatus(first->status))
            m_titles.insert(first->job.title);
        if (!tavrel::tasks::isDoneStatus(task->status))
            m_clipIds.insert(first->job.clipId());
    }
}

// Turns the listed signs into spaces, pads short text, cuts it to eight characters and puts it in
// capitals. "a/b&c" gives "A B C" followed by three spaces, and an empty text gives eight spaces.
QString firstClipIdCandidate(const QString &text)
{
    QString candidate = removeAccents(text);
    static const QString replaced = QStringLiteral(";,!?*$&/\\\u00a7#%");
    for (QChar &c : candidate) {
        if (replaced.contains(c))
            c = u' ';
    }
    while (candidate.size() < 8)
        candidate += u' ';
    return candidate.left(8).toUpper();
}

namespace {

// Compares whole names exactly and skips `index`, so a source does not clash with its own name.
bool otherSourceHolds(const QList<CMySource *> &sources, int index, const QString &name, bool clipId)
{
    for (int i = 0; i < sources.size(); ++i) {
        const CMySource *other = sources.at(i);
        if (i != index && other && (clipId ? other->clipId() == name : other->title == name))
            return true;
    }
    return false;
}

} // namespace

void makeSourceNamesUnique(const CTaskManager &tasks, CDbManager *database, const QList<CMySource *> &sources,
    int index, const QString &mode, const TakenNames *taken)
{
    if (index < 0 || index >= sources.size())
        return;
    CMySource *source = sources.at(index);
    if (!source || mode == QLatin1String("-db_split"))
        return;
    if (source->inputCount() > 0 && source->sourceType(0) == QLatin1String("Database"))
        return;

    const QString plainTitle = removeAccents(source->title);
    // Without `taken` the search always runs. The short path stores the title without accents,
    // while the search gets the title as it stands and an empty answer from it leaves that title
    // unchanged.
    if (taken && !taken->hasTitle(plainTitle) && !otherSourceHolds(sources, index, plainTitle, false)) {
        source->title = plainTitle;
    } else {
        const QString title = tasks.makeUniqueName(source->title, false, database, &sources, index);
        if (!title.isEmpty())
            source->title = title;
    }

    const QString firstId = firstClipIdCandidate(source->clipId());
    QString clipId;
    if (taken && !taken->hasClipId(firstId) && !otherSourceHolds(sources, index, firstId, true)) {
        clipId = firstId;
    } else {
        clipId = tasks.makeUniqueName(source->clipId(), true, database, &sources, index);
        if (clipId.isEmpty())
            clipId = source->clipId().left(8);
    }
    source->setClipId(clipId);
}

} // namespace tavreltransfer
