// Movies read through the real libVlmQt.so, loaded as the executor loads it,
// beside the movies that FFmpeg must read itself. ffmpeg's own decode of
// each movie is the truth for pictures and sound.

#include "readerfixture.h"

#include "settings/settings.h"

#include <QSettings>
#include <memory>

namespace quicktime_test_unit {

using namespace mediafiletest;

namespace
{

// Bytes that follow the pixels in each queued picture of a rendered movie. They count towards the
// record's size, so a 64 x 48 BGRA picture arrives as 12288 + 124 bytes.
constexpr int kTrailer = 124;

// One movie to generate and what the reader should make of it. The field rendered is the expected
// value of both library flags, and it also decides how deeply pictures and sound are compared.
struct MovieCase {
    const char *name;
    QStringList video;  // ffmpeg output options of the video
    int width, height;
    int audioRate;
    const char *format; // profile format
    bool tenBits;
    bool rendered;      // pictures come from the movie library
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const MovieCase &c, std::ostream *os)
{
    *os << c.name;
}

// Gives each test its own settings store and movie directory, and a CSettings with the movie
// library loaded. Readers borrow that CSettings through a raw pointer, so it has to outlive them;
// as locals of the test body they are gone before the fixture is destroyed.
class QuickTimeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The path has to be redirected before CSettings is created, so that native user settings
        // opened from then on are looked up in the temporary directory and not in the user's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_store.path());
        m_settings = std::make_unique<CSettings>();
        m_settings->loadQuickTimeLibrary(QStringLiteral(TAVREL_BIN_DIR "/libVlmQt.so"));
        // A fatal failure here makes GoogleTest skip the test body, so no reader runs without the
        // library.
        ASSERT_TRUE(m_settings->hasQuickTime()) << m_settings->quickTimeLibrary.errorString().toStdString();
    }

    // Writes a test pattern with a different tone on each channel, 440 Hz left and 660 Hz right,
    // so swapped channels would show. At 25 frames a second 0.36 s gives 9 pictures. Returns the
    // path even when ffmpeg fails: the ASSERT macros need a void function, so the failure is
    // recorded with EXPECT and the caller goes on.
    QString makeMovie(const MovieCase &c)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".mov"));
        const QString size = QStringLiteral("%1x%2").arg(c.width).arg(c.height);
        QStringList args{"-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=25:duration=0.36").arg(size), "-f",
            "lavfi", "-i",
            QStringLiteral("aevalsrc=exprs=0.3*sin(440*2*PI*t)|0.2*sin(660*2*PI*t):s=%1:d=0.36").arg(c.audioRate)};
        // The case's options come after both inputs, so ffmpeg applies them to the output file.
        args << c.video << QStringList{"-c:a", "pcm_s16le", path};
        EXPECT_TRUE(tavrel::test::ffmpegOrFail(args));
        return path;
    }

    tavrel::test::ScopedUserProfile m_profile;
    QTemporaryDir m_store;
    QTemporaryDir m_dir;
    // Declared last and so destroyed first, while both temporary directories still exist.
    std::unique_ptr<CSettings> m_settings;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, so the TEST_P cases
// share the setup of the TEST_F tests.
class QuickTimeMovie : public QuickTimeFixture, public ::testing::WithParamInterface<MovieCase>
{
};

// Decodes the movie once with ffmpeg for the pictures and once per database type for the sound,
// then runs a fresh reader through its opening steps, drains it and compares what it queued.
TEST_P(QuickTimeMovie, PicturesAndSoundEqualFfmpegs)
{
    const MovieCase &c = GetParam();
    const QString path = makeMovie(c);
    const QByteArray pictures =
        ffmpegOut({"-i", path, "-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    const int pixelBytes = c.width * c.height * 4;
    // A remainder would mean that the reference is not made of whole pictures of the expected
    // size, and the offsets used below would be wrong.
    ASSERT_EQ(pictures.size() % pixelBytes, 0);
    const int frames = int(pictures.size() / pixelBytes);
    // Keeps the comparison from passing on an empty or nearly empty reference.
    ASSERT_GT(frames, 5);
    // The database type selects the byte order of the sound: big-endian for Korvel, little-endian
    // for the other. The pictures are expected to be the same for both.
    for (const char *db : {"Korvel", "Vestaline"}) {
        SCOPED_TRACE(db);
        const bool bigEndian = QLatin1String(db) == QLatin1String("Korvel");
        const QByteArray sound = ffmpegOut(
            {"-i", path, "-map", "0:a", "-ar", "48000", "-f", bigEndian ? "s16be" : "s16le", "-"});
        CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
        CProfile prof = profile(c.format);
        prof.m_tenBitsSupport = c.tenBits;
        CMediaFile reader;
        reader.m_dbType = QString::fromLatin1(db);
        reader.m_pSettings = m_settings.get();
        // The target size equals the movie's own, so the pictures can be compared with ffmpeg's
        // byte for byte.
        reader.m_scaleWidth = c.width;
        reader.m_scaleHeight = c.height;
        ASSERT_TRUE(reader.Open(0, &input, &prof, false)) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.OpenVideoDecoder()) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.InitAudio()) << reader.m_errorText.toStdString();
        // Checked after both OpenVideoDecoder and InitAudio have succeeded. A movie goes to the
        // library with pictures and sound together or not at all, hence one expected value for
        // both flags.
        EXPECT_EQ(reader.m_bQuickTimeVideo, c.rendered);
        EXPECT_EQ(reader.m_bQuickTimeAudio, c.rendered);
        const Drained d = drain(reader);
        EXPECT_EQ(d.result, 0) << d.error.toStdString();
        EXPECT_EQ(d.endMarkers, 1);
        ASSERT_EQ(int(d.video.size()), frames);
        for (int f = 0; f < frames; ++f) {
            // Frame numbers start at 0 and rise by one, without gaps or repeats.
            EXPECT_EQ(d.videoFrames[size_t(f)], f);
            // Pictures left to FFmpeg are checked by count and number; their bytes are not
            // compared with the BGRA reference.
            if (!c.rendered)
                continue;
            const QByteArray &got = d.video[size_t(f)];
            // Fatal, because the checks below index into the bytes behind the pixels.
            ASSERT_EQ(got.size(), pixelBytes + kTrailer) << "frame " << f;
            const QByteArray want = pictures.mid(qsizetype(f) * pixelBytes, pixelBytes);
            EXPECT_TRUE(got.left(pixelBytes) == want)
                << "frame " << f << ": " << tavrel::test::firstDifference(want, got.left(pixelBytes)).toStdString();
            EXPECT_EQ(uint8_t(got[pixelBytes]), 0) << "BGRA mark";
            EXPECT_EQ(uint8_t(got[pixelBytes + 2]), 1);
        }
        ASSERT_EQ(d.audio.size(), 1u);
        const QByteArray audio = d.audio.begin()->second;
        // A movie left to FFmpeg at another rate than 48 kHz would skip this comparison; the list
        // below has no such case. For the rendered 44.1 kHz movie, 15876 samples a channel become
        // about 17280, and both sides have to agree exactly.
        if (c.rendered || c.audioRate == 48000) {
            // Whole frames of silence may close the last video frame.
            ASSERT_GE(audio.size(), sound.size());
            EXPECT_TRUE(audio.left(sound.size()) == sound)
                << tavrel::test::firstDifference(sound, audio.left(sound.size())).toStdString();
            // Whatever follows the reference must be zero bytes: their count has to equal the
            // length of the rest.
            EXPECT_EQ(audio.mid(sound.size()).count('\0'), audio.size() - sound.size());
        }
        reader.CloseCodecs();
        reader.Close();
    }
}

// ProRes and UYVY that the output changes are rendered by the movie library,
// sound included (44.1 kHz comes out at 48 kHz); v210 and UYVY that go to
// an uncompressed output unchanged, and small DV, stay with FFmpeg.
INSTANTIATE_TEST_SUITE_P(Movies, QuickTimeMovie,
    ::testing::Values(MovieCase{"prores", {"-c:v", "prores_ks"}, 64, 48, 48000, "MPEG2", false, true},
        MovieCase{"prores44k", {"-c:v", "prores_ks"}, 64, 48, 44100, "MPEG2", false, true},
        MovieCase{"uyvy_rendered", {"-c:v", "rawvideo", "-pix_fmt", "uyvy422"}, 64, 48, 48000, "MPEG2", false, true},
        MovieCase{"v210_untouched", {"-c:v", "v210"}, 64, 48, 48000, "UNCOMP", true, false},
        MovieCase{"uyvy_untouched", {"-c:v", "rawvideo", "-pix_fmt", "uyvy422"}, 64, 48, 48000, "UNCOMP", false,
            false},
        MovieCase{"dv_small", {"-c:v", "dvvideo", "-s", "720x576", "-pix_fmt", "yuv420p", "-r", "25"}, 720, 576,
            48000, "MPEG2", false, false}),
    [](const ::testing::TestParamInfo<MovieCase> &info) { return std::string(info.param.name); });

// Two readers open at once, as the two eyes of a stereoscopic import are:
// each reads its own movie, pictures and sound, whichever opened last.
TEST_F(QuickTimeFixture, TwoReadersReadTheirOwnMovies)
{
    // The lengths differ as well as the content: 9 pictures against 6, so a mix-up would also show
    // in the counts.
    struct Movie {
        const char *source, *tone;
        QString path;
        QByteArray pictures, sound;
    } movies[] = {{"testsrc=size=64x48:rate=25:duration=0.36", "sine=frequency=440:sample_rate=48000:duration=0.36",
                      {}, {}, {}},
        {"testsrc2=size=64x48:rate=25:duration=0.24", "sine=frequency=1250:sample_rate=48000:duration=0.24", {}, {},
            {}}};
    const int pixelBytes = 64 * 48 * 4;
    CProfile prof = profile("MPEG2");
    // Open is given raw pointers to the input and the profile. Holding the inputs by unique_ptr
    // keeps their addresses fixed while the vector grows, and declaring them before the readers
    // means they are destroyed after them.
    std::vector<std::unique_ptr<CMyInputSource>> inputs;
    std::vector<std::unique_ptr<CMediaFile>> readers;
    for (Movie &m : movies) {
        // The reader is added at the end of each pass, so the size numbers the movies 0 and 1.
        m.path = m_dir.filePath(QStringLiteral("movie%1.mov").arg(readers.size()));
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", m.source, "-f", "lavfi", "-i", m.tone, "-c:v",
            "prores_ks", "-c:a", "pcm_s16le", m.path}));
        m.pictures = ffmpegOut({"-i", m.path, "-map", "0:v", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
        m.sound = ffmpegOut({"-i", m.path, "-map", "0:a", "-f", "s16be", "-"});
        inputs.push_back(std::make_unique<CMyInputSource>(inputFor(m.path, QStringLiteral("25.00"))));
        auto reader = std::make_unique<CMediaFile>();
        reader->m_dbType = QStringLiteral("Korvel");
        reader->m_pSettings = m_settings.get();
        reader->m_scaleWidth = 64;
        reader->m_scaleHeight = 48;
        ASSERT_TRUE(reader->Open(0, inputs.back().get(), &prof, false)) << reader->m_errorText.toStdString();
        ASSERT_TRUE(reader->FindStreams(true)) << reader->m_errorText.toStdString();
        ASSERT_TRUE(reader->OpenVideoDecoder()) << reader->m_errorText.toStdString();
        ASSERT_TRUE(reader->InitAudio()) << reader->m_errorText.toStdString();
        ASSERT_TRUE(reader->m_bQuickTimeVideo && reader->m_bQuickTimeAudio);
        readers.push_back(std::move(reader));
    }
    // If both movies began with the same picture, readers that had swapped movies could pass
    // unnoticed.
    ASSERT_NE(movies[0].pictures.left(pixelBytes), movies[1].pictures.left(pixelBytes)) << "the case: two movies";
    // Draining starts after both readers are open, so the first one reads while a later one
    // exists. State taken over by the last opening would show up here.
    for (size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(i);
        const Movie &m = movies[i];
        const Drained d = drain(*readers[i]);
        EXPECT_EQ(d.result, 0) << d.error.toStdString();
        ASSERT_EQ(qsizetype(d.video.size()), m.pictures.size() / pixelBytes);
        for (size_t f = 0; f < d.video.size(); ++f)
            EXPECT_TRUE(d.video[f].left(pixelBytes) == m.pictures.mid(qsizetype(f) * pixelBytes, pixelBytes))
                << "frame " << f;
        ASSERT_EQ(d.audio.size(), 1u);
        // Compared whole, with no padding allowed: 0.36 s is 17280 samples a channel, exactly 9
        // frames of 1920, and 0.24 s is 11520, exactly 6.
        EXPECT_TRUE(d.audio.begin()->second == m.sound)
            << tavrel::test::firstDifference(m.sound, d.audio.begin()->second).toStdString();
        readers[i]->CloseCodecs();
        readers[i]->Close();
    }
}

// 23.98 material imported at 24 through the movie library: the sound is
// re-timed with the pictures, so a burst under a white picture near the end
// of 20 s is still under it, at the picture's place at 24 frames a second
// (untouched, the sound falls 0.1 % behind: two samples a frame).
TEST_F(QuickTimeFixture, SoundRetimedWithThePicturesAt24)
{
    const int white = 470;
    // Picture 470 starts at 470 x 1001 / 24000 = 19.602917 s in the source. So late in the movie
    // the drift of two samples a frame has grown to 940 samples, far beyond the tolerance used
    // below.
    const double start = white * 1001.0 / 24000.0;
    // ProRes with PCM in the first container, H.264 with AAC in the second; both have to take the
    // library path.
    for (const char *container : {"mov", "mp4"}) {
        SCOPED_TRACE(container);
        const QString path = m_dir.filePath(QStringLiteral("long.%1").arg(QLatin1String(container)));
        // The burst lasts exactly one source frame, on the left channel alone. The commas inside
        // the expression are escaped because ffmpeg would otherwise take them as separators
        // between filters.
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-f", "lavfi", "-i", "color=c=black:size=64x48:rate=24000/1001:duration=20",
            "-f", "lavfi", "-i",
            QStringLiteral("aevalsrc=if(between(t\\,%1\\,%2)\\,0.8\\,0)|0:s=48000:d=20")
                .arg(start, 0, 'f', 6)
                .arg(start + 1001.0 / 24000.0, 0, 'f', 6),
            "-vf", QStringLiteral("drawbox=enable='eq(n,%1)':color=white:t=fill").arg(white), "-c:v",
            QLatin1String(container) == QLatin1String("mov") ? "prores_ks" : "libx264", "-c:a",
            QLatin1String(container) == QLatin1String("mov") ? "pcm_s16le" : "aac", path}));
        CMyInputSource input = inputFor(path, QStringLiteral("23.98"));
        CProfile prof = profile("JP2K FOR DCINEMA");
        prof.m_import2398At24 = true;
        CMediaFile reader;
        reader.m_dbType = QStringLiteral("DCP/PLX");
        reader.m_pSettings = m_settings.get();
        reader.m_scaleWidth = 64;
        reader.m_scaleHeight = 48;
        ASSERT_TRUE(reader.Open(0, &input, &prof, false)) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.OpenVideoDecoder()) << reader.m_errorText.toStdString();
        ASSERT_TRUE(reader.InitAudio()) << reader.m_errorText.toStdString();
        // Without this the test could pass on FFmpeg's path and say nothing about re-timing in the
        // library.
        ASSERT_TRUE(reader.m_bQuickTimeVideo && reader.m_bQuickTimeAudio) << "the case: the movie library reads it";
        const Drained d = drain(reader);
        ASSERT_EQ(d.result, 0) << d.error.toStdString();
        // b64a pixels for the cinema format (alpha, red, green, blue, 16 bits
        // each, most significant byte first): white by its red.
        std::vector<int> lit;
        for (size_t f = 0; f < d.video.size(); ++f) {
            ASSERT_GE(d.video[f].size(), 64 * 48 * 8) << f;
            qint64 red = 0;
            for (int i = 0; i < 64 * 48; ++i)
                red += uint8_t(d.video[f][i * 8 + 2]);
            // The average of the high red bytes is near 255 for the white picture and near 0 for a
            // black one, so 128 separates them despite small coding errors.
            if (red / (64 * 48) > 128)
                lit.push_back(int(f));
        }
        // Exactly one white picture at its original index: no picture was dropped or inserted
        // before it.
        ASSERT_EQ(lit, std::vector<int>{white});
        ASSERT_EQ(d.audio.size(), 1u);
        const QByteArray &sound = d.audio.begin()->second; // stereo, little-endian
        // Stays -1 when no burst is found, which then fails the check on its position.
        qsizetype onset = -1;
        // Steps by one stereo frame of 4 bytes and reads the left sample. The burst peaks near 0.8
        // x 32767 = 26214, so 13000 is about half of it and an edge softened by coding is still
        // found close to its place.
        for (qsizetype i = 0; i + 1 < sound.size() && onset < 0; i += 4)
            if (int16_t(uint8_t(sound[i]) | (uint8_t(sound[i + 1]) << 8)) > 13000)
                onset = i / 4;
        // At 24 frames a second a picture lasts 48000 / 24 = 2000 samples, so the burst belongs at
        // 940000; without re-timing it would start at 940940.
        EXPECT_NEAR(double(onset), white * 2000.0, 4.0) << "2002 a frame would be " << white * 2002;
        // About 959041 samples, with 1 ms of tolerance. Sound that was not re-timed would have
        // 960000 and fail.
        EXPECT_NEAR(double(sound.size() / 4), 20.0 * 24000.0 / 1001.0 * 2000.0, 48.0) << "the whole sound, re-timed";
        reader.CloseCodecs();
        reader.Close();
    }
}

// The rendered movie must have the picture size the source was checked with.
TEST_F(QuickTimeFixture, RenderedSizeMustMatchTheInput)
{
    const MovieCase c{"mismatch", {"-c:v", "prores_ks"}, 64, 48, 48000, "MPEG2", false, true};
    const QString path = makeMovie(c);
    CMyInputSource input = inputFor(path, QStringLiteral("25.00"));
    // The movie is really 64 wide. Open and FindStreams still succeed; the difference is refused
    // when the video decoder is opened.
    input.clip.m_entry.m_media.video_width = 66;
    CProfile prof = profile("MPEG2");
    CMediaFile reader;
    reader.m_pSettings = m_settings.get();
    ASSERT_TRUE(reader.Open(0, &input, &prof, false)) << reader.m_errorText.toStdString();
    ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();
    EXPECT_FALSE(reader.OpenVideoDecoder());
    EXPECT_EQ(reader.m_errorText, QStringLiteral("Error: Resolution mismatches"));
    // After the refusal the reader must not be left marked as reading its pictures through the
    // library.
    EXPECT_FALSE(reader.m_bQuickTimeVideo);
    reader.Close();
}

} // namespace

} // namespace quicktime_test_unit
