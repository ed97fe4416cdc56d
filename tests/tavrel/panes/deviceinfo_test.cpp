// The Info tab against simulated units: version and space labels, the
// output settings of a Korvel unit byte by byte, and a Z4 unit's recording
// settings of page 8 with the bit-rate lists that follow the standard.

#include "panec_fixture.h"

#include <QDir>
#include <QMetaMethod>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace deviceinfo_test_unit {

namespace
{

using namespace paneC_test;
using tavrel::sim::UnitFault;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitSim;

// Each int is cut to its low eight bits, so values above 127, such as 0xBB or 255, can stand in a
// braced list without a cast at every call.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Requests as group/command and data in hex ("6BB 00"), checksum left out.
QStringList requests(const UnitSim &sim)
{
    // The low four bits of the first byte give the number of data bytes, the high four the group.
    // So 61 BB 00 becomes "6BB 00", and a request without data stays bare, as "4C3". Cutting at
    // the count is what drops the checksum. A recorded frame must hold at least two bytes, since
    // both are read unchecked.
    QStringList out;
    for (const QByteArray &f : sim.received()) {
        const int count = quint8(f[0]) & 0x0F;
        QString r = QString::asprintf("%X%02X", quint8(f[0]) >> 4, quint8(f[1]));
        if (count > 0)
            r += QLatin1Char(' ') + QString::fromLatin1(f.mid(2, count).toHex(' ').toUpper());
        out << r;
    }
    return out;
}

// One Korvel unit: the setting bytes it reports, then the text expected in each field. The name
// becomes the suffix of the test's name.
struct OutputCase {
    const char *name;
    int standard, colour, ratio, aux, chroma, audio, spdif;
    const char *format, *colourText, *ratioText, *auxText, *chromaText, *audioText, *spdifText;
};

// PaneWindow is already the test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second testing::Test base.
class KorvelOutput : public PaneWindow, public ::testing::WithParamInterface<OutputCase>
{
};

TEST_P(KorvelOutput, ShownByteByByte)
{
    const OutputCase &c = GetParam();
    addUnit(UnitKind::Korvel, 0, QStringLiteral("K1"), QStringLiteral("10.9.0.1"));
    // Replies are keyed by the request's bytes and must be in place before showDeviceInfo sends
    // them. Data byte 0 repeats the parameter asked for, so the settings start at byte 1:
    // standard, colour, ratio, aux.
    sim().setReply(bytes({ 0x61, 0xBB, 0x00 }), UnitSim::frame(7, 0xBB, bytes({ 0, c.standard, c.colour, c.ratio, c.aux })));
    // The chroma format is the last data byte; the two 9s before it fill places that no output
    // field checked here takes its text from.
    sim().setReply(bytes({ 0x61, 0xBB, 0x01 }), UnitSim::frame(7, 0xBB, bytes({ 1, 9, 9, c.chroma })));
    sim().setReply(bytes({ 0x61, 0xBC, 0x00 }), UnitSim::frame(7, 0xBC, bytes({ 0, c.audio, c.spdif })));

    window->showDeviceInfo();

    EXPECT_EQ(window->edFormat_2->text(), QLatin1String(c.format));
    EXPECT_EQ(window->edColorSpace->text(), QLatin1String(c.colourText));
    EXPECT_EQ(window->edRatio->text(), QLatin1String(c.ratioText));
    EXPECT_EQ(window->edAuxMode->text(), QLatin1String(c.auxText));
    EXPECT_EQ(window->edYuv->text(), QLatin1String(c.chromaText));
    EXPECT_EQ(window->edAudioOnOff->text(), QLatin1String(c.audioText));
    EXPECT_EQ(window->edSpdif->text(), QLatin1String(c.spdifText));
    EXPECT_EQ(window->textLabelFirmwVersion->text(), "Firmware version : 1.4.27-67");
    EXPECT_EQ(window->textLabelKrvSDIVersion->text(), "KRVSDI version : 9");
    EXPECT_EQ(window->tlDiskFreeSpace->text(), "Space available : 1000 MB (Total : 2000 MB)");
    // No Z4 settings are asked of a Korvel unit.
    EXPECT_FALSE(requests(sim()).join(u',').contains(QLatin1String("C0")));
}

// The cases walk the edges of each list. Standard 0x85 reads "Automatic", 62 is the last named
// row, and 70 and 127 show a single space. Past its list, colour 4, aux 12 and chroma 3 give an
// empty text, but ratio 12 gives a space. Chroma 0 and 2 both read "4.2.2". Audio and S/PDIF are
// on for the nonzero values tried, 255 included. Googletest needs the case names to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Pane, KorvelOutput,
    ::testing::Values(OutputCase { "automatic", 0x85, 0, 0, 0, 0, 0, 0, "Automatic", "NONE", "None",
                          "No aux display", "4.2.2", "Off", "Off" },
        OutputCase { "unnamed70", 70, 1, 3, 3, 1, 1, 2, " ", "RGBHV", "Pan && Scan", "Video && Graphic Narrow",
            "4.2.0", "On", "On" },
        OutputCase { "lastRow", 62, 3, 11, 11, 2, 0, 1, "4K 48p", "RGB", "Water Glass", "Anamorphic", "4.2.2", "Off",
            "On" },
        OutputCase { "pastTheLists", 5, 4, 12, 12, 3, 255, 0, "1080 50i", "", " ", "", "", "On", "Off" },
        OutputCase { "highest", 127, 2, 10, 10, 0, 0, 0, " ", "YPbPr", "Cinemascope", "PanScan Video && Graphic",
            "4.2.2", "Off", "Off" }),
    [](const ::testing::TestParamInfo<OutputCase> &info) { return std::string(info.param.name); });

// The two refused requests cover six fields, and the one answered between them covers the chroma
// field. This shows that a NAK neither clears the fields it concerns nor stops the requests after
// it.
TEST_F(PaneWindow, RefusedOutputRequestsLeaveTheirFields)
{
    addUnit(UnitKind::Korvel, 0, QStringLiteral("K1"), QStringLiteral("10.9.0.1"));
    sim().setReply(bytes({ 0x61, 0xBB, 0x00 }), UnitSim::nak());
    sim().setReply(bytes({ 0x61, 0xBB, 0x01 }), UnitSim::frame(7, 0xBB, bytes({ 1, 0, 0, 1 })));
    sim().setReply(bytes({ 0x61, 0xBC, 0x00 }), UnitSim::nak());
    // A marker text tells a field left alone from one that was cleared, which an empty start could
    // not.
    for (QLineEdit *e : { window->edFormat_2, window->edColorSpace, window->edRatio, window->edAuxMode,
             window->edYuv, window->edAudioOnOff, window->edSpdif })
        e->setText(QStringLiteral("before"));

    window->showDeviceInfo();

    for (QLineEdit *e : { window->edFormat_2, window->edColorSpace, window->edRatio, window->edAuxMode,
             window->edAudioOnOff, window->edSpdif })
        EXPECT_EQ(e->text(), "before") << e->objectName().toStdString();
    EXPECT_EQ(window->edYuv->text(), "4.2.0");
    // The filter keeps only the output requests, in the order sent. The exact match also shows
    // that a refused request is not sent a second time.
    EXPECT_EQ(requests(sim()).filter(QRegularExpression(QStringLiteral("^6B[BC]"))),
        (QStringList { "6BB 00", "6BB 01", "6BC 00" }));
}

// Page 8 as the unit holds it (bytes 0-13) and what the lists show.
struct PageCase {
    const char *name;
    // May be shorter than the page; the test fills the rest with zeros.
    std::vector<int> page;
    const char *bitRate, *standard, *lines, *colour, *tracks, *samples, *header;
    // The number of defined bit rates for the standard, without the "Undefined" item that an
    // unknown code adds: 9 for PAL and NTSC, 13 for the other cases here.
    int bitRateItems;
};

class Z4RecordSettings : public PaneWindow, public ::testing::WithParamInterface<PageCase>
{
};

TEST_P(Z4RecordSettings, ReadFromPage8)
{
    const PageCase &c = GetParam();
    addUnit(UnitKind::Z4, 3, QStringLiteral("Z1"), QStringLiteral("10.9.0.2"));
    // The page is always 14 bytes, so a case lists only what matters to it: { 12, 21 } leaves
    // bytes 2 to 13 at zero, which read as "Standard", "422", "No Audio Track" and "16 bits". A
    // case must not list more than 14 values.
    QByteArray page(14, '\0');
    for (size_t i = 0; i < c.page.size(); ++i)
        page[int(i)] = char(c.page[i]);
    sim().state().pages[8] = page;

    window->showDeviceInfo();

    // The number at the end of each list's name is the byte of page 8 it shows: item_8_5 follows
    // byte 5, the audio tracks, and item_8_10 byte 10, the sample size.
    EXPECT_EQ(window->item_8_0->currentText(), QLatin1String(c.bitRate));
    EXPECT_EQ(window->item_8_1->currentText(), QLatin1String(c.standard));
    EXPECT_EQ(window->item_8_2->currentText(), QLatin1String(c.lines));
    EXPECT_EQ(window->item_8_3->currentText(), QLatin1String(c.colour));
    EXPECT_EQ(window->item_8_5->currentText(), QLatin1String(c.tracks));
    EXPECT_EQ(window->item_8_10->currentText(), QLatin1String(c.samples));
    EXPECT_EQ(window->item_8_11->currentText(), QLatin1String(c.header));
    const bool bitRateUndefined = QLatin1String(c.bitRate) == QLatin1String("Undefined");
    // An unknown bit-rate code is shown through one extra item. With NTSC and code 9 the list
    // holds 9 + 1 = 10 items.
    EXPECT_EQ(window->item_8_0->count(), c.bitRateItems + (bitRateUndefined ? 1 : 0));
    EXPECT_EQ(window->textLabelFirmwVersion->text(), "Firmware version : Z4.5.2");
    const QStringList sent = requests(sim());
    // Other requests may come before 4C3, but from there on exactly the page read must follow. The
    // assertion stops the test before an index of -1 reaches mid().
    const int refresh = int(sent.indexOf(QStringLiteral("4C3")));
    ASSERT_GE(refresh, 0) << sent.join(u',').toStdString();
    EXPECT_EQ(sent.mid(refresh), (QStringList { "4C3", "6C0 08" }));
}

// The standard picks the bit-rate list, so the same code can mean different rates or none: code 9
// is undefined under NTSC, while 12 is still valid under 720 50p. Standard codes have gaps: 16 and
// 21 are named, 17 and 18 are not, and 35 is the last one. An undefined standard still gets the
// list of 13. Track codes are the track counts themselves, so 1 is undefined although 2, 4 and 8
// are valid.
INSTANTIATE_TEST_SUITE_P(Pane, Z4RecordSettings,
    ::testing::Values(
        PageCase { "hd", { 4, 5, 1, 3, 0, 8, 0, 0, 0, 0, 1, 1 }, "JPEG 2000 160 MBits/s", "1080 50i", "Extended", "444",
            "8 Audio Tracks", "32 bits", "Extended", 13 },
        PageCase { "sdList", { 3, 0, 0, 0, 0, 2 }, "JPEG 2000 15 MBits/s", "PAL", "Standard", "422", "2 Audio Tracks",
            "16 bits", "Standard", 9 },
        // The SD list ends at 8: a code of the HD list is undefined there.
        PageCase { "sdPastItsList", { 9, 1, 0, 0, 0, 4 }, "Undefined", "NTSC", "Standard", "422", "4 Audio Tracks",
            "16 bits", "Standard", 9 },
        PageCase { "720p50", { 12, 21 }, "JPEG 2000 75 MBits/s", "720 50p", "Standard", "422", "No Audio Track",
            "16 bits", "Standard", 13 },
        PageCase { "2kFirst", { 0, 32 }, "Uncompressed 8 bits", "2K 23.98p", "Standard", "422", "No Audio Track",
            "16 bits", "Standard", 13 },
        PageCase { "2kLast", { 0, 35 }, "Uncompressed 8 bits", "2K 48i", "Standard", "422", "No Audio Track",
            "16 bits", "Standard", 13 },
        PageCase { "576p25", { 2, 16 }, "Uncompressed 12 bits", "576 25p", "Standard", "422", "No Audio Track",
            "16 bits", "Standard", 13 },
        // Codes without an item, and every other byte out of range.
        PageCase { "undefinedEverywhere", { 13, 18, 2, 4, 0, 1, 0, 0, 0, 0, 2, 9 }, "Undefined", "Undefined",
            "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", 13 },
        PageCase { "gapCode17", { 0, 17 }, "Uncompressed 8 bits", "Undefined", "Standard", "422", "No Audio Track",
            "16 bits", "Standard", 13 },
        PageCase { "pastTheTable", { 0, 36 }, "Uncompressed 8 bits", "Undefined", "Standard", "422", "No Audio Track",
            "16 bits", "Standard", 13 }),
    [](const ::testing::TestParamInfo<PageCase> &info) { return std::string(info.param.name); });

TEST_F(PaneWindow, ReadingAgainNeverGrowsTheLists)
{
    addUnit(UnitKind::Z4, 2, QStringLiteral("Z1"), QStringLiteral("10.9.0.2"));
    // Every byte that has a list holds an undefined code, so each list gains its extra item on the
    // first read.
    sim().state().pages[8] = bytes({ 13, 18, 2, 4, 0, 1, 0, 0, 0, 0, 2, 9, 0, 0 });
    QComboBox *const lists[] = { window->item_8_0, window->item_8_1, window->item_8_2, window->item_8_3,
        window->item_8_5, window->item_8_10, window->item_8_11 };
    window->readNewRecordingSettings();
    // The counts are taken after the first read and so include the "Undefined" item; later reads
    // must reuse or replace it, not add another.
    std::vector<int> counts;
    for (QComboBox *c : lists)
        counts.push_back(c->count());
    window->readNewRecordingSettings();
    window->readNewRecordingSettings();
    for (size_t i = 0; i < std::size(lists); ++i) {
        EXPECT_EQ(lists[i]->count(), counts[i]) << lists[i]->objectName().toStdString();
        EXPECT_EQ(lists[i]->itemText(lists[i]->count() - 1), "Undefined");
        // findText returns the first match, so finding it at the last index proves that there is
        // only one.
        EXPECT_EQ(lists[i]->findText(QStringLiteral("Undefined")), lists[i]->count() - 1);
    }

    // Defined values again: the "Undefined" items are gone.
    sim().state().pages[8] = bytes({ 1, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0 });
    window->readNewRecordingSettings();
    for (QComboBox *c : lists)
        EXPECT_EQ(c->findText(QStringLiteral("Undefined")), -1) << c->objectName().toStdString();
    // Only 22 items although codes run up to 35: the list skips the gaps, so an item's index is
    // not in general its standard code.
    EXPECT_EQ(window->item_8_1->count(), 22);
    EXPECT_EQ(window->item_8_1->currentText(), "1080 59.94i");
    EXPECT_EQ(window->item_8_11->currentText(), "Extended");
}

// A language change puts the form's texts back, not the form's lists over
// what the unit reported.
TEST_F(PaneWindow, LanguageChangeKeepsTheReadSettings)
{
    addUnit(UnitKind::Z4, 3, QStringLiteral("Z1"), QStringLiteral("10.9.0.2"));
    // The page creates two states that the form's own lists would lose: NTSC with its shorter
    // bit-rate list, and line code 7, which needs an added "Undefined" item.
    sim().state().pages[8] = bytes({ 5, 1, 7, 2, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0 });
    window->readNewRecordingSettings();
    QComboBox *const lists[] = { window->item_8_0, window->item_8_1, window->item_8_2, window->item_8_3,
        window->item_8_5, window->item_8_10, window->item_8_11 };
    std::vector<QStringList> items;
    std::vector<QString> current;
    for (QComboBox *c : lists) {
        items.push_back(itemsOf(c));
        current.push_back(c->currentText());
    }
    // Both states must really be there before the event, or the comparison below would prove
    // nothing.
    ASSERT_EQ(window->item_8_0->count(), 9);
    ASSERT_EQ(window->item_8_2->currentText(), "Undefined");

    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and the checks can follow directly.
    QCoreApplication::sendEvent(window.get(), &change);

    for (size_t i = 0; i < std::size(lists); ++i) {
        EXPECT_EQ(itemsOf(lists[i]), items[i]) << lists[i]->objectName().toStdString();
        EXPECT_EQ(lists[i]->currentText(), current[i]) << lists[i]->objectName().toStdString();
    }
    EXPECT_EQ(window->textLabel1_7->text(), "Bit rate");
}

TEST_F(PaneWindow, UnansweredPageReadShowsTheFirstItems)
{
    CDevice *unit = addUnit(UnitKind::Z4, 3, QStringLiteral("Z1"), QStringLiteral("10.9.0.2"));
    // Limits the wait for a unit that will not answer, which keeps the test short.
    unit->link->port->replyTimeout = 200;
    // Moves the list off its first item, so that index 0 afterwards comes from a reset and not
    // from the starting state.
    window->item_8_1->setCurrentIndex(5);
    sim().setFault(UnitFault::Silence);
    window->readNewRecordingSettings();
    for (QComboBox *c : { window->item_8_0, window->item_8_1, window->item_8_2, window->item_8_3, window->item_8_5,
             window->item_8_10, window->item_8_11 })
        EXPECT_EQ(c->currentIndex(), 0) << c->objectName().toStdString();
    // The first standard is PAL, so the bit rates must have followed it to the list of 9.
    EXPECT_EQ(window->item_8_0->count(), 9);

    // Without a connected unit nothing is asked.
    sim().setFault(UnitFault::None);
    // The unit answers again and its log is emptied, so whatever is recorded from here on can only
    // come from the read made with state 0.
    sim().clearReceived();
    unit->state = 0;
    window->readNewRecordingSettings();
    EXPECT_TRUE(sim().received().empty());
}

// The three slots of the tab, driven as the user (or the window) drives
// them; each must be connected by name under Qt 6.
TEST_F(PaneWindow, RecordSettingsSlotsFireFromTheirWidgets)
{
    const QMetaObject *mo = window->metaObject();
    for (const char *slot : { "on_item_8_0_activated(int)", "on_item_8_1_activated(int)",
             "on_pbUpdateNewRecSettings_clicked()" }) {
        // The lookup needs the exact normalized signature and gives -1 if the slot was renamed or
        // its arguments changed.
        const int index = mo->indexOfSlot(slot);
        ASSERT_GE(index, 0) << slot;
        const QString name = QString::fromLatin1(mo->method(index).name());
        // Object names contain underscores themselves, so the split is at the last one:
        // on_item_8_0_activated gives the object item_8_0 and the signal activated.
        const QString object = name.mid(3, name.lastIndexOf(u'_') - 3);
        const QString signal = name.mid(name.lastIndexOf(u'_') + 1);
        QWidget *w = window->findChild<QWidget *>(object);
        ASSERT_NE(w, nullptr) << slot;
        bool found = false;
        for (int s = 0; s < w->metaObject()->methodCount(); ++s) {
            const QMetaMethod m = w->metaObject()->method(s);
            // A signal may carry more arguments than the slot takes, so clicked(bool) fits the
            // slot without arguments. Comparing names alone would miss an activated signal whose
            // argument no longer matches int.
            found = found || (m.methodType() == QMetaMethod::Signal && QString::fromLatin1(m.name()) == signal
                                 && QMetaObject::checkConnectArgs(m, mo->method(index)));
        }
        EXPECT_TRUE(found) << slot;
    }

    addUnit(UnitKind::Z4, 3, QStringLiteral("Z1"), QStringLiteral("10.9.0.2"));
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // signal is sent by hand after the index is set.
    auto choose = [](QComboBox *c, int i) {
        c->setCurrentIndex(i);
        Q_EMIT c->activated(i);
    };
    choose(window->item_8_1, 1); // NTSC
    EXPECT_EQ(window->item_8_0->count(), 9);
    EXPECT_EQ(window->item_8_0->itemText(8), "JPEG 2000 60 MBits/s");
    // The same index is chosen under both lists: item 2 is 10 bits under NTSC and 12 bits after
    // the change to standard 2, so the items were replaced and not just extended.
    choose(window->item_8_0, 2);
    EXPECT_EQ(window->item_8_0->currentText(), "Uncompressed 10 bits");
    choose(window->item_8_1, 2);
    EXPECT_EQ(window->item_8_0->count(), 13);
    choose(window->item_8_0, 2);
    EXPECT_EQ(window->item_8_0->currentText(), "Uncompressed 12 bits");

    sim().state().pages[8] = bytes({ 7, 4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0 });
    sim().clearReceived();
    window->updateUiState();
    // click() does nothing on a disabled button; checking first makes that case fail here and not
    // as a missing request below.
    ASSERT_TRUE(window->pbUpdateNewRecSettings->isEnabled());
    window->pbUpdateNewRecSettings->click();
    // The log was emptied before the click, so these two requests are all that the button sends.
    EXPECT_EQ(requests(sim()), (QStringList { "4C3", "6C0 08" }));
    EXPECT_EQ(window->item_8_1->currentText(), "1080 25p");
    EXPECT_EQ(window->item_8_0->currentText(), "JPEG 2000 250 MBits/s");
}

TEST_F(PaneWindow, InfoTabPictureOfAZ4Unit)
{
    addUnit(UnitKind::Z4, 3, QStringLiteral("Z4 studio"), QStringLiteral("10.9.0.2"));
    sim().state().pages[8] = bytes({ 4, 33, 0, 0, 0, 8, 0, 0, 0, 0, 1, 0, 0, 0 });
    window->resize(1100, 760);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // isVisible is true only if all parents are visible too, so the tab must be the current one
    // before the group box is checked.
    window->tabClip->setCurrentIndex(1);
    window->updateUiState();
    window->showDeviceInfo();
    EXPECT_TRUE(window->gbInfoCurrentRecSettings->isVisible());
    // The tree as the device list shows it, and the layout settled.
    window->deviceManager.fillTree(window->twDevice, QStringLiteral("Z4_HD"), false, false);
    window->twDevice->expandAll();
    // Runs the event loop so that pending layout and paint work is done before the width is
    // checked and the picture taken.
    QTest::qWait(50);
    EXPECT_GT(window->gbInfoCurrentRecSettings->width(), 100);
    EXPECT_EQ(window->item_8_1->currentText(), "2K 24p");
    // The picture is written only when the variable names a folder; unset and empty both skip it,
    // and the checks above run either way.
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
        EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(folder) + "/panes_z4_info_recording_settings.png"));
    }
}

} // namespace

} // namespace deviceinfo_test_unit
