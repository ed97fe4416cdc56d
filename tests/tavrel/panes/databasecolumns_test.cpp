// The database list's columns as a user finds them: the main window started
// as the program starts it over a database its own load reads, thumbnails
// shown as on a fresh start (or switched off in the settings), the clip
// database tab clicked. Names and formats show whole, and a name column fitted
// while its list was out of sight stays within the list.

#include "../shell/tvstart_fixture.h"
#include "../shell/window_testutil.h"
#include "../../gui/texts_testutil.h"

#include "clipdb/cdb_testutil.h"
#include "dialogs/clip/dlgdblist.h"

#include "clipdb/dbmanager.h"
#include "gui/stylesheet.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QSplashScreen>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace databasecolumns_test_unit {

namespace
{

const QStringList kTitles { QStringLiteral("Feature_Sunrise_Harbour_FTR_2K"),
    QStringLiteral("Trailer_Evening_Lights_TLR_2K"), QStringLiteral("Teaser_Northern_Coast_TSR_4K") };

class DbColumns : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        const QString root = m_profile->path();
        ASSERT_TRUE(tvstart_fixture::writeRecorderScript(root + QStringLiteral("/TavrelSchedule"),
            root + QStringLiteral("/schedule.log")));
        ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/TavrelSchedule"),
            root + QStringLiteral("/TavrelSchedule")));
        ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/DeviceList"),
            root + QStringLiteral("/DeviceList.xml")));
        db = root + QStringLiteral("/work/DB");
        ASSERT_TRUE(QDir().mkpath(db));
        ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/Database"), db));
    }
    void TearDown() override
    {
        window.reset();
        qApp->setStyleSheet(QString());
        m_profile.reset();
    }

    // A cinema clip folder with its essence and a 16:9 thumbnail, as an
    // import leaves it.
    void addClip(const QString &title, int packaging, int uuidStart)
    {
        myCDB c;
        cdbtest::ClipSpec s;
        s.encType = QStringLiteral("JP2K FOR DCINEMA");
        s.title = title;
        s.videoName = title + QStringLiteral(".mxf");
        s.withAudio = false;
        s.extraFiles = QStringList { s.videoName };
        c.m_entry.m_oid = title.left(8).toUpper();
        c.m_entry.m_media.packaging_format = packaging;
        const QString folder = cdbtest::makeClip(db, s, c, uuidStart);
        QImage thumbnail(240, 135, QImage::Format_RGB32);
        thumbnail.fill(QColor(40, 90, 160));
        ASSERT_TRUE(thumbnail.save(folder + QLatin1Char('/') + c.m_thumbnailName));
    }

    // The database's list file, written by the program's own scan.
    void scanDatabase()
    {
        CDbManager scanner(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(scanner.writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), QStringLiteral("DCP/PLX"), 4));
        ASSERT_TRUE(scanner.loadDatabase(db, nullptr, nullptr, true, nullptr));
    }

    // The window as `main` starts it, shown, on its clip database tab as a
    // click brings it, with every thumbnail read.
    void startOnDatabaseTab()
    {
        window = tavrel::test::makeWindowWithValidConnections<MainWindow>();
        window->daemonPingTimeoutMs = 100;
        applyStyleSheet();
        {
            QSplashScreen splash(QPixmap(QStringLiteral(":/images/SplashScreenTavrel.png")));
            ASSERT_TRUE(window->initialize(&splash));
        }
        window->show();
        QCoreApplication::processEvents();
        QTabBar *tabs = window->tabWidget->tabBar();
        const int page = window->tabWidget->indexOf(window->tab_3);
        ASSERT_GE(page, 0);
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
        ASSERT_TRUE(window->lwDb->isVisible());
        ASSERT_TRUE(tvstart_fixture::waitUntil([this] {
            for (const myCDB *c : window->dbManager->clips())
                if (!c->m_thumbnailLoaded)
                    return false;
            return true;
        }));
        QCoreApplication::processEvents();
    }

    // The rows whose text in `column` does not show whole.
    static QStringList cutCells(QTreeWidget *view, int column)
    {
        QStringList cut;
        for (int row = 0; row < view->topLevelItemCount(); ++row) {
            const QModelIndex index = view->model()->index(row, column);
            if (!tavrel::test::texts_detail::itemWhole(view, index, view->columnWidth(column)))
                cut << QStringLiteral("%1 in %2 px").arg(index.data().toString().replace(u'\n', u'|')).arg(view->columnWidth(column));
        }
        return cut;
    }

    tvstart_fixture::PrivateRuntime runtime;
    tvstart_fixture::PromptRecorder prompts;
    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<MainWindow> window;
    QString db;
};

// Thumbnails shown, as a fresh start has them: the Name column fitted by the
// start-up load, then Name and Format fitted by the filter, show each clip's
// text whole.
TEST_F(DbColumns, NamesAndFormatsShowWholeWithThumbnailsShown)
{
    int uuid = 0x10;
    for (const QString &t : kTitles) {
        addClip(t, uuid == 0x10 ? 1 : 0, uuid);
        uuid += 0x20;
    }
    ASSERT_NO_FATAL_FAILURE(scanDatabase());
    ASSERT_TRUE(globalSettings().displayThumbnails());
    ASSERT_NO_FATAL_FAILURE(startOnDatabaseTab());
    ASSERT_EQ(window->lwDb->topLevelItemCount(), kTitles.size());
    ASSERT_FALSE(window->lwDb->isColumnHidden(0));
    EXPECT_EQ(cutCells(window->lwDb, 1).join(u'\n').toStdString(), "") << "after the start";

    QTest::mouseClick(window->pbSort, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(cutCells(window->lwDb, 1).join(u'\n').toStdString(), "") << "after the filter";
    EXPECT_EQ(cutCells(window->lwDb, 2).join(u'\n').toStdString(), "") << "after the filter";

    // Rows filled again while the pictures' column is scrolled out of sight
    // keep the pictures' height.
    QScrollBar *across = window->lwDb->horizontalScrollBar();
    across->setValue(across->maximum());
    QCoreApplication::processEvents();
    QTest::mouseClick(window->pbSort, Qt::LeftButton);
    QCoreApplication::processEvents();
    across->setValue(0);
    QCoreApplication::processEvents();
    for (const myCDB *clip : window->dbManager->clips()) {
        ASSERT_NE(clip->m_treeItem, nullptr);
        ASSERT_FALSE(clip->m_thumbnail.isNull());
        EXPECT_EQ(window->lwDb->visualItemRect(clip->m_treeItem).height(), qMax(clip->m_thumbnail.height(), 45) + 5)
            << clip->m_entry.m_media.title.toStdString();
    }
}

// Thumbnails off at start-up: the Name column, fitted while the database tab
// was out of sight, takes no more than the list's width once it shows.
TEST_F(DbColumns, NameColumnFittedOutOfSightStaysInTheList)
{
    addClip(QStringLiteral("Feature_") + QString(120, u'W'), 0, 0x10);
    addClip(kTitles[1], 0, 0x30);
    ASSERT_NO_FATAL_FAILURE(scanDatabase());
    ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/DisplayThumbnails"), QStringLiteral("0")));
    ASSERT_NO_FATAL_FAILURE(startOnDatabaseTab());
    ASSERT_TRUE(window->lwDb->isColumnHidden(0));
    EXPECT_EQ(window->lwDb->columnWidth(1), window->lwDb->viewport()->width());
}

// The clip list dialog ("Add from database...") as the audio dubbing dialog
// opens it over the program's database, thumbnails shown: every name whole.
TEST_F(DbColumns, ClipListDialogShowsWholeNames)
{
    int uuid = 0x10;
    for (const QString &t : kTitles) {
        addClip(t, 0, uuid);
        uuid += 0x20;
    }
    ASSERT_NO_FATAL_FAILURE(scanDatabase());
    ASSERT_NO_FATAL_FAILURE(startOnDatabaseTab());
    DlgDbList dialog(window.get());
    dialog.myInit();
    dialog.show();
    ASSERT_TRUE(tvstart_fixture::waitUntil([&] {
        for (const myCDB *c : dialog.dbManager->clips())
            if (!c->m_thumbnailLoaded)
                return false;
        return true;
    }));
    QCoreApplication::processEvents();
    ASSERT_EQ(dialog.lvDb->topLevelItemCount(), kTitles.size());
    EXPECT_EQ(cutCells(dialog.lvDb, 1).join(u'\n').toStdString(), "");
    EXPECT_LE(dialog.lvDb->columnWidth(1), dialog.lvDb->viewport()->width());
}

} // namespace

} // namespace databasecolumns_test_unit
