#pragma once

// The timing a QuickTime movie keeps beside its samples: the movie's time
// scale and, per track, its media's time scale and duration and its edit
// list. FFmpeg's mov demuxer applies edit lists only in part (empty edits
// between edits are dropped, a track's length leaves out its late start)
// and tells neither the media's own duration; these are read here from the
// 'moov' box itself (ISO/IEC 14496-12 'mvhd', 'tkhd', 'mdhd', 'elst';
// QuickTime File Format, Edit list atoms).

#include <QString>

#include <cstdint>
#include <vector>

struct MovieEdit {
    // On the movie's time scale.
    int64_t duration = 0;
    // On the media's time scale; -1 for an empty edit (the track is
    // silent or shows nothing there).
    int64_t mediaTime = -1;
};

struct MovieTrackTiming {
    uint32_t trackId = 0;
    uint32_t mediaTimeScale = 0;
    uint64_t mediaDuration = 0;
    // False when the track has no edit list: it plays its media once,
    // from the start of the movie.
    bool edited = false;
    std::vector<MovieEdit> edits;
};

struct MovieTiming {
    uint32_t movieTimeScale = 0;
    std::vector<MovieTrackTiming> tracks;

    const MovieTrackTiming *track(uint32_t trackId) const;
};

// One edit in seconds on the movie's timeline.
struct TimelineEdit {
    double start = 0.0;      // where it begins in the movie
    double duration = 0.0;
    double mediaStart = -1.0; // where it begins in the media; below 0 when empty
};

// Reads the timing of the movie at `path`; false when the file has no
// readable 'moov' (the caller then keeps FFmpeg's view of the timing).
bool readMovieTiming(const QString &path, MovieTiming *timing);

// The edits of a track in seconds; a track without an edit list gives one
// edit of its whole media from 0. Empty when the scales are unusable.
std::vector<TimelineEdit> timelineEdits(const MovieTiming &timing, const MovieTrackTiming &track);

// Length of a track on the movie's timeline (its edits, empty ones
// included), in seconds; 0 when unknown.
double timelineDuration(const MovieTiming &timing, const MovieTrackTiming &track);
