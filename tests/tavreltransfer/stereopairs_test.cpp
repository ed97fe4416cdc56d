// The stereoscopic page: the 3D check box, the method buttons, the eye
// identifiers, the right-eye choice and the eye whose audio is imported.

#include "ttsources_fixture.h"

#include <QDir>
#include <QImage>

namespace stereopairs_test {

void stereopairsPictures(const QString &folder, const QString &prefix, int count)
{
    QDir().mkpath(folder);
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    for (int n = 1; n <= count; ++n)
        picture.save(folder + QLatin1Char('/') + prefix + QString::number(n).rightJustified(4, QLatin1Char('0'))
            + QStringLiteral(".png"));
}

// An input with one audio stream, selected or not.
CMyInputSource *stereopairsInput(const QString &file, bool audioSelected)
{
    auto *input = new CMyInputSource(file, false, QString());
    input->type = QStringLiteral("File");
    SourceStream audio;
    audio.type = QStringLiteral("Audio");
    audio.selected = audioSelected;
    audio.supported = true;
    input->streams.append(audio);
    return input;
}

class StereoPairs : public ttsources_fixture::WindowTest
{
protected:
    // A current pair of two files under a 3D profile of `method`.
    CMySource *pair(const QString &mode = QStringLiteral("-add"), int method = 3)
    {
        window->m_qsMode = mode;
        auto source = std::make_unique<CMySource>(QString(), nullptr, 0, QStringLiteral("DCP/PLX"), nullptr,
            QStringLiteral("Import"), mode);
        source->addInput(stereopairsInput(media + QStringLiteral("/left.mov"), true));
        source->addInput(stereopairsInput(media + QStringLiteral("/right.mov"), false));
        source->profile.m_useIdentifiers = true;
        source->profile.m_dual3dMethod = method;
        source->profile.m_leftIdentifier = QStringLiteral("LEFT");
        source->profile.m_rightIdentifier = QStringLiteral("RIGHT");
        source->set3D(true);
        window->m_listSources.append(source.release());
        window->addSourceItem(int(window->m_listSources.size()) - 1);
        window->m_iCurrentSource = int(window->m_listSources.size()) - 1;
        window->pbBrowseRighteye->setText(QStringLiteral("[Browse...] earlier"));
        return window->m_listSources.last();
    }
};

TEST_F(StereoPairs, TickingClearsAlphaAndTheRightEyeAudioChoiceUnselectsTheLeft)
{
    CMySource *s = pair();
    s->profile.m_audioSide = 1;
    window->cbImportAlpha->setChecked(true);
    window->cbStereoscopic->setChecked(true);
    window->on_cbStereoscopic_clicked();
    EXPECT_FALSE(window->cbImportAlpha->isChecked());
    EXPECT_FALSE(s->hasSelectedAudio(0));
    EXPECT_EQ(s->inputCount(), 2);
}

TEST_F(StereoPairs, UntickingEndsThePairOutsidePlaylistMode)
{
    struct Case
    {
        const char *mode;
        int inputsLeft;
    };
    for (const Case &c : { Case { "-add", 1 }, Case { "-cpl_sendto", 2 } }) {
        SCOPED_TRACE(c.mode);
        CMySource *s = pair(QLatin1String(c.mode));
        window->cbStereoscopic->setChecked(false);
        window->on_cbStereoscopic_clicked();
        EXPECT_FALSE(s->is3D());
        EXPECT_EQ(s->inputCount(), c.inputsLeft);
        EXPECT_EQ(window->pbBrowseRighteye->text(), QStringLiteral("Browse..."));
    }
}

TEST_F(StereoPairs, OnlyAnotherMethodDropsTheRightEye)
{
    struct Case
    {
        int clicked;
        int inputsLeft;
        const char *caption;
    };
    const Case cases[] = { { 3, 2, "[Browse...] earlier" }, { 0, 1, "Browse..." }, { 1, 1, "Browse..." } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clicked);
        CMySource *s = pair();
        // Through the button group, as a click does.
        window->buttonGroup->button(c.clicked)->click();
        EXPECT_EQ(s->inputCount(), c.inputsLeft);
        EXPECT_EQ(s->is3D(), c.inputsLeft == 2);
        EXPECT_EQ(window->pbBrowseRighteye->text(), QLatin1String(c.caption));
    }
}

TEST_F(StereoPairs, IdentifierFields)
{
    struct Case
    {
        const char *name;
        bool left;
        const char *typed;
        const char *mode;
        const char *shown;
        int inputsLeft;
    };
    const Case cases[] = {
        { "emptied left comes back, unchanged pair kept", true, "", "-add", "LEFT", 2 },
        { "emptied right comes back, unchanged pair kept", false, "", "-add", "RIGHT", 2 },
        { "a new left identifier drops the right eye", true, "_L", "-add", "_L", 1 },
        { "a new right identifier drops the right eye", false, "_R", "-add", "_R", 1 },
        { "the playlist keeps its pair", true, "_L", "-cpl_sendto", "_L", 2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CMySource *s = pair(QLatin1String(c.mode));
        QLineEdit *field = c.left ? window->leLeftIdentifier : window->leRightIdentifier;
        field->setText(QLatin1String(c.typed));
        emit field->editingFinished();
        EXPECT_EQ(field->text(), QLatin1String(c.shown));
        EXPECT_EQ(s->inputCount(), c.inputsLeft);
        EXPECT_EQ(s->is3D(), c.inputsLeft == 2);
    }
}

TEST_F(StereoPairs, BrowsedRightEyeSequenceIsNoLongerThanTheLeft)
{
    const QString left = media + QStringLiteral("/left");
    const QString right = media + QStringLiteral("/right");
    stereopairsPictures(left, QStringLiteral("l"), 4);
    stereopairsPictures(right, QStringLiteral("r"), 7);
    auto source = ttsources_fixture::sourceOfKind(QStringLiteral("Picture folder"), left);
    source->profile.m_useIdentifiers = true;
    source->profile.m_dual3dMethod = 3;
    ASSERT_TRUE(source->refreshInput(QString(), QString(), false, 0));
    window->m_listSources.append(source.release());
    window->addSourceItem(0);
    window->m_iCurrentSource = 0;
    CMySource *s = window->m_listSources.at(0);

    prompts.choose(QString());
    window->on_pbBrowseRighteye_clicked();
    EXPECT_EQ(s->inputCount(), 1);

    prompts.choose(right + QStringLiteral("/r0001.png"));
    window->on_pbBrowseRighteye_clicked();
    ASSERT_EQ(prompts.fileRequests.size(), 2);
    EXPECT_EQ(prompts.fileRequests.at(1).caption, QStringLiteral("Choose a picture file"));
    EXPECT_EQ(prompts.fileRequests.at(1).filter, QStringLiteral("video file (*.png)"));
    EXPECT_EQ(prompts.fileRequests.at(1).dir, left);
    EXPECT_EQ(window->pbBrowseRighteye->text(), QStringLiteral("[Browse...] ") + right + QStringLiteral("/r0001.png"));
    ASSERT_EQ(s->inputCount(), 2);
    EXPECT_EQ(s->pictureSequence(1).pictureCount, 4);

    // A right eye that does not scan ends the pair.
    prompts.choose(right + QStringLiteral("/nonumber.png"));
    window->on_pbBrowseRighteye_clicked();
    EXPECT_EQ(s->inputCount(), 1);
}

TEST_F(StereoPairs, BrowsingAVideoRightEyeMovesTheAudioToTheChosenEye)
{
    for (int side : { 0, 1 }) {
        SCOPED_TRACE(side);
        window->m_iCurrentSource = -1;
        qDeleteAll(window->m_listSources);
        window->m_listSources.clear();
        window->twSrcList->clear();
        auto source = std::make_unique<CMySource>(QString(), nullptr, 0, QStringLiteral("DCP/PLX"), nullptr,
            QStringLiteral("Import"), QStringLiteral("-add"));
        source->addInput(stereopairsInput(media + QStringLiteral("/left.mov"), side == 0));
        source->profile.m_audioSide = side;
        window->m_listSources.append(source.release());
        window->addSourceItem(0);
        window->m_iCurrentSource = 0;
        prompts.fileRequests.clear();
        prompts.choose(media + QStringLiteral("/right.mov"));
        window->on_pbBrowseRighteye_clicked();
        ASSERT_EQ(prompts.fileRequests.size(), 1);
        EXPECT_EQ(prompts.fileRequests.at(0).caption, QStringLiteral("Choose a video file"));
        EXPECT_EQ(prompts.fileRequests.at(0).filter, QStringLiteral("video file (*.mov)"));
        CMySource *s = window->m_listSources.at(0);
        ASSERT_GE(s->inputCount(), 1);
        EXPECT_EQ(s->hasSelectedAudio(0), side == 0);
    }
}

TEST_F(StereoPairs, AudioEyeMovesOnlyASelection)
{
    struct Case
    {
        const char *name;
        bool leftSelected, rightSelected;
        int eye;
        bool wantLeft, wantRight;
    };
    const Case cases[] = {
        { "to the right eye", true, false, 1, false, true },
        { "to the left eye", false, true, 0, true, false },
        { "nothing selected stays so", false, false, 1, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CMySource *s = pair();
        s->setStreamSelected(0, c.leftSelected, 0);
        s->setStreamSelected(0, c.rightSelected, 1);
        window->on_cb3DaudioSel_activated(c.eye);
        EXPECT_EQ(s->hasSelectedAudio(0), c.wantLeft);
        EXPECT_EQ(s->hasSelectedAudio(1), c.wantRight);
    }
}

} // namespace stereopairs_test
