// Loading a clip record from its folder, with the upgrade of the older
// database layouts (a .krv descriptor per clip, and before version 3 an
// entry folder holding an encoding folder holding the clip folder); the check
// that a clip's files are present, and which database types take a clip.

#include "cdb.h"

#include "krvfile.h"
#include "settings/fileops.h"
#include "videofileinfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtDebug>

namespace
{

// Returns bare names, not paths, with hidden folders included. The order is whatever the file
// system gives, so callers must not rely on it.
QStringList subFolders(const QString &folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
}

// Gives the full path of a descriptor in the folder, or an empty string when there is none. With
// several descriptors the pick is arbitrary, because the listing is unsorted.
QString firstKrv(const QString &folder)
{
    const QStringList files =
        QDir(folder).entryList({ QStringLiteral("*.krv") }, QDir::Files | QDir::Hidden, QDir::Unsorted);
    return files.isEmpty() ? QString() : folder + QLatin1Char('/') + files.first();
}

// One move, retried every 10 ms for up to 3000 ms.
bool moveWithRetry(const QString &from, const QString &to)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // An existing target counts as a failed attempt and is never renamed over. A lasting name
        // clash therefore uses up the whole waiting time before the move gives up.
        if (!QFileInfo::exists(to) && renamePath(from, to))
            return true;
        if (timer.elapsed() >= 3000)
            return false;
        QThread::msleep(10);
    }
}

} // namespace

// Version 4 folders already hold content.dbc and go straight to the final load. Older ones are
// first converted on disk: the descriptor is found and imported, versions below 3 have their files
// moved up into the entry folder, and content.dbc is written. For version 3 `folder` is the clip
// folder itself, below that the entry folder. On false the record may be partly filled.
bool myCDB::loadFolder(int dbVersion, QString folder)
{
    m_entry.reset();
    if (dbVersion >= 5)
        return false;
    if (dbVersion == 4) {
        m_entry.m_folder = folder;
    } else {
        QString encodingName;
        if (dbVersion == 3) {
            const QString krv = firstKrv(folder);
            if (krv.isEmpty())
                return false;
            m_entry.m_folder = folder;
            m_entry.m_krvPath = krv;
        } else {
            bool found = false;
            // The scan does not stop at the first clip, so when several folders hold a descriptor
            // the last one listed is loaded.
            for (const QString &name : subFolders(folder)) {
                QString encoding = folder + QLatin1Char('/') + name;
                // The encoding folder's name later becomes the clip's encoding type, so old names
                // are changed on disk first: "MPEG2 FOR PLX" turns into "MPEG2 FOR DCINEMA".
                for (const char *oldName : { "JP2K FOR PLX", "MPEG2 FOR PLX" }) {
                    if (!encoding.contains(QLatin1String(oldName)))
                        continue;
                    QString renamed = encoding;
                    renamed.replace(QLatin1String(oldName),
                        QLatin1String(qstrcmp(oldName, "JP2K FOR PLX") == 0 ? "JP2K FOR DCINEMA" : "MPEG2 FOR DCINEMA"));
                    // Never over an existing folder: that would take its clips.
                    if (QFileInfo::exists(renamed) || !renamePath(encoding, renamed))
                        return false;
                    encoding = renamed;
                    break;
                }
                for (const QString &clipName : subFolders(encoding)) {
                    const QString clip = encoding + QLatin1Char('/') + clipName;
                    // Folders with these endings are deleted with their contents and never
                    // considered as clips. The comparison is case-sensitive.
                    if (clip.endsWith(QLatin1String("tMp")) || clip.endsWith(QLatin1String("tMpPlugin"))) {
                        removePath(clip);
                        continue;
                    }
                    const QString krv = firstKrv(clip);
                    if (!krv.isEmpty()) {
                        m_entry.m_folder = clip;
                        m_entry.m_krvPath = krv;
                        // Keeps the last path component only: a clip in "entry/MPEG2 FOR
                        // DCINEMA/BR" gives "MPEG2 FOR DCINEMA".
                        encodingName = QFileInfo(encoding).fileName();
                        found = true;
                    }
                }
            }
            if (!found)
                return false;
        }

        if (!importKrvMedia())
            return false;
        KrvMedia &m = m_entry.m_media;
        bool renameAllowed = true;
        // Version 3 clips skip this block, since their files already lie in the folder that was
        // passed in.
        if (dbVersion <= 2) {
            const QString clipFolder = m_entry.m_folder;
            if (dbVersion == 1) {
                const QString entryInfo = folder + QStringLiteral("/source_info.xml");
                CVideoFileInfo info;
                // The file is deleted only after it has been read, so a failed read leaves its
                // information on disk. The same holds for db.xml below.
                if (QFileInfo::exists(entryInfo) && info.read(entryInfo)) {
                    m.generated_from = info.source;
                    QFile::remove(entryInfo);
                }
                const QString dbXml = clipFolder + QStringLiteral("/db.xml");
                if (QFileInfo::exists(dbXml) && readDbInfoXml(dbXml))
                    QFile::remove(dbXml);
                QFile::remove(clipFolder + QStringLiteral("/source_info.xml"));
            }
            // In these layouts the folder name decides the encoding type and replaces whatever the
            // import left there.
            m.enc_type = encodingName;

            // Move the clip's files up into the entry folder. A clip that
            // cannot move whole goes back and stays where it was.
            const QString target = folder;
            // Listed once before anything moves, with hidden and system files, so the descriptor
            // moves along with the media.
            const QStringList files =
                QDir(clipFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
            QStringList moved;
            bool all = true;
            for (const QString &f : files) {
                if (!moveWithRetry(clipFolder + QLatin1Char('/') + f, target + QLatin1Char('/') + f)) {
                    all = false;
                    break;
                }
                // Records only completed moves, so the way back touches no file that was in the
                // entry folder before.
                moved << f;
            }
            if (all) {
                m_entry.m_folder = target;
                // The title comes from the descriptor's bytes: a name that is
                // not one plain component keeps the descriptor's own file name.
                const QString krvName = isPlainPathComponent(m.title + QStringLiteral(".krv"))
                    ? m.title + QStringLiteral(".krv")
                    : QFileInfo(m_entry.m_krvPath).fileName();
                // With the title "Trailer" the descriptor path becomes "Trailer.krv" in the entry
                // folder.
                m_entry.m_krvPath = target + QLatin1Char('/') + krvName;
                if (clipFolder.endsWith(QLatin1String("/BR"))) {
                    // Only the encoding folder this clip emptied goes, never
                    // a sibling clip or another encoding folder.
                    const QString encoding = QFileInfo(clipFolder).absolutePath();
                    removePath(clipFolder);
                    // Hidden and system entries count as content, so a folder that merely looks
                    // empty is kept.
                    if (QDir(encoding).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                        removePath(encoding);
                }
                // Stores the encoding type and source set above, so the descriptor on disk matches
                // the record if writing content.dbc fails later.
                krv_media_save(m_entry.m_krvPath, &m);
            } else {
                for (const QString &f : moved)
                    renamePath(target + QLatin1Char('/') + f, clipFolder + QLatin1Char('/') + f);
                qWarning().noquote() << QStringLiteral("Warning: Clip %1 could not be moved whole into %2; left in place.")
                                            .arg(clipFolder, target);
                // The record still points at the old clip folder. Renaming is skipped, but
                // content.dbc is still written there and loaded.
                renameAllowed = false;
            }
        }
        // The check runs before the rename and also fills the CPL and PKL paths for package
        // encodings. A missing file prevents the rename, not the conversion.
        if (renameAllowed && checkFilesPresent() && !hasExpectedFileNames()) {
            QString ignored;
            // The outcome is ignored on purpose of the flow: a clip that keeps its old file names
            // is still converted.
            renameClipFiles(m.title, m_entry.m_oid, m_category, &ignored, true);
        }
        // Set after the rename step, because it is built from the video file's name: "a.mxf" gives
        // "a.mxf.png".
        m_thumbnailName = QStringLiteral("%1.png").arg(m_entry.m_media.video_path);
        const QString dbc = m_entry.m_folder + QStringLiteral("/content.dbc");
        // Without content.dbc the descriptor stays: it is the clip's only
        // description.
        if (!writeContentDbc(dbc, m_entry.m_media))
            return false;
        QFile::remove(m_entry.m_krvPath);
        m_entry.m_krvPath.clear();
    }
    // Converted clips are read back from the file just written, so every version ends on the same
    // path through the description's checks.
    const bool ok = loadContentDbc(m_entry.m_folder + QStringLiteral("/content.dbc"), m_entry.m_media);
    m_locked = false;
    return ok;
}

// Stops at the first missing file, marks the record invalid and stores the reason. A record that
// is already invalid fails at once and keeps its earlier reason.
bool myCDB::checkFilesPresent()
{
    if (!m_entry.m_valid)
        return false;
    m_entry.m_invalidReason.clear();
    const KrvMedia &m = m_entry.m_media;
    const QString &folder = m_entry.m_folder;
    auto missing = [&](const QString &shown) {
        m_entry.m_invalidReason = QStringLiteral("File %1 is missing.").arg(shown);
        m_entry.m_valid = false;
        return false;
    };
    // An empty name means the clip has no such file and passes. Without that test the path would
    // be the folder itself.
    auto present = [&](const QString &name) {
        return name.isEmpty() || QFileInfo::exists(folder + QLatin1Char('/') + name);
    };
    if (!present(m.video_path))
        return missing(m.video_path);
    const QString &enc = m.enc_type;
    // Separate streams each need their index file. With zero audio frames the audio names are not
    // looked at. An encoding in neither group has only its video file checked.
    if (enc == QLatin1String("MPEG2") || enc == QLatin1String("UNCOMP") || enc == QLatin1String("JPEG 2000")) {
        if (!present(m.video_index_path))
            return missing(m.video_index_path);
        if (m.audio_frames != 0) {
            if (!present(m.audio_path))
                return missing(m.audio_path);
            if (!present(m.audio_index_path))
                return missing(m.audio_index_path);
        }
    } else if (isPackageEncoding(enc)) {
        if (m.audio_frames != 0 && !present(m.audio_path))
            return missing(m.audio_path);
        const QString assetMap = folder + QStringLiteral("/ASSETMAP");
        if (!QFileInfo::exists(assetMap))
            return missing(assetMap);
        // The path is stored before the test, so it stays set even when the file is missing.
        // Without a UUID the plain name CPL.xml is expected. The PKL below follows the same
        // pattern.
        m_entry.m_cplPath = m.cpl_uuid.isSet()
            ? folder + QStringLiteral("/CPL_") + uuidText(m.cpl_uuid) + QStringLiteral(".xml")
            : folder + QStringLiteral("/CPL.xml");
        if (!QFileInfo::exists(m_entry.m_cplPath))
            return missing(m_entry.m_cplPath);
        m_entry.m_pklPath = m.pkl_uuid.isSet()
            ? folder + QStringLiteral("/PKL_") + uuidText(m.pkl_uuid) + QStringLiteral(".xml")
            : folder + QStringLiteral("/PKL.xml");
        if (!QFileInfo::exists(m_entry.m_pklPath))
            return missing(m_entry.m_pklPath);
    }
    return true;
}

// Type names are compared whole and case-sensitively, so "JPEG 2000 FOR QRT" does not pass for
// "Z4_HD", which takes "JPEG 2000" alone.
bool myCDB::isCompatibleWith(const QString &dbType) const
{
    const QString &enc = m_entry.m_media.enc_type;
    if (dbType == QLatin1String("DCP/PLX"))
        return isCinemaEncoding(enc);
    if (dbType == QLatin1String("Vestaline"))
        return isVestalineEncoding(enc);
    if (dbType == QLatin1String("Z4_UNCOMPRESSED"))
        return enc == QLatin1String("UNCOMP");
    if (dbType == QLatin1String("Z4_HD") || dbType == QLatin1String("Z4_JPEG2000"))
        return enc == QLatin1String("JPEG 2000");
    if (dbType == QLatin1String("QRT"))
        return enc == QLatin1String("JPEG 2000 FOR QRT");
    // Any type not named above, an empty one included, takes MPEG2 clips only.
    return enc == QLatin1String("MPEG2");
}
