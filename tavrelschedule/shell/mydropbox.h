#pragma once

// The drop target of the executor's drop box: a picture that tells whether
// TavrelTransfer takes files right now, and a signal with what was dropped.

#include <QLabel>
#include <QMimeData>


class myDropBox : public QLabel
{
    Q_OBJECT

public:
    explicit myDropBox(QWidget *parent = nullptr);

    // False while TavrelTransfer holds the drop lock (or the lock file is
    // there and cannot be opened).
    static bool isDropAllowed();

    // Resource path of the picture shown now.
    QString picture() const { return m_picture; }

signals:
    void changed(const QMimeData *mimeData = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Font, palette and language changes are not passed on to the label.
    void changeEvent(QEvent *event) override;

private:
    void showPicture(const QString &resource);

    QString m_picture;
};
