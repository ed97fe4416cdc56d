#pragma once

// The frame readers the rewrap exports share: raw essence located by its
// frame index, JPEG 2000 pictures in either stored form of a clip, and the
// size check every frame of outside size passes before it reaches a buffer.

#include "mediafile/myfile.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace ASDCP::JP2K
{
class FrameBuffer;
} // namespace ASDCP::JP2K

// A frame as the refusal texts name it: "<noun> <number>/<count>".
struct FrameName {
    const char *noun;
    qint64 number;
    qint64 count;
};

// True when `size` lies within [least, most]; otherwise `error` says
// "Error: <frame> is too large (N bytes)" or "... is too <tooSmall> (N bytes)".
bool frameSizeFits(
    quint64 size, quint64 least, quint64 most, const FrameName &frame, const char *tooSmall, QString &error);

// A raw essence file and its frame index (the essence path followed by a
// suffix): entry n gives the offset and size of frame n.
class IndexedEssence
{
public:
    // The essence, then the index; false with the failing file's text.
    bool open(const QString &essence, const QString &indexSuffix);
    // Entry n, asked first in the long (32-byte) or short (24-byte) form.
    bool entry(qint64 n, bool longForm, MediaIndexEntry &e);
    // `size` bytes at `offset` of the essence.
    bool read(void *buffer, qint64 size, quint64 offset);
    void close();
    QString error() const { return m_error; }

private:
    MyFile m_essence;
    MyFile m_index;
    QString m_error;
};

// The JPEG 2000 pictures of a clip, read from its MXF track file or from its
// raw essence with a ".vid.idx" index (told apart by the file itself). A
// picture is one part, or two when its fields are stored apart: frames of
// their own in a track file, split by the entry's first-field size in raw
// essence. Parts are given as stored, box headers and all.
class Jpeg2000Pictures
{
public:
    static constexpr quint32 kBuffer = 14000000;
    // A contiguous codestream box header: 32-bit length, "jp2c".
    static constexpr quint32 kBoxHeader = 8;

    Jpeg2000Pictures();
    ~Jpeg2000Pictures();

    // Parts per picture in each form; `leastRawPart` the smallest raw part
    // read; refusals name part numbers when `nameParts`, else pictures. The
    // raw form's ".vid.idx" holds long (32-byte) entries.
    bool open(const QString &source, qint64 pictures, int trackParts, int rawParts, quint32 leastRawPart,
        bool nameParts);
    int parts() const { return m_parts; }
    bool fromMxf() const { return m_fromMxf; }
    // Part `part` of picture n; the bytes stay valid until the next read.
    bool read(qint64 n, int part, const quint8 *&data, quint32 &size);
    FrameName name(qint64 n, int part) const;
    void close();
    QString error() const { return m_error; }

private:
    bool m_fromMxf = false;
    qint64 m_pictures = 0;
    int m_parts = 1;
    quint32 m_leastRawPart = 0;
    bool m_nameParts = false;
    MyFile m_track;
    IndexedEssence m_raw;
    MediaIndexEntry m_entry;
    qint64 m_entryOf = -1;
    std::unique_ptr<quint8[]> m_buffer;
    std::unique_ptr<ASDCP::JP2K::FrameBuffer> m_frame;
    QString m_error;
};
