// Every form of TavrelSchedule, built as the program builds it: each picture
// its .ui file names is one of the program's resources, and at its first
// size, under the program's own style sheet, each label, button, tab, combo
// box text, combo list item and column title shows whole.

#include "shell_fixture.h"

#include "../../gui/forms_testutil.h"
#include "../../gui/texts_testutil.h"

#include <QApplication>

namespace everyform_test_unit {

using namespace tavrel::test;

namespace {

class EveryScheduleForm : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        MainWindow::loadStyleSheet();
    }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        ShellTest::TearDown();
    }
};

TEST_F(EveryScheduleForm, EveryPictureItsFormNamesIsAResource)
{
    // The executor's window with its drop box.
    TestWindow w(0);
    ASSERT_NE(w.dropZone(), nullptr);
    QStringList files = uiFiles(QStringLiteral(TAVREL_SOURCE_DIR "/tavrelschedule"));
    files += uiFiles(QStringLiteral(TAVREL_SOURCE_DIR "/common"));
    ASSERT_GE(files.size(), 3);
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(unresolvedPictures(file).join(u'\n').toStdString(), "");
    }
}

TEST_F(EveryScheduleForm, EveryTextShowsWholeUnderTheStyleSheet)
{
    // The drop box of the executor, and the report window of a one-shot job.
    TestWindow executor(0);
    ASSERT_NE(executor.dropZone(), nullptr);
    TestWindow oneShot(1);
    for (QWidget *form : { static_cast<QWidget *>(executor.dropZone()), static_cast<QWidget *>(&oneShot) }) {
        SCOPED_TRACE(form->metaObject()->className());
        form->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(cutTextsOnEveryPage(form).join(u'\n').toStdString(), "");
        form->hide();
    }
}

} // namespace

} // namespace everyform_test_unit
