#pragma once

// The tree class of TavrelTransfer's source list: builds the rows of one
// source (source row with its editors, input rows, stream rows) from the
// window's source list and clip database. The window decides when.

#include <QList>
#include <QTreeWidget>

class CDbManager;
class CMySource;

class myQTreeWidget : public QTreeWidget
{
public:
    explicit myQTreeWidget(QWidget *parent = nullptr);
    ~myQTreeWidget() override;

    // Appends the rows of source `index` as the last top-level row; `cpl` when
    // the window shows the clips of a cinema playlist.
    void addSourceItem(int index, bool cpl);
    // Rebuilds the input and stream rows of source `index` under its row;
    // the clip ID and the editors stay as they are.
    void updateSourceItem(int index, bool cpl);

    QList<CMySource *> *m_pSources = nullptr; // the window's list, not owned
    CDbManager *m_pDbManager = nullptr;        // not owned

private:
    CMySource *sourceAt(int index) const;
    void addInputRows(CMySource *source, QTreeWidgetItem *sourceRow, bool cpl, const QList<bool> &expanded);
};
