#pragma once

// The executor's drop box: a small window, kept on top, onto which files are
// dragged to hand them to TavrelTransfer. Closing it only hides it.

#include "ui_dropzone.h"

#include <QWidget>

// Registers the shell's pictures (the library is static, so nothing else
// pulls its resources in).
void initShellResources();

class DropZone : public QWidget, public Ui::DropZone
{
    Q_OBJECT

public:
    explicit DropZone(QWidget *parent = nullptr);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
};
