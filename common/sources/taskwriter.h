#pragma once

// Where the task file writer (`CMySource::writeTaskFile`) takes the time, its
// fresh UUIDs and the job check from. Programs keep the defaults; tests pin
// them so that identifiers, file names and validity dates are known bytes.

#include <QDateTime>
#include <QUuid>
#include <functional>

class CMySource;

struct TaskWriterHooks {
    std::function<QDateTime()> now;         // local time
    std::function<QUuid()> newUuid;
    std::function<bool(CMySource &)> check; // the job check, no replacement profile
};

// Empty members fall back to the system clock, random UUIDs and the job's
// own check. Set before any writer runs; writers copy the hooks at entry.
void setTaskWriterHooks(const TaskWriterHooks &hooks);

// "<value>" with the validity period name turned into its last day
// ("yy/MM/dd") counted from `created`; any other text unchanged.
QString taskValidity(const QString &validity, const QDateTime &created);
