// Box layout per ISO/IEC 14496-12 4.2; 'mvhd' 8.2.2, 'tkhd' 8.3.2, 'mdhd'
// 8.4.2, 'elst' 8.6.6 (version 0 of each, as FFmpeg writes them).

#include "movieedits.h"

#include "testutil.h"

#include <QByteArrayList>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace tavrel::test {

namespace {

// The boxes of a QuickTime movie (ISO/IEC 14496-12 4.2) as a tree of types
// and payloads, enough to rewrite the edit lists of the movie FFmpeg wrote
// (its 'moov' last, after the media, so chunk offsets stay).
struct Box {
    QByteArray type;
    QByteArray payload;
    std::vector<Box> children;
    bool container = false;
};

// Calls itself for the container types listed below; any other box keeps its payload as opaque
// bytes and is written back unchanged. The caller sets *ok to true first: the function only ever
// clears it, so a failure at any depth lasts to the top.
std::vector<Box> parseBoxes(const QByteArray &bytes, bool *ok)
{
    static const QByteArrayList containers { "moov", "trak", "edts", "mdia" };
    std::vector<Box> out;
    qsizetype at = 0;
    while (at + 8 <= bytes.size()) {
        const quint32 size = qFromBigEndian<quint32>(bytes.constData() + at);
        // The size counts its own 8-byte header. The special sizes 0 (up to the end of the file)
        // and 1 (a 64-bit size follows) are below 8 and so are refused too.
        if (size < 8 || at + size > bytes.size()) {
            *ok = false;
            return out;
        }
        Box b;
        b.type = bytes.mid(at + 4, 4);
        b.payload = bytes.mid(at + 8, size - 8);
        b.container = containers.contains(b.type);
        if (b.container)
            b.children = parseBoxes(b.payload, ok);
        out.push_back(std::move(b));
        at += size;
    }
    *ok = *ok && at == bytes.size();
    return out;
}

// Sizes are worked out again from the children upwards, so a caller may change a list of children
// without touching the boxes around it. A container's own payload is ignored here.
QByteArray serialize(const std::vector<Box> &boxes)
{
    QByteArray out;
    for (const Box &b : boxes) {
        const QByteArray payload = b.container ? serialize(b.children) : b.payload;
        char size[4];
        qToBigEndian<quint32>(quint32(payload.size() + 8), size);
        out += QByteArray(size, 4) + b.type + payload;
    }
    return out;
}

// The pointer leads into the caller's vector and holds only until that vector grows or is
// replaced.
Box *childOf(std::vector<Box> &boxes, const char *type)
{
    for (Box &b : boxes)
        if (b.type == type)
            return &b;
    return nullptr;
}

// The time scale of a version 0 'mvhd' or 'mdhd' payload.
quint32 timeScale(const Box &b)
{
    // Version and flags, creation time and modification time, 4 bytes each, come before it.
    return qFromBigEndian<quint32>(b.payload.constData() + 12);
}

void putBig32(QByteArray &bytes, qsizetype at, quint32 v)
{
    qToBigEndian<quint32>(v, bytes.data() + at);
}

} // namespace

// Works on the tree in memory and writes once at the end, so a movie refused on the way keeps its
// bytes. Each track needs an 'edts' box already, even one whose edits are kept.
bool rewriteMovieEdits(const QString &path, const std::vector<MovieEdit> &video, const std::vector<MovieEdit> &sound)
{
    bool ok = true;
    std::vector<Box> top = parseBoxes(readAll(path), &ok);
    Box *moov = childOf(top, "moov");
    Box *mvhd = moov ? childOf(moov->children, "mvhd") : nullptr;
    if (!ok || !mvhd || mvhd->payload.at(0) != 0)
        return false;
    const quint32 movieScale = timeScale(*mvhd);
    quint32 movieDuration = 0;
    for (Box &trak : moov->children) {
        if (trak.type != "trak")
            continue;
        Box *tkhd = childOf(trak.children, "tkhd");
        Box *mdia = childOf(trak.children, "mdia");
        Box *mdhd = mdia ? childOf(mdia->children, "mdhd") : nullptr;
        Box *hdlr = mdia ? childOf(mdia->children, "hdlr") : nullptr;
        Box *edts = childOf(trak.children, "edts");
        if (!tkhd || !mdhd || !hdlr || !edts || tkhd->payload.at(0) != 0 || mdhd->payload.at(0) != 0)
            return false;
        const QByteArray handler = hdlr->payload.mid(8, 4);
        // Other handlers also get `video` here, but the test below leaves their edit list alone.
        const std::vector<MovieEdit> &edits = handler == "vide" ? video : handler == "soun" ? sound : video;
        // Kept as read when the track's edits stay, so that it still counts towards the movie's
        // duration.
        quint32 trackDuration = qFromBigEndian<quint32>(tkhd->payload.constData() + 20);
        if ((handler == "vide" || handler == "soun") && !edits.empty()) {
            // Version 0 'elst' (8.6.6): duration on the movie's scale, media
            // time on the media's, rate 1.0.
            QByteArray elst(8 + 12 * qsizetype(edits.size()), '\0');
            // Version and flags stay zero and the count follows at 4. Entries of 12 bytes start at
            // 8, so the second has its duration at 20, media time at 24 and rate at 28.
            putBig32(elst, 4, quint32(edits.size()));
            trackDuration = 0;
            for (size_t i = 0; i < edits.size(); ++i) {
                const quint32 d = quint32(std::lround(edits[i].seconds * movieScale));
                // With a movie scale of 1000 and a media scale of 48000, an edit of 1.5 s from 0.5
                // s is stored as 1500 and 24000. A negative start becomes exactly -1, the mark of
                // an empty edit.
                const qint32 m = edits[i].media < 0 ? -1 : qint32(std::lround(edits[i].media * timeScale(*mdhd)));
                putBig32(elst, 8 + 12 * qsizetype(i), d);
                putBig32(elst, 12 + 12 * qsizetype(i), quint32(m));
                putBig32(elst, 16 + 12 * qsizetype(i), 0x10000);
                trackDuration += d;
            }
            Box list;
            list.type = "elst";
            list.payload = elst;
            edts->children = { list };
            // The sum of the rounded entries, not a rounded sum, so the header agrees with the
            // list to the tick.
            putBig32(tkhd->payload, 20, trackDuration);
        }
        movieDuration = std::max(movieDuration, trackDuration);
    }
    // The movie lasts as long as its longest track; this field comes right after the time scale at
    // 12.
    putBig32(mvhd->payload, 16, movieDuration);
    return writeAll(path, serialize(top));
}


} // namespace tavrel::test
