// Feeds arbitrary bytes as a task's log file to the information pane's
// texts: the log lines are filtered and their markup sanitised, which must
// neither crash nor let anything but the log's own simple markup through.
#include "settings/report.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString dir = QStringLiteral("/tmp/fuzz_tasklog_%1").arg(::getpid());
    static const bool made = QDir().mkpath(dir);
    if (!made)
        return 0;
    const QString path = dir + QStringLiteral("/log.txt");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        return 0;
    f.close();
    CFullTask job;
    auto *task = new CTask();
    task->type = QStringLiteral("Transfer");
    job.tasks.append(task);
    job.log = new CReport(path, false);
    const QStringList paragraphs = CTaskManager::taskInfoParagraphs(&job, nullptr);
    // Every '<' that reaches the pane opens one of the allowed tags.
    const QString last = paragraphs.isEmpty() ? QString() : paragraphs.last();
    for (qsizetype i = last.indexOf(QLatin1Char('<')); i >= 0; i = last.indexOf(QLatin1Char('<'), i + 1)) {
        static const char *const allowed[] = { "<font color=\"#", "</font>", "<b>", "</b>", "<u>", "</u>", "<i>",
            "</i>", "<br>", "<br/>" };
        bool ok = false;
        for (const char *a : allowed)
            ok = ok || last.mid(i).startsWith(QLatin1String(a));
        if (!ok)
            std::abort();
    }
    return 0;
}
