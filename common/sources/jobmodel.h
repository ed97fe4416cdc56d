#pragma once

// The job model: one job to import, transfer or export (`CMySource`), its
// inputs (`CMyInputSource`) with their streams, trims, picture numbering and
// clip records, and the transfer settings. Tasks rebuild a job from their
// task file; the windows build one from what the user picked.

#include "clipdb/cdb.h"
#include "devices/deviceclip.h"
#include "media/audiodubbing.h"
#include "picture/imagelib.h"
#include "settings/profile.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class QDomElement;
class QTreeWidgetItem;
struct AVCodecParameters;

struct SourceStream {
    QString type;                 // "Video" or "Audio"
    QString desc;
    bool selected = false;
    bool supported = false;
    bool vc1AdvancedProfile = false;
    bool h264Chroma420 = false;
    int videoCodecId = 0;         // FFmpeg's AVCodecID; files hold the stored numbering
    int audioChannels = 0;
    int index = 0;
    int frameSpecificFormat = 0;
    qint64 remoteQuickTimeFrameCount = -1;
    int reserved = 0;
    QTreeWidgetItem *listItem = nullptr; // its row in a source list, not owned
};

struct PictureSequence {
    QString firstPictureFileName;
    QString lastPictureFileName;
    qint64 firstPicturePosDigit = 0;
    qint64 firstPictureNumber = 0;
    qint64 lastPictureNumber = 0;
    qint64 pictureNbDigit = 0;
    qint64 pictureCount = 0;
};

struct DcpAsset {
    QString type;
    QString id;
    QString path;
    qint64 duration = 0;
    bool packingList = false;
    bool encrypted = false;
};

struct DcpReel {
    QList<DcpAsset> assets;
};

struct DcpInfo {
    int smpte = 0;
    QList<DcpAsset> assets;
    QList<DcpReel> reels;
    QString title;
    QString kind;
};

struct SourceTrim {
    qint64 trimIn = -1;
    qint64 trimOut = -1;
    QString strIn = QStringLiteral("00:00:00:00");
    QString strOut = QStringLiteral("00:00:00:00");
};

class CMyInputSource
{
public:
    CMyInputSource(const QString &path, bool dcpEncrypted, const QString &dcpKind);
    CMyInputSource(const CMyInputSource &other);
    // Copies every field; the copy never shares the picture-library picture.
    CMyInputSource &operator=(const CMyInputSource &other);
    virtual ~CMyInputSource();

    // The task file's SOURCE element, lines ended by '\n'.
    QString sourceXml() const;
    // Fills a new input from a SOURCE element. False when a database clip
    // folder named there could not be reloaded; the input is filled anyway.
    bool readSourceXml(const QDomElement &source);

    void pixelAspectRatio(int &num, int &den) const;

    // Only one audio codec is imported from an input: later selected audio
    // streams of another codec than the first selected one are deselected.
    // True when nothing was deselected; `warning` tells of mixed codecs.
    bool checkAudioStreams(QString &warning);
    void selectAllAudioStreams();
    bool unselectAudioStreams();
    bool hasSelectedAudio() const;
    void unselectVideoStreams();
    bool hasVideoStream() const;
    SourceStream *findStream(int index);
    int streamSelectedByIndex(int index) const;
    void forceFrameRate(const QString &rate);
    // Draws the check-state icon into the thumbnail's bottom-left corner.
    void setCheckState(int state);

    // Recognises the kind of `file` (remote clip, clip description file,
    // picture, folder, file) and fills the location fields. False with an
    // "Error: " text in `error` when it cannot be read.
    bool parseLocation(const myCDB *clipRecord, QString &title, QString &clipId, QString &error);
    // Finds the picture numbering of a picture folder; maxCount -1 for no limit.
    bool scanPictureFolder(QString firstFile, QString lastFile, QString &error, qint64 maxCount);
    // The frame rate this input is imported at under `profile`.
    void importFrameRate(const CProfile &profile, int &num, int &den) const;

    // Package readers: each reads the XML file named by `file` into `dcp`
    // and sets `type` ("ASSETMAP", "PKL", "CPL"). False with an "Error : "
    // text when the file cannot be read or has the wrong root. The asset
    // map reader also refuses a path that is absolute or contains "..".
    bool readAssetMap(QString &error);
    bool readPackingList(QString &error);
    bool readCompositionPlaylist(QString &error);

    // Rich text describing this input. `compact` is the task list's short
    // form; `withoutOptions` leaves out scaling, cropping and padding.
    // Recomputes the trim texts from the trim frames as a side effect.
    QString toHtml(bool compact, bool withoutOptions);

    // Describes the input: rebuilds its streams, fills its clip's media
    // description, sets interlace, frame rate, picture size and thumbnails.
    // `path` is the location to open for a local input; for a clip named by
    // its description file it becomes the clip's video essence. False with
    // one "Error: " text in `errorText`; the streams listed so far stay.
    bool probe(QString &path, bool noThumbnail, const QString &destinationType, QString &errorText,
        const QString &destinationCodec);
    // Full path of picture `index` (from 0) of a picture folder.
    QString pictureFileName(qint64 index) const;

    bool z4PostProcess = false;
    QString file;
    QString baseFile;
    QString location = QStringLiteral("Unknown");
    QString type = QStringLiteral("File");
    QString created = QStringLiteral("Unknown");
    qint64 size = 0;
    QString lastModified = QStringLiteral("Unknown");
    QString remoteKrvFile;
    QString remoteIp = QStringLiteral("Unknown");
    bool z4qDevice = false;
    PictureSequence pictureSequence;
    DcpInfo dcp;
    SourceTrim trim;
    bool alpha = false;
    int scaleWidth = -1;
    int scaleHeight = -1;
    int cropLeft = 0;
    int cropTop = 0;
    int cropRight = 0;
    int cropBottom = 0;
    int padLeft = 0;
    int padTop = 0;
    int padRight = 0;
    int padBottom = 0;
    QVector<SourceStream> streams;
    // The pictures a file's container says its video stream holds (its
    // sample table, or its time stamps at both ends); -1 when it says
    // neither. Only the probe sets it; task files do not keep it.
    qint64 containerPictures = -1;
    int interlaced = 0;
    myCDB clip;
    QString frameRateText;
    QImage thumbnail;
    QImage picture;
    ImageLibPicture thumbnailPicture; // owned, never shared by a copy
    int checkState = 0;
    // Why the input could not be read (its location or its probe); empty
    // once it was read.
    QString readError;
    DeviceClip deviceClip;
    bool dcinemaCompatible = false;
    int qtFrameRateNum = 0;
    int qtFrameRateDen = 1;
    QString qtFrameRateText;
    QString probeFrameRateText;
    QString qtRawFrameRateText;
    bool frameRateConflict = false;
    QTreeWidgetItem *listItem = nullptr; // not owned
    bool dcpEncrypted = false;
    QString dcpKind;
};

struct TransferSettings {
    bool scheduled = false;
    int z4WriteMode = 0;
    DeviceClip z4AppendClip;
    bool z4OffsetSet = false;
    QString z4Offset = QStringLiteral("00:00:00:00");
    QDateTime schedule;
    QStringList destinations;
};

class CMySource
{
public:
    CMySource(const QString &path, const CProfile *profile, int listIndex, const QString &dbType,
        const myCDB *clip, const QString &taskType, const QString &mode);
    virtual ~CMySource();

    CMySource(const CMySource &) = delete;
    CMySource &operator=(const CMySource &) = delete;

    // Adds the first input from a location; false (and nothing added) when
    // the location cannot be parsed, `errorText` telling why.
    bool addFile(const QString &path, const myCDB *clip);
    // Takes ownership; sets the input's frame-rate text from its clip.
    void addInput(CMyInputSource *input);
    CMyInputSource *input(int i) const;
    int inputCount() const { return int(inputs.size()); }
    void removeInput(int i);
    void clearInputs();

    void set3D(bool on);
    bool is3D() const;
    void swapEyes();

    // Cuts or pads `id` to eight characters and stores it.
    void setClipId(QString &id);
    QString clipId() const;
    void setProfile(const CProfile &newProfile);
    void setMediaInfos(int width, int height, int rateNum, int rateDen, int videoStandard, int parNum,
        int parDen);
    void destinationMediaInfo(KrvMedia &out) const;
    void setSchedule(bool enabled, const QDateTime *when, const QStringList *addresses);
    void setZ4Offset(bool set, const QString &offset);
    void setZ4AppendToClip(const QString &clipName);
    bool destinationsEmpty() const { return transfer.destinations.isEmpty(); }

    // Checks the whole job against its destination database type and profile
    // (a copy of `givenProfile` replaces the job's own when given): writes the
    // destination format and each input's scale, crop and pad into the job,
    // rebuilds checkLog (HTML) and leaves the last message in errorText.
    // Every rule runs; the result is checkPassed.
    bool check(const CProfile *givenProfile = nullptr);
    // Probes input `index` (`path` empty: the input's own file), then checks
    // the job. False when probing fails, else checkPassed.
    bool analyse(const QString &path, bool noThumbnail, int index);
    // Sets input `index` up again as a picture sequence (input 1 holds at most
    // as many pictures as input 0) and, with `reanalyse`, analyses it again.
    bool refreshInput(const QString &firstPicture, const QString &lastPicture, bool reanalyse, int index);
    // The stereoscopic part of the check: under a 3D profile a lone left eye
    // gets its right eye found and set up, and the two eyes must fit together.
    // False with the reason in errorText.
    bool check3D();

    // Writes the job's task files into `taskFolder`: one per transfer
    // address in the sending modes, else one. Runs the job check first (a
    // failed check stops it unless `specialLog` is given) and pairs a lone
    // alpha picture or high-rate Z4_HD input. All or nothing: false with an
    // "Error: " text leaves no file of this call behind. `taskFilePath`
    // receives the path of the file being written, finally the last one.
    bool writeTaskFile(const QString &taskFolder, QString &taskFilePath, const QString &specialLog,
        const QString &dropinFolder, const QString &taskPriority, const QString &destFolder, bool noExtraFiles,
        bool createdByPlugin, bool destIsDatabase);

    // Accessors by input index; the index must be valid.
    QString fileName(int i) const { return inputs[i]->file; }
    QString baseFileName(int i) const { return inputs[i]->baseFile; }
    QString location(int i) const { return inputs[i]->location; }
    QString sourceType(int i) const { return inputs[i]->type; }
    QString created(int i) const { return inputs[i]->created; }
    QString lastModified(int i) const { return inputs[i]->lastModified; }
    QString remoteIp(int i) const { return inputs[i]->remoteIp; }
    bool isChecked(int i) const { return inputs[i]->checkState != 0; }
    bool hasWarning(int i) const { return inputs[i]->checkState == -1; }
    PictureSequence &pictureSequence(int i) { return inputs[i]->pictureSequence; }
    SourceTrim &trim(int i) { return inputs[i]->trim; }
    qint64 trimIn(int i) const { return inputs[i]->trim.trimIn; }
    qint64 trimOut(int i) const { return inputs[i]->trim.trimOut; }
    void setTrimIn(qint64 value, int i) { inputs[i]->trim.trimIn = value; }
    void setTrimOut(qint64 value, int i) { inputs[i]->trim.trimOut = value; }
    int *scale(int i) { return &inputs[i]->scaleWidth; }
    int *crop(int i) { return &inputs[i]->cropLeft; }
    int *pad(int i) { return &inputs[i]->padLeft; }
    DeviceClip &deviceClip(int i) { return inputs[i]->deviceClip; }
    KrvMedia &mediaInfo(int i) { return inputs[i]->clip.m_entry.m_media; }
    int videoWidth(int i) const { return inputs[i]->clip.m_entry.m_media.video_width; }
    int videoHeight(int i) const { return inputs[i]->clip.m_entry.m_media.video_height; }
    void pixelAspectRatio(int i, int &num, int &den) const { inputs[i]->pixelAspectRatio(num, den); }
    QImage &thumbnail(int i) { return inputs[i]->thumbnail; }
    QImage &picture(int i) { return inputs[i]->picture; }
    Magick::Image *thumbnailPicture(int i) const { return inputs[i]->thumbnailPicture.get(); }
    int streamCount(int i) const { return int(inputs[i]->streams.size()); }
    SourceStream &stream(int s, int i) { return inputs[i]->streams[s]; }
    bool isStreamSelected(int s, int i) const { return inputs[i]->streams[s].selected; }
    void setStreamSelected(int s, bool on, int i) { inputs[i]->streams[s].selected = on; }
    bool checkAudioStreams(int i);
    void selectAllAudioStreams(int i) { inputs[i]->selectAllAudioStreams(); }
    bool unselectAudioStreams(int i) { return inputs[i]->unselectAudioStreams(); }
    bool hasSelectedAudio(int i) const { return inputs[i]->hasSelectedAudio(); }
    void setThumbnail(const QImage &image, int i);
    QString sizeText(int i) const;

    // Turns the package whose asset map the first input names into inputs:
    // the asset map, its packing lists, the first composition that reads,
    // and one "File" input per picture and sound track file it plays (each
    // once). True when at least one track file input was added; `errorText`
    // tells why not, except when no composition plays a track. Inputs added
    // before a failure stay.
    bool loadDcp();

    // Rich text describing the whole job: each input, the output format and
    // the transfers. Rewrites the inputs' trim texts (see toHtml).
    QString summaryHtml();

    QString unnamedText;
    bool unnamedFlag = true;
    QList<CMyInputSource *> inputs; // owned
    QString mode;
    QString dbType;
    QString title;
    bool checkPassed = false;
    bool taskWritten = false;
    int listIndex = 0;
    myCDB destination;
    QString checkLog;
    QString errorText;
    CProfile profile;
    CAudioDubbing audioDubbing;
    QString taskType;
    TransferSettings transfer;
    QTreeWidgetItem *listItem = nullptr; // not owned
};

struct AVFormatContext;
// Reads packets of the open container (up to byte 50,000,000) until one of
// stream `streamIndex` tells whether it is interlaced. `codecId` is FFmpeg's:
// MPEG-2, H.264 and VC-1 by their headers, any other by its first picture as
// FFmpeg's decoder gives it.
bool isStreamInterlaced(AVFormatContext *container, int streamIndex, int codecId, int &chromaFormat);
// A picture scaled, fast, into the thumbnail box (45 pixels high).
QImage thumbnailOf(const QImage &picture);

// The first error line the source check wrote into `checkLog` (its plain
// text, the input's "[name] " included), empty when the check found none. Only
// the check's own error lines count: red, their message opening with
// "Error:"; a file name, folder or stream text holding the word does not.
QString checkLogError(const QString &checkLog);
// The warning of a stereoscopic pair of files cut to its shorter eye that
// the check wrote into `checkLog` (its plain text), empty when there is none.
QString checkLogPairCut(const QString &checkLog);

// Whether the import takes a sound stream of these parameters for a
// destination of `destinationCodec` (a profile's video codec), as probing
// decides it.
bool audioStreamSupported(const AVCodecParameters *par, const QString &destinationCodec);

// Whether the import rules leave a sound stream of `codecId` (FFmpeg's) out
// of a clip of `dbType`: one not `supported`, and AC-3, which only Korvel
// clips take.
bool audioLeftOut(int codecId, bool supported, const QString &dbType);

// The warning for a sound stream the import rules leave out: it names the
// codec, and the stream by its position in the input's stream list and its
// description, as the check log, report and log show it.
QString audioNotImportedWarning(int codecId, int position, const QString &description);

// Makes the job model's built-in pictures available.
void initJobModelResources();

// The eight-character clip ID form: cut to eight, padded with blanks.
QString clipIdForm(const QString &id);

// Whether a job's text (source type, mode, task or database type) is
// exactly this word.
inline bool jobTextIs(const QString &text, const char *word)
{
    return text == QLatin1String(word);
}
