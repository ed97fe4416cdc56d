#pragma once

// The raw command window: a control frame typed as hexadecimal bytes with an
// optional timecode and file name, shown whole with its checksum while it is
// typed, sent to the selected unit, and the unit's answer listed. It knows no
// command: it checks the syntax, the byte count the first byte announces and
// adds the sum. The main window owns the one instance.

#include "ui_dlgsendcommand.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

class DialogHost;

class DlgSendCommand : public QDialog, public Ui::DlgSendCommand
{
    Q_OBJECT

public:
    DlgSendCommand(DialogHost *host, QWidget *parent = nullptr);
    ~DlgSendCommand() override;

    // The longest frame a first byte can announce: command, function and 15
    // data bytes.
    static constexpr int kMaxFrameBytes = 17;

    // The frame of the last rebuild, its checksum last; never longer than
    // kMaxFrameBytes + 1.
    QByteArray commandBytes;
    // Bytes before the checksum; 0 until a rebuild found at least one.
    int commandLength = 0;
    // Empty when the frame is ready, else "Command syntax error",
    // "Timecode syntax error", "Not enough data" or "Bad checksum".
    QString statusText;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_leTC_textChanged(const QString &text);
    void on_leFilename_textChanged(const QString &text);
    void on_leCommand_textChanged(const QString &text);
    void on_buttonBox_accepted();
    void on_pbSend_clicked();
    void on_pbClearTimecode_clicked();
    void on_pbClearFilename_clicked();
    void on_pbClearCommand_clicked();
    void on_leCommand_returnPressed();

private:
    void rebuildCommand();
    void refuse(const QString &text);

    DialogHost *m_host;
};
