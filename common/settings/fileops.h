#pragma once

// File-system primitives with retries and user-facing error texts. Error
// texts are written to the optional out-parameter only when a call fails.
// None of them changes process-wide state; any thread may call them.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// The system's text for an errno value ("No such file or directory").
QString errnoText(int err);

// Makes sure one folder exists (only the last level is created). An empty
// path counts as success.
bool makeFolder(const QString &path);

// Creates the work folders beside a database folder: root + "_tMp",
// "_tMpPlugin", "_tMpResume", "_Logs", "_Tasks", "_Reports",
// "_Reports/Conversion", "_Reports/Transfer".
void createWorkFolders(const QString &root);

// Deletes a file, a symbolic link, or a folder with everything in it.
// Missing or empty paths count as removed.
bool removePath(const QString &path, QString *error = nullptr);

// Recursive removal of a folder: hidden entries included, symbolic links
// removed as links (never followed).
bool removeFolderTree(const QString &folder);

// Renames a file or folder, replacing an existing destination. A file
// destination is replaced atomically; a folder destination is moved aside
// and put back when the rename fails. A file moves to another volume by copy.
bool renamePath(const QString &source, const QString &destination, QString *error = nullptr);

// Puts the finished folder `working` under the name `final` in one step. An
// existing `final` is exchanged with it (renameat2 RENAME_EXCHANGE), so the
// old one lies at `working` afterwards (`replaced` set) and the final name
// never names a partial folder; without one the rename never replaces.
// False leaves both where they were.
bool moveIntoPlace(const QString &working, const QString &final, bool *replaced);
// Undoes moveIntoPlace: the folder at `final` goes back to `working` and,
// when `replaced`, the old folder returns under `final`.
bool takeOutOfPlace(const QString &working, const QString &final, bool replaced);

// Size of a regular file (0 and false for folders and missing files).
bool getFileSize(const QString &path, quint64 &size);
bool readFileSize(const QString &path, quint64 &size);
// The same for a file named by its bytes.
bool readFileSize(const QByteArray &nativePath, quint64 &size);

// A file of a folder as the file system names it.
struct FolderFile {
    QString path;          // the folder, "/" and the name as text (fileNameText)
    QByteArray nativePath; // the bytes that open the file
    bool textName = true;  // false: `path` shows the name's bytes escaped
    bool brokenLink = false; // a link that leads to no file (its target gone, a loop)
};
// The regular files of `folder` (links to them included; folders and hidden
// entries left out) and the links that lead nowhere, in the order the file
// system gives them. Names whose
// bytes are no text are listed too, which QDir cannot do: it decodes them
// into replacement characters that open nothing. `untextualOnly` lists
// only those (the others are not looked at).
QList<FolderFile> listFolderFiles(const QString &folder, bool untextualOnly = false);
// A file name's bytes as text: the name itself when they are UTF-8 that XML
// can hold (`isText` true); otherwise escaped for showing, every byte of
// what is not such text as "\ooo" (three octal digits) and '\' as "\\".
QString fileNameText(const QByteArray &name, bool *isText = nullptr);

// Volume size and bytes free to the user for the volume holding `path`.
bool getDiskSpace(const QString &path, quint64 &totalBytes, quint64 &freeBytes);

// Whether at least `neededBytes` are free; true when the volume cannot be asked.
bool hasFreeDiskSpace(const QString &path, quint64 neededBytes);

// Moves an open file descriptor to an absolute offset.
bool seekFile(int fd, qint64 offset);

// Still picture by extension (.tga .bmp .jpg .tif .dpx .png .tiff .jpeg, any case).
bool isPictureFile(const QString &path);

// Replaces every '\' by '/'.
void toForwardSlashes(QString &path);

// True when `name` can be used as one file or folder name: not empty, no
// '/', '\' or NUL, and not "." or "..". Use before building a path from
// outside text.
bool isPlainPathComponent(const QString &name);

// True when `path` lies inside `folder` (or is it) after resolving "." and
// ".." textually; neither needs to exist.
bool isPathInside(const QString &folder, const QString &path);
