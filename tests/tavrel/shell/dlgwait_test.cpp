// The wait box: its texts, and the form's texts after a language change.

#include "dialogs/dlgwait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <gtest/gtest.h>

namespace dlgwait_test_unit {

namespace
{

TEST(DlgWait, TitleTextAndLanguageChange)
{
    DlgWait box;
    EXPECT_EQ(box.objectName(), "DlgWait");
    EXPECT_EQ(box.size(), QSize(215, 51));
    EXPECT_EQ(box.windowTitle(), "Tavrel");
    auto *label = box.findChild<QLabel *>(QStringLiteral("label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Please wait...");
    label->setText(QStringLiteral("x"));
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&box, &change);
    EXPECT_EQ(box.windowTitle(), "Dialog");
    EXPECT_EQ(label->text(), "Please wait...");
}

} // namespace

} // namespace dlgwait_test_unit
