// The duplicate dialog: its form, its buttons and its language change.

#include "clipinfo_testutil.h"

#include "dialogs/clip/dlgduplicate.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

namespace duplicate_test_unit {

namespace {

// exec() blocks until the dialog closes, so each click or key press is queued with a zero timer
// beforehand and runs once the dialog's own event loop has started. If nothing closed the dialog,
// the test would hang here.
TEST(Duplicate, OkAcceptsAndCancelRejects)
{
    for (const auto button : { QDialogButtonBox::Ok, QDialogButtonBox::Cancel }) {
        clipinfotest::SlotWarnings warnings;
        DlgDuplicate d;
        d.edDbName->setText("Harbour_Lights_TLR");
        QTimer::singleShot(0, &d, [&] { d.buttonBox->button(button)->click(); });
        const int result = d.exec();
        EXPECT_EQ(result, button == QDialogButtonBox::Ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_TRUE(warnings.found().isEmpty());
    }
    // Escape closes it too.
    DlgDuplicate d;
    QTimer::singleShot(0, &d, [&] { QTest::keyClick(&d, Qt::Key_Escape); });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
}

// A language change must set the fixed texts again but leave alone what the caller has put in: the
// name, the cleared tick and the disabled state.
TEST(Duplicate, FormAndLanguageChange)
{
    DlgDuplicate d;
    EXPECT_EQ(d.objectName(), "DlgDuplicate");
    EXPECT_EQ(d.size(), QSize(276, 109));
    EXPECT_EQ(d.windowTitle(), "Dialog");
    EXPECT_TRUE(d.edDbName->isReadOnly());
    EXPECT_TRUE(d.cbAudio->isChecked());
    EXPECT_TRUE(d.buttonBox->centerButtons());
    // What the split action does with it.
    d.edDbName->setText("Harbour_Lights_TLR");
    d.cbAudio->setChecked(false);
    d.cbAudio->setEnabled(false);
    d.cbAudio->hide();
    // A wrong label text, so that the expectation below can only pass if the event really set it
    // again.
    d.textLabel1->setText("x");
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&d, &change);
    EXPECT_EQ(d.textLabel1->text(), "Database selected :");
    EXPECT_EQ(d.cbAudio->text(), "Do not duplicate audio track(s)");
    EXPECT_EQ(d.edDbName->text(), "Harbour_Lights_TLR");
    EXPECT_FALSE(d.cbAudio->isChecked());
    EXPECT_FALSE(d.cbAudio->isEnabled());
}

TEST(Duplicate, Screenshot)
{
    DlgDuplicate d;
    d.edDbName->setText("Harbour_Lights_TLR");
    clipinfotest::screenshot(&d, "clip_duplicate");
}

} // namespace

} // namespace duplicate_test_unit
