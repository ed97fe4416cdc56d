#pragma once

// The size a main window opens at when no saved state gives one: what its
// controls ask for, read from layouts brought up to date first.

#include <QList>
#include <QSize>

class QWidget;

// Drops every size that the layouts of `window` keep. A window not shown yet
// hears of a changed size (a style sheet applied after it was built, a text
// or a picture set since) only as far as its event passes carried the news
// up, one level each, so what it asks for would depend on timing.
void refreshLayoutSizes(QWidget *window);

// Large enough for every control it shows and for `alsoShown` (controls
// hidden now that a later state of the window shows), within the available
// part of its screen, never below its minimum.
QSize firstStartSize(QWidget *window, const QList<QWidget *> &alsoShown = {});
