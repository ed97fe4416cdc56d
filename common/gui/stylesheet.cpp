#include "gui/stylesheet.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QPushButton>

namespace
{

// The sheet's minimum button width becomes each button's explicit minimum
// width (Qt marks it "_q_stylesheet_minw"), which layouts honour in place of
// the width the button's text needs: a window narrower than its contents
// then squeezes a button below its text. The sheet's floor stays in the
// button's size hint, below which layouts do not shrink a button; only the
// explicit minimum the sheet set is taken back.
class ButtonWidthFloor : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // After the style has polished the button: its parent hears of a
        // first polish, the button itself of a later one.
        QObject *polished = nullptr;
        if (event->type() == QEvent::ChildPolished)
            polished = static_cast<QChildEvent *>(event)->child();
        else if (event->type() == QEvent::StyleChange)
            polished = watched;
        if (auto *button = qobject_cast<QPushButton *>(polished);
            button && button->property("_q_stylesheet_minw").toBool())
            button->setMinimumWidth(0);
        return false;
    }
};

} // namespace

void initGuiResources()
{
    // The library is static: its resources are only registered when asked.
    Q_INIT_RESOURCE(gui);
}

void applyStyleSheet(const QString &resource)
{
    initGuiResources();
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString sheet = QString::fromUtf8(file.readAll());
    static ButtonWidthFloor *floor = nullptr;
    if (!floor) {
        floor = new ButtonWidthFloor(qApp);
        qApp->installEventFilter(floor);
    }
    qApp->setStyleSheet(sheet);
}
