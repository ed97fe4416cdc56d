// Command line, second start and start-up sources of TavrelTransfer.

#include "startup.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "gui/prompts.h"
#include "platform/addrequest.h"
#include "settings/profilemanager.h"
#include "sources/jobmodel.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace tavreltransfer {

namespace startup_local {

// parseStartCommand takes the first argument as a mode only if it is in this list; anything else
// there counts as an input path.
const QStringList &modeOptions()
{
    static const QStringList options { QStringLiteral("-add"), QStringLiteral("-add_and_sendto"),
        QStringLiteral("-db_sendto"), QStringLiteral("-db_duplicate"), QStringLiteral("-db_split"),
        QStringLiteral("-cpl_sendto") };
    return options;
}

bool isForwardableMode(const QString &mode)
{
    return mode == QLatin1String("-add") || mode == QLatin1String("-add_and_sendto");
}

// Remote clips are named by URLs; everything else is a local path.
bool isLocalPath(const QString &location)
{
    return !location.contains(QLatin1String("://"));
}

// The local name leaves out a namespace prefix, so "x:CLIP" is matched as "CLIP". It is empty for
// elements parsed without namespaces, and then the tag name serves.
QString elementName(const QDomElement &e)
{
    return e.localName().isEmpty() ? e.tagName() : e.localName();
}

// A null node is no element, so the sibling loops in readPlaylist also end here after the last
// child.
bool isElement(const QDomNode &node, const char *name)
{
    return node.isElement() && elementName(node.toElement()) == QLatin1String(name);
}

void startError(QWidget *parent, const QString &title, const QString &text)
{
    gui::critical(parent, title, text);
}

// A clip given by its description file: what it names must lie in its folder.
bool describedClipIsPlain(const QString &dbcPath)
{
    myCDB clip;
    KrvMedia media;
    // A description that cannot be read is refused later by the source
    // itself; the loader marks one it refuses for a file outside the folder.
    return clip.loadContentDbc(dbcPath, media) || clip.m_entry.m_valid;
}

// The loader refuses a clip whose files lie outside its folder.
std::unique_ptr<myCDB> loadClipFolder(const QString &folder)
{
    auto clip = std::make_unique<myCDB>();
    // An empty folder counts as a failed load, so addPlaylistSource can pass on the result of
    // safeClipFolder without testing it first.
    if (folder.isEmpty() || !clip->loadFolder(4, folder))
        return nullptr;
    return clip;
}

// Reads one playlist into `target`'s source list. False when the start ends.
bool addPlaylistSource(const QString &path, int position, const StartCommand &command, const StartTarget &target,
    bool *read)
{
    *read = false;
    // The return value and `read` answer different questions: true with `read` still false means
    // that the file was missing, which is reported while the start goes on with the next path.
    Playlist playlist;
    switch (readPlaylist(path, &playlist)) {
    case PlaylistRead::Missing:
        startError(target.parent, QStringLiteral("Tavrel"), QStringLiteral("Cannot open playlist file %1").arg(path));
        return true;
    case PlaylistRead::CannotOpen:
        startError(target.parent, QStringLiteral("Tavrel"), QStringLiteral("Cannot open playlist file %1").arg(path));
        return false;
    case PlaylistRead::CannotRead:
        startError(target.parent, QStringLiteral("Tavrel"), QStringLiteral("Cannot read playlist file %1").arg(path));
        return false;
    case PlaylistRead::Ok:
        break;
    }

    // The whole playlist becomes one source: the first clip creates it, and each later clip is
    // added to it as a further input. A playlist without clips creates none, which
    // buildStartSources detects by the empty source list.
    CMySource *source = nullptr;
    for (int k = 0; k < playlist.clips.size(); ++k) {
        const PlaylistClip &entry = playlist.clips.at(k);
        const QString folder = safeClipFolder(target.db->dbFolder(), entry.title, entry.uuid, nullptr);
        std::unique_ptr<myCDB> clip = loadClipFolder(folder);
        if (!clip) {
            startError(target.parent, QStringLiteral("Tavrel"),
                QStringLiteral("Failed to find database %1. Cannot read playlist file %2").arg(entry.title, path));
            return false;
        }
        // The plain pointer is taken before the move empties `clip`; the source and input below
        // still need the record after the database list has received it.
        myCDB *record = clip.get();
        target.db->appendItem(std::move(clip));
        if (!source) {
            source = new CMySource(record->m_entry.m_folder, target.profiles->defaultProfile(), position,
                target.db->dbType(), record, command.taskType, command.mode);
            target.sources->append(source);
            source->profile.m_mxfPackagingFormat = record->m_entry.m_media.packaging_format;
            const QString base = playlistBaseName(path);
            source->title = base;
            // The clip ID comes from the file name, not from a clip: "feature_one.v2.xml" gives
            // the title "feature_one" and the ID "FEATURE_".
            QString id = base.left(8).toUpper();
            source->setClipId(id);
            source->destination.m_category = playlist.contentKind;
        } else {
            auto *input = new CMyInputSource(record->m_entry.m_folder, false, QString());
            source->addInput(input);
            QString title, clipId, error;
            input->parseLocation(record, title, clipId, error);
            // `k` is also the input's index, because the source made for clip 0 already has its
            // input 0. Clip 1 is therefore analysed as input 1, so each clip must add exactly one
            // input.
            source->analyse(QString(), false, k);
        }
    }
    *read = true;
    return true;
}

} // namespace startup_local


// Modes not named here, "-add_and_sendto" among them, get the combined import and transfer at the
// end.
QString taskTypeForMode(const QString &mode)
{
    if (mode == QLatin1String("-db_sendto") || mode == QLatin1String("-cpl_sendto"))
        return QStringLiteral("Transfer");
    if (mode == QLatin1String("-db_split"))
        return QStringLiteral("Split_3D");
    if (mode == QLatin1String("-db_duplicate") || mode == QLatin1String("-add"))
        return QStringLiteral("Import");
    return QStringLiteral("Import_and_transfer");
}

// Splits the arguments into mode and inputs. For program, "-cv", "a.mov" the count is 2, the mode
// becomes "-add", and "a.mov" is stored with position 2. Without a known option the inputs start
// at argument 1 and the mode keeps its initial value.
StartCommand parseStartCommand(const QStringList &arguments)
{
    StartCommand command;
    const int count = int(arguments.size()) - 1;
    command.hasArguments = count >= 1;
    int first = 1;
    if (command.hasArguments) {
        QString option = arguments.at(1);
        if (option == QLatin1String("-cv"))
            option = QStringLiteral("-add");
        if (startup_local::modeOptions().contains(option)) {
            command.mode = option;
            first = 2;
        }
    }
    command.taskType = taskTypeForMode(command.mode);
    // The option itself is counted, so fewer than two arguments means that these modes have
    // nothing to send.
    if ((command.mode == QLatin1String("-db_sendto") || command.mode == QLatin1String("-cpl_sendto")) && count < 2)
        command.missingArguments = true;
    for (int i = first; i <= count; ++i) {
        command.inputs << arguments.at(i);
        // Both lists grow together: positions[i] is the argument index of inputs[i], which
        // buildStartSources hands to the new source.
        command.positions << i;
    }
    return command;
}

bool checkStartCommand(const StartCommand &command, QWidget *parent)
{
    if (!command.missingArguments)
        return true;
    startup_local::startError(parent, QStringLiteral("Tavrel"), QStringLiteral("Error: Missing arguments"));
    return false;
}

// The mode is tested before the inputs, so a mode that cannot be forwarded is refused even when no
// input was given.
SecondStart secondStartAction(const StartCommand &command)
{
    if (!startup_local::isForwardableMode(command.mode))
        return SecondStart::Refuse;
    return command.inputs.isEmpty() ? SecondStart::Nothing : SecondStart::Forward;
}

// The running program may have another working folder, so relative paths are made absolute here:
// "clips/../a.mov" started in "/home/u" becomes "/home/u/a.mov". URLs are passed unchanged, since
// they would otherwise look like relative paths.
QStringList secondStartMessages(const StartCommand &command, const QString &workingFolder)
{
    QStringList paths;
    const QDir base(workingFolder);
    for (const QString &input : command.inputs)
        paths << (startup_local::isLocalPath(input) && QDir::isRelativePath(input) ? QDir::cleanPath(base.absoluteFilePath(input))
                                                                    : input);
    return tavrel::platform::encodeAddRequests(command.mode, paths);
}

int runSecondStart(const StartCommand &command, const std::function<bool(const QString &, int)> &send,
    QWidget *parent)
{
    switch (secondStartAction(command)) {
    case SecondStart::Nothing:
        break;
    case SecondStart::Refuse:
        gui::information(parent, QStringLiteral("TavrelTransfer"), QStringLiteral("TavrelTransfer is already running."));
        break;
    case SecondStart::Forward:
        for (const QString &message : secondStartMessages(command, QDir::currentPath())) {
            // The first message that is not taken ends the loop, so the user sees one error box;
            // messages sent before it stay sent.
            if (!send(message, 5000)) {
                gui::critical(parent, QStringLiteral("TavrelTransfer"),
                    QStringLiteral("TavrelTransfer is already running and did not take the files."));
                break;
            }
        }
        break;
    }
    return 0;
}

// A file that is no XML or has another root element is reported as CannotOpen, just like one that
// does not open. CannotRead is kept for a playlist whose clip list is not where it is expected.
PlaylistRead readPlaylist(const QString &path, Playlist *playlist)
{
    *playlist = Playlist();
    if (!QFileInfo(path).isFile())
        return PlaylistRead::Missing;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return PlaylistRead::CannotOpen;
    QDomDocument doc;
    // The true turns on namespace processing, which fills the local names that elementName
    // prefers.
    if (!doc.setContent(&file, true))
        return PlaylistRead::CannotOpen;
    const QDomElement root = doc.documentElement();
    if (startup_local::elementName(root) != QLatin1String("CPL_PLAYLIST"))
        return PlaylistRead::CannotOpen;

    // Order matters: the OPTION elements come first and CLIPLIST must follow them directly. The
    // loop stops at the first other node, and that node is then tested. If CONTENT_KIND occurs
    // twice, the later value wins.
    QDomNode child = root.firstChild();
    for (; startup_local::isElement(child, "OPTION"); child = child.nextSibling()) {
        const QDomElement option = child.toElement();
        if (option.attribute(QStringLiteral("NAME")) == QLatin1String("CONTENT_KIND"))
            playlist->contentKind = option.attribute(QStringLiteral("VALUE"));
    }
    if (!startup_local::isElement(child, "CLIPLIST"))
        return PlaylistRead::CannotRead;
    // Reading stops at the first node that is not a CLIP. Absent attributes give empty strings,
    // and an empty list still returns Ok.
    for (QDomNode clip = child.firstChild(); startup_local::isElement(clip, "CLIP"); clip = clip.nextSibling()) {
        const QDomElement e = clip.toElement();
        playlist->clips.append(PlaylistClip { e.attribute(QStringLiteral("TITLE")), e.attribute(QStringLiteral("UUID")) });
    }
    return PlaylistRead::Ok;
}

// Cuts at the first dot, not the last: "reel.1.xml" gives "reel".
QString playlistBaseName(const QString &path)
{
    return QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0);
}

// Returns false when the start must end, as when a database clip fails to load. Problems with a
// single path, such as a refused description file, are reported and the loop goes on. Sources
// added before a failure stay in the target's list.
bool buildStartSources(const StartCommand &command, const StartTarget &target)
{
    const bool dbSendTo = command.mode == QLatin1String("-db_sendto");
    const bool cplSendTo = command.mode == QLatin1String("-cpl_sendto");
    bool playlistRead = false;
    for (int i = 0; i < command.inputs.size(); ++i) {
        const QString &location = command.inputs.at(i);
        const int position = command.positions.value(i, i + 1);
        if (cplSendTo) {
            // The flag is set only once a playlist has been read to its end, so a missing file
            // does not use up the one place and the next path is still tried.
            if (playlistRead) {
                // One playlist is one transfer; Tavrel passes one.
                startup_local::startError(target.parent, QStringLiteral("TavrelTransfer"),
                    QStringLiteral("Only one playlist can be sent at a time. Playlist file %1 is ignored.").arg(location));
                continue;
            }
            if (!startup_local::addPlaylistSource(location, position, command, target, &playlistRead))
                return false;
            if (playlistRead && target.sources->isEmpty()) {
                startup_local::startError(target.parent, QStringLiteral("TavrelTransfer"),
                    QStringLiteral("Unable to find any compatible file(s) from selection. Playlist corrupted ?"));
                return false;
            }
            continue;
        }
        myCDB *record = nullptr;
        if (dbSendTo) {
            std::unique_ptr<myCDB> clip = startup_local::loadClipFolder(location);
            if (!clip) {
                startup_local::startError(target.parent, QStringLiteral("Tavrel"),
                    QStringLiteral("Error: Failed to scan database %1").arg(location));
                return false;
            }
            record = clip.get();
            target.db->appendItem(std::move(clip));
        }
        // Clips loaded for "-db_sendto" have a record and skip this test, because loadClipFolder
        // has already checked their folder.
        if (!record && location.endsWith(QLatin1String(".dbc"), Qt::CaseInsensitive) && !startup_local::describedClipIsPlain(location)) {
            startup_local::startError(target.parent, QStringLiteral("TavrelTransfer"),
                QStringLiteral("Error: Clip description %1 names a file outside its clip folder.").arg(location));
            continue;
        }
        // `record` is null except in "-db_sendto"; in the other modes the source gets only its
        // location to work from.
        target.sources->append(new CMySource(location, target.profiles->defaultProfile(), position,
            target.db->dbType(), record, command.taskType, command.mode));
    }
    return true;
}

} // namespace tavreltransfer
