// The VlmQt client against a library that exports nothing, stand-ins that
// lack single functions, and the real libVlmQt.so loaded by the settings
// object by absolute path.

#include "media/vlmqtclient.h"
#include "settings/settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QLibrary>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>

namespace vlmqtclient_test_unit {

namespace {

QString fake(int mode)
{
    return QStringLiteral(TAVREL_FAKE_VLMQT_DIR "/libVlmQt_fake%1.so").arg(mode);
}

int counter(int mode, const char *name)
{
    QLibrary lib(fake(mode));
    auto fn = reinterpret_cast<int (*)()>(lib.resolve(name));
    return fn ? fn() : -1;
}

int someHandle;

TEST(VlmQtClient, LibraryWithoutExportsGivesTheFixedAnswers)
{
    QLibrary lib(fake(0));
    ASSERT_TRUE(lib.load());
    VlmQtClient client(&someHandle, &lib);
    client.loaded = true;
    client.width = 11;
    client.height = 12;
    EXPECT_FALSE(client.load("/any/movie.mov"));
    EXPECT_FALSE(client.loaded);
    EXPECT_EQ(client.width, 11);
    EXPECT_EQ(client.height, 12);
    EXPECT_EQ(client.getNbTracks(), -1);
    QtTrackInfo info;
    EXPECT_FALSE(client.getTrackInfo(0, &info));
    client.videoRendered = true;
    EXPECT_FALSE(client.tryToRenderVideo(true));
    EXPECT_FALSE(client.videoRendered);
    EXPECT_EQ(client.getRenderedFrameFormat(), 0);
    EXPECT_EQ(client.getVideoFrameCount(), -1);
    EXPECT_EQ(client.getVideoFrameCurrent(), -1);
    uint8_t byte = 0;
    uint8_t *dst = &byte;
    int64_t size = 0;
    EXPECT_EQ(client.readVideoFrame(&dst, &size, 1), -1);
    client.audioRendered = true;
    EXPECT_FALSE(client.tryToRenderAudio(48000.0));
    EXPECT_FALSE(client.audioRendered);
    EXPECT_EQ(client.readAudioFrame(&dst, &size), -1);
    EXPECT_TRUE(client.getLastError().isEmpty());
    client.close();
}

TEST(VlmQtClient, NoLibraryNoHandleCallsNothing)
{
    VlmQtClient none(nullptr, nullptr);
    EXPECT_FALSE(none.load("/any/movie.mov"));
    EXPECT_EQ(none.getNbTracks(), -1);
    EXPECT_TRUE(none.getLastError().isEmpty());

    // A handle-less client leaves `loaded` alone and calls no QT_load.
    QLibrary lib(fake(4));
    ASSERT_TRUE(lib.load());
    VlmQtClient client(nullptr, &lib);
    client.loaded = true;
    EXPECT_FALSE(client.load("/any/movie.mov"));
    EXPECT_TRUE(client.loaded);

    // close only reaches the library with a handle; destruction closes.
    const int closes = counter(3, "fake_close_calls");
    QLibrary lib3(fake(3));
    ASSERT_TRUE(lib3.load());
    {
        VlmQtClient handleless(nullptr, &lib3);
        handleless.close();
    }
    EXPECT_EQ(counter(3, "fake_close_calls"), closes);
    {
        VlmQtClient bound(nullptr, nullptr);
        bound.attach(&someHandle, &lib3);
        bound.close();
    }
    EXPECT_EQ(counter(3, "fake_close_calls"), closes + 2);
}

TEST(VlmQtClient, MissingLoadFailsMissingDimsStillLoads)
{
    QLibrary lib3(fake(3));
    ASSERT_TRUE(lib3.load());
    VlmQtClient noLoad(&someHandle, &lib3);
    noLoad.loaded = true;
    EXPECT_FALSE(noLoad.load("/any/movie.mov"));
    EXPECT_FALSE(noLoad.loaded);

    // Mode 4 opens anything through its own handle and has no QT_getDims.
    QLibrary lib4(fake(4));
    ASSERT_TRUE(lib4.load());
    auto create = reinterpret_cast<QtCreateFn>(lib4.resolve("QT_create"));
    ASSERT_NE(create, nullptr);
    VlmQtClient client(create(), &lib4);
    client.width = 5;
    client.height = 6;
    EXPECT_TRUE(client.load("/any/movie.mov"));
    EXPECT_TRUE(client.loaded);
    EXPECT_EQ(client.width, 5);
    EXPECT_EQ(client.height, 6);
}

// The real library, loaded and started as TavrelSchedule does at start-up.
class VlmQtClientReal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_store.path());
        m_settings = std::make_unique<CSettings>();
        m_settings->loadQuickTimeLibrary(QStringLiteral(TAVREL_BIN_DIR "/libVlmQt.so"));
        ASSERT_TRUE(m_settings->hasQuickTime()) << m_settings->quickTimeLibrary.errorString().toStdString();
        m_movie = m_dir.filePath("clip.mov");
        QString error;
        ASSERT_TRUE(tavrel::test::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=32x16:rate=25:duration=0.12", "-f",
                                                "lavfi", "-i", "sine=sample_rate=48000:duration=0.12", "-c:v",
                                                "prores_ks", "-c:a", "pcm_s24le", m_movie},
            nullptr, &error))
            << error.toStdString();
    }

    tavrel::test::ScopedUserProfile m_profile;
    QTemporaryDir m_store;
    QTemporaryDir m_dir;
    std::unique_ptr<CSettings> m_settings;
    QString m_movie;
};

TEST_F(VlmQtClientReal, ReadsAMovieThroughTheSettingsHandle)
{
    VlmQtClient client(m_settings->quickTimeHandle, &m_settings->quickTimeLibrary);
    client.close();
    ASSERT_TRUE(client.load(m_movie)) << client.getLastError().toStdString();
    EXPECT_EQ(client.width, 32);
    EXPECT_EQ(client.height, 16);
    ASSERT_EQ(client.getNbTracks(), 2);
    QtTrackInfo video;
    ASSERT_TRUE(client.getTrackInfo(0, &video));
    EXPECT_EQ(video.codecId, 152);
    EXPECT_EQ(video.nominalRateText, "25.00");
    QtTrackInfo sound;
    ASSERT_TRUE(client.getTrackInfo(1, &sound));
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(sound.bitsPerSample, 24);
    EXPECT_FALSE(client.getTrackInfo(2, &sound));

    ASSERT_TRUE(client.tryToRenderVideo(false));
    EXPECT_TRUE(client.videoRendered);
    // The caller sizes its buffer from the format it is told.
    const int bytesPerPixel = client.getRenderedFrameFormat() == 1 ? 8 : 4;
    EXPECT_EQ(bytesPerPixel, 8);
    EXPECT_EQ(client.getVideoFrameCount(), 3);
    QByteArray buffer(32 * 16 * bytesPerPixel + kQtTrailerSize, '\0');
    int frames = 0;
    for (;;) {
        auto *dst = reinterpret_cast<uint8_t *>(buffer.data());
        int64_t size = 0;
        const int r = client.readVideoFrame(&dst, &size, buffer.size());
        if (r != 1) {
            EXPECT_EQ(r, -2);
            break;
        }
        EXPECT_EQ(size, buffer.size());
        ++frames;
    }
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(client.getVideoFrameCurrent(), 3);

    ASSERT_TRUE(client.tryToRenderAudio(48000.0));
    EXPECT_TRUE(client.audioRendered);
    int64_t bytes = 0;
    for (;;) {
        uint8_t *block = nullptr;
        int64_t size = 0;
        const int r = client.readAudioFrame(&block, &size);
        if (r != 1) {
            EXPECT_EQ(r, -2);
            break;
        }
        bytes += size;
        std::free(block);
    }
    // The sound from the last frame read (frame 2, at 0.08 s) to the end of
    // its 0.12 s: 1920 sample frames of one channel, 16 bits.
    EXPECT_EQ(bytes, 1920 * 2);

    // A path the library cannot open: false, and the last sizes stay.
    client.close();
    EXPECT_FALSE(client.load(m_dir.filePath("missing.mov")));
    EXPECT_FALSE(client.loaded);
    EXPECT_EQ(client.width, 32);
    EXPECT_EQ(client.height, 16);
    EXPECT_TRUE(client.getLastError().startsWith("Error: Failed to load mov file "));
}

// Clients on the one handle the settings started each hold a movie of their
// own: loading a second movie leaves the first client's movie as it was, and
// each session goes back to the library with its client.
TEST_F(VlmQtClientReal, ClientsOnOneHandleKeepTheirOwnMovies)
{
    const QString other = m_dir.filePath("other.mov");
    QString error;
    ASSERT_TRUE(tavrel::test::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=48x24:rate=25:duration=0.2", "-c:v",
                                            "prores_ks", other},
        nullptr, &error))
        << error.toStdString();
    VlmQtClient first(m_settings->quickTimeHandle, &m_settings->quickTimeLibrary);
    ASSERT_TRUE(first.load(m_movie)) << first.getLastError().toStdString();
    {
        VlmQtClient second(m_settings->quickTimeHandle, &m_settings->quickTimeLibrary);
        ASSERT_TRUE(second.load(other)) << second.getLastError().toStdString();
        EXPECT_EQ(second.getNbTracks(), 1);
        ASSERT_TRUE(second.tryToRenderVideo(true));
        EXPECT_EQ(second.getVideoFrameCount(), 5);
    }
    EXPECT_EQ(first.getNbTracks(), 2);
    ASSERT_TRUE(first.tryToRenderVideo(true));
    EXPECT_EQ(first.getVideoFrameCount(), 3);
    QByteArray buffer(32 * 16 * 8 + kQtTrailerSize, '\0');
    auto *dst = reinterpret_cast<uint8_t *>(buffer.data());
    int64_t size = 0;
    EXPECT_EQ(first.readVideoFrame(&dst, &size, buffer.size()), 1) << first.getLastError().toStdString();
    EXPECT_EQ(size, 32 * 16 * 4 + kQtTrailerSize);
}

TEST(VlmQtClient, EachClientMakesAndReleasesItsOwnSession)
{
    QLibrary lib3(fake(3));
    ASSERT_TRUE(lib3.load());
    const int created = counter(3, "fake_create_calls");
    const int deleted = counter(3, "fake_delete_calls");
    {
        VlmQtClient a(&someHandle, &lib3);
        VlmQtClient b(nullptr, nullptr);
        b.attach(&someHandle, &lib3);
        b.attach(&someHandle, &lib3); // the same binding keeps its session
        EXPECT_EQ(counter(3, "fake_create_calls"), created + 2);
        EXPECT_EQ(counter(3, "fake_delete_calls"), deleted);
    }
    EXPECT_EQ(counter(3, "fake_delete_calls"), deleted + 2);
    // Without a started library there is no session to make.
    {
        VlmQtClient none(nullptr, &lib3);
    }
    EXPECT_EQ(counter(3, "fake_create_calls"), created + 2);
}

} // namespace

} // namespace vlmqtclient_test_unit
