#pragma once

// Readable Qt values in test failure messages. One definition for every
// test file: gtest finds these by argument-dependent lookup, so they live in
// the global namespace, beside QString.

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '{' << l.join(", ").toStdString() << '}';
}

inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << '"' << b.left(200).toStdString() << (b.size() > 200 ? "...\"" : "\"");
}

inline void PrintTo(const QSize &s, std::ostream *os)
{
    *os << s.width() << 'x' << s.height();
}
