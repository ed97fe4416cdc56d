#pragma once

// Small helpers the panes' table and unit code share.

#include "devices/device.h"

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

} // namespace panes
