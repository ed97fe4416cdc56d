#pragma once

// How many JPEG 2000 packets this test process has handed to FFmpeg's
// decoders, whoever called them: our readers, FFmpeg's stream probe inside
// libavformat, the movie library. A test that a hostile frame is refused
// before any decoder sets it up reads it before and after.

#include <QString>
#include <QStringList>

namespace convert_test
{

long jpeg2000PacketsDecoded();

// Two 2K pictures coded by opj_compress with `options` (testsrc2's first
// picture; -t 8,4 -n 2 gives 64,800 tiles), copied by FFmpeg into a
// QuickTime movie at `path`.
bool opjMovie(const QString &dir, const QString &path, const QStringList &options);

} // namespace convert_test
