// The form's retranslation: clears and refills the combo boxes that carry
// items in the form before the generated texts are set again.

#include "form.h"

#include "mainwindow.h"

namespace form_cpp {

struct FormCombo {
    QComboBox *Ui::MainWindow::*box;
    int items;
};

// Every combo box of the form with its number of form items; the generated
// code renames items by position, so the count must match the form.
const FormCombo kFormCombos[] = {
    {&Ui::MainWindow::cbFormat, 1},
    {&Ui::MainWindow::cb10bits, 2},
    {&Ui::MainWindow::cbEncode, 3},
    {&Ui::MainWindow::cbGop, 2},
    {&Ui::MainWindow::cbChroma, 2},
    {&Ui::MainWindow::cbMXFpackaging, 2},
    {&Ui::MainWindow::cbDefaultMxfCategory, 2},
    {&Ui::MainWindow::cb3DMode, 2},
    {&Ui::MainWindow::cb3DaudioSel, 2},
    {&Ui::MainWindow::cbScaling, 1},
    {&Ui::MainWindow::cbForceResolutionMode, 5},
    {&Ui::MainWindow::cbFrameType, 2},
    {&Ui::MainWindow::cbPosition, 3},
};

} // namespace form_cpp

void retranslateForm(Ui::MainWindow &form, QMainWindow *window)
{
    for (const form_cpp::FormCombo &c : form_cpp::kFormCombos) {
        QComboBox *box = form.*c.box;
        const bool blocked = box->blockSignals(true);
        box->clear();
        for (int i = 0; i < c.items; ++i)
            box->addItem(QString());
        box->blockSignals(blocked);
    }
    form.Ui::MainWindow::retranslateUi(window);
}

void MainWindow::retranslateUi(QMainWindow *window)
{
    retranslateForm(*this, window);
}
