#pragma once

// Titles and clip IDs of new sources: made unique against the clips of the
// database, the unfinished tasks and the other sources of the window.

#include <QList>
#include <QString>

class CDbManager;
class CMySource;
class CTaskManager;

namespace tavreltransfer {

// Makes the title and clip ID of `sources[index]` unique. Database clips
// handed over as records, and every source in the mode "-db_split", keep
// theirs. A clip ID that cannot be made unique keeps its first eight
// characters.
void makeSourceNamesUnique(const CTaskManager &tasks, CDbManager *database, const QList<CMySource *> &sources,
    int index, const QString &mode);

} // namespace tavreltransfer
