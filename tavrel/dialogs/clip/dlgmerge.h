#pragma once

// The 3D merge dialog: two clips of the open database side by side, the
// left and right eye, each with a preview; the user trims them, aligns them
// on a common sync frame, picks the eye whose audio is kept and names the
// merged clip. The window turns the accepted choices into a merge task.

#include "ui_dlgmerge.h"

#include <QDialog>
#include <QString>

class DialogHost;
class myCDB;
class QLineEdit;

class DlgMerge : public QDialog, public Ui::DlgMerge
{
    Q_OBJECT

public:
    explicit DlgMerge(QWidget *parent);
    ~DlgMerge() override;

    myCDB *m_pLeftDb = nullptr;
    myCDB *m_pRightDb = nullptr;
    qint64 m_lLeftIn = 0;
    qint64 m_lRightIn = 0;
    qint64 m_lLeftOut = 0;
    qint64 m_lRightOut = 0;
    qint64 m_lLeftPos = 0;
    qint64 m_lRightPos = 0;
    int m_bDropFrame = 0;
    // The window that opened the dialog (its parent when that is one).
    DialogHost *mainWindow = nullptr;

    void updateStatus();

public slots:
    virtual void myInit();
    virtual void OnTimer();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void on_pbEditDCNC_clicked();
    void on_pbSynch2_clicked();
    void on_pbLocate_clicked();
    void on_pbOk_clicked();
    void on_pbCancel_clicked();
    void on_pbIn_clicked();
    void on_pbOut_clicked();
    void on_pbIn2_clicked();
    void on_pbOut2_clicked();
    void on_pbLocate2_clicked();
    void on_cbUseAudio_clicked();
    void on_cbUseAudio2_clicked();
    void on_slider_sliderReleased();
    void on_slider_sliderPressed();
    void on_slider_valueChanged(int iPos);
    void on_slider2_sliderReleased();
    void on_slider2_sliderPressed();
    void on_slider2_valueChanged(int iPos);
    void on_edName_textChanged(QString qstext);
    void on_edOID_textChanged(QString qsText);
    void on_pbMinusMinus_clicked();
    void on_pbPlusplus_clicked();
    void on_pbMinusMinus2_clicked();
    void on_pbPlusplus2_clicked();
    void on_pbSynch_clicked();
    void on_pbSetSynchPoints_clicked();

private:
    int frameRate() const;
    QString tc(qint64 frames) const;
    qint64 frames(const QString &text) const;
    qint64 leftLast() const;
    qint64 rightLast() const;
    // The merged clip gets the fixed ID "3DMERGED" for these stream types.
    bool leftHasNoId() const;
    void filterName(QLineEdit *field, const QString &text);
    void openPreview(bool right);
};
