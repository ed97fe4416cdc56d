#pragma once

// What a user sees cut in a window: controls narrower or lower than they
// need to show whole.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

namespace tavrel::test {

// Visible buttons, labels, combo boxes, spin boxes and line edits of
// `window` that are smaller than their size hint (buttons) or their minimum
// size hint (the others), as "name WxH < WxH".
inline QStringList cutControls(QWidget *window)
{
    QStringList cut;
    for (QWidget *c : window->findChildren<QWidget *>()) {
        // Qt's own parts (dock title buttons) size themselves.
        if (!c->isVisible() || c->visibleRegion().isEmpty() || c->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const bool button = qobject_cast<QAbstractButton *>(c) != nullptr;
        if (!button && !qobject_cast<QLabel *>(c) && !qobject_cast<QComboBox *>(c)
            && !qobject_cast<QAbstractSpinBox *>(c) && !qobject_cast<QLineEdit *>(c))
            continue;
        // The edit inside a spin box or a combo box is its owner's business.
        if (qobject_cast<QLineEdit *>(c)
            && (qobject_cast<QAbstractSpinBox *>(c->parentWidget()) || qobject_cast<QComboBox *>(c->parentWidget())))
            continue;
        const QSize need = button ? c->sizeHint() : c->minimumSizeHint();
        if (c->width() < need.width() || c->height() < need.height()) {
            cut << QStringLiteral("%1 %2x%3 < %4x%5")
                       .arg(c->objectName())
                       .arg(c->width())
                       .arg(c->height())
                       .arg(need.width())
                       .arg(need.height());
        }
    }
    return cut;
}

} // namespace tavrel::test
