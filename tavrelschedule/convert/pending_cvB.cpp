#include "mediaconvert.h"

// Placeholder until the owning share is merged; deleted then.
void CMediaConvert::reportStatus(int, const QString &, const QString &, const QString &, const QString &)
{
}
