// Every form of TavrelTransfer, built as the program builds it: each picture
// its .ui file names is one of the program's resources, and at its first
// size and its smallest in each start situation, under the program's own
// style sheet, each label, button, tab, combo box text, combo list item,
// column title and line edit text shows whole.

#include "mainwindow.h"
#include "startup.h"
#include "ttstart_fixture.h"

#include "gui/dlgabout.h"
#include "gui/forms_testutil.h"
#include "gui/prompt_testutil.h"
#include "gui/stylesheet.h"
#include "gui/texts_testutil.h"
#include "media/media_testclips.h"
#include "naming/dlgnameconvention.h"
#include "settings/settings.h"
#include "testutil.h"

#include <QApplication>
#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

namespace everyform_test_unit {

namespace
{

// Starts the program's main window against a throwaway user profile and database, then examines
// what it shows. SetUp lays down the database and the scripted answers before it sets the style
// sheet, so each test begins from the same state. writeSources makes the media and fills the path
// members that the start arguments are built from, so it has to run before those arguments are
// listed. setDatabaseType rewrites the database's type file and must come before the window that
// is to start with it. The checks themselves come from shared helpers that return lists of
// offending names or texts.
class EveryTransferForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion inside a helper only leaves that helper. The wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(ttstart_fixture::useFreshDatabase(m_profile.path(), QStringLiteral("DCP/PLX")));
        m_db = m_profile.path() + QStringLiteral("/db/");
        m_prompts.answerAllWith(QMessageBox::Ok);
        applyStyleSheet();
    }
    // The style sheet belongs to the application object, which outlives the fixture. Left in
    // place, it would alter the sizes seen by later tests in the same process.
    void TearDown() override { qApp->setStyleSheet(QString()); }

    void setDatabaseType(const QString &type)
    {
        // The manager is wanted only for its XML writer and is gone before a window is started.
        CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(writer.writeDbTypeXml(m_db + QStringLiteral("DB_type.xml"), type));
    }

    // A short movie and a database clip with a real MPEG-2 essence.
    void writeSources()
    {
        m_movie = m_profile.path() + QStringLiteral("/trailer.mov");
        // At 25 frames a second, 0.4 seconds gives 10 frames.
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ "-y", "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=0.4",
            "-pix_fmt", "yuv420p", "-c:v", "mpeg4", m_movie }));
        const QString folder = ttstart_fixture::writeClip(m_db, QStringLiteral("Feature"), ttstart_fixture::kUuidA);
        ASSERT_TRUE(tavrel::test::ffmpegOrFail({ "-y", "-f", "lavfi", "-i", "testsrc=s=720x576:r=25:d=1",
            "-pix_fmt", "yuv420p", "-c:v", "mpeg2video", "-f", "mpeg2video", folder + QStringLiteral("/Feature.m2v") }));
        // The index is made from the finished stream, so the encoding has to come first.
        ASSERT_TRUE(mediatest::writeMpeg2Index(folder + QStringLiteral("/Feature.m2v"),
            folder + QStringLiteral("/Feature.m2v.idx")));
        // The folder is the argument of -db_sendto, while -db_split gets the content.dbc file
        // inside it.
        m_clipFolder = folder;
        m_clip = folder + QStringLiteral("/content.dbc");
    }

    static tavreltransfer::StartCommand command(const QStringList &arguments)
    {
        // The program's name takes the first place, as in a real argument list, so the options
        // begin at index 1.
        return tavreltransfer::parseStartCommand(QStringList { QStringLiteral("TavrelTransfer") } + arguments);
    }

    // Declared first and so destroyed last, after the prompts and the paths that point into it.
    tavrel::test::ScopedUserProfile m_profile;
    tavrel::test::ScriptedPrompts m_prompts;
    QString m_db;
    QString m_movie;
    QString m_clipFolder;
    QString m_clip;
};

// Each form built as the program builds it, so that it has registered the
// resources it needs.
TEST_F(EveryTransferForm, EveryPictureItsFormNamesIsAResource)
{
    setDatabaseType(QStringLiteral("DCP/PLX"));
    MainWindow window;
    ASSERT_NO_FATAL_FAILURE(ttstart_fixture::startAsMain(window, command({})));
    // The dialog has the window as parent but lives on the stack. Being declared later, it is
    // destroyed first, so the window never tries to delete it.
    DlgAbout about(QStringLiteral(":/images/TavrelTransfer.png"), QStringLiteral("Tavrel"), QStringLiteral("1.0"),
        &window);
    QStringList files = tavrel::test::uiFiles(QStringLiteral(TAVREL_SOURCE_DIR "/tavreltransfer"));
    files += tavrel::test::uiFiles(QStringLiteral(TAVREL_SOURCE_DIR "/common"));
    // With a wrong source folder the list would be empty and the loop below would pass without
    // checking anything.
    ASSERT_GE(files.size(), 3);
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        // The names are joined into one string so that a failure prints all of them.
        EXPECT_EQ(tavrel::test::unresolvedPictures(file).join(u'\n').toStdString(), "");
    }
}

TEST_F(EveryTransferForm, EveryTextShowsWholeUnderTheStyleSheet)
{
    ASSERT_NO_FATAL_FAILURE(writeSources());
    const struct {
        const char *type;
        QStringList arguments;
    } starts[] = {
        { "DCP/PLX", {} },
        { "DCP/PLX", { QStringLiteral("-add"), m_movie } },
        { "Korvel", { QStringLiteral("-add_and_sendto"), m_movie } },
        { "DCP/PLX", { QStringLiteral("-db_sendto"), m_clipFolder } },
        { "DCP/PLX", { QStringLiteral("-db_split"), m_clip } },
    };
    for (const auto &s : starts) {
        SCOPED_TRACE(std::string(s.type) + " " + s.arguments.join(u' ').toStdString());
        // All rounds share one database, so without this the round after Korvel would still start
        // with that type.
        ASSERT_NO_FATAL_FAILURE(setDatabaseType(QString::fromLatin1(s.type)));
        MainWindow window;
        ASSERT_NO_FATAL_FAILURE(ttstart_fixture::startAsMain(window, command(s.arguments)));
        QCoreApplication::processEvents();
        EXPECT_EQ(tavrel::test::cutTextsOnEveryPage(&window).join(u'\n').toStdString(), "");
        // Pictures are saved only on request. The arguments "-add" with type "DCP/PLX" give
        // transfer_texts_add_DCPPLX.png, and a start without arguments gives "none" in place of
        // "add".
        if (const QString dir = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !dir.isEmpty())
            window.grab().save(dir + QStringLiteral("/transfer_texts_%1_%2.png")
                                         .arg(s.arguments.value(0, QStringLiteral("-none")).mid(1),
                                             QString::fromLatin1(s.type).remove(u'/')));
        // Made as small as it goes.
        window.resize(1, 1);
        // The new size has to reach the nested layouts before texts are measured, or the old
        // geometry would be judged.
        ASSERT_TRUE(tavrel::test::settleLayouts(&window));
        EXPECT_EQ(tavrel::test::cutTextsOnEveryPage(&window).join(u'\n').toStdString(), "")
            << "smallest, " << window.width() << "x" << window.height();
        if (const QString dir = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !dir.isEmpty())
            window.grab().save(dir + QStringLiteral("/transfer_texts_smallest_%1_%2.png")
                                         .arg(s.arguments.value(0, QStringLiteral("-none")).mid(1),
                                             QString::fromLatin1(s.type).remove(u'/')));
    }
    // The dialogs the window opens.
    MainWindow window;
    ASSERT_NO_FATAL_FAILURE(ttstart_fixture::startAsMain(window, command({})));
    DlgAbout about(QStringLiteral(":/images/TavrelTransfer.png"), QStringLiteral("Tavrel"), QStringLiteral("1.0"),
        &window);
    DlgNameConvention naming(&window);
    naming.start(QString());
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QDialog *dialog : { static_cast<QDialog *>(&about), static_cast<QDialog *>(&naming) }) {
        SCOPED_TRACE(dialog->metaObject()->className());
        dialog->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(tavrel::test::cutTextsOnEveryPage(dialog).join(u'\n').toStdString(), "");
        dialog->hide();
    }
}

} // namespace

} // namespace everyform_test_unit
