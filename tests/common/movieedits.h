#pragma once

// Rewrites the edit lists of a QuickTime movie FFmpeg wrote, as an editor
// would save a trimmed, cut or late-starting track, for the suites that
// read such movies.

#include <QString>

#include <vector>

namespace tavrel::test {

// One edit, in seconds; `media` below 0 for an empty edit.
struct MovieEdit {
    double seconds;
    double media;
};

// Gives the picture track (handler 'vide') and the sound track ('soun') of
// the movie at `path` the edit lists `video` and `sound` (an empty list
// keeps the track's own), with track and movie durations to match. The
// movie must keep its 'moov' after its media, as FFmpeg writes it.
bool rewriteMovieEdits(const QString &path, const std::vector<MovieEdit> &video, const std::vector<MovieEdit> &sound);

} // namespace tavrel::test
