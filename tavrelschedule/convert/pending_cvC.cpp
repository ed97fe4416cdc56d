#include "mediaconvert.h"

// Placeholder until the owning share is merged; deleted then.
void CMediaConvert::reportProgress(int, AVFormatContext *, QString &) {}
