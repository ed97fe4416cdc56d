// Box headers per ISO/IEC 14496-12 4.2 (32-bit size, 'largesize' when it is
// 1, to the end of the enclosing box when it is 0); 'mvhd' 8.2.2, 'tkhd'
// 8.3.2, 'mdhd' 8.4.2, 'elst' 8.6.6, versions 0 and 1.

#include "movietiming.h"

#include <QFile>

#include <cstring>

namespace {

// Far beyond any real movie; a list longer than this is not believed.
constexpr uint32_t kMaxEdits = 1 << 16;
// Payloads read whole are small fixed headers and edit lists.
constexpr int64_t kMaxReadBox = 16 + int64_t(kMaxEdits) * 20;

// Offsets are absolute in the file. After boxAt succeeds, payload <= end holds, so an empty box
// has both equal.
struct Box {
    uint32_t type = 0;
    int64_t payload = 0; // file offset of the payload
    int64_t end = 0;     // file offset just past the box
};

// The reference to a five-element array takes exactly four characters and the closing zero, so a
// literal of another length does not compile. The byte order matches be32, so the result compares
// directly with a type read from the file.
constexpr uint32_t fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8
        | uint32_t(uint8_t(s[3]));
}

uint32_t be32(const uint8_t *p)
{
    // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t be64(const uint8_t *p)
{
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

class Reader
{
public:
    explicit Reader(QFile &file) : m_file(file) {}

    // The box at `at`, which must lie inside [at, limit); false at the end
    // or on a header that does not fit.
    bool boxAt(int64_t at, int64_t limit, Box *box)
    {
        uint8_t head[16];
        // The room left is found by subtraction, so no sum can overflow however large the offsets
        // are.
        if (limit - at < 8 || !readAt(at, head, 8))
            return false;
        uint64_t size = be32(head);
        box->type = be32(head + 4);
        int64_t headerSize = 8;
        if (size == 1) {
            // The 64-bit size follows the type, so the payload then starts 16 bytes into the box
            // instead of 8.
            if (limit - at < 16 || !readAt(at + 8, head + 8, 8))
                return false;
            size = be64(head + 8);
            headerSize = 16;
        } else if (size == 0) {
            size = uint64_t(limit - at);
        }
        // The lower bound makes every accepted box end beyond its start, which the walking loops
        // need to move forward. The upper bound keeps a child inside its parent and lets the size
        // be added to the offset without overflow.
        if (size < uint64_t(headerSize) || size > uint64_t(limit - at))
            return false;
        box->payload = at + headerSize;
        box->end = at + int64_t(size);
        return true;
    }

    // The first child of `parent` of `type`.
    bool child(const Box &parent, uint32_t type, Box *found)
    {
        // Only direct children are visited, each step jumping over a whole box; nested boxes need
        // one call per level, as readTrack does for mdia and then mdhd.
        for (int64_t at = parent.payload; at < parent.end;) {
            Box b;
            if (!boxAt(at, parent.end, &b))
                return false;
            if (b.type == type) {
                *found = b;
                return true;
            }
            at = b.end;
        }
        return false;
    }

    bool payload(const Box &box, QByteArray *out)
    {
        // The size comes from the file, so it is bounded before memory is set aside for it.
        const int64_t size = box.end - box.payload;
        if (size < 0 || size > kMaxReadBox)
            return false;
        out->resize(qsizetype(size));
        return size == 0 || readAt(box.payload, reinterpret_cast<uint8_t *>(out->data()), size);
    }

    int64_t size() const { return m_file.size(); }

private:
    bool readAt(int64_t at, uint8_t *dst, int64_t bytes)
    {
        // A short read counts as failure, so callers never parse bytes that were not filled.
        return m_file.seek(at) && m_file.read(reinterpret_cast<char *>(dst), bytes) == bytes;
    }

    // Borrowed: the file must outlive the reader. Each read seeks first, so calls may come in any
    // order.
    QFile &m_file;
};

// Time scale (and duration) of an 'mvhd' or 'mdhd' payload, which share
// their first fields.
bool scaleAndDuration(const QByteArray &p, uint32_t *scale, uint64_t *duration)
{
    const auto *d = reinterpret_cast<const uint8_t *>(p.constData());
    if (p.size() < 4)
        return false;
    // Version 1 stores two 64-bit times ahead of the scale (4 + 8 + 8 = 20), other versions two
    // 32-bit ones (4 + 4 + 4 = 12).
    if (d[0] == 1) {
        if (p.size() < 32)
            return false;
        *scale = be32(d + 20);
        *duration = be64(d + 24);
    } else {
        if (p.size() < 20)
            return false;
        *scale = be32(d + 12);
        *duration = be32(d + 16);
        // All ones: the duration is not known.
        if (*duration == 0xffffffffu)
            *duration = 0;
    }
    return true;
}

bool trackId(const QByteArray &p, uint32_t *id)
{
    const auto *d = reinterpret_cast<const uint8_t *>(p.constData());
    // A payload under 4 bytes has no version to look at; it takes offset 12 and fails the length
    // check below.
    const qsizetype at = (p.size() >= 4 && d[0] == 1) ? 20 : 12;
    if (p.size() < at + 4)
        return false;
    *id = be32(d + at);
    return true;
}

bool editList(const QByteArray &p, std::vector<MovieEdit> *edits)
{
    const auto *d = reinterpret_cast<const uint8_t *>(p.constData());
    if (p.size() < 8)
        return false;
    const bool wide = d[0] == 1;
    const uint32_t count = be32(d + 4);
    const qsizetype entry = wide ? 20 : 12;
    // Dividing the room by the entry size avoids a product that could overflow. A 32-byte version
    // 0 payload has room for (32 - 8) / 12 = 2 entries, so a count of 3 is refused.
    if (count > kMaxEdits || (p.size() - 8) / entry < qsizetype(count))
        return false;
    edits->clear();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *e = d + 8 + qsizetype(i) * entry;
        MovieEdit edit;
        if (wide) {
            // Clearing the top bit keeps the length from turning negative, so the timeline never
            // runs backwards.
            edit.duration = int64_t(be64(e) & 0x7fffffffffffffffULL);
            edit.mediaTime = int64_t(be64(e + 8));
        } else {
            edit.duration = be32(e);
            // The signed cast turns 0xffffffff into -1, the mark of an empty edit; unsigned, it
            // would be a media time of 4294967295.
            edit.mediaTime = int32_t(be32(e + 4));
        }
        if (edit.mediaTime < -1)
            return false;
        edits->push_back(edit);
    }
    return true;
}

bool readTrack(Reader &r, const Box &trak, MovieTrackTiming *t)
{
    Box tkhd, mdia, mdhd;
    QByteArray p;
    if (!r.child(trak, fourcc("tkhd"), &tkhd) || !r.payload(tkhd, &p) || !trackId(p, &t->trackId))
        return false;
    if (!r.child(trak, fourcc("mdia"), &mdia) || !r.child(mdia, fourcc("mdhd"), &mdhd) || !r.payload(mdhd, &p)
        || !scaleAndDuration(p, &t->mediaTimeScale, &t->mediaDuration))
        return false;
    Box edts, elst;
    if (r.child(trak, fourcc("edts"), &edts) && r.child(edts, fourcc("elst"), &elst)) {
        if (!r.payload(elst, &p) || !editList(p, &t->edits))
            return false;
        // Set even for a list of no entries: such a track yields no timeline edits, while one
        // without a list plays its whole media.
        t->edited = true;
    }
    return true;
}

} // namespace

const MovieTrackTiming *MovieTiming::track(uint32_t trackId) const
{
    // The pointer refers into the vector and is valid only while the tracks stay unchanged.
    for (const MovieTrackTiming &t : tracks)
        if (t.trackId == trackId)
            return &t;
    return nullptr;
}

bool readMovieTiming(const QString &path, MovieTiming *timing)
{
    *timing = MovieTiming();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Reader r(file);
    const int64_t size = r.size();
    Box moov;
    bool found = false;
    // Media data ahead of the moov box is stepped over by its header alone, and nothing after the
    // first moov is looked at.
    for (int64_t at = 0; at < size && !found;) {
        Box b;
        if (!r.boxAt(at, size, &b))
            return false;
        found = b.type == fourcc("moov");
        if (found)
            moov = b;
        at = b.end;
    }
    Box mvhd;
    QByteArray p;
    // Needed only as an output of the shared parser; the value is not kept.
    uint64_t movieDuration = 0;
    if (!found || !r.child(moov, fourcc("mvhd"), &mvhd) || !r.payload(mvhd, &p)
        || !scaleAndDuration(p, &timing->movieTimeScale, &movieDuration))
        return false;
    for (int64_t at = moov.payload; at < moov.end;) {
        Box b;
        if (!r.boxAt(at, moov.end, &b))
            return false;
        if (b.type == fourcc("trak")) {
            MovieTrackTiming t;
            // One unreadable track fails the whole movie. The scale and earlier tracks may already
            // be stored by then, so callers must go by the result, not by the contents.
            if (!readTrack(r, b, &t))
                return false;
            timing->tracks.push_back(std::move(t));
        }
        at = b.end;
    }
    return true;
}

std::vector<TimelineEdit> timelineEdits(const MovieTiming &timing, const MovieTrackTiming &track)
{
    std::vector<TimelineEdit> out;
    if (track.mediaTimeScale == 0)
        return out;
    if (!track.edited) {
        // Only the media's scale matters here, so this works even when the movie's scale is 0.
        out.push_back({ 0.0, double(track.mediaDuration) / track.mediaTimeScale, 0.0 });
        return out;
    }
    if (timing.movieTimeScale == 0)
        return out;
    double at = 0.0;
    // Lengths use the movie's scale, media times the track's. With scales 600 and 24000, the edits
    // (1200, -1) and (3000, 12000) become 2 s of nothing from 0, then 5 s from 2.0 that play the
    // media from 0.5.
    for (const MovieEdit &e : track.edits) {
        TimelineEdit t;
        t.start = at;
        t.duration = double(e.duration) / timing.movieTimeScale;
        t.mediaStart = e.mediaTime < 0 ? -1.0 : double(e.mediaTime) / track.mediaTimeScale;
        at += t.duration;
        if (t.duration > 0.0)
            out.push_back(t);
    }
    // A last edit that runs past the media (a writer rounds its length up
    // to the movie's scale) ends with the media: nothing plays after it.
    if (!out.empty() && out.back().mediaStart >= 0.0 && track.mediaDuration > 0) {
        // With scales 600 and 24000, a media of 100100 lasts 4.1708 s; an edit from 0 rounded up
        // to 2503 lasts 4.1717 s and is cut back to 4.1708.
        const double mediaEnd = double(track.mediaDuration) / track.mediaTimeScale;
        TimelineEdit &last = out.back();
        if (last.mediaStart + last.duration > mediaEnd) {
            last.duration = mediaEnd - last.mediaStart;
            // An edit that starts at or past the media's end has nothing left to play and is
            // dropped.
            if (!(last.duration > 0.0))
                out.pop_back();
        }
    }
    return out;
}

double timelineDuration(const MovieTiming &timing, const MovieTrackTiming &track)
{
    // Edits follow each other without gaps, so the end of the last one is the total: 2 s empty and
    // 5 s of media give 7. On 0, tryToRenderAudio falls back to the demuxer's duration.
    const std::vector<TimelineEdit> edits = timelineEdits(timing, track);
    return edits.empty() ? 0.0 : edits.back().start + edits.back().duration;
}
