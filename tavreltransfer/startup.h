#pragma once

// TavrelTransfer's start: the mode option and inputs of the command line, the
// forwarding of a second start to the running copy, the cinema playlist file
// of "-cpl_sendto" and the sources built from the inputs. Kept apart from
// main() so each step can be driven without starting the program.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class CDbManager;
class CMySource;
class CProfileManager;
class QWidget;

namespace tavreltransfer {

// Channel of the running TavrelTransfer.
inline const QString kTransferChannel = QStringLiteral("TavrelTransfer.exe");

struct StartCommand
{
    QString mode = QStringLiteral("-add_and_sendto");
    QString taskType = QStringLiteral("Import_and_transfer");
    // Arguments after the program name.
    bool hasArguments = false;
    // The input arguments, in command-line order, with their positions
    // (1 for the first argument after the program name).
    QStringList inputs;
    QList<int> positions;
    // "-db_sendto" or "-cpl_sendto" with nothing to send.
    bool missingArguments = false;
};

// `arguments` as QCoreApplication::arguments() gives them: the program first.
StartCommand parseStartCommand(const QStringList &arguments);
QString taskTypeForMode(const QString &mode);

// What a second start does while another copy runs.
enum class SecondStart {
    Nothing, // no inputs to pass on
    Forward, // the inputs go to the running copy as add requests
    Refuse,  // the mode cannot be passed on: the user is told
};
SecondStart secondStartAction(const StartCommand &command);
// The add requests carrying the inputs; relative local paths are made
// absolute here, the running copy having another working folder.
QStringList secondStartMessages(const StartCommand &command, const QString &workingFolder);
// Does what a second start does: forwards through `send` (a message and a
// time-out in ms; true when delivered) or tells the user. Returns the exit
// code, 0.
int runSecondStart(const StartCommand &command, const std::function<bool(const QString &, int)> &send,
    QWidget *parent);

// False, after telling the user, when the mode lacks its inputs and the
// start must end.
bool checkStartCommand(const StartCommand &command, QWidget *parent);

// The cinema playlist of "-cpl_sendto".
struct PlaylistClip
{
    QString title;
    QString uuid;
};
struct Playlist
{
    QString contentKind;
    QList<PlaylistClip> clips;
};
enum class PlaylistRead {
    Ok,
    Missing,    // no file at the path
    CannotOpen, // unreadable, not well-formed, or not a CPL_PLAYLIST
    CannotRead, // no CLIPLIST after the options
};
PlaylistRead readPlaylist(const QString &path, Playlist *playlist);
// Title and clip ID of the playlist's source: the file name up to its first
// '.', and its first eight characters in upper case.
QString playlistBaseName(const QString &path);

// Where the sources of the command line go: the window's database, source
// list and profiles, and the parent of the start-up messages.
struct StartTarget
{
    CDbManager *db = nullptr;
    QList<CMySource *> *sources = nullptr;
    CProfileManager *profiles = nullptr;
    QWidget *parent = nullptr;
};

// Builds one source per input argument (one for the playlist, with its clips
// as inputs). False when the start must end; the user has been told why.
bool buildStartSources(const StartCommand &command, const StartTarget &target);

} // namespace tavreltransfer
