#pragma once

// What the copy worker's tests share: a window that records what the worker
// asks of it, a one-step task with its report and log files, and readers of
// those two files.

#include "copy/copythread.h"
#include "worker/workerwindow.h"

#include "settings/report.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include "testutil.h"

#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace copytest {

// One call of setFullTaskStatus, with the worker's progress and remaining
// texts at that moment when a worker is watched.
struct StatusCall {
    QString identifier, status, progress, remaining;
};

class RecordingWindow : public WorkerWindow
{
public:
    void setFullTaskStatus(const QString &identifier, const QString &status) override
    {
        {
            QMutexLocker lock(&mutex);
            StatusCall call { identifier, status, QString(), QString() };
            if (watched) {
                call.progress = watched->m_progressText;
                call.remaining = watched->m_remainingText;
            }
            calls.append(call);
        }
        if (onStatus)
            onStatus(status);
    }
    void setTaskStatus(const QString &, const QString &) override {}
    bool isAutoCloseChecked() const override { return false; }
    void setCancelButtonText(const QString &) override {}
    int workerMode() const override { return 0; }

    QList<StatusCall> callsOf(const QString &status) const
    {
        QMutexLocker lock(&mutex);
        QList<StatusCall> out;
        for (const StatusCall &c : calls)
            if (c.status == status)
                out.append(c);
        return out;
    }

    mutable QMutex mutex;
    QList<StatusCall> calls;
    // Read on the calling thread: only for workers run on the test's thread.
    CCopyThread *watched = nullptr;
    std::function<void(const QString &)> onStatus;
};

struct StatusLine {
    QString status, progress, report, remaining;
};

inline QList<StatusLine> statusLines(const QString &path)
{
    static const QRegularExpression re(QStringLiteral(
        "^<param status=\"(.*)\" progress=\"(.*)\" report=\"(.*)\" remaining_time=\"(.*)\"/>$"));
    QList<StatusLine> out;
    for (const QByteArray &raw : tavrel::test::readAll(path).split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        const auto m = re.match(line);
        if (m.hasMatch())
            out.append({ m.captured(1), m.captured(2), unescapeReportValue(m.captured(3)), m.captured(4) });
    }
    return out;
}

// The texts of the log lines, without time and colour, with their colour.
struct LogLine {
    QString text, colour;
};

inline QList<LogLine> logLines(const QString &path)
{
    static const QRegularExpression coloured(QStringLiteral("^<font color=\"(#[0-9a-f]+)\">(.*)</font>$"));
    QList<LogLine> out;
    for (const QByteArray &raw : tavrel::test::readAll(path).split('\n')) {
        QString line = QString::fromLocal8Bit(raw).trimmed();
        const int dash = line.indexOf(QLatin1String(" - "));
        if (dash < 0)
            continue;
        line = line.mid(dash + 3);
        const auto m = coloured.match(line);
        out.append(m.hasMatch() ? LogLine { m.captured(2), m.captured(1) } : LogLine { line, QString() });
    }
    return out;
}

inline QStringList logTexts(const QString &path)
{
    QStringList out;
    for (const LogLine &l : logLines(path))
        out.append(l.text);
    return out;
}

// One task-list entry whose first step takes `source` into `database`.
struct Job {
    explicit Job(const QString &source = QStringLiteral("/media/clip/content.dbc"),
        const QString &database = QString())
    {
        full.identifier = QStringLiteral("20261217101500123");
        full.uuid = QStringLiteral("5b0e6f0a-3c1d-4e2f-9a8b-7c6d5e4f3a2b");
        full.title = QStringLiteral("Clip");
        full.report = new CReport(reportPath(), false);
        full.log = new CReport(logPath(), false);
        step = new CTask;
        step->destFolder = database;
        step->job.title = full.title;
        auto *in = new CMyInputSource(QString(), false, QString());
        in->file = source;
        in->baseFile = QFileInfo(source).fileName();
        step->job.inputs.append(in);
        full.tasks.append(step);
    }
    QString reportPath() const { return dir.path() + QStringLiteral("/task.rep"); }
    QString logPath() const { return dir.path() + QStringLiteral("/task.txt"); }
    QList<StatusLine> lines() const { return statusLines(reportPath()); }
    QStringList log() const { return logTexts(logPath()); }

    QTemporaryDir dir;
    CFullTask full;
    CTask *step = nullptr;
};

} // namespace copytest
