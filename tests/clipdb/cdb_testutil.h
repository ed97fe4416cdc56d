/*
 * Supplies clip records, clip folders on disk and small waiting and file helpers for the database
 * tests. UUIDs count up from a start byte, so one number names a clip in its record, its folder
 * name and the list file alike. makeClip joins the pieces: it fills the caller's record from a
 * ClipSpec, creates the folder with its extra files and writes content.dbc there.
 */
#pragma once

// Clip records and clip folders for the clip database tests.

#include "clipdb/cdb.h"
#include "clipdb/krvfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

#include <cstring>

#include "qt_printers.h"

namespace cdbtest
{

// Bytes count up from start and wrap at 256, so only the low byte of start matters: 0x10 gives 10,
// 11 and on to 1f in hex.
inline void fillUuid(KrvUuid &u, int start)
{
    for (int i = 0; i < 16; ++i)
        u.bytes[i] = quint8(start + i);
}

inline QString uuidFrom(int start)
{
    KrvUuid u;
    fillUuid(u, start);
    return uuidText(u);
}

// The clip of the hand-written golden content.dbc.
inline void fillGoldenClip(myCDB &c)
{
    // The five UUIDs start at 0, 16, 32, 48 and 64, so no byte value occurs in two of them and
    // swapped fields show in the output.
    KrvMedia &m = c.m_entry.m_media;
    fillUuid(m.uuid, 0);
    c.m_entry.m_uuid = uuidText(m.uuid);
    c.m_issueDate = "2026/01/02 03:04:05";
    c.m_issuer = "Tavrel 5.2.11";
    c.m_creator = "host1";
    m.enc_type = "JP2K FOR DCINEMA";
    // The ampersand and angle brackets have to be escaped in XML, which a plain title would not
    // exercise.
    m.title = "Trailer & <Promo>";
    c.m_category = "trailer";
    c.m_featureTitle = "Promo";
    m.validity = "ok";
    m.priority = 90;
    m.packaging_format = 1;
    c.m_entry.m_oid = "AB12    ";
    c.m_thumbnailName = "v.mxf.png";
    m.generated_from = QString::fromLatin1("/media/src \xe9.mov");
    // Ten seconds, in step with the 240 frames at 24/1 set below.
    c.m_entry.m_durationDesc = "00:00:10:00";
    m.stream_type = 7;
    m.video_path = "v.mxf";
    m.video_index_path = "v.idx";
    m.audio_path = "a.mxf";
    m.audio_index_path = "a.idx";
    fillUuid(m.video_uuid, 16);
    for (int i = 0; i < 32; ++i)
        m.video_hash[i] = quint8(i);
    c.m_entry.m_videoDesc = "2K 24p";
    m.video_standard = 33;
    m.frame_rate_num = 24;
    m.frame_rate_den = 1;
    m.dual3d = 0;
    m.video_width = 2048;
    m.video_height = 1080;
    m.video_bitrate = 125000000;
    m.video_chroma = 1;
    m.mpeg_gop_struct = 0;
    m.bit_precision = 12;
    m.video_frames = 240;
    m.video_frames_intrinsic = 240;
    m.pixel_aspect_ratio_num = 1;
    m.pixel_aspect_ratio_den = 1;
    m.z4_extended_line = 0;
    fillUuid(m.audio_uuid, 32);
    for (int i = 0; i < 32; ++i)
        m.audio_hash[i] = quint8(32 + i);
    c.m_entry.m_audioDesc = "48 kHz, 6 track(s)";
    m.audio_tracks = 6;
    m.audio_sample_rate = 48000;
    m.audio_type = 1;
    m.audio_sample_width = 24;
    m.audio_packing_width = 24;
    m.audio_frames = 240;
    m.audio_frames_intrinsic = 240;
    m.audio_frame_rate = 24;
    m.timecode_offset = 86400;
    m.timecode_drop = 0;
    fillUuid(m.pkl_uuid, 64);
    fillUuid(m.cpl_uuid, 48);
}

// Runs the event loop until `done` holds or `ms` have passed.
inline bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the time limit, so one that already holds succeeds even with
    // ms at 0, and one met in the last pass still counts.
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

inline bool touch(const QString &path, const QByteArray &bytes = "x")
{
    // QFile creates the file but not its parent folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray slurp(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below `folder`, relative, sorted, with its bytes' size.
inline QStringList tree(const QString &folder)
{
    QStringList out;
    QDir base(folder);
    // A std::function lets the lambda call itself. Only entries that are not folders are listed,
    // so an empty folder leaves no trace in the result.
    std::function<void(const QString &)> walk = [&](const QString &dir) {
        for (const QFileInfo &fi : QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                 QDir::Name)) {
            if (fi.isDir())
                walk(fi.filePath());
            else
                out << base.relativeFilePath(fi.filePath());
        }
    };
    walk(folder);
    out.sort();
    return out;
}

// A clip of the given encoding in a database folder, with its files named
// after the title, and its content.dbc written. Returns the clip folder.
struct ClipSpec {
    QString encType;
    QString title = "A";
    QString videoName;   // file names in the clip folder
    QString videoIndex;
    QString audioName;
    QString audioIndex;
    QStringList extraFiles; // created but not named in the record
    // True gives the record 2 tracks and 100 frames, false gives 0 of both.
    bool withAudio = true;
    int extLine = 0;
};

inline QString makeClip(const QString &db, const ClipSpec &s, myCDB &c, int uuidStart = 0x60)
{
    KrvMedia &m = c.m_entry.m_media;
    fillUuid(m.uuid, uuidStart);
    c.m_entry.m_uuid = uuidText(m.uuid);
    m.title = s.title;
    m.enc_type = s.encType;
    m.video_path = s.videoName;
    m.video_index_path = s.videoIndex;
    m.audio_path = s.audioName;
    m.audio_index_path = s.audioIndex;
    m.audio_tracks = s.withAudio ? 2 : 0;
    m.audio_frames = s.withAudio ? 100 : 0;
    m.video_frames = 100;
    m.z4_extended_line = s.extLine;
    m.packaging_format = 0;
    // Tests rebuild this path themselves as title, hyphen and UUID text, so the pattern has to
    // stay in step with them.
    const QString folder = db + "/" + s.title + "-" + c.m_entry.m_uuid;
    c.m_entry.m_folder = folder;
    c.m_entry.m_dbcPath = folder + "/content.dbc";
    QDir().mkpath(folder);
    // Each file holds its own name as content. The video named in the record exists only if it is
    // listed here as well.
    for (const QString &f : s.extraFiles)
        touch(folder + "/" + f, f.toUtf8());
    c.m_thumbnailName = s.videoName + ".png";
    c.writeContentDbc(c.m_entry.m_dbcPath, m);
    return folder;
}

} // namespace cdbtest
