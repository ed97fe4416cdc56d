// The option pages with a picture sequence current, one picture per page
// (saved when TAVREL_SCREENSHOT_DIR is set, to look at under Xvfb).

#include "ttsetup_fixture.h"

#include <QDir>
#include <QImage>
#include <QTabWidget>

namespace optionpageshots_test {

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
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(picture.save(folder + QStringLiteral("/shot%1.png").arg(n, 4, 10, QLatin1Char('0'))));
    auto *source = new CMySource(folder + QStringLiteral("/shot0001.png"), nullptr, 1, w.m_dbManager.dbType(),
        nullptr, w.m_qsTaskType, w.m_qsMode);
    // Half the picture, framed by the source's own size: a user-defined
    // scale in the source's profile, which the pages show and keep.
    source->profile.m_scaling = QStringLiteral("User defined");
    source->profile.m_resizeWidth = 200;
    source->profile.m_resizeHeight = 120;
    w.m_listSources << source;
    w.twSrcList->addSourceItem(0, false);
    w.m_iStartSourceCount = 1;
    w.show();
    w.setupForMode();
    w.m_bInitDone = true;
    w.resize(1280, 860);
    ASSERT_GE(source->inputCount(), 1);
    ASSERT_TRUE(source->refreshInput(QString(), QString(), true, 0)) << source->errorText.toStdString();
    source->input(0)->setCheckState(1);
    // Made current as a click in the source list does: its profile in the pages.
    w.setCurrentSource(0, false);
    ASSERT_EQ(w.m_iCurrentSource, 0);
    EXPECT_EQ(w.tlNbImportPicture->text(), QStringLiteral("Application will import 3 frames"));
    EXPECT_EQ(w.sbWidth->value(), 200);
    EXPECT_EQ(w.sbHeight->value(), 120);

    // The option pages share their dock area with the summary.
    w.dwProfile->show();
    w.dwProfile->raise();
    const QString shots = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR");
    for (int page = 0; page < w.tabWidgetEncodingOptions->count(); ++page) {
        SCOPED_TRACE(page);
        w.tabWidgetEncodingOptions->setCurrentIndex(page);
        QApplication::processEvents();
        if (page == w.m_iTabScaling) {
            EXPECT_EQ(w.tlUserScaleAcceptable->text(), QStringLiteral("Output : 200x120 PAR %1:%2")
                                                           .arg(source->destination.m_entry.m_media.pixel_aspect_ratio_num)
                                                           .arg(source->destination.m_entry.m_media.pixel_aspect_ratio_den));
        }
        const QImage shot = w.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        if (!shots.isEmpty()) {
            EXPECT_TRUE(shot.save(shots + QStringLiteral("/transfer_page%1.png").arg(page)));
        }
    }
}

} // namespace optionpageshots_test
