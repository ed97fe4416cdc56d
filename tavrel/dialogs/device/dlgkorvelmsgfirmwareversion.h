#pragma once

// The message the main window shows instead of the Korvel settings when the
// unit's firmware is too old for them.

#include <QDialog>

class QDialogButtonBox;
class QGridLayout;
class QLabel;

class Ui_DlgKorvelMsgFirmwareVersion
{
public:
    QGridLayout *gridLayout;
    QLabel *label;
    QDialogButtonBox *buttonBox;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

namespace Ui {
class DlgKorvelMsgFirmwareVersion : public Ui_DlgKorvelMsgFirmwareVersion
{
};
} // namespace Ui

class DlgKorvelMsgFirmwareVersion : public QDialog
{
    Q_OBJECT

public:
    explicit DlgKorvelMsgFirmwareVersion(QWidget *parent = nullptr);
    ~DlgKorvelMsgFirmwareVersion() override;
    DlgKorvelMsgFirmwareVersion(const DlgKorvelMsgFirmwareVersion &) = delete;
    DlgKorvelMsgFirmwareVersion &operator=(const DlgKorvelMsgFirmwareVersion &) = delete;

    Ui::DlgKorvelMsgFirmwareVersion *ui;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_buttonBox_accepted();
};
