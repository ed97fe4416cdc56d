#include "media/qmymovie.h"
#include "media/thumbnail.h"

#include <gtest/gtest.h>

#include "media_testclips.h"
#include "decodercount.h"
#include "opj_util.h"
#include "raw_frame.h"
#include "unit_sim.h"

#include "clipdb/krvmedia.h"
#include "devices/comport.h"
#include "devices/devlink.h"
#include "jp2k/jp2k.h"
#include "jpeg2000/myjp2k.h"

#include <QProcess>
#include <QSignalSpy>
#include <QWidget>
#include <QTemporaryDir>
#include <QtEndian>

namespace qmymovie_test_unit {

using namespace mediatest;

namespace {

// Pictures to look at: written when TAVREL_SHOT_DIR names a folder.
void saveShot(const QImage &picture, const QString &name)
{
    if (qEnvironmentVariableIsSet("TAVREL_SHOT_DIR"))
        picture.save(qEnvironmentVariable("TAVREL_SHOT_DIR") + "/" + name + ".png");
}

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

// The media description's pixel aspect widens the picture before it is
// fitted in; without fit-to-parent the widget keeps its place and draws the
// picture centred in itself.
TEST(QMyMovie, PaintsWithThePixelAspect)
{
    QTemporaryDir dir;
    const QString mxf = dir.filePath("clip.mxf");
    ASSERT_TRUE(writeJp2kClip(dir.path(), mxf, 2, 0, false));
    KrvMedia media;
    media.pixel_aspect_ratio_num = 2;
    media.pixel_aspect_ratio_den = 1;
    QWidget parent;
    parent.resize(400, 300);
    QMyMovie movie(&parent);
    movie.setMedia(&media);
    movie.setLastFrame(1);
    ASSERT_EQ(movie.openFile(mxf, "JP2K FOR DCINEMA", 8, 16), int(QMyMovie::GMStopped));
    parent.show();
    parent.grab();
    parent.grab();
    // 64 x 48 widened to 128 x 48, fitted into 400 x 300: 400 x 150.
    EXPECT_EQ(movie.geometry(), QRect(0, 75, 400, 150));

    QMyMovie own(&parent);
    own.setFitToParent(false);
    own.setMedia(&media);
    own.setLastFrame(1);
    own.setGeometry(10, 10, 200, 200);
    ASSERT_EQ(own.openFile(mxf, "JP2K FOR DCINEMA", 8, 16), int(QMyMovie::GMStopped));
    const QImage shot = own.grab().toImage();
    EXPECT_EQ(own.geometry(), QRect(10, 10, 200, 200));
    // 200 x 75 centred: rows above and below stay background.
    EXPECT_NE(shot.pixel(100, 100), shot.pixel(100, 10));
    EXPECT_EQ(shot.pixel(100, 10), shot.pixel(100, 190));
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

// Long-GOP track files of each family: 20 MXF frames, intra pictures at
// 0, 5, 10 and 15, the first ten MPEG-2 and H.264 pictures black. Made once
// for the suite.
class LongGopPreview : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        QList<Unit> mpeg2, avc;
        ASSERT_TRUE(gopFiveUnits(s_dir->path(), mpeg2, avc));
        const QList<Unit> vc1 = vc1Stream("IPPPPIPPPPIPPPPIPPPP");
        ASSERT_TRUE((writeLongGop<ASDCP::MPEG2::MXFWriter, ASDCP::MPEG2::FrameBuffer, ASDCP::MPEG2::VideoDescriptor>(
            path("mpeg2"), mpeg2, ASDCP::LS_MXF_INTEROP)));
        ASSERT_TRUE((writeLongGop<ASDCP::AVC::MXFWriter, ASDCP::AVC::FrameBuffer, ASDCP::AVC::VideoDescriptor>(
            path("avc"), avc, ASDCP::LS_MXF_SMPTE)));
        ASSERT_TRUE((writeLongGop<ASDCP::VC1::MXFWriter, ASDCP::VC1::FrameBuffer, ASDCP::VC1::VideoDescriptor>(
            path("vc1"), vc1, ASDCP::LS_MXF_SMPTE)));
        // The intra frame at 5 does not decode.
        ASSERT_TRUE((writeLongGop<ASDCP::VC1::MXFWriter, ASDCP::VC1::FrameBuffer, ASDCP::VC1::VideoDescriptor>(
            path("vc1broken"), vc1Stream("IPPPPXPPPPIPPPPIPPPP"), ASDCP::LS_MXF_SMPTE)));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static QString path(const QString &kind) { return s_dir->filePath(kind + ".mxf"); }
    static QTemporaryDir *s_dir;
};
QTemporaryDir *LongGopPreview::s_dir = nullptr;

struct LongGopCase {
    const char *name;
    const char *family;
    const char *kind;
    bool stereo;
    int64_t lastFrame;
    int64_t frame;
    int flags; // 0 forward, 1 backward
    int64_t shown;
    int64_t mxfFrame; // MXF frame of the picture shown
};

const LongGopCase kLongGopCases[] = {
    {"mpeg2_forward_to_next_intra", "MPEG2 FOR VESTALINE", "mpeg2", false, 19, 7, 0, 10, 10},
    {"mpeg2_backward_to_previous_intra", "MPEG2 FOR VESTALINE", "mpeg2", false, 19, 7, 1, 5, 5},
    {"mpeg2_past_the_end_turns_back", "MPEG2 FOR DCINEMA", "mpeg2", false, 19, 40, 0, 15, 15},
    {"mpeg2_intra_frame_itself", "MPEG2 FOR DCINEMA", "mpeg2", false, 19, 15, 1, 15, 15},
    {"mpeg2_below_first_frame", "MPEG2 FOR DCINEMA", "mpeg2", false, 19, -1, 0, -1, -1},
    // MPEG-2 frame numbers double for stereoscopic Vestaline clips only.
    {"mpeg2_vestaline_stereo_doubles", "MPEG2 FOR VESTALINE", "mpeg2", true, 9, 3, 0, 5, 10},
    {"mpeg2_dcinema_stereo_does_not_double", "MPEG2 FOR DCINEMA", "mpeg2", true, 19, 3, 0, 5, 5},
    {"avc_forward_to_next_intra", "H264 FOR DCINEMA", "avc", false, 19, 11, 0, 15, 15},
    {"avc_backward_to_previous_intra", "H264 FOR VESTALINE", "avc", false, 19, 14, 1, 10, 10},
    {"avc_stereo_backward", "H264 FOR DCINEMA", "avc", true, 9, 4, 1, 0, 0},
    // Clip frame 7 is MXF 14: no intra picture up to the last clip frame
    // (MXF 18), so the search turns back to clip frame 5 (MXF 10).
    {"avc_stereo_forward_turns_at_last_frame", "H264 FOR VESTALINE", "avc", true, 9, 7, 0, 5, 10},
    {"vc1_forward_to_next_intra", "VC-1 FOR VESTALINE", "vc1", false, 19, 1, 0, 5, 5},
    {"vc1_backward_to_previous_intra", "VC-1 FOR VESTALINE", "vc1", false, 19, 9, 1, 5, 5},
    {"vc1_past_the_end_turns_back", "VC-1 FOR VESTALINE", "vc1", false, 19, 25, 1, 15, 15},
    {"vc1_stereo_forward", "VC-1 FOR VESTALINE", "vc1", true, 9, 6, 0, 5, 10},
    // A last frame beyond the file: frames past its end step back.
    {"vc1_stereo_last_frame_beyond_file", "VC-1 FOR VESTALINE", "vc1", true, 12, 12, 0, 5, 10},
    // An intra frame that does not decode ends the search, either way.
    {"vc1_undecodable_intra_forward", "VC-1 FOR VESTALINE", "vc1broken", false, 19, 3, 0, -1, 5},
    {"vc1_undecodable_intra_backward", "VC-1 FOR VESTALINE", "vc1broken", false, 19, 8, 1, -1, 5},
    {"vc1_past_undecodable_intra", "VC-1 FOR VESTALINE", "vc1broken", false, 19, 8, 0, 10, 10},
};

void PrintTo(const LongGopCase &c, std::ostream *os) { *os << c.name; }

class LongGopSeek : public LongGopPreview, public testing::WithParamInterface<LongGopCase> {};

TEST_P(LongGopSeek, FindsTheNearestIntraPicture)
{
    const LongGopCase &c = GetParam();
    QMyMovie movie;
    movie.setStereoscopic(c.stereo);
    movie.setLastFrame(c.lastFrame);
    ASSERT_EQ(movie.openFile(path(c.kind), c.family, 8, 4), int(QMyMovie::GMStopped));
    EXPECT_EQ(movie.lastMxfFrame(), 0) << "the first picture is the first intra frame";
    EXPECT_EQ(movie.seek(c.frame, c.flags), c.shown);
    saveShot(movie.currentPicture(), c.name);
    if (c.frame >= 0) {
        EXPECT_EQ(movie.lastMxfFrame(), c.mxfFrame);
    }
    // The picture shown is decoded: lit from MXF frame 10 on (VC-1: grey).
    if (c.mxfFrame >= 10 || QLatin1String(c.kind).startsWith(QLatin1String("vc1"))) {
        EXPECT_FALSE(CThumbnail::isBlack(movie.currentPicture()));
    }
}

INSTANTIATE_TEST_SUITE_P(QMyMovie, LongGopSeek, testing::ValuesIn(kLongGopCases),
    [](const testing::TestParamInfo<LongGopCase> &i) { return std::string(i.param.name); });

// JPEG 2000 track files: clip frame n is MXF frame n, doubled for an
// interlaced standard (one MXF frame a field) and again for stereoscopic
// clips; a field is shown at the standard's full size. The wrapped
// families hold bare codestreams that are put into JP2 files first.
struct Jp2kCase {
    const char *name;
    const char *family;
    int standard;
    bool stereo;
    int64_t lastFrame;
    int64_t frame;
    int flags;
    int64_t shown;
    int64_t mxfFrame;
    QSize size;
};

const Jp2kCase kJp2kCases[] = {
    {"dcinema_progressive", "JP2K FOR DCINEMA", 16, false, 19, 3, 0, 3, 3, QSize(64, 48)},
    {"dcinema_interlaced", "JP2K FOR DCINEMA", 0, false, 9, 3, 0, 3, 6, QSize(720, 576)},
    {"dcinema_stereo_progressive", "JP2K FOR DCINEMA", 16, true, 9, 3, 1, 3, 6, QSize(64, 48)},
    {"dcinema_stereo_interlaced", "JP2K FOR DCINEMA", 0, true, 4, 3, 0, 3, 12, QSize(720, 576)},
    {"wrapped_progressive", "JPEG 2000", 16, false, 19, 7, 1, 7, 7, QSize(64, 48)},
    {"wrapped_interlaced", "JPEG 2000", 2, false, 9, 9, 0, 9, 18, QSize(1920, 1080)},
    {"qrt_stereo_interlaced", "JPEG 2000 FOR QRT", 0, true, 4, 4, 1, 4, 16, QSize(720, 576)},
    {"qrt_past_last_frame", "JPEG 2000 FOR QRT", 16, false, 19, 30, 0, 19, 19, QSize(64, 48)},
    // Frames past the end of the file cannot be read: the search steps back
    // from clip frame 6 (MXF 24) and 5 (MXF 20) to 4 (MXF 16).
    {"dcinema_last_frame_beyond_file", "JP2K FOR DCINEMA", 0, true, 6, 6, 0, 4, 16, QSize(720, 576)},
};

void PrintTo(const Jp2kCase &c, std::ostream *os) { *os << c.name; }

// Track files of 20 frames, cinema (RGB) and raw device (Y'CbCr)
// codestreams, made once for the suite.
class Jp2kSeek : public testing::TestWithParam<Jp2kCase> {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(writeJp2kClip(s_dir->path(), path(false), 20, 0, false));
        ASSERT_TRUE(writeJp2kClip(s_dir->path(), path(true), 20, 0, true));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static QString path(bool raw) { return s_dir->filePath(raw ? "raw.mxf" : "cinema.mxf"); }
    static QTemporaryDir *s_dir;
};
QTemporaryDir *Jp2kSeek::s_dir = nullptr;

TEST_P(Jp2kSeek, ReadsFieldsAndEyesAsMxfFrames)
{
    const Jp2kCase &c = GetParam();
    const QString mxf = path(QLatin1String(c.family) != QLatin1String("JP2K FOR DCINEMA"));
    QMyMovie movie;
    movie.setStereoscopic(c.stereo);
    movie.setLastFrame(c.lastFrame);
    ASSERT_EQ(movie.openFile(mxf, c.family, 8, c.standard), int(QMyMovie::GMStopped));
    EXPECT_EQ(movie.seek(c.frame, c.flags), c.shown);
    EXPECT_EQ(movie.lastMxfFrame(), c.mxfFrame);
    EXPECT_EQ(movie.currentPicture().size(), c.size);
    EXPECT_FALSE(CThumbnail::isBlack(movie.currentPicture()));
}

INSTANTIATE_TEST_SUITE_P(QMyMovie, Jp2kSeek, testing::ValuesIn(kJp2kCases),
    [](const testing::TestParamInfo<Jp2kCase> &i) { return std::string(i.param.name); });

// A JPEG 2000 clip whose frames do not decode shows nothing and does not open.
TEST(QMyMovie, UndecodableJpeg2000ClipDoesNotOpen)
{
    QTemporaryDir dir;
    const QString mxf = dir.filePath("clip.mxf");
    ASSERT_TRUE(writeJunkJp2kClip(mxf, 3));
    QMyMovie movie;
    movie.setLastFrame(2);
    EXPECT_EQ(movie.openFile(mxf, "JP2K FOR DCINEMA", 8, 16), 0);
    EXPECT_EQ(movie.seek(1, 0), -1);
}

using convert_test::opjMovie;

// The clip preview and the thumbnail of a QuickTime movie whose frames have
// 64,800 tiles of 8 x 4 (opj_compress -t 8,4 -n 2): both refuse it before any
// decoder of the process, FFmpeg's stream probe among them, is handed a
// frame, the preview naming the tiles. The same picture as one tile
// previews and thumbnails, and the decoders see it (the count is live).
TEST(QMyMovie, Jpeg2000MovieOfTinyTilesIsRefusedBeforeAnyDecoderSeesIt)
{
    QTemporaryDir dir;
    const QString tiles = dir.filePath("tiles.mov");
    ASSERT_TRUE(opjMovie(dir.path(), tiles, {"-t", "8,4", "-n", "2"}));
    const long before = convert_test::jpeg2000PacketsDecoded();
    {
        QMyMovie movie;
        EXPECT_EQ(movie.openFile(tiles, "File", 8, 0), 0);
        EXPECT_TRUE(movie.lastError().contains("declares 64,800 tiles")) << movie.lastError().toStdString();
        CThumbnail t;
        QImage out;
        EXPECT_FALSE(t.getThumbnail(tiles, out, "File", -1, nullptr, nullptr));
    }
    EXPECT_EQ(convert_test::jpeg2000PacketsDecoded(), before) << "a decoder was handed a frame of 64,800 tiles";

    QTemporaryDir one;
    const QString plain = one.filePath("one.mov");
    ASSERT_TRUE(opjMovie(one.path(), plain, {}));
    const long clean = convert_test::jpeg2000PacketsDecoded();
    {
        QMyMovie movie;
        ASSERT_EQ(movie.openFile(plain, "File", 8, 0), int(QMyMovie::GMStopped)) << movie.lastError().toStdString();
        CThumbnail t;
        QImage out;
        ASSERT_TRUE(t.getThumbnail(plain, out, "File", -1, nullptr, nullptr));
        EXPECT_FALSE(CThumbnail::isBlack(out));
    }
    EXPECT_GT(convert_test::jpeg2000PacketsDecoded(), clean);
}

// Byte offset and size of each video packet of a movie file.
QList<QPair<quint64, quint32>> packetPositions(const QString &path)
{
    QList<QPair<quint64, quint32>> out;
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos,size", "-of", "csv=p=0",
                               path});
    if (!probe.waitForFinished(30000))
        return out;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() == 2)
            out << qMakePair(f[1].toULongLong(), f[0].toUInt());
    }
    return out;
}

bool writeLongIndex(const QString &indexPath, const QList<QPair<quint64, quint32>> &frames)
{
    QFile idx(indexPath);
    if (!idx.open(QIODevice::WriteOnly))
        return false;
    MediaIndexHeader header;
    if (mediaidx_write_header_handle(&idx, &header, true) != 0)
        return false;
    for (int n = 0; n < frames.size(); ++n) {
        MediaIndexEntry e;
        e.offset = frames[n].first;
        e.number = quint32(n);
        e.size = frames[n].second;
        e.long_entry = 1;
        if (mediaidx_write_entry_handle(&idx, n, &e) != 0)
            return false;
    }
    return true;
}

// An uncompressed clip: each frame is read from the essence file at the
// offset and size of its long index entry and decoded as one packet.
TEST(QMyMovie, UncompressedClipReadsFramesThroughItsIndex)
{
    QTemporaryDir dir;
    const QString mov = dir.filePath("clip.mov");
    ASSERT_TRUE(ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=s=96x64:r=25:d=0.2", "-c:v", "v210", mov}));
    QList<QPair<quint64, quint32>> frames = packetPositions(mov);
    ASSERT_EQ(frames.size(), 5);
    QMyMovie movie;
    movie.setLastFrame(4);
    // No index, no clip.
    EXPECT_EQ(movie.openFile(mov, "UNCOMP", 10, 16), 0);
    ASSERT_TRUE(writeLongIndex(mov + ".vid.idx", frames));
    QMyMovie clip;
    clip.setLastFrame(8);
    ASSERT_EQ(clip.openFile(mov, "UNCOMP", 10, 16), int(QMyMovie::GMStopped));
    EXPECT_EQ(clip.seek(3, 0), 3);
    EXPECT_EQ(clip.currentPicture().size(), QSize(96, 64));
    EXPECT_FALSE(CThumbnail::isBlack(clip.currentPicture()));
    // Entries past the index's end cannot be read: the search steps back.
    EXPECT_EQ(clip.seek(7, 0), 4);
    // An entry that points past the essence file shows nothing.
    frames[2].first = quint64(QFileInfo(mov).size()) - 10;
    ASSERT_TRUE(writeLongIndex(mov + ".vid.idx", frames));
    EXPECT_EQ(clip.seek(2, 0), -1);
    EXPECT_EQ(clip.seek(1, 1), 1);
    // An entry larger than any frame is not read, even inside a large file.
    ASSERT_TRUE(QFile::resize(mov, qint64(200) << 20));
    frames[3] = qMakePair(quint64(frames[3].first), quint32(100u << 20));
    ASSERT_TRUE(writeLongIndex(mov + ".vid.idx", frames));
    EXPECT_EQ(clip.seek(3, 0), -1);
}

// A device frame of JPEG 2000 data: the header and the unit's data blocks.
QByteArray deviceJp2kFrame(const std::vector<uint8_t> &blocks, uint64_t secondPart)
{
    QByteArray f(512, '\0');
    qToBigEndian<quint32>(512, f.data() + 32);
    qToBigEndian<quint32>(quint32(blocks.size() - secondPart), f.data() + 38);
    qToBigEndian<quint16>(secondPart ? 1 : 0, f.data() + 20);
    qToBigEndian<quint32>(quint32(secondPart), f.data() + 44);
    return f + QByteArray(reinterpret_cast<const char *>(blocks.data()), int(blocks.size()));
}

// JPEG 2000 frames of a unit: the codestreams are taken out of the unit's
// blocks, joined into a JP2 file (saved when asked) and shown; an
// interlaced field is shown at the standard's full height.
TEST(QMyMovie, Z4UnitJpeg2000Frames)
{
    tavrel::sim::Z4DataSim sim;
    ASSERT_TRUE(sim.start());
    QTemporaryDir dir;
    myjp2k driver(2, nullptr, nullptr);

    // PAL: one field of 288 lines, a single Y'CbCr codestream.
    jp2ktest::EncodeOptions o;
    o.width = 720;
    o.height = 288;
    o.rate = 20.0f;
    const std::vector<uint8_t> sd = jp2ktest::encode(o);
    ASSERT_FALSE(sd.empty());
    std::vector<uint8_t> blocks(kJp2kBufferSize);
    uint64_t length = 0;
    ASSERT_EQ(driver.buildZ4Frame(sd.data(), sd.size(), nullptr, 0, 1, 0, 288, 0, 0, blocks.data(), &length), 0);
    blocks.resize(length);
    sim.setPicture(deviceJp2kFrame(blocks, 0));
    {
        QMyMovie movie;
        movie.setDeviceJp2k(true, 0);
        movie.setLastFrame(100);
        ASSERT_EQ(movie.openRemote(nullptr, "CLIP", "127.0.0.1", 8, 0, 1, 0, sim.port()), int(QMyMovie::GMStopped));
        const QString jp2 = dir.filePath("frame.jp2");
        EXPECT_EQ(movie.seek(5, 0, jp2), 5);
        saveShot(movie.currentPicture(), "unit_jp2k_sd");
        EXPECT_EQ(movie.currentPicture().size(), QSize(720, 576));
        EXPECT_FALSE(CThumbnail::isBlack(movie.currentPicture()));
        // The saved file: signature box first, then the codestream to its
        // end-of-codestream marker.
        const QByteArray saved = tavrel::test::readAll(jp2);
        ASSERT_GT(saved.size(), 100);
        EXPECT_EQ(saved.left(12), QByteArray::fromHex("0000000C6A5020200D0A870A"));
        EXPECT_EQ(saved.right(2), QByteArray::fromHex("FFD9"));
        EXPECT_TRUE(saved.contains("jp2c"));
        // A file that cannot be written: nothing shown.
        EXPECT_EQ(movie.seek(5, 0, dir.filePath("missing/frame.jp2")), -1);
        // Without an output path nothing is written.
        EXPECT_EQ(movie.seek(6, 1), 6);
    }

    // 720 50i: fields of 360 lines carry Y and CbCr codestreams; a frame
    // with both fields says so in its count, and the first field is shown.
    o.width = 1280;
    o.height = 360;
    const std::vector<uint8_t> f1 = jp2ktest::encode(o);
    o.seed = 7;
    const std::vector<uint8_t> f2 = jp2ktest::encode(o);
    ASSERT_FALSE(f1.empty() || f2.empty());
    blocks.assign(kJp2kBufferSize, 0);
    const int64_t second =
        driver.buildZ4Frame(f1.data(), f1.size(), f2.data(), f2.size(), 1, 0, 360, 0, 0, blocks.data(), &length);
    ASSERT_GT(second, 0);
    blocks.resize(length);
    sim.setPicture(deviceJp2kFrame(blocks, uint64_t(second)));
    QMyMovie hd;
    hd.setDeviceJp2k(true, 0);
    hd.setLastFrame(100);
    ASSERT_EQ(hd.openRemote(nullptr, "CLIP", "127.0.0.1", 8, 27, 1, 0, sim.port()), int(QMyMovie::GMStopped));
    EXPECT_EQ(hd.seek(40, 0), 40);
    saveShot(hd.currentPicture(), "unit_jp2k_hd_fields");
    EXPECT_EQ(hd.currentPicture().size(), QSize(1280, 720));
    EXPECT_FALSE(CThumbnail::isBlack(hd.currentPicture()));
    // A second part that would reach past the bytes received.
    QByteArray bad = deviceJp2kFrame(blocks, uint64_t(second));
    qToBigEndian<quint32>(quint32(second) + 512, bad.data() + 44);
    sim.setPicture(bad);
    EXPECT_EQ(hd.seek(40, 0), -1);
    // Blocks that hold no codestream.
    sim.setPicture(deviceJp2kFrame(std::vector<uint8_t>(4096, 0x5A), 0));
    EXPECT_EQ(hd.seek(40, 0), -1);
}

// A unit whose frame format says so stores the raw code-block output of its
// hardware coder; the join takes the streams as such.
TEST(QMyMovie, Z4UnitRawCodeBlockFrames)
{
    tavrel::sim::Z4DataSim sim;
    ASSERT_TRUE(sim.start());
    jp2ktest::EncodeOptions o;
    o.width = 1280;
    o.height = 720;
    o.rate = 20.0f;
    const std::vector<uint8_t> cs = jp2ktest::encode(o);
    const std::vector<uint8_t> y = jp2ktest::rawFrameFrom(cs, jp2k_HD_Y);
    const std::vector<uint8_t> cbcr = jp2ktest::rawFrameFrom(cs, jp2k_HD_CbCr, true);
    ASSERT_FALSE(y.empty() || cbcr.empty());
    const uint8_t *streams[4] = {y.data(), cbcr.data(), nullptr, nullptr};
    const uint64_t lengths[4] = {y.size(), cbcr.size(), 0, 0};
    std::vector<uint8_t> blocks(kJp2kBufferSize);
    uint64_t length = 0;
    ASSERT_EQ(myjp2k::writeZ4Blocks(streams, lengths, false, 1, blocks.data(), &length, blocks.size()), 0);
    blocks.resize(length);
    sim.setPicture(deviceJp2kFrame(blocks, 0));
    QMyMovie movie;
    movie.setDeviceJp2k(true, 1);
    movie.setLastFrame(100);
    ASSERT_EQ(movie.openRemote(nullptr, "CLIP", "127.0.0.1", 8, 21, 1, 0, sim.port()), int(QMyMovie::GMStopped));
    EXPECT_EQ(movie.seek(3, 0), 3);
    saveShot(movie.currentPicture(), "unit_jp2k_raw");
    EXPECT_EQ(movie.currentPicture().size(), QSize(1280, 720));
    EXPECT_FALSE(CThumbnail::isBlack(movie.currentPicture()));
}

// An 8-bit frame of a progressive standard: the last frame's worth of the
// data is shown, each line once.
TEST(QMyMovie, Z4UnitProgressiveFrameUsesTheLastFrameOfData)
{
    tavrel::sim::Z4DataSim sim;
    ASSERT_TRUE(sim.start());
    const int width = 720, height = 576; // 576 25p
    QByteArray picture;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            picture.append(y < height / 2 ? QByteArray("\x80\x10\x80\x10", 4) : QByteArray("\x80\xEB\x80\xEB", 4));
    // Leading bytes that are not part of the picture.
    sim.setPicture(deviceFrame(QByteArray(1440 * 3, '\xEB') + picture));
    QMyMovie movie;
    movie.setLastFrame(10);
    ASSERT_EQ(movie.openRemote(nullptr, "CLIP", "127.0.0.1", 8, 16, 1, 0, sim.port()), int(QMyMovie::GMStopped));
    EXPECT_EQ(movie.seek(2, 0), 2);
    const QImage pic = movie.currentPicture();
    ASSERT_EQ(pic.size(), QSize(width, height));
    EXPECT_LT(qGray(pic.pixel(10, 0)), 40);
    EXPECT_LT(qGray(pic.pixel(10, height / 2 - 1)), 40);
    EXPECT_GT(qGray(pic.pixel(10, height / 2)), 200);
    EXPECT_GT(qGray(pic.pixel(10, height - 1)), 200);
}

// Cueing a unit through its control link before the picture is fetched:
// the target position is the frame times the unit's positions per frame,
// tried up to three times until the unit reports it.
class Z4Cue : public testing::Test {
protected:
    void SetUp() override
    {
        initPorts();
        ASSERT_TRUE(unit.startUdp());
        link = openLinkByAddress(QStringLiteral("127.0.0.1"), unit.port());
        ASSERT_NE(link, nullptr);
        link->port->replyTimeout = 1000;
        ASSERT_TRUE(data.start());
        QByteArray picture;
        for (int i = 0; i < 1920 / 2 * 540; ++i)
            picture.append("\x80\xEB\x80\xEB", 4);
        data.setPicture(deviceFrame(picture));
        unit.state().status[2] = 0x01; // cue complete
    }
    void TearDown() override
    {
        closeAllLinks();
        closeAllPorts();
        unit.stop();
    }
    // Go-to-frame commands the unit received, as their targets.
    std::vector<quint32> gotos() const
    {
        std::vector<quint32> out;
        for (const QByteArray &f : unit.received())
            if (f.size() >= 6 && uint8_t(f[0]) == 0x24 && uint8_t(f[1]) == 0x9D)
                out.push_back(qFromBigEndian<quint32>(f.constData() + 2));
        return out;
    }
    tavrel::sim::UnitSim unit;
    tavrel::sim::Z4DataSim data;
    DeviceLink *link = nullptr;
};

TEST_F(Z4Cue, OneGoToWhenTheUnitReachesTheTarget)
{
    unit.state().position = 20;
    QMyMovie movie;
    movie.setLastFrame(100);
    ASSERT_EQ(movie.openRemote(link, "CLIP", "127.0.0.1", 8, 2, 2, 0, data.port()), int(QMyMovie::GMStopped));
    EXPECT_TRUE(gotos().empty()) << "opening fetches no picture";
    EXPECT_EQ(movie.seek(10, 0), 10);
    EXPECT_EQ(gotos(), std::vector<quint32>{20});
    EXPECT_GT(qGray(movie.currentPicture().pixel(100, 100)), 200);
}

TEST_F(Z4Cue, ThreeTriesThenThePictureAnyway)
{
    unit.state().position = 7; // never where it was sent
    unit.state().gotoMoves = false;
    QMyMovie movie;
    movie.setLastFrame(100);
    ASSERT_EQ(movie.openRemote(link, "CLIP", "127.0.0.1", 8, 2, 3, 0, data.port()), int(QMyMovie::GMStopped));
    EXPECT_EQ(movie.seek(4, 1), 4);
    EXPECT_EQ(gotos(), (std::vector<quint32>{12, 12, 12}));
    EXPECT_EQ(movie.currentPicture().size(), QSize(1920, 1080));
}

} // namespace

} // namespace qmymovie_test_unit
