// The "Playlist" tab's list of the playlists stored on the current unit:
// Korvel units name them one by one; Z4 units keep numbered segments linked
// to their next and previous segments, from which the playlists are rebuilt
// here. Also the event numbers a new playlist row may still take.

#include "shell/mainwindow.h"

#include "devices/devcommands.h"

#include <QComboBox>
#include <QSet>

#include <cstring>

namespace
{

// A unit whose listing never ends is not followed for ever.
constexpr int kMaxKorvelPlaylists = 10000;

void addPlaylistItem(QListWidget *list, const QString &text)
{
    auto *item = new QListWidgetItem(text, list);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

void listKorvelPlaylists(DeviceLink *link, QListWidget *list)
{
    quint8 reply[kReplySize] = {};
    QString name;
    devctl_korvel_list_first_playlist(link, &name, reply);
    QSet<QByteArray> positions;
    for (int n = 0; !name.isEmpty() && n < kMaxKorvelPlaylists; ++n) {
        // Data bytes 1 to 4 tell the unit where the listing stands; a unit
        // answering the same position twice would list it again and again.
        const QByteArray position(reinterpret_cast<const char *>(reply + 3), 4);
        if (positions.contains(position))
            break;
        positions.insert(position);
        addPlaylistItem(list, name);
        quint8 next[4];
        std::memcpy(next, reply + 3, 4);
        devctl_korvel_list_next_playlist(link, next, &name, reply);
    }
}

} // namespace

void MainWindow::rebuildZ4Playlists(CDevice *device)
{
    device->playlists.clear();
    QVector<DeviceClip> pending = device->events.items;
    auto startPlaylist = [device, &pending](int i) {
        CDeviceClipList playlist;
        playlist.items.append(pending.at(i));
        device->playlists.append(playlist);
        pending.remove(i);
    };

    for (int i = 0; i < pending.size(); ++i) {
        if (pending.at(i).eventIn == pending.at(i).eventNumber) {
            startPlaylist(i);
            break;
        }
    }

    // One segment leaves the working list on every pass.
    while (!pending.isEmpty()) {
        bool moved = false;
        for (int i = 0; i < pending.size() && !moved; ++i) {
            const DeviceClip b = pending.at(i);
            CDeviceClipList *playlist = device->findPlaylistWithClip(b.eventIn);
            if (!playlist)
                continue;
            const DeviceClip *a = playlist->findById(b.eventIn);
            if (a && a->eventOut == b.eventNumber && b.eventIn == a->eventNumber) {
                playlist->items.append(b);
                pending.remove(i);
            } else {
                startPlaylist(i);
            }
            moved = true;
        }
        if (moved)
            continue;
        for (int i = 0; i < pending.size(); ++i) {
            if (!device->findPlaylistWithClip(pending.at(i).eventIn)) {
                startPlaylist(i);
                break;
            }
        }
    }
}

void MainWindow::fillDevicePlaylistList()
{
    selectedPlaylistItem = nullptr;
    lvPlaylist->clearSelection();
    lvPlaylist->clear();

    CDevice *device = deviceManager.currentDevice();
    if (!device || device->state != 1)
        return;
    switch (device->type) {
    case 0:
        if (device->link)
            listKorvelPlaylists(device->link, lvPlaylist);
        break;
    case 2:
    case 3:
        rebuildZ4Playlists(device);
        for (const CDeviceClipList &playlist : std::as_const(device->playlists)) {
            if (!playlist.items.isEmpty())
                addPlaylistItem(lvPlaylist, QString::asprintf("%04d", playlist.items.first().eventNumber));
        }
        break;
    default:
        break;
    }
}

void MainWindow::refreshEventNumberChoices()
{
    CDevice *device = deviceManager.currentDevice();
    if (!device || (device->type != 2 && device->type != 3))
        return;
    auto numberBox = [this](int row) { return qobject_cast<QComboBox *>(tablePl->cellWidget(row, 4)); };

    QSet<QString> onUnit;
    for (const DeviceClip &segment : std::as_const(device->events.items))
        onUnit.insert(QString::asprintf("%04d", segment.eventNumber));

    for (int row = 0; row < tablePl->rowCount(); ++row) {
        QComboBox *box = numberBox(row);
        if (!box || !box->isEnabled())
            continue;
        QSet<QString> used = onUnit;
        for (int other = 0; other < tablePl->rowCount(); ++other) {
            if (other == row)
                continue;
            if (const QComboBox *otherBox = numberBox(other))
                used.insert(otherBox->currentText());
        }
        QStringList free;
        for (const QString &number : std::as_const(clipIdCandidates)) {
            if (!used.contains(number))
                free << number;
        }
        const QString current = box->currentText();
        const QSignalBlocker block(box);
        box->clear();
        box->addItems(free);
        box->setCurrentIndex(free.indexOf(current));
    }
}
