/*
 * Answers both questions by exact, case-sensitive string comparison and keeps no state, so a
 * status that differs by a single character from the two accepted spellings counts as unfinished.
 */
#include "taskstatus.h"

#include "settings/report.h"

namespace tavrel::tasks
{

bool isDoneStatus(const QString &status)
{
    return status == QLatin1String("Done") || status == QLatin1String("Done ");
}

bool reportDiffers(const CReport &report, const QString &status, const QString &progress,
    const QString &message, const QString &remainingTime)
{
    return report.status() != status || report.progress() != progress || report.reportText() != message
        || report.remainingTime() != remainingTime;
}

} // namespace tavrel::tasks
