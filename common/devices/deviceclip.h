#pragma once

// One clip as a unit reports it (identifier, UUID, format texts, in/out and
// duration positions, Z4 format details, media description), and ordered
// lists of them: a device's clips, a Z4 unit's playlist events, playlists.

#include "clipdb/krvmedia.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

struct DeviceLink;
struct srv_client;
class QTreeWidgetItem;

class DeviceClip
{
public:
    DeviceClip();

    void reset();
    // Fills the record from a 9-pin unit of the given type (0, 5, 6 Korvel
    // form; 2, 3 Z4 form). False when a needed query fails.
    bool fromDevice(DeviceLink *link, int type, const QString &clipName, bool offsetMode);
    // Fills the record from a cinema server's composition playlist.
    bool fromServerCpl(srv_client *client, const QString &cplUuid);

    QString name;
    QString uuid;
    QString description;
    QString rateText;
    QString gopText;
    QString chromaText;
    QString audioText;
    qint32 audioParam = 0;
    QString durationText;
    QString inText;
    QString outText;
    qint64 inFrame = 0;
    qint64 outFrame = 0;
    qint64 durationFrames = 0;
    QString tcOffsetText;
    qint64 tcOffset = 0;
    qint32 compressionCode = 0;
    bool is422 = false;
    bool formatFlag = false;
    qint32 frameMultiplier = 1;
    qint32 frameDivisor = 1;
    qint32 bitDepth = 8;
    KrvMedia media;
    qint32 eventNumber = 0;
    qint32 eventOut = 0;
    qint32 eventIn = 0;
    // The clip's item in the main window's clip tree; not owned.
    QTreeWidgetItem *treeItem = nullptr;
    QString extraText1;
    QString extraText2;
};

class CDeviceClipList
{
public:
    CDeviceClipList() = default;
    virtual ~CDeviceClipList() = default;
    CDeviceClipList(const CDeviceClipList &) = default;
    CDeviceClipList &operator=(const CDeviceClipList &) = default;

    DeviceClip *at(int index);
    int size() const { return int(items.size()); }
    void clearMarks();
    void remove(const DeviceClip *clip);
    DeviceClip *findByName(const QString &text);
    DeviceClip *findById(int number);
    void replace(int index, const DeviceClip &clip);

    QVector<DeviceClip> items;
};

// The ID of the clip a unit reports as loaded, read from its clip-status
// reply (the whole 258-byte reply buffer). Empty when no clip is loaded.
QString loadedClipIdFromReply(const quint8 *reply);

// Whole frames per second of the video standard of the clip the unit has
// loaded (61 C1 01, then the clip's format: BB 01 for the Korvel form, D5 for
// the Z4 form); 0 when no clip is loaded or its standard is not known.
int loadedClipFrameRate(DeviceLink *link, int type);

// Whole frames per second of the video standard of the clip `id` on the
// unit, read as loadedClipFrameRate reads it; 0 when the unit does not say.
int clipFrameRate(DeviceLink *link, int type, const QByteArray &id);
