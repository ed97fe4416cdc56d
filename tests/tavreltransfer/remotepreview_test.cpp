// The preview of a clip on a Z4 unit: which sources load their clip on the
// unit, the first frame as thumbnail, the connect and load errors and the
// trim texts, against the simulated unit and its data channel.

#include "todest_fixture.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "sim/unit/unit_sim.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace remotepreview_test {

// A device frame: header fields big-endian, data after the offset.
QByteArray previewDeviceFrame(const QByteArray &data, quint32 offset = 512)
{
    // The header stays zero except for two fields: the offset itself at byte 32 and the data size
    // at byte 38. An offset below 42 would leave no room for the size field.
    QByteArray f(int(offset), '\0');
    qToBigEndian<quint32>(offset, f.data() + 32);
    qToBigEndian<quint32>(quint32(data.size()), f.data() + 38);
    return f + data;
}

class RemotePreview : public ttsources_fixture::WindowTest
{
protected:
    void SetUp() override
    {
        ttsources_fixture::WindowTest::SetUp();
        initPorts();
        // The unit has to run before the link is opened, because its port number goes into
        // openLinkByAddress().
        ASSERT_TRUE(unit.startUdp());
        link = openLinkByAddress(QStringLiteral("127.0.0.1"), unit.port());
        ASSERT_NE(link, nullptr);
        link->port->replyTimeout = 1000;
        tavrel::sim::SimClip clip;
        clip.id = "CLIP0001";
        // State 1 lets the clip load; AClipTheUnitDoesNotLoadIsReported changes it to 2 to get the
        // load error.
        clip.clipState = 1;
        unit.state().clips = { clip };
        unit.state().status[2] = 0x01;
        unit.state().status[4] = 0x01;
        ASSERT_TRUE(data.start());
        // 1080 interlaced, 8 bits: a light picture.
        QByteArray picture;
        // Each round adds four bytes for two pixels, so 960 * 1080 rounds give 4,147,200 bytes,
        // one whole 1920x1080 frame.
        for (int i = 0; i < 1920 / 2 * 1080; ++i)
            picture.append("\x80\xEB\x80\xEB", 4);
        data.setPicture(previewDeviceFrame(picture));
        window->m_iPreviewDataPort = data.port();
    }

    void TearDown() override
    {
        // The base fixture goes first, then the links and ports; the simulators stop last, so
        // nothing is closed against a unit that has already gone.
        ttsources_fixture::WindowTest::TearDown();
        closeAllLinks();
        closeAllPorts();
        unit.stop();
        data.stop();
    }

    // Adds a source that meets the conditions for loading; tests then spoil one of them. The 50
    // given to makeZ4Clip() comes back as the slider's maximum.
    CMySource *addZ4Clip(const QString &ip = QStringLiteral("127.0.0.1"), const QByteArray &id = "CLIP0001")
    {
        CMySource *s = addStartSource(QStringLiteral("tcp://%1/%2").arg(ip, QString::fromLatin1(id)));
        todest_fixture::makeZ4Clip(*s, ip, id, 50);
        return s;
    }

    // Clip loads (4x 14) the unit received.
    int loadCount() const
    {
        int n = 0;
        // The size test comes first because a received frame may be shorter than the two bytes
        // compared.
        for (const QByteArray &f : unit.received())
            if (f.size() >= 2 && quint8(f[0]) == 0x48 && quint8(f[1]) == 0x14)
                ++n;
        return n;
    }

    void dropSources()
    {
        // The rows go before the sources they stand for. qDeleteAll() leaves the dead pointers in
        // the list, so the list is cleared as well. The current index is not reset; callers set it
        // with makeCurrent().
        window->twSrcList->clear();
        qDeleteAll(window->m_listSources);
        window->m_listSources.clear();
    }

    // Sets the index directly instead of selecting a row, then refreshes. The refresh is what
    // loads the clip, so calling this twice with the same index loads it twice.
    void makeCurrent(int index)
    {
        window->m_iCurrentSource = index;
        window->refreshCurrentSourceViews();
    }

    tavrel::sim::UnitSim unit;
    tavrel::sim::Z4DataSim data;
    DeviceLink *link = nullptr;
};

TEST_F(RemotePreview, OnlyCheckedZ4ClipsAreLoadedOnTheUnit)
{
    // Each row differs from a loadable clip in one point: the first two replace the file, the last
    // two the check state. A null file keeps the tcp address set by addZ4Clip().
    struct Case {
        const char *name;
        const char *file;
        int checkState;
    };
    const Case cases[] = {
        { "LocalFile", "/media/clip.mov", 1 },
        { "FtpClip", "ftp://127.0.0.1/clip.krv/CLIP0001", 1 },
        { "Unchecked", nullptr, 0 },
        { "Warning", nullptr, -1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dropSources();
        CMySource *s = addZ4Clip();
        if (c.file)
            s->input(0)->file = QString::fromLatin1(c.file);
        s->input(0)->checkState = c.checkState;
        unit.clearReceived();
        const QString shownBefore = window->edTC->text();
        makeCurrent(int(window->m_listSources.size()) - 1);
        EXPECT_EQ(loadCount(), 0);
        EXPECT_TRUE(prompts.messages.isEmpty());
        EXPECT_EQ(window->edTC->text(), shownBefore);
        // Without a load the preview must not even open the data channel.
        EXPECT_EQ(data.connections(), 0);
    }
}

TEST_F(RemotePreview, EverySwitchLoadsTheClipAgainAndTheFirstFrameBecomesTheThumbnail)
{
    CMySource *s = addZ4Clip();
    ASSERT_EQ(s->thumbnailPicture(0), nullptr);
    makeCurrent(0);
    EXPECT_EQ(loadCount(), 1);
    ASSERT_NE(s->thumbnailPicture(0), nullptr);
    EXPECT_EQ(s->input(0)->picture.size(), QSize(1920, 1080));
    // The frame's bright bytes are 0xEB, or 235; the limit of 200 leaves room for rounding in the
    // colour conversion.
    EXPECT_GT(qGray(s->input(0)->picture.pixel(100, 100)), 200);
    EXPECT_EQ(window->m_lCurrentFrame, 0);
    EXPECT_EQ(window->slider_movie->minimum(), 0);
    EXPECT_EQ(window->slider_movie->maximum(), 50);
    EXPECT_TRUE(window->slider_movie->isEnabled());
    EXPECT_EQ(window->tlIn->text(), QStringLiteral("00:00:00:00"));
    // 50 frames shown as one second and 20 frames: 30 + 20.
    EXPECT_EQ(window->tlOut->text(), QStringLiteral("00:00:01:20"));
    EXPECT_TRUE(prompts.messages.isEmpty());

    makeCurrent(0);
    EXPECT_EQ(loadCount(), 2);
}

TEST_F(RemotePreview, AThumbnailAlreadyThereIsKept)
{
    CMySource *s = addZ4Clip();
    // The size differs from the 1920x1080 device frame, so it tells which picture was kept.
    QImage own(64, 36, QImage::Format_RGB32);
    own.fill(Qt::red);
    s->setThumbnail(own, 0);
    makeCurrent(0);
    EXPECT_EQ(loadCount(), 1);
    EXPECT_EQ(s->input(0)->picture.size(), QSize(64, 36));
}

TEST_F(RemotePreview, TrimTextsOfTheWindowAreZero)
{
    CMySource *s = addZ4Clip();
    // Text that is no timecode goes in first, so the zeros found later can only come from the
    // refresh.
    s->trim(0).strIn = QStringLiteral("junk");
    s->trim(0).strOut = QStringLiteral("junk");
    makeCurrent(0);
    EXPECT_EQ(s->trim(0).strIn, QStringLiteral("00:00:00:00"));
    EXPECT_EQ(s->trim(0).strOut, QStringLiteral("00:00:00:00"));
    EXPECT_EQ(window->ed_trimIn->text(), QStringLiteral("00:00:00:00"));
    EXPECT_EQ(window->ed_trimOut->text(), QStringLiteral("00:00:00:00"));
}

TEST_F(RemotePreview, ConnectErrorNamesTheAddressAndSendsNothing)
{
    const char *addresses[] = { "127.0.0.2", "unit.example", "127.0.0.1:99" };
    for (const char *ip : addresses) {
        SCOPED_TRACE(ip);
        dropSources();
        prompts.messages.clear();
        addZ4Clip(QString::fromLatin1(ip));
        // Counted just before the attempt, so that a link left behind by the failed connection
        // would show.
        const int links = linkCount();
        unit.clearReceived();
        prompts.answer(QMessageBox::Ok);
        makeCurrent(0);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("TavrelTransfer"));
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(prompts.messages[0].text,
            QStringLiteral("Error: Failed to connect to device %1").arg(QString::fromLatin1(ip)));
        EXPECT_EQ(loadCount(), 0);
        EXPECT_EQ(linkCount(), links);
    }
}

TEST_F(RemotePreview, AClipTheUnitDoesNotLoadIsReported)
{
    unit.state().clips[0].clipState = 2;
    CMySource *s = addZ4Clip();
    prompts.answer(QMessageBox::Ok);
    makeCurrent(0);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("Error: Failed to load clip CLIP0001"));
    EXPECT_EQ(s->thumbnailPicture(0), nullptr);
}

} // namespace remotepreview_test
