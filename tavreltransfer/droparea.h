#pragma once

// The drop target of TavrelTransfer's drop dock: a picture label that takes
// any drag and hands dropped URLs to the window.

#include <QLabel>

class QMimeData;

class DropArea : public QLabel
{
    Q_OBJECT

public:
    explicit DropArea(QWidget *parent = nullptr);
    ~DropArea() override;

signals:
    void changed(const QMimeData *mimeData);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

// Registers the program's pictures (the form's icons and the source list's
// kind icons). Safe to call more than once.
void initTransferResources();
