// The database list's columns as a user finds them: the main window started
// as the program starts it over a database its own load reads, thumbnails
// shown as on a fresh start (or switched off in the settings), the clip
// database tab clicked. Names and formats show whole, and a name column fitted
// while its list was out of sight stays within the list.

#include "../shell/mainstart_fixture.h"
#include "../../gui/texts_testutil.h"

#include "dialogs/clip/dlgdblist.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace databasecolumns_test_unit {

namespace
{

const QStringList kTitles { QStringLiteral("Feature_Sunrise_Harbour_FTR_2K"),
    QStringLiteral("Trailer_Evening_Lights_TLR_2K"), QStringLiteral("Teaser_Northern_Coast_TSR_4K") };

class DbColumns : public mainstart_fixture::MainStart
{
protected:
    // The window as `main` starts it, shown, on its clip database tab as a
    // click brings it, with every thumbnail read.
    void startOnDatabaseTab()
    {
        ASSERT_NO_FATAL_FAILURE(startAsMain());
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
