/*
 * Asks for a group name and returns it in a CGroup record. Mode and, for an edit, the group are
 * set before myInit, which looks the group up by name and keeps its index. on_pbModify_clicked
 * uses that index so that a group may keep its own name. The device list is only read here; the
 * result is what getGroup returns after an accepted run.
 */
#include "dialogs/device/dlgaddgroup.h"

#include "ui_dlgaddgroup.h"

#include "dialogs/device/deviceresources.h"

#include "shell/dialoghost.h"

#include "gui/prompts.h"

#include <QEvent>
#include <QIcon>

DlgAddGroup::DlgAddGroup(QWidget *parent, DialogHost *host)
    : QDialog(parent)
    , m_host(host)
    , group(QString())
    , ui(new Ui::DlgAddGroup)
{
    initDeviceDialogResources();
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(QStringLiteral("Tavrel"));
}

DlgAddGroup::~DlgAddGroup()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

// Copies field by field, so a field added to CGroup needs its line here or an edit loses it.
void DlgAddGroup::setGroup(const CGroup &g)
{
    group.treeItem = g.treeItem;
    group.expanded = g.expanded;
    group.name = g.name;
    group.devices = g.devices;
}

bool DlgAddGroup::myInit()
{
    if (editMode == 0) {
        setWindowTitle(QStringLiteral("New group :"));
        ui->pbModify->setText(QStringLiteral("Add"));
    } else {
        setWindowTitle(QStringLiteral("Edit group %1 :").arg(group.name));
        ui->pbModify->setText(QStringLiteral("Update"));
        groupIndex = -1;
        // Without a host dm is null and the search finds nothing, so an edit is refused, while a
        // new group needs no host.
        DeviceManager *dm = m_host ? m_host->hostDeviceManager() : nullptr;
        for (int i = 0; dm && i < dm->groupCount(); ++i) {
            if (dm->groups[i].name == group.name) {
                groupIndex = i;
                break;
            }
        }
        if (groupIndex < 0) {
            gui::critical(this, QStringLiteral("Tavrel"), QStringLiteral("Group %1 is not in the device list.").arg(group.name));
            m_refused = true;
            return false;
        }
    }
    ui->edName->setText(group.name);
    // Set directly because setText emits no textChanged when the text stays the same, as with an
    // empty name in an empty field.
    ui->pbModify->setEnabled(!ui->edName->text().trimmed().isEmpty());
    return true;
}

int DlgAddGroup::exec()
{
    if (m_refused)
        return QDialog::Rejected;
    return QDialog::exec();
}

void DlgAddGroup::on_edName_textChanged(const QString &text)
{
    // Blanks alone name nothing.
    ui->pbModify->setEnabled(!text.trimmed().isEmpty());
}

void DlgAddGroup::on_pbCancel_clicked()
{
    reject();
}

void DlgAddGroup::on_pbModify_clicked()
{
    if (ui->edName->text().trimmed().isEmpty())
        return;
    // "G1 " is the name "G1": blanks around a name are no part of it.
    group.name = ui->edName->text().trimmed();
    DeviceManager *dm = m_host ? m_host->hostDeviceManager() : nullptr;
    for (int i = 0; dm && i < dm->groupCount(); ++i) {
        // When entry 2 is edited and its name left alone, entry 2 matches itself and is let
        // through; a match with any other entry is refused.
        if (sameListName(dm->groups[i].name, group.name) && !(editMode == 1 && i == groupIndex)) {
            gui::critical(this, QStringLiteral("Tavrel"), QStringLiteral("Group name already exists."));
            return;
        }
    }
    group.expanded = true;
    accept();
}

void DlgAddGroup::changeEvent(QEvent *e)
{
    QDialog::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        const QString title = windowTitle();
        const QString modify = ui->pbModify->text();
        ui->retranslateUi(this);
        setWindowTitle(title);
        ui->pbModify->setText(modify);
    }
}
