// The output preview of the scaling page: its label and the picture built
// from the current source's thumbnail.

#include "ttsources_fixture.h"

#include "picture/imagelib.h"

#include <Magick++.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace outputpreview_test {

QImage outputpreviewSolid(int width, int height, Qt::GlobalColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Allows a difference of up to 7 per channel for rounding in image conversion: a red of 248
// matches 255, 247 does not. The coordinates must lie inside the image.
bool outputpreviewIs(const QImage &image, int x, int y, int red, int green, int blue)
{
    const QRgb p = image.pixel(x, y);
    return qAbs(qRed(p) - red) < 8 && qAbs(qGreen(p) - green) < 8 && qAbs(qBlue(p) - blue) < 8;
}

class OutputPreview : public ttsources_fixture::WindowTest
{
protected:
    // The base SetUp goes first because the window is used right after it. The scaling page has to
    // be in front, since updateOutputPreview leaves the label alone on another page.
    void SetUp() override
    {
        ttsources_fixture::WindowTest::SetUp();
        window->tabWidgetEncodingOptions->setCurrentIndex(window->m_iTabScaling);
    }

    // A current source whose inputs have these thumbnails, checked.
    CMySource *previewSource(const QList<QImage> &thumbnails, int videoWidth, int videoHeight)
    {
        auto source = ttsources_fixture::sourceOfKind(QStringLiteral("File"), media + QStringLiteral("/a.mov"));
        for (int i = 0; i < thumbnails.size(); ++i) {
            if (i > 0)
                source->addInput(new CMyInputSource(media + QStringLiteral("/b.mov"), false, QString()));
            source->input(i)->thumbnailPicture = image_lib_from_qimage(thumbnails.at(i));
            source->input(i)->setCheckState(1);
            source->mediaInfo(i).video_width = videoWidth;
            source->mediaInfo(i).video_height = videoHeight;
        }
        source->destination.m_entry.m_media.pixel_aspect_ratio_num = 1;
        source->destination.m_entry.m_media.pixel_aspect_ratio_den = 1;
        // From here the list holds the raw pointer. The item and current index are fixed at 0, so
        // the list must be empty when this is called; a caller that loops has to clear it first.
        window->m_listSources.append(source.release());
        window->addSourceItem(0);
        window->m_iCurrentSource = 0;
        return window->m_listSources.at(0);
    }

    // Adds a codec the box does not offer, because findText would return -1 and the selection
    // would be cleared instead.
    void selectCodec(const QString &codec)
    {
        if (window->cbFormat->findText(codec) < 0)
            window->cbFormat->addItem(codec);
        window->cbFormat->setCurrentIndex(window->cbFormat->findText(codec));
    }
};

TEST_F(OutputPreview, WithoutSourceTheLabelComesFromTheBoxes)
{
    // The form's own values first.
    window->updateOutputPreview();
    EXPECT_EQ(window->tlUserScaleAcceptable->text(), QStringLiteral("Output : 100x100"));
    struct Case
    {
        int width, height, cropLeft, cropTop, padLeft, padTop;
        const char *label;
    };
    // Crop and pad values count on both sides. The second row gives 1920 - 2*10 + 2*20 = 1940, the
    // third 1080 - 2*6 + 2*1 = 1070.
    const Case cases[] = {
        { 1920, 1080, 0, 0, 0, 0, "Output : 1920x1080" },
        { 1920, 1080, 10, 0, 20, 0, "Output : 1940x1080" },
        { 1920, 1080, 0, 6, 0, 1, "Output : 1920x1070" },
    };
    for (const Case &c : cases) {
        // setValue clamps to the maximum, so the limits are raised before the sizes are set.
        window->sbWidth->setMaximum(4096);
        window->sbHeight->setMaximum(4096);
        window->sbWidth->setValue(c.width);
        window->sbHeight->setValue(c.height);
        window->sbCropLeft->setValue(c.cropLeft);
        window->sbCropTop->setValue(c.cropTop);
        window->sbPadLeft->setValue(c.padLeft);
        window->sbPadTop->setValue(c.padTop);
        window->updateOutputPreview();
        EXPECT_EQ(window->tlUserScaleAcceptable->text(), QLatin1String(c.label));
        EXPECT_EQ(window->m_imgOutputPreview, QImage(QStringLiteral(":/images/BigClip.png")));
    }
}

TEST_F(OutputPreview, OnlyTheScalingPageIsRefreshedAndComingBackRebuildsIt)
{
    window->tabWidgetEncodingOptions->setCurrentIndex(window->m_iTabEncoding);
    // A text the update would not produce shows whether it ran. Coming back to the page rebuilds
    // the preview without an explicit call.
    window->tlUserScaleAcceptable->setText(QStringLiteral("before"));
    window->updateOutputPreview();
    EXPECT_EQ(window->tlUserScaleAcceptable->text(), QStringLiteral("before"));
    window->tabWidgetEncodingOptions->setCurrentIndex(window->m_iTabScaling);
    EXPECT_EQ(window->tlUserScaleAcceptable->text(), QStringLiteral("Output : 100x100"));
}

TEST_F(OutputPreview, ScaleCropPadAndTheGreenSourceFrame)
{
    struct Case
    {
        const char *name;
        int scaleWidth, scaleHeight, cropLeft, cropTop, padLeft, padTop;
        const char *label;
        int shownWidth, shownHeight;
        // A pixel of the frame (green), of the pad (black), of the picture (red).
        QPoint green, black, red;
    };
    const QPoint none(-1, -1);
    // The preview may be larger than the label says: a picture smaller than the 64x36 source sits
    // centred in a green frame of that size. One dimension beyond the source is enough to drop the
    // frame, as 32x40 shows. The last row gives 32 - 2*4 + 2*6 = 36 by 18 - 2*2 = 14, starting at
    // x = (64 - 36) / 2 = 14; black pad covers x 14 to 19, so 16 is black and 22 is red.
    const Case cases[] = {
        { "own size", 64, 36, 0, 0, 0, 0, "Output : 64x36 PAR 1:1", 64, 36, none, none, QPoint(0, 0) },
        { "smaller, framed", 32, 18, 0, 0, 0, 0, "Output : 32x18 PAR 1:1", 64, 36, QPoint(2, 2), none,
            QPoint(32, 18) },
        { "wider, no frame", 80, 36, 0, 0, 0, 0, "Output : 80x36 PAR 1:1", 80, 36, none, none, QPoint(0, 0) },
        { "taller, no frame", 32, 40, 0, 0, 0, 0, "Output : 32x40 PAR 1:1", 32, 40, none, none, QPoint(0, 0) },
        { "cropped and padded", 32, 18, 4, 2, 6, 0, "Output : 36x14 PAR 1:1", 64, 36, QPoint(2, 2),
            QPoint(16, 18), QPoint(22, 18) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The current index is dropped before the sources are deleted so that it does not refer to
        // a freed one, and the emptied list lets previewSource work at index 0 again.
        window->m_iCurrentSource = -1;
        qDeleteAll(window->m_listSources);
        window->m_listSources.clear();
        window->twSrcList->clear();
        CMySource *s = previewSource({ outputpreviewSolid(64, 36, Qt::red) }, 64, 36);
        s->scale(0)[0] = c.scaleWidth;
        s->scale(0)[1] = c.scaleHeight;
        s->crop(0)[0] = c.cropLeft;
        s->crop(0)[1] = c.cropTop;
        s->pad(0)[0] = c.padLeft;
        s->pad(0)[1] = c.padTop;
        window->updateOutputPreview();
        EXPECT_EQ(window->tlUserScaleAcceptable->text(), QLatin1String(c.label));
        const QImage &shown = window->m_imgOutputPreview;
        ASSERT_EQ(shown.size(), QSize(c.shownWidth, c.shownHeight));
        if (c.green != none) {
            EXPECT_TRUE(outputpreviewIs(shown, c.green.x(), c.green.y(), 0, 255, 0));
        }
        if (c.black != none) {
            EXPECT_TRUE(outputpreviewIs(shown, c.black.x(), c.black.y(), 0, 0, 0));
        }
        EXPECT_TRUE(outputpreviewIs(shown, c.red.x(), c.red.y(), 255, 0, 0));
        // The preview works on a copy: the source keeps its thumbnail.
        EXPECT_EQ(s->thumbnailPicture(0)->columns(), 64u);
        EXPECT_EQ(s->thumbnailPicture(0)->rows(), 36u);
        EXPECT_FALSE(outputpreviewIs(shown, 0, 0, 0, 255, 0) && c.green == none);
    }
}

TEST_F(OutputPreview, PixelAspectRatioWidensThePicture)
{
    struct Case
    {
        int num, den;
        const char *label;
        int shownWidth;
    };
    // The ratio stretches the preview, not the size in the label: 30 * 4 / 3 = 40 wide, still 20
    // high. 0:0 and 4:0 leave the width at 30, so a zero denominator must not be divided by.
    const Case cases[] = {
        { 1, 1, "Output : 30x20 PAR 1:1", 30 },
        { 4, 3, "Output : 30x20 PAR 4:3", 40 },
        { 0, 0, "Output : 30x20 PAR 0:0", 30 },
        { 4, 0, "Output : 30x20 PAR 4:0", 30 },
    };
    CMySource *s = previewSource({ outputpreviewSolid(30, 20, Qt::red) }, 30, 20);
    s->scale(0)[0] = 30;
    s->scale(0)[1] = 20;
    for (const Case &c : cases) {
        s->destination.m_entry.m_media.pixel_aspect_ratio_num = c.num;
        s->destination.m_entry.m_media.pixel_aspect_ratio_den = c.den;
        window->updateOutputPreview();
        EXPECT_EQ(window->tlUserScaleAcceptable->text(), QLatin1String(c.label));
        EXPECT_EQ(window->m_imgOutputPreview.size(), QSize(c.shownWidth, 20)) << c.label;
    }
}

TEST_F(OutputPreview, PairsArePackedOnlyForMpeg2)
{
    CMySource *s = previewSource({ outputpreviewSolid(40, 20, Qt::red), outputpreviewSolid(40, 20, Qt::blue) }, 40, 20);
    s->scale(0)[0] = 40;
    s->scale(0)[1] = 20;
    struct Case
    {
        const char *codec;
        int mode;
        QPoint second; // where the right eye shows, or the left eye for one picture
        bool rightEye;
    };
    // The left eye is red, the right one blue. Mode 0 puts blue in the right half, mode 1 in the
    // lower half, and both eyes are squeezed into the same 40x20. The point (30, 15) would be blue
    // in either layout, so red there proves that the cinema codec shows the left eye alone.
    const Case cases[] = {
        { "MPEG2", 0, QPoint(30, 10), true },
        { "MPEG2", 1, QPoint(10, 15), true },
        { "MPEG2 FOR DCINEMA", 0, QPoint(30, 15), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec);
        selectCodec(QLatin1String(c.codec));
        window->cb3DMode->setCurrentIndex(c.mode);
        window->updateOutputPreview();
        const QImage &shown = window->m_imgOutputPreview;
        ASSERT_EQ(shown.size(), QSize(40, 20));
        EXPECT_TRUE(outputpreviewIs(shown, 2, 2, 255, 0, 0));
        if (c.rightEye) {
            EXPECT_TRUE(outputpreviewIs(shown, c.second.x(), c.second.y(), 0, 0, 255));
        } else {
            EXPECT_TRUE(outputpreviewIs(shown, c.second.x(), c.second.y(), 255, 0, 0));
        }
    }
}

// A Korvel profile file without KORVEL_MODE, read as the profile list reads
// it: shown, previewed and written as top/bottom alike.
TEST_F(OutputPreview, KorvelProfileWithoutModeIsTopBottomEverywhere)
{
    CMySource *s = previewSource({ outputpreviewSolid(40, 20, Qt::red), outputpreviewSolid(40, 20, Qt::blue) }, 40, 20);
    s->scale(0)[0] = 40;
    s->scale(0)[1] = 20;
    QTemporaryDir dir;
    {
        // The inner scope closes the file, so its contents are written out before load opens it.
        QFile file(dir.filePath(QStringLiteral("korvel.pro")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<PROFILE_V2>\n<NAME>korvel</NAME>\n<ENCODING_PREF>\n<VIDEO_CODEC>MPEG2</VIDEO_CODEC>\n"
                   "</ENCODING_PREF>\n<DUAL_OPTIONS>\n<USE_IDENTIFIERS>1</USE_IDENTIFIERS>\n<DUAL3D_METHOD>3</DUAL3D_METHOD>\n</DUAL_OPTIONS>\n"
                   "</PROFILE_V2>\n");
    }
    // As the profile list reads it: over the factory row of no device type.
    QString deviceType;
    QString codec;
    CProfile read(deviceType, codec);
    ASSERT_TRUE(read.load(dir.path(), QStringLiteral("korvel.pro")));
    // A copy, so that read keeps its loaded state for the save loop at the end.
    s->profile = read;
    selectCodec(QStringLiteral("MPEG2"));
    window->showProfile(&s->profile);
    // Chosen again so that the preview runs with MPEG2 whatever showProfile left in the box; pairs
    // are packed for that codec and not for the cinema one.
    selectCodec(QStringLiteral("MPEG2"));

    EXPECT_EQ(window->cb3DMode->currentText(), QStringLiteral("Top/Bottom"));

    window->updateOutputPreview();
    const QImage &shown = window->m_imgOutputPreview;
    ASSERT_EQ(shown.size(), QSize(40, 20));
    // (30, 5) lies in the upper right quarter, where a side by side layout would show blue; red
    // there rules that layout out.
    EXPECT_TRUE(outputpreviewIs(shown, 30, 5, 255, 0, 0)) << "left eye on top";
    EXPECT_TRUE(outputpreviewIs(shown, 30, 15, 0, 0, 255)) << "right eye below";

    // The options as the window stores them into the source.
    window->onOptionChanged();
    EXPECT_EQ(s->profile.korvelPacking(), 1);
    CProfile gathered(deviceType, codec);
    ASSERT_TRUE(window->gatherProfile(gathered));
    EXPECT_EQ(gathered.korvelPacking(), 1);
    // The third profile carries mode 2 at saving time and its file still has to say 1.
    read.m_korvelMode = 2;
    for (CProfile *written : { &gathered, &s->profile, &read }) {
        // All three are saved under the same name, so each save replaces written.pro and the file
        // is read back before the next one.
        written->m_videoCodec = QStringLiteral("MPEG2");
        written->m_name = QStringLiteral("written");
        written->save(dir.path());
        QFile file(dir.filePath(QStringLiteral("written.pro")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("<KORVEL_MODE>1</KORVEL_MODE>"));
    }
}

TEST_F(OutputPreview, UncheckedOrPictureLessSourcesShowThePlaceholder)
{
    CMySource *s = previewSource({ outputpreviewSolid(16, 16, Qt::red) }, 16, 16);
    s->scale(0)[0] = 16;
    s->scale(0)[1] = 16;
    s->input(0)->setCheckState(0);
    // Had the preview been built, the label would read "Output : 16x16 PAR 1:1"; the marker text
    // shows that neither case touches it.
    window->tlUserScaleAcceptable->setText(QStringLiteral("kept"));
    window->updateOutputPreview();
    EXPECT_EQ(window->tlUserScaleAcceptable->text(), QStringLiteral("kept"));
    EXPECT_EQ(window->m_imgOutputPreview, QImage(QStringLiteral(":/images/BigClip.png")));
    // Checked again so that the missing thumbnail is the sole reason left for not building a
    // preview.
    s->input(0)->setCheckState(1);
    s->input(0)->thumbnailPicture.reset();
    window->updateOutputPreview();
    EXPECT_EQ(window->tlUserScaleAcceptable->text(), QStringLiteral("kept"));
}

} // namespace outputpreview_test
