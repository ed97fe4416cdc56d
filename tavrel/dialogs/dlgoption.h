#pragma once

// The options dialog: where the clip database lies (the folder holding "DB"),
// a short description of the database found there, and the drop-in folders
// of its type with their profiles and target units. A new location is only
// accepted here, after checking that nothing still depends on the current
// database; the caller switches the program to it once the dialog closed.

#include "ui_dlgoption.h"

#include "clipdb/dbmanager.h"
#include "devices/devicemanager.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "tasks/dropin.h"

#include <QDialog>
#include <QString>

class DialogHost;
class QAbstractButton;
class QTreeWidgetItem;

class DlgOption : public QDialog, public Ui::DlgOption
{
    Q_OBJECT

public:
    // `host` gives the open database and the task list; without one the
    // parent is asked, when it is a host.
    explicit DlgOption(QWidget *parent, DialogHost *host = nullptr);
    ~DlgOption() override;

    DlgOption(const DlgOption &) = delete;
    DlgOption &operator=(const DlgOption &) = delete;

    // Describes `database` at `location` and loads the profiles and drop-in
    // folders of its type.
    bool showDatabaseInfo(QString location, CDbManager *database);
    // Makes `location` the shown location, creating its "DB" folder and type
    // file when it lacks them.
    void selectDatabaseLocation(QString location);
    // Stores the options; true when the dialog may close.
    bool applyOptions();

    // The committed location, written by the caller before the run.
    QString location;
    // The database folder of a location OK or Apply accepted; empty when
    // none was.
    QString newDbFolder;
    DeviceManager deviceList;
    CDbManager shownDb;
    CDropinManager dropinList;
    CProfileManager profileList;
    CSettings localSettings;

public slots:
    void on_pbChange_clicked();
    void on_pbChangeDropInFolder_clicked();
    void on_pbRemoveDropInFolder_clicked();

protected:
    void changeEvent(QEvent *event) override;

    virtual void updateButtons();
    virtual void fillUnitsTree(bool refreshConnections);
    virtual void setUnitExpanded(QTreeWidgetItem *item, bool expanded);
    virtual void fillDropinTable();

private slots:
    void on_tabWidget_currentChanged(int index);
    void on_lvUnits_itemClicked(QTreeWidgetItem *item, int column);
    void on_buttonBox_clicked(QAbstractButton *button);
    void on_tableFolders_itemSelectionChanged();
    void on_tableFolders_cellClicked(int row, int column);
    void on_lvUnits_itemCollapsed(QTreeWidgetItem *item);
    void on_lvUnits_itemExpanded(QTreeWidgetItem *item);

private:
    void applyOwnTexts();
    void selectDropin();
    // The shown database is the committed one.
    bool showsCommittedDb() const;
    // The folder holding `dbFolder` ("C://DB" gives "C:/"); the folder
    // itself when it has no parent.
    static QString parentFolder(const QString &dbFolder);
    DialogHost *m_host = nullptr;
};
