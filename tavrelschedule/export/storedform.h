#pragma once

// JPEG 2000 device clips are stored either as an MXF track file or as raw
// essence with a ".vid.idx" frame index beside it; the rewrap exports read
// both and tell them apart by the file itself, not by the clip's type.

#include <QString>

// True when the file is a JPEG 2000 MXF track file.
bool isJpeg2000Mxf(const QString &path);
