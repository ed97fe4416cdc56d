/*
 * Installs a delegate on a tree widget that paints each cell the standard way and then, in one
 * column, covers it with a style-drawn bar whose value is parsed from the cell's display text.
 */
#include "shell/mytasktreewidget.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace
{
constexpr int kProgressColumn = 3;
}

MyTaskTreeWidgetDelegate::MyTaskTreeWidgetDelegate(QObject *parent)
    : QItemDelegate(parent)
{
}

MyTaskTreeWidgetDelegate::~MyTaskTreeWidgetDelegate() = default;

int MyTaskTreeWidgetDelegate::progressValue(const QString &text)
{
    QString number = text;
    number.remove(QLatin1Char('%'));
    bool ok = false;
    // "45 %" gives 45, since the blank left by the removed sign is trimmed; "12.5%" and an empty
    // text fail the conversion and give 0.
    const int value = number.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

void MyTaskTreeWidgetDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
    const QModelIndex &index) const
{
    QItemDelegate::paint(painter, option, index);
    if (index.column() != kProgressColumn)
        return;
    const QString text = index.model() ? index.model()->data(index, Qt::DisplayRole).toString() : QString();

    // Only the cell's rectangle is taken over: the bar keeps the option's
    // own state, palette and direction.
    QStyleOptionProgressBar bar;
    bar.rect = option.rect;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = progressValue(text);
    bar.text = text;
    bar.textAlignment = Qt::AlignHCenter;
    bar.textVisible = true;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, nullptr);
}

MyTaskTreeWidget::MyTaskTreeWidget(QWidget *parent)
    : QTreeWidget(parent)
{
    // The view does not take ownership of a delegate, so the tree is its parent and deletes it.
    setItemDelegate(new MyTaskTreeWidgetDelegate(this));
}

MyTaskTreeWidget::~MyTaskTreeWidget() = default;
