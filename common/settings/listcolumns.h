#pragma once

// The name column of a list: as wide as its longest text, within the view,
// each time the list is filled; a width the user set by dragging is kept.

class QTreeView;

void fitNameColumn(QTreeView *view, int column);
