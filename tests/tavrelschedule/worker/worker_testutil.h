#pragma once

// What a worker leaves for the tests to read: the statuses it gave its
// window and the param lines of a task's status report.

#include "worker/workerwindow.h"

#include "settings/report.h"
#include "testutil.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <ostream>

namespace tavrel::test
{

// Each full-task status as "<identifier><separator><status>"; the worker
// reports from its own thread.
class StatusRecordingWindow : public WorkerWindow
{
public:
    explicit StatusRecordingWindow(QChar separator) : m_separator(separator) {}

    void setFullTaskStatus(const QString &identifier, const QString &status) override
    {
        QMutexLocker lock(&m_mutex);
        m_statuses << identifier + m_separator + status;
    }
    void setTaskStatus(const QString &, const QString &) override {}
    bool isAutoCloseChecked() const override { return false; }
    void setCancelButtonText(const QString &) override {}
    int workerMode() const override { return 0; }

    QStringList taken()
    {
        QMutexLocker lock(&m_mutex);
        return m_statuses;
    }

private:
    const QChar m_separator;
    QMutex m_mutex;
    QStringList m_statuses;
};

// One param line of a status report, its values unescaped.
struct ReportParam {
    QString status, progress, report, remaining;
    bool operator==(const ReportParam &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const ReportParam &l)
{
    return os << '{' << l.status.toStdString() << '|' << l.progress.toStdString() << '|' << l.report.toStdString()
              << '|' << l.remaining.toStdString() << '}';
}

// The param lines of the status report at `path`, in order.
inline QList<ReportParam> reportParams(const QString &path)
{
    static const QRegularExpression re(QStringLiteral(
        "^<param status=\"([^\"]*)\" progress=\"([^\"]*)\" report=\"([^\"]*)\" remaining_time=\"([^\"]*)\"/>$"));
    QList<ReportParam> out;
    const QString text = QString::fromUtf8(readAll(path));
    for (const QString &l : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const auto m = re.match(l);
        if (m.hasMatch())
            out << ReportParam { unescapeReportValue(m.captured(1)), unescapeReportValue(m.captured(2)),
                unescapeReportValue(m.captured(3)), unescapeReportValue(m.captured(4)) };
    }
    return out;
}

} // namespace tavrel::test
