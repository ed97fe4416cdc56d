#pragma once

#include <QString>

// Display texts about one media file of a clip, kept beside it in a small
// Latin-1 XML file named after the media file with ".nfo" appended.
class CVideoFileInfo
{
public:
    explicit CVideoFileInfo(const QString &source = QString());
    virtual ~CVideoFileInfo() = default;

    // True when the file was written and put in place. The source and file
    // names are refused (`error` set) when XML cannot hold them.
    bool write(const QString &path, QString *error = nullptr);
    // True when all ten elements were read in order.
    bool read(const QString &path);

    QString source;
    QString fileName;
    QString displayName;
    QString lastModification;
    QString infoFileTime;
    QString size;
    QString infoFilePath;
    QString bitrate;
    QString duration;
    QString gop;
    QString videoInfo;
    QString audioInfo;
};
