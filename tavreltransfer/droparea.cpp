#include "droparea.h"

#include "sources/jobmodel.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

void initTransferResources()
{
    // The library is static: without a reference its pictures are never
    // linked in. The form loads its icons while it is built, so they must
    // be there before any window exists.
    Q_INIT_RESOURCE(tavreltransfer);
    initJobModelResources(); // the form's warning sign
}

namespace droparea_cpp {
const bool resourcesReady = (initTransferResources(), true);
}

DropArea::DropArea(QWidget *parent)
    : QLabel(parent)
{
    setAcceptDrops(true);
    setAutoFillBackground(true);
}

DropArea::~DropArea() = default;

void DropArea::dragEnterEvent(QDragEnterEvent *event)
{
    event->acceptProposedAction();
}

void DropArea::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void DropArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void DropArea::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data || !data->hasUrls())
        return;
    event->acceptProposedAction();
    emit changed(data);
}
