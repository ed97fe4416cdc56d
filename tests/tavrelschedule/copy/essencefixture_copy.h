#pragma once

// Small essence fixtures of the essence copy, split and conversion tests:
// track files written with the landed MXF writer, raw containers with their
// frame indexes (512-byte header from the landed index writer, entries laid
// out byte for byte: offset, number, size big-endian, long-form flag at byte
// 17, first-field size at bytes 20-23), and readers of the results.

#include "copyfixture.h"

#include "clipdb/krvmedia.h"
#include "mediafile/myfile.h"
#include "mxf/AS_DCP.h"
#include "settings/utils.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace essencecopytest {

inline int standardRow(const char *name)
{
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (std::strcmp(videoStandards[i].name, name) == 0)
            return i;
    ADD_FAILURE() << "no standard " << name;
    return -1;
}

inline KrvMedia media(const char *standard)
{
    KrvMedia m;
    m.video_standard = standardRow(standard);
    const VideoStandard &row = videoStandards[m.video_standard];
    m.frame_rate_num = row.rateNum;
    m.frame_rate_den = row.rateDen;
    m.video_width = 256;
    m.video_height = 144;
    m.video_chroma = 2;
    m.bit_precision = 10;
    m.audio_tracks = 2;
    m.stream_type = 11;
    m.video_path = QStringLiteral("clip.vid.mxf");
    m.audio_path = QStringLiteral("clip.aud.mxf");
    for (int i = 0; i < 16; ++i) {
        m.video_uuid.bytes[i] = quint8(0x10 + i);
        m.audio_uuid.bytes[i] = quint8(0xA0 + i);
    }
    return m;
}

// A picture whose bytes name it: `tag` repeated, then its length varies.
inline QByteArray picture(int tag, int size = 0)
{
    return QByteArray(size ? size : 40 + tag, char('A' + tag));
}

inline bool writeTrack(int type, const QString &path, const KrvMedia &m, const std::vector<QByteArray> &frames,
    int profile = 0, int level = 0)
{
    MyFile f;
    if (!f.OpenWrite(type, path, &m, profile, level, &m))
        return false;
    for (size_t i = 0; i < frames.size(); ++i)
        if (!f.WriteFrame(qint64(i), frames[i].constData(), frames[i].size()))
            return false;
    return f.Close(0);
}

// Every stored frame of a track file, with its duration.
struct Track {
    bool ok = false;
    quint32 duration = 0;
    std::vector<QByteArray> frames;
    QByteArray assetUuid;
};

inline Track readPictures(const QString &path, int type = FILE_MXF_JP2K)
{
    Track t;
    MyFile r;
    if (!r.Open(type, path))
        return t;
    t.ok = true;
    if (type == FILE_MXF_JP2K)
        t.duration = r.GetPictureDescriptor()->ContainerDuration;
    else
        t.duration = r.GetVideoDescriptor()->ContainerDuration;
    // A stereoscopic track stores two frames per edit unit.
    for (qint64 i = 0; i < 4096; ++i) {
        ASDCP::JP2K::FrameBuffer jp2k(1 << 20);
        ASDCP::MPEG2::FrameBuffer mpeg2(1 << 20);
        ASDCP::FrameBuffer &fb = type == FILE_MXF_JP2K ? static_cast<ASDCP::FrameBuffer &>(jp2k) : mpeg2;
        if (!r.ReadFrame(i, fb))
            break;
        t.frames.emplace_back(reinterpret_cast<const char *>(fb.RoData()), int(fb.Size()));
    }
    ASDCP::JP2K::MXFReader reader;
    ASDCP::WriterInfo info;
    if (ASDCP_SUCCESS(reader.OpenRead(QFile::encodeName(path).constData()))
        && ASDCP_SUCCESS(reader.FillWriterInfo(info)))
        t.assetUuid = QByteArray(reinterpret_cast<const char *>(info.AssetUUID), 16);
    return t;
}

inline Track readSound(const QString &path)
{
    Track t;
    MyFile r;
    if (!r.Open(FILE_MXF_PCM, path))
        return t;
    t.ok = true;
    t.duration = r.GetAudioDescriptor()->ContainerDuration;
    for (qint64 i = 0; i < qint64(t.duration); ++i) {
        ASDCP::PCM::FrameBuffer fb;
        if (!r.ReadFrame(i, fb))
            break;
        t.frames.emplace_back(reinterpret_cast<const char *>(fb.RoData()), int(fb.Size()));
    }
    ASDCP::PCM::MXFReader reader;
    ASDCP::WriterInfo info;
    if (ASDCP_SUCCESS(reader.OpenRead(QFile::encodeName(path).constData()))
        && ASDCP_SUCCESS(reader.FillWriterInfo(info)))
        t.assetUuid = QByteArray(reinterpret_cast<const char *>(info.AssetUUID), 16);
    return t;
}

inline QByteArray uuidBytes(const KrvUuid &u)
{
    return QByteArray(reinterpret_cast<const char *>(u.bytes), 16);
}

// One index entry as it lies on disk.
struct Entry {
    quint64 offset = 0;
    quint32 number = 0;
    quint32 size = 0;
    quint32 firstField = 0;
};

inline void putBig(QByteArray &b, int at, quint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * (bytes - 1 - i))) & 0xFF);
}

inline quint64 getBig(const QByteArray &b, int at, int bytes)
{
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

inline QByteArray entryBytes(const Entry &e)
{
    QByteArray b(32, '\0');
    putBig(b, 0, e.offset, 8);
    putBig(b, 8, e.number, 4);
    putBig(b, 12, e.size, 4);
    b[16] = 1;
    b[17] = 1;
    putBig(b, 20, e.firstField, 4);
    return b;
}

// An index of long entries: the landed writer's header, our entries.
inline bool writeIndex(const QString &path, const std::vector<Entry> &entries, int rate = 25, int scale = 1)
{
    {
        MyFile f;
        MediaIndexHeader h;
        h.rate = quint16(rate);
        h.scale = quint16(scale);
        if (!f.OpenWrite(FILE_INDEX, path) || !f.WriteIndexHeader(h, true) || !f.Close(0))
            return false;
    }
    QByteArray all = tavrel::test::readAll(path);
    if (all.size() < 512)
        return false;
    all.truncate(512);
    for (const Entry &e : entries)
        all += entryBytes(e);
    return tavrel::test::writeAll(path, all);
}

inline std::vector<Entry> readEntries(const QString &path)
{
    const QByteArray all = tavrel::test::readAll(path);
    std::vector<Entry> out;
    for (int at = 512; at + 32 <= all.size(); at += 32) {
        Entry e;
        e.offset = getBig(all, at, 8);
        e.number = quint32(getBig(all, at + 8, 4));
        e.size = quint32(getBig(all, at + 12, 4));
        e.firstField = quint32(getBig(all, at + 20, 4));
        out.push_back(e);
    }
    return out;
}

// A container of the given frames back to back, each preceded by `gap`
// bytes, and its entries.
inline std::vector<Entry> writeContainer(const QString &path, const std::vector<QByteArray> &frames, int gap = 0)
{
    QByteArray all;
    std::vector<Entry> entries;
    for (size_t i = 0; i < frames.size(); ++i) {
        all += QByteArray(gap, '\xEE');
        entries.push_back({ quint64(all.size()), quint32(i), quint32(frames[i].size()), 0 });
        all += frames[i];
    }
    tavrel::test::writeAll(path, all);
    return entries;
}

} // namespace essencecopytest
