#pragma once

// The pieces of the import log that the check and pairing tests compare
// against: the heading and the two message colours.

#include <QString>

namespace tavrel::test {

inline const QString kLogHeader =
    QStringLiteral("<u><b><font color=\"#0000ff\">Log information:</font></b></u><br>");

inline QString orange(const QString &t)
{
    return QStringLiteral("<b><font color=\"#ffaa00\">") + t + QStringLiteral("</font></b><br>");
}

inline QString red(const QString &t)
{
    return QStringLiteral("<b><font color=\"#ff0000\">") + t + QStringLiteral("</font></b><br>");
}

} // namespace tavrel::test
