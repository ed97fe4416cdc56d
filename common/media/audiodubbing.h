#pragma once

// Audio-dubbing composition: the ordered tracks that replace a clip's
// sound, held in rows of two slots, and its task-file block.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <functional>

class QDomElement;
class QTreeWidgetItem;

enum AudioDubTrackType {
    AUDIO_DUB_SILENCE = -1,
    AUDIO_DUB_EMPTY = 0,
    AUDIO_DUB_AUDIO = 1,
    AUDIO_DUB_AC3 = 2,
    AUDIO_DUB_DOLBY_E = 13,
};

constexpr int kAudioDubNoStream = 300;

struct AudioDubTrack {
    bool used = false;
    int type = AUDIO_DUB_EMPTY;
    QString file;
    QString name;
    QString durationText;
    int durationFrames = 0;       // -1 when not known
    int stream = kAudioDubNoStream;
    QString fileId;               // shared by the tracks of one source and call
    int trackPos = 0;             // channel in the stream, or track in the clip
    QTreeWidgetItem *treeItem = nullptr; // the dialog's item; not owned
};

struct AudioDubTrackPair {
    AudioDubTrack track[2];
    QTreeWidgetItem *treeItem = nullptr; // not owned
};

// What the composition reads of a clip description (content.dbc).
struct AudioDubClipInfo {
    QString mediaName;     // first text of the media description
    int standard = 0;      // video standard index
    qint64 videoFrames = 0;
    int streamType = 0;
    bool dropFrame = false;
    QString audioFile;     // audio file name in the clip folder
    int tracks = 0;
    int audioType = AUDIO_DUB_AUDIO;
    qint64 audioFrames = 0;
};

struct KrvMedia;
// What a clip's media description gives the composition.
AudioDubClipInfo dubClipInfo(const KrvMedia &m);

// Reads a clip description; false when it cannot be read.
using AudioDubClipReader = std::function<bool(const QString &dbcPath, AudioDubClipInfo *info)>;

class CAudioDubbing {
public:
    CAudioDubbing();
    virtual ~CAudioDubbing();

    void clear();
    static void initTrack(AudioDubTrack &track);
    void initTrackPair(int row);
    void clearTrack(int row, int side);
    void clearPair(int row);

    int trackCount() const;
    bool hasAc3Track() const;
    bool hasDolbyETrack() const;
    bool findFirstNonAc3Track(int &row, int &side) const;
    void findTreeItem(const QTreeWidgetItem *item, int &row, int &side) const;
    int nextFreeSlot(int &row, int &side) const;

    void addTrack(const AudioDubTrack &track);
    void addSilenceTrack(int row = -1, int side = -1);
    bool addTracksFromFile(const QString &path);
    bool addTracksFromClip(const QString &path, const QString &name);
    // Names the composition after the clip and takes its video length, as
    // addTracksFromClip does, without adding tracks.
    void takeClipVideo(const AudioDubClipInfo &clip, const QString &name);

    bool moveTrackUp(int &row, int &side);
    bool moveTrackDown(int &row, int &side);
    void removeTrack(int row, int side);
    void removePair(int row);
    bool removeNonAc3Tracks();

    // The task file's AUDIO_DUB block (Latin-1, CR LF lines); empty without rows.
    QByteArray taskXml() const;
    // Rebuilds the composition from an AUDIO_DUB element.
    void readTaskXml(const QDomElement &audioDub);

    // The clip description reader used for ".dbc" and ".aif" paths; by
    // default the clip database's own reader. Null restores the default.
    static void setClipReader(AudioDubClipReader reader);

    QVector<AudioDubTrackPair> pairs;
    QString defaultDurationText;
    QString sourceName;
    int defaultDurationFrames = 0;
    QString lastError;
    int addEndSilence = 0;
    int audioOffset = 0;

private:
    AudioDubTrack *slot(int row, int side);
    bool addClipAudio(const QString &audioPath, const AudioDubClipInfo &clip);
    bool addFileStreams(const QString &path);
};

// False only when the file's first audio stream is Windows Media Audio
// Professional or Lossless.
bool isNotWmaProFile(const QString &path);
