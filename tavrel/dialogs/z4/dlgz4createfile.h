#pragma once

// The new recording file dialog of a Z4 unit: the recording format of page 8
// (with the bit rates the unit offers per video standard) and the clip ID of
// the file the main window then creates. The caller fills `pageRecord`, calls
// showPage, runs the dialog, and reads `pageRecord` (after readPage) and
// `leOID` back. It never talks to the unit itself.

#include "ui_dlgz4createfile.h"

#include <QDialog>

class DlgZ4CreateFile : public QDialog, public Ui::DlgZ4CreateFile
{
    Q_OBJECT

public:
    explicit DlgZ4CreateFile(QWidget *parent = nullptr);
    ~DlgZ4CreateFile() override;

    DlgZ4CreateFile(const DlgZ4CreateFile &) = delete;
    DlgZ4CreateFile &operator=(const DlgZ4CreateFile &) = delete;

    // Bytes 1, 2, 3, 4, 6, 11 and 12 of `pageRecord` into the lists, and back.
    void showPage();
    void readPage();
    // Ok only with a clip ID.
    void updateApplyButton();

    // Page 8 as the unit gave it: byte 0 the page number, bytes 1-12 the
    // settings; the bytes the dialog does not show pass through.
    quint8 pageRecord[15] = {};

protected:
    void changeEvent(QEvent *e) override;

private slots:
    void on_leOID_textChanged(const QString &text);
    void on_teDuration_timeChanged(const QTime &time);
    void on_item_8_1_activated(int index);
    void on_item_8_11_activated(int index);
    void on_item_8_10_activated(int index);
    void on_item_8_5_activated(int index);
    void on_item_8_2_activated(int index);
    void on_item_8_0_activated(int index);
    void on_item_8_3_activated(int index);
    void on_pbCancel_clicked();
    void on_pbApply_clicked();

private:
    void selectUndefined(QComboBox *combo);
    void select(QComboBox *combo, int index);
    void buildLists();
    // The bit rates of PAL and NTSC, or those of every other standard.
    void fillBitRates(bool standardDefinition);

    bool m_filtering = false;
};
