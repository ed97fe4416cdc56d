// The image sequence page: the range fields, the crop and pad limits, and
// the rescan after a new first or last picture is chosen.

#include "ttsources_fixture.h"

#include <QDir>
#include <QImage>

namespace picturerange_test {

// Writes pictures "<prefix><number, 4 digits>.png" for `first`..`last`.
void writePictures(const QString &folder, const QString &prefix, int first, int last)
{
    QDir().mkpath(folder);
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    // Both ends are included, and the padding gives names such as f0003.png from prefix f and
    // number 3.
    for (int n = first; n <= last; ++n)
        picture.save(folder + QLatin1Char('/') + prefix + QString::number(n).rightJustified(4, QLatin1Char('0'))
            + QStringLiteral(".png"));
}

class PictureRange : public ttsources_fixture::WindowTest
{
protected:
    // A current picture-folder source over `folder`, its range scanned.
    CMySource *pictureSource(const QString &folder, const QString &mode = QStringLiteral("-add"))
    {
        window->m_qsMode = mode;
        auto source = ttsources_fixture::sourceOfKind(QStringLiteral("Picture folder"), folder);
        source->mode = mode;
        // An EXPECT rather than an ASSERT: the fatal form returns without a value and does not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(source->refreshInput(QString(), QString(), false, 0)) << source->errorText.toStdString();
        CMySource *raw = source.release();
        window->m_listSources.append(raw);
        // Uses the last index, so unlike a fixed 0 this also works with sources already in the
        // list.
        window->addSourceItem(int(window->m_listSources.size()) - 1);
        window->m_iCurrentSource = int(window->m_listSources.size()) - 1;
        window->updatePictureRange();
        return raw;
    }
};

TEST_F(PictureRange, WithoutCurrentSourceNothingChangesAndNoDialogOpens)
{
    // The marker values would be replaced by a refresh, and the empty request list at the end
    // shows that both buttons return before asking for a file.
    window->leFirstPicture->setText(QStringLiteral("kept"));
    window->sbWidth->setValue(321);
    window->updatePictureRange();
    window->on_pbChangefirstPicture_clicked();
    window->on_pbChangeLastPicture_clicked();
    EXPECT_EQ(window->leFirstPicture->text(), QStringLiteral("kept"));
    EXPECT_EQ(window->sbWidth->value(), 321);
    EXPECT_TRUE(prompts.fileRequests.isEmpty());
}

TEST_F(PictureRange, OtherSourcesShowEmptyFieldsAndScaleCropPadWithLimits)
{
    auto source = ttsources_fixture::sourceOfKind(QStringLiteral("File"), media + QStringLiteral("/a.mov"));
    source->mediaInfo(0).video_width = 1998;
    source->mediaInfo(0).video_height = 1080;
    // The scaled width is below the video's 1998 and the scaled height above its 1080, so the pad
    // limits have to come from a different one of the two in each direction: 1998 from the video,
    // 1200 from the scale.
    int *scale = source->scale(0);
    scale[0] = 1920;
    scale[1] = 1200;
    source->crop(0)[0] = 10;
    source->crop(0)[1] = 12;
    source->pad(0)[0] = 30;
    source->pad(0)[1] = 40;
    window->m_listSources.append(source.release());
    window->addSourceItem(0);
    window->m_iCurrentSource = 0;
    // Leftover texts, so that clearing can be told from never having been filled.
    window->leFirstPicture->setText(QStringLiteral("old"));
    window->leLastPicture->setText(QStringLiteral("old"));
    window->tlNbImportPicture->setText(QStringLiteral("old"));
    window->tlFirstLeftEye->setText(QStringLiteral("x"));
    window->tlLastLeftEye->setText(QStringLiteral("y"));
    window->updatePictureRange();
    EXPECT_TRUE(window->leFirstPicture->text().isEmpty());
    EXPECT_TRUE(window->leLastPicture->text().isEmpty());
    EXPECT_TRUE(window->tlNbImportPicture->text().isEmpty());
    EXPECT_EQ(window->tlFirstLeftEye->text(), QStringLiteral("First picture :"));
    EXPECT_EQ(window->tlLastLeftEye->text(), QStringLiteral("Last picture :"));
    EXPECT_EQ(window->sbWidth->value(), 1920);
    EXPECT_EQ(window->sbHeight->value(), 1200);
    EXPECT_EQ(window->sbCropLeft->value(), 10);
    EXPECT_EQ(window->sbCropTop->value(), 12);
    EXPECT_EQ(window->sbPadLeft->value(), 30);
    EXPECT_EQ(window->sbPadTop->value(), 40);
    // A crop never leaves an empty picture; padding reaches the larger size.
    EXPECT_EQ(window->sbCropLeft->maximum(), 959);
    // Half the scaled size less one: 1920 / 2 - 1 = 959 and 1200 / 2 - 1 = 599. Cropping 599 from
    // top and bottom still leaves 2 lines.
    EXPECT_EQ(window->sbCropTop->maximum(), 599);
    EXPECT_EQ(window->sbPadLeft->maximum(), 1998);
    EXPECT_EQ(window->sbPadTop->maximum(), 1200);
}

TEST_F(PictureRange, CountsBeyond32BitsAreShownInFull)
{
    writePictures(media + QStringLiteral("/seq"), QStringLiteral("p"), 1, 2);
    CMySource *s = pictureSource(media + QStringLiteral("/seq"));
    // Overwrites the count of a real two-picture scan; the update shows it without scanning again.
    // 3000000000 exceeds the signed 32-bit limit of 2147483647 and would show as a negative number
    // if narrowed to that type.
    s->pictureSequence(0).pictureCount = 3000000000LL;
    window->updatePictureRange();
    EXPECT_EQ(window->tlNbImportPicture->text(), QStringLiteral("Application will import 3000000000 frames"));
}

TEST_F(PictureRange, ChosenEndsRescanTheSequence)
{
    const QString a = media + QStringLiteral("/a");
    const QString b = media + QStringLiteral("/b");
    writePictures(a, QStringLiteral("f"), 1, 8);
    writePictures(b, QStringLiteral("g"), 20, 24);
    struct Case
    {
        const char *name;
        bool first;
        QString chosen;
        QString wantFirst;
        QString wantLast;
        qint64 wantCount;
    };
    // The counts include both ends: f0003 to f0008 is 6, g0022 to g0024 is 3, f0001 to f0005 is 5.
    // The last row names a file that was never written and has no number, so the full range of 8
    // remains.
    const Case cases[] = {
        { "first in the same folder keeps the last", true, a + "/f0003.png", a + "/f0003.png", a + "/f0008.png", 6 },
        { "first elsewhere runs to that sequence's end", true, b + "/g0022.png", b + "/g0022.png", b + "/g0024.png",
            3 },
        { "last in the same folder keeps the first", false, a + "/f0005.png", a + "/f0001.png", a + "/f0005.png", 5 },
        { "a failing choice leaves the range as it was", true, a + "/nodigits.png", a + "/f0001.png",
            a + "/f0008.png", 8 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from a freshly scanned folder with no current index into the deleted
        // sources, so that a range narrowed by one case does not reach the next.
        window->m_iCurrentSource = -1;
        qDeleteAll(window->m_listSources);
        window->m_listSources.clear();
        window->twSrcList->clear();
        CMySource *s = pictureSource(a);
        ASSERT_EQ(window->leFirstPicture->text(), a + QStringLiteral("/f0001.png"));
        // Cleared so that the size of 1 checked below counts the request of this click alone; the
        // answer must be set before the click that consumes it.
        prompts.fileRequests.clear();
        prompts.choose(c.chosen);
        if (c.first)
            window->on_pbChangefirstPicture_clicked();
        else
            window->on_pbChangeLastPicture_clicked();
        ASSERT_EQ(prompts.fileRequests.size(), 1);
        EXPECT_EQ(prompts.fileRequests.at(0).caption, QStringLiteral("Choose a picture file"));
        EXPECT_EQ(prompts.fileRequests.at(0).filter, QStringLiteral("Image sequence (*.png)"));
        // Both the source and the page are compared, since a rescan that updated just one of them
        // would leave the fields showing a range that the source does not hold.
        EXPECT_EQ(s->pictureSequence(0).firstPictureFileName, c.wantFirst);
        EXPECT_EQ(s->pictureSequence(0).lastPictureFileName, c.wantLast);
        EXPECT_EQ(s->pictureSequence(0).pictureCount, c.wantCount);
        EXPECT_EQ(window->leFirstPicture->text(), c.wantFirst);
        EXPECT_EQ(window->leLastPicture->text(), c.wantLast);
        EXPECT_EQ(window->tlNbImportPicture->text(),
            QStringLiteral("Application will import %1 frames").arg(c.wantCount));
    }
}

TEST_F(PictureRange, CancelledDialogChangesNothing)
{
    const QString a = media + QStringLiteral("/a");
    writePictures(a, QStringLiteral("f"), 1, 4);
    CMySource *s = pictureSource(a);
    // An empty file name stands for a cancelled dialog.
    prompts.choose(QString());
    window->on_pbChangeLastPicture_clicked();
    EXPECT_EQ(s->pictureSequence(0).lastPictureFileName, a + QStringLiteral("/f0004.png"));
    EXPECT_EQ(s->pictureSequence(0).pictureCount, 4);
}

TEST_F(PictureRange, RightEyeFollowsTheLeftExceptInPlaylistMode)
{
    const QString left = media + QStringLiteral("/left");
    const QString right = media + QStringLiteral("/right");
    writePictures(left, QStringLiteral("l"), 1, 6);
    writePictures(right, QStringLiteral("r"), 1, 6);
    for (const QString &mode : { QStringLiteral("-add"), QStringLiteral("-cpl_sendto") }) {
        SCOPED_TRACE(mode.toStdString());
        window->m_iCurrentSource = -1;
        qDeleteAll(window->m_listSources);
        window->m_listSources.clear();
        window->twSrcList->clear();
        CMySource *s = pictureSource(left, mode);
        // A pair of two sources, kept by the source's own check.
        s->profile.m_useIdentifiers = true;
        s->profile.m_dual3dMethod = 3;
        s->set3D(true);
        // The new input gets its type before the scan; index 1 in the refresh call below addresses
        // this second input.
        auto *eye = new CMyInputSource(right, false, QString());
        eye->type = QStringLiteral("Picture folder");
        s->addInput(eye);
        ASSERT_TRUE(s->refreshInput(QString(), QString(), false, 1));
        // The right eye starts at 6, so a later count of 3 has to come from the change made on the
        // left.
        ASSERT_EQ(s->pictureSequence(1).pictureCount, 6);
        // Made current as a click in the source list does, so that the pages
        // show the pair's profile; an option change stores the pages' options.
        window->m_iCurrentSource = -1;
        window->setCurrentSource(int(window->m_listSources.size()) - 1, false);
        ASSERT_EQ(window->m_iCurrentSource, int(window->m_listSources.size()) - 1);
        ASSERT_EQ(s->inputCount(), 2);
        prompts.choose(left + QStringLiteral("/l0003.png"));
        window->on_pbChangeLastPicture_clicked();
        ASSERT_EQ(s->pictureSequence(0).pictureCount, 3);
        // The pair must still exist, or sequence 1 would refer to an input that is gone.
        ASSERT_EQ(s->inputCount(), 2);
        // Choosing l0003 as the last picture leaves 3 on the left. With -add the right eye is cut
        // to the same 3, while -cpl_sendto keeps its own 6.
        EXPECT_EQ(s->pictureSequence(1).pictureCount, mode == QLatin1String("-add") ? 3 : 6);
    }
}

} // namespace picturerange_test
