// The stereoscopic page: the 3D check box, the method buttons, the eye
// identifiers, the right-eye choice and the eye whose audio is imported.

#include "ttsources_fixture.h"

#include <QDir>
#include <QImage>

#include <functional>

namespace stereopairs_test {

// Writes `count` identical gray PNGs whose names differ only in a number starting at 1: prefix "r"
// with a count of 7 gives r0001.png to r0007.png. The folder is made first because saving an image
// does not create missing directories.
void stereopairsPictures(const QString &folder, const QString &prefix, int count)
{
    QDir().mkpath(folder);
    // A QImage built from a size starts with uninitialised pixels, so it is filled before the
    // first save.
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    for (int n = 1; n <= count; ++n)
        picture.save(folder + QLatin1Char('/') + prefix + QString::number(n).rightJustified(4, QLatin1Char('0'))
            + QStringLiteral(".png"));
}

// An input with one audio stream, selected or not.
CMyInputSource *stereopairsInput(const QString &file, bool audioSelected)
{
    // Each caller passes the returned raw pointer straight to addInput. The input carries exactly
    // one stream, which is why the tests below select audio through stream index 0.
    auto *input = new CMyInputSource(file, false, QString());
    input->type = QStringLiteral("File");
    SourceStream audio;
    audio.type = QStringLiteral("Audio");
    audio.selected = audioSelected;
    audio.supported = true;
    input->streams.append(audio);
    return input;
}

// Both helpers append a source to the window's list, make it current and return a pointer borrowed
// from that list, so a test must not delete the result or use it once the list is emptied.
class StereoPairs : public ttsources_fixture::WindowTest
{
protected:
    // A pair of two files under a 3D profile of `method`, made current
    // through the window's own switch so the pages show its profile.
    CMySource *pair(const QString &mode = QStringLiteral("-add"), int method = 3, int audioSide = 0)
    {
        // The window and the source are given the same mode, since the tests compare what one page
        // action does in "-add" and in "-cpl_sendto".
        window->m_qsMode = mode;
        auto source = std::make_unique<CMySource>(QString(), nullptr, 0, QStringLiteral("DCP/PLX"), nullptr,
            QStringLiteral("Import"), mode);
        // Input 0 is the left eye and input 1 the right. Audio starts selected on the left only,
        // whatever `audioSide` says, so a test can see the page move or clear it.
        source->addInput(stereopairsInput(media + QStringLiteral("/left.mov"), true));
        source->addInput(stereopairsInput(media + QStringLiteral("/right.mov"), false));
        source->profile.m_useIdentifiers = true;
        source->profile.m_dual3dMethod = method;
        source->profile.m_leftIdentifier = QStringLiteral("LEFT");
        source->profile.m_rightIdentifier = QStringLiteral("RIGHT");
        source->profile.m_audioSide = audioSide;
        source->set3D(true);
        // From here the list holds the source, because release() ends the unique_ptr's ownership.
        window->m_listSources.append(source.release());
        // Tests call this helper repeatedly in a loop and earlier sources stay listed, so the new
        // one is found from the size: a second call yields index 1.
        const int index = int(window->m_listSources.size()) - 1;
        window->addSourceItem(index);
        window->setCurrentSource(index, false);
        // A marker caption, set after the source switch so that the switch cannot overwrite it. A
        // test can then tell an untouched button, still showing this text, from one reset to
        // "Browse...".
        window->pbBrowseRighteye->setText(QStringLiteral("[Browse...] earlier"));
        return window->m_listSources.last();
    }

    // A picture folder of `count` pictures, made current like `pair`.
    CMySource *pictureSource(const QString &folder, int count, int method)
    {
        // The pictures must be on disk before refreshInput below reads the folder.
        stereopairsPictures(folder, QStringLiteral("l"), count);
        auto source = ttsources_fixture::sourceOfKind(QStringLiteral("Picture folder"), folder);
        // A negative `method` asks for a source without 3D identifiers: -1 stores false and method
        // 0, while 3 stores true and method 3.
        source->profile.m_useIdentifiers = method >= 0;
        source->profile.m_dual3dMethod = method >= 0 ? method : 0;
        // On failure the window has not been touched yet, so callers only need to check for null
        // before using the result.
        if (!source->refreshInput(QString(), QString(), false, 0))
            return nullptr;
        window->m_listSources.append(source.release());
        const int index = int(window->m_listSources.size()) - 1;
        window->addSourceItem(index);
        window->setCurrentSource(index, false);
        return window->m_listSources.last();
    }
};

TEST_F(StereoPairs, TickingClearsAlphaAndTheRightEyeAudioChoiceUnselectsTheLeft)
{
    CMySource *s = pair(QStringLiteral("-add"), 3, 1);
    // Ticked beforehand so that the handler has something to clear.
    window->cbImportAlpha->setChecked(true);
    // setChecked does not emit clicked, so the handler is called by hand after the box has its new
    // state.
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
    // Both modes lose the 3D flag and the right-eye caption, but only "-add" also drops the second
    // input, going from 2 to 1.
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
        int stored;
        int clicked;
        int inputsLeft;
        const char *caption;
    };
    // The even/odd methods are for picture sequences only: their buttons
    // stay disabled for this pair of files.
    const Case cases[] = { { 3, 3, 2, "[Browse...] earlier" }, { 3, 0, 1, "Browse..." },
        { 0, 0, 2, "[Browse...] earlier" }, { 0, 3, 1, "Browse..." } };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " -> " << c.clicked);
        CMySource *s = pair(QStringLiteral("-add"), c.stored);
        // click() does nothing on a disabled button, so without this check the rows that expect no
        // change, such as 3 -> 3, would pass without testing anything. The button group's ids are
        // the method numbers stored in the profile.
        ASSERT_TRUE(window->buttonGroup->button(c.clicked)->isEnabled());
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
        bool stereo;
    };
    // The playlist mode never shows the 3D box ticked, so the option change
    // clears the flag there while both inputs stay.
    const Case cases[] = {
        { "emptied left comes back, unchanged pair kept", true, "", "-add", "LEFT", 2, true },
        { "emptied right comes back, unchanged pair kept", false, "", "-add", "RIGHT", 2, true },
        { "a new left identifier drops the right eye", true, "_L", "-add", "_L", 1, false },
        { "a new right identifier drops the right eye", false, "_R", "-add", "_R", 1, false },
        { "the playlist keeps its pair", true, "_L", "-cpl_sendto", "_L", 2, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Method 0 is the one the identifiers button selects, so the typed text bears on the
        // method in use.
        CMySource *s = pair(QLatin1String(c.mode), 0);
        QLineEdit *field = c.left ? window->leLeftIdentifier : window->leRightIdentifier;
        // setText does not emit editingFinished, so the signal is sent by hand. For the two empty
        // rows the handler is expected to put the stored "LEFT" or "RIGHT" back into the field.
        field->setText(QLatin1String(c.typed));
        emit field->editingFinished();
        EXPECT_EQ(field->text(), QLatin1String(c.shown));
        EXPECT_EQ(s->inputCount(), c.inputsLeft);
        EXPECT_EQ(s->is3D(), c.stereo);
    }
}

TEST_F(StereoPairs, BrowsedRightEyeSequenceIsNoLongerThanTheLeft)
{
    const QString left = media + QStringLiteral("/left");
    const QString right = media + QStringLiteral("/right");
    // Seven right pictures against four left ones, so the count of 4 expected below can only come
    // from limiting the right eye to the left's length.
    stereopairsPictures(right, QStringLiteral("r"), 7);
    CMySource *s = pictureSource(left, 4, 3);
    ASSERT_NE(s, nullptr);

    // An empty answer, as from a cancelled dialog, must leave the single input alone. The request
    // is still recorded, so the next one is found at index 1.
    prompts.choose(QString());
    window->on_pbBrowseRighteye_clicked();
    EXPECT_EQ(s->inputCount(), 1);

    prompts.choose(right + QStringLiteral("/r0001.png"));
    window->on_pbBrowseRighteye_clicked();
    ASSERT_EQ(prompts.fileRequests.size(), 2);
    EXPECT_EQ(prompts.fileRequests.at(1).caption, QStringLiteral("Choose a picture file"));
    EXPECT_EQ(prompts.fileRequests.at(1).filter, QStringLiteral("video file (*.png)"));
    // The dialog is expected to open in the left eye's folder, although the chosen file lies in
    // another.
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
        // The current index is reset before the sources are deleted, so it never refers to a
        // deleted one. qDeleteAll leaves the dangling pointers in the list, hence the clear()
        // after it. With the list empty, the new source is at index 0 in both rounds.
        window->m_iCurrentSource = -1;
        qDeleteAll(window->m_listSources);
        window->m_listSources.clear();
        window->twSrcList->clear();
        auto source = std::make_unique<CMySource>(QString(), nullptr, 0, QStringLiteral("DCP/PLX"), nullptr,
            QStringLiteral("Import"), QStringLiteral("-add"));
        // Built by hand because `pair` would already add a right eye. The left audio starts
        // selected only when the left eye is the chosen side.
        source->addInput(stereopairsInput(media + QStringLiteral("/left.mov"), side == 0));
        source->profile.m_useIdentifiers = true;
        source->profile.m_dual3dMethod = 3;
        source->profile.m_audioSide = side;
        window->m_listSources.append(source.release());
        window->addSourceItem(0);
        window->setCurrentSource(0, false);
        // Requests pile up across rounds, so they are cleared to keep this round's request at
        // index 0.
        prompts.fileRequests.clear();
        prompts.choose(media + QStringLiteral("/right.mov"));
        window->on_pbBrowseRighteye_clicked();
        ASSERT_EQ(prompts.fileRequests.size(), 1);
        EXPECT_EQ(prompts.fileRequests.at(0).caption, QStringLiteral("Choose a video file"));
        EXPECT_EQ(prompts.fileRequests.at(0).filter, QStringLiteral("video file (*.mov)"));
        CMySource *s = window->m_listSources.at(0);
        // Only the left input is required here, since the audio check below reads input 0 alone.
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
        // Overrides the selection `pair` made. The last argument is the input, 0 for left and 1
        // for right.
        s->setStreamSelected(0, c.leftSelected, 0);
        s->setStreamSelected(0, c.rightSelected, 1);
        window->cb3DaudioSel->setCurrentIndex(c.eye);
        // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so the test
        // emits it.
        emit window->cb3DaudioSel->activated(c.eye);
        ASSERT_EQ(s->inputCount(), 2);
        EXPECT_EQ(s->hasSelectedAudio(0), c.wantLeft);
        EXPECT_EQ(s->hasSelectedAudio(1), c.wantRight);
    }
}

// The user's path through the page on a source that is not yet a pair: each
// choice lands in the source's own profile at once, read back from there.
TEST_F(StereoPairs, EachChoiceIsStoredIntoTheSourceAtOnce)
{
    const QString right = media + QStringLiteral("/right");
    stereopairsPictures(right, QStringLiteral("r"), 4);
    // Method -1 gives a source with 3D off, so the box starts unticked and the method buttons
    // disabled, as the two checks below confirm.
    CMySource *s = pictureSource(media + QStringLiteral("/left"), 4, -1);
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(window->cbStereoscopic->isChecked());
    ASSERT_FALSE(window->rbIdentifiers->isEnabled());

    const auto activate = [](QComboBox *box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    };
    const auto typeInto = [](QLineEdit *field, const char *text) {
        field->setText(QLatin1String(text));
        emit field->editingFinished();
    };
    // Steps run in order on one source and build on each other: ticking 3D enables the method
    // buttons, and choosing two input sources enables the browse button that the next step clicks.
    struct Step
    {
        const char *name;
        std::function<void()> act;
        std::function<void()> expect;
    };
    const Step steps[] = {
        { "ticking 3D", [&] { window->cbStereoscopic->click(); },
            [&] {
                EXPECT_TRUE(s->profile.m_useIdentifiers);
                EXPECT_TRUE(window->rbIdentifiers->isEnabled());
                // Enabled here because the source is a picture sequence, unlike the pair of video
                // files in the tests above.
                EXPECT_TRUE(window->rbEvenOdd->isEnabled());
                EXPECT_TRUE(window->rbOddEven->isEnabled());
                EXPECT_TRUE(window->rbTwoInputSources->isEnabled());
            } },
        { "even numbers for the left eye", [&] { window->rbEvenOdd->click(); },
            [&] { EXPECT_EQ(s->profile.m_dual3dMethod, 1); } },
        { "identifiers", [&] { window->rbIdentifiers->click(); },
            [&] {
                EXPECT_EQ(s->profile.m_dual3dMethod, 0);
                EXPECT_TRUE(window->leLeftIdentifier->isEnabled());
            } },
        { "left identifier", [&] { typeInto(window->leLeftIdentifier, "_L"); },
            [&] { EXPECT_EQ(s->profile.m_leftIdentifier, QStringLiteral("_L")); } },
        { "right identifier", [&] { typeInto(window->leRightIdentifier, "_R"); },
            [&] { EXPECT_EQ(s->profile.m_rightIdentifier, QStringLiteral("_R")); } },
        // A new profile is already top/bottom: each choice is made against
        // what the source holds.
        { "3D mode side by side", [&] { activate(window->cb3DMode, 0); }, [&] { EXPECT_EQ(s->profile.m_korvelMode, 0); } },
        { "3D mode top/bottom", [&] { activate(window->cb3DMode, 1); }, [&] { EXPECT_EQ(s->profile.m_korvelMode, 1); } },
        { "audio of the right eye", [&] { activate(window->cb3DaudioSel, 1); },
            [&] { EXPECT_EQ(s->profile.m_audioSide, 1); } },
        { "two input sources", [&] { window->rbTwoInputSources->click(); },
            [&] {
                EXPECT_EQ(s->profile.m_dual3dMethod, 3);
                EXPECT_TRUE(window->pbBrowseRighteye->isEnabled());
            } },
        { "browsing the right eye",
            [&] {
                prompts.choose(right + QStringLiteral("/r0001.png"));
                window->pbBrowseRighteye->click();
            },
            [&] {
                // A failed ASSERT leaves only this lambda, which is enough to avoid asking for a
                // second picture sequence that is not there. The loop still goes on to the next
                // step.
                ASSERT_EQ(s->inputCount(), 2);
                EXPECT_TRUE(s->is3D());
                EXPECT_EQ(s->pictureSequence(1).pictureCount, 4);
            } },
        { "audio back to the left eye keeps the pair", [&] { activate(window->cb3DaudioSel, 0); },
            [&] {
                // The side goes from 1 back to 0, so a real change is stored. Unlike a new method
                // or identifier, it must not drop the right eye.
                EXPECT_EQ(s->profile.m_audioSide, 0);
                EXPECT_EQ(s->profile.m_dual3dMethod, 3);
                EXPECT_EQ(s->inputCount(), 2);
                EXPECT_TRUE(s->is3D());
            } },
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // The expectations read `s`, the source at index 0, so they mean something only while the
        // page still edits that source.
        ASSERT_EQ(window->m_iCurrentSource, 0);
        step.expect();
    }
}

} // namespace stereopairs_test
