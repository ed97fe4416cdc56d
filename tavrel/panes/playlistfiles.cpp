// Playlist files of the main window: the device playlist of the playlist
// editor and the CPL playlist of the composition pane are written from their
// tables, and one reader puts either file back into its table by its root.

#include "shell/mainwindow.h"

#include "panetable.h"

#include "panes/playlistformat.h"

#include "clipdb/dbmanager.h"
#include "devices/devicemanager.h"
#include "devices/korvelplaylistname.h"
#include "gui/prompts.h"
#include "settings/utils.h"

#include <QFile>
#include <QSaveFile>

using panes::cellText;

namespace
{

// Moves playlists between the window's two tables and their files. Writing walks the table,
// resolves each row into a plain struct and hands the finished list to the format code, so a row
// that cannot be resolved stops the save before the disk is touched. Reading parses the whole file
// first, chooses the table by the root element and appends below the rows already there. The two
// device paths share one convention: a first cell starting with "!" holds an ID the unit did not
// list, marked by the reader and stripped again by the writer.
QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// Fills the columns from 0 in list order; columns beyond the list get no item at all.
void appendRow(QTableWidget *table, const QStringList &texts)
{
    const int row = table->rowCount();
    table->insertRow(row);
    for (int column = 0; column < texts.size(); ++column)
        table->setItem(row, column, readOnlyItem(texts[column]));
}

// Replaces the file as a whole: a failed write leaves the old one.
bool saveFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as a failure too. Cancelling makes sure the partial data can never take
    // the place of the old file.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // The bytes go to a temporary file until this call, which renames it over the target; its
    // result is therefore the result of the whole save.
    return file.commit();
}

} // namespace

// Returns false only after a message has been shown. An empty table is no error and gives a file
// with an empty clip list.
bool MainWindow::writeCplPlaylistFile(const QString &path)
{
    QList<CplPlaylistRow> rows;
    for (int row = 0; row < tableCPL->rowCount(); ++row) {
        const QString uuid = cellText(tableCPL, row, 2);
        // Without a database manager no clip can be confirmed, so the first row already ends the
        // save.
        if (!dbManager || !dbManager->containsUuid(uuid)) {
            gui::critical(this, panes::kMessageTitle,
                tr("Error: Failed to find database for %1 clip.").arg(cellText(tableCPL, row, 0)));
            return false;
        }
        rows.append({ cellText(tableCPL, row, 0), cellText(tableCPL, row, 1), uuid });
    }
    if (!saveFile(path, cplPlaylistBytes(cbCPLCategory->currentText(), rows))) {
        gui::critical(this, panes::kMessageTitle, tr("Failed to create playlist file."));
        return false;
    }
    return true;
}

// Turns the shown names back into clip IDs. The first name that matches no clip ends the save,
// with the old file still in place.
bool MainWindow::writeDevicePlaylistFile(const QString &path)
{
    QList<DevicePlaylistRow> rows;
    for (int row = 0; row < tablePl->rowCount(); ++row) {
        const QString name = cellText(tablePl, row, 0);
        DevicePlaylistRow r;
        if (name.startsWith(u'!')) {
            // An ID the unit did not list when the playlist was read.
            r.id = name.mid(1);
        } else if (const DeviceClip *clip = findDeviceClip(name)) {
            // The file needs the clip's ID, while the cell may show its title: the reader looks an
            // entry up by ID and displays media.title.
            r.id = clip->name;
        } else {
            gui::critical(this, panes::kMessageTitle, tr("Failed to find clip %1").arg(name));
            return false;
        }
        r.tcIn = cellText(tablePl, row, 1);
        r.tcOut = cellText(tablePl, row, 2);
        r.duration = cellText(tablePl, row, 3);
        // The cell is free text, so it is parsed leniently: an empty cell is saved as 0.
        r.loopCount = playlistLoopCount(cellText(tablePl, row, 4));
        rows.append(r);
    }
    if (!saveFile(path, devicePlaylistBytes(cbLoopList->isChecked(), rows))) {
        gui::critical(this, panes::kMessageTitle, tr("Failed to create playlist file."));
        return false;
    }
    return true;
}

// Only a file that cannot be opened gets a message here; malformed XML, another root, or a device
// playlist without a connected unit returns with both tables unchanged.
void MainWindow::readPlaylistFile(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        gui::critical(this, panes::kMessageTitle, tr("Cannot open playlist file"));
        return;
    }
    PlaylistDocument document;
    if (!readPlaylistDocument(&file, document))
        return;
    file.close();

    // Stays null for a CPL playlist and so also selects the table further down.
    CDevice *unit = nullptr;
    if (document.root == QLatin1String("PLAYLIST")) {
        unit = connectedDevice();
        if (!unit)
            return;
    } else if (document.root != QLatin1String("CPL_PLAYLIST")) {
        return;
    }

    // Options are matched by name alone, whatever the root. One that is missing from the file
    // leaves its control as it was.
    for (const PlaylistOption &option : std::as_const(document.options)) {
        if (option.name == QLatin1String("LOOPMODE"))
            cbLoopList->setChecked(option.value != QLatin1String("OFF"));
        else if (option.name == QLatin1String("CONTENT_KIND"))
            setComboText(cbCPLCategory, option.value);
    }

    if (!unit) {
        for (const PlaylistClipEntry &clip : std::as_const(document.clips))
            appendRow(tableCPL, { clip.title, clip.duration, clip.uuid });
    } else {
        for (const PlaylistClipEntry &entry : std::as_const(document.clips)) {
            const DeviceClip *clip = unit->clips.findByName(entry.id);
            appendRow(tablePl, { clip ? clip->media.title : entry.id, entry.tcIn, entry.tcOut, entry.duration,
                                   entry.loopCount });
            // The row was appended, so it is the last one; the index is needed to remove or mark
            // it below.
            const int row = tablePl->rowCount() - 1;
            // A disabled entry is dropped, and with it the question about its clip.
            if (entry.enable == QLatin1String("OFF")) {
                tablePl->removeRow(row);
                continue;
            }
            if (clip)
                continue;
            const int answer = gui::askButtons(this, QMessageBox::Question, panes::kMessageTitle,
                tr("Cannot find clip ID %1 on device %2").arg(entry.id, unit->name),
                { tr("&Continue"), tr("&Cancel") });
            // Answer 0 is the first button, Continue. The row stays, and the "!" lets a later save
            // write the same ID back.
            if (answer == 0) {
                tablePl->item(row, 0)->setText(QLatin1Char('!') + entry.id);
                continue;
            }
            gui::critical(this, panes::kMessageTitle, tr("Invalid playlist"));
            // Cancelling empties both tables, including rows that were there before the file was
            // read, and ends editing.
            tablePl->setRowCount(0);
            tableCPL->setRowCount(0);
            playlistTableEditable = false;
            updateUiState();
            return;
        }
        // A name the unit would refuse is not offered for the next save.
        const QString name = playlistFileBaseName(path);
        edPlaylistName->setText(isValidKorvelPlaylistName(name, panes::kPlaylistNameLimit) ? name : QString());
    }
    for (int column = 0; column < 5; ++column)
        tablePl->resizeColumnToContents(column);
}
