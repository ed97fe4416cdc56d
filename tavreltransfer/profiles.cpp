// The profile pane of the window: the table of the profiles that suit the
// database type, and the buttons that load, add, save, delete, mark as
// default, edit, import and export profile files of the profiles folder.

#include "mainwindow.h"

#include "gui/prompts.h"
#include "settings/fileops.h"
#include "settings/settings.h"
#include "tasks/dropin.h"

#include <QIcon>

namespace profiles_local {

const QString kUserDefined = QStringLiteral("User defined");
const QString kMainTitle = QStringLiteral("Tavrel");
const QString kOwnTitle = QStringLiteral("TavrelTransfer");
const QString kProfileFilter = QStringLiteral("profile file (*.pro)");

// The default mark outranks the factory mark in choosing the icon: a factory profile that is the
// default shows the starred lock, not the plain lock.
QString iconFor(bool isDefault, bool factory)
{
    // Within each branch the factory flag then picks the variant with the lock.
    if (isDefault)
        return factory ? QStringLiteral(":/images/favoriteslock.png") : QStringLiteral(":/images/favorites.png");
    return factory ? QStringLiteral(":/images/lock.png") : QStringLiteral(":/images/Profile.png");
}

// Stereoscopic profiles made of two input sources cannot be stored.
bool isTwoInputStereo(const CProfile &profile)
{
    // Method 3 counts only together with m_useIdentifiers, so a profile holding 3 with that flag
    // off can still be stored.
    return profile.m_useIdentifiers && profile.m_dual3dMethod == 3;
}

} // namespace profiles_local

// An empty result means that no row is selected. updateProfileList relies on this, while the
// button handlers test the selection first and then look the name up in the manager.
QString MainWindow::firstSelectedProfileRow() const
{
    const QList<QTableWidgetItem *> selected = lbProfile->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

// Looks at the rows of the table, not at the folder, so the answer is as recent as the last
// updateProfileList. The comparison is case-sensitive: "News" does not match "news".
bool MainWindow::isProfileListed(const QString &name) const
{
    for (int row = 0; row < lbProfile->rowCount(); ++row) {
        // item() returns null for a cell that was never filled, hence the test before text().
        const QTableWidgetItem *item = lbProfile->item(row, 0);
        if (item && item->text() == name)
            return true;
    }
    return false;
}

// Shows the error itself, so callers just return on false. Add, Save and Import call it before
// they write or remove a file, because the profile name becomes part of a file name.
bool MainWindow::checkProfileFileName(const QString &name)
{
    if (CProfile::isSafeName(name))
        return true;
    gui::critical(this, profiles_local::kOwnTitle, tr("Error: Invalid profile name \"%1\".").arg(name));
    return false;
}

// Shared ending of the actions that finish an edit. The flag falls before the view is refreshed,
// so the refresh already runs outside edit mode.
void MainWindow::endProfileEditMode()
{
    pbEditProfile->setText(tr("Edit"));
    m_bLoadingProfile = false;
    updateEncodingOptionsView();
}

// Reloads the profiles from the folder and rebuilds the table, with row i showing entry i of the
// manager's list. The selection survives by name, and the default profile stands in when that name
// is gone. Profile pointers taken before this call must not be used after it, since load refills
// the list they point into.
void MainWindow::updateProfileList()
{
    // Read before clearContents, which deletes the items that hold the text.
    const QString remembered = firstSelectedProfileRow();
    // The list is replaced below: no pointer into the old one may survive.
    m_pCurrentProfile = nullptr;
    lbProfile->clearContents();
    lbProfile->setRowCount(0);

    const QString dbType = m_dbManager.dbType();
    m_profileManager.load(globalSettings().profilesFolder(), dbType);

    // Must stay a reference: m_pCurrentProfile takes the address of an element below, and a local
    // copy would leave it dangling on return.
    QVector<CProfile> &list = m_profileManager.profiles();
    lbProfile->setRowCount(list.size());
    for (int i = 0; i < list.size(); ++i) {
        CProfile &profile = list[i];
        auto *item = new QTableWidgetItem(profile.m_name);
        // ItemIsEditable is left out, so a name cannot be typed over in the table.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        item->setIcon(QIcon(profiles_local::iconFor(profile.m_isDefault,
            CProfileManager::isFactoryProfileName(profile.m_name, dbType))));
        lbProfile->setItem(i, 0, item);
        // The first entry with the remembered name wins, since the pointer is no longer null for a
        // later one.
        if (!remembered.isEmpty() && profile.m_name == remembered && !m_pCurrentProfile)
            m_pCurrentProfile = &profile;
    }

    // May still give null when there is no default; then no row is made current.
    if (!m_pCurrentProfile)
        m_pCurrentProfile = m_profileManager.defaultProfile();
    if (m_pCurrentProfile) {
        // Copied because setCurrentItem can emit itemSelectionChanged, whose handler here assigns
        // m_pCurrentProfile anew.
        const QString name = m_pCurrentProfile->m_name;
        for (int row = 0; row < lbProfile->rowCount(); ++row) {
            QTableWidgetItem *item = lbProfile->item(row, 0);
            if (item && item->text() == name) {
                lbProfile->setCurrentItem(item);
                break;
            }
        }
    }
    lbProfile->resizeColumnToContents(0);
    updateEncodingOptionsView();
}

// The typed text merely triggers the refresh: the buttons are updated for the name in the table's
// current row, or for an empty name without one.
void MainWindow::on_EdProfileName_textChanged(const QString &text)
{
    Q_UNUSED(text)
    const QTableWidgetItem *current = lbProfile->currentItem();
    updateProfileButtons(current ? current->text() : QString());
}

// Makes the selected profile current, shows it in the widgets and checks the current source
// against it. Selection changes, Edit and Export all come through here.
void MainWindow::on_pbLoadProfile_clicked()
{
    if (lbProfile->selectedItems().isEmpty())
        return;
    CProfile *profile = m_profileManager.findProfile(firstSelectedProfileRow());
    // The row names a profile the manager does not find, so the current pointer is dropped rather
    // than left on another profile.
    if (!profile) {
        m_pCurrentProfile = nullptr;
        updateEncodingOptionsView();
        return;
    }
    CMySource *source = nullptr;
    if (m_iCurrentSource >= 0 && m_iCurrentSource < m_listSources.size())
        source = m_listSources.at(m_iCurrentSource);
    // A source with two inputs cannot stay in 3D under a profile without m_useIdentifiers; this is
    // settled before the profile is checked against it.
    if (source && source->inputCount() == 2 && !profile->m_useIdentifiers)
        source->set3D(false);

    m_pCurrentProfile = profile;
    EdProfileName->setText(profile->m_name);
    // A long name shows from its start.
    EdProfileName->setCursorPosition(0);
    // The flag stays up while the widgets are filled and the views refreshed, and falls on the
    // last line. The same flag marks edit mode, so a completed load also ends editing.
    m_bLoadingProfile = true;
    showProfile(m_pCurrentProfile);
    // Checked before the row, summary and preview below are refreshed, so that they follow the new
    // profile.
    if (source)
        source->check(m_pCurrentProfile);
    pbEditProfile->setText(tr("Edit"));

    refreshCurrentSourceItem();
    updatePictureRange();
    updateSummary();
    updateOutputPreview();
    updateEncodingOptionsView();
    m_bLoadingProfile = false;
}

void MainWindow::on_lbProfile_itemClicked(QTableWidgetItem *item)
{
    Q_UNUSED(item)
    on_lbProfile_itemSelectionChanged();
}

void MainWindow::on_lbProfile_itemDoubleClicked(QTableWidgetItem *item)
{
    Q_UNUSED(item)
    on_lbProfile_itemSelectionChanged();
}

// Both click handlers also end here, so clicking the row already selected loads its profile again
// and leaves edit mode.
void MainWindow::on_lbProfile_itemSelectionChanged()
{
    pbEditProfile->setText(tr("Edit"));
    m_bLoadingProfile = false;
    on_pbLoadProfile_clicked();
}

void MainWindow::on_pbEditProfile_clicked()
{
    // Editing is refused as soon as the window holds a source.
    if (!m_listSources.isEmpty()) {
        gui::critical(this, profiles_local::kOwnTitle,
            tr("Error: Editing profile is only available under %1 GUI (Menu->File->Profiles...)")
                .arg(profiles_local::kMainTitle));
        return;
    }
    // Loading must come before the toggle: a completed load clears the flag and resets the button
    // text, which would undo edit mode at once.
    on_pbLoadProfile_clicked();
    m_bLoadingProfile = !m_bLoadingProfile;
    pbEditProfile->setText(m_bLoadingProfile ? tr("Edit:On") : tr("Edit"));
    updateEncodingOptionsView();
}

// Stores the gathered settings under a name not yet in the table. The refusals return with edit
// mode untouched, so the user can correct the entry and try again; a save ends it.
void MainWindow::on_pbAddProfile_clicked()
{
    const CProfile *oldDefault = m_profileManager.defaultProfile();
    const QString oldDefaultName = oldDefault ? oldDefault->m_name : QString();
    const bool hadDefault = oldDefault != nullptr;

    QString none;
    CProfile profile(none, none);
    if (gatherProfile(profile)) {
        if (profiles_local::isTwoInputStereo(profile)) {
            gui::critical(this, profiles_local::kMainTitle,
                tr("Cannot add profile. Please modify stereoscopic preferences."));
            return;
        }
        // Adding never replaces a listed profile: Save is the way to change one.
        if (isProfileListed(profile.m_name)) {
            gui::critical(this, profiles_local::kOwnTitle,
                tr("Error: Profile name %1 already exists").arg(profile.m_name));
            return;
        }
        // Tested before saveProfile, so a refused name writes nothing.
        if (!checkProfileFileName(profile.m_name))
            return;
        if (hadDefault && oldDefaultName == profile.m_name)
            profile.m_isDefault = true;
        m_profileManager.saveProfile(profile, true);
        updateProfileList();
    }
    endProfileEditMode();
}

// Replaces the stored profile of the same name. Every test comes before removeFile, so a refused
// save leaves the old file in place.
void MainWindow::on_pbSaveProfile_clicked()
{
    const CProfile *oldDefault = m_profileManager.defaultProfile();
    const QString oldDefaultName = oldDefault ? oldDefault->m_name : QString();
    const bool hadDefault = oldDefault != nullptr;

    QString none;
    CProfile profile(none, none);
    if (!gatherProfile(profile))
        return;
    if (profiles_local::isTwoInputStereo(profile)) {
        gui::critical(this, profiles_local::kMainTitle,
            tr("Cannot save profile. Please modify stereoscopic preferences."));
        return;
    }
    // The gathered profile is a new object, so it is marked as default again when it bears the
    // name of the present default.
    if (hadDefault && oldDefaultName == profile.m_name)
        profile.m_isDefault = true;
    // An unfinished task refers to its profile by name, so the profile may not change under it.
    if (m_taskManager.findUnfinishedByProfile(profile.m_name)) {
        gui::critical(this, profiles_local::kMainTitle,
            tr("Cannot update profile. Profile is still in use. Please check Task tab on %1 application.")
                .arg(profiles_local::kMainTitle));
        return;
    }
    if (!checkProfileFileName(profile.m_name))
        return;
    // The old file goes first, then the new one is written, and the reload picks up the result.
    m_profileManager.removeFile(profile.m_name);
    m_profileManager.saveProfile(profile, false);
    updateProfileList();
}

// Deletes the selected profile after a confirmation, provided that neither an unfinished task nor
// the drop-in list uses it.
void MainWindow::on_pbDeleteProfile_clicked()
{
    if (lbProfile->selectedItems().isEmpty())
        return;
    CProfile *profile = m_profileManager.findProfile(firstSelectedProfileRow());
    if (!profile)
        return;
    const QString name = profile->m_name;
    // The answer is compared as a button index: 0 is &Yes, and anything else keeps the profile.
    if (gui::askButtons(this, QMessageBox::Information, profiles_local::kMainTitle,
            tr("Are you sure you want to delete profile %1").arg(name), { tr("&Yes"), tr("&No") })
        != 0)
        return;
    if (m_taskManager.findUnfinishedByProfile(name)) {
        // This text carries %s instead of a numbered marker, so the name is put in with replace();
        // arg() would find nothing to fill.
        gui::critical(this, profiles_local::kMainTitle,
            tr("Cannot delete profile. Profile is still in use. Please check Task tab on %s application.")
                .replace(QLatin1String("%s"), profiles_local::kMainTitle));
        return;
    }
    // The list is read afresh from its file, so the test sees the entries stored there now.
    CDropinManager dropins;
    dropins.load(globalSettings().dropinListFile(), m_dbManager.dbType(), &m_deviceManager);
    if (dropins.usesProfile(name)) {
        gui::critical(this, profiles_local::kMainTitle,
            tr("Cannot delete profile. Profile is still in use. Please check dropin folder option on %s "
               "application.")
                .replace(QLatin1String("%s"), profiles_local::kMainTitle));
        return;
    }
    // Let go of the pointer before the entry is removed, as it points into the manager's list.
    if (profile == m_pCurrentProfile) {
        m_pCurrentProfile = nullptr;
        onOptionChanged();
    }
    m_profileManager.removeProfile(name);
    updateProfileList();
    endProfileEditMode();
}

void MainWindow::on_pbSetDefaultProfile_clicked()
{
    const CProfile *oldDefault = m_profileManager.defaultProfile();
    const QString oldDefaultName = oldDefault ? oldDefault->m_name : QString();
    const bool hadDefault = oldDefault != nullptr;

    if (lbProfile->selectedItems().isEmpty())
        return;
    CProfile *profile = m_profileManager.findProfile(firstSelectedProfileRow());
    if (!profile)
        return;
    // Applies just when the default would move to another profile: choosing the present default
    // again passes even while a task uses it.
    if (m_pCurrentProfile && hadDefault && oldDefaultName != profile->m_name
        && m_taskManager.findUnfinishedByProfile(oldDefaultName)) {
        gui::critical(this, profiles_local::kMainTitle,
            tr("Cannot set new default profile. Actual default profile %1 is still in use. Please check Task "
               "tab on %2 application")
                .arg(oldDefaultName, profiles_local::kMainTitle));
        return;
    }
    // `profile` points into the list that updateProfileList reloads, so it is not used after this
    // line.
    m_profileManager.setDefaultProfile(*profile, true);
    updateProfileList();
    endProfileEditMode();
}

void MainWindow::on_pbImport_clicked()
{
    QString path = gui::getOpenFileName(this, tr("Select a profile file"), QString(), profiles_local::kProfileFilter);
    // Covers a cancelled dialog as well. The ending is compared case-sensitively, so "HD.PRO" is
    // ignored without a message.
    if (path.isEmpty() || !path.endsWith(QLatin1String(".pro"), Qt::CaseSensitive))
        return;
    toForwardSlashes(path);
    // Splits the path at its last slash: "C:/p/HD.pro" gives folder "C:/p" and file name "HD.pro".
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : path.left(slash);
    const QString fileName = slash < 0 ? path : path.mid(slash + 1);

    QString none;
    CProfile profile(none, none);
    if (!profile.load(folder, fileName)) {
        gui::critical(this, profiles_local::kOwnTitle, tr("Error: Failed to load profile %1").arg(fileName));
        return;
    }
    // The name comes from the loaded profile and may differ from the picked file's name, so the
    // test has to wait until after load.
    if (isProfileListed(profile.m_name)) {
        gui::critical(this, profiles_local::kOwnTitle,
            tr("Error: Profile name %1 already exists").arg(profile.m_name));
        return;
    }
    // The name read from the file names the new file of the profiles folder.
    if (!checkProfileFileName(profile.m_name))
        return;
    // Written into the profiles folder first; the reload that follows then finds it there and
    // lists it.
    profile.save(globalSettings().profilesFolder());
    updateProfileList();
    endProfileEditMode();
}

void MainWindow::on_pbExport_clicked()
{
    // While loading is possible, the selected profile is shown in the widgets before gatherProfile
    // runs.
    if (pbLoadProfile->isEnabled())
        on_pbLoadProfile_clicked();
    QString none;
    CProfile profile(none, none);
    if (!gatherProfile(profile))
        return;
    QString path = gui::getSaveFileName(this, tr("Save profile"), profile.m_name, profiles_local::kProfileFilter);
    if (path.isEmpty())
        return;
    // Case-sensitive as in Import: "HD.PRO" becomes "HD.PRO.pro", which Import will accept.
    if (!path.endsWith(QLatin1String(".pro"), Qt::CaseSensitive))
        path += QLatin1String(".pro");
    toForwardSlashes(path);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return;
    const QString folder = path.left(slash);
    const QString fileName = path.mid(slash + 1);
    // The exported profile takes the name of the chosen file. The ending is certain to be there by
    // now, so cutting 4 characters turns "HD.pro" into "HD".
    profile.m_name = fileName.left(fileName.size() - 4);
    QString error;
    if (!profile.save(folder, &error))
        gui::critical(this, profiles_local::kOwnTitle, error);
    endProfileEditMode();
}
