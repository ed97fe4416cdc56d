#include "listcolumns.h"

#include <QHeaderView>
#include <QTreeView>
#include <QVariant>

namespace
{

QByteArray fittedKey(int column)
{
    return QByteArrayLiteral("tavrelFittedWidth") + QByteArray::number(column);
}

} // namespace

void fitNameColumn(QTreeView *view, int column)
{
    if (!view || column < 0 || view->isColumnHidden(column))
        return;
    QHeaderView *header = view->header();
    if (column >= header->count())
        return;
    // Only the width this function set last can be changed here: any other
    // width came from the user.
    const QVariant fitted = header->property(fittedKey(column).constData());
    if (fitted.isValid() && fitted.toInt() != header->sectionSize(column))
        return;
    const QAbstractItemView *items = view;
    int width = qMax(items->sizeHintForColumn(column), header->sectionSizeHint(column));
    const int room = view->viewport()->width();
    if (view->isVisible() && room > 0)
        width = qMin(width, room);
    header->resizeSection(column, width);
    header->setProperty(fittedKey(column).constData(), header->sectionSize(column));
}

void fitColumnTitles(QHeaderView *header)
{
    if (!header)
        return;
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section) || header->sectionSize(section) != header->defaultSectionSize())
            continue;
        const int title = header->sectionSizeHint(section);
        if (title > header->sectionSize(section))
            header->resizeSection(section, title);
    }
}

void fitColumnTitles(QWidget *window)
{
    if (!window)
        return;
    for (QHeaderView *header : window->findChildren<QHeaderView *>())
        if (header->orientation() == Qt::Horizontal)
            fitColumnTitles(header);
}
