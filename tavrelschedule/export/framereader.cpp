/*
 * Delivers single frames of stored essence into memory, either by looking them up in an index file
 * beside raw essence or by asking an MXF reader. Jpeg2000Pictures settles on one of the two when
 * it opens and then gives out parts from a single buffer, so a caller must finish with one part
 * before reading the next. In the raw form the index entry decides offset and size, and the size
 * is checked against the buffer before the essence is read. Failures come back as false, with the
 * text kept in the object that was asked.
 */
#include "framereader.h"

#include "storedform.h"

#include "mxf/AS_DCP.h"

#include <QFile>

#include <new>

bool frameSizeFits(
    quint64 size, quint64 least, quint64 most, const FrameName &frame, const char *tooSmall, QString &error)
{
    if (size >= least && size <= most)
        return true;
    const QString which
        = QStringLiteral("%1 %2/%3").arg(QLatin1String(frame.noun)).arg(frame.number).arg(frame.count);
    error = size > most
        ? QStringLiteral("Error: %1 is too large (%2 bytes)").arg(which).arg(size)
        : QStringLiteral("Error: %1 is too %2 (%3 bytes)").arg(which, QLatin1String(tooSmall)).arg(size);
    return false;
}

bool IndexedEssence::open(const QString &essence, const QString &indexSuffix)
{
    if (!m_essence.Open(FILE_DATA, essence)) {
        m_error = m_essence.LastError();
        return false;
    }
    if (!m_index.Open(FILE_INDEX, essence + indexSuffix)) {
        m_error = m_index.LastError();
        return false;
    }
    return true;
}

bool IndexedEssence::entry(qint64 n, bool longForm, MediaIndexEntry &e)
{
    // The entry carries the request as well as the answer: number and form are set on a cleared
    // structure, and ReadIndex completes it.
    e = MediaIndexEntry();
    e.number = quint32(n);
    e.long_entry = longForm ? 1 : 0;
    if (!m_index.ReadIndex(e)) {
        m_error = m_index.LastError();
        return false;
    }
    return true;
}

bool IndexedEssence::read(void *buffer, qint64 size, quint64 offset)
{
    if (!m_essence.ReadData(buffer, size, qint64(offset))) {
        m_error = m_essence.LastError();
        return false;
    }
    return true;
}

void IndexedEssence::close()
{
    m_essence.Close();
    m_index.Close();
}

Jpeg2000Pictures::Jpeg2000Pictures() = default;
Jpeg2000Pictures::~Jpeg2000Pictures() = default;

bool Jpeg2000Pictures::open(
    const QString &source, qint64 pictures, int trackParts, int rawParts, quint32 leastRawPart, bool nameParts)
{
    m_pictures = pictures;
    m_leastRawPart = leastRawPart;
    m_nameParts = nameParts;
    // Forgets the entry cached from an earlier source, whose offsets would be wrong for this one.
    m_entryOf = -1;
    m_buffer.reset(new (std::nothrow) quint8[kBuffer]);
    if (!m_buffer) {
        m_error = QStringLiteral("Error: Failed to allocate memory");
        return false;
    }
    m_fromMxf = isJpeg2000Mxf(source);
    m_parts = m_fromMxf ? trackParts : rawParts;
    if (m_fromMxf) {
        m_frame = std::make_unique<ASDCP::JP2K::FrameBuffer>();
        // The MXF reader fills the same buffer the raw form uses, so both have the limit of
        // kBuffer bytes, and m_buffer has to outlive m_frame.
        m_frame->SetData(m_buffer.get(), kBuffer);
        if (!m_track.Open(FILE_MXF_JPEG2000, source)) {
            m_error = m_track.LastError();
            return false;
        }
        return true;
    }
    // Pictures of another coding have no JPEG 2000 index to fall back on:
    // the refusal names the cause, not the missing index.
    ASDCP::EssenceType_t kind = ASDCP::ESS_UNKNOWN;
    if (ASDCP::EssenceType(QFile::encodeName(source).constData(), kind).Success() && kind != ASDCP::ESS_UNKNOWN
        && kind != ASDCP::ESS_JPEG_2000) {
        m_error = QStringLiteral("Error: Source file is not a JPEG 2000 file");
        return false;
    }
    if (!m_raw.open(source, QStringLiteral(".vid.idx"))) {
        m_error = m_raw.error();
        return false;
    }
    return true;
}

FrameName Jpeg2000Pictures::name(qint64 n, int part) const
{
    // Parts are numbered through the whole clip: with two parts per picture, part 1 of picture 3
    // is frame 3 * 2 + 1 = 7. The track file is read by the same formula.
    if (m_nameParts)
        return FrameName { "Frame", n * m_parts + part, m_pictures * m_parts };
    return FrameName { "Frame", n, m_pictures };
}

bool Jpeg2000Pictures::read(qint64 n, int part, const quint8 *&data, quint32 &size)
{
    if (m_fromMxf) {
        if (!m_track.ReadFrame(n * m_parts + part, *m_frame)) {
            m_error = m_track.LastError();
            return false;
        }
        data = m_frame->RoData();
        size = m_frame->Size();
        return true;
    }
    // The second field of a picture reuses the entry read for the first. The cache is marked empty
    // before the lookup, because a failed one leaves m_entry without valid contents.
    if (m_entryOf != n) {
        m_entryOf = -1;
        if (!m_raw.entry(n, true, m_entry)) {
            m_error = m_raw.error();
            return false;
        }
        m_entryOf = n;
    }
    // The first field's size splits the entry; both fields hold bytes.
    if (m_parts == 2 && (m_entry.aux_value == 0 || m_entry.aux_value >= m_entry.size)) {
        const FrameName f = name(n, part);
        m_error = QStringLiteral("Error: %1 %2/%3 has no field sizes")
                      .arg(QLatin1String(f.noun))
                      .arg(f.number)
                      .arg(f.count);
        return false;
    }
    // An entry of 900000 bytes with a first-field size of 400000 gives part 0 as 400000 bytes at
    // the entry's offset, and part 1 as 500000 bytes starting 400000 further on.
    const quint64 offset = m_entry.offset + (part == 1 ? m_entry.aux_value : 0);
    const quint32 partSize = m_parts == 1 ? m_entry.size
        : part == 0                       ? m_entry.aux_value
                                          : m_entry.size - m_entry.aux_value;
    if (!frameSizeFits(partSize, m_leastRawPart, kBuffer, name(n, part), "short", m_error))
        return false;
    if (!m_raw.read(m_buffer.get(), partSize, offset)) {
        m_error = m_raw.error();
        return false;
    }
    data = m_buffer.get();
    size = partSize;
    return true;
}

void Jpeg2000Pictures::close()
{
    m_track.Close();
    m_raw.close();
}
