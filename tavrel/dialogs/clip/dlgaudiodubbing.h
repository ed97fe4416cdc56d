#pragma once

// The audio dubbing dialog: the user composes the new audio of one database
// clip from channels of media files, channels of other clips and silences,
// within the track limit and audio-format rules of the open database type,
// and sees what will be padded or cut. The main window turns an accepted
// composition into an audio dubbing task.

#include "ui_dlgaudiodubbing.h"

#include "media/audiodubbing.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class CEntry;
class DialogHost;
class DlgSetTracks;
class myCDB;
class QTreeWidgetItem;

// The clip list that "Add from database..." runs: it shows the clips of the
// open database with the dubbed one locked, and tells which one was picked.
// The picked clip and its description stay valid while the picker lives.
class DubClipPicker
{
public:
    virtual ~DubClipPicker() = default;
    // Runs the list modally; false when the user cancelled it.
    virtual bool pick(QWidget *parent, myCDB *dubbedClip) = 0;
    virtual myCDB *pickedClip() const = 0;
    virtual CEntry *pickedEntry() const = 0;
    // The device type of the database the list was read from.
    virtual QString databaseType() const = 0;
};

using DubClipPickerFactory = std::function<std::unique_ptr<DubClipPicker>()>;

class DlgAudioDubbing : public QDialog, public Ui::DlgAudioDubbing
{
    Q_OBJECT

public:
    explicit DlgAudioDubbing(QWidget *parent);
    ~DlgAudioDubbing() override;

    // The clip list used by "Add from database..." in every dialog: the clip
    // list dialog over the current database unless one is installed; an
    // empty factory brings that one back.
    static void setClipPickerFactory(DubClipPickerFactory factory);

    void setDatabase(myCDB *clip);
    // Reads a clip description (".dbc") or a media file into the composition.
    bool addAudioSource(const QString &path, const QString &name);
    void updateTrackList(int pair, int side);
    void updateInformation();
    void clearTrackTree();
    // Adds channels of a media file; an empty path asks for one.
    void addAudioFromFile(QString path);

    // Tracks allowed by the database type of the window.
    int trackLimit() const;

    bool changed = false;
    QString durationText;
    int durationFrames = -1;
    myCDB *clip = nullptr;
    CAudioDubbing composition;
    // The window that opened the dialog; set by it right after construction.
    DialogHost *mainWindow = nullptr;
    QTreeWidgetItem *selectedItem = nullptr;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_lvAudioChannels_itemClicked(QTreeWidgetItem *item, int column);
    void on_sbAudioOffset_valueChanged(int value);
    void on_cbAudioOffset_clicked();
    void on_cbAddEndSilence_clicked();
    void on_pbCancel_clicked();
    void on_pbOk_clicked();
    void on_pbMoveDown_clicked();
    void on_pbMoveUp_clicked();
    void on_pbClear_clicked();
    void on_pbDeleteAudio_clicked();
    void on_pbAddAudioSilence_clicked();
    void on_pbAddAudioFromDB_clicked();
    void on_pbAddAudioFromFile_clicked();

private:
    QString databaseType() const;
    // Whole frames per second of the dubbed clip's video standard; 0 when
    // there is no clip or its standard is not known.
    int clipFps() const;
    // Runs the channel choice over `scanned` and adds what was chosen.
    void chooseAndAdd(const CAudioDubbing &scanned, int limit, bool fromDatabase);
    void moveSelected(bool down);
};
