// The form's retranslation: clears and refills the combo boxes that carry
// items in the form before the generated texts are set again.

#include "form.h"

#include "mainwindow.h"

#include <QDockWidget>
#include <QProxyStyle>
#include <QStyleOptionDockWidget>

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

// Draws a dock's title with its doubled '&' shown single.
class DockTitleStyle : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        if (element == CE_DockWidgetTitle) {
            if (const auto *dock = qstyleoption_cast<const QStyleOptionDockWidget *>(option)) {
                QStyleOptionDockWidget shown(*dock);
                shown.title.replace(QLatin1String("&&"), QLatin1String("&"));
                QProxyStyle::drawControl(element, &shown, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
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
    escapeDockTitles();
}

void MainWindow::escapeDockTitles()
{
    // Docks sharing an area show their titles on tabs, which take a single
    // '&' for a shortcut mark; the dock's own title bar does not, so it draws
    // the doubled '&' single again.
    const QString styleName = QStringLiteral("dockTitleStyle");
    QStyle *titleStyle = findChild<QStyle *>(styleName, Qt::FindDirectChildrenOnly);
    for (QDockWidget *dock : findChildren<QDockWidget *>()) {
        QString title = dock->windowTitle();
        if (!title.contains(QLatin1Char('&')) || title.contains(QLatin1String("&&")))
            continue;
        dock->setWindowTitle(title.replace(QLatin1Char('&'), QLatin1String("&&")));
        if (!titleStyle) {
            titleStyle = new form_cpp::DockTitleStyle;
            titleStyle->setObjectName(styleName);
            // Outlives the docks, which were made before it.
            titleStyle->setParent(this);
        }
        if (dock->property("titleStyle").toBool())
            continue;
        dock->setProperty("titleStyle", true);
        dock->setStyle(titleStyle);
    }
}
