// The option pages with a picture sequence current, one picture per page
// (saved when TAVREL_SCREENSHOT_DIR is set, to look at under Xvfb).

#include "todest_fixture.h"
#include "ttsetup_fixture.h"
#include "ttstart_fixture.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "media/media_testclips.h"
#include "sim/unit/unit_sim.h"
#include "testutil.h"

#include <QDir>
#include <QDockWidget>
#include <QImage>
#include <QMimeData>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QtEndian>

#include <functional>

namespace optionpageshots_test {

// Loads one source of each kind into the transfer window, walks through every option page and
// renders the window for each. The first test builds a picture sequence by hand and checks the
// values its pages show; the parameterised one takes five kinds in turn and adds the destination
// dock. Both list the source, lay out the window and then make the source current, because the
// pages show the current source's profile. Pictures are rendered on each run but written only when
// a folder is set in the environment.
class OptionPageShots : public ttsetup_test::TtSetupTest
{
};

TEST_F(OptionPageShots, EveryPageWithAPictureSequenceCurrent)
{
    prompts().answerAllWith(QMessageBox::Ok);
    MainWindow &w = initWindow(QStringLiteral("-add"), QStringLiteral("DCP/PLX"));
    const QString folder = m_profile->path() + QStringLiteral("/shots");
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage picture(400, 240, QImage::Format_RGB32);
    picture.fill(QColor(200, 60, 40));
    // Numbers are padded to four digits, giving shot0001.png to shot0003.png. The source below is
    // given only the first, and the three frames are confirmed by the import text further down.
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(picture.save(folder + QStringLiteral("/shot%1.png").arg(n, 4, 10, QLatin1Char('0'))));
    auto *source = new CMySource(folder + QStringLiteral("/shot0001.png"), nullptr, 1, w.m_dbManager.dbType(),
        nullptr, w.m_qsTaskType, w.m_qsMode);
    // Half the picture, framed by the source's own size: a user-defined
    // scale in the source's profile, which the pages show and keep.
    source->profile.m_scaling = QStringLiteral("User defined");
    // Half of the 400x240 picture in both directions, so the shape is kept; the same 200 and 120
    // must turn up in the width and height boxes.
    source->profile.m_resizeWidth = 200;
    source->profile.m_resizeHeight = 120;
    w.m_listSources << source;
    w.twSrcList->addSourceItem(0, false);
    w.m_iStartSourceCount = 1;
    w.show();
    w.setupForMode();
    w.m_bInitDone = true;
    w.resize(1280, 860);
    // Guards the `input(0)` access below, which needs at least one input.
    ASSERT_GE(source->inputCount(), 1);
    ASSERT_TRUE(source->refreshInput(QString(), QString(), true, 0)) << source->errorText.toStdString();
    source->input(0)->setCheckState(1);
    // Made current as a click in the source list does: its profile in the pages.
    w.setCurrentSource(0, false);
    ASSERT_EQ(w.m_iCurrentSource, 0);
    EXPECT_EQ(w.tlNbImportPicture->text(), QStringLiteral("Application will import 3 frames"));
    // These values come from the source's own profile, so they also show that making the source
    // current loaded the pages from it.
    EXPECT_EQ(w.sbWidth->value(), 200);
    EXPECT_EQ(w.sbHeight->value(), 120);

    // The option pages share their dock area with the summary.
    w.dwProfile->show();
    w.dwProfile->raise();
    const QString shots = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR");
    for (int page = 0; page < w.tabWidgetEncodingOptions->count(); ++page) {
        SCOPED_TRACE(page);
        w.tabWidgetEncodingOptions->setCurrentIndex(page);
        // Lets the page that was just selected lay itself out before its text is read and the
        // window is rendered.
        QApplication::processEvents();
        if (page == w.m_iTabScaling) {
            // The pixel aspect ratio is taken from the source's destination entry, so the check is
            // on how the label is put together and not on a fixed ratio.
            EXPECT_EQ(w.tlUserScaleAcceptable->text(), QStringLiteral("Output : 200x120 PAR %1:%2")
                                                           .arg(source->destination.m_entry.m_media.pixel_aspect_ratio_num)
                                                           .arg(source->destination.m_entry.m_media.pixel_aspect_ratio_den));
        }
        // Rendered even when nothing is to be saved, so a page that cannot be drawn fails in an
        // ordinary run too.
        const QImage shot = w.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        if (!shots.isEmpty()) {
            EXPECT_TRUE(shot.save(shots + QStringLiteral("/transfer_page%1.png").arg(page)));
        }
    }
}

// Each kind of real source current in turn: every option page and the
// destination dock, as the user sees them ("transfer_<kind>_page<N>.png",
// "transfer_<kind>_destination.png").
struct PageShotKind
{
    // Picks the branch that builds the source, and also becomes part of the test name and of the
    // picture file names.
    const char *name;
    const char *dbType;
};

class OptionPageKindShots : public ttsetup_test::TtSetupTest, public ::testing::WithParamInterface<PageShotKind>
{
protected:
    // Links are closed before the ports they use, and the simulators stop last, so they are still
    // there while the connections close. Only the z4_clip kind starts them; for the others
    // `stop()` is called on simulators that never ran.
    void TearDown() override
    {
        ttsetup_test::TtSetupTest::TearDown();
        closeAllLinks();
        closeAllPorts();
        m_unit.stop();
        m_data.stop();
    }

    // Sources added as a drop does: probed, checked and listed.
    void dropPaths(MainWindow &w, const QStringList &paths)
    {
        // Lives on the stack, so the window has to be done with it when the call below returns.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        w.dropzone_addNewContents(&data);
    }

    static void writeSequence(const QString &folder, const QString &prefix, QColor colour)
    {
        // A failed ASSERT leaves only this helper and not the test that called it; the test then
        // goes on with an incomplete folder.
        ASSERT_TRUE(QDir().mkpath(folder));
        QImage picture(400, 240, QImage::Format_RGB32);
        picture.fill(colour);
        for (int n = 1; n <= 3; ++n)
            ASSERT_TRUE(picture.save(folder + QStringLiteral("/%1%2.png").arg(prefix).arg(n, 4, 10, QLatin1Char('0'))));
    }

    // A Z4 unit on 127.0.0.1 with one clip, its data channel serving a
    // light 1080 picture.
    void startZ4Unit(MainWindow &w)
    {
        // The order matters: the ports are set up first, and the simulated unit must be running
        // before its port number is used to open the link.
        initPorts();
        ASSERT_TRUE(m_unit.startUdp());
        DeviceLink *link = openLinkByAddress(QStringLiteral("127.0.0.1"), m_unit.port());
        ASSERT_NE(link, nullptr);
        link->port->replyTimeout = 1000;
        tavrel::sim::SimClip clip;
        // Must match the clip name in the source's tcp location, which the test sets to NEWS0001
        // as well.
        clip.id = "NEWS0001";
        clip.clipState = 1;
        m_unit.state().clips = { clip };
        m_unit.state().status[2] = 0x01;
        m_unit.state().status[4] = 0x01;
        ASSERT_TRUE(m_data.start());
        // The block in front of the picture is 512 bytes long. Offset 32 holds that same 512 and
        // offset 38 the picture's size, both as big-endian 32-bit numbers.
        QByteArray frame(512, '\0');
        qToBigEndian<quint32>(512, frame.data() + 32);
        QByteArray picture;
        // Each round appends four bytes for two pixels: 960 x 1080 = 1036800 rounds, which makes
        // 4147200 bytes.
        for (int i = 0; i < 1920 / 2 * 1080; ++i)
            picture.append("\x80\xB4\x50\xB4", 4);
        // Written only now because the size is known once the picture is complete, and before the
        // two parts are joined.
        qToBigEndian<quint32>(quint32(picture.size()), frame.data() + 38);
        m_data.setPicture(frame + picture);
        // Points the window's preview at the simulator's port, which is known only after the
        // simulator has started.
        w.m_iPreviewDataPort = m_data.port();
    }

    tavrel::sim::UnitSim m_unit;
    tavrel::sim::Z4DataSim m_data;
};

TEST_P(OptionPageKindShots, EveryPageAndTheDestinationDock)
{
    const PageShotKind &kind = GetParam();
    const QString name = QLatin1String(kind.name);
    prompts().answerAllWith(QMessageBox::Ok);
    // The mode that shows both the option pages and the destination dock.
    MainWindow &w = initWindow(QStringLiteral("-add_and_sendto"), QLatin1String(kind.dbType));
    const QString media = m_profile->path() + QStringLiteral("/media");
    ASSERT_TRUE(QDir().mkpath(media));
    // The units must be of the type that suits the database: Z4 for the z4_clip kind, DCP for the
    // other four.
    const DeviceType unitType = name == QLatin1String("z4_clip") ? todest_fixture::kZ4Hd : todest_fixture::kDcp;
    todest_fixture::addUnit(w.m_deviceManager, QStringLiteral("Screens"), QStringLiteral("Screen 1"),
        QStringLiteral("127.0.0.1"), unitType, 1);
    todest_fixture::addUnit(w.m_deviceManager, QStringLiteral("Screens"), QStringLiteral("Screen 2"),
        QStringLiteral("127.0.0.2"), unitType, 0);
    w.fillUnitsTree();

    // The sources of the start-up list, before the window is laid out.
    if (name == QLatin1String("media_file")) {
        // At 25 frames a second, 0.4 seconds make a clip of 10 frames.
        const QString clip = media + QStringLiteral("/trailer.mov");
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=0.4", "-pix_fmt",
            "yuv420p", "-c:v", "mpeg4", clip }));
        dropPaths(w, { clip });
    } else if (name == QLatin1String("picture_sequence")) {
        writeSequence(media + QStringLiteral("/seq"), QStringLiteral("shot"), QColor(200, 60, 40));
        dropPaths(w, { media + QStringLiteral("/seq/shot0001.png") });
    } else if (name == QLatin1String("stereo_pair")) {
        writeSequence(media + QStringLiteral("/left"), QStringLiteral("l"), QColor(200, 60, 40));
        writeSequence(media + QStringLiteral("/right"), QStringLiteral("r"), QColor(40, 60, 200));
        dropPaths(w, { media + QStringLiteral("/left/l0001.png") });
        ASSERT_EQ(w.m_listSources.size(), 1);
        CMySource *pair = w.m_listSources.at(0);
        // A codec that takes pairs, so the page offers its stereoscopic options.
        const CProfile *stereo = w.m_profileManager.findProfile(QStringLiteral("Default JP2K 125Mbps 3D Comp"));
        ASSERT_NE(stereo, nullptr);
        // Copies the whole profile, so the identifiers and the 3D method have to be set afterwards
        // or they would be overwritten.
        pair->profile = *stereo;
        pair->profile.m_useIdentifiers = true;
        pair->profile.m_dual3dMethod = 3;
        pair->set3D(true);
        // Only the left sequence was dropped; the right one joins the same source as a further
        // input, which keeps the list at one entry.
        auto *eye = new CMyInputSource(media + QStringLiteral("/right"), false, QString());
        eye->type = QStringLiteral("Picture folder");
        pair->addInput(eye);
        ASSERT_TRUE(pair->refreshInput(QString(), QString(), true, 1)) << pair->errorText.toStdString();
    } else if (name == QLatin1String("database_clip")) {
        const QString folder = ttstart_fixture::writeClip(m_dbFolder, QStringLiteral("Feature"),
            ttstart_fixture::kUuidA);
        // A real MPEG-2 essence in place of the placeholder, so the clip probes.
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ "-y", "-f", "lavfi", "-i", "testsrc=s=720x576:r=25:d=1", "-pix_fmt",
            "yuv420p", "-c:v", "mpeg2video", "-f", "mpeg2video", folder + QStringLiteral("/Feature.m2v") }));
        // The index is made from the essence just encoded, so it must follow the ffmpeg call.
        ASSERT_TRUE(mediatest::writeMpeg2Index(folder + QStringLiteral("/Feature.m2v"),
            folder + QStringLiteral("/Feature.m2v.idx")));
        dropPaths(w, { folder + QStringLiteral("/content.dbc") });
    } else {
        // Any name not matched above ends up here, so a new kind needs its own branch.
        startZ4Unit(w);
        auto *source = new CMySource(QStringLiteral("tcp://127.0.0.1/NEWS0001"), w.m_profileManager.defaultProfile(),
            1, w.m_dbManager.dbType(), nullptr, w.m_qsTaskType, w.m_qsMode);
        ASSERT_GE(source->inputCount(), 1);
        todest_fixture::makeZ4Clip(*source, QStringLiteral("127.0.0.1"), "NEWS0001", 50);
        // The whole clip, as the probe of the unit's clip leaves the trim.
        source->input(0)->trim.trimIn = 0;
        // The same 50 that was given to `makeZ4Clip` as the clip's length, so nothing is trimmed.
        source->input(0)->trim.trimOut = 50;
        w.m_listSources << source;
        w.addSourceItem(0);
    }
    // Each branch has to leave exactly one source; the rest of the test works on index 0 alone.
    ASSERT_EQ(w.m_listSources.size(), 1);
    CMySource *source = w.m_listSources.at(0);
    ASSERT_GE(source->inputCount(), 1);
    // The address of Screen 1, set before the source is made current. That is why the units tree
    // is expected to show Screen 1 checked further down.
    source->transfer.destinations << QStringLiteral("127.0.0.1");
    w.m_iStartSourceCount = 1;
    w.show();
    w.setupForMode();
    w.m_bInitDone = true;
    w.resize(1280, 860);
    w.setCurrentSource(0, false);
    ASSERT_EQ(w.m_iCurrentSource, 0) << source->errorText.toStdString();
    QApplication::processEvents();
    EXPECT_NE(source->thumbnailPicture(0), nullptr);
    EXPECT_EQ(w.pbWarning->text(), QStringLiteral("No error detected")) << source->errorText.toStdString();

    const QString shots = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR");
    // An ASSERT in here ends only the lambda, so after a picture that cannot be rendered the
    // remaining pages are still tried.
    const auto save = [&](const QString &file) {
        QApplication::processEvents();
        const QImage shot = w.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        if (!shots.isEmpty()) {
            EXPECT_TRUE(shot.save(shots + QLatin1Char('/') + file));
        }
    };
    // Shown and raised because the docks can share one tab area, where a dock behind another would
    // be missing from the picture.
    w.dwProfile->show();
    w.dwProfile->raise();
    for (int page = 0; page < w.tabWidgetEncodingOptions->count(); ++page) {
        SCOPED_TRACE(page);
        w.tabWidgetEncodingOptions->setCurrentIndex(page);
        save(QStringLiteral("transfer_%1_page%2.png").arg(name).arg(page));
    }
    w.dwTransfer->show();
    w.dwTransfer->raise();
    EXPECT_EQ(todest_fixture::unitItem(w.lvUnits, QStringLiteral("Screen 1"))->checkState(0), Qt::Checked);
    // The profile dock's tab shows its '&' as such, not as a shortcut mark.
    QStringList tabs;
    // Qt reads a single ampersand in a tab's text as a shortcut mark and a doubled one as a plain
    // character, so the stored text must contain two. The tab bars are searched from the window
    // down because the dock area creates them itself.
    for (const QTabBar *bar : w.findChildren<QTabBar *>()) {
        for (int i = 0; i < bar->count(); ++i)
            tabs << bar->tabText(i);
    }
    EXPECT_TRUE(tabs.contains(QStringLiteral("Profile && encoding options"))) << tabs.join(QLatin1Char('|')).toStdString();
    save(QStringLiteral("transfer_%1_destination.png").arg(name));
}

// Only the clip on a unit needs the Z4_HD database; the four kinds read from local files run with
// DCP/PLX.
INSTANTIATE_TEST_SUITE_P(Kinds, OptionPageKindShots,
    ::testing::Values(PageShotKind { "media_file", "DCP/PLX" }, PageShotKind { "picture_sequence", "DCP/PLX" },
        PageShotKind { "stereo_pair", "DCP/PLX" }, PageShotKind { "database_clip", "DCP/PLX" },
        PageShotKind { "z4_clip", "Z4_HD" }),
    [](const ::testing::TestParamInfo<PageShotKind> &info) { return std::string(info.param.name); });

} // namespace optionpageshots_test
