#pragma once

// The clip properties dialog: shows what the database knows of one clip and
// lets the user change its title, ID, feature title, category, sort order,
// thumbnail and the timecode of its first frame. The caller saves what it
// reads back; the dialog itself only writes a new thumbnail file.

#include "ui_dlgdbinfos.h"

#include "clipdb/cdb.h"

#include <QDialog>
#include <QImage>
#include <QString>

class CDbManager;
class QLineEdit;

class DlgDbInfos : public QDialog, public Ui::DlgDbInfos
{
    Q_OBJECT

public:
    explicit DlgDbInfos(QWidget *parent = nullptr);
    ~DlgDbInfos() override;

    // The open database whose type and lists the fill step reads (not owned).
    void setClipDatabase(const CDbManager *database) { m_database = database; }
    // A copy of the clip's entry and its feature title and category; called
    // before every fill.
    void setEntry(const CEntry &clipEntry, const QString &clipFeatureTitle, const QString &clipCategory);
    // Fills every widget from `entry` and the database.
    void myInit();

    // Read back after an accepted run: TITLE, OID, OFFSET and DROP of the
    // entry, the category and feature title boxes, the sort order and
    // whether a new thumbnail file was written.
    CEntry entry;
    bool thumbnailChanged = false;
    QString offsetAtOpen;
    QString offsetToApply;
    QString featureTitle;
    QString category;
    qint64 currentFrame = 0;
    int dropFrame = 0;
    QString extractFolder;
    // Separator before the frames in the offset field, shared by every
    // properties dialog.
    static QChar frameSeparator;

    // Whole frames per second of the clip's video standard.
    int timecodeBase() const;
    // The video stream the preview was asked to show.
    int videoStream() const { return m_videoStream; }

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void on_edTitle_textChanged(const QString &text);
    void on_edOID_textChanged(const QString &text);
    void on_cbCategory_currentTextChanged(const QString &text);
    void on_cbFeatureTitle_currentTextChanged(const QString &text);
    void on_pbEditDCNC_clicked();
    void on_pbOpen_clicked();
    void on_pbOk_clicked();
    void on_pbCancel_clicked();

    void on_tabWidget3_currentChanged(int index);
    void on_slider_valueChanged(int value);
    void on_pbPrevframe_clicked();
    void on_pbNextFrame_clicked();
    void on_pbLocate_clicked();
    void on_leTC_returnPressed();
    void on_pbOffsetBeginingFile_clicked();
    void on_pbOffsetCurrentLocation_clicked();
    void on_pbUpdateThumbnail_clicked();
    void on_pbPixmapFromFile_clicked();
    void on_pbExtractFrame_clicked();
    void on_cbStream_activated(int index);

private:
    QString databaseType() const;
    QString timecode(qint64 frame) const;
    int frames(const QString &timecode) const;
    void cleanNameField(QLineEdit *field, const QString &text);
    void fillTimecodeTab();
    void showThumbnailFile();
    // Writes the clip's thumbnail file from a picture; false when it could
    // not be written.
    bool replaceThumbnail(const QImage &picture);
    void applyOwnLabels();

    const CDbManager *m_database = nullptr;
    bool m_intraOnly = true;
    qint64 m_lastFrame = 0;
    bool m_showingStill = false;
    QImage m_still;
    int m_videoStream = 0;
    // Labels the fill step changed from the form's text (empty: the form's).
    QString m_idLabel;
    QString m_bitrateLabel;
};
