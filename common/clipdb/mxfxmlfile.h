#pragma once

// Writes the package files of clips stored as OP-Atom MXF track files: the
// composition playlist (CPL), packing list (PKL), ASSETMAP and VOLINDEX, in
// the SMPTE or the Interop form.

#include "krvmedia.h"

#include <QDateTime>
#include <QList>
#include <QString>

class CMxfXmlFile {
public:
    CMxfXmlFile() = default;
    virtual ~CMxfXmlFile() = default;

    QString errorText;
    QString cplPath;
    QString pklPath;

    // One reel per clip, in list order. The clips receive computed hashes and
    // new CPL/PKL UUIDs. Files of earlier steps stay when a later one fails.
    bool writePackage(QString sourceFolder, QString packageFolder, QString assetMapId, QList<KrvMedia *> &clips,
                      QString title, QString contentKind);

    bool writeCompositionPlaylist(const QString &sourceFolder, const QString &packageFolder,
                                  QList<KrvMedia *> &clips, const QString &title, QString &cplId,
                                  const QString &contentKind, QString &cplPathOut);
    bool writePackingList(const QString &sourceFolder, const QString &packageFolder, QList<KrvMedia *> &clips,
                          const QString &title, const QString &cplPathIn, const QString &cplId, QString &pklId,
                          quint8 *cplHash, QString &pklPathOut);
    bool writeAssetMap(const QString &filePath, const QString &assetMapId, QList<KrvMedia *> &clips,
                       const QString &cplPathIn, const QString &pklPathIn, const QString &cplId,
                       const QString &pklId, const QString &title);
    bool writeVolumeIndex(QList<KrvMedia *> &clips, const QString &filePath);

    // Local date and time with the real UTC offset of that instant:
    // "yyyy-mm-ddThh:mm:ss+hh:mm".
    static QString issueDate();
    static QString issueDate(const QDateTime &when);

    // For tests: a fixed clock for issue dates (null restores the real one).
    using Clock = QDateTime (*)();
    static void setClockForTesting(Clock clock);

private:
    bool saveFile(const QString &path, const QByteArray &bytes, const QString &createError);
};
