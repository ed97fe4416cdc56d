// The database list's columns as a user finds them: the main window started
// as the program starts it over a database its own load reads, thumbnails
// shown as on a fresh start (or switched off in the settings), the clip
// database tab clicked. Every column shows its texts whole, in the list and
// in the clip list dialog of audio dubbing, and a name column fitted while
// its list was out of sight stays within the list.

#include "../shell/mainstart_fixture.h"
#include "../../gui/texts_testutil.h"

#include "dialogs/clip/dlgaudiodubbing.h"
#include "dialogs/clip/dlgdblist.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>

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

    // Every text of every shown column of `view` that does not show whole:
    // wider, in the view's font, than the column less the style's margins,
    // or painted otherwise than with room to spare; the column titles too.
    static QStringList cutColumns(QTreeWidget *view)
    {
        QStringList cut;
        const QTreeWidgetItem *titles = view->headerItem();
        for (int column = 1; column < view->columnCount(); ++column) {
            if (view->isColumnHidden(column))
                continue;
            const int width = view->columnWidth(column);
            for (int row = 0; row < view->topLevelItemCount(); ++row) {
                const QModelIndex index = view->model()->index(row, column);
                const QString text = index.data().toString();
                if (text.isEmpty())
                    continue;
                int need = 0, room = 0;
                tavrel::test::texts_detail::itemTextNeed(view, index, width, need, room);
                if (need > room || !tavrel::test::texts_detail::itemWhole(view, index, width))
                    cut << QStringLiteral("%1: \"%2\" needs %3 px, has %4 (column %5 px)")
                               .arg(titles->text(column), QString(text).replace(u'\n', u'|'))
                               .arg(need)
                               .arg(room)
                               .arg(width);
            }
        }
        tavrel::test::texts_detail::header(view->header(), cut);
        return cut;
    }

    void shoot(QWidget *w, const QString &name)
    {
        if (const QString dir = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !dir.isEmpty())
            w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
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

// Thumbnails shown or switched off in the settings, as the window starts
// with them: every column of the clip list shows its texts whole after the
// start, after Refresh and after the filter.
class DbColumnsByThumbnails : public DbColumns, public ::testing::WithParamInterface<bool>
{
};

TEST_P(DbColumnsByThumbnails, EveryColumnShowsWholeAfterStartRefreshAndFilter)
{
    int uuid = 0x10;
    for (const QString &t : kTitles) {
        addClip(t, uuid == 0x10 ? 1 : 0, uuid);
        uuid += 0x20;
    }
    ASSERT_NO_FATAL_FAILURE(scanDatabase());
    const bool thumbnails = GetParam();
    ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/DisplayThumbnails"),
        thumbnails ? QStringLiteral("1") : QStringLiteral("0")));
    ASSERT_NO_FATAL_FAILURE(startOnDatabaseTab());
    QTreeWidget *list = window->lwDb;
    ASSERT_EQ(list->topLevelItemCount(), kTitles.size());
    ASSERT_EQ(list->isColumnHidden(0), !thumbnails);
    ASSERT_EQ(list->headerItem()->text(2), "Format");
    const QString shot
        = thumbnails ? QStringLiteral("dbcolumns_thumbnails") : QStringLiteral("dbcolumns_no_thumbnails");
    shoot(window.get(), shot + QStringLiteral("_start"));
    EXPECT_EQ(cutColumns(list).join(u'\n').toStdString(), "") << "after the start";

    QTest::mouseClick(window->pbRefreshDb, Qt::LeftButton);
    ASSERT_TRUE(tvstart_fixture::waitUntil([this] {
        for (const myCDB *c : window->dbManager->clips())
            if (!c->m_thumbnailLoaded)
                return false;
        return true;
    }));
    QCoreApplication::processEvents();
    ASSERT_EQ(list->topLevelItemCount(), kTitles.size());
    shoot(window.get(), shot + QStringLiteral("_refresh"));
    EXPECT_EQ(cutColumns(list).join(u'\n').toStdString(), "") << "after Refresh";

    QTest::mouseClick(window->pbSort, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(cutColumns(list).join(u'\n').toStdString(), "") << "after the filter";
}

INSTANTIATE_TEST_SUITE_P(Start, DbColumnsByThumbnails, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) {
        return std::string(info.param ? "ThumbnailsShown" : "ThumbnailsOff");
    });

// The clip list dialog as a user reaches it: a clip clicked in the list,
// "Audio dubbing..." chosen in the Database menu, "Add from database..."
// clicked. Every column shows its texts whole, thumbnails shown or off.
TEST_P(DbColumnsByThumbnails, ClipListDialogShowsEveryColumnWhole)
{
    int uuid = 0x10;
    for (const QString &t : kTitles) {
        addClip(t, 0, uuid);
        uuid += 0x20;
    }
    ASSERT_NO_FATAL_FAILURE(scanDatabase());
    const bool thumbnails = GetParam();
    ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/DisplayThumbnails"),
        thumbnails ? QStringLiteral("1") : QStringLiteral("0")));
    ASSERT_NO_FATAL_FAILURE(startOnDatabaseTab());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    QTreeWidget *list = window->lwDb;
    QTreeWidgetItem *row = list->topLevelItem(0);
    const QRect rect = list->visualItemRect(row);
    const int x = list->header()->sectionViewportPosition(1) + list->columnWidth(1) / 2;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
    ASSERT_NE(window->dbManager->current(), nullptr);
    ASSERT_TRUE(window->action_Audio_dubbing->isEnabled());

    // Each modal dialog is answered from a timer once it is up.
    struct Seen
    {
        bool dubbing = false;
        bool list = false;
        bool read = false;
        int rows = 0;
        QString columns;
        bool nameWithin = false;
    } seen;
    const auto whenModal = [](const std::function<bool(QWidget *)> &body) {
        auto *timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, body] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible() && body(modal)) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start(20);
        return timer;
    };
    QPointer<QTimer> listTimer;
    QPointer<QTimer> dubbingTimer = whenModal([&](QWidget *modal) {
        auto *dubbing = qobject_cast<DlgAudioDubbing *>(modal);
        if (!dubbing)
            return false;
        seen.dubbing = true;
        listTimer = whenModal([&](QWidget *inner) {
            auto *dialog = qobject_cast<DlgDbList *>(inner);
            if (!dialog)
                return false;
            seen.list = true;
            seen.read = tvstart_fixture::waitUntil([dialog] {
                for (const myCDB *c : dialog->dbManager->clips())
                    if (!c->m_thumbnailLoaded)
                        return false;
                return true;
            });
            QCoreApplication::processEvents();
            seen.rows = dialog->lvDb->topLevelItemCount();
            seen.nameWithin = dialog->lvDb->columnWidth(1) <= dialog->lvDb->viewport()->width();
            seen.columns = cutColumns(dialog->lvDb).join(u'\n');
            shoot(dialog, thumbnails ? QStringLiteral("dbcolumns_dialog_thumbnails")
                                     : QStringLiteral("dbcolumns_dialog_no_thumbnails"));
            dialog->reject();
            return true;
        });
        QTest::mouseClick(dubbing->pbAddAudioFromDB, Qt::LeftButton);
        dubbing->reject();
        return true;
    });
    QMenuBar *bar = window->menuBar();
    QMenu *menu = window->findChild<QMenu *>(QStringLiteral("menu_Database"));
    ASSERT_NE(menu, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(tvstart_fixture::waitUntil([menu] { return menu->isVisible(); }));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(window->action_Audio_dubbing).center());
    ASSERT_TRUE(tvstart_fixture::waitUntil([&] { return seen.dubbing && (seen.list || !listTimer); }, 20000));
    delete dubbingTimer;
    delete listTimer;
    ASSERT_TRUE(seen.list) << prompts.texts.join(u'\n').toStdString();
    ASSERT_TRUE(seen.read);
    ASSERT_EQ(seen.rows, kTitles.size());
    EXPECT_TRUE(seen.nameWithin);
    EXPECT_EQ(seen.columns.toStdString(), "");
}

} // namespace

} // namespace databasecolumns_test_unit
