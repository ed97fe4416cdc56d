/*
 * Shows one database location at a time and edits its drop-in folders in memory, then saves and
 * judges them together on Apply or OK. The member location names the committed place, while
 * shownDb stands for the one being looked at; the drop-in tab is usable when the two match.
 * Choosing a folder ends in showDatabaseInfo, which loads the profiles and drop-ins for that
 * database's type, and fillDropinTable then turns them into table rows. A table row and its entry
 * in dropinList.folders share one index, which the handlers and applyOptions rely on. Unit ticks
 * go into dropinList at once, but folder ticks and profile choices stay in the widgets until
 * applyOptions reads them. The caller has to set location before showDatabaseInfo is called.
 */
#include "dialogs/dlgoption.h"

#include "gui/prompts.h"
#include "settings/fileops.h"
#include "shell/dialoghost.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>

namespace dlgoption
{
const QString kDbTypeFile = QStringLiteral("DB_type.xml");

// The match is exact and case-sensitive; any other status text counts as not busy.
bool isBusyStatus(const QString &status)
{
    return status == QLatin1String("Pending") || status == QLatin1String("Running");
}

void criticalBox(QWidget *parent, const QString &text)
{
    gui::critical(parent, QStringLiteral("Tavrel"), text, QMessageBox::Ok);
}
} // namespace dlgoption

// Without a host the parent is tried by dynamic_cast, which gives null for a parent that is no
// host, so m_host is tested before each use.
DlgOption::DlgOption(QWidget *parent, DialogHost *host)
    : QDialog(parent)
    , shownDb(nullptr, nullptr, nullptr, nullptr, false)
    , m_host(host ? host : dynamic_cast<DialogHost *>(parent))
{
    // Resources linked in from a static library are not registered by themselves, so this comes
    // before the form and the window icon ask for them.
    Q_INIT_RESOURCE(dialogs);
    setupUi(this);
    // Runs after setupUi so that this title and icon win over those of the form.
    applyOwnTexts();
    lvUnits->header()->hide();

    // When the settings do not load, the device list stays empty and the form's own state of the
    // check box remains.
    if (localSettings.load(true, false)) {
        cbAutoUpdate->setChecked(localSettings.autoUpdateDb());
        deviceList.load(localSettings.deviceListFile());
    }
    // The box is hidden but still in use: applyOptions compares its state with the settings, so it
    // has to be set from them above.
    cbAutoUpdate->hide();
    tabWidget->setCurrentIndex(0);
}

DlgOption::~DlgOption() = default;

void DlgOption::applyOwnTexts()
{
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrel.png")));
    setWindowTitle(tr("Options"));
}

void DlgOption::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // retranslateUi puts the form's texts back, so the dialog's own have to be set again after
        // it.
        retranslateUi(this);
        applyOwnTexts();
    }
}

QString DlgOption::parentFolder(const QString &dbFolder)
{
    // No folder has no parent (QDir would take the working folder's).
    if (dbFolder.isEmpty())
        return dbFolder;
    // cdUp succeeds when the parent exists: "/clips/DB" gives "/clips", while a path whose parent
    // is missing comes back unchanged.
    QDir dir(dbFolder);
    if (dir.cdUp())
        return dir.path();
    return dbFolder;
}

bool DlgOption::showsCommittedDb() const
{
    // This compares text, not folders on disk. With location "/clips" the shown folder must read
    // "/clips/DB"; a trailing slash in location would give "/clips//DB" and no match.
    return shownDb.dbFolder() == location + QStringLiteral("/DB");
}

bool DlgOption::showDatabaseInfo(QString location, CDbManager *database)
{
    // The parameter hides the member of the same name, so this-> is needed to reach the committed
    // location.
    const bool committed = database->dbFolder() == this->location + QStringLiteral("/DB");
    tabWidget->setTabEnabled(1, committed);
    if (!committed)
        tabWidget->setCurrentIndex(0);

    teDatabaseInfos->clear();
    teDatabaseInfos->append(QStringLiteral("<u><b>Database information :</b></u><br>"));
    teDatabaseInfos->append(QStringLiteral("Database type : <b>%1</b>").arg(database->dbType()));
    // For shownDb the size is the number of subfolders found in "DB" on disk; another database
    // reports its own clip count.
    if (database == &shownDb) {
        const QDir dbDir(location + QStringLiteral("/DB"));
        if (dbDir.exists()) {
            const qsizetype count = dbDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
            teDatabaseInfos->append(QStringLiteral("Database size : <b>%1 item(s)</b>.").arg(count));
        }
    } else {
        teDatabaseInfos->append(QStringLiteral("Database size : <b>%1 item(s)</b>.").arg(database->clipCount()));
    }
    teDatabaseInfos->append(QStringLiteral("Last modifications : <b>%1</b>")
                                .arg(QFileInfo(location).lastModified().toString(QStringLiteral("ddd MMMM d yy"))));

    // Both lists are loaded by database type, so unsaved drop-in edits are replaced whenever a
    // database is shown.
    profileList.load(localSettings.profilesFolder(), database->dbType());
    dropinList.load(localSettings.dropinListFile(), database->dbType(), &deviceList);

    // A database passed in from outside becomes the shown one by copying its folder and type,
    // which later comparisons and saves use. For shownDb itself nothing needs copying, and
    // selectDatabaseLocation fills the table when it finishes.
    if (database != &shownDb) {
        shownDb.setLocation(database->dbFolder());
        shownDb.setDbType(database->dbType());
        fillDropinTable();
    }
    edDBLocation->setText(location);
    updateButtons();
    return true;
}

void DlgOption::on_pbChange_clicked()
{
    // A cancelled dialog returns an empty text, which passes through the trimming unchanged and
    // makes selectDatabaseLocation do no more than refresh the table and buttons.
    QString answer = gui::getExistingDirectory(
        this, QStringLiteral("Select directory where DB folder is located"), edDBLocation->text(), QFileDialog::ShowDirsOnly);
    toForwardSlashes(answer);
    QString path = answer;
    // The user may pick the "DB" folder itself or the one holding it: "/clips/DB/" becomes
    // "/clips/DB" and then "/clips". The size test keeps a lone "/" whole.
    if (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path.endsWith(QLatin1String("/DB"))) {
        path.chop(3);
        // The root's own "DB" leaves the root.
        if (path.isEmpty())
            path = QStringLiteral("/");
    }
    selectDatabaseLocation(path);
}

// Works in steps that can each fail: the folder, its type file, then reading the type. The
// location field and shownDb's folder change after all three have succeeded, and every exit goes
// through finish, so table and buttons are always refreshed.
void DlgOption::selectDatabaseLocation(QString location)
{
    auto finish = [this] {
        fillDropinTable();
        updateButtons();
    };
    if (location.isEmpty())
        return finish();

    // A root already ends in a separator: "/" gives "/DB", and "/clips" gives "/clips/DB".
    const QString dbFolder = location.endsWith(u'/') || location.endsWith(u'\\') ? location + QStringLiteral("DB")
                                                                                   : location + QStringLiteral("/DB");
    bool created = false;
    if (!QFileInfo(dbFolder).isDir()) {
        // The folder is looked for again after makeFolder, so a reported success without a usable
        // folder still ends in the message.
        if (!makeFolder(dbFolder) || !QFileInfo(dbFolder).isDir()) {
            dlgoption::criticalBox(this, QStringLiteral("Cannot create database folder %1").arg(dbFolder));
            return finish();
        }
        created = true;
    }
    const QString typeFile = dbFolder + QStringLiteral("/") + dlgoption::kDbTypeFile;
    // A type file that exists is left alone and its type is read below. When one is written, its
    // last argument is 4 for a folder created just now and 1 for a folder that was already there.
    if (!QFileInfo::exists(typeFile)) {
        if (!shownDb.writeDbTypeXml(typeFile, QStringLiteral("DCP/PLX"), created ? 4 : 1)) {
            dlgoption::criticalBox(this, QStringLiteral("Cannot create device database type XML file %1").arg(typeFile));
            return finish();
        }
        shownDb.setDbType(QStringLiteral("DCP/PLX"));
    }
    // A separate object does the reading, so a file that cannot be read leaves shownDb's type and
    // folder untouched by the attempt.
    CDbManager reader(nullptr, nullptr, nullptr, nullptr, false);
    bool ok = false;
    QString newLocation;
    const QString type = reader.readDbType(typeFile, ok, newLocation);
    if (!ok) {
        dlgoption::criticalBox(this, QStringLiteral("Cannot read xml file %1").arg(typeFile));
        return finish();
    }

    edDBLocation->setText(location);
    if (QFileInfo::exists(location + QStringLiteral("/DB"))) {
        // Type and folder must be set before showDatabaseInfo, which reads both from shownDb to
        // choose the lists and to decide whether the drop-in tab is enabled.
        shownDb.setDbType(type);
        shownDb.setLocation(location + QStringLiteral("/DB"));
        showDatabaseInfo(location, &shownDb);
    } else {
        teDatabaseInfos->append(QStringLiteral("Warning ! Failed to find database information..."));
    }
    finish();
}

void DlgOption::fillDropinTable()
{
    QStringList names;
    for (const CProfile &p : profileList.profiles())
        names << p.m_name;

    // Dropping all rows first also deletes the old items and profile boxes, so nothing of the
    // previous list survives the refill.
    tableFolders->setRowCount(0);
    if (!dropinList.folders.isEmpty())
        tableFolders->setRowCount(int(dropinList.folders.size()));
    for (int row = 0; row < dropinList.folders.size(); ++row) {
        const CDropin &dropin = dropinList.folders.at(row);
        auto *item = new QTableWidgetItem(dropin.folder);
        // Leaving out the editable and selectable flags means the folder text cannot be typed
        // over, while its check box still works.
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(dropin.checked ? Qt::Checked : Qt::Unchecked);
        tableFolders->setItem(row, 0, item);
        auto *combo = new QComboBox(tableFolders);
        combo->addItems(names);
        // A profile that is not found leaves the box on its first entry.
        if (const CProfile *p = profileList.findProfile(dropin.profile))
            combo->setCurrentIndex(combo->findText(p->m_name, Qt::MatchExactly | Qt::MatchCaseSensitive));
        tableFolders->setCellWidget(row, 1, combo);
    }
    tableFolders->resizeColumnsToContents();
    // The boxes are no items: the profile column takes the longest name
    // plus what the style (and its sheet) draws around a box's text.
    if (auto *box = qobject_cast<QComboBox *>(tableFolders->cellWidget(0, 1))) {
        // Style sheet and font have to be applied before measuring, or the widths would be those
        // of an unstyled box.
        box->ensurePolished();
        int text = 0;
        for (const QString &name : std::as_const(names))
            text = qMax(text, box->fontMetrics().horizontalAdvance(name));
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        // The box is laid out at a pretended width to learn how much of it is not text. If the
        // edit field gets 970 of the 1000, the frame and arrow take 30; a longest name of 120 then
        // needs 150, or 151 with the grid line.
        constexpr int kProbe = 1000;
        opt.rect = QRect(0, 0, kProbe, box->sizeHint().height());
        const int chrome =
            kProbe - box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box).width();
        // The cell gives up a pixel to the grid line.
        const int needed = text + chrome + (tableFolders->showGrid() ? 1 : 0);
        if (needed > tableFolders->columnWidth(1))
            tableFolders->setColumnWidth(1, needed);
    }
    // selectDropin is called directly so that the units are ticked for the first folder whether or
    // not selectRow reports a change.
    if (tableFolders->rowCount() > 0) {
        tableFolders->selectRow(0);
        selectDropin();
    }
}

void DlgOption::selectDropin()
{
    lvUnits->clearSelection();
    const int row = tableFolders->currentRow();
    // Passing false rebuilds the tree from what is known about the devices, without updating their
    // connections on each change of row.
    if (row >= 0 && row < dropinList.folders.size())
        fillUnitsTree(false);
    updateButtons();
}

void DlgOption::on_tableFolders_itemSelectionChanged()
{
    selectDropin();
}

// Folder cells are not selectable, so a click can move the current row without a selection change;
// handling the click as well keeps the unit ticks in step.
void DlgOption::on_tableFolders_cellClicked(int, int)
{
    selectDropin();
}

void DlgOption::on_pbChangeDropInFolder_clicked()
{
    QString folder = gui::getExistingDirectory(this, QStringLiteral("Select drop-in folder"), QString(), QFileDialog::ShowDirsOnly);
    toForwardSlashes(folder);
    if (folder.isEmpty())
        return updateButtons();
    // A folder already listed is not added twice. The comparison is by exact text, which is why
    // the slashes are made uniform first.
    for (const CDropin &d : dropinList.folders)
        if (d.folder == folder)
            return;
    CDropin dropin;
    dropin.folder = folder;
    dropin.checked = true;
    const CProfile *def = profileList.defaultProfile();
    // Without a default profile the new entry starts with an empty profile name.
    dropin.profile = def ? def->m_name : QString();
    dropinList.append(dropin);
    fillDropinTable();
    updateButtons();
}

void DlgOption::on_pbRemoveDropInFolder_clicked()
{
    const int row = tableFolders->currentRow();
    if (row >= 0) {
        // Clearing the selection can call selectDropin, so it happens while table and list still
        // have the same rows; removing the entry first would shift the indexes under it.
        tableFolders->clearSelection();
        dropinList.removeAt(row);
        fillDropinTable();
    }
    updateButtons();
}

void DlgOption::fillUnitsTree(bool refreshConnections)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    lvUnits->clear();
    // Connections are updated before the tree is filled, so that it is built from their new state.
    if (refreshConnections && deviceList.groupCount() > 0) {
        for (CGroup &g : deviceList.groups)
            for (CDevice &d : g.devices) {
                bool typeChanged = false;
                d.updateConnection(&typeChanged);
            }
    }
    deviceList.fillTree(lvUnits, shownDb.dbType(), true, true);
    const int row = tableFolders->currentRow();
    if (row >= 0 && row < dropinList.folders.size()) {
        // Ticks are set after fillTree because they need the devices' tree items. Units are
        // matched by IP; a target without a device or item here gets no tick but stays in the
        // drop-in.
        for (const DropinDevice &target : dropinList.folders.at(row).devices) {
            CDevice *device = deviceList.findDeviceByIp(target.ip);
            if (device && device->treeItem)
                device->treeItem->setCheckState(0, Qt::Checked);
        }
    }
    QApplication::restoreOverrideCursor();
}

void DlgOption::on_tabWidget_currentChanged(int index)
{
    if (index == 1)
        fillUnitsTree(true);
}

void DlgOption::on_lvUnits_itemClicked(QTreeWidgetItem *item, int)
{
    // Items without a parent are groups, which are no targets themselves.
    if (!item || !item->parent())
        return;
    const int row = tableFolders->currentRow();
    if (row < 0 || row >= dropinList.folders.size())
        return;
    CDevice *device = deviceList.findDeviceByName(item->text(0));
    if (!device)
        return;
    CDropin &dropin = dropinList.folders[row];
    const bool checked = item->checkState(0) == Qt::Checked;
    // A click on the text arrives here too, without changing the tick, so the tick is compared
    // with the list: a ticked unit already present and an unticked one already absent change
    // nothing.
    if (dropin.findDevice(device->ip)) {
        if (!checked)
            dropin.removeDevice(device->ip);
    } else if (checked) {
        dropin.addDevice(DropinDevice { device->name, device->ip, device->login, device->password });
    }
}

void DlgOption::on_lvUnits_itemExpanded(QTreeWidgetItem *item)
{
    setUnitExpanded(item, true);
}

void DlgOption::on_lvUnits_itemCollapsed(QTreeWidgetItem *item)
{
    setUnitExpanded(item, false);
}

void DlgOption::setUnitExpanded(QTreeWidgetItem *item, bool expanded)
{
    if (!item)
        return;
    // A top-level item is a group. A device is looked up inside its parent's group, so equal names
    // in two groups stay apart.
    if (!item->parent()) {
        if (CGroup *group = deviceList.findGroup(item->text(0)))
            group->expanded = expanded;
        return;
    }
    if (CGroup *group = deviceList.findGroup(item->parent()->text(0)))
        if (CDevice *device = group->findDevice(item->text(0)))
            device->expanded = expanded;
}

void DlgOption::updateButtons()
{
    const bool on = tableFolders->rowCount() > 0 && tableFolders->currentRow() >= 0;
    pbRemoveDropInFolder->setEnabled(on);
    lvUnits->setEnabled(on);
}

// Runs in a fixed order: settings, widgets into dropinList, saving the list, then judging a
// changed location. A refused location therefore returns false although the settings and drop-ins
// are already stored.
bool DlgOption::applyOptions()
{
    const bool autoUpdate = cbAutoUpdate->isChecked();
    if (autoUpdate != localSettings.autoUpdateDb()) {
        localSettings.setValue(QStringLiteral("/settings/AutoUpdateDb"), autoUpdate ? QStringLiteral("1") : QStringLiteral("0"));
        localSettings.setAutoUpdateDb(autoUpdate);
        globalSettings().setAutoUpdateDb(autoUpdate);
    }

    for (int row = 0; row < tableFolders->rowCount() && row < dropinList.folders.size(); ++row) {
        CDropin &dropin = dropinList.folders[row];
        const QTableWidgetItem *item = tableFolders->item(row, 0);
        dropin.checked = item && item->checkState() == Qt::Checked;
        const auto *combo = qobject_cast<QComboBox *>(tableFolders->cellWidget(row, 1));
        dropin.profile = combo ? combo->currentText() : QString();
    }

    bool result = false;
    QString saveError;
    if (!dropinList.save(localSettings.dropinListFile(), shownDb.dbType(), &saveError)) {
        // The edits stay in the table for another try; nothing of the
        // location is decided on a list that did not reach the disk.
        dlgoption::criticalBox(this,
            QStringLiteral("Cannot save drop-in folders list %1")
                    .arg(CDropinManager::listFilePath(localSettings.dropinListFile(), shownDb.dbType()))
                + (saveError.isEmpty() ? QString() : QStringLiteral("\n") + saveError));
    } else {
        // Reading the list back makes the one in memory agree with what was stored.
        dropinList.load(localSettings.dropinListFile(), shownDb.dbType(), &deviceList);
        result = true;
    }

    CDbManager *openDb = m_host ? m_host->hostDbManager() : nullptr;
    if (result && localSettings.databaseFolder() != shownDb.dbFolder()) {
        // From here a refusal needs no assignment of its own; the accepting branch alone sets true
        // again.
        result = false;
        // dropinList belongs to the shown type, so the open database's drop-ins are loaded into a
        // list of their own. One checked folder is enough to refuse the move.
        CDropinManager current;
        current.load(globalSettings().dropinListFile(), openDb ? openDb->dbType() : QString(), &deviceList);
        bool active = false;
        for (const CDropin &d : current.folders)
            active = active || d.checked;
        CTaskManager *tasks = m_host ? m_host->hostTaskManager() : nullptr;
        bool busy = false;
        for (int i = 0; !busy && tasks && i < tasks->fullTaskCount(); ++i) {
            const CFullTask *entry = tasks->fullTaskAt(i);
            if (!entry)
                continue;
            // Entries whose first task came from a plugin do not hold up the move.
            const CTask *first = entry->taskAt(0);
            if (first && first->isCreatedByPlugin())
                continue;
            if (dlgoption::isBusyStatus(entry->status)) {
                busy = true;
                break;
            }
            // An entry that is not busy itself may still contain a transfer that is, for example
            // one marked "Running", and that blocks the move too.
            for (const CTask *t : entry->tasks)
                if (t && t->isTransfer() && dlgoption::isBusyStatus(t->status))
                    busy = true;
        }
        if (active) {
            dlgoption::criticalBox(this,
                QStringLiteral("Cannot modify database location. Please uncheck any active dropin folders then press "
                               "apply button."));
            // Returns to the open database so the folders to uncheck are on screen: with "/a/DB"
            // open and "/b" chosen, location becomes "/a" and is shown again. That enables the
            // drop-in tab, which has to happen before switching to it.
            location = parentFolder(openDb ? openDb->dbFolder() : localSettings.databaseFolder());
            selectDatabaseLocation(location);
            tabWidget->setCurrentIndex(1);
            updateButtons();
        } else if (busy) {
            dlgoption::criticalBox(this,
                QStringLiteral("Cannot modify database location, there are still some pending/running tasks related to "
                               "the previous database location."));
        } else if (shownDb.dbType() == QLatin1String("DCP/PLX")) {
            // For "/b/DB" the caller finds that path in newDbFolder, and location becomes "/b", so
            // the drop-in tab is enabled below. localSettings keeps the old folder, so another
            // Apply goes through the same checks again.
            newDbFolder = shownDb.dbFolder();
            location = parentFolder(newDbFolder);
            result = true;
        } else {
            dlgoption::criticalBox(this,
                QStringLiteral("Database type %1 is not compatible with %2 application.")
                    .arg(shownDb.dbType(), QStringLiteral("Tavrel")));
        }
    } else if (result) {
        // Back on the committed database: an earlier Apply's choice is
        // dropped, so the user's last choice wins.
        newDbFolder.clear();
        location = parentFolder(shownDb.dbFolder());
    }

    // After a refusal that left the new location on screen, location still names the old one, so
    // the drop-in tab is closed.
    if (showsCommittedDb()) {
        tabWidget->setTabEnabled(1, true);
    } else {
        tabWidget->setTabEnabled(1, false);
        tabWidget->setCurrentIndex(0);
    }
    updateButtons();
    return result;
}

void DlgOption::on_buttonBox_clicked(QAbstractButton *button)
{
    switch (buttonBox->buttonRole(button)) {
    case QDialogButtonBox::ApplyRole:
        // The result is not needed, as Apply keeps the dialog open either way.
        applyOptions();
        break;
    case QDialogButtonBox::AcceptRole:
        if (applyOptions())
            accept();
        break;
    default:
        // Closing this way undoes nothing: what an earlier Apply saved, and the newDbFolder it
        // set, remain.
        reject();
        break;
    }
}
