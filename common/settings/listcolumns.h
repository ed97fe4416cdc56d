#pragma once

// The columns of a list: the name column as wide as its longest text, within
// the view, each time the list is filled; every column at least as wide as
// its title. A width the user set by dragging is kept.

class QHeaderView;
class QTreeView;
class QWidget;

// A view not shown yet is fitted again when it is shown, within the room it
// then has.
void fitNameColumn(QTreeView *view, int column);

// A column as wide as its longest text (and its title), however wide: a
// column of short texts, or the last one, which pushes no other out of the
// view.
void fitTextColumn(QTreeView *view, int column);

// Widens each shown column of `header` that still has the header's default
// width and is narrower than its title.
void fitColumnTitles(QHeaderView *header);
// The same for every list of `window` (its horizontal headers).
void fitColumnTitles(QWidget *window);
