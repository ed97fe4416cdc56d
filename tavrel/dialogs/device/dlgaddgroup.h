#pragma once

// Creates a group of the device list or renames one; a name another group
// bears is refused with a message and the dialog stays open.

#include "devices/devicemanager.h"

#include <QDialog>

class DialogHost;

namespace Ui
{
class DlgAddGroup;
}

class DlgAddGroup : public QDialog
{
    Q_OBJECT

public:
    DlgAddGroup(QWidget *parent, DialogHost *host);
    ~DlgAddGroup() override;
    DlgAddGroup(const DlgAddGroup &) = delete;
    DlgAddGroup &operator=(const DlgAddGroup &) = delete;

    // 0 new group, 1 edit.
    void setEditGroup(int mode) { editMode = mode; }
    void setGroup(const CGroup &g);
    // False, after a message, when the edited group is not in the device
    // list: exec() then returns Rejected at once.
    bool myInit();
    CGroup getGroup() const { return group; }

    int exec() override;

    Ui::DlgAddGroup *form() const { return ui; }

private slots:
    void on_edName_textChanged(const QString &text);
    void on_pbCancel_clicked();
    void on_pbModify_clicked();

protected:
    void changeEvent(QEvent *e) override;

private:
    DialogHost *m_host;
    int groupIndex = -1;
    int editMode = 0;
    CGroup group;
    Ui::DlgAddGroup *ui;
    bool m_refused = false;
};
