#pragma once

// Shared by the clip dialog tests: a guard that fails on slots Qt 6 cannot
// connect by name, clip records of every kind, a real Korvel clip made with
// ffmpeg (with its frame index and thumbnail), and screenshots.

#include "../../../clipdb/cdb_testutil.h"
#include "testutil.h"

#include "clipdb/dbmanager.h"
#include "clipdb/mediaidx.h"
#include "gui/stylesheet.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace clipinfotest {

// Collects "No matching signal" warnings of connectSlotsByName while alive.
class SlotWarnings
{
public:
    SlotWarnings()
    {
        found().clear();
        m_previous = qInstallMessageHandler(&SlotWarnings::handler);
    }
    ~SlotWarnings() { qInstallMessageHandler(m_previous); }
    SlotWarnings(const SlotWarnings &) = delete;
    SlotWarnings &operator=(const SlotWarnings &) = delete;

    static QStringList &found()
    {
        static QStringList list;
        return list;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (message.contains(QLatin1String("No matching signal")))
            found() << message;
    }
    QtMessageHandler m_previous = nullptr;
};

// A clip record of the common kind; tests change what they look at.
inline CEntry makeEntry(const QString &folder = QStringLiteral("/db/Clip-1"))
{
    CEntry e;
    KrvMedia &m = e.m_media;
    m.title = QStringLiteral("Harbour_Lights_TLR");
    e.m_oid = QStringLiteral("HL2026  ");
    e.m_folder = folder;
    m.video_path = QStringLiteral("clip.m2v");
    m.enc_type = QStringLiteral("MPEG2");
    m.stream_type = 5;
    m.video_standard = 0;
    m.frame_rate_num = 25;
    m.frame_rate_den = 1;
    m.video_width = 720;
    m.video_height = 576;
    m.video_bitrate = 15000000;
    m.video_chroma = 1;
    m.mpeg_gop_struct = 1;
    m.bit_precision = 8;
    m.video_frames = 49;
    m.pixel_aspect_ratio_num = 16;
    m.pixel_aspect_ratio_den = 15;
    m.audio_type = 1;
    m.audio_sample_rate = 48000;
    m.audio_tracks = 8;
    m.audio_frames = 49;
    m.generated_from = QStringLiteral("/media/sources/harbour_lights.mxf");
    m.priority = 40;
    m.packaging_format = 1;
    return e;
}

// Frame index of an intra-only MPEG-2 elementary stream: one entry per
// picture, starting at its sequence header.
inline bool writeIntraIndex(const QString &essence)
{
    QFile f(essence);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray es = f.readAll();
    QList<quint64> starts;
    for (qint64 i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && uchar(es[i + 3]) == 0xB3)
            starts << quint64(i);
    QFile idx(essence + QStringLiteral(".idx"));
    if (starts.isEmpty() || !idx.open(QIODevice::WriteOnly))
        return false;
    MediaIndexHeader header;
    if (mediaidx_write_header_handle(&idx, &header, false) != 0)
        return false;
    for (int k = 0; k < starts.size(); ++k) {
        MediaIndexEntry e;
        e.offset = starts[k];
        e.number = quint32(k);
        e.size = quint32((k + 1 < starts.size() ? starts[k + 1] : quint64(es.size())) - starts[k]);
        e.picture_type = 1;
        if (mediaidx_write_entry_handle(&idx, k, &e) != 0)
            return false;
    }
    return true;
}

// Sixty pictures that carry their frame number: frame n is a flat grey of
// luma 16 + 3 n, which MPEG-2 keeps to well within a step.
inline const char kNumberedPictures[] = "color=c=black:s=720x576:r=25:d=2.4,format=yuv420p,geq=lum='16+3*N':cb=128:cr=128";
constexpr int kNumberedPictureCount = 60;

// The number a picture of kNumberedPictures carries (its mean grey back to
// luma), -1 for no picture.
inline int pictureNumber(const QImage &picture)
{
    if (picture.isNull())
        return -1;
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    qint64 sum = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            sum += line[x];
    }
    const double mean = double(sum) / (qint64(grey.width()) * grey.height());
    return qRound(mean * 219.0 / 255.0 / 3.0);
}

// A Korvel clip folder in `db` with 50 real PAL pictures (a moving test
// pattern, or the lavfi source given), its index, its 320 x 240 thumbnail
// and its description file.
inline bool makeRealClip(const QString &db, myCDB &clip, const QString &title = QStringLiteral("Harbour_Lights_TLR"),
    int uuidStart = 0x40, const QString &pictures = QStringLiteral("testsrc=s=720x576:r=25:d=2"))
{
    clip.m_entry = makeEntry();
    CEntry &e = clip.m_entry;
    cdbtest::fillUuid(e.m_media.uuid, uuidStart);
    e.m_uuid = uuidText(e.m_media.uuid);
    e.m_media.title = title;
    e.m_folder = db + QLatin1Char('/') + title + QLatin1Char('-') + e.m_uuid;
    e.m_dbcPath = e.m_folder + QStringLiteral("/content.dbc");
    e.m_media.timecode_offset = 900000;
    clip.m_category = QStringLiteral("trailer");
    clip.m_featureTitle = QStringLiteral("Harbour Lights");
    clip.m_thumbnailName = e.m_media.video_path + QStringLiteral(".png");
    QDir().mkpath(e.m_folder);
    const QString video = e.m_folder + QLatin1Char('/') + e.m_media.video_path;
    if (!tavrel::test::ffmpegOrFail({ "-f", "lavfi", "-i", pictures, "-c:v", "mpeg2video", "-g", "1",
            "-q:v", "3", "-f", "mpeg2video", video })
        || !writeIntraIndex(video)
        || !tavrel::test::ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=s=320x240:r=25", "-frames:v", "1", video + ".png" }))
        return false;
    // The description texts of the list come from the media; the ID is put
    // back after it.
    const QString oid = e.m_oid;
    e.m_media.comment = clip.m_featureTitle + QLatin1Char('/') + clip.m_category;
    if (!clip.writeNewContentDbc(e.m_folder, e.m_media))
        return false;
    e.m_oid = oid;
    return clip.writeContentDbc(e.m_dbcPath, e.m_media);
}

// A database folder of the given type (current layout).
inline bool makeDatabase(const QString &db, const QString &type)
{
    QDir().mkpath(db);
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    return m.writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), type, -1);
}

// Saves the window into TAVREL_SCREENSHOT_DIR, with the programs' style
// sheet, when that folder is named.
inline void screenshot(QWidget *w, const QString &name)
{
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    applyStyleSheet();
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    QApplication::processEvents();
    QTest::qWait(50);
    EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png")));
    qApp->setStyleSheet(QString());
}

} // namespace clipinfotest
