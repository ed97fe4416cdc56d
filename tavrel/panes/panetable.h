#pragma once

// Small helpers the panes' table and unit code share.

#include "devices/device.h"
#include "gui/prompts.h"

#include <QMessageBox>
#include <QString>
#include <QTableWidget>

namespace panes {

// Z4 uncompressed and Z4 HD units keep numbered segments, not playlists.
inline bool isZ4(const CDevice *device)
{
    return device && (device->type == 2 || device->type == 3);
}

// A cell's text; empty for a cell without an item.
inline QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

// The device pane's limit for a playlist file's base name (not the 8 of the
// names the unit lists).
inline constexpr int kPlaylistNameLimit = 12;

// The item of a unit's setting combo box for a value the unit did not give.
inline const QString kUndefinedItem = QStringLiteral("Undefined");

// The title of the panes' message boxes.
inline const QString kMessageTitle = QStringLiteral("Tavrel");

// An error box with the panes' title and an OK button.
inline void refuse(QWidget *parent, const QString &text)
{
    gui::critical(parent, kMessageTitle, text, QMessageBox::Ok);
}

} // namespace panes
