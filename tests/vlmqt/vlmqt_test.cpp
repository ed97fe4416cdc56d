// libVlmQt.so loaded as the programs load it (by absolute path, every export
// looked up by name), over small movies that the ffmpeg command makes here.
// Pictures and sound are checked against what ffmpeg itself decodes.

#include "decodercount.h"
#include "movieedits.h"
#include "testutil.h"
#include "vlmqtapi.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vlmqt_test_unit {

namespace {

using tavrel::test::runFfmpeg;

QString libraryPath()
{
    return QStringLiteral(TAVREL_BIN_DIR "/libVlmQt.so");
}

// Every export, resolved by name from the loaded library.
struct Api {
    QLibrary lib{libraryPath()};
    QtInitFn init = nullptr;
    QtCreateFn create = nullptr;
    QtLoadFn load = nullptr;
    QtGetNbTracksFn nbTracks = nullptr;
    QtGetTrackInfoFn trackInfo = nullptr;
    QtGetDimsFn dims = nullptr;
    QtTryToRenderVideoFn renderVideo = nullptr;
    QtGetRenderedFrameFormatFn frameFormat = nullptr;
    QtGetVideoFrameCountFn frameCount = nullptr;
    QtGetVideoFrameCurrentFn frameCurrent = nullptr;
    QtReadVideoFrameFn readVideo = nullptr;
    QtTryToRenderAudioFn renderAudio = nullptr;
    QtReadAudioFrameFn readAudio = nullptr;
    QtGetLastErrorFn lastError = nullptr;
    QtCloseFn close = nullptr;
    QtDeleteFn del = nullptr;
    QtTerminateFn terminate = nullptr;

    template <typename Fn>
    void get(Fn &fn, const char *name)
    {
        fn = reinterpret_cast<Fn>(lib.resolve(name));
    }

    bool resolveAll()
    {
        if (!lib.load())
            return false;
        get(init, "QT_init");
        get(create, "QT_create");
        get(load, "QT_load");
        get(nbTracks, "QT_get_nb_tracks");
        get(trackInfo, "QT_getTrackInfo");
        get(dims, "QT_getDims");
        get(renderVideo, "QT_try_to_render_video");
        get(frameFormat, "QT_getRenderedFrameFormat");
        get(frameCount, "QT_getVideoFrameCount");
        get(frameCurrent, "QT_getVideoFrameCurrent");
        get(readVideo, "QT_read_video_frame");
        get(renderAudio, "QT_try_to_render_audio");
        get(readAudio, "QT_read_audio_frame");
        get(lastError, "QT_getLastError");
        get(close, "QT_close");
        get(del, "QT_delete");
        get(terminate, "QT_terminate");
        return init && create && load && nbTracks && trackInfo && dims && renderVideo && frameFormat && frameCount
            && frameCurrent && readVideo && renderAudio && readAudio && lastError && close && del && terminate;
    }
};

Api &api()
{
    static Api *a = [] {
        auto *p = new Api;
        p->resolveAll();
        return p;
    }();
    return *a;
}

// One small movie made by ffmpeg, with what the library must say of it.
struct Movie {
    const char *name;
    QStringList args;  // ffmpeg arguments before the output path
    QString video;     // description of the picture track; empty: see videoSuffix
    QString videoSuffix;
    QString measured;
    QString nominal;
    int rateNum;
    int rateDen;
    int codecId;
    int frames;
    int interlaced;
    int topFieldFirst;
    QString audio;  // description of the sound track
    int channels;
    QString extra;  // description of a further track, if any
};

QStringList stereo48k(int samples)
{
    return {"-f", "lavfi", "-i",
        QStringLiteral("aevalsrc=0.5*sin(440*2*PI*t)|0.25*sin(660*2*PI*t):s=48000:d=%1").arg(samples / 48000.0 + 0.01),
        "-af", QStringLiteral("atrim=end_sample=%1").arg(samples)};
}

const std::vector<Movie> &movies()
{
    static const std::vector<Movie> list = {
        {"prores_4795",
            QStringList{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=48000/1001:duration=0.104"} + stereo48k(10000)
                + QStringList{"-c:v", "prores_ks", "-metadata:s:v:0", "encoder=Apple ProRes 4444", "-c:a",
                    "pcm_s16be"},
            "Video: Apple ProRes 4444 64x48 PAR 1:1 47.95 fps", {}, "47.95", "47.95", 48000, 1001, 152, 5, 0, 1,
            "Audio: 2 channels, codec 'twos', 48000 Hz, 16 bits", 2, {}},
        {"h264_25",
            {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.24", "-f", "lavfi", "-i",
                "aevalsrc=0.1*sin(100*2*PI*t)|0.2*sin(200*2*PI*t)|0.3*sin(300*2*PI*t)|0.4*sin(400*2*PI*t)|"
                "0.5*sin(500*2*PI*t)|0.6*sin(600*2*PI*t):s=44100:c=5.1:d=0.2",
                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"},
            {}, " 64x48 PAR 1:1 25.00 fps", "25.00", "25.00", 25, 1, 28, 6, 0, 1,
            "Audio: 6 channels, codec 'sowt', 44100 Hz, 16 bits", 6, {}},
        {"dv_pal_bff",
            {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=0.08", "-vf", "setfield=bff", "-c:v",
                "dvvideo", "-pix_fmt", "yuv420p", "-field_order", "bb", "-metadata:s:v:0",
                "encoder=DV/DVCPRO - PAL"},
            "Video: DV/DVCPRO - PAL 720x576 PAR 1:1 25.00 fps", {}, "25.00", "25.00", 25, 1, 25, 2, 1, 0, {}, 0,
            {}},
        {"v210_48_tff",
            {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=48:duration=0.083", "-c:v", "v210", "-field_order", "tt",
                "-metadata:s:v:0", "encoder=Uncompressed 10-bit 4:2:2", "-timecode", "01:00:00:00"},
            "Video: Uncompressed 10-bit 4:2:2 64x48 PAR 1:1 48 fps (48.00xxx fps)", {}, "48.00", "48", 48, 1, 0, 4,
            1, 1, {}, 0, "Data: Timecode track."},
    };
    return list;
}

// The movies are made once per test program, each when first asked for.
QString moviePath(const Movie &m)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(m.name) + ".mov");
    if (!QFile::exists(path)) {
        QString error;
        if (!runFfmpeg(m.args + QStringList{path}, nullptr, &error))
            ADD_FAILURE() << m.name << ": " << error.toStdString();
    }
    return path;
}

class VlmQtFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(api().resolveAll()) << api().lib.errorString().toStdString();
        ASSERT_EQ(api().init(), 1);
        m_handle = api().create();
        ASSERT_NE(m_handle, nullptr);
    }
    void TearDown() override { EXPECT_EQ(api().del(m_handle), 1); }

    static QString path(const Movie &m) { return moviePath(m); }

    void loadOrFail(const Movie &m)
    {
        ASSERT_EQ(api().load(m_handle, path(m)), 1) << api().lastError(m_handle).toStdString();
    }

    // Every frame of the movie as the library renders them.
    std::vector<QByteArray> renderAll(int64_t *frameBytes)
    {
        std::vector<QByteArray> frames;
        int w = 0;
        int h = 0;
        api().dims(m_handle, &w, &h);
        const int64_t capacity = int64_t(w) * h * 8 + kQtTrailerSize;
        QByteArray buffer(capacity, '\0');
        for (;;) {
            auto *dst = reinterpret_cast<uint8_t *>(buffer.data());
            int64_t size = 0;
            const int r = api().readVideo(m_handle, &dst, &size, capacity);
            if (r != 1) {
                EXPECT_EQ(r, -2) << api().lastError(m_handle).toStdString();
                break;
            }
            EXPECT_EQ(dst, reinterpret_cast<uint8_t *>(buffer.data()));
            *frameBytes = size;
            frames.push_back(buffer.left(size));
        }
        return frames;
    }

    void *m_handle = nullptr;
};

class VlmQtMovies : public VlmQtFixture, public ::testing::WithParamInterface<Movie>
{
};

TEST_P(VlmQtMovies, DescribesItsTracks)
{
    const Movie &m = GetParam();
    loadOrFail(m);
    const int expectedTracks = 1 + (m.audio.isEmpty() ? 0 : 1) + (m.extra.isEmpty() ? 0 : 1);
    ASSERT_EQ(api().nbTracks(m_handle), expectedTracks);

    QtTrackInfo v;
    ASSERT_EQ(api().trackInfo(m_handle, 0, &v), 1);
    EXPECT_EQ(v.trackKind, 0);
    if (!m.video.isEmpty())
        EXPECT_EQ(v.description, m.video);
    else
        EXPECT_TRUE(v.description.startsWith("Video: ") && v.description.endsWith(m.videoSuffix))
            << v.description.toStdString();
    EXPECT_EQ(v.measuredRateText, m.measured);
    EXPECT_EQ(v.nominalRateText, m.nominal);
    EXPECT_EQ(v.rateNum, m.rateNum);
    EXPECT_EQ(v.rateDen, m.rateDen);
    EXPECT_EQ(v.codecId, m.codecId);
    EXPECT_EQ(v.interlaced, m.interlaced);
    EXPECT_EQ(v.topFieldFirst, m.topFieldFirst);
    EXPECT_EQ(v.enabled, 1);
    EXPECT_EQ(v.width, 64 + (m.codecId == 25 ? 656 : 0));

    int w = -1;
    int h = -1;
    EXPECT_EQ(api().dims(m_handle, &w, &h), 1);
    EXPECT_EQ(w, v.width);
    EXPECT_EQ(h, v.height);

    int index = 1;
    if (!m.audio.isEmpty()) {
        QtTrackInfo a;
        ASSERT_EQ(api().trackInfo(m_handle, index++, &a), 1);
        EXPECT_EQ(a.trackKind, 1);
        EXPECT_EQ(a.description, m.audio);
        EXPECT_EQ(a.channels, m.channels);
        EXPECT_EQ(a.bitsPerSample, 16);
        EXPECT_EQ(a.topFieldFirst, 1);
    }
    if (!m.extra.isEmpty()) {
        QtTrackInfo d;
        ASSERT_EQ(api().trackInfo(m_handle, index++, &d), 1);
        EXPECT_EQ(d.trackKind, 2);
        EXPECT_EQ(d.description, m.extra);
    }

    // One past the end: refused, the caller's record untouched.
    QtTrackInfo untouched;
    untouched.description = "mine";
    untouched.codecId = 77;
    EXPECT_EQ(api().trackInfo(m_handle, index, &untouched), -1);
    EXPECT_EQ(api().trackInfo(m_handle, -1, &untouched), -1);
    EXPECT_EQ(untouched.description, "mine");
    EXPECT_EQ(untouched.codecId, 77);
}

// Frames in both layouts equal ffmpeg's own decode of the movie (field by
// field for an interlaced one), and carry the trailer.
TEST_P(VlmQtMovies, RendersWhatFfmpegDecodes)
{
    const Movie &m = GetParam();
    for (const bool bgra : {false, true}) {
        SCOPED_TRACE(bgra ? "BGRA" : "b64a");
        loadOrFail(m);
        EXPECT_EQ(api().frameCount(m_handle), 0);
        ASSERT_EQ(api().renderVideo(m_handle, bgra), 1) << api().lastError(m_handle).toStdString();
        EXPECT_EQ(api().frameFormat(m_handle), bgra ? 0 : 1);
        EXPECT_EQ(api().frameCount(m_handle), m.frames);

        int64_t frameBytes = 0;
        const std::vector<QByteArray> frames = renderAll(&frameBytes);
        ASSERT_EQ(int(frames.size()), m.frames);
        EXPECT_EQ(api().frameCurrent(m_handle), m.frames);
        int w = 0;
        int h = 0;
        api().dims(m_handle, &w, &h);
        const int64_t pixelBytes = int64_t(w) * h * (bgra ? 4 : 8);
        ASSERT_EQ(frameBytes, pixelBytes + kQtTrailerSize);

        QByteArray reference;
        QString error;
        // An interlaced movie's fields are two moments: FFmpeg's scale filter
        // converts them one by one in its interlaced mode.
        const QString format = QLatin1String(bgra ? "bgra" : "rgba64be");
        QStringList args {"-i", path(m), "-map", "0:v:0", "-fps_mode", "passthrough"};
        if (m.interlaced)
            args << "-vf" << QStringLiteral("scale=interl=1:flags=bicubic,format=%1").arg(format);
        args << "-f" << "rawvideo" << "-pix_fmt" << format << "-";
        ASSERT_TRUE(runFfmpeg(args, &reference, &error)) << error.toStdString();
        ASSERT_EQ(reference.size(), pixelBytes * m.frames);
        for (int f = 0; f < m.frames; ++f) {
            QByteArray expected = reference.mid(f * pixelBytes, pixelBytes);
            if (!bgra) {
                // ffmpeg gives R G B A; b64a is A R G B, 16-bit big-endian each.
                char *px = expected.data();
                for (qsizetype p = 0; p < expected.size(); p += 8) {
                    char argb[8] = {px[p + 6], px[p + 7], px[p], px[p + 1], px[p + 2], px[p + 3], px[p + 4],
                        px[p + 5]};
                    std::memcpy(px + p, argb, 8);
                }
            }
            const QByteArray &got = frames[size_t(f)];
            EXPECT_TRUE(got.left(pixelBytes) == expected)
                << "frame " << f << ": " << tavrel::test::firstDifference(expected, got.left(pixelBytes)).toStdString();
            EXPECT_EQ(uint8_t(got[qsizetype(pixelBytes + 0)]), bgra ? 0 : 1);
            EXPECT_EQ(uint8_t(got[qsizetype(pixelBytes + 1)]), m.interlaced);
            // The field order: 0 when the bottom field comes first in time.
            EXPECT_EQ(uint8_t(got[qsizetype(pixelBytes + 2)]), m.topFieldFirst);
        }

        // Past the end: no more frames, no error, and so it stays.
        uint8_t *dst = reinterpret_cast<uint8_t *>(const_cast<char *>(frames[0].data()));
        int64_t size = 0;
        EXPECT_EQ(api().readVideo(m_handle, &dst, &size, frames[0].size()), -2);
        EXPECT_TRUE(api().lastError(m_handle).isEmpty());
        EXPECT_EQ(api().readVideo(m_handle, &dst, &size, frames[0].size()), -2);
        api().close(m_handle);
    }
}

void PrintTo(const Movie &m, std::ostream *os)
{
    *os << m.name;
}

std::string movieName(const ::testing::TestParamInfo<Movie> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Movies, VlmQtMovies, ::testing::ValuesIn(movies()), movieName);

// Movies whose picture track is not the only one, or whose pixels are not
// square, as masters come: the movie is as large as the track whose pictures
// are rendered (the first enabled one), and that track's record carries the
// pixel aspect the movie declares.
struct PictureTrackCase {
    const char *name;
    QStringList args;    // ffmpeg arguments before the output path
    int wideHeader;      // > 0: the track header's width patched to this
    int renderedTrack;   // index of the track whose pictures come out
    int width, height;   // of that track
    int parNum, parDen;
    int frames;
};

const std::vector<PictureTrackCase> &pictureTrackCases()
{
    const QStringList big {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.24"};
    const QStringList small {"-f", "lavfi", "-i", "testsrc2=size=32x16:rate=25:duration=0.24"};
    const QStringList x264 {"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    static const std::vector<PictureTrackCase> list = {
        {"small_track_after", big + small + QStringList{"-map", "0", "-map", "1"} + x264, 0, 0, 64, 48, 1, 1, 6},
        {"small_track_before",
            small + big
                + QStringList{"-map", "0", "-map", "1", "-disposition:v:0", "0", "-disposition:v:1", "default"}
                + x264,
            0, 1, 64, 48, 1, 1, 6},
        {"pasp_4_3", big + QStringList{"-vf", "scale=48:48,setsar=4/3"} + x264, 0, 0, 48, 48, 4, 3, 6},
        {"pasp_4_3_wide_header", big + QStringList{"-vf", "scale=48:48,setsar=4/3"} + x264, 64, 0, 48, 48, 4, 3, 6},
        {"pasp_3_2", big + QStringList{"-vf", "scale=32:48,setsar=3/2"} + x264, 0, 0, 32, 48, 3, 2, 6},
    };
    return list;
}

void PrintTo(const PictureTrackCase &c, std::ostream *os)
{
    *os << c.name;
}

class VlmQtPictureTracks : public VlmQtFixture, public ::testing::WithParamInterface<PictureTrackCase>
{
};

TEST_P(VlmQtPictureTracks, TheRenderedTrackGivesSizeAspectAndPictures)
{
    const PictureTrackCase &c = GetParam();
    QTemporaryDir dir;
    const QString movie = dir.filePath("movie.mov");
    QString error;
    ASSERT_TRUE(runFfmpeg(c.args + QStringList{movie}, nullptr, &error)) << error.toStdString();
    if (c.wideHeader > 0)
        ASSERT_TRUE(tavrel::test::widenMovieTrackHeader(movie, c.width, c.wideHeader));
    ASSERT_EQ(api().load(m_handle, movie), 1) << api().lastError(m_handle).toStdString();

    int w = -1;
    int h = -1;
    ASSERT_EQ(api().dims(m_handle, &w, &h), 1);
    EXPECT_EQ(QStringLiteral("%1x%2").arg(w).arg(h).toStdString(),
        QStringLiteral("%1x%2").arg(c.width).arg(c.height).toStdString());
    QtTrackInfo v;
    ASSERT_EQ(api().trackInfo(m_handle, c.renderedTrack, &v), 1);
    EXPECT_EQ(v.trackKind, 0);
    EXPECT_EQ(v.enabled, 1);
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    EXPECT_EQ(QStringLiteral("%1:%2").arg(v.parNum).arg(v.parDen).toStdString(),
        QStringLiteral("%1:%2").arg(c.parNum).arg(c.parDen).toStdString());
    const QString size = QStringLiteral(" %1x%2 PAR %3:%4 ").arg(c.width).arg(c.height).arg(c.parNum).arg(c.parDen);
    EXPECT_TRUE(v.description.contains(size)) << v.description.toStdString();

    // The pictures are the rendered track's, whole, at its own size.
    ASSERT_EQ(api().renderVideo(m_handle, true), 1) << api().lastError(m_handle).toStdString();
    EXPECT_EQ(api().frameCount(m_handle), c.frames);
    int64_t frameBytes = 0;
    const std::vector<QByteArray> frames = renderAll(&frameBytes);
    ASSERT_EQ(int(frames.size()), c.frames);
    const int64_t pixelBytes = int64_t(c.width) * c.height * 4;
    ASSERT_EQ(frameBytes, pixelBytes + kQtTrailerSize);
    QByteArray reference;
    ASSERT_TRUE(runFfmpeg({"-i", movie, "-map", QStringLiteral("0:%1").arg(c.renderedTrack), "-fps_mode",
                              "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
        &reference, &error))
        << error.toStdString();
    ASSERT_EQ(reference.size(), pixelBytes * c.frames);
    for (int f = 0; f < c.frames; ++f)
        EXPECT_TRUE(frames[size_t(f)].left(pixelBytes) == reference.mid(f * pixelBytes, pixelBytes))
            << "frame " << f;
}

INSTANTIATE_TEST_SUITE_P(Masters, VlmQtPictureTracks, ::testing::ValuesIn(pictureTrackCases()),
    [](const ::testing::TestParamInfo<PictureTrackCase> &info) { return std::string(info.param.name); });

// Sound of a movie, as ffmpeg decodes it to big-endian 16-bit PCM.
QByteArray ffmpegSound(const QString &path, int rate)
{
    QByteArray out;
    QString error;
    EXPECT_TRUE(runFfmpeg({"-i", path, "-map", "0:a:0", "-ar", QString::number(rate), "-f", "s16be", "-"}, &out,
        &error))
        << error.toStdString();
    return out;
}

class VlmQtSound : public VlmQtFixture
{
};

// Blocks of at most 4096 sample frames until the movie's length at the asked
// rate is reached, then -2.
QByteArray readBlocks(void *handle, std::vector<int64_t> *sizes)
{
    QByteArray all;
    for (int guard = 0; guard < 100; ++guard) {
        uint8_t *block = reinterpret_cast<uint8_t *>(1);
        int64_t size = -1;
        const int r = api().readAudio(handle, &block, &size);
        if (r == -2)
            break;
        EXPECT_EQ(r, 1) << api().lastError(handle).toStdString();
        if (r != 1) {
            EXPECT_EQ(block, nullptr);
            break;
        }
        sizes->push_back(size);
        all.append(reinterpret_cast<const char *>(block), qsizetype(size));
        std::free(block);
    }
    return all;
}

TEST_F(VlmQtSound, StereoComesInBlocksOfTheMoviesLength)
{
    const Movie &m = movies()[0];
    loadOrFail(m);
    ASSERT_EQ(api().renderAudio(m_handle, 48000.0), 1) << api().lastError(m_handle).toStdString();
    std::vector<int64_t> sizes;
    const QByteArray all = readBlocks(m_handle, &sizes);
    EXPECT_EQ(sizes, (std::vector<int64_t>{4096 * 4, 4096 * 4, 1808 * 4}));
    const QByteArray expected = ffmpegSound(path(m), 48000);
    EXPECT_TRUE(all == expected) << tavrel::test::firstDifference(expected, all).toStdString();

    uint8_t *block = nullptr;
    int64_t size = 0;
    EXPECT_EQ(api().readAudio(m_handle, &block, &size), -2);
    EXPECT_EQ(block, nullptr);

    // One extraction per loaded movie; a new load after close starts another.
    EXPECT_EQ(api().renderAudio(m_handle, 48000.0), -1);
    EXPECT_EQ(api().lastError(m_handle), "Error: m_AudioExtractionSession should be NULL.");
    api().close(m_handle);
    loadOrFail(m);
    EXPECT_EQ(api().renderAudio(m_handle, 48000.0), 1);
}

TEST_F(VlmQtSound, SixChannelsResampledStayDiscrete)
{
    const Movie &m = movies()[1];
    loadOrFail(m);
    ASSERT_EQ(api().renderAudio(m_handle, 48000.0), 1) << api().lastError(m_handle).toStdString();
    std::vector<int64_t> sizes;
    const QByteArray all = readBlocks(m_handle, &sizes);
    // 0.2 s at 48000 Hz: 9600 sample frames of 6 channels.
    EXPECT_EQ(sizes, (std::vector<int64_t>{4096 * 12, 4096 * 12, 1408 * 12}));
    const QByteArray expected = ffmpegSound(path(m), 48000);
    EXPECT_TRUE(all == expected.left(all.size())) << tavrel::test::firstDifference(expected, all).toStdString();
}

TEST_F(VlmQtSound, StartsAtTheLastFrameRead)
{
    const Movie &m = movies()[0];
    loadOrFail(m);
    ASSERT_EQ(api().renderVideo(m_handle, true), 1);
    QByteArray buffer(64 * 48 * 4 + kQtTrailerSize, '\0');
    for (int i = 0; i < 3; ++i) {
        auto *dst = reinterpret_cast<uint8_t *>(buffer.data());
        int64_t size = 0;
        ASSERT_EQ(api().readVideo(m_handle, &dst, &size, buffer.size()), 1);
    }
    ASSERT_EQ(api().renderAudio(m_handle, 48000.0), 1) << api().lastError(m_handle).toStdString();
    std::vector<int64_t> sizes;
    const QByteArray all = readBlocks(m_handle, &sizes);
    // Frame 2 is shown at 2002/48000 s; the sound from there to its end.
    const int64_t start = 2 * 1001;
    EXPECT_EQ(sizes, (std::vector<int64_t>{4096 * 4, (10000 - start - 4096) * 4}));
    const QByteArray expected = ffmpegSound(path(m), 48000).mid(start * 4);
    EXPECT_TRUE(all == expected) << tavrel::test::firstDifference(expected, all).toStdString();
}

TEST_F(VlmQtSound, RefusesWhatCannotBeSetUp)
{
    // A movie without sound has nothing to extract.
    loadOrFail(movies()[2]);
    EXPECT_EQ(api().renderAudio(m_handle, 48000.0), -1);
    EXPECT_EQ(api().lastError(m_handle), "Error: MovieAudioExtractionBegin failed.");
    api().close(m_handle);
    // No movie at all.
    EXPECT_EQ(api().renderAudio(m_handle, 48000.0), -1);
    EXPECT_EQ(api().lastError(m_handle), "Error: Movie NULL.");
    // A rate no sound can have; the extraction stays open until close.
    loadOrFail(movies()[0]);
    EXPECT_EQ(api().renderAudio(m_handle, 0.0), -1);
    EXPECT_EQ(api().lastError(m_handle), "Error: MovieAudioExtractionSetProperty failed.");
    EXPECT_EQ(api().renderAudio(m_handle, 48000.0), -1);
    EXPECT_EQ(api().lastError(m_handle), "Error: m_AudioExtractionSession should be NULL.");
}

// Sound edits as an editor saves them: the track starts 0.1 s late, plays
// 0.1 s from 0.2 s into its media, pauses 0.05 s, then goes back to play
// 0.15 s from the media's start. The library gives that timeline sample for
// sample: silence for the empty edits, each part of the media where its
// edit puts it, and the track's whole length.
TEST_F(VlmQtSound, EditsLayTheSoundOnTheMoviesTimeline)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("edited.mov");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.4", "-f", "lavfi", "-i",
        "aevalsrc=0.5*sin(2*PI*t*(200+4000*t)):s=48000:d=0.4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
        "pcm_s16le", path}));
    // Mono: two bytes a sample frame.
    const QByteArray media = ffmpegSound(path, 48000);
    ASSERT_EQ(media.size(), 19200 * 2);
    ASSERT_TRUE(tavrel::test::rewriteMovieEdits(path, {}, {{0.1, -1}, {0.1, 0.2}, {0.05, -1}, {0.15, 0.0}}));
    ASSERT_EQ(api().load(m_handle, path), 1) << api().lastError(m_handle).toStdString();
    ASSERT_EQ(api().renderAudio(m_handle, 48000.0), 1) << api().lastError(m_handle).toStdString();
    std::vector<int64_t> sizes;
    const QByteArray all = readBlocks(m_handle, &sizes);
    const auto part = [&](double from, double seconds) {
        return media.mid(qsizetype(std::llround(from * 48000)) * 2, qsizetype(std::llround(seconds * 48000)) * 2);
    };
    const QByteArray expected
        = QByteArray(4800 * 2, '\0') + part(0.2, 0.1) + QByteArray(2400 * 2, '\0') + part(0.0, 0.15);
    EXPECT_TRUE(all == expected) << tavrel::test::firstDifference(expected, all).toStdString();
}

class VlmQtHandle : public VlmQtFixture
{
};

TEST_F(VlmQtHandle, ReadingBeforeRenderingFailsButGivesTheSize)
{
    loadOrFail(movies()[0]);
    QByteArray buffer(64 * 48 * 8 + kQtTrailerSize, '\0');
    auto *dst = reinterpret_cast<uint8_t *>(buffer.data());
    int64_t size = 0;
    EXPECT_EQ(api().readVideo(m_handle, &dst, &size, buffer.size()), -1);
    EXPECT_EQ(api().lastError(m_handle), "Error: Try to render video first.");
    EXPECT_EQ(size, 64 * 48 * 8);
}

TEST_F(VlmQtHandle, AFrameLargerThanTheBufferIsRefused)
{
    loadOrFail(movies()[0]);
    ASSERT_EQ(api().renderVideo(m_handle, false), 1);
    const int64_t needed = 64 * 48 * 8 + kQtTrailerSize;
    QByteArray buffer(needed, char(0xab));
    auto *dst = reinterpret_cast<uint8_t *>(buffer.data());
    int64_t size = 0;
    // The thumbnail maker's old size: four bytes a pixel.
    EXPECT_EQ(api().readVideo(m_handle, &dst, &size, 64 * 48 * 4 + kQtTrailerSize), -1);
    EXPECT_FALSE(api().lastError(m_handle).isEmpty());
    EXPECT_EQ(buffer, QByteArray(needed, char(0xab)));
    EXPECT_EQ(api().frameCurrent(m_handle), 0);
    EXPECT_EQ(api().readVideo(m_handle, &dst, &size, needed - 1), -1);
    EXPECT_EQ(buffer, QByteArray(needed, char(0xab)));
    // The right size still gets frame 0.
    EXPECT_EQ(api().readVideo(m_handle, &dst, &size, needed), 1);
    EXPECT_EQ(size, needed);
}

TEST_F(VlmQtHandle, LoadFailuresAndReloads)
{
    int w = -1;
    int h = -1;
    EXPECT_EQ(api().dims(m_handle, &w, &h), 1);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    EXPECT_EQ(api().load(m_handle, "/nonexistent/movie.mov"), -1);
    EXPECT_TRUE(api().lastError(m_handle).startsWith("Error: Failed to load mov file /nonexistent/movie.mov. Error "))
        << api().lastError(m_handle).toStdString();

    QTemporaryDir dir;
    const QString text = dir.filePath("notes.mov");
    ASSERT_TRUE(tavrel::test::writeAll(text, QByteArray("just some text, not a movie\n").repeated(50)));
    EXPECT_EQ(api().load(m_handle, text), -1);
    EXPECT_FALSE(api().lastError(m_handle).isEmpty());

    // A path FFmpeg would take for another protocol is only ever a file.
    EXPECT_EQ(api().load(m_handle, "pipe:0"), -1);

    // A load while a movie is open lists that movie again; the path is not used.
    loadOrFail(movies()[3]);
    EXPECT_EQ(api().load(m_handle, "/nonexistent/other.mov"), 1);
    EXPECT_EQ(api().nbTracks(m_handle), 2);
    api().close(m_handle);
    // The track list stays until the next load.
    EXPECT_EQ(api().nbTracks(m_handle), 2);
    EXPECT_EQ(api().frameCount(m_handle), 0);
    EXPECT_EQ(api().load(m_handle, "/nonexistent/other.mov"), -1);
    EXPECT_EQ(api().nbTracks(m_handle), 0);
}

// A QuickTime movie whose frames have 64,800 tiles of 8 x 4 (opj_compress
// -t 8,4 -n 2): the load refuses it naming its tiles before any decoder of
// the process, FFmpeg's stream probe in the library among them, is handed a
// frame. The same picture as one tile loads and renders, and the decoders
// see it (the count is live).
TEST_F(VlmQtHandle, Jpeg2000MovieOfTinyTilesIsRefusedBeforeAnyDecoderSeesIt)
{
    QTemporaryDir dir;
    const QString tiles = dir.filePath("tiles.mov");
    ASSERT_TRUE(convert_test::opjMovie(dir.path(), tiles, {"-t", "8,4", "-n", "2"}));
    const long before = convert_test::jpeg2000PacketsDecoded();
    EXPECT_EQ(api().load(m_handle, tiles), -1);
    EXPECT_TRUE(api().lastError(m_handle).startsWith("Error: 2.Failed to load mov file "))
        << api().lastError(m_handle).toStdString();
    EXPECT_TRUE(api().lastError(m_handle).contains("declares 64,800 tiles")) << api().lastError(m_handle).toStdString();
    EXPECT_EQ(convert_test::jpeg2000PacketsDecoded(), before) << "a decoder was handed a frame of 64,800 tiles";

    QTemporaryDir one;
    const QString plain = one.filePath("one.mov");
    ASSERT_TRUE(convert_test::opjMovie(one.path(), plain, {}));
    const long clean = convert_test::jpeg2000PacketsDecoded();
    ASSERT_EQ(api().load(m_handle, plain), 1) << api().lastError(m_handle).toStdString();
    EXPECT_EQ(api().renderVideo(m_handle, false), 1) << api().lastError(m_handle).toStdString();
    int w = 0, h = 0;
    EXPECT_EQ(api().dims(m_handle, &w, &h), 1);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_GT(convert_test::jpeg2000PacketsDecoded(), clean);
}

TEST_F(VlmQtHandle, LongPathsLoad)
{
    QTemporaryDir dir;
    QString folder = dir.path();
    while (folder.size() < 300)
        folder += "/a_rather_long_folder_name";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + "/movie.mov";
    ASSERT_TRUE(QFile::copy(path(movies()[0]), target));
    EXPECT_EQ(api().load(m_handle, target), 1) << api().lastError(m_handle).toStdString();
}

// With a null handle every function answers its fixed value and does nothing.
TEST(VlmQtNullHandle, EveryFunctionAnswersItsFixedValue)
{
    ASSERT_TRUE(api().resolveAll()) << api().lib.errorString().toStdString();
    EXPECT_EQ(api().load(nullptr, "x.mov"), -1);
    EXPECT_EQ(api().nbTracks(nullptr), -1);
    QtTrackInfo info;
    info.description = "mine";
    EXPECT_EQ(api().trackInfo(nullptr, 0, &info), -1);
    EXPECT_EQ(info.description, "mine");
    int w = 7;
    int h = 9;
    EXPECT_EQ(api().dims(nullptr, &w, &h), -1);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
    EXPECT_EQ(api().renderVideo(nullptr, true), -1);
    EXPECT_EQ(api().frameFormat(nullptr), 0);
    EXPECT_EQ(api().frameCount(nullptr), -1);
    EXPECT_EQ(api().frameCurrent(nullptr), -1);
    uint8_t byte = 0x5a;
    uint8_t *dst = &byte;
    int64_t size = 123;
    EXPECT_EQ(api().readVideo(nullptr, &dst, &size, 1), -1);
    EXPECT_EQ(size, 123);
    EXPECT_EQ(byte, 0x5a);
    EXPECT_EQ(api().renderAudio(nullptr, 48000.0), -1);
    uint8_t *block = &byte;
    EXPECT_EQ(api().readAudio(nullptr, &block, &size), -1);
    EXPECT_EQ(block, &byte);
    EXPECT_TRUE(api().lastError(nullptr).isEmpty());
    api().close(nullptr);
    EXPECT_EQ(api().del(nullptr), 1);
    EXPECT_EQ(api().init(), 1);
    api().terminate();
}

// What the programs depend on: exactly the seventeen C names, and no library
// beyond FFmpeg, Qt Core and the C and C++ run-times.
QString runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

TEST(VlmQtLibrary, ExportsTheSeventeenCFunctions)
{
    const QSet<QString> expected = {"QT_init", "QT_create", "QT_load", "QT_get_nb_tracks", "QT_getTrackInfo",
        "QT_getDims", "QT_getVideoFrameCount", "QT_getVideoFrameCurrent", "QT_try_to_render_video",
        "QT_getRenderedFrameFormat", "QT_read_video_frame", "QT_try_to_render_audio", "QT_read_audio_frame",
        "QT_getLastError", "QT_close", "QT_delete", "QT_terminate"};
    QSet<QString> functions;
    const QString out = runTool("nm", {"-D", "--defined-only", libraryPath()});
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        ASSERT_EQ(f.size(), 3) << line.toStdString();
        if (f[1] == "T" || f[1] == "W" || f[1] == "i")
            functions.insert(f[2]);
    }
    EXPECT_EQ(functions, expected);
}

TEST(VlmQtLibrary, LinksOnlyFfmpegAndQtCore)
{
    const QString out = runTool("readelf", {"-d", libraryPath()});
    const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.*)\\]"));
    const QRegularExpression allowed(QStringLiteral(
        "^(lib(avcodec|avformat|avutil|swscale|swresample)\\.so\\.\\d+|libQt6Core\\.so\\.6|"
        "lib(c|m|stdc\\+\\+|gcc_s|pthread|dl)\\.so\\.\\d+|ld-linux.*)$"));
    int count = 0;
    bool qtCore = false;
    for (auto it = needed.globalMatch(out); it.hasNext();) {
        const QString lib = it.next().captured(1);
        ++count;
        qtCore = qtCore || lib.startsWith("libQt6Core");
        EXPECT_TRUE(allowed.match(lib).hasMatch()) << lib.toStdString();
    }
    EXPECT_GT(count, 0);
    EXPECT_TRUE(qtCore);
}

} // namespace

} // namespace vlmqt_test_unit
