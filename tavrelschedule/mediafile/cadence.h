#pragma once

// Audio cadence and frame-rate vocabulary: how many 48 kHz samples belong to
// each video frame, per destination database type, and the frame-rate text
// of a measured frame duration. Pure functions shared by every reader.

#include <QString>

// Samples of video frame n (from 0) for a destination database type.
int audioSamplesPerFrame(const QString &dbType, const QString &rateText, int n);
int audioSamplesPerFrameKorvel(const QString &rateText, int n);
int audioSamplesPerFrameZ4(const QString &rateText, int n);
int audioSamplesPerFrameDefault(const QString &rateText, int n);

// Frame-rate text of a duration in 90 kHz ticks, or "Unknown"; the code is
// written only for a known rate.
QString frameRateFromDuration(double ticksPerFrame, int *rateCode);
