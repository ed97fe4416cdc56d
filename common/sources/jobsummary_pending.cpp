// Stand-in for the job summary (CMySource::summaryHtml) until the job
// description lands on this branch; the check appends whatever it returns.
// Delete this file when the real one arrives: both define the same member.

#include "jobmodel.h"

QString CMySource::summaryHtml()
{
    return QString();
}
