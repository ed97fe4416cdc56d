#pragma once

// The busy cursor for the length of a scope: set when made, restored when
// the scope is left, however it is left.

#include <QApplication>

namespace gui
{

class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace gui
