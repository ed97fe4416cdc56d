// Takes the list lock of a database again and again, in a process of its
// own, to show that two programs never hold it together: each turn creates
// a marker file exclusively while it holds the lock, and counts one up in a
// shared counter file.
//
// clipdb_lockworker <database folder> <turns>; exit 0, 2 when the marker was
// already there (the lock was held twice), 3 when the lock was not obtained.

#include "clipdb/dbmanager.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 1;
    const QString db = QString::fromLocal8Bit(argv[1]);
    const int turns = atoi(argv[2]);
    CDbManager manager(nullptr, nullptr, nullptr, nullptr, false);
    manager.setLocation(db);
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
