#pragma once

// Sources made with FFmpeg for the runs: short, small, in the formats users
// drop in or write tasks for.

#include <QString>

namespace e2e {

// MPEG-2 video with stereo MPEG audio in a transport stream.
QString transportStream(const QString &path, int frames, const QString &size, const QString &rate = QStringLiteral("24"));
// H.264, 4:2:0, in a QuickTime movie with stereo PCM.
QString h264Movie(const QString &path, int frames, const QString &size = QStringLiteral("1920x1080"));
// A Windows Media file: WMV pictures with stereo WMA sound.
QString windowsMedia(const QString &path, double seconds);
// Numbered 16-bit RGB TIFF pictures in `folder`; the first picture's path.
QString tiffSequence(const QString &folder, int frames, const QString &size = QStringLiteral("320x240"));
// A DCP picture track as another writer lays it out (512-byte fill grid,
// 8-byte lengths, dark metadata, small index segments) around 2K cinema
// codestreams.
QString otherWriterPictureTrack(const QString &folder, int frames);

// A sound-only track file of our own writer: 24-bit stereo PCM at 24 edit
// units a second.
QString soundTrack(const QString &path, int frames);

} // namespace e2e
