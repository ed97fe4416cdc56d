// The window's form: every object the handlers reach by name, the first
// state of the controls, the masks and ranges that guard input, the focus
// chain, and the retranslation that gives the form's combo boxes their
// own items back.

#include "droparea.h"
#include "form.h"
#include "mytreewidget.h"

#include "media/qmymovie.h"

#include <QAbstractTextDocumentLayout>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>
#include <QButtonGroup>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <memory>

namespace form_test_unit {

namespace form_test {

// Puts the form on a bare QMainWindow, without the program's own window class, and compares what
// setupUi leaves there with tables of expected values. Each test builds its own form, so one that
// types, clicks or refills lists cannot disturb another. Objects are reached through the form's
// members or, where the name itself matters, through child, which searches the window. The combo
// box table serves two tests: one reads the lists as first built, the other overwrites them and
// calls retranslateForm to see which come back.
struct BuiltForm {
    QMainWindow window;
    Ui::MainWindow form;
    BuiltForm() { form.setupUi(&window); }
};

// Searches all levels below the window. The result is null both when the name is missing and when
// the object is not a T, so callers assert on it before use.
template <typename T>
T *child(QMainWindow &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}

// Every object of the form by name and the class it must have (or derive from).
struct NamedObject {
    const char *name;
    const char *className;
};

// One row for each object that must exist exactly once. An object renamed, dropped or given
// another class in the form has to be changed here too.
const NamedObject kObjects[] = {
    {"action_About", "QAction"}, {"actionDrop_window", "QAction"}, {"actionSource_list", "QAction"},
    {"actionProfile_encoding_options", "QAction"}, {"actionTransfer_options", "QAction"},
    {"actionSummary_window", "QAction"}, {"actionQuit", "QAction"}, {"actionRemove", "QAction"},
    {"actionReset_window_positions", "QAction"},
    {"centralwidget", "QWidget"}, {"twToHide", "myQTreeWidget"},
    {"menubar", "QMenuBar"}, {"menuFile", "QMenu"}, {"menuSources", "QMenu"}, {"menu_View", "QMenu"},
    {"menu_Help", "QMenu"}, {"statusbar", "QStatusBar"},
    {"dwProfile", "QDockWidget"}, {"dwTransfer", "QDockWidget"}, {"dwSummary", "QDockWidget"},
    {"dwDrop", "QDockWidget"}, {"dwSourceList", "QDockWidget"},
    {"dockWidgetContents_4", "QWidget"}, {"dockWidgetContents_5", "QWidget"}, {"dockWidgetContents_6", "QWidget"},
    {"dockWidgetContents_7", "QWidget"}, {"dockWidgetContents_8", "QWidget"},
    // drop and source list docks
    {"dropZone", "DropArea"}, {"twSrcList", "myQTreeWidget"}, {"pbOk", "QPushButton"},
    {"PbClose", "QPushButton"}, {"pbWarning", "QPushButton"},
    // transfer dock
    {"splitter_2", "QSplitter"}, {"gbTransfer", "QGroupBox"}, {"pixSchedule", "QLabel"},
    {"cbSchedule", "QCheckBox"}, {"EdDateTime", "QDateTimeEdit"}, {"lvUnits", "QTreeWidget"},
    {"pbApplySelectiontoAll", "QPushButton"}, {"pbUpdateConnectionStatus", "QPushButton"},
    {"gbTransferDestOptions", "QGroupBox"}, {"rbCreateNewClip", "QRadioButton"},
    {"rbAppendToClip", "QRadioButton"}, {"cbExistingClip", "QComboBox"}, {"movie_append", "QMyMovie"},
    {"tlIn_2", "QLabel"}, {"slider_movie_2", "QSlider"}, {"tlOut_2", "QLabel"},
    {"cbTimeCodeOffset", "QCheckBox"}, {"leTCOffset", "TimecodeEdit"}, {"pbLocate_2", "QPushButton"},
    {"buttonGroup_2", "QButtonGroup"},
    // summary dock
    {"gbSummaryProfileInformation", "QGroupBox"}, {"textLabel2_3_3_2_2", "QLabel"},
    {"edProfileUsed", "QLineEdit"}, {"teUsedProfileComments", "QTextEdit"}, {"groupBox14", "QGroupBox"},
    {"pixSummaryValid", "QLabel"}, {"tlClipAcceptable", "QLabel"}, {"teOtherInfos", "QTextEdit"},
    // profile dock
    {"splitter", "QSplitter"}, {"gbProfileList", "QGroupBox"}, {"textLabel1_2", "QLabel"},
    {"EdProfileName", "QLineEdit"}, {"lbProfile", "QTableWidget"}, {"pbAddProfile", "QPushButton"},
    {"pbDeleteProfile", "QPushButton"}, {"pbLoadProfile", "QPushButton"}, {"pbSaveProfile", "QPushButton"},
    {"pbSetDefaultProfile", "QPushButton"}, {"pbEditProfile", "QPushButton"}, {"pbImport", "QPushButton"},
    {"pbExport", "QPushButton"}, {"tabWidgetEncodingOptions", "QTabWidget"},
    {"tab_3", "QWidget"}, {"teProfileComments", "QTextEdit"},
    {"tab_4", "QWidget"}, {"gbVideoOption", "QGroupBox"}, {"label", "QLabel"}, {"cbFormat", "QComboBox"},
    {"cbConvertToXYZprime", "QCheckBox"}, {"tl10bitsSupport", "QLabel"}, {"cb10bits", "QComboBox"},
    {"tlRule", "QLabel"}, {"cbEncode", "QComboBox"}, {"tlGop", "QLabel"}, {"cbGop", "QComboBox"},
    {"tlChroma", "QLabel"}, {"cbChroma", "QComboBox"}, {"tlBitRateSd", "QLabel"}, {"sbBitRateSD", "QSpinBox"},
    {"tlBitRateSd2", "QLabel"}, {"tlBitRateHd", "QLabel"}, {"sbBitRateHD", "QSpinBox"},
    {"tlBitRateHd2", "QLabel"}, {"gbMxfOption", "QGroupBox"}, {"textLabel1_2_2_3", "QLabel"},
    {"cbMXFpackaging", "QComboBox"}, {"tlDefaultMxfCategory", "QLabel"}, {"cbDefaultMxfCategory", "QComboBox"},
    {"gbTimecodeOptions", "QGroupBox"}, {"cbTimeCodeDrop", "QCheckBox"}, {"gbInterlaceOption", "QGroupBox"},
    {"cbConvertToInterlace", "QCheckBox"}, {"gbFrameRate", "QGroupBox"}, {"cbStretchFps", "QCheckBox"},
    {"cbImport2398at24", "QCheckBox"},
    {"tab_6", "QWidget"}, {"gb3D", "QGroupBox"}, {"cbStereoscopic", "QCheckBox"},
    {"rbIdentifiers", "QRadioButton"}, {"textLabel2_3_2", "QLabel"}, {"leLeftIdentifier", "QLineEdit"},
    {"textLabel2_3_2_2", "QLabel"}, {"leRightIdentifier", "QLineEdit"}, {"rbEvenOdd", "QRadioButton"},
    {"rbOddEven", "QRadioButton"}, {"rbTwoInputSources", "QRadioButton"}, {"tlUser3DKorvelWarning_3", "QLabel"},
    {"tlLeftEye", "QLabel"}, {"cbLeftEye", "QComboBox"}, {"tlRightEye", "QLabel"},
    {"pbBrowseRighteye", "QPushButton"}, {"tl3DMode", "QLabel"}, {"cb3DMode", "QComboBox"},
    {"gb3dAudioSelection", "QGroupBox"}, {"textLabel2_3_2_2_2", "QLabel"}, {"cb3DaudioSel", "QComboBox"},
    {"buttonGroup", "QButtonGroup"},
    {"TabPage_2", "QWidget"}, {"gbScaleRes", "QGroupBox"}, {"movie_screen_capture", "QMyMovie"},
    {"groupBox24", "QGroupBox"}, {"textLabel1_6", "QLabel"}, {"cbScaling", "QComboBox"},
    {"textLabel1_6_2", "QLabel"}, {"cbForceResolutionMode", "QComboBox"},
    {"gbUser_defined_scale_and_resolution_parameters", "QGroupBox"}, {"groupBox16", "QGroupBox"},
    {"textLabel1_7", "QLabel"}, {"sbWidth", "QSpinBox"}, {"textLabel1_7_2", "QLabel"}, {"sbHeight", "QSpinBox"},
    {"groupBox16_2", "QGroupBox"}, {"textLabel1_7_2_2", "QLabel"}, {"sbCropLeft", "QSpinBox"},
    {"textLabel1_7_3", "QLabel"}, {"sbCropTop", "QSpinBox"}, {"groupBox16_2_2", "QGroupBox"},
    {"textLabel1_7_2_2_2", "QLabel"}, {"sbPadLeft", "QSpinBox"}, {"textLabel1_7_3_2", "QLabel"},
    {"sbPadTop", "QSpinBox"}, {"tlUserScaleAcceptable", "QLabel"},
    {"TabPage_3", "QWidget"}, {"gbImageSequenceOption", "QGroupBox"}, {"textLabel1_4", "QLabel"},
    {"cbFormat_2", "QComboBox"}, {"cbInterlaced", "QCheckBox"}, {"cbImportAlpha", "QCheckBox"},
    {"pixmapLabel1", "QLabel"}, {"textLabel2_5", "QLabel"}, {"gbImageSequenceOption2", "QGroupBox"},
    {"tlFirstLeftEye", "QLabel"}, {"leFirstPicture", "QLineEdit"}, {"pbChangefirstPicture", "QPushButton"},
    {"tlLastLeftEye", "QLabel"}, {"leLastPicture", "QLineEdit"}, {"pbChangeLastPicture", "QPushButton"},
    {"tlNbImportPicture", "QLabel"}, {"tlUser3DKorvelWarning_2", "QLabel"}, {"gb3Doptions", "QGroupBox"},
    {"pbSetLeftRighteyes", "QPushButton"}, {"tlFirstRightEye", "QLabel"}, {"leFirstPicture_2", "QLineEdit"},
    {"pbChangefirstPicture_2", "QPushButton"}, {"tlNbImportPicture_2", "QLabel"},
    {"tlUser3DKorvelWarning", "QLabel"},
    {"TabPage_4", "QWidget"}, {"gbTrimZ4", "QGroupBox"}, {"movie", "QMyMovie"}, {"groupBox_2", "QGroupBox"},
    {"pbStepBackward", "QPushButton"}, {"edTC", "QLineEdit"}, {"pbStepForward", "QPushButton"},
    {"pbLocate", "QPushButton"}, {"tlIn", "QLabel"}, {"slider_movie", "QSlider"}, {"tlOut", "QLabel"},
    {"ed_trimIn", "QLineEdit"}, {"pbTrimIn", "QPushButton"}, {"ed_trimOut", "QLineEdit"},
    {"pbTrimOut", "QPushButton"}, {"pixTrimmAcceptable", "QLabel"}, {"tlUser3DKorvelWarning_2_2", "QLabel"},
    {"tab_5", "QWidget"}, {"gbLeadTrailOption", "QGroupBox"}, {"pixLeadtrailFrame", "QLabel"},
    {"textLabel1_2_2_2", "QLabel"}, {"cbFrameType", "QComboBox"}, {"textLabel1_5", "QLabel"},
    {"sbDuration", "QSpinBox"}, {"textLabel1_5_2", "QLabel"}, {"textLabel1_2_2_2_2", "QLabel"},
    {"cbPosition", "QComboBox"}, {"pbSetLeadFrameLocation", "QPushButton"},
    {"edLeadTrailFrameLocation", "QLineEdit"}, {"gbBurnFrameNumber", "QGroupBox"},
    {"cbBurnFrameNumber", "QCheckBox"},
};

TEST(TransferForm, EveryObjectIsThereWithItsClass)
{
    BuiltForm f;
    for (const NamedObject &o : kObjects) {
        // The search is for plain QObject, so an object of the wrong class is still found and can
        // be reported with its real class. A size of 1 rules out both a missing name and a name
        // used twice.
        const QList<QObject *> found = f.window.findChildren<QObject *>(QLatin1String(o.name));
        // This has to be fatal, because first() may not be called on an empty list.
        ASSERT_EQ(found.size(), 1) << o.name;
        // The tree class has no meta-object of its own.
        const bool ok = qstrcmp(o.className, "myQTreeWidget") == 0 ? dynamic_cast<myQTreeWidget *>(found.first()) != nullptr
                                                                   : found.first()->inherits(o.className);
        // Since inherits accepts subclasses, a row may name a base class of the real object.
        EXPECT_TRUE(ok) << o.name << " is a " << found.first()->metaObject()->className();
    }
}

// setupUi names the window only if it has no name yet. An unnamed window becomes "MainWindow",
// while "TransferWindow" stays, so code that looks the window up by a name given earlier still
// finds it.
TEST(TransferForm, WindowKeepsAGivenNameAndGetsOneOtherwise)
{
    const struct {
        const char *given;
        const char *expected;
    } cases[] = {{"", "MainWindow"}, {"TransferWindow", "TransferWindow"}};
    for (const auto &c : cases) {
        QMainWindow window;
        window.setObjectName(QLatin1String(c.given));
        Ui::MainWindow form;
        form.setupUi(&window);
        EXPECT_EQ(window.objectName(), QLatin1String(c.expected)) << c.given;
        // Unlike the object name, the title and the size come from the form in both cases.
        EXPECT_EQ(window.windowTitle(), QStringLiteral("MainWindow"));
        EXPECT_EQ(window.size(), QSize(1486, 1169));
        EXPECT_EQ(window.centralWidget(), form.centralwidget);
    }
}

TEST(TransferForm, ActionsCarryTheirTextsShortcutsAndChecks)
{
    // The table holds the raw texts: a single ampersand marks the access key and a doubled one is
    // shown as one ampersand.
    const struct {
        const char *name;
        const char *text;
        const char *shortcut;
        bool checkable;
        bool icon;
    } cases[] = {
        {"action_About", "&About...", "F1", false, true},
        {"actionDrop_window", "Drop window", "Alt+1", true, false},
        {"actionSource_list", "Source list", "Alt+2", true, false},
        {"actionProfile_encoding_options", "Profile && encoding options", "Alt+3", true, false},
        {"actionTransfer_options", "Transfer options", "Alt+4", true, false},
        {"actionSummary_window", "Summary window", "Alt+5", true, false},
        {"actionQuit", "Quit", "Alt+F4", false, false},
        {"actionRemove", "Remove", "Del", false, true},
        {"actionReset_window_positions", "Reset window positions", "", false, false},
    };
    BuiltForm f;
    for (const auto &c : cases) {
        auto *a = child<QAction>(f.window, c.name);
        ASSERT_TRUE(a) << c.name;
        // The lookup would also find an action deeper in the tree, so the direct parent is checked
        // on its own.
        EXPECT_EQ(a->parent(), &f.window) << c.name;
        EXPECT_EQ(a->text(), QLatin1String(c.text)) << c.name;
        // An empty string makes an empty key sequence, so the row for resetting the window
        // positions demands that the action has no shortcut.
        EXPECT_EQ(a->shortcut(), QKeySequence(QLatin1String(c.shortcut))) << c.name;
        EXPECT_EQ(a->isCheckable(), c.checkable) << c.name;
        EXPECT_EQ(a->isChecked(), c.checkable) << c.name; // the view actions start checked
        EXPECT_EQ(!a->icon().isNull(), c.icon) << c.name;
        if (c.icon) {
            // An icon made from a file name is not null even if the file cannot be loaded. Only
            // asking it for a pixmap shows that the picture is really there.
            EXPECT_FALSE(a->icon().pixmap(16, 16).isNull()) << c.name << ": its picture is not in the program";
        }
    }
}

TEST(TransferForm, MenusHoldTheirEntriesInOrder)
{
    BuiltForm f;
    QStringList titles;
    // The menu bar holds one action for each menu, and that action carries the menu's title, in
    // the order shown.
    for (QAction *a : f.form.menubar->actions())
        titles << a->text();
    EXPECT_EQ(titles, (QStringList {"&File", "Sources", "&View", "&Help"}));
    EXPECT_EQ(f.window.menuBar(), f.form.menubar);
    EXPECT_EQ(f.window.statusBar(), f.form.statusbar);

    const struct {
        QMenu *menu;
        QStringList entries; // "-" a separator
    } cases[] = {
        {f.form.menuFile, {"actionQuit"}},
        {f.form.menuSources, {"actionRemove"}},
        {f.form.menu_View,
            {"actionDrop_window", "actionSource_list", "actionProfile_encoding_options", "actionTransfer_options",
                "actionSummary_window", "-", "actionReset_window_positions"}},
        {f.form.menu_Help, {"action_About"}},
    };
    for (const auto &c : cases) {
        QStringList entries;
        // Separators are written as a dash so that their place is compared along with the entries.
        // In the View menu the dash must stand between the five dock actions and the reset action.
        for (QAction *a : c.menu->actions())
            entries << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
        EXPECT_EQ(entries, c.entries) << c.menu->objectName().toStdString();
    }
}

// Reads each dock's title, area, content and features from the form, then shows the window,
// because the order of docks within one area can only be told from their positions.
TEST(TransferForm, DocksStandInTheirAreasAndOnlyTheSourceListCannotClose)
{
    const struct {
        const char *name;
        const char *title;
        Qt::DockWidgetArea area;
        const char *content;
        bool closable;
    } cases[] = {
        {"dwProfile", "Profile & encoding options", Qt::RightDockWidgetArea, "dockWidgetContents_4", true},
        {"dwTransfer", "Transfer options", Qt::RightDockWidgetArea, "dockWidgetContents_5", true},
        {"dwSummary", "Summary", Qt::RightDockWidgetArea, "dockWidgetContents_6", true},
        {"dwDrop", "Drop new contents here", Qt::LeftDockWidgetArea, "dockWidgetContents_7", true},
        {"dwSourceList", "Source list", Qt::LeftDockWidgetArea, "dockWidgetContents_8", false},
    };
    BuiltForm f;
    for (const auto &c : cases) {
        auto *d = child<QDockWidget>(f.window, c.name);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->windowTitle(), QLatin1String(c.title)) << c.name;
        EXPECT_EQ(f.window.dockWidgetArea(d), c.area) << c.name;
        EXPECT_EQ(d->widget()->objectName(), QLatin1String(c.content)) << c.name;
        // The source list is the one row with false here, so the user can move it or float it but
        // not close it.
        EXPECT_EQ(d->features().testFlag(QDockWidget::DockWidgetClosable), c.closable) << c.name;
        EXPECT_TRUE(d->features().testFlag(QDockWidget::DockWidgetMovable)) << c.name;
        EXPECT_TRUE(d->features().testFlag(QDockWidget::DockWidgetFloatable)) << c.name;
        EXPECT_EQ(d->allowedAreas(), Qt::AllDockWidgetAreas) << c.name;
        EXPECT_NE(d->widget()->layout(), nullptr) << c.name;
    }
    // From top to bottom: profile, transfer, summary; drop above the source list.
    f.window.show();
    // Dock positions mean nothing until the main window's layout has run. Activating it places the
    // docks at once, without waiting for the event loop.
    f.window.layout()->activate();
    EXPECT_LT(f.form.dwProfile->y(), f.form.dwTransfer->y());
    EXPECT_LT(f.form.dwTransfer->y(), f.form.dwSummary->y());
    EXPECT_LT(f.form.dwDrop->y(), f.form.dwSourceList->y());
    // Comparing one dock from each side is enough to put the left column before the right one,
    // since the areas were checked above.
    EXPECT_LT(f.form.dwDrop->x(), f.form.dwProfile->x());
}

TEST(TransferForm, TabWidgetShowsTheImageSequencePage)
{
    BuiltForm f;
    // The two lists run in parallel, in page order. The numbers in the object names do not follow
    // that order: tab_6 is the third page and tab_5 the last.
    const QStringList pages {"tab_3", "tab_4", "tab_6", "TabPage_2", "TabPage_3", "TabPage_4", "tab_5"};
    const QStringList titles {"Information", "Encoding options", "Stereoscopic options", "Scaling && resolution",
        "Image sequence", "Trimming", "Extras"};
    QTabWidget *t = f.form.tabWidgetEncodingOptions;
    // A different count has to stop the test, since the loop uses the tab index to read both
    // lists.
    ASSERT_EQ(t->count(), pages.size());
    for (int i = 0; i < t->count(); ++i) {
        EXPECT_EQ(t->widget(i)->objectName(), pages[i]);
        EXPECT_EQ(t->tabText(i), titles[i]);
    }
    // Counting from 0, index 4 is TabPage_3. Inserting a page before it would shift this number,
    // which is why the title is compared as well.
    EXPECT_EQ(t->currentIndex(), 4);
    EXPECT_EQ(t->tabText(t->currentIndex()), QStringLiteral("Image sequence"));
}

// Covers what the user meets before any handler has run: enabled and checked states, read-only
// fields, and the sample texts the form carries until they are replaced.
TEST(TransferForm, ControlsStartInTheirFirstState)
{
    BuiltForm f;
    Ui::MainWindow &u = f.form;
    // Identifiers shown but not editable until the detection mode asks for them.
    EXPECT_EQ(u.leLeftIdentifier->text(), QStringLiteral("LEFT"));
    EXPECT_EQ(u.leRightIdentifier->text(), QStringLiteral("RIGHT"));
    const struct {
        QWidget *w;
        bool enabled;
    } enabling[] = {{u.leLeftIdentifier, false}, {u.leRightIdentifier, false}, {u.cb3DMode, false},
        {u.cb3DaudioSel, false}, {u.pbSetLeftRighteyes, false}, {u.ed_trimIn, false}, {u.ed_trimOut, false},
        {u.cbStereoscopic, true}, {u.leTCOffset, true}, {u.edTC, true}};
    for (const auto &c : enabling) {
        // isEnabled is false as soon as any parent is disabled, so the rows with true also show
        // that the groups around those controls are enabled.
        EXPECT_EQ(c.w->isEnabled(), c.enabled) << c.w->objectName().toStdString();
    }
    // In each of the two radio groups exactly one button starts checked: rbIdentifiers in one,
    // rbCreateNewClip in the other.
    const struct {
        QAbstractButton *b;
        bool checked;
    } checks[] = {{u.rbIdentifiers, true}, {u.rbEvenOdd, false}, {u.rbOddEven, false},
        {u.rbTwoInputSources, false}, {u.rbCreateNewClip, true}, {u.rbAppendToClip, false},
        {u.cbStereoscopic, false}, {u.cbConvertToXYZprime, false}, {u.cbTimeCodeDrop, true},
        {u.cbConvertToInterlace, true}, {u.cbStretchFps, false}, {u.cbImport2398at24, false},
        {u.cbInterlaced, false}, {u.cbImportAlpha, false}, {u.cbBurnFrameNumber, false}, {u.cbSchedule, false},
        {u.cbTimeCodeOffset, false}};
    for (const auto &c : checks) {
        EXPECT_EQ(c.b->isChecked(), c.checked) << c.b->objectName().toStdString();
    }
    // Read-only is separate from disabled. Both trim fields are disabled as well, while the others
    // in this list stay enabled or are not tested for it.
    for (QLineEdit *e : {u.leFirstPicture, u.leLastPicture, u.leFirstPicture_2, u.edLeadTrailFrameLocation,
             u.edProfileUsed, u.ed_trimIn, u.ed_trimOut}) {
        EXPECT_TRUE(e->isReadOnly()) << e->objectName().toStdString();
    }
    for (QTextEdit *e : {u.teProfileComments, u.teUsedProfileComments, u.teOtherInfos}) {
        EXPECT_TRUE(e->isReadOnly()) << e->objectName().toStdString();
    }
    // The timecode field between the step buttons must accept typing, unlike the trim fields near
    // it.
    EXPECT_FALSE(u.edTC->isReadOnly());
    EXPECT_TRUE(u.pbLocate->isDefault());
    EXPECT_TRUE(u.pbLocate_2->isDefault());
    EXPECT_EQ(u.ed_trimIn->text(), QStringLiteral("00:00:00:00"));
    EXPECT_EQ(u.ed_trimOut->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(u.edTC->cursor().shape(), Qt::IBeamCursor);
    EXPECT_EQ(u.edTC->font().pointSize(), 14);
    // alignment() returns horizontal and vertical flags together. The mask removes the vertical
    // part, which would make the comparison fail.
    EXPECT_EQ(u.edTC->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(u.leTCOffset->minimumWidth(), 100);
    EXPECT_TRUE(u.EdDateTime->calendarPopup());
    // This text and the one for the number of pictures are only starting values. Retranslation
    // puts them back, as a later test shows, so a window that has written its own values there
    // must write them again afterwards.
    EXPECT_EQ(u.tlUserScaleAcceptable->text(), QStringLiteral("Output : 1920 x 1080"));
    EXPECT_EQ(u.tlNbImportPicture->text(), QStringLiteral("Application will import x frames."));
    EXPECT_EQ(u.cbImportAlpha->text(),
        QStringLiteral("If source file has transparency then import image sequence\n"
                       "as a 3D file in order to preserve alpha channel."));
    EXPECT_EQ(u.cbPosition->itemText(0), QStringLiteral("Begining and end of file"));
    EXPECT_EQ(u.gbSummaryProfileInformation->title(), QStringLiteral("Profile informations:"));
    EXPECT_EQ(u.slider_movie->orientation(), Qt::Horizontal);
    EXPECT_EQ(u.slider_movie_2->minimumHeight(), 20);
    EXPECT_EQ(u.slider_movie->tickPosition(), QSlider::NoTicks);
}

// Tries each limit twice, once through setValue and once through the keyboard, because the two go
// through different code in the spin box.
TEST(TransferForm, SpinBoxesStayInsideTheirRanges)
{
    BuiltForm f;
    Ui::MainWindow &u = f.form;
    const struct {
        QSpinBox *box;
        int minimum, maximum, initial;
    } cases[] = {{u.sbBitRateSD, 10, 80, 25}, {u.sbBitRateHD, 10, 80, 50}, {u.sbWidth, 100, 5000, 100},
        {u.sbHeight, 100, 5000, 100}, {u.sbCropLeft, 0, 32768, 0}, {u.sbCropTop, 0, 32768, 0},
        {u.sbPadLeft, 0, 32768, 0}, {u.sbPadTop, 0, 32768, 0}, {u.sbDuration, 0, 59, 0}};
    for (const auto &c : cases) {
        const std::string name = c.box->objectName().toStdString();
        EXPECT_EQ(c.box->value(), c.initial) << name;
        // One step outside the range is brought back to the limit. For sbBitRateSD, 9 becomes 10
        // and the later 81 becomes 80.
        c.box->setValue(c.minimum - 1);
        EXPECT_EQ(c.box->value(), c.minimum) << name;
        c.box->setValue(c.maximum + 1);
        EXPECT_EQ(c.box->value(), c.maximum) << name;
        // Typed digits are bounded the same way.
        c.box->selectAll();
        // An extra 9 is typed after the maximum: for a limit of 80 the keys are 8, 0 and 9, which
        // would read 809 if all were taken.
        QTest::keyClicks(c.box, QString::number(c.maximum) + QLatin1Char('9'));
        // Typed text may not have become the value yet. This converts it without Enter or a loss
        // of focus.
        c.box->interpretText();
        // Only the upper limit matters here, whichever of the digits the box accepted.
        EXPECT_LE(c.box->value(), c.maximum) << name;
    }
}

// The items of every combo box of the form; empty lists are the ones the
// window fills alone.
struct ComboItems {
    // A pointer to a member, not to a widget. The table can therefore outlive any form, and each
    // test applies it to the form it has just built.
    QComboBox *Ui::MainWindow::*box;
    QStringList items;
};

// Built on the first call and shared afterwards. A combo box added to the form needs a row here,
// with an empty list if the form gives it no items. That empty list also tells the retranslation
// test to expect the box to be left alone.
const std::vector<ComboItems> &formComboItems()
{
    static const std::vector<ComboItems> items {
        {&Ui::MainWindow::cbFormat, {"MPEG2 FOR DCINEMA"}},
        {&Ui::MainWindow::cb10bits, {"Off", "On"}},
        {&Ui::MainWindow::cbEncode, {"Encode if necessary", "Encode all files", "Encode all files except I-Only"}},
        {&Ui::MainWindow::cbGop, {"I Only", "Long GOP"}},
        {&Ui::MainWindow::cbChroma, {"420", "422"}},
        {&Ui::MainWindow::cbMXFpackaging, {"Interop", "Smpte"}},
        {&Ui::MainWindow::cbDefaultMxfCategory, {"Interop", "Smpte"}},
        {&Ui::MainWindow::cb3DMode, {"Side by side", "Top/Bottom"}},
        {&Ui::MainWindow::cb3DaudioSel, {"Left eye", "Right eye"}},
        {&Ui::MainWindow::cbScaling, {"No Scaling"}},
        {&Ui::MainWindow::cbForceResolutionMode, {"Auto", "1920x1080", "2048x1080", "3840x2160", "4096x2160"}},
        {&Ui::MainWindow::cbFrameType, {"Black frame", "User frame"}},
        {&Ui::MainWindow::cbPosition, {"Begining and end of file", "Begining of file", "End of file"}},
        {&Ui::MainWindow::cbExistingClip, {}},
        {&Ui::MainWindow::cbLeftEye, {}},
        {&Ui::MainWindow::cbFormat_2, {}},
    };
    return items;
}

// Compares by text and order only. Item data and icons are not looked at.
QStringList itemsOf(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

TEST(TransferForm, ComboBoxesHoldTheFormItems)
{
    BuiltForm f;
    for (const ComboItems &c : formComboItems()) {
        // Binds the table's member pointer to this test's own form.
        QComboBox *box = f.form.*c.box;
        EXPECT_EQ(itemsOf(box), c.items) << box->objectName().toStdString();
        // Adding the first item to an empty combo box selects it, so a filled box starts at 0. An
        // empty box has no current item, which Qt reports as -1.
        EXPECT_EQ(box->currentIndex(), c.items.isEmpty() ? -1 : 0) << box->objectName().toStdString();
    }
}

// Fills all the boxes with a foreign list, retranslates twice and looks at what is left. Boxes
// that have items in the form must get those back, and boxes that are empty in the form must keep
// what they were given.
TEST(TransferForm, RetranslationRestoresFormItemsAndKeepsTheWindowsOwnLists)
{
    BuiltForm f;
    // This four-item list equals none of the form's own lists, so a box that was not restored
    // cannot pass by chance.
    const QStringList windowItems {"JPEG2000 FOR DCINEMA", "H264 FOR DCINEMA", "MPEG2 FOR DCINEMA", "more"};
    for (const ComboItems &c : formComboItems()) {
        QComboBox *box = f.form.*c.box;
        box->clear();
        box->addItems(windowItems);
        // Neither the first item nor none, so that a kept selection can be told from one that was
        // reset by clearing and refilling the box.
        box->setCurrentIndex(2);
    }
    // Texts the window rewrites come back too.
    f.form.tlUserScaleAcceptable->setText(QStringLiteral("Output : 2048 x 858"));
    f.form.tlNbImportPicture->setText(QStringLiteral("Application will import 12 frames."));

    // Twice: a second language change must not pile items up.
    for (int round = 0; round < 2; ++round) {
        // The second round starts from the result of the first. If items were appended, cbGop
        // would hold four entries instead of its two.
        retranslateForm(f.form, &f.window);
        for (const ComboItems &c : formComboItems()) {
            QComboBox *box = f.form.*c.box;
            // An empty row in the table marks a list that belongs to the window: cbExistingClip,
            // cbLeftEye and cbFormat_2 must still hold windowItems.
            const QStringList expected = c.items.isEmpty() ? windowItems : c.items;
            EXPECT_EQ(itemsOf(box), expected) << box->objectName().toStdString() << " round " << round;
        }
    }
    // The selection set before both rounds is still there, so the box was not emptied and filled
    // again in between. Losing it would silently change the user's chosen clip.
    EXPECT_EQ(f.form.cbExistingClip->currentIndex(), 2);
    EXPECT_EQ(f.form.tlUserScaleAcceptable->text(), QStringLiteral("Output : 1920 x 1080"));
    EXPECT_EQ(f.form.tlNbImportPicture->text(), QStringLiteral("Application will import x frames."));
    // The shortcut has to survive retranslation along with the texts.
    EXPECT_EQ(f.form.actionProfile_encoding_options->shortcut(), QKeySequence(QStringLiteral("Alt+3")));
}

// Clicks each button in turn and checks the whole group after every click, so a button left out of
// its group shows up as a second checked one.
TEST(TransferForm, RadioButtonGroupsAreExclusive)
{
    BuiltForm f;
    Ui::MainWindow &u = f.form;
    const struct {
        QButtonGroup *group;
        QList<QAbstractButton *> buttons;
    } cases[] = {
        {u.buttonGroup_2, {u.rbCreateNewClip, u.rbAppendToClip}},
        {u.buttonGroup, {u.rbIdentifiers, u.rbEvenOdd, u.rbOddEven, u.rbTwoInputSources}},
    };
    for (const auto &c : cases) {
        // The groups are plain objects owned by the window, not widgets, so they tie buttons
        // together whatever containers those sit in.
        EXPECT_EQ(c.group->parent(), &f.window);
        EXPECT_TRUE(c.group->exclusive());
        // The lists must match in order as well, which is the order in which the form added the
        // buttons to the group.
        EXPECT_EQ(c.group->buttons(), c.buttons) << c.group->objectName().toStdString();
        for (QAbstractButton *b : c.buttons) {
            // click() does nothing on a disabled button, so this also needs every radio button to
            // start enabled. Clicking the one already checked leaves it checked.
            b->click();
            for (QAbstractButton *other : c.buttons) {
                EXPECT_EQ(other->isChecked(), other == b) << b->objectName().toStdString();
            }
        }
    }
}

// Types `keys` at the start of an empty masked edit.
QString typedInto(QLineEdit *edit, const QString &keys)
{
    // In a field with a mask, clearing removes the typed characters but leaves the separators
    // standing.
    edit->clear();
    edit->setFocus();
    // Keys go in at the cursor, so it is moved to the first position. Passing false moves it
    // without selecting anything.
    edit->home(false);
    QTest::keyClicks(edit, keys);
    return edit->text();
}

// The two fields look alike but follow different rules. The offset field fills missing digits with
// zeros and so always holds a whole timecode in these cases, while edTC uses an input mask and
// stays incomplete until the last digit is in.
TEST(TransferForm, TimecodeFieldsTakeDigitsAndKeepTheirSeparators)
{
    BuiltForm f;
    QLineEdit *offset = f.form.leTCOffset;
    QLineEdit *tc = f.form.edTC;
    // The offset is the suite's timecode field: no mask, the separator
    // places fixed and never taken by a digit.
    EXPECT_TRUE(offset->inputMask().isEmpty());
    EXPECT_EQ(offset->text(), QStringLiteral("00:00:00,00"));
    // Blanks are spaces: the mask reads back without its blank part.
    EXPECT_EQ(tc->inputMask(), QStringLiteral("99:99:99.99"));
    // A blank field shows only the separators.
    EXPECT_EQ(tc->text(), QStringLiteral("::."));

    // Four digits show the difference best: "1234" in the offset field reads 12:34:00,00 and is
    // complete, while even seven digits in edTC are not. A ninth digit finds no place and is
    // dropped, and a colon typed where edTC has its point does not replace that point.
    const struct {
        QLineEdit *edit;
        const char *keys;
        const char *text;
        bool complete;
    } cases[] = {
        {offset, "123456789", "12:34:56,78", true}, // the seventh digit goes to the frames, not the separator
        {offset, "12345678", "12:34:56,78", true},
        {offset, "123456;78", "12:34:56,78", true}, // a typed separator ends the field it closes
        {offset, "123456:78", "12:34:56,78", true},
        {offset, "12:34:56:78", "12:34:56,78", true}, // typed separators do not skip a field
        {offset, "1234", "12:34:00,00", true},
        {tc, "12345678", "12:34:56.78", true}, // the point stays
        {tc, "123456:78", "12:34:56.78", true},
        {tc, "ab12", "12::.", false}, // letters refused in digit positions
        {tc, "1x2", "12::.", false},
        {tc, "1234567", "12:34:56.7", false}, // all eight digits required
    };
    for (const auto &c : cases) {
        EXPECT_EQ(typedInto(c.edit, QLatin1String(c.keys)), QLatin1String(c.text))
            << c.edit->objectName().toStdString() << " " << c.keys;
        // Acceptance is checked apart from the text, because a masked field can show a plausible
        // value and still lack a digit.
        EXPECT_EQ(c.edit->hasAcceptableInput(), c.complete) << c.edit->objectName().toStdString() << " " << c.keys;
    }
}

// The visible list and twToHide must have the same columns and behaviour, so both go through the
// same checks. The two other lists of the form follow with their own settings.
TEST(TransferForm, SourceTreesShareTheirSettings)
{
    BuiltForm f;
    const QStringList headers {"Title", "Id", "Category", "Sort order", "Feature title (optional)", "Type", "Size",
        "Date"};
    for (myQTreeWidget *t : {f.form.twSrcList, f.form.twToHide}) {
        const std::string name = t->objectName().toStdString();
        // Fatal, because the loop below reads eight header texts and eight expected titles by
        // index.
        ASSERT_EQ(t->columnCount(), 8) << name;
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(t->headerItem()->text(i), headers[i]) << name;
        }
        EXPECT_FALSE(t->isHeaderHidden()) << name;
        EXPECT_TRUE(t->header()->stretchLastSection()) << name;
        EXPECT_FALSE(t->header()->cascadingSectionResizes()) << name;
        EXPECT_EQ(t->contextMenuPolicy(), Qt::CustomContextMenu) << name;
        // Drag and drop mode lets rows be moved inside the tree (it turns
        // accepting drops back on); outside drops are the window's.
        EXPECT_TRUE(t->dragEnabled()) << name;
        // The mode counts for both directions, dragging out and dropping in. Together with the
        // move action below, a dragged row changes its place instead of being copied.
        EXPECT_EQ(t->dragDropMode(), QAbstractItemView::DragDrop) << name;
        EXPECT_EQ(t->defaultDropAction(), Qt::MoveAction) << name;
        EXPECT_EQ(t->selectionMode(), QAbstractItemView::ExtendedSelection) << name;
        // With sorting on, the view would put rows back into sorted order and undo the place a
        // drag gave them.
        EXPECT_FALSE(t->isSortingEnabled()) << name;
        EXPECT_EQ(t->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded) << name;
        EXPECT_TRUE(t->styleSheet().isEmpty()) << name;
        // setupUi leaves both pointers null. Code that works through them has to wait until they
        // have been set.
        EXPECT_EQ(t->m_pSources, nullptr) << name;
        EXPECT_EQ(t->m_pDbManager, nullptr) << name;
    }
    QTreeWidget *units = f.form.lvUnits;
    EXPECT_EQ(units->columnCount(), 1);
    EXPECT_EQ(units->headerItem()->text(0), QStringLiteral("1"));

    QTableWidget *profiles = f.form.lbProfile;
    EXPECT_EQ(profiles->columnCount(), 1);
    // A column without a header item gives null here, and the next line dereferences the result.
    ASSERT_NE(profiles->horizontalHeaderItem(0), nullptr);
    EXPECT_TRUE(profiles->horizontalHeaderItem(0)->text().isEmpty());
    EXPECT_EQ(profiles->selectionMode(), QAbstractItemView::SingleSelection);
    // A click anywhere selects the whole row, and single selection keeps that to one profile at a
    // time.
    EXPECT_EQ(profiles->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(profiles->horizontalHeader()->isHidden());
    // The header is hidden but still sets the column's width: stretching the last section makes
    // the only column fill the table.
    EXPECT_TRUE(profiles->horizontalHeader()->stretchLastSection());
    EXPECT_TRUE(profiles->verticalHeader()->isHidden());
}

// Sends the tree two drags that differ only in their data: one of its own rows and one local file.
// Refusing the file leaves it unaccepted, so that a parent widget can take it.
TEST(TransferForm, SourceTreeTakesItsOwnRowsButLeavesFileDropsToTheWindow)
{
    BuiltForm f;
    myQTreeWidget *tree = f.form.twSrcList;
    // Created with the tree as parent, both rows are appended to it and deleted with it, so
    // nothing has to free them here.
    auto *row = new QTreeWidgetItem(tree, {QStringLiteral("first")});
    new QTreeWidgetItem(tree, {QStringLiteral("second")});
    // The data is made by the tree's own model, so it has exactly the format the tree recognizes
    // as rows. mimeData hands ownership to the caller, which is why it goes into a unique_ptr.
    std::unique_ptr<QMimeData> rows(tree->model()->mimeData({tree->indexFromItem(row)}));
    ASSERT_TRUE(rows);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/media/clip.mpg"))});

    const struct {
        QMimeData *data;
        bool taken;
    } cases[] = {{rows.get(), true}, {&files, false}};
    for (const auto &c : cases) {
        // Position, actions and button are the same in both rounds, so only the data can decide
        // the outcome.
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction | Qt::CopyAction, c.data, Qt::LeftButton, Qt::NoModifier);
        // Cleared first, so that an accepted state afterwards can only come from the handling of
        // the event.
        enter.setAccepted(false);
        // Item views receive drag events through their viewport, not directly. sendEvent returns
        // only after handling, so the result can be read at once.
        QCoreApplication::sendEvent(tree->viewport(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.taken) << (c.taken ? "rows" : "files");
    }
}

// A label whose picture cannot be loaded is simply blank. Checking the pixmap turns that into a
// failure, and the positions of the previews are checked with it.
TEST(TransferForm, PicturesAndPreviewsAreInPlace)
{
    BuiltForm f;
    Ui::MainWindow &u = f.form;
    const struct {
        QLabel *label;
        bool scaled;
    } pictures[] = {{u.dropZone, true}, {u.pixSchedule, true}, {u.pixSummaryValid, false},
        {u.pixTrimmAcceptable, false}, {u.pixLeadtrailFrame, false}, {u.pixmapLabel1, false}};
    for (const auto &c : pictures) {
        EXPECT_FALSE(c.label->pixmap().isNull()) << c.label->objectName().toStdString();
        // Scaled pictures follow the size of their label. The others keep their own size, so
        // replacing one with a larger image would not shrink it to fit.
        EXPECT_EQ(c.label->hasScaledContents(), c.scaled) << c.label->objectName().toStdString();
    }
    EXPECT_TRUE(u.dropZone->text().isEmpty());
    EXPECT_EQ(u.dropZone->minimumSize(), QSize(128, 128));
    // Drops on the zone need this flag, since a widget without it receives no drag events.
    EXPECT_TRUE(u.dropZone->acceptDrops());

    // Previews without layout sit where the form puts them.
    EXPECT_EQ(u.movie_screen_capture->parentWidget(), u.gbScaleRes);
    // With no layout to move it, the preview keeps these coordinates relative to its group box.
    // They can be read without showing the window.
    EXPECT_EQ(u.movie_screen_capture->geometry(), QRect(220, 10, 271, 151));
    EXPECT_EQ(u.movie->parentWidget(), u.gbTrimZ4);
    EXPECT_EQ(u.movie->geometry(), QRect(20, 10, 621, 461));
    // A layout added to either group later would be free to move its child widgets, so its absence
    // is part of what is checked here.
    EXPECT_EQ(u.gbScaleRes->layout(), nullptr);
    EXPECT_EQ(u.gbTrimZ4->layout(), nullptr);
    EXPECT_EQ(u.gbScaleRes->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(u.gbScaleRes->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

// Loads each label's rich text into a document and reads the resulting format, so the markup may
// be written differently as long as the sentence, slant and colour come out the same.
TEST(TransferForm, ProfileWarningsAreOrangeItalics)
{
    BuiltForm f;
    Ui::MainWindow &u = f.form;
    const QString sentence = QStringLiteral("Warning ! These parameters cannot be saved to profile.");
    for (QLabel *l : {u.tlUser3DKorvelWarning, u.tlUser3DKorvelWarning_2, u.tlUser3DKorvelWarning_3,
             u.tlUser3DKorvelWarning_2_2}) {
        const std::string name = l->objectName().toStdString();
        QTextDocument doc;
        doc.setHtml(l->text());
        // Plain text drops the tags, so one sentence can be compared for all four labels.
        EXPECT_EQ(doc.toPlainText(), sentence) << name;
        const QTextBlock block = doc.firstBlock();
        ASSERT_TRUE(block.isValid()) << name;
        // Only the first run of equally formatted characters is examined. The block is asserted
        // valid beforehand because its iterator is used here.
        const QTextCharFormat fmt = block.begin().fragment().charFormat();
        EXPECT_TRUE(fmt.fontItalic()) << name;
        EXPECT_EQ(fmt.foreground().color(), QColor(QStringLiteral("#ffaa00"))) << name;
    }
    QTextDocument trimming;
    trimming.setHtml(u.tlUser3DKorvelWarning_2_2->text());
    // The size is checked only for the warning on the trimming page, which asks for 8 points in
    // its own markup.
    EXPECT_EQ(trimming.firstBlock().begin().fragment().charFormat().fontPointSize(), 8.0);
    // A single block means a single paragraph, so no empty line adds to the label's height.
    EXPECT_EQ(trimming.blockCount(), 1);
}

// Walks Qt's focus chain from each listed widget to the next listed one. A control moved in the
// tab order has to be moved in this list as well.
TEST(TransferForm, FocusFollowsTheFormsOrder)
{
    BuiltForm f;
    const QStringList order {"EdProfileName", "lbProfile", "pbAddProfile", "pbDeleteProfile", "pbLoadProfile",
        "pbSaveProfile", "pbSetDefaultProfile", "pbEditProfile", "pbImport", "pbExport", "tabWidgetEncodingOptions",
        "teProfileComments", "cbFormat", "cbConvertToXYZprime", "cb10bits", "cbEncode", "cbGop", "cbChroma",
        "sbBitRateSD", "sbBitRateHD", "cbMXFpackaging", "cbDefaultMxfCategory", "cbTimeCodeDrop",
        "cbConvertToInterlace", "cbStretchFps", "cbImport2398at24", "cbStereoscopic", "rbIdentifiers",
        "leLeftIdentifier", "leRightIdentifier", "cb3DMode", "rbEvenOdd", "rbOddEven", "rbTwoInputSources",
        "cbLeftEye", "pbBrowseRighteye", "cb3DaudioSel", "cbFormat_2", "cbScaling", "cbForceResolutionMode",
        "sbWidth", "sbHeight", "sbCropLeft", "sbCropTop", "sbPadLeft", "sbPadTop", "cbInterlaced", "cbImportAlpha",
        "pbChangeLastPicture", "leFirstPicture", "pbChangefirstPicture", "leLastPicture", "leFirstPicture_2",
        "pbChangefirstPicture_2", "pbSetLeftRighteyes", "pbStepBackward", "edTC", "pbStepForward", "pbLocate",
        "slider_movie", "ed_trimIn", "pbTrimIn", "ed_trimOut", "pbTrimOut", "cbFrameType", "sbDuration",
        "cbPosition", "edLeadTrailFrameLocation", "pbSetLeadFrameLocation", "cbBurnFrameNumber", "cbSchedule",
        "EdDateTime", "lvUnits", "pbUpdateConnectionStatus", "pbApplySelectiontoAll", "edProfileUsed",
        "teUsedProfileComments", "teOtherInfos", "twSrcList"};
    // The set is for quick lookup only. The list keeps the order, which a set would lose.
    QSet<QString> chained(order.begin(), order.end());
    // Stops one short of the end, as the last name, twSrcList, has no successor in the list to
    // compare with.
    for (int i = 0; i + 1 < order.size(); ++i) {
        // The temporary byte array lives until the end of the full statement, so the pointer stays
        // valid during the lookup.
        QWidget *w = child<QWidget>(f.window, order[i].toLatin1().constData());
        ASSERT_TRUE(w) << order[i].toStdString();
        // The next widget of the order comes before any other of the chain
        // (inner widgets of compound controls may lie between).
        QWidget *next = w->nextInFocusChain();
        // The chain is a ring, so the walk returns to w at the latest and cannot run forever.
        // After lbProfile, for example, it passes over inner parts of the table, whose names are
        // not in the set, until it meets pbAddProfile.
        while (next != w && !chained.contains(next->objectName()))
            next = next->nextInFocusChain();
        // Any listed widget that comes too early ends the walk, so the failure names both the one
        // found and the one expected.
        EXPECT_EQ(next->objectName(), order[i + 1]) << "after " << order[i].toStdString();
    }
}

} // namespace form_test

} // namespace form_test_unit
