// Renaming a clip after a change of title, OID or category: the clip folder,
// its essence and index files, its descriptors, package XML and description.
// Every step is journalled; a failing step undoes the steps already done, so
// a clip is left whole under its old or its new name, never half renamed.
// Old files are removed only once everything new is in place.

#include "cdb.h"

#include "krvfile.h"
#include "mxfxmlfile.h"
#include "settings/fileops.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QtDebug>

#include <atomic>
#include <cstring>

namespace
{

// Index of the step to fail, counted from 0. A negative value switches the hook off, and g_steps
// then stands still.
std::atomic<int> g_failAt { -1 };
std::atomic<int> g_steps { 0 };

// True when the test hook asks this step to fail.
bool injectedFault()
{
    const int at = g_failAt.load();
    // fetch_add gives the count before adding, so with g_failAt at 2 the first two checks pass and
    // the third fails. Later checks count on past 2, so one setting fails one step.
    return at >= 0 && g_steps.fetch_add(1) == at;
}

// Reduces a name to what Latin-1 can hold: characters outside that set do not survive, while a
// name such as "Spot.m2v" comes back unchanged.
QString latin1RoundTrip(const QString &text)
{
    return QString::fromLatin1(text.toLatin1());
}

// Undo list for one operation. Destroying it undoes nothing, so a failure path must call rollback
// itself, and success needs no closing call. Title and error are borrowed and must outlive it; the
// title is read when a message is built, and error may be null.
class Journal
{
public:
    explicit Journal(const QString *title, QString *error)
        : m_title(title)
        , m_error(error)
    {
    }

    bool move(const QString &from, const QString &to, bool ignoreFailure = false)
    {
        // A move onto itself succeeds with no journal entry and no count for the fault hook, so
        // callers can pass names that did not change.
        if (from == to)
            return true;
        if (injectedFault() || !renameNoReplace(from, to)) {
            if (ignoreFailure)
                return true;
            setError(QStringLiteral("Error: Failed to update database %1 (rename from %2 to %3 failed")
                         .arg(*m_title, from, to));
            return false;
        }
        // Recorded only after the rename worked, so rollback never reverses a move that did not
        // happen.
        m_actions.append({ Action::Move, from, to, {}, false });
        return true;
    }

    // Remembers a file's bytes (or its absence) before it is written.
    void keep(const QString &path)
    {
        QFile f(path);
        Action a { Action::Restore, path, {}, {}, false };
        if (f.open(QIODevice::ReadOnly)) {
            a.existed = true;
            a.bytes = f.readAll();
        }
        m_actions.append(a);
    }

    void setError(const QString &text)
    {
        if (m_error)
            *m_error = text;
    }

    void rollback()
    {
        // Newest first, because later entries hold paths inside the renamed folder: Old.m2v to
        // New.m2v must be undone while the folder still has its new name. A file that was moved
        // and then kept likewise gets its old bytes back before its old name.
        for (auto it = m_actions.rbegin(); it != m_actions.rend(); ++it) {
            if (it->kind == Action::Move) {
                renamePath(it->second, it->first);
            } else if (it->existed) {
                QFile f(it->first);
                if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    f.write(it->bytes);
            } else {
                QFile::remove(it->first);
            }
        }
        m_actions.clear();
    }

private:
    // A move never replaces a file that is already there: that would lose it.
    static bool renameNoReplace(const QString &from, const QString &to)
    {
        // A missing source fails too, so an absent file stops the operation unless the caller
        // passed ignoreFailure.
        if (QFileInfo::exists(to) || !QFileInfo::exists(from))
            return false;
        return renamePath(from, to);
    }

    // A Move holds the old path in first and the new one in second. A Restore uses first alone as
    // its path, with bytes and existed telling what to put back.
    struct Action {
        enum Kind { Move, Restore } kind;
        QString first;
        QString second;
        QByteArray bytes;
        bool existed;
    };
    const QString *m_title;
    QString *m_error;
    QList<Action> m_actions;
};

// What detectChanges found. An OID change is kept apart and does not set changed, so callers must
// test both. titleChanged is also set by force, when the title may be the same.
struct Changes {
    bool changed = false;
    bool titleChanged = false;
    bool packageRewrite = false;
    bool oidChanged = false;
};

// New names by encoding group; audio names only for a clip with audio.
void assignNames(KrvMedia &target, const QString &t, const KrvMedia &clip)
{
    const QString &enc = clip.enc_type;
    // moveEssence tests the same two counts; if the tests differed, the record could name an audio
    // file that was not moved.
    const bool audio = clip.audio_tracks != 0 && clip.audio_frames > 0;
    // These clips keep the names they have, and moveEssence moves neither their video nor their
    // audio.
    if (isCinemaEncoding(enc))
        return;
    if (isVestalineEncoding(enc)) {
        target.video_path = latin1RoundTrip(t + QStringLiteral(".v.mxf"));
        target.video_index_path.clear();
        if (audio)
            target.audio_path = t + QStringLiteral(".a.mxf");
        return;
    }
    const bool uncompressed = enc == QLatin1String("UNCOMP");
    const bool jpeg2000 = isJpeg2000Encoding(enc);
    // The encoding alone does not settle the file type, so the old video name decides. With title
    // Spot, an UNCOMP clip ending in .v1v becomes Spot.v1v with Spot.wav; any other UNCOMP clip
    // becomes Spot.mov.
    if ((uncompressed || jpeg2000) && clip.video_path.endsWith(QLatin1String(".v1v"))) {
        target.video_path = latin1RoundTrip(t + QStringLiteral(".v1v"));
        target.video_index_path = t + QStringLiteral(".v1v.vid.idx");
        if (audio) {
            target.audio_path = latin1RoundTrip(t + QStringLiteral(".wav"));
            target.audio_index_path = t + QStringLiteral(".wav.aud.idx");
        }
    } else if (jpeg2000) {
        target.video_path = latin1RoundTrip(t + QStringLiteral(".vid.mxf"));
        target.video_index_path.clear();
        if (audio) {
            target.audio_path = t + QStringLiteral(".aud.mxf");
            target.audio_index_path.clear();
        }
    } else if (uncompressed) {
        target.video_path = latin1RoundTrip(t + QStringLiteral(".mov"));
        target.video_index_path = t + QStringLiteral(".mov.vid.idx");
        if (audio) {
            // Audio shares the .mov with the video here; only its index is a separate file.
            target.audio_path = t + QStringLiteral(".mov");
            target.audio_index_path = t + QStringLiteral(".mov.aud.idx");
        }
    } else {
        target.video_path = latin1RoundTrip(t + QStringLiteral(".m2v"));
        target.video_index_path = t + QStringLiteral(".m2v.idx");
        if (audio) {
            target.audio_path = t + QStringLiteral(".aif");
            target.audio_index_path = t + QStringLiteral(".aif.idx");
        }
    }
}

// Audio, video and index moves of a title change.
bool moveEssence(Journal &j, const KrvMedia &clip, const QString &recordedAudioPath, const QString &folder,
    const QString &oldVideo, const QString &oldBase, const QString &newVideoName, const QString &newAudioName)
{
    // The folder has already been renamed at this point, so oldVideo and oldBase must point into
    // the new folder while still ending in the old file names.
    const QString &enc = clip.enc_type;
    const QString newVideo = folder + QLatin1Char('/') + newVideoName;
    const QString newAudio = folder + QLatin1Char('/') + newAudioName;
    const bool v1v = clip.video_path.endsWith(QLatin1String(".v1v"));
    // The recorded path only tells whether there is audio. The source names are oldBase plus a
    // suffix chosen by encoding, and these suffixes must stay in step with assignNames.
    if (!recordedAudioPath.isEmpty() && clip.audio_tracks != 0 && clip.audio_frames > 0) {
        bool ok = true;
        if (isCinemaEncoding(enc)) {
        } else if (isVestalineEncoding(enc)) {
            ok = j.move(oldBase + QStringLiteral(".a.mxf"), newAudio);
        } else if ((enc == QLatin1String("UNCOMP") || isJpeg2000Encoding(enc)) && v1v) {
            ok = j.move(oldBase + QStringLiteral(".wav"), newAudio) &&
                 j.move(oldBase + QStringLiteral(".wav.aud.idx"), newAudio + QStringLiteral(".aud.idx"));
        } else if (isJpeg2000Encoding(enc)) {
            ok = j.move(oldBase + QStringLiteral(".aud.mxf"), newAudio);
        } else if (enc == QLatin1String("UNCOMP")) {
            // The .mov itself is moved once, with the video below; moving it here as well would
            // leave that later move without a source.
            ok = j.move(oldBase + QStringLiteral(".mov.aud.idx"), newAudio + QStringLiteral(".aud.idx"));
        } else {
            ok = j.move(oldBase + QStringLiteral(".aif"), newAudio) &&
                 j.move(oldBase + QStringLiteral(".aif.idx"), newAudio + QStringLiteral(".idx"));
        }
        if (!ok)
            return false;
    }
    if (!isCinemaEncoding(enc)) {
        if (!j.move(oldVideo, newVideo))
            return false;
        // The picture beside the video may be absent, and that must not undo the rename.
        j.move(oldVideo + QStringLiteral(".png"), newVideo + QStringLiteral(".png"), true);
    }
    if (enc == QLatin1String("UNCOMP")) {
        if (!j.move(oldVideo + QStringLiteral(".vid.idx"), newVideo + QStringLiteral(".vid.idx")))
            return false;
        // Such a clip has two more files beside its video: Old.mov is accompanied by Old.ext and
        // Old.ext.idx, and both must move.
        if (clip.z4_extended_line == 1 && clip.video_path.contains(QLatin1String(".mov"))) {
            QString oldExt = oldVideo;
            oldExt.replace(QLatin1String(".mov"), QLatin1String(".ext"));
            QString newExt = newVideo;
            newExt.replace(QLatin1String(".mov"), QLatin1String(".ext"));
            if (!j.move(oldExt, newExt) || !j.move(oldExt + QStringLiteral(".idx"), newExt + QStringLiteral(".idx")))
                return false;
        }
    } else if (!isPackageEncoding(enc) && enc != QLatin1String("JPEG 2000")) {
        // The remaining encodings have one index named after the whole video file, as in
        // Spot.m2v.idx.
        if (!j.move(oldVideo + QStringLiteral(".idx"), newVideo + QStringLiteral(".idx")))
            return false;
    }
    return true;
}

bool writePackageFiles(Journal &j, const QString &folder, const QString &uuid, KrvMedia &media,
    const QString &title, const QString &category)
{
    // Everything the package writer may replace is kept first, including the names built from the
    // current UUIDs. In updateFiles those are new, so rollback deletes these files again.
    for (const char *name : { "ASSETMAP", "VOLINDEX", "CPL.xml", "PKL.xml" })
        j.keep(folder + QLatin1Char('/') + QLatin1String(name));
    j.keep(folder + QStringLiteral("/CPL_") + uuidText(media.cpl_uuid) + QStringLiteral(".xml"));
    j.keep(folder + QStringLiteral("/PKL_") + uuidText(media.pkl_uuid) + QStringLiteral(".xml"));
    // Goes only after keep has stored the bytes, so a failed write below can still bring both
    // files back.
    QFile::remove(folder + QStringLiteral("/CPL.xml"));
    QFile::remove(folder + QStringLiteral("/PKL.xml"));
    CMxfXmlFile xml;
    QList<KrvMedia *> list { &media };
    if (injectedFault() || !xml.writePackage(folder, folder, uuid, list, title, category)) {
        if (!xml.errorText.isEmpty())
            qWarning().noquote() << xml.errorText;
        j.setError(QStringLiteral("Error: Failed to update database %1 (update xml failed").arg(title));
        return false;
    }
    return true;
}

} // namespace

void myCDBSetFaultAtForTesting(int step)
{
    // Reset before arming, so that steps counted under an earlier setting do not shift the new
    // one.
    g_steps = 0;
    g_failAt = step;
}

// Title check and change detection shared by both operations. Returns false
// with `error` set when the title is refused.
static bool detectChanges(myCDB &c, const QString &title, QString &oid, const QString &category, bool force,
    Changes &ch, QString *error)
{
    // Checked even when the title is unchanged, since it becomes part of folder and file names.
    // Both refusals return before the record is touched, so callers need no restore after a false
    // result.
    if (title.contains(QLatin1Char('/')) || title.contains(QLatin1Char('\\')) || !isPlainPathComponent(title)) {
        if (error)
            *error = QStringLiteral("Error: Invalid clip title %1").arg(title);
        return false;
    }
    // The rules for new titles apply only to a new title: a clip whose present title they would
    // refuse can still change its OID or category.
    if (title != c.m_entry.m_media.title) {
        const QString refusal = newClipTitleRefusal(title);
        if (!refusal.isEmpty()) {
            if (error)
                *error = refusal;
            return false;
        }
    }
    // Padded in the caller's variable, so the comparison below and the stored OID use the same
    // form: "AB12" becomes "AB12" and four spaces. Eight or more characters pass as they are.
    while (oid.size() < 8)
        oid += QLatin1Char(' ');
    KrvMedia &m = c.m_entry.m_media;
    if (category != c.m_category) {
        c.m_category = category;
        ch.changed = true;
        if (isPackageEncoding(m.enc_type))
            ch.packageRewrite = true;
    }
    // With force and an unchanged title the moves fall away as moves onto themselves, but
    // descriptors and package files are written again.
    if (title != m.title || force) {
        ch.changed = ch.titleChanged = ch.packageRewrite = true;
    }
    ch.oidChanged = oid != c.m_entry.m_oid;
    return true;
}

static void setId83(KrvMedia &m, const QString &oid)
{
    // Cleared first so that a shorter OID leaves no bytes of the old one behind. At most 8 bytes
    // are copied, so id83 must hold at least that many.
    std::memset(m.id83, 0, sizeof m.id83);
    const QByteArray bytes = oid.toLocal8Bit().left(8);
    std::memcpy(m.id83, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The record as a rename or update found it: put back when a step fails.
struct RecordBefore {
    // Must be built before detectChanges, which already stores the new category in the record.
    // Title and paths are copied because the live ones are overwritten while the old names are
    // still needed.
    explicit RecordBefore(const myCDB &c)
        : entry(c.m_entry)
        , category(c.m_category)
        , thumbnail(c.m_thumbnailName)
        , title(c.m_entry.m_media.title)
        , audioPath(c.m_entry.m_media.audio_path)
        , videoPath(c.m_entry.m_folder + QLatin1Char('/') + c.m_entry.m_media.video_path)
    {
    }
    void restore(myCDB &c) const
    {
        c.m_entry = entry;
        c.m_category = category;
        c.m_thumbnailName = thumbnail;
    }

    const CEntry entry;
    const QString category;
    const QString thumbnail;
    const QString title;
    const QString audioPath;
    const QString videoPath;
};

static QString newFolderPath(const myCDB &c, const QString &oldTitle, const QString &newTitle)
{
    QString folder = c.m_entry.m_folder;
    // "/db/Old-" plus the UUID becomes "/db/New-" plus the UUID. A folder not named this way comes
    // back unchanged, and the clip then keeps its folder.
    folder.replace(oldTitle + QLatin1Char('-') + c.m_entry.m_uuid, newTitle + QLatin1Char('-') + c.m_entry.m_uuid);
    return folder;
}

// The moved folder must stay beside the old one.
static bool folderStaysInDatabase(const QString &oldFolder, const QString &newFolder)
{
    if (oldFolder == newFolder)
        return true;
    // Cleaning resolves ".." parts before the parents are compared, so a path that climbs out of
    // the database does not pass.
    return QFileInfo(QDir::cleanPath(newFolder)).absolutePath() == QFileInfo(QDir::cleanPath(oldFolder)).absolutePath();
}

bool myCDB::updateFiles(QString title, QString oid, QString category, QString *error, bool force)
{
    if (error)
        error->clear();
    const RecordBefore saved(*this);
    KrvMedia &m = m_entry.m_media;
    const QString &oldTitle = saved.title;
    const QString &recordedAudio = saved.audioPath;
    // A copy, unlike the two references above, because it is rewritten once the folder has moved.
    QString oldVideo = saved.videoPath;

    Changes ch;
    if (!detectChanges(*this, title, oid, category, force, ch, error))
        return false;
    if (ch.oidChanged) {
        m_entry.m_oid = oid;
        setId83(m, oid);
    } else if (!ch.changed) {
        // Title, category and padded OID all match and nothing is forced, so no file is touched.
        return true;
    }

    const QString oldFolder = m_entry.m_folder;
    const QString dbFolder = QFileInfo(oldFolder).absolutePath();
    const QString newFolder = newFolderPath(*this, oldTitle, title);
    auto restore = [&] { saved.restore(*this); };
    // A folder named by file contents is touched only when it is what it
    // claims to be: a well-formed UUID, a plain title, inside the database.
    if (oldFolder != newFolder &&
        (safeClipFolder(dbFolder, oldTitle, m_entry.m_uuid, error) != QDir::cleanPath(oldFolder) ||
            !folderStaysInDatabase(oldFolder, newFolder))) {
        // The error was cleared on entry, so text found here came from the folder check and is
        // kept as the more exact message.
        if (error && error->isEmpty())
            *error = QStringLiteral("Error: Clip folder %1 is not inside the database").arg(newFolder);
        restore();
        return false;
    }
    // Set before the first step, so the journal's messages name the new title.
    if (ch.titleChanged)
        m.title = title;

    Journal j(&m.title, error);
    auto fail = [&] {
        j.rollback();
        restore();
        return false;
    };
    // The folder goes first; all later steps work on paths inside the new folder.
    if (!j.move(oldFolder, newFolder))
        return fail();
    // Swaps only the folder part: "/db/Old-1/Old.m2v" becomes "/db/New-1/Old.m2v". Paths outside
    // the old folder stay as they are.
    auto prefix = [&](QString &path) {
        if (path.startsWith(oldFolder))
            path.replace(0, oldFolder.size(), newFolder);
    };
    prefix(m_entry.m_dbcPath);
    prefix(oldVideo);
    m_entry.m_folder = newFolder;
    const QString folder = newFolder;

    if (ch.titleChanged) {
        // A copy, since assignNames overwrites the names in m while moveEssence still judges the
        // file type by the old video name.
        const KrvMedia before = m;
        assignNames(m, title, before);
        if (!moveEssence(j, before, recordedAudio, folder, oldVideo, folder + QLatin1Char('/') + oldTitle,
                m.video_path, m.audio_path))
            return fail();
    }
    // Matches the .png name that moveEssence gives the picture, for example Spot.m2v.png.
    m_thumbnailName = QStringLiteral("%1.png").arg(m.video_path);

    // Deleting these is not journalled and cannot be undone, so they are only collected here and
    // removed after the last step that can fail, and then only if they lie directly in the clip
    // folder.
    QStringList oldPackageFiles;
    if (ch.packageRewrite) {
        // Fresh UUIDs give the new CPL and PKL files names of their own, so they can stand beside
        // the old ones until the end.
        krv_uuid_generate(m.cpl_uuid);
        krv_uuid_generate(m.pkl_uuid);
        QString oldCpl = m_entry.m_cplPath;
        QString oldPkl = m_entry.m_pklPath;
        prefix(oldCpl);
        prefix(oldPkl);
        m_entry.m_cplPath = folder + QStringLiteral("/CPL_") + uuidText(m.cpl_uuid) + QStringLiteral(".xml");
        m_entry.m_pklPath = folder + QStringLiteral("/PKL_") + uuidText(m.pkl_uuid) + QStringLiteral(".xml");
        for (const QString &p : { oldCpl, oldPkl })
            if (!p.isEmpty() && p != m_entry.m_cplPath && p != m_entry.m_pklPath)
                oldPackageFiles << p;
    }

    j.keep(m_entry.m_dbcPath);
    if (injectedFault() || !writeContentDbc(m_entry.m_dbcPath, m)) {
        j.setError(QStringLiteral("Error: Failed to update database %1 (Failed to save %2").arg(m.title, m_entry.m_dbcPath));
        return fail();
    }
    // A title change asks for a rewrite whatever the encoding, so the encoding is tested again
    // here.
    if (ch.packageRewrite && isPackageEncoding(m.enc_type)) {
        if (!writePackageFiles(j, folder, m_entry.m_uuid, m, title, m_category))
            return fail();
    }
    // Everything new is in place: only now do the old package files go.
    for (const QString &p : oldPackageFiles)
        if (QFileInfo(p).absolutePath() == folder)
            QFile::remove(p);
    return true;
}

bool myCDB::renameClipFiles(QString title, QString oid, QString category, QString *error, bool force)
{
    if (error)
        error->clear();
    // Both descriptor paths derive from the .krv path: Spot.krv gives Spot.m2v.nfo and
    // Spot.aif.nfo.
    QString videoInfoPath = m_entry.m_krvPath;
    videoInfoPath.replace(QLatin1String(".krv"), QLatin1String(".m2v.nfo"));
    QString audioInfoPath = m_entry.m_krvPath;
    audioInfoPath.replace(QLatin1String(".krv"), QLatin1String(".aif.nfo"));
    KrvMedia videoInfo;
    KrvMedia audioInfo;
    KrvMedia krv;
    // Either .nfo may be missing and is then simply not saved later; the .krv is required. All
    // three are read before anything changes, so a failure here has nothing to undo.
    const bool videoLoaded = krv_media_load_file(videoInfoPath, &videoInfo);
    const bool audioLoaded = krv_media_load_file(audioInfoPath, &audioInfo);
    if (!krv_media_load_file(m_entry.m_krvPath, &krv)) {
        if (error)
            *error = QStringLiteral("Error: Failed to update database %1").arg(m_entry.m_media.title);
        return false;
    }

    const RecordBefore saved(*this);
    KrvMedia &m = m_entry.m_media;
    const QString &oldTitle = saved.title;
    const QString &recordedAudio = saved.audioPath;
    QString oldVideo = saved.videoPath;

    Changes ch;
    if (!detectChanges(*this, title, oid, category, force, ch, error))
        return false;
    // detectChanges has already stored the new category, so the saved copy is what shows the
    // difference.
    if (m_category != saved.category) {
        videoInfo.comment = audioInfo.comment = krv.comment = m.comment;
    }
    if (ch.titleChanged) {
        m.title = title;
        videoInfo.title = audioInfo.title = krv.title = title;
    }
    if (ch.oidChanged) {
        m_entry.m_oid = oid;
        // m itself is not given the new id83: the loaded krv replaces it as the clip's media after
        // the save.
        for (KrvMedia *d : { &videoInfo, &audioInfo, &krv }) {
            setId83(*d, oid);
            d->title = title;
        }
    } else if (!ch.changed) {
        return true;
    }

    auto restore = [&] { saved.restore(*this); };
    const QString oldFolder = m_entry.m_folder;
    const QString newFolder = newFolderPath(*this, oldTitle, title);
    if (!folderStaysInDatabase(oldFolder, newFolder)) {
        if (error)
            *error = QStringLiteral("Error: Clip folder %1 is not inside the database").arg(newFolder);
        restore();
        return false;
    }
    Journal j(&m.title, error);
    auto fail = [&] {
        j.rollback();
        restore();
        return false;
    };
    if (!j.move(oldFolder, newFolder))
        return fail();
    // A local copy; the record gets its new .krv path only after that file is saved.
    QString krvPath = m_entry.m_krvPath;
    auto prefix = [&](QString &path) {
        if (path.startsWith(oldFolder))
            path.replace(0, oldFolder.size(), newFolder);
    };
    prefix(krvPath);
    prefix(videoInfoPath);
    prefix(audioInfoPath);
    prefix(oldVideo);
    m_entry.m_folder = newFolder;
    const QString folder = newFolder;

    if (ch.titleChanged) {
        // The new names go into krv while m keeps the old ones, which moveEssence needs below.
        // Each .nfo then receives only its own half, audio or video.
        assignNames(krv, title, m);
        audioInfo.audio_path = krv.audio_path;
        audioInfo.audio_index_path = krv.audio_index_path;
        videoInfo.video_path = krv.video_path;
        videoInfo.video_index_path = krv.video_index_path;
        QString oldBase = krvPath;
        oldBase.chop(4); // ".krv"
        if (!moveEssence(j, m, recordedAudio, folder, oldVideo, oldBase, krv.video_path, krv.audio_path))
            return fail();
    }

    auto saveDescriptor = [&](KrvMedia &d, const QString &oldPath, const QString &name) {
        // Built from the essence name, so the names must be assigned first: audio Spot.aif gives
        // Spot.aif.nfo.
        const QString newPath = QStringLiteral("%1/%2%3").arg(folder, name, QStringLiteral(".nfo"));
        if (ch.titleChanged && !j.move(oldPath, newPath))
            return false;
        // Kept after the move, under the new name, so rollback first restores the bytes and then
        // the old name.
        j.keep(newPath);
        if (injectedFault() || !krv_media_save(newPath, &d)) {
            j.setError(QStringLiteral("Error: Failed to update database %1 (Failed to save %2").arg(m.title, newPath));
            return false;
        }
        return true;
    };
    if (audioLoaded && !saveDescriptor(audioInfo, audioInfoPath, audioInfo.audio_path))
        return fail();
    if (videoLoaded && !saveDescriptor(videoInfo, videoInfoPath, videoInfo.video_path))
        return fail();
    if (ch.titleChanged) {
        QString newKrv = krvPath;
        newKrv.replace(oldTitle + QStringLiteral(".krv"), title + QStringLiteral(".krv"));
        if (!j.move(krvPath, newKrv))
            return fail();
        krvPath = newKrv;
    }
    j.keep(krvPath);
    if (injectedFault() || !krv_media_save(krvPath, &krv)) {
        j.setError(QStringLiteral("Error: Failed to update database %1 (Failed to save %2").arg(m.title, krvPath));
        return fail();
    }
    // Read after the save so that it carries the time of this write; readDbList compares it to
    // decide whether a record must be parsed again.
    m_entry.m_lastModified = QFileInfo(krvPath).lastModified().toString(QStringLiteral("yy/MM/dd hh:mm:ss"));
    m_entry.m_krvPath = krvPath;
    // Assigned in place, so m and the journal's title pointer stay valid for the package step.
    m_entry.m_media = krv;
    m_thumbnailName = QStringLiteral("%1.png").arg(m_entry.m_media.video_path);
    // Unlike updateFiles, no UUIDs are generated here: the package is written under those loaded
    // from the .krv.
    if (ch.packageRewrite && isPackageEncoding(m_entry.m_media.enc_type)) {
        if (!writePackageFiles(j, folder, m_entry.m_uuid, m_entry.m_media, title, m_category))
            return fail();
    }
    return true;
}
