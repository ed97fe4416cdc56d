#pragma once

// Titles and clip IDs of new sources: made unique against the clips of the
// database, the unfinished tasks and the other sources of the window.

#include <QList>
#include <QSet>
#include <QString>

class CDbManager;
class CMySource;
class CTaskManager;

namespace tavreltransfer {

// The titles and clip IDs that the database clips and the unfinished tasks
// hold, gathered once for a scan: a name they do not hold needs no search
// through the clip and task lists, so a scan of many sources does not cost
// sources times clips.
class TakenNames
{
public:
    TakenNames(const CTaskManager &tasks, CDbManager *database);
    bool hasTitle(const QString &title) const { return m_titles.contains(title); }
    bool hasClipId(const QString &clipId) const { return m_clipIds.contains(clipId); }

private:
    QSet<QString> m_titles;
    QSet<QString> m_clipIds;
};

// The clip ID that the unique-name search tries first for `text`.
QString firstClipIdCandidate(const QString &text);

// Makes the title and clip ID of `sources[index]` unique. Database clips
// handed over as records, and every source in the mode "-db_split", keep
// theirs. A clip ID that cannot be made unique keeps its first eight
// characters. `taken`, gathered from the same task list and database, lets
// a free name through without a search; the result is the same.
void makeSourceNamesUnique(const CTaskManager &tasks, CDbManager *database, const QList<CMySource *> &sources,
    int index, const QString &mode, const TakenNames *taken = nullptr);

} // namespace tavreltransfer
