#pragma once

// The main window's two playlist files as bytes: the device playlist (".vcl",
// root PLAYLIST) a Korvel unit plays, and the CPL playlist (root CPL_PLAYLIST)
// of the composition pane. Both are fixed CR LF lines of Latin-1 with every
// value an escaped XML attribute; one reader takes either back. Kept apart
// from the window so the reader can be driven alone.

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

struct PlaylistOption {
    QString name;
    QString value;
};

// The attributes of one CLIP element; a missing attribute reads as empty.
struct PlaylistClipEntry {
    QString title;
    QString id;
    QString tcIn;
    QString tcOut;
    QString duration;
    QString loopCount;
    QString enable;
    QString uuid;
};

struct PlaylistDocument {
    // Qualified name of the root element.
    QString root;
    // The root's leading OPTION elements, up to its first other child.
    QList<PlaylistOption> options;
    // The leading CLIP elements of the CLIPLIST that ended the options;
    // empty when another node ended them.
    QList<PlaylistClipEntry> clips;
};

// False when the bytes are not well-formed XML (namespaces processed).
bool readPlaylistDocument(QIODevice *device, PlaylistDocument &document);

struct DevicePlaylistRow {
    QString id;
    QString tcIn;
    QString tcOut;
    QString duration;
    int loopCount = 0;
};
QByteArray devicePlaylistBytes(bool loop, const QList<DevicePlaylistRow> &rows);

struct CplPlaylistRow {
    QString title;
    QString duration;
    QString uuid;
};
QByteArray cplPlaylistBytes(const QString &contentKind, const QList<CplPlaylistRow> &rows);

// A Loop cell as a count: leading blanks, an optional sign and the leading
// digits ("3x" is 3, "x" is 0), held to the 32-bit range.
int playlistLoopCount(const QString &text);
// The file name up to its first dot ("PROMO.V2.vcl" gives "PROMO").
QString playlistFileBaseName(const QString &path);
