#pragma once

// The task list of the task pane: a tree widget whose "Progress" column
// (column 3) is drawn as a progress bar labelled with the cell's own text.

#include <QItemDelegate>
#include <QTreeWidget>

class MyTaskTreeWidgetDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit MyTaskTreeWidgetDelegate(QObject *parent = nullptr);
    ~MyTaskTreeWidgetDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The bar's value for a progress text: the text without its '%' signs
    // read as a whole number, 0 when it is none.
    static int progressValue(const QString &text);
};

class MyTaskTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit MyTaskTreeWidget(QWidget *parent = nullptr);
    ~MyTaskTreeWidget() override;
};
