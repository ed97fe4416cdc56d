#pragma once

// The audio channel choice: lists the channels of one scanned source, lets
// the user tick those that go into an audio dubbing composition, and keeps
// its OK button off while more channels are ticked than there is room for.

#include "ui_dlgsettracks.h"

#include "media/audiodubbing.h"

#include <QDialog>
#include <QVector>

class QTreeWidgetItem;

// Registers the pictures of the dubbing dialogs (kept in this library).
void loadDubbingPictures();

class DlgSetTracks : public QDialog, public Ui::DlgSetTracks
{
    Q_OBJECT

public:
    explicit DlgSetTracks(QWidget *parent);
    ~DlgSetTracks() override;

    // How many channels may be ticked; set by the caller before myInit.
    int trackLimit = 0;
    // The channels of the source; the used flags come back as the choice.
    CAudioDubbing audioDubbing;

public slots:
    virtual void myInit();

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_buttonBox_rejected();
    void on_buttonBox_accepted();
    void on_lvAudioChannels_itemClicked(QTreeWidgetItem *item, int column);
    // A tick by keyboard changes the row without a click.
    void on_lvAudioChannels_itemChanged(QTreeWidgetItem *item, int column);

private:
    void setRowTexts(QTreeWidgetItem *row, int slot);

    // Row of each listed slot, by slot number; sized by the source.
    QVector<QTreeWidgetItem *> channelItems;
};
