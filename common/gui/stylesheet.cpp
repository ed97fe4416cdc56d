#include "gui/stylesheet.h"

#include <QApplication>
#include <QFile>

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
    qApp->setStyleSheet(sheet);
}
