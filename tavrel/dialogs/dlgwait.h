#pragma once

// A one-line "Please wait..." box under the program's title and icon.

#include <QDialog>

namespace Ui
{
class DlgWait;
}

class DlgWait : public QDialog
{
    Q_OBJECT

public:
    explicit DlgWait(QWidget *parent = nullptr);
    ~DlgWait() override;

    DlgWait(const DlgWait &) = delete;
    DlgWait &operator=(const DlgWait &) = delete;

protected:
    void changeEvent(QEvent *e) override;

private:
    Ui::DlgWait *ui;
};
