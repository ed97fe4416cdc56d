// Unique titles and clip IDs of the sources a scan has just probed.

#include "sourcenames.h"

#include "sources/jobmodel.h"
#include "tasks/taskmanager.h"

namespace tavreltransfer {

void makeSourceNamesUnique(const CTaskManager &tasks, CDbManager *database, const QList<CMySource *> &sources,
    int index, const QString &mode)
{
    if (index < 0 || index >= sources.size())
        return;
    CMySource *source = sources.at(index);
    if (!source || mode == QLatin1String("-db_split"))
        return;
    if (source->inputCount() > 0 && source->sourceType(0) == QLatin1String("Database"))
        return;
    const QString title = tasks.makeUniqueName(source->title, false, database, &sources, index);
    if (!title.isEmpty())
        source->title = title;
    QString clipId = tasks.makeUniqueName(source->clipId(), true, database, &sources, index);
    if (clipId.isEmpty())
        clipId = source->clipId().left(8);
    source->setClipId(clipId);
}

} // namespace tavreltransfer
