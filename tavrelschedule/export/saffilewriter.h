#pragma once

// Writer of SAF files: a short header of keyword lines, then the pictures of
// a clip as fixed-size raw frames at computed positions. The writer neither
// converts nor checks picture data; the frame bytes are the caller's.

#include <QString>
#include <QtGlobal>

class SafFileWriter
{
public:
    // Results of every operation.
    enum Status { Ok = 0, NotOpen = 1, SeekFailed = 3, WriteFailed = 4 };

    SafFileWriter();
    // Closes a file still open, without reporting; callers close first.
    ~SafFileWriter();
    SafFileWriter(const SafFileWriter &) = delete;
    SafFileWriter &operator=(const SafFileWriter &) = delete;

    // `name` with ".saf" appended unless it ends in ".saf" in any case.
    static QString completeName(const QString &name);

    // Creates (or truncates) the file; `fileName` is completed first unless
    // `complete` is false, and receives the path used.
    int open(QString &fileName, bool complete = true);
    // Stores the geometry, builds the header and writes it at the start of
    // an open file. 8 bits or fewer are described as Int8, more as UInt16.
    int writeHeader(int width, int height, int bitsPerSample, int frameCount, int frameSize);
    // Frame n at header length + n x stride; any order, a second write of
    // the same frame replaces the first.
    int writeFrame(int frame, const void *buffer);
    int updateStride();
    // A failed system close is a failed write (the data may be lost).
    int close();

    bool isOpen() const { return m_open; }
    QString headerText() const { return m_header; }
    int headerLength() const { return m_headerLength; }
    int stride() const { return m_stride; }
    int frameCount() const { return m_frameCount; }
    QString path() const { return m_path; }

private:
    int writeAt(qint64 position, const char *data, qint64 size);

    int m_bitsPerSample = 0;
    int m_width = 0;
    int m_height = 0;
    int m_frameSize = 0;
    int m_frameCount = 0;
    int m_bytesPerSample = 0;
    int m_stride = 0;
    QString m_header;
    qint64 m_lastWritten = 0;
    int m_fd = -1;
    int m_frameHeaderSize = 0;
    int m_headerLength = 0;
    bool m_open = false;
    bool m_headerWritten = false;
    qint64 m_seekPosition = 0;
    QString m_path;
};
