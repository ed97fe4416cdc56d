#pragma once

// Destination picture format of an import: which video standard a source is
// stored in and how its pictures are resized, cropped and padded to get
// there. Stateless functions; any thread may call them.

#include <QString>

// Empty when width x height fits a digital-cinema container at an integer
// rate (rateDen 1), else "Warning : Generated package may not be DCinema
// compliant". rateNum is not looked at.
QString dcinemaComplianceWarning(int width, int height, int rateNum, int rateDen);

// True for the codecs that store pictures with the source's pixel aspect
// ratio; the others need square pixels.
bool codecKeepsPixelAspect(const QString &codec);

// Crop and pad amounts are per side and applied symmetrically.
struct ScaleCropPad {
    int resizeWidth = 0;
    int resizeHeight = 0;
    int cropTop = 0;
    int cropLeft = 0;
    int padTop = 0;
    int padLeft = 0;
    int outParNum = 1;
    int outParDen = 1;
};

// Fits a source picture into the frame of `videoStandard` (row 0-62) under
// one of the scaled modes ("Aspect", "Canvas", "Fill", "Fit Horizontally",
// "Fit Vertically"). The result is filled on failure too (the rejected try).
bool computeScaleCropPad(int sourceWidth, int sourceHeight, int videoStandard, int parNum, int parDen,
    const QString &codec, const QString &scaling, int forceResolution, ScaleCropPad &out);

// Chooses the destination video standard (63 when none) and geometry. In
// "User defined" mode the geometry of `geometry` is the input; otherwise it
// is an output. `errorText` receives the error, or a warning on success.
bool computeTargetFormat(int sourceWidth, int sourceHeight, int rateNum, int rateDen, int parNum,
    int parDen, int scanType, bool convertToInterlace, const QString &codec, const QString &dbType,
    const QString &scaling, int forceResolution, int &videoStandard, ScaleCropPad &geometry,
    QString &errorText);
