/*
 * Reserves a temporary file beside a target and then renames it into place or removes it; each
 * reservation is meant to end in one of the two.
 */
#include "outputfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString reserveOutputFile(const QString &target, int *fd)
{
    const QFileInfo info(target);
    // Staying in the target's folder keeps both names on one file system, which rename requires.
    QByteArray name = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
        + QStringLiteral(".XXXXXX"));
    const int f = ::mkostemp(name.data(), O_CLOEXEC);
    if (f < 0)
        return QString();
    // mkostemp gives 0600; the delivered file is an ordinary one.
    ::fchmod(f, 0644);
    // A descriptor handed out here belongs to the caller, who must close it.
    if (fd) {
        *fd = f;
    } else {
        ::close(f);
    }
    return QFile::decodeName(name);
}

bool publishOutputFile(const QString &temp, const QString &target)
{
    return ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) == 0;
}

void discardOutputFile(const QString &temp)
{
    // A failed reservation returns an empty path, so it can be passed here without effect.
    if (!temp.isEmpty())
        ::unlink(QFile::encodeName(temp).constData());
}

bool isSameFile(const QString &a, const QString &b)
{
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
