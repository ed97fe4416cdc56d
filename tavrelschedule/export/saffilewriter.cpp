/*
 * Writes a text header and then raw frames of equal size, each at a position computed from its
 * number. The calls go open, writeHeader, writeFrame, close: writeHeader sets the header length
 * and stride that writeFrame computes with. Each write goes through writeAt, which seeks first, so
 * frames need no order among themselves.
 */
#include "saffilewriter.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

SafFileWriter::SafFileWriter() = default;

SafFileWriter::~SafFileWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString SafFileWriter::completeName(const QString &name)
{
    if (name.endsWith(QLatin1String(".saf"), Qt::CaseInsensitive))
        return name;
    return name + QStringLiteral(".saf");
}

int SafFileWriter::open(QString &fileName, bool complete)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (complete)
        fileName = completeName(fileName);
    m_path = fileName;
    m_fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_open = m_fd >= 0;
    m_headerWritten = false;
    return m_open ? Ok : NotOpen;
}

int SafFileWriter::writeAt(qint64 position, const char *data, qint64 size)
{
    if (position < 0 || ::lseek(m_fd, off_t(position), SEEK_SET) != off_t(position))
        return SeekFailed;
    m_seekPosition = position;
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        // A signal may interrupt the write before any byte is taken; the same piece is then tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    m_lastWritten = done;
    // A short write is a failed one: the frame is not all there.
    return done == size ? Ok : WriteFailed;
}

int SafFileWriter::writeHeader(int width, int height, int bitsPerSample, int frameCount, int frameSize)
{
    m_width = width;
    m_height = height;
    m_bitsPerSample = bitsPerSample;
    m_frameCount = frameCount;
    m_frameSize = frameSize;
    const bool narrow = bitsPerSample <= 8;
    m_header = QStringLiteral("HDSIZE Auto\r\nHDVERS 5.0\r\nKEYWRD IMG\r\nMULTI NoHeaders\r\nBYTORD LH\r\n")
        + (narrow ? QStringLiteral("DATYPE Int8\r\n") : QStringLiteral("DATYPE UInt16\r\n"))
        + QStringLiteral("ADBITS %1\r\nXPIXLS %2\r\nYPIXLS %3\r\nDATA\r\n").arg(narrow ? 8 : 16).arg(width).arg(height);
    m_frameHeaderSize = 0;
    m_bytesPerSample = narrow ? 1 : 2;
    if (!m_open)
        return NotOpen;
    // The header is plain ASCII, so its character count is also its byte count. A 16-bit 1920 x
    // 1080 header takes 123 bytes; other digit counts change the length and with it every frame
    // position.
    m_headerLength = int(m_header.size());
    m_stride = m_frameHeaderSize + m_frameSize;
    m_seekPosition = 0;
    const QByteArray bytes = m_header.toLatin1();
    const int r = writeAt(0, bytes.constData(), bytes.size());
    if (r == Ok)
        m_headerWritten = true;
    return r;
}

int SafFileWriter::writeFrame(int frame, const void *buffer)
{
    if (!m_open)
        return NotOpen;
    if (frame < 0 || m_stride < 0 || (m_stride > 0 && !buffer))
        return SeekFailed;
    // The offset is computed in 64 bits because clips can exceed what an int holds. With a
    // 123-byte header and a stride of 1000, frame 2 starts at 2123.
    return writeAt(qint64(m_headerLength) + qint64(frame) * qint64(m_stride), static_cast<const char *>(buffer), m_stride);
}

int SafFileWriter::updateStride()
{
    if (!m_open)
        return NotOpen;
    m_stride = m_frameHeaderSize + m_frameSize;
    return Ok;
}

int SafFileWriter::close()
{
    if (!m_open)
        return NotOpen;
    const int r = ::close(m_fd);
    // The descriptor is given up even when close reports an error, so the destructor cannot close
    // it a second time.
    m_fd = -1;
    m_open = false;
    m_headerWritten = false;
    return r == 0 ? Ok : WriteFailed;
}
