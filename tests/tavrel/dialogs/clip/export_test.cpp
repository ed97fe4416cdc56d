// The export dialog driven as the main window runs it: the offers by stream
// type and audio, the destination choosers, the pairs it hands back.

#include "clipinfo_testutil.h"

#include "../../../gui/prompt_testutil.h"
#include "dialogs/clip/dlgexport.h"
#include "settings/utils.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QPushButton>
#include <QTemporaryDir>

namespace export_test_unit {

namespace {

using clipinfotest::SlotWarnings;
using tavrel::test::ScriptedPrompts;

QStringList items(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// A clip and a shown dialog set up for one stream type and sound format. The dialog holds a
// pointer to the clip, so clip is declared first and outlives it. The defaults describe an MPEG2
// clip with 49 audio frames of type 1.
struct Fixture {
    myCDB clip;
    DlgExport dialog;
    explicit Fixture(int streamType, int audioFrames = 49, int audioType = 1, const QString &enc = "MPEG2")
    {
        // The entry is replaced as a whole, so the media fields can be set only after it, and
        // myInit has to come after both because it derives the offers from them.
        clip.m_entry = clipinfotest::makeEntry();
        KrvMedia &m = clip.m_entry.m_media;
        m.stream_type = streamType;
        m.audio_frames = audioFrames;
        m.audio_type = audioType;
        m.enc_type = enc;
        dialog.clip = &clip;
        dialog.myInit();
        // Set after myInit so that the tests know the starting folder whatever the initialisation
        // put there.
        dialog.exportFolder = "/start";
        dialog.show();
    }
    void ok() { dialog.buttonBox->button(QDialogButtonBox::Ok)->click(); }
    // Asks for both signs: the result set and the window gone.
    bool accepted() const { return dialog.result() == QDialog::Accepted && !dialog.isVisible(); }
};

// One clip and what the dialog should offer for it. mpg is about the button being visible; video,
// audioOnly and separate are about the buttons being enabled.
struct Offer {
    const char *name;
    int streamType;
    const char *enc;
    int audioFrames;
    int audioType;
    bool mpg;
    bool video;
    QStringList videoItems;
    const char *videoCurrent;
    QStringList audioItems;
    bool audioOnly;
    bool separate;
};

class ExportOffers : public ::testing::TestWithParam<Offer> { };

// isVisible() is true only when the parent window is shown too, which is why the fixture shows the
// dialog before these checks.
TEST_P(ExportOffers, FitTheStreamTypeAndAudio)
{
    const Offer &o = GetParam();
    Fixture f(o.streamType, o.audioFrames, o.audioType, o.enc);
    DlgExport &d = f.dialog;
    EXPECT_EQ(d.rbExportToMpg->isVisible(), o.mpg);
    // Expected hidden for every clip in the table; without audio it has to be disabled as well.
    EXPECT_FALSE(d.rbExportAudioVideoToMov->isVisible());
    EXPECT_EQ(d.rbExportVideo->isEnabled(), o.video);
    EXPECT_EQ(items(d.cbChoiceVideo), o.videoItems);
    EXPECT_EQ(d.cbChoiceVideo->currentText(), o.videoCurrent);
    EXPECT_EQ(items(d.cbChoiceAudio), o.audioItems);
    EXPECT_EQ(d.rbExportAudio->isEnabled(), o.audioOnly);
    EXPECT_EQ(d.rbExportAudioVideoSeparately->isEnabled(), o.separate);
    EXPECT_EQ(d.hasAudio, o.audioFrames > 0);
    if (o.audioFrames == 0) {
        EXPECT_FALSE(d.rbExportAudioVideoToMov->isEnabled());
    }
    // A new dialog offers a package first, without the format group.
    EXPECT_TRUE(d.rbExportDCP->isChecked());
    EXPECT_FALSE(d.gbExportformat->isVisible());
}

const QStringList kWav { "WAV file" };
const QStringList kAc3 { "AC3 file" };
const QStringList kM2vMxf { "M2V file", "MXF OPatom file" };

// Only stream type 5 offers MPG. Dolby E empties the audio list and so turns off audio only, while
// the separate export stays on. Silent clips turn off the separate export; types 8 and 10 still
// list WAV and keep audio only enabled, where the other silent types lose both. Type 12 lists two
// video formats and preselects the second. Types 14 and 15 fill the video list although video only
// is disabled, and type 3 has no video format at all.
INSTANTIATE_TEST_SUITE_P(Clips, ExportOffers,
    ::testing::Values(
        Offer { "KorvelPcm", 5, "MPEG2", 49, 1, true, true, kM2vMxf, "M2V file", kWav, true, true },
        Offer { "KorvelAc3", 5, "MPEG2", 49, 2, true, true, kM2vMxf, "M2V file", kAc3, true, true },
        Offer { "KorvelDolbyE", 5, "MPEG2", 49, 13, true, true, kM2vMxf, "M2V file", {}, false, true },
        Offer { "KorvelSilent", 5, "MPEG2", 0, 1, true, true, kM2vMxf, "M2V file", {}, false, false },
        Offer { "MxfMpeg2Cinema", 7, "MPEG2 FOR DCINEMA", 49, 1, false, true, { "M2V file" }, "M2V file", kWav, true, true },
        Offer { "MxfMpeg2Vestaline", 7, "MPEG2 FOR VESTALINE", 49, 1, false, true, { "M2V file" }, "M2V file", kWav, true,
            true },
        Offer { "DcpJp2kSilent", 11, "JP2K FOR DCINEMA", 0, 1, false, true, { "JPEG 2000 image sequence" },
            "JPEG 2000 image sequence", {}, false, false },
        Offer { "Z4UncompressedAc3", 8, "UNCOMP", 49, 2, false, true, { "Uncompressed mov file", "SAF" },
            "Uncompressed mov file", kAc3, true, true },
        Offer { "Z4UncompressedSilent", 8, "UNCOMP", 0, 1, false, true, { "Uncompressed mov file", "SAF" },
            "Uncompressed mov file", kWav, true, false },
        Offer { "Z4HdSilent", 10, "JPEG 2000", 0, 1, false, true, { "JPEG 2000 image sequence" }, "JPEG 2000 image sequence",
            kWav, true, false },
        Offer { "QrtPcm", 13, "JPEG 2000 FOR QRT", 49, 1, false, true, { "JPEG 2000 image sequence" },
            "JPEG 2000 image sequence", kWav, true, true },
        Offer { "MxfMpeg2Pcm24", 12, "MPEG2", 49, 1, false, true, { "M2V file", "Uncompressed mov file" },
            "Uncompressed mov file", kWav, true, true },
        Offer { "MxfMpeg2Pcm24Silent", 12, "MPEG2", 0, 1, false, true, { "M2V file", "Uncompressed mov file" },
            "Uncompressed mov file", {}, false, false },
        Offer { "Mxf14Silent", 14, "UNCOMP", 0, 1, false, false, { "Uncompressed mov file" }, "Uncompressed mov file", {},
            false, false },
        Offer { "Mxf15Pcm", 15, "UNCOMP", 49, 1, false, false, { "Uncompressed mov file" }, "Uncompressed mov file", kWav,
            true, true },
        Offer { "Unknown3", 3, "MPEG2", 49, 1, false, false, {}, "", kWav, true, true }),
    [](const ::testing::TestParamInfo<Offer> &i) { return std::string(i.param.name); });

// The shown duration is one frame more than the stored number. 249 stands for 250 frames, ten
// seconds at 25 a second. 1799 stands for 1800, and drop-frame code skips the labels ;00 and ;01
// at that minute, so it reads 00:01:00;02.
TEST(Export, DurationsInTheClipsTimecode)
{
    struct Case {
        int standard;
        int videoFrames;
        int audioFrames;
        const char *video;
        const char *audio;
    };
    for (const Case &c : { Case { 0, 249, 249, "00:00:10:00", "00:00:10:00" },
             Case { 1, 1799, 0, "00:01:00;02", "00:00:00:00" }, Case { 8, 3599, 3599, "00:01:00;02", "00:01:00;02" } }) {
        Fixture f(5, c.audioFrames);
        f.clip.m_entry.m_media.video_standard = c.standard;
        f.clip.m_entry.m_media.video_frames = c.videoFrames;
        // The fixture has already run myInit with the old standard and frame count, so it must run
        // again to pick up the new ones.
        f.dialog.myInit();
        EXPECT_EQ(f.dialog.edTitle->text(), "Harbour_Lights_TLR");
        EXPECT_EQ(f.dialog.edVideoDuration->text(), c.video) << c.standard;
        // A clip without audio shows frame 0, not a frame count of 1.
        EXPECT_EQ(f.dialog.edAudioDuration->text(), c.audio) << c.standard;
    }
}

// Clicks through all the export kinds on one dialog and checks after each what its slot did to the
// format group and the two lists.
TEST(Export, EveryKindSlotFiresUnderQt6)
{
    SlotWarnings warnings;
    myCDB clip;
    clip.m_entry = clipinfotest::makeEntry();
    DlgExport d;
    // The form alone: no slot ran while it was built.
    EXPECT_FALSE(d.gbExportformat->isHidden());
    d.clip = &clip;
    d.myInit();
    d.show();
    EXPECT_TRUE(warnings.found().isEmpty()) << warnings.found().join('\n').toStdString();
    struct Step {
        QRadioButton *button;
        bool group;
        bool video;
        bool audio;
    };
    // Each click flips the group, so each proves its slot ran.
    for (const Step &s : { Step { d.rbExportVideo, true, true, false }, Step { d.rbExportAudioVideoToMov, false, false, false },
             Step { d.rbExportAudio, true, false, true }, Step { d.rbExportToMpg, false, false, false },
             Step { d.rbExportAudioVideoSeparately, true, true, true }, Step { d.rbExportLocation, false, false, false },
             Step { d.rbExportVideo, true, true, false }, Step { d.rbExportDCP, false, false, false } }) {
        // click() works on a hidden button, such as the MOV one, but does nothing on a disabled
        // one, so the clip used here has to allow every kind.
        s.button->click();
        EXPECT_TRUE(s.button->isChecked());
        EXPECT_EQ(d.gbExportformat->isVisible(), s.group) << s.button->objectName().toStdString();
        EXPECT_EQ(d.cbChoiceVideo->isEnabled(), s.video) << s.button->objectName().toStdString();
        EXPECT_EQ(d.cbChoiceAudio->isEnabled(), s.audio) << s.button->objectName().toStdString();
    }
    // The buttons must exclude each other over the whole group; a button left out of the exclusion
    // would raise the sum above 1.
    int checked = 0;
    for (QRadioButton *b : d.buttonGroupExportType->findChildren<QRadioButton *>())
        checked += b->isChecked();
    EXPECT_EQ(checked, 1);
    d.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(warnings.found().isEmpty());
    // Escape closes it as well.
    d.show();
    // The same dialog is shown again after Cancel, so this also covers a second use.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
}

// The extension is added unless the name already ends in it, ignoring case: /out/a becomes
// /out/a.m2v, A.M2V stays, and x.m2v.old gets a second .m2v because only the end counts.
// Backslashes come back as forward slashes.
TEST(Export, FileNamesGetTheirExtensionOnce)
{
    struct Case {
        // A pointer to member, because each row gets a dialog of its own and the button does not
        // exist yet when the table is built.
        QRadioButton *DlgExport::*kind;
        const char *format;
        const char *chosen;
        const char *destination;
        const char *filter;
        // Expected in passKinds[0]: 1 for the video and MPG rows, 0 for the audio row.
        int passKind;
    };
    const Case cases[] = {
        { &DlgExport::rbExportVideo, "M2V file", "/out/a", "/out/a.m2v", "M2V file (*.m2v)", 1 },
        { &DlgExport::rbExportVideo, "M2V file", "/out/A.M2V", "/out/A.M2V", "M2V file (*.m2v)", 1 },
        { &DlgExport::rbExportVideo, "M2V file", "/out/x.m2v.old", "/out/x.m2v.old.m2v", "M2V file (*.m2v)", 1 },
        { &DlgExport::rbExportVideo, "MXF OPatom file", "\\data\\out\\v.mxf", "/data/out/v.mxf", "mxf file (*.mxf)", 1 },
        { &DlgExport::rbExportAudio, "WAV file", "/out/sound", "/out/sound.wav", "WAV file (*.wav)", 0 },
        { &DlgExport::rbExportToMpg, "Mpeg file", "/out/prog.Mpg", "/out/prog.Mpg", "MPEG file (*.mpg)", 1 },
    };
    for (const Case &c : cases) {
        ScriptedPrompts prompts;
        Fixture f(5);
        (f.dialog.*c.kind)->click();
        // The audio and MPG rows also get a video format selected here; it must not leak into the
        // format they hand back.
        setComboText(f.dialog.cbChoiceVideo, "MXF OPatom file" == QString(c.format) ? "MXF OPatom file" : "M2V file");
        // The answer has to be queued before OK is clicked, since the chooser is asked for during
        // that click.
        prompts.choose(QString(c.chosen));
        f.ok();
        ASSERT_TRUE(f.accepted()) << c.chosen;
        ASSERT_EQ(prompts.fileRequests.size(), 1);
        EXPECT_EQ(prompts.fileRequests[0].kind, gui::FileRequest::SaveFile);
        EXPECT_EQ(prompts.fileRequests[0].caption, "Save file");
        EXPECT_EQ(prompts.fileRequests[0].dir, "/start");
        EXPECT_EQ(prompts.fileRequests[0].filter, c.filter);
        EXPECT_EQ(f.dialog.destinations[0], c.destination);
        EXPECT_EQ(f.dialog.formats[0], c.format);
        EXPECT_EQ(f.dialog.passKinds[0], c.passKind);
        // Only the separate export has a second pass, so a single file leaves the second
        // destination empty.
        EXPECT_TRUE(f.dialog.destinations[1].isEmpty());
        // Drops the last part of the path, so /data/out/v.mxf leaves /data/out as the folder
        // remembered for next time.
        EXPECT_EQ(f.dialog.exportFolder, QString(c.destination).section('/', 0, -2));
    }
}

// Folder destinations ask before overwriting when a folder named after the clip's title already
// exists below the chosen one. Real directories are made because the question depends on the disk:
// taken holds such a folder and free does not.
TEST(Export, FoldersAreHandedBackAsChosen)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    QDir().mkpath(root + "/taken/Harbour_Lights_TLR");
    QDir().mkpath(root + "/free");
    struct Case {
        QRadioButton *DlgExport::*kind;
        const char *folder;
        // Otherwise the index of the button pressed: 0 is Yes and goes on, 1 is Cancel and keeps
        // the dialog open.
        int answer; // -1: no question
        bool accepted;
        const char *format;
        const char *caption;
    };
    const Case cases[] = {
        { &DlgExport::rbExportDCP, "/free", -1, true, "Digital Cinema Package", "Select destination folder for asset" },
        { &DlgExport::rbExportLocation, "/free/", -1, true, "ASSET", "Select destination folder for asset" },
        { &DlgExport::rbExportDCP, "/taken", 0, true, "Digital Cinema Package", "Select destination folder for asset" },
        { &DlgExport::rbExportLocation, "/taken/", 1, false, "ASSET", "Select destination folder for asset" },
        { &DlgExport::rbExportVideo, "/taken", 1, false, "JPEG 2000 image sequence",
            "Select destination folder for image sequence" },
        { &DlgExport::rbExportVideo, "/free", -1, true, "JPEG 2000 image sequence",
            "Select destination folder for image sequence" },
    };
    for (const Case &c : cases) {
        ScriptedPrompts prompts;
        // Stream type 10 offers an image sequence as its video format, so video only asks for a
        // folder here and not for a file name.
        Fixture f(10, 49, 1, "JPEG 2000");
        (f.dialog.*c.kind)->click();
        const QString chosen = root + c.folder;
        prompts.choose(chosen);
        // An answer is queued only where a question is due; the free folders must get through
        // without one.
        if (c.answer >= 0)
            prompts.answer(c.answer);
        f.ok();
        EXPECT_EQ(f.accepted(), c.accepted) << c.folder;
        EXPECT_TRUE(f.dialog.isVisible() != c.accepted);
        ASSERT_EQ(prompts.fileRequests.size(), 1);
        EXPECT_EQ(prompts.fileRequests[0].kind, gui::FileRequest::ExistingDirectory);
        EXPECT_EQ(prompts.fileRequests[0].caption, c.caption);
        EXPECT_EQ(prompts.fileRequests[0].dir, "/start");
        if (c.answer >= 0) {
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_EQ(prompts.messages[0].title, "Tavrel");
            // The same text is expected for /taken and /taken/, so a trailing slash must not be
            // doubled in front of the title.
            EXPECT_EQ(prompts.messages[0].text,
                "Destination folder " + root + "/taken/Harbour_Lights_TLR already exists. Do you want to overwrite it ?.");
            EXPECT_EQ(prompts.messages[0].buttonTexts, QStringList({ "&Yes", "&Cancel" }));
        } else {
            EXPECT_TRUE(prompts.messages.isEmpty());
        }
        if (c.accepted) {
            // The folder as chosen: the export adds the title below it.
            EXPECT_EQ(f.dialog.destinations[0], chosen);
            EXPECT_EQ(f.dialog.formats[0], c.format);
            // For a folder export the chosen folder itself is remembered, not its parent as with a
            // file, and a trailing slash is kept.
            EXPECT_EQ(f.dialog.exportFolder, chosen);
            EXPECT_EQ(f.dialog.passKinds[0], 1);
        } else {
            // Refusing to overwrite leaves the remembered folder as it was.
            EXPECT_EQ(f.dialog.exportFolder, "/start");
        }
    }
}

// The separate export makes two passes, video in slot 0 and then audio in slot 1, each with its
// own chooser. The dialog closes only when both have a destination.
TEST(Export, SeparateExportNeedsBothDestinations)
{
    {
        ScriptedPrompts prompts;
        Fixture f(5);
        f.dialog.rbExportAudioVideoSeparately->click();
        // Choices are used up in the order they are queued: the first goes to the video pass, the
        // second to the audio pass.
        prompts.choose(QString("/out/v"));
        prompts.choose(QString("/sound/a.wav"));
        f.ok();
        ASSERT_TRUE(f.accepted());
        EXPECT_EQ(f.dialog.destinations[0], "/out/v.m2v");
        EXPECT_EQ(f.dialog.formats[0], "M2V file");
        EXPECT_EQ(f.dialog.destinations[1], "/sound/a.wav");
        EXPECT_EQ(f.dialog.formats[1], "WAV file");
        EXPECT_EQ(f.dialog.passKinds[0], 1);
        EXPECT_EQ(f.dialog.passKinds[1], 0);
        // The second chooser starts where the first one ended.
        ASSERT_EQ(prompts.fileRequests.size(), 2);
        EXPECT_EQ(prompts.fileRequests[1].dir, "/out");
        EXPECT_EQ(prompts.fileRequests[1].filter, "WAV file (*.wav)");
        EXPECT_EQ(f.dialog.exportFolder, "/sound");
    }
    {
        // The audio chooser cancelled: the dialog stays open.
        ScriptedPrompts prompts;
        Fixture f(5);
        f.dialog.rbExportAudioVideoSeparately->click();
        prompts.choose(QString("/out/v.m2v"));
        // An empty path is what a cancelled chooser returns.
        prompts.choose(QString());
        f.ok();
        EXPECT_FALSE(f.accepted());
        EXPECT_TRUE(f.dialog.isVisible());
        EXPECT_TRUE(prompts.messages.isEmpty());
    }
    {
        // Dolby E: nothing to export the audio to; the audio pass stops quietly.
        ScriptedPrompts prompts;
        Fixture f(5, 49, 13);
        f.dialog.rbExportAudioVideoSeparately->click();
        prompts.choose(QString("/out/v.m2v"));
        f.ok();
        EXPECT_FALSE(f.accepted());
        // Only the video chooser came up. The audio pass ended before asking for a file, so its
        // kind keeps the initial -1.
        EXPECT_EQ(prompts.fileRequests.size(), 1);
        EXPECT_TRUE(prompts.messages.isEmpty());
        EXPECT_EQ(f.dialog.passKinds[1], -1);
    }
}

// Cancelling the chooser must leave nothing behind: no destination, no changed folder and no
// message, with the dialog open for another try.
TEST(Export, CancelledChoosersKeepTheDialogOpen)
{
    for (QRadioButton *DlgExport::*kind : { &DlgExport::rbExportVideo, &DlgExport::rbExportDCP, &DlgExport::rbExportToMpg }) {
        ScriptedPrompts prompts;
        Fixture f(5);
        (f.dialog.*kind)->click();
        prompts.choose(QString());
        f.ok();
        EXPECT_FALSE(f.accepted());
        EXPECT_TRUE(f.dialog.isVisible());
        EXPECT_TRUE(f.dialog.destinations[0].isEmpty());
        EXPECT_EQ(f.dialog.exportFolder, "/start");
        EXPECT_TRUE(prompts.messages.isEmpty());
    }
    // A kind with an empty list stops before any chooser.
    ScriptedPrompts prompts;
    // Stream type 3 has no video format, and the video pass runs first, so the WAV entry in the
    // audio list does not help.
    Fixture f(3);
    f.dialog.rbExportAudioVideoSeparately->click();
    f.ok();
    EXPECT_FALSE(f.accepted());
    EXPECT_TRUE(prompts.fileRequests.isEmpty());
}

// The refusal comes when OK is clicked and depends on the format selected at that moment, not on
// the clip alone.
TEST(Export, StereoscopicClipsAreNotExportedUncompressed)
{
    ScriptedPrompts prompts;
    Fixture f(12, 49, 1, "MPEG2");
    // Set after the fixture has run myInit, so the test relies on the flag being read at the time
    // of the export.
    f.clip.m_entry.m_media.dual3d = 1;
    f.dialog.rbExportVideo->click();
    // The rest of the test depends on this preselected format; with M2V there would be no error to
    // see.
    ASSERT_EQ(f.dialog.cbChoiceVideo->currentText(), "Uncompressed mov file");
    prompts.answer(QMessageBox::Ok);
    f.ok();
    EXPECT_FALSE(f.accepted());
    EXPECT_TRUE(f.dialog.isVisible());
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompts.messages[0].title, "Tavrel");
    EXPECT_EQ(prompts.messages[0].text,
        "Error: 3D clips cannot be exported to uncompressed files. You can split a 3D clip into two clips then export "
        "them to uncompressed files.");
    // The refusal comes before any file is asked for.
    EXPECT_TRUE(prompts.fileRequests.isEmpty());
    // The other format of the list still goes.
    setComboText(f.dialog.cbChoiceVideo, "M2V file");
    // The same dialog goes on after the error, which shows that the refusal left it usable.
    prompts.choose(QString("/out/left"));
    f.ok();
    EXPECT_TRUE(f.accepted());
    EXPECT_EQ(f.dialog.destinations[0], "/out/left.m2v");
}

// The lists are filled by myInit to suit the clip. A language change must translate the fixed
// texts without putting back the lists of the bare form or clearing the title and durations.
TEST(Export, LanguageChangeKeepsTheListsAndTitle)
{
    Fixture f(8, 49, 2, "UNCOMP");
    DlgExport &d = f.dialog;
    d.rbExportAudioVideoSeparately->click();
    // Picks the second entry, since a list that was refilled would probably fall back to the first
    // and go unnoticed otherwise.
    d.cbChoiceVideo->setCurrentIndex(1);
    EXPECT_EQ(d.windowTitle(), "Export");
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(items(d.cbChoiceAudio), kAc3);
    EXPECT_EQ(d.cbChoiceAudio->currentText(), "AC3 file");
    EXPECT_EQ(items(d.cbChoiceVideo), QStringList({ "Uncompressed mov file", "SAF" }));
    EXPECT_EQ(d.cbChoiceVideo->currentText(), "SAF");
    EXPECT_EQ(d.windowTitle(), "Export");
    EXPECT_EQ(d.edTitle->text(), "Harbour_Lights_TLR");
    EXPECT_FALSE(d.edVideoDuration->text().isEmpty());
    EXPECT_TRUE(d.rbExportAudioVideoSeparately->isChecked());
    EXPECT_EQ(d.rbExportVideo->text(), "Export video only");
}

// The form before myInit. The audio list still holds its lower-case placeholder and the video list
// is empty; both get their real entries only once a clip is set.
TEST(Export, FormAsBuilt)
{
    DlgExport d;
    EXPECT_EQ(d.objectName(), "DlgExport");
    EXPECT_EQ(d.windowTitle(), "Export");
    EXPECT_EQ(d.size(), QSize(308, 469));
    EXPECT_EQ(d.edTitle->maxLength(), 255);
    EXPECT_FALSE(d.edTitle->isEnabled());
    EXPECT_FALSE(d.edTitle->isReadOnly());
    EXPECT_TRUE(d.edVideoDuration->isReadOnly());
    EXPECT_FALSE(d.edAudioDuration->isEnabled());
    EXPECT_EQ(items(d.cbChoiceAudio), QStringList({ "wav file" }));
    EXPECT_EQ(d.cbChoiceVideo->count(), 0);
    EXPECT_TRUE(d.rbExportDCP->isChecked());
    EXPECT_TRUE(d.buttonBox->centerButtons());
    EXPECT_EQ(d.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(d.pixThumbnail->maximumSize(), QSize(80, 60));
    // -1 marks a pass that has not been set up; an export replaces it with 1 for video or 0 for
    // audio.
    EXPECT_EQ(d.passKinds[0], -1);
    EXPECT_EQ(d.passKinds[1], -1);
}

TEST(Export, Screenshot)
{
    QTemporaryDir tmp;
    myCDB clip;
    // The thumbnail needs a clip that exists on disk. The temporary folder is declared first, so
    // it is removed only after the dialog and the clip are gone.
    ASSERT_TRUE(clipinfotest::makeRealClip(tmp.path(), clip));
    DlgExport d;
    d.clip = &clip;
    d.myInit();
    d.rbExportAudioVideoSeparately->click();
    EXPECT_FALSE(d.pixThumbnail->pixmap().isNull());
    // The pixmap keeps its full 320 by 240 size even though the label showing it is limited to 80
    // by 60.
    EXPECT_EQ(d.pixThumbnail->pixmap().size(), QSize(320, 240));
    clipinfotest::screenshot(&d, "clip_export");
}

} // namespace

} // namespace export_test_unit
