// Takes the list lock of a database in a process of its own.
//
// clipdb_lockworker <database folder> <turns>: takes the lock again and
// again, to show that two programs never hold it together: each turn creates
// a marker file exclusively while it holds the lock, and counts one up in a
// shared counter file. Exit 0, 2 when the marker was already there (the lock
// was held twice), 3 when the lock was not obtained.
//
// clipdb_lockworker <database folder> hold: takes the lock, prints "held"
// and keeps it until standard input closes; then releases it and exits 0.
//
// clipdb_lockworker <database folder> rewrite: rewrites the list under the
// lock without end, one entry of every clip folder after the other, and
// prints "rewriting" once it is at it; a test kills it with SIGKILL.

#include "clipdb/dbmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{

int hold(CDbManager &manager)
{
    bool waited = false;
    if (!manager.lock(waited, 20000))
        return 3;
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    manager.unlock();
    return 0;
}

int rewrite(CDbManager &manager, const QString &db)
{
    QList<myCDB> clips;
    for (const QString &name : QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        myCDB clip;
        if (clip.loadFolder(4, db + QLatin1Char('/') + name))
            clips << clip;
    }
    if (clips.isEmpty())
        return 4;
    bool told = false;
    for (;;) {
        bool waited = false;
        if (!manager.lock(waited, 20000))
            return 3;
        for (myCDB &clip : clips) {
            if (!manager.updateDbListEntry(manager.lockFilePath(), &clip))
                return 5;
            if (!told) {
                std::printf("rewriting\n");
                std::fflush(stdout);
                told = true;
            }
        }
        manager.unlock();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 1;
    const QString db = QString::fromLocal8Bit(argv[1]);
    CDbManager manager(nullptr, nullptr, nullptr, nullptr, false);
    manager.setLocation(db);
    if (qstrcmp(argv[2], "hold") == 0)
        return hold(manager);
    if (qstrcmp(argv[2], "rewrite") == 0)
        return rewrite(manager, db);
    const int turns = atoi(argv[2]);
    const QByteArray marker = QFile::encodeName(db + "/held.marker");
    for (int i = 0; i < turns; ++i) {
        bool waited = false;
        if (!manager.lock(waited, 20000))
            return 3;
        const int fd = ::open(marker.constData(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd < 0)
            return 2;
        ::close(fd);
        QFile counter(db + "/counter.txt");
        int value = 0;
        if (counter.open(QIODevice::ReadOnly)) {
            value = counter.readAll().toInt();
            counter.close();
        }
        counter.open(QIODevice::WriteOnly | QIODevice::Truncate);
        counter.write(QByteArray::number(value + 1));
        counter.close();
        ::unlink(marker.constData());
        manager.unlock();
    }
    return 0;
}
