/*
 * Turns lists of paths into semicolon-separated request texts and back, and opens the file that
 * serves as the drop lock. Going out, each path is escaped before joining; coming in, the text is
 * split first and each piece unescaped afterwards, so escaped semicolons never split a path. The
 * lock functions use the file name already set on the QtLockedFile they are given. Nothing is kept
 * between calls.
 */
#include "addrequest.h"

#include "singleinstance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

const QLatin1String kAdd("-add");
const QLatin1String kAddAndSendTo("-add_and_sendto");

// '%' has to be escaped along with ';', or a path that really contains "%3B" would come back with
// ";". So "a;b%3B" becomes "a%3Bb%253B".
QString encodePath(const QString &path)
{
    QString out;
    out.reserve(path.size());
    for (const QChar c : path) {
        if (c == u'%')
            out += QLatin1String("%25");
        else if (c == u';')
            out += QLatin1String("%3B");
        else
            out += c;
    }
    return out;
}

// Goes once from left to right and never looks again at what it wrote: "%253B" gives "%3B", not
// ";". Any other '%' is copied as it stands.
QString decodePath(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QStringView rest = text.mid(i);
        if (rest.startsWith(QLatin1String("%25"))) {
            out += u'%';
            i += 2;
        } else if (rest.startsWith(QLatin1String("%3B"))) {
            out += u';';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

QStringList encodeAddRequests(const QString &command, const QStringList &paths)
{
    QStringList messages;
    for (qsizetype first = 0; first < paths.size(); first += kMaxPathsPerAddRequest) {
        QString message = command;
        const qsizetype end = qMin(paths.size(), first + kMaxPathsPerAddRequest);
        for (qsizetype i = first; i < end; ++i)
            message += u';' + encodePath(paths[i]);
        message += u';';
        messages << message;
    }
    return messages;
}

bool decodeAddRequest(const QString &message, QString *command, QStringList *paths)
{
    if (command)
        command->clear();
    if (paths)
        paths->clear();
    QString found;
    if (message.startsWith(kAddAndSendTo + u';'))
        found = kAddAndSendTo;
    else if (message.startsWith(kAdd + u';'))
        found = kAdd;
    else
        return false;
    // The rest is ";p1;p2;...;": a path between every pair of separators.
    const QStringView rest = QStringView(message).mid(found.size());
    if (!rest.endsWith(u';'))
        return false;
    QStringList decoded;
    // For "-add;a;b;" the body is "a;b;"; its last separator is cut before the split, which would
    // otherwise add an empty path. "-add;" leaves an empty body and succeeds with no paths.
    const QStringView body = rest.mid(1, rest.size() - 1);
    if (!body.isEmpty()) {
        const QList<QStringView> parts = body.left(body.size() - 1).split(u';');
        for (const QStringView part : parts)
            decoded << decodePath(part);
    }
    if (command)
        *command = found;
    if (paths)
        *paths = decoded;
    return true;
}

QString dropLockPath(QString *error)
{
    const QString folder = singleInstanceFolder(error);
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/TavrelTransfer-lockdrop");
}

bool openDropLock(QtLockedFile &file, bool create, QString *error)
{
    if (file.isOpen())
        file.close();
    const QString path = file.fileName();
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    if (create)
        flags |= O_CREAT;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("Cannot open %1. %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // On success the file object owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("Cannot open %1. %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace tavrel::platform
