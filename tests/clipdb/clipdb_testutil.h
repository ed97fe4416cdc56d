#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace clipdbtest {

// Bytes of a golden file written as hex: text after '#' and blanks ignored.
inline QByteArray hexGolden(const QByteArray &text)
{
    QByteArray hex;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype hash = line.indexOf('#');
        hex += (hash < 0 ? line : line.left(hash)).simplified().replace(" ", "");
    }
    return QByteArray::fromHex(hex);
}

// What `fn` prints on standard output.
inline QByteArray captureStdout(const std::function<void()> &fn)
{
    std::fflush(stdout);
    QTemporaryFile tmp;
    if (!tmp.open())
        return "<no capture>";
    const int saved = ::dup(1);
    ::dup2(tmp.handle(), 1);
    fn();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    tmp.seek(0);
    return tmp.readAll();
}

inline QByteArray be32(quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

} // namespace clipdbtest
