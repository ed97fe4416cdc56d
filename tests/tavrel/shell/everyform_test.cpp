// Every form and dialog of the main program, built as the program builds
// them: each picture its .ui file names is one of the program's resources,
// and at its first size and its smallest, under the program's own style
// sheet, each label, button, tab, combo box text, combo list item, column
// title and line edit text shows whole.

#include "mainstart_fixture.h"

#include "../../gui/forms_testutil.h"
#include "../../gui/texts_testutil.h"
#include "../../tasks/tasklist_testutil.h"
#include "qt_printers.h"

#include "dialogs/clip/dlgaudiodubbing.h"
#include "dialogs/clip/dlgdbinfos.h"
#include "dialogs/clip/dlgdblist.h"
#include "dialogs/clip/dlgduplicate.h"
#include "dialogs/clip/dlgexport.h"
#include "dialogs/clip/dlgmerge.h"
#include "dialogs/clip/dlgmergeleftright.h"
#include "dialogs/clip/dlgsettracks.h"
#include "dialogs/device/dgladddevice.h"
#include "dialogs/device/dlgaddgroup.h"
#include "dialogs/device/dlgaudiodelay.h"
#include "dialogs/device/dlgclipname.h"
#include "dialogs/device/dlgdevicestatus.h"
#include "dialogs/device/dlgkorveldatetime.h"
#include "dialogs/device/dlgkorvelfirmwareupdate.h"
#include "dialogs/device/dlgkorvelip.h"
#include "dialogs/device/dlgkorvelipdetectiontype.h"
#include "dialogs/device/dlgkorvelmsgfirmwareversion.h"
#include "dialogs/device/dlgkorvelprogresswait.h"
#include "dialogs/device/dlgkorvelsettings.h"
#include "dialogs/device/dlglocate.h"
#include "dialogs/device/dlgselectcom.h"
#include "dialogs/device/dlgsendcommand.h"
#include "dialogs/device/dlgtimecode.h"
#include "dialogs/device/dlgtimecodeoffset.h"
#include "dialogs/dlgoption.h"
#include "dialogs/dlgwait.h"
#include "dialogs/z4/dlgz4createfile.h"
#include "dialogs/z4/dlgz4settings.h"
#include "clipdb/dlgsetdbtype.h"
#include "gui/dlgabout.h"
#include "gui/stylesheet.h"
#include "gui/windowsize.h"
#include "naming/dlgnameconvention.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QSplashScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace everyform_test
{

struct Form
{
    const char *name; // the class its .ui file builds
    std::function<QWidget *(MainWindow &)> make;
};

class EveryForm : public mainstart_fixture::MainStart
{
protected:
    void SetUp() override
    {
        MainStart::SetUp();
        // A clip, so that the filters list what the clips hold.
        ASSERT_NO_FATAL_FAILURE(addClip(QStringLiteral("Feature_Sunrise_Harbour_FTR_2K"), 0, 0x10));
        ASSERT_NO_FATAL_FAILURE(scanDatabase());
    }

    MainWindow &start()
    {
        EXPECT_NO_FATAL_FAILURE(startAsMain());
        return *window;
    }

    static const std::vector<Form> &forms()
    {
        static const std::vector<Form> all = {
            { "DlgAbout", [](MainWindow &m) -> QWidget * {
                 return new DlgAbout(QStringLiteral(":/images/Tavrel.png"), QStringLiteral("Tavrel"),
                     QStringLiteral("1.0"), &m);
             } },
            { "dlgsetdbtype", [](MainWindow &m) -> QWidget * { return new dlgsetdbtype(&m); } },
            { "DlgNameConvention", [](MainWindow &m) -> QWidget * {
                 auto *d = new DlgNameConvention(&m);
                 d->start(QString());
                 return d;
             } },
            { "DlgOption", [](MainWindow &m) -> QWidget * { return new DlgOption(&m, &m); } },
            { "DlgWait", [](MainWindow &m) -> QWidget * { return new DlgWait(&m); } },
            { "DlgAudioDubbing", [](MainWindow &m) -> QWidget * { return new DlgAudioDubbing(&m); } },
            { "DlgDbInfos", [](MainWindow &m) -> QWidget * { return new DlgDbInfos(&m); } },
            { "DlgDbList", [](MainWindow &m) -> QWidget * {
                 auto *d = new DlgDbList(&m);
                 d->myInit();
                 return d;
             } },
            { "DlgDuplicate", [](MainWindow &m) -> QWidget * { return new DlgDuplicate(&m); } },
            { "DlgExport", [](MainWindow &m) -> QWidget * { return new DlgExport(&m); } },
            { "DlgMerge", [](MainWindow &m) -> QWidget * { return new DlgMerge(&m); } },
            { "DlgMergeLeftRight", [](MainWindow &m) -> QWidget * { return new DlgMergeLeftRight(&m); } },
            { "DlgSetTracks", [](MainWindow &m) -> QWidget * { return new DlgSetTracks(&m); } },
            { "DglAddDevice", [](MainWindow &m) -> QWidget * { return new DglAddDevice(&m, &m); } },
            { "DlgAddGroup", [](MainWindow &m) -> QWidget * { return new DlgAddGroup(&m, &m); } },
            { "DlgAudioDelay", [](MainWindow &m) -> QWidget * { return new DlgAudioDelay(&m); } },
            { "DlgClipName", [](MainWindow &m) -> QWidget * { return new DlgClipName(&m); } },
            { "DlgDeviceStatus", [](MainWindow &m) -> QWidget * { return new DlgDeviceStatus(&m, &m); } },
            { "DlgKorvelDateTime", [](MainWindow &m) -> QWidget * { return new DlgKorvelDateTime(&m, &m); } },
            { "DlgKorvelFirmwareUpdate", [](MainWindow &m) -> QWidget * { return new DlgKorvelFirmwareUpdate(&m, &m); } },
            { "DlgKorvelIp", [](MainWindow &m) -> QWidget * { return new DlgKorvelIp(&m); } },
            { "DlgKorvelIpDetectionType", [](MainWindow &m) -> QWidget * { return new DlgKorvelIpDetectionType(&m, &m); } },
            { "DlgKorvelMsgFirmwareVersion", [](MainWindow &m) -> QWidget * { return new DlgKorvelMsgFirmwareVersion(&m); } },
            { "DlgKorvelProgressWait", [](MainWindow &m) -> QWidget * { return new DlgKorvelProgressWait(&m); } },
            { "DlgKorvelSettings", [](MainWindow &m) -> QWidget * { return new DlgKorvelSettings(&m, &m); } },
            { "DlgLocate", [](MainWindow &m) -> QWidget * { return new DlgLocate(&m, &m); } },
            { "DlgSelectCom", [](MainWindow &m) -> QWidget * { return new DlgSelectCom(&m); } },
            { "DlgSendCommand", [](MainWindow &m) -> QWidget * { return new DlgSendCommand(&m, &m); } },
            { "DlgTimecode", [](MainWindow &m) -> QWidget * { return new DlgTimecode(&m, &m); } },
            { "DlgTimecodeOffset", [](MainWindow &m) -> QWidget * { return new DlgTimecodeOffset(&m); } },
            { "DlgZ4CreateFile", [](MainWindow &m) -> QWidget * { return new DlgZ4CreateFile(&m); } },
            { "DlgZ4Settings", [](MainWindow &m) -> QWidget * { return new DlgZ4Settings(&m, &m); } },
        };
        return all;
    }
};

// Each form built as the program builds it, so that it has registered the
// resources it needs; a picture named as a plain file has no icon.
TEST_F(EveryForm, EveryPictureItsFormNamesIsAResource)
{
    MainWindow &w = start();
    QStringList files = tavrel::test::uiFiles(QStringLiteral(TAVREL_SOURCE_DIR "/tavrel"));
    files += tavrel::test::uiFiles(QStringLiteral(TAVREL_SOURCE_DIR "/common"));
    ASSERT_GE(files.size(), 30);
    for (const QString &file : files) {
        const QString cls = tavrel::test::uiClass(file);
        SCOPED_TRACE(file.toStdString());
        std::unique_ptr<QWidget> form;
        if (cls != QLatin1String("MainWindow")) {
            const auto f = std::find_if(forms().begin(), forms().end(),
                [&](const Form &f) { return cls == QLatin1String(f.name); });
            ASSERT_NE(f, forms().end()) << "no way to build " << cls.toStdString();
            form.reset(f->make(w));
        }
        EXPECT_EQ(tavrel::test::unresolvedPictures(file).join(u'\n').toStdString(), "");
    }
}

TEST_F(EveryForm, EveryTextShowsWholeUnderTheStyleSheet)
{
    MainWindow &w = start();
    // The polls run by hand where a unit's status is wanted: what the
    // checks see must not hang on when the timers fire.
    w.change_timer_state(false);
    w.show();
    ASSERT_TRUE(tavrel::test::settleLayouts(&w));
    // The first size is what the window's controls ask for once its layouts
    // have caught up with them, whatever the start-up's event passes did.
    const QSize first = w.size();
    EXPECT_EQ(first, firstStartSize(&w, w.unitControls()));
    EXPECT_EQ(tavrel::test::cutTextsOnEveryPage(&w).join(u'\n').toStdString(), "");

    // A current unit shows more of the device pane: a ready Korvel unit in
    // remote mode its Remote/Local box and its file and audio/video fields,
    // a Z4 unit its record settings and "Create file". The first size has
    // room for them: the window does not grow.
    const struct {
        const char *name;
        DeviceType type;
        QWidget *shows;
    } units[] = {
        { "a ready Korvel unit", 0, w.cbRemoteLocal },
        { "a ready Z4 unit", 2, w.pbCreateFile },
    };
    CGroup *group = w.deviceManager.findGroup(QStringLiteral("Default"));
    ASSERT_NE(group, nullptr);
    for (const auto &u : units) {
        SCOPED_TRACE(u.name);
        group->addDevice(CDevice(QString::fromLatin1(u.name), QStringLiteral("127.0.0.1"), u.type, group->name, 1));
        CDevice *unit = group->deviceAt(group->devices.size() - 1);
        unit->korvelStatusFlag = 1;
        unit->firmwareMajor = 5;
        w.deviceManager.setCurrentDevice(unit);
        w.updateUiState();
        ASSERT_TRUE(u.shows->isVisibleTo(&w));
        ASSERT_TRUE(tavrel::test::settleLayouts(&w));
        // The unit's status shows whole the moment the poll brings it,
        // before any layout pass.
        w.OnTimerUpdateDeviceStatus();
        ASSERT_EQ(w.edFile->text(), "NO FILE LOADED");
        EXPECT_EQ(tavrel::test::cutTexts(w.widget).join(u'\n').toStdString(), "");
        ASSERT_TRUE(tavrel::test::settleLayouts(&w));
        EXPECT_EQ(w.size(), first);
        EXPECT_EQ(tavrel::test::cutTextsOnEveryPage(&w).join(u'\n').toStdString(), "");
        w.deviceManager.clearSelection();
        w.OnTimerUpdateDeviceStatus();
    }

    for (const Form &f : forms()) {
        SCOPED_TRACE(f.name);
        std::unique_ptr<QWidget> dialog(f.make(w));
        dialog->show();
        EXPECT_EQ(tavrel::test::cutTextsOnEveryPage(dialog.get()).join(u'\n').toStdString(), "");
        if (const QString dir = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !dir.isEmpty())
            dialog->grab().save(dir + QStringLiteral("/texts_%1.png").arg(QLatin1String(f.name)));
        dialog->hide();
    }
}

// Made as small as it goes, the window still shows each text whole on every
// page, the texts of its line edits among them.
TEST_F(EveryForm, EveryTextShowsWholeAtTheSmallestSize)
{
    MainWindow &w = start();
    w.change_timer_state(false);
    w.show();
    ASSERT_TRUE(tavrel::test::settleLayouts(&w));
    w.resize(1, 1);
    ASSERT_TRUE(tavrel::test::settleLayouts(&w));
    const QSize least = w.size();
    EXPECT_LT(least.width(), firstStartSize(&w, w.unitControls()).width());
    if (const QString dir = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        w.tabWidget->setCurrentWidget(w.tab_3);
        ASSERT_TRUE(tavrel::test::settleLayouts(&w));
        w.grab().save(dir + QStringLiteral("/mainwindow_smallest.png"));
    }
    EXPECT_EQ(tavrel::test::cutTextsOnEveryPage(&w).join(u'\n').toStdString(), "")
        << least.width() << "x" << least.height();
}

// A task listed at a start shows its date whole in the task list, at the
// widths the program gives its columns, under its style sheet.
TEST_F(EveryForm, TaskDatesShowWholeInTheTaskList)
{
    ASSERT_TRUE(globalSettings().load(false, false));
    const QString folder = globalSettings().tasksFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("/_Reports/Conversion")));
    ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("/_Logs")));
    ASSERT_TRUE(tavrel::test::writeAll(folder + QStringLiteral("/[MPEG2]1.xml"),
        tavrel::test::taskFileXml(tavrel::test::StepSpec(), db + QLatin1Char('/'))));
    MainWindow &w = start();
    w.change_timer_state(false);
    w.tabWidget->setCurrentWidget(w.tab_2);
    w.show();
    ASSERT_TRUE(tavrel::test::settleLayouts(&w));
    ASSERT_TRUE(w.lvTask->isVisible());
    ASSERT_EQ(w.lvTask->topLevelItemCount(), 1);
    QTreeWidgetItem *task = w.lvTask->topLevelItem(0);
    const int date = 5;
    ASSERT_EQ(w.lvTask->headerItem()->text(date), "Date");
    ASSERT_FALSE(task->text(date).isEmpty());
    const QModelIndex index = w.lvTask->model()->index(0, date);
    EXPECT_TRUE(tavrel::test::texts_detail::itemWhole(w.lvTask, index, w.lvTask->header()->sectionSize(date)))
        << task->text(date).toStdString() << " in " << w.lvTask->header()->sectionSize(date) << " px";
}

} // namespace everyform_test
