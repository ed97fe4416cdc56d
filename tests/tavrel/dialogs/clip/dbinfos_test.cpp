// The clip properties dialog driven as the main window runs it: the texts it
// shows for every kind of clip, the rules of its editable fields, OK and
// Cancel, the preview, the timecode offset and the thumbnail.

#include "clipinfo_testutil.h"

#include "../../../gui/prompt_testutil.h"
#include "dialogs/clip/dlgdbinfos.h"
#include "naming/dlgnameconvention.h"
#include "settings/utils.h"

#include <QEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

namespace dbinfos_test_unit {

namespace {

using clipinfotest::makeEntry;
using clipinfotest::SlotWarnings;
using tavrel::test::ScriptedPrompts;

// A database of a type, with the lists the manager keeps for it.
struct Database {
    // setDbType() runs before resetFilterLists(), so the lists are reset for a manager that
    // already has its type. Tests that compare databases build one of these for each type.
    CDbManager manager { nullptr, nullptr, nullptr, nullptr, false };
    explicit Database(const QString &type)
    {
        manager.setDbType(type);
        manager.resetFilterLists();
    }
};

// The dialog as the main window prepares it, but not shown. `db` is declared before `dialog`, so
// it is built first and destroyed last; the dialog is given a pointer to the manager and must not
// outlive it.
struct Props {
    Database db;
    DlgDbInfos dialog;
    Props(const QString &type, const CEntry &e, const QString &feature = "Harbour Lights", const QString &category = "trailer")
        : db(type)
    {
        // The database and the entry go in before myInit(), which fills the fields from them. A
        // test that wants another record must change the CEntry before it builds Props.
        dialog.setClipDatabase(&db.manager);
        dialog.setEntry(e, feature, category);
        dialog.myInit();
    }
    // click() runs the connected slots before it returns and works on a dialog that was never
    // shown, so the result can be checked on the next line. On a disabled button it would do
    // nothing.
    void ok() { dialog.pbOk->click(); }
};

TEST(Properties, NoSlotRunsWhileTheFormIsBuiltAndEverySlotConnects)
{
    // The watch has to exist before the dialog, because connectSlotsByName gives its warnings
    // while the form is being built in the constructor.
    SlotWarnings warnings;
    DlgDbInfos d;
    EXPECT_TRUE(warnings.found().isEmpty()) << warnings.found().join('\n').toStdString();
    // The timecode fields show their own blank timecode (no slot made it),
    // and the preview was not opened.
    EXPECT_EQ(d.leTC->text(), "00:00:00,00");
    // The fields show a comma before the frames of a non-drop timecode, while the stored offset
    // strings below use a colon. Comparisons must use the form that belongs to each.
    EXPECT_EQ(d.leTCOffset->text(), "00:00:00,00");
    EXPECT_FALSE(d.VideoBox->isLoaded());
    EXPECT_EQ(d.tabWidget3->currentIndex(), 0);
    EXPECT_EQ(d.windowTitle(), "Properties");
    EXPECT_EQ(d.offsetAtOpen, "00:00:00:00");
    EXPECT_EQ(d.offsetToApply, "00:00:00:00");
    EXPECT_FALSE(d.thumbnailChanged);
    EXPECT_EQ(d.currentFrame, 0);
}

TEST(Properties, TitleAndIdFilters)
{
    struct Case {
        const char *typed;
        QString shown;
    };
    // Each forbidden character becomes one underscore, so the length does not change: 16 of them
    // between 17 letters give 16 underscores. Accented letters lose their accent instead, and
    // blanks, dots, dashes and exclamation marks stay.
    const Case cases[] = {
        { "Film: Part (1)", "Film_ Part _1_" },
        { "a*b\"c$d/e\\f#g'h(i)j{k[l}m]n:o;p,q", "a_b_c_d_e_f_g_h_i_j_k_l_m_n_o_p_q" },
        { "Caf\xc3\xa9 \xc3\xa9lan", "Cafe elan" },
        { "  ", "  " },
        { "A.b-c_d!", "A.b-c_d!" },
    };
    Props p("Korvel", makeEntry());
    for (const Case &c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        // Only plain ASCII cases are also typed key by key. The accented letter is one byte in
        // Latin-1 and two in UTF-8, so the two byte arrays differ and that case goes through
        // setText() alone.
        if (typed == QString::fromLatin1(typed.toLatin1()) && typed.toLatin1() == typed.toUtf8()) {
            p.dialog.edTitle->clear();
            QTest::keyClicks(p.dialog.edTitle, typed);
            EXPECT_EQ(p.dialog.edTitle->text(), c.shown) << c.typed;
        }
        // The same text set by the program must come out as when typed, since stored titles and
        // the naming dialog do not arrive through the keyboard.
        p.dialog.edTitle->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(p.dialog.edTitle->text(), c.shown) << c.typed;
    }
    // Typing a forbidden character leaves the cursor after it.
    p.dialog.edTitle->setText("AB");
    // With the cursor at 1, the colon goes between A and B and the cursor belongs at 2.
    // QLineEdit::setText() moves the cursor to the end, here 3, so a filter that rewrites the text
    // has to put the cursor back.
    p.dialog.edTitle->setCursorPosition(1);
    QTest::keyClicks(p.dialog.edTitle, ":");
    EXPECT_EQ(p.dialog.edTitle->text(), "A_B");
    EXPECT_EQ(p.dialog.edTitle->cursorPosition(), 2);

    // The field holds 8 characters: A, B, _, 1, 2, _, x, _ fill it, and LONGER finds no room.
    p.dialog.edOID->clear();
    QTest::keyClicks(p.dialog.edOID, "AB/12(x)LONGER");
    EXPECT_EQ(p.dialog.edOID->text(), "AB_12_x_");
    // A stored title with forbidden characters shows cleaned.
    CEntry e = makeEntry();
    e.m_media.title = "Old/Title:1";
    Props q("Korvel", e);
    EXPECT_EQ(q.dialog.edTitle->text(), "Old_Title_1");
}

// One row of the table: the database type, a change to the common record, and the texts expected
// after it. Rows list just the keys they care about, so a key left out is not checked for that
// clip.
struct Shown {
    const char *name;
    const char *type;
    std::function<void(KrvMedia &, CEntry &)> change;
    std::map<std::string, QString> texts;
};

class PropertiesTexts : public ::testing::TestWithParam<Shown> { };

TEST_P(PropertiesTexts, ShowWhatTheDatabaseKnows)
{
    const Shown &s = GetParam();
    CEntry e = makeEntry();
    // Both arguments refer to the same entry, the media being part of it; a row uses whichever it
    // needs. The change is made before Props, whose constructor hands the entry to the dialog.
    s.change(e.m_media, e);
    Props p(s.type, e);
    DlgDbInfos &d = p.dialog;
    const std::map<std::string, QLineEdit *> fields {
        { "title", d.edTitle }, { "oid", d.edOID }, { "location", d.edDBLocation }, { "source", d.edSource },
        { "video", d.edVideoDuration }, { "audio", d.edAudioDuration }, { "tctype", d.edTimecodeType },
        { "packaging", d.edPackagingFormat }, { "standard", d.edVideoStandard }, { "rate", d.edFrameRate },
        { "width", d.edWidth }, { "height", d.edHeight }, { "bitrate", d.edBitRate }, { "gop", d.edGop },
        { "chroma", d.edChroma }, { "par", d.edPAR }, { "audiotype", d.edAudioType }, { "sampling", d.edSamplingRate },
        { "tracks", d.edTracks }, { "offset", d.leTCOffset } };
    for (const auto &[key, expected] : s.texts) {
        // Keys that are not a line edit are handled one by one, the rest through the map, where
        // at() throws on an unknown key, so a misspelt one fails the test. isHidden() is used
        // because the dialog is never shown: isVisible() would be false for every widget, while
        // isHidden() tells what was hidden explicitly.
        if (key == "tcout")
            EXPECT_EQ(d.tlTCout->text(), expected) << key;
        else if (key == "idlabel")
            EXPECT_EQ(d.textLabel1_2->text(), expected) << key;
        else if (key == "bitratelabel")
            EXPECT_EQ(d.textLabel1_2_2_3_2->text(), expected) << key;
        else if (key == "oidEnabled")
            EXPECT_EQ(d.edOID->isEnabled(), expected == "1") << key;
        else if (key == "packagingShown")
            EXPECT_EQ(!d.edPackagingFormat->isHidden() && !d.textLabel1_2_2_2_2_3_2->isHidden(), expected == "1") << key;
        else if (key == "featureShown")
            EXPECT_EQ(!d.cbFeatureTitle->isHidden() && !d.tlFeatureTitle->isHidden(), expected == "1") << key;
        else if (key == "separator")
            EXPECT_EQ(QString(DlgDbInfos::frameSeparator), expected) << key;
        else if (key == "priority")
            EXPECT_EQ(QString::number(d.sbPriority->value()), expected) << key;
        else
            EXPECT_EQ(fields.at(key)->text(), expected) << key;
    }
    // Hidden for every clip.
    EXPECT_TRUE(d.pbExtractFrame->isHidden());
    EXPECT_TRUE(d.cbStream->isHidden());
    EXPECT_TRUE(d.textLabel1_4->isHidden());
}

// KorvelPal is the unchanged record of makeEntry(), the base the other rows differ from. The frame
// fields hold the last frame's number: 49 means 50 frames, which is 2 seconds at 25 fps, and the
// out point is frame 49, 00:00:01:24. The lambda at the end makes the test names, which must be
// unique and contain no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Clips, PropertiesTexts,
    ::testing::Values(
        Shown { "KorvelPal", "Korvel", [](KrvMedia &, CEntry &) {},
            { { "title", "Harbour_Lights_TLR" }, { "oid", "HL2026  " }, { "oidEnabled", "1" }, { "idlabel", "ID :" },
                { "location", "/db/Clip-1" }, { "source", "/media/sources/harbour_lights.mxf" },
                { "video", "00:00:02:00 (50 frames)" }, { "tcout", "00:00:01:24" },
                { "audio", "00:00:02:00 (50 frames)" }, { "tctype", "Non drop" }, { "packagingShown", "0" },
                { "featureShown", "1" }, { "standard", "PAL" }, { "rate", "25.00" }, { "width", "720" },
                { "height", "576" }, { "bitrate", "15000000" }, { "bitratelabel", "Bitrate :" }, { "gop", "I only" },
                { "chroma", "4.2.0" }, { "par", "16:15" }, { "audiotype", "PCM" }, { "sampling", "48 kHz" },
                { "tracks", "8" }, { "separator", ":" }, { "offset", "00:00:00,00" }, { "priority", "40" } } },
        Shown { "DcpStereoscopic", "DCP/PLX",
            [](KrvMedia &m, CEntry &) {
                // Two pictures make one frame here: last picture 99 means 100 pictures, 50 frames,
                // and at 24 fps that is 2 seconds and 2 frames. The out point is frame 49,
                // 00:00:02:01. The ID field is disabled and shows the start of the encoding name
                // in place of the stored ID.
                m.enc_type = "JP2K FOR DCINEMA";
                m.stream_type = 11;
                m.dual3d = 1;
                m.video_standard = 33;
                m.frame_rate_num = 24;
                m.video_frames = 99;
                m.audio_frames = 49;
                m.audio_tracks = 6;
                m.audio_sample_rate = 96000;
            },
            { { "oid", "JP2K " }, { "oidEnabled", "0" }, { "idlabel", "Format:" }, { "packaging", "Smpte" },
                { "packagingShown", "1" }, { "featureShown", "0" }, { "standard", "3D 2K 24p" }, { "rate", "24.00" },
                { "video", "00:00:02:02 (100 frames (dual))" }, { "tcout", "00:00:02:01" }, { "chroma", "4.4.4" },
                { "gop", "Undefined" }, { "sampling", "96 kHz" }, { "tracks", "6" } } },
        Shown { "DcpMpeg2Interop", "DCP/PLX",
            [](KrvMedia &m, CEntry &e) {
                // The stored ID is cleared to show that the text in the ID field comes from the
                // encoding name. Packaging format 0 reads Interop, where the row above has 1 and
                // reads Smpte.
                m.enc_type = "MPEG2 FOR DCINEMA";
                m.stream_type = 7;
                m.mpeg_gop_struct = 3;
                m.packaging_format = 0;
                e.m_oid.clear();
            },
            { { "oid", "MPEG2 " }, { "packaging", "Interop" }, { "gop", "IBBP" } } },
        Shown { "KorvelStereoscopicSingleStream", "Korvel",
            [](KrvMedia &m, CEntry &) {
                // dual3d with the common stream type 5 is counted picture by picture: 100 frames
                // at 25 fps are 4 seconds, and nothing is halved. The halving goes with stream
                // type 11, as DualStreamSliderEndsAtHalf shows for the same database type.
                m.dual3d = 1;
                m.video_frames = 99;
            },
            { { "video", "00:00:04:00 (100 frames)" }, { "tcout", "00:00:03:24" }, { "standard", "3D PAL" } } },
        Shown { "WithoutAudio", "Korvel", [](KrvMedia &m, CEntry &) { m.audio_frames = 0; },
            { { "audio", "00:00:00:00 (0 frames)" }, { "audiotype", "" }, { "sampling", "" }, { "tracks", "" } } },
        Shown { "UnknownStandardNoPar", "Vestaline",
            [](KrvMedia &m, CEntry &) {
                // Values outside the known ranges must give a text and not fail: standard 63 and
                // GOP 7 have no name, a pixel aspect with numerator 0 is Undefined, a bitrate of 0
                // leaves its field empty, and packaging format 2 reads Interop as 0 does.
                m.video_standard = 63;
                m.pixel_aspect_ratio_num = 0;
                m.enc_type = "H264 FOR VESTALINE";
                m.mpeg_gop_struct = 7;
                m.packaging_format = 2;
                m.video_bitrate = 0;
            },
            { { "standard", "Unknown" }, { "par", "Undefined" }, { "gop", "Undefined" }, { "packaging", "Interop" },
                { "packagingShown", "1" }, { "oid", "HL2026  " }, { "bitrate", "" } } },
        Shown { "NegativeStandard", "Korvel", [](KrvMedia &m, CEntry &) { m.video_standard = -1; },
            { { "standard", "Unknown" } } },
        Shown { "Z4Uncompressed", "Z4_UNCOMPRESSED",
            [](KrvMedia &m, CEntry &) {
                // The bitrate field carries a bit depth here, 10 giving "Uncompressed 10 bits.",
                // and its label changes with it. The drop flag changes the separator but not the
                // count of a 25 fps clip: offset 250 is 10 seconds exactly.
                m.enc_type = "UNCOMP";
                m.stream_type = 8;
                m.video_bitrate = 10;
                m.video_chroma = 2;
                m.audio_type = 2;
                m.timecode_drop = 1;
                m.timecode_offset = 250;
            },
            { { "bitratelabel", "Comp ratio :" }, { "bitrate", "Uncompressed 10 bits." }, { "chroma", "4.2.2" },
                { "audiotype", "AC3" }, { "tracks", "AC3 tracks" }, { "tctype", "Drop" }, { "separator", ";" },
                { "offset", "00:00:10;00" }, { "featureShown", "0" } } },
        Shown { "Z4Hd", "Z4_HD",
            [](KrvMedia &m, CEntry &) {
                // Video standard 1 makes a Korvel clip drop frame, but here the clip's own flag
                // decides: timecode_drop 0 gives Non drop. The expected bitrate text is built with
                // bitrateCodeName(), so the row follows that function's wording.
                m.enc_type = "JPEG 2000";
                m.stream_type = 10;
                m.video_bitrate = 5;
                m.bit_precision = 10;
                m.audio_type = 13;
                m.timecode_drop = 0;
                m.video_standard = 1;
            },
            { { "bitrate", bitrateCodeName(5, 1) + " 10 bits precision" }, { "audiotype", "Dolby E" }, { "tracks", "8" },
                { "tctype", "Non drop" }, { "separator", ":" } } },
        Shown { "KorvelNtscDrop", "Korvel",
            [](KrvMedia &m, CEntry &) {
                // 1800 frames are one minute of 30 labels a second; drop frame skips ;00 and ;01
                // at that minute, so the count reads 00:01:00;02. The record still says 25/1 as
                // its rate, so the timecode has to follow the standard and not the rate fields.
                m.video_standard = 1;
                m.video_frames = 1799;
                m.timecode_offset = 1800;
            },
            { { "tctype", "Drop" }, { "video", "00:01:00;02 (1800 frames)" }, { "separator", ";" },
                { "offset", "00:01:00;02" }, { "standard", "NTSC" } } }),
    [](const ::testing::TestParamInfo<Shown> &i) { return std::string(i.param.name); });

TEST(Properties, CategoryIsFreeTextWhereTheDatabaseHasNoList)
{
    for (const char *type : { "Korvel", "Z4_UNCOMPRESSED", "Z4_HD" }) {
        // The category is in none of the entry's fields; it goes to setEntry() beside it.
        // "promo-2026" has to survive both the filling of the form and OK, as these types offer no
        // list to match it against.
        Props p(type, makeEntry(), "", "promo-2026");
        EXPECT_TRUE(p.dialog.cbCategory->isEditable()) << type;
        EXPECT_EQ(p.dialog.cbCategory->currentText(), "promo-2026") << type;
        p.ok();
        EXPECT_EQ(p.dialog.result(), QDialog::Accepted);
        EXPECT_EQ(p.dialog.cbCategory->currentText(), "promo-2026") << type;
        // And it can be typed, with the "/" rule.
        p.dialog.cbCategory->clearEditText();
        // clearEditText() leaves the list alone and empties the edit line, so the keys that follow
        // are the whole text.
        QTest::keyClicks(p.dialog.cbCategory, "a/b");
        EXPECT_EQ(p.dialog.cbCategory->currentText(), "a_b") << type;
    }
    // Databases with a list: the stored category is chosen from it, one
    // outside the list falls back to the list's first entry.
    for (const char *type : { "DCP/PLX", "Vestaline", "QRT" }) {
        // These types share one list of ten entries with "feature" first and "teaser" at index 3.
        // A stored category is matched by its text, not by its position.
        Props known(type, makeEntry(), "", "teaser");
        EXPECT_FALSE(known.dialog.cbCategory->isEditable());
        EXPECT_EQ(known.dialog.cbCategory->currentText(), "teaser");
        EXPECT_EQ(known.dialog.cbCategory->count(), 10);
        Props unknown(type, makeEntry(), "", "nonsense");
        EXPECT_EQ(unknown.dialog.cbCategory->currentText(), "feature");
        // After the fallback the list must still work, so another entry is chosen by index.
        unknown.dialog.cbCategory->setCurrentIndex(3);
        EXPECT_EQ(unknown.dialog.cbCategory->currentText(), "teaser");
    }
}

TEST(Properties, FeatureTitleRules)
{
    Props p("Korvel", makeEntry(), "Harbour Lights");
    EXPECT_EQ(p.dialog.cbFeatureTitle->currentText(), "Harbour Lights");
    p.dialog.cbFeatureTitle->clearEditText();
    QTest::keyClicks(p.dialog.cbFeatureTitle, "Part/Two");
    EXPECT_EQ(p.dialog.cbFeatureTitle->currentText(), "Part_Two");
    // Text set by the program is cut as well: 120 characters leave the first 110.
    p.dialog.cbFeatureTitle->setEditText(QString(120, 'x'));
    EXPECT_EQ(p.dialog.cbFeatureTitle->currentText(), QString(110, 'x'));
}

TEST(Properties, OkReadsBackOrStaysOpen)
{
    // One recorder covers all the blocks below; the check at the end of the test then proves that
    // none of them raised a message, whether OK was accepted or ignored.
    ScriptedPrompts prompts;
    {
        // Title and ID typed are read back; no offset question.
        Props p("Korvel", makeEntry());
        p.dialog.show();
        p.dialog.edTitle->setText("New title");
        p.dialog.edOID->setText("NEW1");
        // Editing the offset field alone changes nothing. One of the two offset buttons has to
        // take the value over first, so OK asks no question and the stored offset stays 0.
        p.dialog.leTCOffset->setText("01:00:00:00");
        p.dialog.sbPriority->setValue(7);
        p.ok();
        EXPECT_EQ(p.dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(p.dialog.isVisible());
        EXPECT_EQ(p.dialog.entry.m_media.title, "New title");
        EXPECT_EQ(p.dialog.entry.m_oid, "NEW1");
        EXPECT_EQ(p.dialog.entry.m_media.timecode_offset, 0);
        EXPECT_EQ(p.dialog.sbPriority->value(), 7);
    }
    {
        // An empty title or ID: OK does nothing; Cancel closes.
        for (const auto &[title, oid] : { std::pair<QString, QString> { "", "X" }, { "T", "" } }) {
            Props p("Korvel", makeEntry());
            // The dialog is shown here because staying open is judged by isVisible(), which would
            // be false in any case for a dialog that was never shown.
            p.dialog.show();
            p.dialog.edTitle->setText(title);
            p.dialog.edOID->setText(oid);
            p.ok();
            EXPECT_TRUE(p.dialog.isVisible());
            p.dialog.pbCancel->click();
            EXPECT_FALSE(p.dialog.isVisible());
            EXPECT_EQ(p.dialog.result(), QDialog::Rejected);
        }
    }
    {
        // A DCP/PLX clip keeps its stored ID: an empty one cannot be confirmed.
        CEntry e = makeEntry();
        // The ID field of this type shows the format name, so it is not empty even now. OK must
        // therefore look at the stored ID and not at the field.
        e.m_oid.clear();
        Props p("DCP/PLX", e);
        p.dialog.show();
        p.ok();
        EXPECT_TRUE(p.dialog.isVisible());
        EXPECT_TRUE(p.dialog.entry.m_oid.isEmpty());
        CEntry withId = makeEntry();
        Props q("DCP/PLX", withId);
        q.ok();
        EXPECT_EQ(q.dialog.result(), QDialog::Accepted);
        // The stored ID comes back untouched, its trailing blanks included; the format name shown
        // in the field must not be written over it.
        EXPECT_EQ(q.dialog.entry.m_oid, "HL2026  ");
    }
    {
        // A title of blanks is accepted.
        Props p("Korvel", makeEntry());
        // The check is for an empty text, without trimming: three blanks pass where an empty title
        // keeps the dialog open.
        p.dialog.edTitle->setText("   ");
        p.ok();
        EXPECT_EQ(p.dialog.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// The first frame's offset is the typed timecode minus the shown one, within 24 hours: 10:00:00:00
// minus 00:00:10:00 is 09:59:50:00. When the shown one is later the result wraps: one frame below
// zero becomes 23:59:59:24.
TEST(Properties, OffsetArithmetic)
{
    struct Case {
        const char *shown;
        const char *typed;
        const char *first;
    };
    for (const Case &c : { Case { "00:00:10:00", "10:00:00:00", "09:59:50:00" },
             Case { "10:00:00:01", "10:00:00:00", "23:59:59:24" }, Case { "00:00:00:00", "00:00:00:00", "00:00:00:00" },
             Case { "01:00:00:00", "01:00:00:00", "00:00:00:00" } }) {
        ScriptedPrompts prompts;
        Props p("Korvel", makeEntry());
        // The shown position is put in as text, with no preview open, so the sum works from the
        // field and even 10:00:00:01 can be tried on a clip of 50 frames.
        p.dialog.leTC->setText(c.shown);
        p.dialog.leTCOffset->setText(c.typed);
        // The answer is prepared before the click, since the message box opens and closes inside
        // click().
        prompts.answer(QMessageBox::Ok);
        p.dialog.pbOffsetCurrentLocation->click();
        EXPECT_EQ(p.dialog.offsetToApply, c.first) << c.shown;
        // Character 8 is the separator before the frames; the field turns the typed colon into a
        // comma and is otherwise left as it was.
        EXPECT_EQ(p.dialog.leTCOffset->text(), QString(c.typed).replace(8, 1, ','));
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Information);
        EXPECT_EQ(prompts.messages[0].title, "Tavrel");
        EXPECT_EQ(prompts.messages[0].text, QString("Timecode offset for first frame will be set to ") + c.first);
    }
}

TEST(Properties, OffsetReachesTheClipOnlyThroughTheQuestion)
{
    for (const int answer : { int(QMessageBox::Yes), int(QMessageBox::No) }) {
        ScriptedPrompts prompts;
        Props p("Korvel", makeEntry());
        p.dialog.leTCOffset->setText("10:00:00:00");
        // This button notes the typed value as the first frame's offset without a message of its
        // own: the single message counted below is the question asked by OK.
        p.dialog.pbOffsetBeginingFile->click();
        EXPECT_EQ(p.dialog.offsetToApply, "10:00:00:00");
        prompts.answer(answer);
        p.ok();
        EXPECT_EQ(p.dialog.result(), QDialog::Accepted);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Question);
        EXPECT_EQ(prompts.messages[0].text, "Apply timecode offset change ?");
        // 10 hours at 25 fps are 10 x 3600 x 25 = 900000 frames. Answering No still closes the
        // dialog as accepted, but leaves the offset at 0.
        EXPECT_EQ(p.dialog.entry.m_media.timecode_offset, answer == QMessageBox::Yes ? 900000 : 0);
    }
    // Drop-frame clips store the offset counted in drop frames, with DROP.
    ScriptedPrompts prompts;
    CEntry e = makeEntry();
    e.m_media.video_standard = 1;
    Props p("Korvel", e);
    // 00:01:00;02 has the plain count 60 x 30 + 2 = 1802; less the two labels skipped at minute
    // one it is frame 1800.
    p.dialog.leTCOffset->setText("00:01:00;02");
    p.dialog.pbOffsetBeginingFile->click();
    prompts.answer(QMessageBox::Yes);
    p.ok();
    EXPECT_EQ(p.dialog.entry.m_media.timecode_offset, 1800);
    EXPECT_EQ(p.dialog.entry.m_media.timecode_drop, 1);
}

TEST(Properties, TimecodeFieldsKeepTheirSeparators)
{
    struct Case {
        int standard;
        // A pointer to member lets one table cover both timecode fields; it is applied to each
        // case's own dialog further down.
        decltype(&DlgDbInfos::leTC) field;
        const char *typed;
        const char *shown;
    };
    // Standard 0 gives a comma before the frames and standard 1 a semicolon, whatever was passed
    // in, and a blank in a digit place becomes 0. Setting a text does not check its range: 78
    // frames stay, although no rate here has that many.
    const Case cases[] = {
        { 0, &DlgDbInfos::leTCOffset, "12:34:56X78", "12:34:56,78" },
        { 0, &DlgDbInfos::leTCOffset, "12:34:56;78", "12:34:56,78" },
        { 1, &DlgDbInfos::leTCOffset, "12:34:56:78", "12:34:56;78" },
        { 0, &DlgDbInfos::leTC, "12:34:56:78", "12:34:56,78" },
        { 1, &DlgDbInfos::leTC, "12:34:56:78", "12:34:56;78" },
        { 0, &DlgDbInfos::leTCOffset, "1 :34:5 :78", "10:34:50,78" },
        { 0, &DlgDbInfos::leTC, "12:3 :56:7 ", "12:30:56,70" },
    };
    for (const Case &c : cases) {
        CEntry e = makeEntry();
        e.m_media.video_standard = c.standard;
        Props p("Korvel", e);
        (p.dialog.*c.field)->setText(c.typed);
        EXPECT_EQ((p.dialog.*c.field)->text(), c.shown) << c.typed;
    }
    // Typed key by key: digits fill the digit places, a typed separator
    // closes its field, other keys are not taken.
    Props p("Korvel", makeEntry());
    // An empty text is not a state of this field: clear() leaves a full row of zeros, which the
    // keys below then overwrite.
    p.dialog.leTCOffset->clear();
    EXPECT_EQ(p.dialog.leTCOffset->text(), "00:00:00,00");
    p.dialog.leTCOffset->setCursorPosition(0);
    QTest::keyClicks(p.dialog.leTCOffset, "010203;04");
    EXPECT_EQ(p.dialog.leTCOffset->text(), "01:02:03,04");
    p.dialog.leTC->setCursorPosition(0);
    // The x is dropped without moving the cursor, so the 1 lands in the first place and makes 10
    // hours.
    QTest::keyClicks(p.dialog.leTC, "x1");
    EXPECT_EQ(p.dialog.leTC->text(), "10:00:00,00");
}

// Keys typed into the offset field of a 25 fps clip, then "Set it at the
// begining of the file" and OK answered Yes: the typed timecode is stored, or
// a bad one is refused and the clip keeps its offset.
TEST(Properties, TypedOffsetIsStoredOrRefused)
{
    struct Case {
        const char *keys;
        int stored; // -1: refused
        bool ntsc = false; // a 29.97 clip, counted in drop frame
    };
    // The count is seconds times rate plus frames: 01:02:03:04 is 3723 x 25 + 4 = 93079. Drop
    // frame counts 30 labels a second and takes off 2 for each minute that is not a tenth:
    // 01:00:00:01 is 108001 - 2 x 54 = 107893, and 00:10:00:00 is 18000 - 2 x 9 = 17982.
    const Case cases[] = {
        { "00:00:01:05", 30 },
        { "01020304", 93079 },
        { "1:2:3:04", 93079 },
        { "23:59:59:24", 2159999 },
        { "23:59:59:99", -1 },
        { "99:99:99:99", -1 },
        { "00:00:00:25", -1 },
        { "00:00:60:00", -1 },
        // Drop frame skips ;00 and ;01 at every minute but each tenth.
        { "00:01:00:00", -1, true },
        { "00:01:00:01", -1, true },
        { "01:59:00:01", -1, true },
        { "00:01:00:02", 1800, true },
        { "00:00:59:29", 1799, true },
        { "00:10:00:00", 17982, true },
        { "01:00:00:01", 107893, true },
        { "00:00:00:30", -1, true },
    };
    for (const Case &c : cases) {
        ScriptedPrompts prompts;
        CEntry e = makeEntry();
        // These cases set the rate as well as the standard, so the record is a consistent
        // 30000/1001 clip.
        if (c.ntsc) {
            e.m_media.video_standard = 1;
            e.m_media.frame_rate_num = 30000;
            e.m_media.frame_rate_den = 1001;
        }
        Props p("Korvel", e);
        p.dialog.show();
        const int before = p.dialog.entry.m_media.timecode_offset;
        p.dialog.leTCOffset->setFocus();
        // Home puts the cursor on the first digit, so the keys overwrite the zeros from the left.
        QTest::keyClick(p.dialog.leTCOffset, Qt::Key_Home);
        QTest::keyClicks(p.dialog.leTCOffset, c.keys);
        if (c.stored < 0) {
            prompts.answer(QMessageBox::Ok);
            // Return makes the field check its text. A bad value brings one warning and the field
            // falls back to its earlier text, here zeros.
            QTest::keyClick(p.dialog.leTCOffset, Qt::Key_Return);
            ASSERT_EQ(prompts.messages.size(), 1) << c.keys;
            EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Warning);
            EXPECT_EQ(prompts.messages[0].title, "Tavrel");
            EXPECT_TRUE(prompts.messages[0].text.startsWith("Invalid timecode")) << c.keys;
            EXPECT_EQ(p.dialog.leTCOffset->text(), c.ntsc ? "00:00:00;00" : "00:00:00,00") << c.keys;
            // The button now takes over the restored zeros, which equal the offset the clip was
            // opened with, so OK has nothing to ask and the message count stays at 1.
            p.dialog.pbOffsetBeginingFile->click();
            p.ok();
            EXPECT_EQ(prompts.messages.size(), 1) << c.keys << ": no offset question";
            EXPECT_EQ(p.dialog.entry.m_media.timecode_offset, before) << c.keys;
        } else {
            // No Return here: the button must read the typed text itself, without waiting for the
            // field to be confirmed.
            p.dialog.pbOffsetBeginingFile->click();
            prompts.answer(QMessageBox::Yes);
            p.ok();
            ASSERT_EQ(prompts.messages.size(), 1) << c.keys;
            EXPECT_EQ(prompts.messages[0].text, "Apply timecode offset change ?");
            EXPECT_EQ(p.dialog.entry.m_media.timecode_offset, c.stored) << c.keys;
        }
    }
}

// Two conditions meet here. The offset widgets are absent for the encodings with FOR in their
// name; stepping is offered where the GOP value is 0 or 1 and not for 2 or 3. Setting the offset
// from the current location needs both, so JP2K FOR DCINEMA can step but has no such button.
TEST(Properties, OffsetWidgetsByEncoding)
{
    struct Case {
        const char *enc;
        int gop;
        bool offset;
        bool currentLocation;
        bool stepping;
    };
    for (const Case &c : { Case { "MPEG2", 1, true, true, true }, Case { "MPEG2", 3, true, false, false },
             Case { "UNCOMP", 0, true, true, true }, Case { "JPEG 2000", 0, true, true, true },
             Case { "JP2K FOR DCINEMA", 0, false, false, true }, Case { "MPEG2 FOR DCINEMA", 2, false, false, false },
             Case { "H264 FOR VESTALINE", 1, false, false, true } }) {
        CEntry e = makeEntry();
        e.m_media.enc_type = c.enc;
        e.m_media.mpeg_gop_struct = c.gop;
        Props p("Korvel", e);
        DlgDbInfos &d = p.dialog;
        EXPECT_EQ(!d.leTCOffset->isHidden(), c.offset) << c.enc << c.gop;
        EXPECT_EQ(!d.pbOffsetBeginingFile->isHidden(), c.offset) << c.enc << c.gop;
        // The button may be hidden or disabled; either counts as not offered.
        EXPECT_EQ(!d.pbOffsetCurrentLocation->isHidden() && d.pbOffsetCurrentLocation->isEnabled(), c.currentLocation)
            << c.enc << c.gop;
        for (QWidget *w : { static_cast<QWidget *>(d.pbPrevframe), static_cast<QWidget *>(d.leTC),
                 static_cast<QWidget *>(d.pbNextFrame), static_cast<QWidget *>(d.pbLocate) })
            EXPECT_EQ(!w->isHidden(), c.stepping) << c.enc << c.gop << w->objectName().toStdString();
    }
    CEntry e = makeEntry();
    // With stream type 9 the whole timecode and thumbnail tab is disabled, not just some of its
    // widgets.
    e.m_media.stream_type = 9;
    Props p("Korvel", e);
    EXPECT_FALSE(p.dialog.tabWidget3->isTabEnabled(3));
}

// A real clip in a Korvel database, opened on the timecode tab.
struct RealProps {
    // The order of the members matters: the temporary folder comes first and so is removed last,
    // after the dialog and its open preview are gone, and the database outlives the dialog that
    // points to it.
    QTemporaryDir tmp;
    myCDB clip;
    Database db { "Korvel" };
    DlgDbInfos dialog;
    // Makes the clip with ffmpeg, lets `change` alter the record and opens the dialog on it. True
    // means that the preview was loaded, which is not yet a picture: a preview that cannot open is
    // loaded but not ready, so tests that need frames check isReady() too.
    bool open(const std::function<void(KrvMedia &)> &change = {}, bool numbered = false)
    {
        if (!clipinfotest::makeRealClip(tmp.path(), clip, QStringLiteral("Harbour_Lights_TLR"), 0x40,
                numbered ? QString::fromLatin1(clipinfotest::kNumberedPictures) : QStringLiteral("testsrc=s=720x576:r=25:d=2")))
            return false;
        // makeEntry() gives 49 as the last frame, but the numbered source has 60 pictures, so the
        // record in memory is raised to 59.
        if (numbered)
            clip.m_entry.m_media.video_frames = clipinfotest::kNumberedPictureCount - 1;
        // The change comes after the files are written: it affects what the dialog is told, while
        // the video on disk keeps its 25 fps PAL pictures.
        if (change)
            change(clip.m_entry.m_media);
        dialog.setClipDatabase(&db.manager);
        dialog.setEntry(clip.m_entry, clip.m_featureTitle, clip.m_category);
        dialog.myInit();
        // The preview is opened by the change to this tab, so it has to follow myInit(), when the
        // entry is in place.
        dialog.tabWidget3->setCurrentIndex(3);
        return dialog.VideoBox->isLoaded();
    }
    QString thumbnailPath() const { return clip.m_entry.m_folder + "/clip.m2v.png"; }
};

TEST(Properties, PreviewSteppingAndLocate)
{
    SlotWarnings warnings;
    RealProps r;
    ASSERT_TRUE(r.open());
    DlgDbInfos &d = r.dialog;
    ASSERT_TRUE(d.VideoBox->isReady());
    EXPECT_EQ(d.slider->minimum(), 0);
    EXPECT_EQ(d.slider->maximum(), 49);
    EXPECT_EQ(d.currentFrame, 0);
    // The clip is stored with an offset of 900000 frames, 10 hours, yet the position and the in
    // and out points count from zero: the offset is not added to them.
    EXPECT_EQ(d.leTC->text(), "00:00:00,00");
    EXPECT_EQ(d.tlTCin->text(), "00:00:00:00");
    EXPECT_EQ(d.tlTCout->text(), "00:00:01:24");
    // Stepping back from frame 0 stays there, as stepping on from frame 49 does further down.
    d.pbPrevframe->click();
    EXPECT_EQ(d.slider->value(), 0);
    d.pbNextFrame->click();
    EXPECT_EQ(d.slider->value(), 1);
    EXPECT_EQ(d.currentFrame, 1);
    EXPECT_EQ(d.leTC->text(), "00:00:00,01");
    d.leTC->setText("00:00:01:05");
    d.pbLocate->click();
    EXPECT_EQ(d.currentFrame, 30);
    EXPECT_EQ(d.slider->value(), 30);
    // Past the end: the last frame.
    d.leTC->setText("00:10:00:00");
    // 10 minutes are frame 15000, far past the end. Return must stop at 49, and the slider, the
    // field and currentFrame have to agree on it.
    QTest::keyClick(d.leTC, Qt::Key_Return);
    EXPECT_EQ(d.slider->value(), 49);
    EXPECT_EQ(d.currentFrame, 49);
    d.pbNextFrame->click();
    EXPECT_EQ(d.slider->value(), 49);
    // The slider itself.
    d.slider->setFocus();
    QTest::keyClick(d.slider, Qt::Key_Home);
    EXPECT_EQ(d.currentFrame, 0);
    EXPECT_EQ(d.leTC->text(), "00:00:00,00");
    // Offset from the shown frame.
    d.slider->setValue(25);
    // The shown frame 25 is one second into the clip. For it to read 10:00:00:00, the first frame
    // has to read one second less, 09:59:59:00.
    d.leTCOffset->setText("10:00:00:00");
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    d.pbOffsetCurrentLocation->click();
    EXPECT_EQ(d.offsetToApply, "09:59:59:00");
    // The stream choice (hidden for every clip) seeks the shown frame again.
    d.cbStream->show();
    d.cbStream->setFocus();
    // A key press selects as a user does and emits activated(), which setCurrentIndex() does not.
    QTest::keyClick(d.cbStream, Qt::Key_Down);
    EXPECT_EQ(d.videoStream(), 1);
    EXPECT_EQ(d.currentFrame, 25);
    // Visiting the tab again does not reopen the preview.
    d.tabWidget3->setCurrentIndex(0);
    d.tabWidget3->setCurrentIndex(3);
    EXPECT_EQ(d.currentFrame, 25);
    EXPECT_TRUE(warnings.found().isEmpty());
}

// Return in the timecode field shows the typed frame, as Locate does, in
// the dialog as it runs: shown, under the program's style sheet, keys typed.
TEST(Properties, ReturnAndLocateShowTheTypedFrame)
{
    SlotWarnings warnings;
    ScriptedPrompts prompts;
    RealProps r;
    // The numbered pictures are needed to tell which frame is really on screen; the counter and
    // the field alone could agree while the picture stayed behind.
    ASSERT_TRUE(r.open({}, true));
    DlgDbInfos &d = r.dialog;
    ASSERT_TRUE(d.VideoBox->isReady());
    applyStyleSheet();
    d.show();
    d.activateWindow();
    // Keys reach the focused field reliably only in the active window, so the test waits for that
    // before typing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    // A picture's number is read from its grey: frame 30 has luma 16 + 90 = 106, about 105 in
    // full-range grey, and 105 x 219 / 255 / 3 rounds back to 30.
    ASSERT_EQ(clipinfotest::pictureNumber(d.VideoBox->currentPicture()), 0);
    struct Case {
        const char *keys;
        int frame;
        const char *shown;
    };
    // Each case differs from the one before it, also when the second round starts again at 30
    // after 59, so each needs a real seek. The last one, 10 minutes, ends at frame 59, which is 2
    // x 25 + 9 and reads 00:00:02,09.
    const Case cases[] = {
        { "00000105", 30, "00:00:01,05" },
        { "00000010", 10, "00:00:00,10" },
        { "00000001", 1, "00:00:00,01" },
        { "00000200", 50, "00:00:02,00" },
        { "00000000", 0, "00:00:00,00" },
        { "00100000", 59, "00:00:02,09" },
    };
    // Focus and Home are set each time because the click on Locate can move the focus, and a
    // previous entry leaves the cursor at the end. Eight digits then replace the whole timecode.
    const auto type = [&](const char *keys) {
        d.leTC->setFocus();
        QTest::keyClick(d.leTC, Qt::Key_Home);
        QTest::keyClicks(d.leTC, QString::fromLatin1(keys));
    };
    for (const bool locate : { false, true }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(locate ? "Locate " : "Return ") + c.keys);
            type(c.keys);
            if (locate)
                QTest::mouseClick(d.pbLocate, Qt::LeftButton);
            else
                QTest::keyClick(d.leTC, Qt::Key_Return);
            EXPECT_EQ(d.currentFrame, c.frame);
            EXPECT_EQ(clipinfotest::pictureNumber(d.VideoBox->currentPicture()), c.frame);
            EXPECT_EQ(d.leTC->text(), QString::fromLatin1(c.shown));
            // Return in a dialog can also press a default button. The dialog must still be open,
            // so the key has to end in the timecode field.
            EXPECT_TRUE(d.isVisible());
        }
    }
    // A refused value leaves the shown frame where it was, also on Return.
    type("00000105");
    QTest::keyClick(d.leTC, Qt::Key_Return);
    ASSERT_EQ(d.currentFrame, 30);
    // No message may have come so far; the single one counted below then belongs to the refused
    // value.
    ASSERT_TRUE(prompts.messages.isEmpty());
    prompts.answer(QMessageBox::Ok);
    // Frame 99 does not exist at 25 fps. The value is refused with one message, and the field goes
    // back to the frame on screen, so a second Return simply shows frame 30 again.
    type("00000099");
    QTest::keyClick(d.leTC, Qt::Key_Return);
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(d.currentFrame, 30);
    EXPECT_EQ(clipinfotest::pictureNumber(d.VideoBox->currentPicture()), 30);
    EXPECT_EQ(d.leTC->text(), "00:00:01,05");
    QTest::keyClick(d.leTC, Qt::Key_Return);
    EXPECT_EQ(d.currentFrame, 30);
    EXPECT_EQ(d.leTC->text(), "00:00:01,05");
    // The style sheet was set on the application, not on this dialog, so it is taken off again for
    // the tests that follow.
    qApp->setStyleSheet(QString());
    EXPECT_TRUE(warnings.found().isEmpty());
}

TEST(Properties, PreviewThatCannotOpen)
{
    CEntry e = makeEntry("/nonexistent/clip");
    Props p("Korvel", e);
    DlgDbInfos &d = p.dialog;
    // The limit from the form is kept for comparison: without a video there is no frame count to
    // replace it.
    const int formMaximum = d.slider->maximum();
    d.tabWidget3->setCurrentIndex(3);
    // Loaded means that opening was tried, ready that frames can be shown. A failed attempt gives
    // the first without the second.
    EXPECT_TRUE(d.VideoBox->isLoaded());
    EXPECT_FALSE(d.VideoBox->isReady());
    EXPECT_EQ(d.slider->maximum(), formMaximum);
    // 10 is within the slider's range, but there is no frame to show, so the slider goes back to
    // 0.
    d.slider->setValue(10);
    EXPECT_EQ(d.slider->value(), 0);
    EXPECT_EQ(d.currentFrame, 0);
    // Extraction fails with its message.
    ScriptedPrompts prompts;
    prompts.choose(QString("/tmp/out/frame"));
    prompts.answer(QMessageBox::Ok);
    // The button is hidden for every clip, but click() does not need it visible, so its slot can
    // still be driven.
    d.pbExtractFrame->click();
    ASSERT_EQ(prompts.fileRequests.size(), 1);
    EXPECT_EQ(prompts.fileRequests[0].caption, "Save jp2 file as");
    EXPECT_EQ(prompts.fileRequests[0].filter, "jp2 file (*.jp2)");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, "Failed to save jp2 file");
    // The folder is remembered after a successful save only; ExtractFrameRemembersItsFolder has
    // the other half.
    EXPECT_TRUE(d.extractFolder.isEmpty());
}

TEST(Properties, DualStreamSliderEndsAtHalf)
{
    RealProps r;
    ASSERT_TRUE(r.open([](KrvMedia &m) {
        // The 50 pictures now count as 25 frames of two, so the slider ends at 24, the out point
        // is 00:00:00:24 and the length is one second, while the text still names all 50 pictures.
        m.dual3d = 1;
        m.stream_type = 11;
    }));
    ASSERT_TRUE(r.dialog.VideoBox->isReady());
    EXPECT_EQ(r.dialog.slider->maximum(), 24);
    r.dialog.pbNextFrame->click();
    // 40 is a valid picture number but past the last frame, so it is limited to 24.
    r.dialog.slider->setValue(40);
    EXPECT_EQ(r.dialog.slider->value(), 24);
    EXPECT_EQ(r.dialog.tlTCout->text(), "00:00:00:24");
    EXPECT_EQ(r.dialog.edVideoDuration->text(), "00:00:01:00 (50 frames (dual))");
}

TEST(Properties, ExtractFrameRemembersItsFolder)
{
    RealProps r;
    ASSERT_TRUE(r.open());
    ScriptedPrompts prompts;
    const QString out = r.tmp.path() + "/frames";
    // The chosen folder must exist before the extraction, which is expected to write there without
    // a message.
    QDir().mkpath(out);
    r.dialog.slider->setValue(12);
    prompts.choose(out + "/still");
    r.dialog.pbExtractFrame->click();
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_EQ(r.dialog.currentFrame, 12);
    EXPECT_EQ(r.dialog.extractFolder, out);
    // An empty choice stands for a cancelled chooser. The request is recorded all the same and
    // shows the folder the dialog offered, that of the last saved frame.
    prompts.choose(QString());
    r.dialog.pbExtractFrame->click();
    EXPECT_EQ(prompts.fileRequests.last().dir, out);
}

TEST(Properties, ThumbnailSizes)
{
    struct Case {
        int standard;
        int parNum;
        int parDen;
        QSize file;
        QSize shown;
    };
    // The file is 240 high, its width following the shape of the picture: PAL 720 x 576 with 16:15
    // pixels is 4:3, so 320; with 64:45 it is 16:9, so 426. A numerator of 0 is treated as 4:3.
    // The label is 45 high: 320 x 45 / 240 = 60, and 426 x 45 / 240 = 79.9, cut to 79.
    for (const Case &c : { Case { 0, 16, 15, { 320, 240 }, { 60, 45 } }, Case { 0, 0, 1, { 320, 240 }, { 60, 45 } },
             Case { 0, 64, 45, { 426, 240 }, { 79, 45 } }, Case { 5, 1, 1, { 426, 240 }, { 79, 45 } } }) {
        QTemporaryDir tmp;
        const QString picture = tmp.filePath("pic.bmp");
        // The picture is 2:1, wider than both thumbnail shapes. Fitted with bars it would leave
        // the point (10, 10) outside the red, so the colour check below also shows that the red
        // reaches up there.
        QImage red(100, 50, QImage::Format_RGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(picture));
        CEntry e = makeEntry(tmp.path());
        e.m_media.video_standard = c.standard;
        e.m_media.pixel_aspect_ratio_num = c.parNum;
        e.m_media.pixel_aspect_ratio_den = c.parDen;
        Props p("Korvel", e);
        ScriptedPrompts prompts;
        prompts.choose(picture);
        p.dialog.pbPixmapFromFile->click();
        ASSERT_EQ(prompts.fileRequests.size(), 1);
        EXPECT_EQ(prompts.fileRequests[0].caption, "Choose a picture file");
        // No folder has been chosen before in this dialog, so the chooser is opened without one.
        EXPECT_TRUE(prompts.fileRequests[0].dir.isEmpty());
        const QImage saved(tmp.filePath("clip.m2v.png"));
        EXPECT_EQ(saved.size(), c.file) << c.standard << " " << c.parNum;
        EXPECT_EQ(saved.pixelColor(10, 10), QColor(Qt::red));
        EXPECT_TRUE(p.dialog.thumbnailChanged);
        EXPECT_EQ(p.dialog.pixThumbnail->pixmap().size(), c.shown);
        EXPECT_TRUE(prompts.messages.isEmpty());
        // The still picture stands in for the preview's frame until a seek.
        const QImage before(tmp.filePath("clip.m2v.png"));
        p.dialog.pbUpdateThumbnail->click();
        EXPECT_EQ(QImage(tmp.filePath("clip.m2v.png")).pixelColor(10, 10), QColor(Qt::red));
        // Just the source picture and the thumbnail may be there: a temporary file left behind by
        // the saving would show up in this list.
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList({ "clip.m2v.png", "pic.bmp" }));
    }
}

TEST(Properties, StereoscopicThumbnailCarriesTheMark)
{
    QTemporaryDir tmp;
    QImage white(426, 240, QImage::Format_RGB32);
    white.fill(Qt::white);
    // The thumbnail is written before the dialogs are made, as they load it when they are filled.
    // 426 x 240 gives the 79 x 45 label picture.
    ASSERT_TRUE(white.save(tmp.filePath("clip.m2v.png")));
    QImage shown[2];
    for (const int dual : { 0, 1 }) {
        CEntry e = makeEntry(tmp.path());
        e.m_media.dual3d = dual;
        Props p("Korvel", e);
        // Both pictures are brought to one format, so that comparing them compares pixels alone.
        shown[dual] = p.dialog.pixThumbnail->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown[dual].size(), QSize(79, 45));
    }
    const QImage mark(":/images/3D.png");
    // The mark's height sets the rows checked at the end, so a missing resource has to stop the
    // test here.
    ASSERT_FALSE(mark.isNull());
    // The plain picture stays white; the 3D one differs in the bottom-left
    // corner, where the mark goes, and nowhere above it.
    EXPECT_EQ(shown[0].pixelColor(1, 44), QColor(Qt::white));
    EXPECT_NE(shown[0], shown[1]);
    for (int y = 0; y < 45 - mark.height(); ++y)
        for (int x = 0; x < 79; ++x)
            ASSERT_EQ(shown[1].pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
}

TEST(Properties, ThumbnailFailures)
{
    QTemporaryDir tmp;
    const QString junk = tmp.filePath("junk.png");
    ASSERT_TRUE(tavrel::test::writeAll(junk, "not a picture"));
    {
        // A picture that does not load.
        Props p("Korvel", makeEntry(tmp.path()));
        ScriptedPrompts prompts;
        prompts.choose(junk);
        prompts.answer(QMessageBox::Ok);
        p.dialog.pbPixmapFromFile->click();
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(prompts.messages[0].text, "Failed to load file.");
        EXPECT_FALSE(p.dialog.thumbnailChanged);
        // The chosen file did not load, so no thumbnail may appear in the clip folder either.
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("clip.m2v.png")));
        // A cancelled chooser.
        prompts.choose(QString());
        p.dialog.pbPixmapFromFile->click();
        // The count is still 1: cancelling is not an error and adds no message.
        EXPECT_EQ(prompts.messages.size(), 1);
    }
    {
        // A clip folder that cannot take the file: nothing changes.
        QImage red(10, 10, QImage::Format_RGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(tmp.filePath("pic.png")));
        // The clip folder does not exist, so the picture loads but cannot be saved.
        // thumbnailChanged has to stay false, since it would otherwise announce a file that is not
        // there.
        Props p("Korvel", makeEntry(tmp.path() + "/missing"));
        ScriptedPrompts prompts;
        prompts.choose(tmp.filePath("pic.png"));
        p.dialog.pbPixmapFromFile->click();
        EXPECT_FALSE(p.dialog.thumbnailChanged);
        EXPECT_TRUE(prompts.messages.isEmpty());
    }
    {
        // A video file name that would leave the clip folder.
        QImage red(10, 10, QImage::Format_RGB32);
        red.fill(Qt::red);
        CEntry e = makeEntry(tmp.path() + "/clip");
        QDir().mkpath(e.m_folder);
        // The thumbnail's name is the video name plus .png. From the folder "clip" this one would
        // lead to escape.png in the folder above, which is the path checked at the end of the
        // block.
        e.m_media.video_path = "../escape";
        Props p("Korvel", e);
        ScriptedPrompts prompts;
        // This is the picture the block before saved; the temporary folder is shared by all three
        // blocks.
        prompts.choose(tmp.filePath("pic.png"));
        p.dialog.pbPixmapFromFile->click();
        EXPECT_FALSE(p.dialog.thumbnailChanged);
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("escape.png")));
    }
}

TEST(Properties, ThumbnailFromThePreview)
{
    RealProps r;
    ASSERT_TRUE(r.open());
    r.dialog.slider->setValue(20);
    r.dialog.pbUpdateThumbnail->click();
    const QImage saved(r.thumbnailPath());
    EXPECT_EQ(saved.size(), QSize(320, 240));
    // The clip was made with a thumbnail of the same size, so this flag is what tells that a new
    // one was taken.
    EXPECT_TRUE(r.dialog.thumbnailChanged);
    EXPECT_FALSE(r.dialog.VideoBox->currentPicture().isNull());
}

TEST(Properties, OpenShowsTheClipFolderAndNamingEditsTheTitle)
{
    SlotWarnings warnings;
    Props p("Korvel", makeEntry("/db/Some clip"));
    {
        // The desktop's launcher gets the folder.
        tavrel::test::FakeLauncher launcher;
        p.dialog.pbOpen->click();
        ASSERT_TRUE(launcher.waitForRuns(1));
        // The folder is passed as a fully encoded URL, so the blank in its name arrives as %20 and
        // the address stays one argument.
        EXPECT_EQ(launcher.runs(), QStringList { QUrl::fromLocalFile("/db/Some clip").toString(QUrl::FullyEncoded) });
    }

    // The naming convention dialog: rejected changes nothing, accepted
    // sets its title (through the title rule).
    QString offered;
    for (const bool accept : { false, true }) {
        // The naming dialog runs its own event loop inside the click, so the answer is queued
        // first and fires once that loop runs. It works on the active modal widget, which is then
        // the naming dialog.
        QTimer::singleShot(0, [&] {
            auto *naming = qobject_cast<DlgNameConvention *>(QApplication::activeModalWidget());
            ASSERT_NE(naming, nullptr);
            offered = naming->clipTitle();
            if (accept)
                naming->accept();
            else
                naming->reject();
        });
        p.dialog.pbEditDCNC->click();
        EXPECT_FALSE(offered.isEmpty());
        EXPECT_EQ(p.dialog.edTitle->text(), accept ? offered : QString("Harbour_Lights_TLR"));
    }
    EXPECT_TRUE(warnings.found().isEmpty());
}

TEST(Properties, LanguageChangeKeepsEverythingFilled)
{
    RealProps r;
    ASSERT_TRUE(r.open());
    DlgDbInfos &d = r.dialog;
    // Relabelled fields of other databases are kept too.
    Database dcp("DCP/PLX");
    // The open dialog is given another database type and filled again, so that labels changed at
    // run time are in play: retranslating a form puts its original texts back, and the dialog has
    // to restore these afterwards.
    d.setClipDatabase(&dcp.manager);
    CEntry e = r.clip.m_entry;
    e.m_media.stream_type = 8;
    d.setEntry(e, "Harbour Lights", "teaser");
    d.myInit();
    d.slider->setValue(7);
    d.leTCOffset->setText("01:02:03:04");
    d.edTitle->setText("Typed title");
    d.sbPriority->setValue(12);
    d.cbStream->setCurrentIndex(1);
    struct Snapshot {
        QStringList texts;
        QStringList categories;
        int category;
    };
    // Gathers what a retranslation could overwrite: the text of each line edit, the relabelled
    // labels, the combo boxes, a tab title and the priority. Each text carries its object name, so
    // a difference names the widget.
    const auto snapshot = [&] {
        Snapshot s;
        for (QLineEdit *w : d.findChildren<QLineEdit *>())
            s.texts << w->objectName() + "=" + w->text();
        for (QLabel *l : { d.textLabel1_2, d.textLabel1_2_2_3_2, d.tlTCin, d.tlTCout, d.textLabel1 })
            s.texts << l->objectName() + "=" + l->text();
        s.texts << d.windowTitle() << QString::number(d.sbPriority->value()) << d.cbStream->currentText()
                << d.cbFeatureTitle->currentText() << d.tabWidget3->tabText(3);
        for (int i = 0; i < d.cbCategory->count(); ++i)
            s.categories << d.cbCategory->itemText(i);
        s.category = d.cbCategory->currentIndex();
        return s;
    };
    // The checks that follow make sure that the values are special ones before the event;
    // comparing two snapshots of the form's plain texts would prove little.
    const Snapshot before = snapshot();
    EXPECT_TRUE(before.texts.contains("textLabel1_2=Format:"));
    EXPECT_TRUE(before.texts.contains("textLabel1_2_2_3_2=Comp ratio :"));
    EXPECT_TRUE(before.texts.contains("edOID=MPEG2"));
    EXPECT_TRUE(before.texts.contains("leTC=00:00:00,07"));
    QEvent change(QEvent::LanguageChange);
    // No translator is installed, so the texts must be the same after the event. sendEvent()
    // delivers it before returning.
    QCoreApplication::sendEvent(&d, &change);
    const Snapshot after = snapshot();
    EXPECT_EQ(after.texts, before.texts);
    EXPECT_EQ(after.categories, before.categories);
    EXPECT_EQ(after.category, before.category);
    // The entries must be renamed in place: adding them again would make four.
    EXPECT_EQ(d.cbStream->count(), 2);
    EXPECT_EQ(d.currentFrame, 7);
}

TEST(Properties, FormLimitsAndMasks)
{
    // A dialog without a database or an entry, so these are the limits of the form itself.
    DlgDbInfos d;
    EXPECT_EQ(d.objectName(), "DlgDbInfos");
    EXPECT_EQ(d.size(), QSize(642, 681));
    EXPECT_EQ(d.edTitle->maxLength(), 240);
    EXPECT_EQ(d.edOID->maxLength(), 8);
    EXPECT_EQ(d.edFrameRate->maxLength(), 8);
    EXPECT_EQ(d.edSamplingRate->maxLength(), 8);
    // Typing stops at the limit, 300 keys leaving 240 characters; the ID field below keeps the
    // first 8 of 10.
    QTest::keyClicks(d.edTitle, QString(300, 'a'));
    EXPECT_EQ(d.edTitle->text().size(), 240);
    QTest::keyClicks(d.edOID, "ABCDEFGHIJ");
    EXPECT_EQ(d.edOID->text(), "ABCDEFGH");
    EXPECT_EQ(d.sbPriority->minimum(), 1);
    EXPECT_EQ(d.sbPriority->maximum(), 100);
    EXPECT_EQ(d.sbPriority->value(), 1);
    // The spin box pulls values outside 1 to 100 to the nearer end, 0 to 1 and 250 to 100, so a
    // priority of 0 cannot be entered.
    d.sbPriority->setValue(0);
    EXPECT_EQ(d.sbPriority->value(), 1);
    d.sbPriority->setValue(250);
    EXPECT_EQ(d.sbPriority->value(), 100);
    for (QLineEdit *tc : { d.leTC, d.leTCOffset }) {
        EXPECT_TRUE(tc->inputMask().isEmpty()); // the suite's timecode field keeps its own shape
        EXPECT_EQ(tc->minimumWidth(), 100);
    }
    // Push buttons in a dialog are autoDefault unless told otherwise, and such a button becomes
    // the default one when it has the focus. Return would then open the folder or the naming
    // dialog.
    EXPECT_FALSE(d.pbEditDCNC->autoDefault());
    EXPECT_FALSE(d.pbOpen->autoDefault());
    // Return in the title field does not press them.
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.pbOpen->setFocus();
    EXPECT_FALSE(d.pbOpen->isDefault());
    d.pbEditDCNC->setFocus();
    EXPECT_FALSE(d.pbEditDCNC->isDefault());
    for (QLineEdit *ro : { d.edDBLocation, d.edSource, d.edVideoDuration, d.edAudioDuration, d.edTimecodeType,
             d.edPackagingFormat, d.edVideoStandard, d.edFrameRate, d.edWidth, d.edHeight, d.edPAR, d.edBitRate, d.edGop,
             d.edChroma, d.edAudioType, d.edSamplingRate, d.edTracks }) {
        // These fields show facts about the media. They are read-only and disabled at once, so
        // they take neither typing nor the focus.
        EXPECT_TRUE(ro->isReadOnly()) << ro->objectName().toStdString();
        EXPECT_FALSE(ro->isEnabled()) << ro->objectName().toStdString();
    }
    EXPECT_TRUE(d.cbCategory->isEditable());
    EXPECT_TRUE(d.cbFeatureTitle->isEditable());
    EXPECT_EQ(d.cbStream->count(), 2);
    EXPECT_EQ(d.cbStream->currentText(), "Video 0");
    EXPECT_EQ(d.tabWidget3->count(), 4);
    EXPECT_EQ(d.tabWidget3->tabText(3), "Timecode and thumbnail");
    EXPECT_FALSE(d.pbOk->icon().isNull());
    EXPECT_FALSE(d.pbCancel->icon().isNull());
    EXPECT_FALSE(d.pixThumbnail->pixmap().isNull());
    EXPECT_EQ(d.pixThumbnail->maximumSize(), QSize(80, 60));
    EXPECT_EQ(d.slider->singleStep(), 10);
    EXPECT_EQ(d.slider->pageStep(), 1);
    // Escape closes it.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
}

TEST(Properties, Screenshots)
{
    RealProps r;
    ASSERT_TRUE(r.open());
    DlgDbInfos &d = r.dialog;
    // open() leaves the dialog on the timecode tab; the values below belong to a freshly opened
    // clip, before any tab is visited again.
    d.tabWidget3->setCurrentIndex(0);
    EXPECT_EQ(d.cbFeatureTitle->currentText(), "Harbour Lights");
    EXPECT_EQ(d.cbCategory->currentText(), "trailer");
    // The stored 900000 frames at 25 fps are 36000 seconds, 10 hours.
    EXPECT_EQ(d.leTCOffset->text(), "10:00:00,00");
    EXPECT_EQ(d.pixThumbnail->pixmap().size(), QSize(60, 45));
    const char *names[] = { "clip_properties_general", "clip_properties_video", "clip_properties_audio",
        "clip_properties_timecode" };
    for (int tab = 0; tab < 4; ++tab) {
        d.tabWidget3->setCurrentIndex(tab);
        if (tab == 3) {
            // The slider is moved on the last tab alone, the one with the preview, so that its
            // picture shows a frame from within the clip.
            d.slider->setValue(20);
            EXPECT_EQ(d.currentFrame, 20);
        }
        // Without a screenshot folder in the environment this returns at once, and the test is
        // left with the checks above.
        clipinfotest::screenshot(&d, names[tab]);
    }
}

} // namespace

} // namespace dbinfos_test_unit

