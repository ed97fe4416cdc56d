/*
 * Lets the user pick one clip from a list that a CDbManager owned by the dialog fills. myInit
 * loads the folder, locks the caller's clip and then empties `clip`, which from there on holds the
 * selection. The selection and click slots keep `clip`, `entry` and the Ok button in step, so Ok
 * and a double click can only end the dialog with a pick.
 */
#include "dlgdblist.h"

#include "clipdb/dbmanager.h"
#include "settings/settings.h"

#include <QEvent>
#include <QIcon>
#include <QPushButton>
#include <QTreeWidgetItem>

DlgDbList::DlgDbList(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    okButton()->setEnabled(false);
    dbManager = new CDbManager(lvDb, nullptr, nullptr, nullptr, false);
    dbManager->setShowThumbnails(globalSettings().displayThumbnails());
    databaseFolder = globalSettings().databaseFolder();
}

DlgDbList::~DlgDbList()
{
    // Stops the thumbnail job before the list view goes.
    delete dbManager;
}

QPushButton *DlgDbList::okButton() const { return buttonBox->button(QDialogButtonBox::Ok); }

void DlgDbList::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi(this);
}

void DlgDbList::myInit()
{
    dbManager->load(databaseFolder, nullptr, nullptr, false);
    if (clip) {
        // The caller's clip is matched by folder because this dialog loads its own objects;
        // without a match no row is locked.
        if (myCDB *own = dbManager->findByFolder(clip->m_entry.m_folder)) {
            own->m_locked = true;
            dbManager->refreshItem(own);
            if (own->m_treeItem)
                own->m_treeItem->setFlags(own->m_treeItem->flags() & ~Qt::ItemIsEnabled);
        }
        clip = nullptr;
    }
    dbManager->startPixmapJob();
}

void DlgDbList::readPixmapDone(myCDB *pDb) { dbManager->refreshItem(pDb); }

void DlgDbList::on_lvDb_itemSelectionChanged()
{
    // Emptied first, so that a selection without rows leaves both pointers null and Ok disabled.
    clip = nullptr;
    entry = nullptr;
    // Without the list's lock: a row refresh holds it while it selects the
    // row, which lands here. The list and the rows change on this thread only.
    for (myCDB *c : dbManager->clips()) {
        if (!c->m_treeItem)
            continue;
        c->m_selected = c->m_treeItem->isSelected();
        if (c->m_selected) {
            // With several rows selected, the last one in clips() order wins.
            clip = c;
            entry = &c->m_entry;
        }
    }
    okButton()->setEnabled(clip != nullptr);
}

void DlgDbList::on_lvDb_itemClicked(QTreeWidgetItem *item, int)
{
    const bool unusable = !item || !(item->flags() & Qt::ItemIsEnabled);
    if (unusable) {
        clip = nullptr;
        entry = nullptr;
    }
    okButton()->setEnabled(clip && entry);
    // Takes up again whatever is still selected after a click on a disabled row.
    if (unusable)
        on_lvDb_itemSelectionChanged();
}

void DlgDbList::on_lvDb_itemDoubleClicked(QTreeWidgetItem *, int)
{
    if (okButton()->isEnabled())
        accept();
}

void DlgDbList::on_lvDb_itemExpanded(QTreeWidgetItem *) { }

void DlgDbList::on_lvDb_itemCollapsed(QTreeWidgetItem *) { }

void DlgDbList::on_buttonBox_accepted() { accept(); }

void DlgDbList::on_buttonBox_rejected() { reject(); }
