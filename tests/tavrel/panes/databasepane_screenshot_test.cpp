// The database page with a filled clip list and the filter box on (picture
// saved when TAVREL_SCREENSHOT_DIR is set).

#include "dbA_fixture.h"

#include <QApplication>

namespace databasepane_screenshot_test_unit {

using namespace dbA_test;

namespace
{

TEST_F(DbPane, DatabasePageShot)
{
    addClip(QStringLiteral("Evening news"), "JPEG 2000", 0x10, QStringLiteral("NEWS0001"));
    addClip(QStringLiteral("Station promo"), "JPEG 2000", 0x30, QStringLiteral("PROMO002"));
    addClip(QStringLiteral("Feature film"), "JPEG 2000", 0x50, QStringLiteral("FILM0003"));
    openDatabase(QStringLiteral("Z4_HD"));
    window->resize(1280, 860);
    window->show();
    // Looks for the page that contains the list instead of relying on a fixed tab number.
    for (int i = 0; i < window->tabWidget->count(); ++i)
        if (window->tabWidget->widget(i)->isAncestorOf(window->lwDb))
            window->tabWidget->setCurrentIndex(i);
    window->cboxPriority->click();
    // The three clips all pass a lower bound of 50, so the picture shows the filter switched on
    // with a full list.
    window->cbPriority->setCurrentText(QStringLiteral("50"));
    window->pbSort->click();
    QApplication::processEvents();
    int shown = 0;
    // Each visible row adds 1; a clip without a row adds 0.
    for (myCDB *c : window->dbManager->clips())
        shown += c->m_treeItem && !c->m_treeItem->isHidden();
    EXPECT_EQ(shown, 3);
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    // Without the variable nothing is written and the test ends with the row count.
    if (!folder.isEmpty()) {
        EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/database_pane.png")));
    }
}

} // namespace

} // namespace databasepane_screenshot_test_unit
