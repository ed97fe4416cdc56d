#pragma once

// Files handed to TavrelTransfer over its single-instance channel ("-add"
// and "-add_and_sendto" requests), and the drop lock that TavrelTransfer
// holds while it takes such a list in. Both programs use these, so the
// message format and the lock file are defined once.
//
// Message: the command, then ";" and the path for every path, then a
// closing ";". Inside a path '%' is written "%25" and ';' "%3B", so any
// path survives the trip; nothing else is changed.

#include <QString>
#include <QStringList>

class QtLockedFile;

namespace tavrel::platform {

// Most paths one message carries; longer lists go in further messages.
constexpr int kMaxPathsPerAddRequest = 100;

// The messages that carry `paths` in order, each at most
// kMaxPathsPerAddRequest long; none for an empty list.
QStringList encodeAddRequests(const QString &command, const QStringList &paths);

// Splits one message into its command ("-add" or "-add_and_sendto") and its
// paths, each decoded once. False, with both outputs empty, for any other
// text.
bool decodeAddRequest(const QString &message, QString *command, QStringList *paths);

// "<channel folder>/TavrelTransfer-lockdrop"; empty (with `error` set) when
// the channel folder cannot be used.
QString dropLockPath(QString *error = nullptr);

// Opens the drop lock file for reading and writing without following a
// symbolic link; with `create` a missing file is made 0600. The caller then
// locks it. False with `error` set when it cannot be opened.
bool openDropLock(QtLockedFile &file, bool create, QString *error = nullptr);

} // namespace tavrel::platform
