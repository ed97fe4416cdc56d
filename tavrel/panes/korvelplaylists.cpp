// The "Device playlists" tab acting on the current unit: a Korvel unit keeps
// its playlists as files on its FTP account and knows them by names of up to
// eight characters; a Z4 unit keeps chains of segments, handled by the Z4
// playlist operations. Opening, saving, sending, getting, deleting,
// starting and ejecting.

#include "shell/mainwindow.h"

#include "panetable.h"

#include "devices/devcommands.h"
#include "devices/deviceaccounts.h"
#include "devices/korvelplaylistname.h"
#include "dialogs/device/myftp.h"
#include "gui/prompts.h"
#include "settings/fileops.h"
#include "settings/settings.h"
#include "settings/utils.h"

#include <QFileInfo>
#include <QGuiApplication>

using panes::isZ4;

namespace
{

// Listings while the unit takes a new playlist file.
constexpr int kPlaylistPolls = 31;

// The text the unit lists for a name: upper case, padded to eight.
QString lookupName(const QString &name)
{
    // "News" becomes "NEWS" and four blanks. leftJustified does not cut by default, so a name of
    // nine to twelve characters keeps its full length.
    return name.toUpper().leftJustified(8, QLatin1Char(' '));
}

// The match is exact, case and trailing blanks included, so callers pass a text made by
// lookupName.
bool listHolds(const QListWidget *list, const QString &text)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == text)
            return true;
    }
    return false;
}

// The local file name for a playlist file name the unit answered
// ("a/b/NAME.vcl" gives "NAME.vcl"); empty when its base name is not one
// the pane would give a playlist itself.
QString localNameOfUnitFile(const QString &unitFileName)
{
    // Without a slash lastIndexOf gives -1, and mid(0) keeps the whole name.
    const QString last = unitFileName.mid(unitFileName.lastIndexOf(QLatin1Char('/')) + 1);
    if (!isPlainPathComponent(last)
        || !isValidKorvelPlaylistName(korvelPlaylistBaseName(last), panes::kPlaylistNameLimit))
        return QString();
    return last;
}

} // namespace

// Refills the playlist list until its count differs from `noted`, at most kPlaylistPolls times.
// Running out of polls is not reported; the caller goes on either way. `noted` has to be the count
// just before the change that is awaited.
void MainWindow::waitForPlaylistCount(int noted, bool pauseFirst)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    for (int poll = 0; poll < kPlaylistPolls; ++poll) {
        // With pauseFirst the unit gets time before the first listing; otherwise it is listed at
        // once and the pause follows.
        if (pauseFirst)
            sleepMs(playlistPollMs);
        fillDevicePlaylistList();
        if (!pauseFirst)
            sleepMs(playlistPollMs);
        // A change in either direction ends the wait, not only a growing list.
        if (lvPlaylist->count() != noted)
            break;
    }
    QGuiApplication::restoreOverrideCursor();
}

// `lookup` is the listed form of the name, with its padding. The list is refilled at the end, so
// item pointers taken earlier must not be used after this call.
void MainWindow::deleteUnitPlaylist(CDevice *device, const QString &lookup)
{
    devctl_korvel_delete_playlist(device->link, lookup.toLatin1());
    // Gives the unit half a second to carry out the deletion before it is listed again.
    sleepMs(500);
    fillDevicePlaylistList();
}

void MainWindow::on_lvPlaylist_itemClicked(QListWidgetItem *item)
{
    // Emptied before any check, so the rows of the playlist shown before do not remain on one of
    // the early returns.
    tablePl->setRowCount(0);
    CDevice *device = connectedDevice();
    if (!device || !item) {
        selectedPlaylistItem = nullptr;
        lvPlaylist->clearSelection();
        updateUiState();
        return;
    }
    // A click can also deselect an item. The playlist remembered from before then stays the one to
    // open; without one there is nothing to do.
    if (item->isSelected()) {
        selectedPlaylistItem = item;
    } else if (!selectedPlaylistItem) {
        updateUiState();
        return;
    }
    if (isZ4(device)) {
        openZ4Playlist(selectedPlaylistItem);
        return;
    }
    if (device->type != 0)
        return;

    change_timer_state(false);
    QString unitFile;
    const qint16 code
        = devctl_korvel_get_playlist(device->link, selectedPlaylistItem->text().toLatin1(), &unitFile);
    // The unit's answer becomes a file of the temp folder only as one plain,
    // checked name.
    const QString localName = code == 0 ? localNameOfUnitFile(unitFile) : QString();
    // An empty name stands for a failed request and for a refused file name alike; both end
    // without a transfer.
    if (localName.isEmpty()) {
        change_timer_state(true);
        lvPlaylist->clearSelection();
        tablePl->setRowCount(0);
        return;
    }
    QString folder = globalSettings().tempFolder();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Saving looks at this member: when it is filled, a playlist already listed under the chosen
    // name may be replaced.
    playlistName = folder + localName;

    tablePlClipList->clearSelection();
    updatePlaylistDurations();
    updateUiState();

    // The unit's own path is used for the remote side only; the local side is the checked name in
    // the temp folder.
    MyFtp ftp(this, device->ip, QStringLiteral("guest"), korvelGuestPassword(), korvelFtpPort);
    if (ftp.get(unitFile, playlistName, true))
        readPlaylistFile(playlistName);
    else
        gui::critical(
            this, panes::kMessageTitle, tr("Failed to get playlist %1 from device. %2").arg(playlistName, ftp.errorText));
    change_timer_state(true);
}

void MainWindow::on_lvPlaylist_itemDoubleClicked(QListWidgetItem *item)
{
    // Set first, because on_pbStart_2_clicked starts the remembered playlist and not the clicked
    // item.
    selectedPlaylistItem = item;
    // The button's enabled state also decides whether a double click may start playback.
    if (pbStart_2->isEnabled())
        on_pbStart_2_clicked();
}

void MainWindow::on_pbGet_clicked()
{
    CDevice *device = deviceManager.currentDevice();
    if (!selectedPlaylistItem || !device)
        return;
    // Copied before the folder dialog opens, so the code after it does not depend on the list
    // item.
    const QString playlist = selectedPlaylistItem->text();
    QString folder = gui::getExistingDirectory(
        this, tr("Select destination folder for playlist"), QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    toForwardSlashes(folder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    QString unitFile;
    if (devctl_korvel_get_playlist(device->link, playlist.toLatin1(), &unitFile) != 0)
        return;
    // The last part of the unit's answer names the local file: "a/b/NAME.vcl" is stored as
    // "NAME.vcl" in the chosen folder.
    const QString localName = localNameOfUnitFile(unitFile);
    if (localName.isEmpty())
        return;
    if (deviceManager.currentDevice() != device) {
        gui::critical(this, panes::kMessageTitle, tr("Device disconnected ?"));
        return;
    }
    change_timer_state(false);
    MyFtp ftp(this, device->ip, QStringLiteral("guest"), korvelGuestPassword(), korvelFtpPort);
    ftp.get(unitFile, folder + localName, true);
    change_timer_state(true);
}

void MainWindow::on_pbSavePlaylist_clicked()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device)
        return;
    if (isZ4(device)) {
        // If writing fails, edit mode and the table stay as they are and the user's work is kept.
        if (!writeZ4Playlist())
            return;
        setPlaylistEditMode(false);
        tablePl->setRowCount(0);
        tablePl->clearSelection();
        tablePlClipList->clearSelection();
        on_pbUpdateDeviceClipList_clicked();
        return;
    }
    if (device->type != 0)
        return;

    const QString name = edPlaylistName->text();
    if (name.isEmpty()) {
        gui::critical(this, panes::kMessageTitle, tr("Please set a name for the playlist."));
        return;
    }
    // The name becomes a local file name and a name on the unit: checked
    // before either.
    if (!isValidKorvelPlaylistName(name, panes::kPlaylistNameLimit)) {
        gui::critical(this, panes::kMessageTitle, tr("Playlist filename must be 12 characters max."));
        return;
    }
    // "promo" is looked up as "PROMO" and three blanks, so names differing only in case count as
    // the same playlist.
    const QString lookup = lookupName(name);
    const bool replacing = listHolds(lvPlaylist, lookup);
    // An empty playlistName means that no playlist was opened from the unit, so a listed name is
    // refused instead of overwritten.
    if (replacing && playlistName.isEmpty()) {
        gui::critical(this, panes::kMessageTitle, tr("Playlist name %1 already exists on destination.").arg(name));
        return;
    }
    // An empty table is never sent. If the name is not on the unit either, the click has no
    // effect.
    if (tablePl->rowCount() == 0) {
        // A playlist opened from the unit and emptied goes from the unit.
        if (replacing) {
            change_timer_state(false);
            deleteUnitPlaylist(device, lookup);
            change_timer_state(true);
        }
        return;
    }

    const QString fileName = name + QStringLiteral(".vcl");
    const QString path = QStringLiteral("%1/%2").arg(globalSettings().playlistFolder(), fileName);
    // put() sends this local file, so it is written first; if that fails, the unit has not been
    // touched.
    if (!writeDevicePlaylistFile(path))
        return;
    if (deviceManager.currentDevice() != device) {
        gui::critical(this, panes::kMessageTitle, tr("Device disconnected ?"));
        return;
    }

    change_timer_state(false);
    MyFtp ftp(this, device->ip, QStringLiteral("guest"), korvelGuestPassword(), korvelFtpPort);
    // The old playlist stays on the unit until the new file is there.
    if (ftp.put(path, fileName, true)) {
        if (replacing)
            deleteUnitPlaylist(device, lookup);
        // Counted after the deletion, which has refilled the list. Replacing one of five playlists
        // leaves four, and the wait ends when the fifth is back. A count taken before the deletion
        // would be five again at that point, and the wait would run through all its polls.
        const int noted = lvPlaylist->count();
        devctl_korvel_save_playlist(device->link, name);
        waitForPlaylistCount(noted, true);
        setPlaylistEditMode(false);
        tablePl->setRowCount(0);
        tablePl->clearSelection();
        tablePlClipList->clearSelection();
        updateUiState();
    } else {
        // Table and edit mode are left alone here, so the user can save again without rebuilding
        // the playlist.
        gui::critical(
            this, panes::kMessageTitle, tr("Failed to send playlist %1 to device. %2").arg(fileName, ftp.errorText));
    }
    change_timer_state(true);
}

void MainWindow::on_pbSend_clicked()
{
    CDevice *device = connectedDevice();
    if (!device)
        return;
    QString path = gui::getOpenFileName(
        this, tr("Choose a playlist file to send"), QString(), tr("Settings file (*.vcl)"));
    if (path.isEmpty())
        return;
    toForwardSlashes(path);
    // Only the last part of the path names the file on the unit.
    const QString fileName = QFileInfo(path).fileName();
    const QString base = korvelPlaylistBaseName(fileName);
    if (!isValidKorvelPlaylistName(base, panes::kPlaylistNameLimit)) {
        gui::critical(this, panes::kMessageTitle, tr("Playlist filename must be 12 characters max."));
        return;
    }
    // Sending never replaces a playlist: a listed name is refused here, whatever is open in the
    // table.
    if (listHolds(lvPlaylist, lookupName(base))) {
        gui::critical(this, panes::kMessageTitle, tr("Playlist name %1 already exists on destination.").arg(base));
        return;
    }
    // The current device can change while the file dialog is open, so the pointer taken before it
    // is used again only if it is still the current one.
    if (deviceManager.currentDevice() != device) {
        gui::critical(this, panes::kMessageTitle, tr("Device disconnected ?"));
        return;
    }

    change_timer_state(false);
    MyFtp ftp(this, device->ip, QStringLiteral("guest"), korvelGuestPassword(), korvelFtpPort);
    if (ftp.put(path, fileName, true)) {
        // The argument is evaluated before the first refill, so it is the count without the file
        // just sent.
        waitForPlaylistCount(lvPlaylist->count(), false);
    } else {
        gui::critical(
            this, panes::kMessageTitle, tr("Failed to send playlist %1 to device. %2").arg(fileName, ftp.errorText));
    }
    change_timer_state(true);
}

void MainWindow::on_pbDelete_clicked()
{
    CDevice *device = connectedDevice();
    if (!device)
        return;
    // askButtons returns the index of the pressed button: 0 is Yes, and any other result cancels.
    if (gui::askButtons(this, QMessageBox::Question, panes::kMessageTitle,
            tr("Are you sure you want to delete selected playlist(s) ?"), { tr("&Yes"), tr("&No") })
        != 0)
        return;

    // The items belong to the list and are valid only until it is refilled.
    QList<QListWidgetItem *> chosen;
    for (int i = 0; i < lvPlaylist->count(); ++i) {
        if (lvPlaylist->item(i)->isSelected())
            chosen << lvPlaylist->item(i);
    }
    change_timer_state(false);
    if (isZ4(device)) {
        deleteZ4Playlists(chosen);
    } else if (device->type == 0) {
        // The command is sent directly because deleteUnitPlaylist refills the list after each
        // deletion, while `chosen` still points to its items.
        for (const QListWidgetItem *item : std::as_const(chosen))
            devctl_korvel_delete_playlist(device->link, item->text().toLatin1());
    }
    change_timer_state(true);

    // Dropped before the updates below refill the list, as it may point to an item that is then
    // gone.
    selectedPlaylistItem = nullptr;
    tablePl->clearSelection();
    tablePl->setRowCount(0);
    edPlaylistName->clear();
    // on_pbUpdate_clicked refreshes the clip list for Z4 units only, so a Korvel unit gets its
    // refresh here and neither kind gets two.
    if (device->type == 0)
        on_pbUpdateDeviceClipList_clicked();
    sleepMs(200);
    on_pbUpdate_clicked();
}

void MainWindow::on_pbUpdate_clicked()
{
    CDevice *device = connectedDevice();
    if (!device)
        return;
    if (isZ4(device))
        on_pbUpdateDeviceClipList_clicked();
    tablePl->setRowCount(0);
    tablePl->clearSelection();
    // The refill replaces the items, so the remembered pointer has to go first.
    selectedPlaylistItem = nullptr;
    fillDevicePlaylistList();
}

void MainWindow::on_pbStart_2_clicked()
{
    CDevice *device = connectedDevice();
    if (!device || !selectedPlaylistItem)
        return;
    // Devices that are neither Z4 nor type 0 are left alone.
    if (isZ4(device))
        startZ4Playlist();
    else if (device->type == 0)
        devctl_korvel_start_playlist(device->link, selectedPlaylistItem->text().toLatin1());
}

void MainWindow::on_pbEnd_2_clicked()
{
    CDevice *device = connectedDevice();
    if (!device)
        return;
    // Playback is stopped before the eject, with a pause after each command; the clip views are
    // filled last so that they show the state after it.
    on_pbStop_clicked();
    sleepMs(200);
    devctl_eject(device->link);
    sleepMs(200);
    fillDeviceClipViews();
    updateUiState();
}
