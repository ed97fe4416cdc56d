// Placeholder until the owning share is merged; deleted then.
#include "mediaconvert.h"

void CMediaConvert::reportStatus(int, const QString &, const QString &, const QString &, const QString &)
{
}
