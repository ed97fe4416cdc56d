#pragma once

// The clip list dialog: picks one clip of the current clip database from a
// list of its own. The caller's clip is listed but cannot be picked.

#include "ui_dlgdblist.h"

#include <QDialog>

class CDbManager;
class CEntry;
class myCDB;

class DlgDbList : public QDialog, public Ui::DlgDbList
{
    Q_OBJECT

public:
    explicit DlgDbList(QWidget *parent = nullptr);
    ~DlgDbList() override;

    // Loads the database of the settings into the list and locks the
    // caller's clip (`clip`, matched by its folder) in it.
    virtual void myInit();
    // Refreshes a clip's row once its thumbnail was read.
    void readPixmapDone(myCDB *pDb);

    // The picked clip's entry, or null (not owned).
    CEntry *entry = nullptr;
    // Before myInit: the caller's clip, which cannot be picked. After it:
    // the picked clip of this dialog's list, or null (not owned).
    myCDB *clip = nullptr;
    // This dialog's own database over lvDb (owned).
    CDbManager *dbManager = nullptr;
    // The database folder myInit loads; the settings' one by default.
    QString databaseFolder;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_lvDb_itemSelectionChanged();
    void on_lvDb_itemClicked(QTreeWidgetItem *item, int column);
    void on_lvDb_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void on_lvDb_itemExpanded(QTreeWidgetItem *item);
    void on_lvDb_itemCollapsed(QTreeWidgetItem *item);
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    QPushButton *okButton() const;
};
