#include "media/qmymovie.h"
#include "media/thumbnail.h"

#include <gtest/gtest.h>

#include "media_testclips.h"
#include "unit_sim.h"

#include <QSignalSpy>
#include <QWidget>
#include <QTemporaryDir>
#include <QtEndian>

using namespace mediatest;

namespace {

TEST(QMyMovie, NothingBeforeAClipIsOpen)
{
    QMyMovie movie;
    QSignalSpy spy(&movie, &QMyMovie::statusChanged);
    EXPECT_EQ(movie.status(), QMyMovie::GMNoClip);
    EXPECT_EQ(movie.seek(0, 0), -1);
    movie.stop();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(movie.isReady());
}

// Index types in frame order, as written for the stream.
QList<int> indexTypes(const QString &indexPath)
{
    QList<int> types;
    QFile f(indexPath);
    if (!f.open(QIODevice::ReadOnly))
        return types;
    const QByteArray all = f.readAll();
    for (qint64 at = 512; at + 24 <= all.size(); at += 24)
        types << int(uint8_t(all[at + 16]));
    return types;
}

TEST(QMyMovie, ElementaryStreamSeeksToIntraPictures)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.m2v");
    ASSERT_TRUE(
        makeClip(path, {"-c:v", "mpeg2video", "-g", "5", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000",
            "-f", "mpeg2video"}));
    ASSERT_TRUE(writeMpeg2Index(path, path + ".idx"));
    const QList<int> types = indexTypes(path + ".idx");
    ASSERT_EQ(types.size(), 20);
    QMyMovie movie;
    movie.setLastFrame(types.size() - 1);
    QSignalSpy spy(&movie, &QMyMovie::statusChanged);
    ASSERT_EQ(movie.openFile(path, "MPEG2", 8, 0), int(QMyMovie::GMStopped));
    EXPECT_EQ(spy.count(), 2); // the first picture, then stop()
    // A frame that is not intra: forward finds the next intra frame,
    // backward the previous one.
    int target = -1;
    for (int i = 10; i < types.size(); ++i)
        if (types[i] == 2 || types[i] == 3) {
            target = i;
            break;
        }
    ASSERT_GE(target, 0);
    int next = target, prev = target;
    while (types[next] != 1)
        ++next;
    while (types[prev] != 1)
        --prev;
    EXPECT_EQ(movie.seek(target, 0), next);
    EXPECT_FALSE(CThumbnail::isBlack(movie.currentPicture()));
    EXPECT_EQ(movie.seek(target, 1), prev);
    // Past the last frame: the last intra frame at or before it.
    int lastIntra = types.size() - 1;
    while (types[lastIntra] != 1)
        --lastIntra;
    EXPECT_EQ(movie.seek(1000, 0), lastIntra);
}

TEST(QMyMovie, StereoscopicAvcTrackFileReadsDoubleFrameNumbers)
{
    QTemporaryDir dir;
    const QString h264 = dir.filePath("clip.264");
    ASSERT_TRUE(makeClip(h264,
        {"-c:v", "libx264", "-bf", "0", "-x264-params", "keyint=5:min-keyint=5:scenecut=0:repeat-headers=1",
            "-bsf:v", "h264_metadata=aud=insert", "-f", "h264"}));
    const QList<Unit> avc = splitAvc(tavrel::test::readAll(h264));
    ASSERT_EQ(avc.size(), 20);
    const QString mxf = dir.filePath("clip.mxf");
    ASSERT_TRUE((writeLongGop<ASDCP::AVC::MXFWriter, ASDCP::AVC::FrameBuffer, ASDCP::AVC::VideoDescriptor>(
        mxf, avc, ASDCP::LS_MXF_SMPTE)));
    QMyMovie movie;
    movie.setStereoscopic(true);
    movie.setLastFrame(9);
    ASSERT_EQ(movie.openFile(mxf, "H264 FOR VESTALINE", 8, 4), int(QMyMovie::GMStopped));
    // Clip frame 5 is MXF frame 10, an intra picture.
    EXPECT_EQ(movie.seek(5, 0), 5);
    EXPECT_EQ(movie.lastMxfFrame(), 10);
    // From clip frame 6 (MXF 12) forward there is no intra picture before
    // the end; the search turns back at the last frame and stops at 5.
    EXPECT_EQ(movie.seek(6, 0), 5);
    EXPECT_EQ(movie.seek(6, 1), 5);
}

TEST(QMyMovie, InterlacedJpeg2000ClipShowsFirstFieldAtFullSize)
{
    QTemporaryDir dir;
    const QString mxf = dir.filePath("clip.mxf");
    ASSERT_TRUE(writeJp2kClip(dir.path(), mxf, 20, 0, false));
    QMyMovie movie;
    movie.setLastFrame(9);
    // Standard 0 is interlaced 720 x 576: each field is its own MXF frame.
    ASSERT_EQ(movie.openFile(mxf, "JP2K FOR DCINEMA", 8, 0), int(QMyMovie::GMStopped));
    EXPECT_EQ(movie.seek(3, 0), 3);
    EXPECT_EQ(movie.lastMxfFrame(), 6);
    EXPECT_EQ(movie.currentPicture().size(), QSize(720, 576));
    EXPECT_EQ(movie.seek(50, 0), 9);
    EXPECT_EQ(movie.lastMxfFrame(), 18);
}

// The picture is drawn centred in the parent, keeping its aspect; a still
// picture replaces it until the next seek.
TEST(QMyMovie, PaintsCentredInParentAndShowsStill)
{
    QTemporaryDir dir;
    const QString mxf = dir.filePath("clip.mxf");
    ASSERT_TRUE(writeJp2kClip(dir.path(), mxf, 4, 0, false));
    QWidget parent;
    parent.resize(400, 150);
    QMyMovie movie(&parent);
    movie.setLastFrame(3);
    ASSERT_EQ(movie.openFile(mxf, "JP2K FOR DCINEMA", 8, 4), int(QMyMovie::GMStopped));
    ASSERT_EQ(movie.seek(1, 0), 1);
    parent.show();
    // The first paint sizes and places the widget; the second shows it there.
    parent.grab();
    QImage shot = parent.grab().toImage();
    if (qEnvironmentVariableIsSet("TAVREL_SHOT_DIR"))
        shot.save(qEnvironmentVariable("TAVREL_SHOT_DIR") + "/preview.png");
    // 64 x 48 scaled into 400 x 150: 200 x 150, centred.
    EXPECT_EQ(movie.geometry(), QRect(100, 0, 200, 150));
    QImage still(10, 10, QImage::Format_RGB32);
    still.fill(Qt::red);
    movie.setStill(still);
    shot = movie.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), QColor(Qt::red));
    movie.seek(1, 0);
    shot = movie.grab().toImage();
    EXPECT_NE(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), QColor(Qt::red));
}

// A device frame: header fields big-endian, data after the offset.
QByteArray deviceFrame(const QByteArray &data, quint32 offset = 512)
{
    QByteArray f(int(offset), '\0');
    qToBigEndian<quint32>(offset, f.data() + 32);
    qToBigEndian<quint32>(quint32(data.size()), f.data() + 38);
    return f + data;
}

TEST(QMyMovie, Z4UnitFramesThroughTheDataChannel)
{
    tavrel::sim::Z4DataSim sim;
    ASSERT_TRUE(sim.start());
    // 1080 59.94i, 8 bits: two fields, the first dark, the second light.
    const int width = 1920, fieldLines = 540;
    QByteArray dark, light;
    for (int i = 0; i < width / 2 * fieldLines; ++i) {
        dark.append("\x80\x10\x80\x10", 4);
        light.append("\x80\xEB\x80\xEB", 4);
    }
    sim.setPicture(deviceFrame(dark + light));
    auto movie = std::make_unique<QMyMovie>();
    movie->setLastFrame(100);
    ASSERT_EQ(movie->openRemote(nullptr, "CLIP", "127.0.0.1", 8, 2, 1, 0, sim.port()), int(QMyMovie::GMStopped));
    EXPECT_EQ(movie->seek(10, 0), 10);
    const QImage pic = movie->currentPicture();
    ASSERT_EQ(pic.size(), QSize(1920, 1080));
    // Only the second field shows, each line twice.
    for (int y : {0, 1, 538, 1079})
        EXPECT_GT(qGray(pic.pixel(100, y)), 200) << y;

    // Too short, or without data: nothing shown.
    sim.setPicture(QByteArray(300, '\0'));
    EXPECT_EQ(movie->seek(10, 0), -1);
    sim.setPicture(deviceFrame(QByteArray()));
    EXPECT_EQ(movie->seek(10, 0), -1);
    // Offsets that point outside the bytes received.
    QByteArray bad = deviceFrame(dark);
    qToBigEndian<quint32>(0x7FFFFFF0u, bad.data() + 32);
    sim.setPicture(bad);
    EXPECT_EQ(movie->seek(10, 0), -1);
    movie.reset();

    // 10 bits (the simulator serves one connection at a time): packed 4:2:2 lines of width x 10 / 4 bytes.
    QMyMovie ten;
    ten.setLastFrame(100);
    ASSERT_EQ(ten.openRemote(nullptr, "CLIP", "127.0.0.1", 10, 2, 1, 0, sim.port()), int(QMyMovie::GMStopped));
    sim.setPicture(deviceFrame(QByteArray(width * 10 / 4 * fieldLines, char(0xFF))));
    EXPECT_EQ(ten.seek(3, 0), 3);
    EXPECT_EQ(ten.currentPicture().size(), QSize(1920, 1080));

}

} // namespace
