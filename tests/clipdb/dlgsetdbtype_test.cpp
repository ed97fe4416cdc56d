/*
 * Drives the real dialog through its constructor texts, a mouse click on Ok and a language change,
 * then shows it once more to check its size. Each test builds its own dialog, so no state passes
 * between them. The click and size checks first wait until the window is exposed.
 */
#include "clipdb/dlgsetdbtype.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace dlgsetdbtype_test_unit {

namespace
{

TEST(DbTypeDialog, OffersOneTypeAndOkAccepts)
{
    dlgsetdbtype d;
    EXPECT_EQ(d.objectName(), "dlgsetdbtype");
    EXPECT_EQ(d.windowTitle(), "Tavrel");
    ASSERT_EQ(d.cbType->count(), 1);
    EXPECT_EQ(d.dbType(), "DCP/PLX");
    EXPECT_EQ(d.textLabel4_2_2->text(), "Database for device type :");
    EXPECT_NE(d.findChild<QGridLayout *>("gridLayout_2"), nullptr);
    EXPECT_NE(d.findChild<QGridLayout *>("gridLayout"), nullptr);
    EXPECT_EQ(d.buttonBox->standardButtons(), QDialogButtonBox::Ok);
    EXPECT_TRUE(d.buttonBox->centerButtons());

    // The slot connected by its name fires on a real click.
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTest::mouseClick(d.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.dbType(), "DCP/PLX");
}

TEST(DbTypeDialog, LanguageChangeRestoresTheFormTexts)
{
    dlgsetdbtype d;
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers at once, so the checks can follow directly. The event replaces the
    // constructor's title and single entry with the form's own title and two entries.
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.windowTitle(), "Dialog");
    ASSERT_EQ(d.cbType->count(), 2);
    EXPECT_EQ(d.cbType->itemText(0), "Korvel");
    EXPECT_EQ(d.cbType->itemText(1), "PLX");
}

TEST(DbTypeDialog, Picture)
{
    // Under a real display (xvfb-run) the form is saved for a look.
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    dlgsetdbtype d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.size(), QSize(279, 83));
    // The size is checked on each run; without the folder variable no picture is written.
    if (!folder.isEmpty()) {
        EXPECT_TRUE(d.grab().save(QString::fromLocal8Bit(folder) + "/dlgsetdbtype.png"));
    }
}

} // namespace

} // namespace dlgsetdbtype_test_unit
