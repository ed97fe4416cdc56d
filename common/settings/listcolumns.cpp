#include "listcolumns.h"

#include <QEvent>
#include <QHeaderView>
#include <QSet>
#include <QTreeView>
#include <QVariant>

#include <utility>

namespace
{

QByteArray fittedKey(int column)
{
    return QByteArrayLiteral("tavrelFittedWidth") + QByteArray::number(column);
}

// Fits the name columns of a view again once it is shown: fitted while
// hidden, a column is as wide as its longest text and runs past the view.
class FitWhenShown : public QObject
{
public:
    explicit FitWhenShown(QTreeView *view)
        : QObject(view)
        , m_view(view)
    {
        setObjectName(QStringLiteral("tavrelFitWhenShown"));
        view->installEventFilter(this);
    }
    void add(int column) { m_columns.insert(column); }
    void remove(int column) { m_columns.remove(column); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Once the shown view has settled: its first polish can still change
        // its frame.
        if (watched == m_view && event->type() == QEvent::Show && !m_columns.isEmpty())
            QMetaObject::invokeMethod(this, &FitWhenShown::fitAgain, Qt::QueuedConnection);
        return false;
    }

private:
    void fitAgain()
    {
        if (!m_view->isVisible())
            return;
        const QSet<int> columns = std::exchange(m_columns, {});
        for (int column : columns)
            fitNameColumn(m_view, column);
    }

    QTreeView *m_view; // the parent: outlives this object
    QSet<int> m_columns;
};

} // namespace

namespace
{

// The column's width when it was last fitted here; false for a width that
// came from the user since, which is kept.
bool fittable(QHeaderView *header, int column)
{
    const QVariant fitted = header->property(fittedKey(column).constData());
    return !fitted.isValid() || fitted.toInt() == header->sectionSize(column);
}

int textWidth(QTreeView *view, int column)
{
    const QAbstractItemView *items = view;
    return qMax(items->sizeHintForColumn(column), view->header()->sectionSizeHint(column));
}

} // namespace

void fitTextColumn(QTreeView *view, int column)
{
    if (!view || column < 0 || view->isColumnHidden(column))
        return;
    QHeaderView *header = view->header();
    if (column >= header->count() || !fittable(header, column))
        return;
    header->resizeSection(column, textWidth(view, column));
    header->setProperty(fittedKey(column).constData(), header->sectionSize(column));
}

void fitNameColumn(QTreeView *view, int column)
{
    if (!view || column < 0 || view->isColumnHidden(column))
        return;
    QHeaderView *header = view->header();
    if (column >= header->count())
        return;
    // Only the width this function set last can be changed here: any other
    // width came from the user.
    if (!fittable(header, column))
        return;
    int width = textWidth(view, column);
    const int room = view->viewport()->width();
    auto *again = view->findChild<FitWhenShown *>(QStringLiteral("tavrelFitWhenShown"), Qt::FindDirectChildrenOnly);
    if (view->isVisible() && room > 0) {
        width = qMin(width, room);
        if (again)
            again->remove(column);
    } else {
        if (!again)
            again = new FitWhenShown(view);
        again->add(column);
    }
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
