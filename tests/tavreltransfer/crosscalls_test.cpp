// The refreshes that one option page owes the others: a scaling or forced
// resolution choice shows the source's stored options again, a scale, crop
// or pad change moves the limits and rebuilds the preview, and a new picture
// range refreshes which options are offered.

#include "ttsources_fixture.h"

#include "picture/imagelib.h"

#include <Magick++.h>

#include <QFile>
#include <QImage>

#include <functional>

namespace crosscalls_test {

class CrossCalls : public ttsources_fixture::WindowTest
{
protected:
    // A checked file source of 320x180 pictures, current, with a thumbnail.
    CMySource *fileSource()
    {
        auto source = ttsources_fixture::sourceOfKind(QStringLiteral("File"), media + QStringLiteral("/a.mov"));
        QImage thumbnail(32, 18, QImage::Format_RGB32);
        thumbnail.fill(Qt::blue);
        source->input(0)->thumbnailPicture = image_lib_from_qimage(thumbnail);
        source->input(0)->setCheckState(1);
        source->mediaInfo(0).video_width = 320;
        source->mediaInfo(0).video_height = 180;
        source->scale(0)[0] = 320;
        source->scale(0)[1] = 180;
        source->destination.m_entry.m_media.pixel_aspect_ratio_num = 1;
        source->destination.m_entry.m_media.pixel_aspect_ratio_den = 1;
        window->m_listSources.append(source.release());
        window->addSourceItem(0);
        window->setCurrentSource(0, false);
        EXPECT_EQ(window->m_iCurrentSource, 0);
        return window->m_listSources.at(0);
    }
};

struct ReshowCase
{
    const char *label;
    std::function<void(MainWindow &)> act;
};

class Reshow : public CrossCalls, public ::testing::WithParamInterface<ReshowCase>
{
};

void crosscallsPick(QComboBox *box, const QString &text)
{
    box->setCurrentIndex(box->findText(text));
    ASSERT_GE(box->currentIndex(), 0) << text.toStdString();
    emit box->activated(box->currentIndex());
}

// The source's scale and crop change behind the pages' back; the choice
// must bring them into the spin boxes.
TEST_P(Reshow, ScalingChoicesShowTheStoredOptionsAgain)
{
    CMySource *source = fileSource();
    source->scale(0)[0] = 240;
    source->scale(0)[1] = 150;
    source->crop(0)[0] = 6;
    source->crop(0)[1] = 4;
    GetParam().act(*window);
    EXPECT_EQ(window->m_iCurrentSource, 0);
    EXPECT_EQ(window->sbWidth->value(), 240);
    EXPECT_EQ(window->sbHeight->value(), 150);
    EXPECT_EQ(window->sbCropLeft->value(), 6);
    EXPECT_EQ(window->sbCropTop->value(), 4);
    EXPECT_EQ(source->profile.m_scaling, window->cbScaling->currentText());
}

const ReshowCase kReshows[] = {
    { "ForcedResolution",
        [](MainWindow &w) {
            w.cbForceResolutionMode->setCurrentIndex(3);
            emit w.cbForceResolutionMode->activated(3);
            EXPECT_EQ(w.cbScaling->currentText(), QStringLiteral("Aspect"));
        } },
    { "ScalingFill", [](MainWindow &w) { crosscallsPick(w.cbScaling, QStringLiteral("Fill")); } },
    { "ScalingUserDefined",
        [](MainWindow &w) {
            crosscallsPick(w.cbScaling, QStringLiteral("User defined"));
            EXPECT_EQ(w.cbScaling->currentText(), QStringLiteral("User defined"));
        } },
};

INSTANTIATE_TEST_SUITE_P(Choices, Reshow, ::testing::ValuesIn(kReshows),
    [](const ::testing::TestParamInfo<ReshowCase> &info) { return std::string(info.param.label); });

// Each box, one after the other, on the scaling page: the label follows at
// once and a new scale narrows the crop limits.
TEST_F(CrossCalls, ScaleCropAndPadMoveTheLimitsAndThePreview)
{
    window->tabWidgetEncodingOptions->setCurrentIndex(window->m_iTabScaling);
    CMySource *source = fileSource();
    // Other scalings compute the geometry from the picture at each check.
    crosscallsPick(window->cbScaling, QStringLiteral("User defined"));
    ASSERT_EQ(window->tlUserScaleAcceptable->text(), QStringLiteral("Output : 320x180 PAR 1:1"));
    ASSERT_EQ(window->sbCropLeft->maximum(), 159);
    struct Step
    {
        QSpinBox *box;
        int value;
        const char *label;
        int cropLeftMax, cropTopMax;
    };
    const Step steps[] = {
        { window->sbWidth, 201, "Output : 201x180 PAR 1:1", 100, 89 },
        { window->sbHeight, 121, "Output : 201x121 PAR 1:1", 100, 60 },
        { window->sbCropLeft, 4, "Output : 193x121 PAR 1:1", 100, 60 },
        { window->sbCropTop, 3, "Output : 193x115 PAR 1:1", 100, 60 },
        { window->sbPadLeft, 2, "Output : 197x115 PAR 1:1", 100, 60 },
        { window->sbPadTop, 5, "Output : 197x125 PAR 1:1", 100, 60 },
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.box->objectName().toStdString());
        s.box->setValue(s.value);
        EXPECT_EQ(window->tlUserScaleAcceptable->text(), QLatin1String(s.label));
        EXPECT_EQ(window->sbCropLeft->maximum(), s.cropLeftMax);
        EXPECT_EQ(window->sbCropTop->maximum(), s.cropTopMax);
    }
    EXPECT_EQ(source->scale(0)[0], 201);
    EXPECT_EQ(source->pad(0)[3], 5);
    EXPECT_EQ(window->m_imgOutputPreview.size(), QSize(319, 179));
}

// The right eye cannot follow the new left range: the pair ends, and the
// page offers the options of a single sequence again.
TEST_F(CrossCalls, PictureRangeChangeRefreshesTheOptionsView)
{
    const QString left = media + QStringLiteral("/left");
    const QString right = media + QStringLiteral("/right");
    for (const QString &folder : { left, right }) {
        QDir().mkpath(folder);
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        for (int n = 1; n <= 4; ++n)
            ASSERT_TRUE(picture.save(folder + QStringLiteral("/p") + QString::number(n).rightJustified(4, QLatin1Char('0'))
                + QStringLiteral(".png")));
    }
    auto made = ttsources_fixture::sourceOfKind(QStringLiteral("Picture folder"), left);
    CMySource *source = made.get();
    // Analysed once already, so the rescan below moves no spin box.
    ASSERT_TRUE(source->refreshInput(QString(), QString(), true, 0)) << source->errorText.toStdString();
    source->profile.m_useIdentifiers = true;
    source->profile.m_dual3dMethod = 3;
    source->set3D(true);
    auto *eye = new CMyInputSource(right, false, QString());
    eye->type = QStringLiteral("Picture folder");
    source->addInput(eye);
    ASSERT_TRUE(source->refreshInput(QString(), QString(), false, 1));
    window->m_listSources.append(made.release());
    window->addSourceItem(0);
    window->setCurrentSource(0, false);
    ASSERT_EQ(window->m_iCurrentSource, 0);
    ASSERT_TRUE(source->is3D());
    ASSERT_TRUE(window->gbImageSequenceOption2->isHidden());

    for (int n = 1; n <= 4; ++n)
        ASSERT_TRUE(QFile::remove(right + QStringLiteral("/p") + QString::number(n).rightJustified(4, QLatin1Char('0'))
            + QStringLiteral(".png")));
    prompts.choose(left + QStringLiteral("/p0003.png"));
    window->on_pbChangeLastPicture_clicked();
    ASSERT_EQ(source->pictureSequence(0).pictureCount, 3);
    EXPECT_EQ(source->inputCount(), 1);
    EXPECT_FALSE(source->is3D());
    EXPECT_FALSE(window->gbImageSequenceOption2->isHidden());
}

} // namespace crosscalls_test
