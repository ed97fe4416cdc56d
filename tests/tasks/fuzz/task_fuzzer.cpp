// Feeds arbitrary bytes to the task file reader: it must neither crash nor
// size anything from the bytes unchecked.
#include "tasks/task.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString dir = QStringLiteral("/tmp/fuzz_task_%1").arg(::getpid());
    static const bool made = [] {
        // The reader's folders land under this private profile.
        qputenv("USERPROFILE", dir.toLocal8Bit());
        return QDir().mkpath(dir);
    }();
    if (!made)
        return 0;
    const QString path = dir + QStringLiteral("/task.xml");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        return 0;
    f.close();
    CTask task;
    task.readTaskFile(path);
    task.readTaskFile(path);
    for (int i = 0; i < task.job.inputCount(); ++i)
        (void)task.job.input(i)->sourceXml();
    return 0;
}
