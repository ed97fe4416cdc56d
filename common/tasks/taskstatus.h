#pragma once

// The two status questions that the task list, its background jobs, its
// commands and its queries all ask, answered in one place.

#include <QString>

class CReport;

namespace tavrel::tasks
{

// Exactly "Done" or "Done " (with the blank: done with warnings).
bool isDoneStatus(const QString &status);

// Whether the report's status, progress, text or remaining time differs
// from the given ones.
bool reportDiffers(const CReport &report, const QString &status, const QString &progress,
    const QString &message, const QString &remainingTime);

} // namespace tavrel::tasks
