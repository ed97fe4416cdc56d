#include "gui/windowsize.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

void refreshLayoutSizes(QWidget *window)
{
    if (!window)
        return;
    // Polished first: a widget that the style (sheet) polishes while its
    // size is asked changes that size under the layout asking.
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    window->ensurePolished();
    for (QWidget *w : widgets)
        w->ensurePolished();
    // Each widget's entry in its parent's layout, then every layout, nested
    // ones included: a layout asks its nested layouts, which keep their own.
    for (QWidget *w : widgets)
        w->updateGeometry();
    for (QLayout *l : window->findChildren<QLayout *>())
        l->invalidate();
}

QSize firstStartSize(QWidget *window, const QList<QWidget *> &alsoShown)
{
    if (!window)
        return QSize();
    QList<QWidget *> shown;
    for (QWidget *w : alsoShown)
        if (w && w->isHidden()) {
            w->setVisible(true);
            shown << w;
        }
    refreshLayoutSizes(window);
    const QSize least = window->minimumSizeHint();
    QSize wanted = window->sizeHint().expandedTo(least);
    for (QWidget *w : shown)
        w->setVisible(false);
    refreshLayoutSizes(window);
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen)
        wanted = wanted.boundedTo(screen->availableGeometry().size()).expandedTo(least);
    return wanted;
}
