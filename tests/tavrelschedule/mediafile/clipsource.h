#pragma once

// Helpers of the clip source tests: raw essence files with frame index
// files written byte by byte from the .idx format (a 512-byte big-endian
// header, then 24- or 32-byte entries), database inputs describing them,
// and a loop that drains the reader's output video queue.

#include "readerfixture.h"

#include <QDir>
#include <QFile>

namespace clipsourcetest
{

inline void putBE(QByteArray &b, int at, quint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char(v >> (8 * (bytes - 1 - i)));
}

inline QByteArray idxHeader(bool longEntries, int rate = 25, int scale = 1)
{
    QByteArray h(512, '\0');
    putBE(h, 0, 0x28104229, 4);
    putBE(h, 4, 1, 4);
    putBE(h, 20, quint64(rate), 2);
    putBE(h, 22, quint64(scale), 2);
    putBE(h, 24, longEntries ? 32 : 24, 2);
    return h;
}

// Bytes 0-7 offset, 8-11 number, 12-15 size, 16 flag byte, 17 long flag,
// 18-23 zero; a long entry ends with 8 more bytes.
inline QByteArray idxEntry(quint64 offset, quint32 number, quint32 size, bool longEntry)
{
    QByteArray e(longEntry ? 32 : 24, '\0');
    putBE(e, 0, offset, 8);
    putBE(e, 8, number, 4);
    putBE(e, 12, size, 4);
    e[16] = 1;
    e[17] = longEntry ? 1 : 0;
    return e;
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The frames back to back in `essence`, and their index at `index`.
inline bool writeRawClip(const QString &essence, const QString &index, const QList<QByteArray> &frames,
    bool longEntries)
{
    QByteArray data, idx = idxHeader(longEntries);
    for (int i = 0; i < frames.size(); ++i) {
        idx += idxEntry(quint64(data.size()), quint32(i), quint32(frames[i].size()), longEntries);
        data += frames[i];
    }
    return writeBytes(essence, data) && writeBytes(index, idx);
}

// Frame n: `size` bytes counting up from n.
inline QByteArray frameBytes(int n, int size)
{
    QByteArray f(size, '\0');
    for (int i = 0; i < size; ++i)
        f[i] = char(n * 31 + i);
    return f;
}

// An input of kind "Database" for the clip in `folder`.
inline CMyInputSource databaseInput(const QString &folder, const KrvMedia &media)
{
    CMyInputSource in(folder + QStringLiteral("/content.dbc"), false, QString());
    in.type = QStringLiteral("Database");
    in.clip.m_entry.m_folder = folder;
    in.clip.m_entry.m_media = media;
    in.frameRateText = QStringLiteral("25.00");
    return in;
}

struct Output {
    std::vector<QByteArray> frames;
    std::vector<int64_t> numbers;
    std::vector<MediaIndexEntry> entries;
    std::vector<QByteArray> ext1, ext2;
    QByteArray audio;
    int audioPackets = 0;
    int endMarkers = 0;
    int result = 1;
    QString error; // of the failed read, or of the read that ended the source
};

// Reads to the end; pictures are taken from the output video queue, sound
// from the stream record.
inline Output drainOutput(CMediaFile &reader, int maxSteps = 100000)
{
    Output o;
    int64_t next = 0;
    for (int i = 0; i < maxSteps; ++i) {
        bool v = false, a = false;
        o.result = reader.ReadPacket(&v, &a);
        if (o.result < 0) {
            o.error = reader.m_errorText;
            break;
        }
        for (;;) {
            CPacket *p = reader.m_videoQueue.PacketOfFrame(next);
            if (!p || p->isInUse())
                break;
            o.frames.push_back(QByteArray(reinterpret_cast<const char *>(p->data()), qsizetype(p->dataSize())));
            o.numbers.push_back(p->m_frameNumber);
            o.entries.push_back(p->m_indexEntry);
            o.ext1.push_back(QByteArray(reinterpret_cast<const char *>(p->m_pExtLine1.get()), qsizetype(p->m_extLineSize1)));
            o.ext2.push_back(QByteArray(reinterpret_cast<const char *>(p->m_pExtLine2.get()), qsizetype(p->m_extLineSize2)));
            reader.RemoveVideoPacket(next);
            ++next;
        }
        for (int n = 0; n < CMediaFile::kMaxStreams; ++n) {
            CStream *s = reader.GetStream(n);
            if (s->m_streamIndex == -1 || s->m_kind != 1 || s->m_bytesQueued == 0)
                continue;
            QByteArray bytes(qsizetype(s->m_bytesQueued), '\0');
            EXPECT_TRUE(s->ReadBytes(0, s->m_bytesQueued, bytes.data()));
            o.audio += bytes;
            o.audioPackets += int(s->QueuedCount());
            s->Flush();
        }
        if (o.result == 0) {
            o.error = reader.m_errorText; // a warning the end may carry
            break;
        }
    }
    o.endMarkers = mediafiletest::countEndMarkers(reader);
    return o;
}

} // namespace clipsourcetest
