// Exports that deliver a clip's files unchanged: the package and ASSET
// folders, a new composition of several clips (CPL, ASSETMAP and VOLINDEX
// after SMPTE ST 429-7, 429-8 and 429-9, written by the clip database's
// package writer), and the copy of a clip's movie.

#include "exportthread.h"

#include "clipdb/mxfxmlfile.h"
#include "settings/fileops.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace
{

// The destination and a name below it, with no doubled separator.
QString joinFolder(const QString &folder, const QString &name)
{
    // Both separators are accepted: "D:/out/" and "D:/out" each give "D:/out/A" for the name A.
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Removes the folder an export created itself, only inside its destination.
void removeCreatedFolder(bool created, const QString &destination, const QString &folder)
{
    // A folder that was there before the export has created == false and is kept, with whatever it
    // held. Comparing the cleaned paths keeps the destination itself from being removed, even if
    // one of the two is spelled with a trailing slash.
    if (created && isPathInside(destination, folder) && QDir::cleanPath(destination) != QDir::cleanPath(folder))
        removeFolderTree(folder);
}

// The file as a key that is the same for every path to it.
QString fileKey(const QString &path)
{
    // canonicalFilePath resolves links and dots but is empty for a file that doesn't exist; the
    // cleaned absolute path then serves as the key.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

} // namespace

// Gathers the list of files and their total size first, checks the disk space, and then copies
// them into a folder named after the title. With asset set, the clip's m_dbcPath file is required
// as well.
bool CExportThread::exportPackage(bool asset)
{
    errorText.clear();
    totalBytes = 0;
    copiedBytes = 0;
    const KrvMedia &m = clip.m_entry.m_media;
    const QString dest = destination();
    const QString message = QStringLiteral("Exporting database %1 to %2").arg(m.title, dest);
    announce(message);

    // The title becomes one folder name below the destination, so it is checked before it is
    // joined to a path.
    if (!isPlainPathComponent(m.title)) {
        errorText = QStringLiteral("Error: Invalid title %1").arg(m.title);
        return false;
    }
    const QString folder = joinFolder(dest, m.title);
    const QString clipFolder = clip.m_entry.m_folder;

    bool created = false;
    // An existing folder is reused and its files may be replaced. mkdir makes one level only, so
    // the destination itself must already exist.
    if (!QFileInfo(folder).isDir()) {
        if (!QDir(dest).mkdir(m.title)) {
            errorText = QStringLiteral("Error: Failed to create directory %1").arg(folder);
            return false;
        }
        created = true;
    }
    // For use once the folder step is over: it undoes the folder if this run made it, and leaves
    // errorText as it is.
    auto fail = [&]() {
        removeCreatedFolder(created, dest, folder);
        return false;
    };

    QStringList files;
    // Puts an existing file on the list and adds its size to totalBytes. A missing file yields
    // false and an error only if it is required; a missing optional file is passed over and yields
    // true.
    auto add = [&](const QString &path, bool required) {
        quint64 size = 0;
        if (!path.isEmpty() && QFileInfo(path).isFile() && getFileSize(path, size)) {
            files << path;
            totalBytes += qint64(size);
            return true;
        }
        if (required)
            errorText = QStringLiteral("Error: Failed to find file %1").arg(path);
        return !required;
    };
    const QString base = clipFolder + QLatin1Char('/');
    // An empty video_path leaves just the folder name, which is not a file, so the export fails
    // here.
    bool ok = add(base + m.video_path, true);
    if (ok && !m.audio_path.isEmpty())
        ok = add(base + m.audio_path, true);
    if (ok) {
        // The results of these optional files are ignored: a clip without them is still exported.
        add(clip.m_entry.m_cplPath, false);
        add(clip.m_entry.m_pklPath, false);
        add(base + QStringLiteral("VOLINDEX"), false);
        add(base + QStringLiteral("ASSETMAP"), false);
        if (asset)
            ok = add(clip.m_entry.m_dbcPath, true);
    }
    if (ok) {
        if (m.stream_type == 8 && m.z4_extended_line == 1)
            add(base + m.title + QStringLiteral(".ext"), false);
        if (!m.video_index_path.isEmpty())
            add(base + m.video_index_path, false);
        if (!m.audio_index_path.isEmpty())
            add(base + m.audio_index_path, false);
    }
    if (!ok)
        return fail();
    // The sum of all listed files is compared before the first copy, so a disk that is too small
    // is noticed before any time is spent copying.
    if (!hasFreeDiskSpace(folder, quint64(totalBytes))) {
        errorText = QStringLiteral("Error: Cannot execute operation. Insufficient disk space.");
        return fail();
    }

    exportTimer.start();
    for (const QString &file : std::as_const(files)) {
        const QString copying = QStringLiteral("Copying file %1...").arg(file);
        announce(copying);
        // Only the file name is kept, so a file from a subfolder lands directly in the new folder.
        // Any result other than 1 ends the export.
        if (copyFileWithProgress(file, folder + QLatin1Char('/') + QFileInfo(file).fileName()) != 1)
            return fail();
    }
    succeed(QStringLiteral("Database %1 has been successfully exported").arg(m.title));
    return true;
}

// Works in two passes over the sources. The first loads them all and checks for name clashes
// without writing; the second copies their files and collects the reels, from which the XML files
// are made last.
bool CExportThread::exportCpl()
{
    errorText.clear();
    totalBytes = 0;
    copiedBytes = 0;
    CFullTask *ft = fullTask();
    CTask *step = ft ? ft->taskAt(0) : nullptr;
    if (!step)
        return false;
    const QString dest = destination();
    const QFileInfo destInfo(dest);
    // baseName stops at the first dot: the destination /out/Show.v2.xml gives the name Show and
    // the folder /out/CPL_Show.
    const QString name = destInfo.baseName();
    const QString parent = destInfo.absolutePath();
    if (!isPlainPathComponent(name)) {
        errorText = QStringLiteral("Error: Invalid composition name %1").arg(name);
        return false;
    }
    // Identifies the new composition and comes from the job, not from a source. It is checked
    // before anything is created on disk.
    const QString uuid = step->job.destination.m_entry.m_uuid;
    if (!isWellFormedUuidText(uuid)) {
        errorText = QStringLiteral("Error: Invalid UUID %1").arg(uuid);
        return false;
    }
    const QString folder = joinFolder(parent, QStringLiteral("CPL_") + name);

    // The files of every source, first: one name given by two different
    // files would make one overwrite the other in the composition.
    struct SourceFiles {
        QString source;
        QStringList files;
    };
    QList<SourceFiles> plan;
    QHash<QString, QString> fileByName;
    const int sources = step->job.inputCount();
    for (int i = 0; i < sources; ++i) {
        const QString source = step->sourceFile(i);
        // Each load refills the clip member, so its entry describes this source only until the
        // next load. The plan therefore keeps the paths as text, and the second pass loads again.
        if (!clip.loadFolder(4, source)) {
            errorText = clip.withLoadCause(QStringLiteral("Error: Failed to read database source %1").arg(source));
            return false;
        }
        const KrvMedia &m = clip.m_entry.m_media;
        SourceFiles sf { source, {} };
        sf.files << clip.m_entry.m_folder + QLatin1Char('/') + m.video_path;
        if (!m.audio_path.isEmpty())
            sf.files << clip.m_entry.m_folder + QLatin1Char('/') + m.audio_path;
        for (const QString &f : std::as_const(sf.files)) {
            const QString fileName = QFileInfo(f).fileName();
            const QString key = fileKey(f);
            const auto known = fileByName.constFind(fileName);
            // The same file used by two sources passes, because its key is equal. /a/video.mxf
            // together with /b/video.mxf stops the export.
            if (known != fileByName.constEnd() && *known != key) {
                errorText = QStringLiteral("Error: Two source files have the same name %1").arg(fileName);
                return false;
            }
            fileByName.insert(fileName, key);
        }
        plan << sf;
    }

    // Created only after every source has been loaded and checked, so the errors above leave no
    // folder behind.
    bool created = false;
    if (!QFileInfo(folder).isDir()) {
        if (!QDir(parent).mkdir(QStringLiteral("CPL_") + name)) {
            errorText = QStringLiteral("Error: Failed to create directory %1").arg(folder);
            return false;
        }
        created = true;
    }
    auto fail = [&]() {
        removeCreatedFolder(created, parent, folder);
        return false;
    };

    QList<KrvMedia> reels;
    // Keys of the source files already delivered; a file shared by several reels is copied once.
    QSet<QString> copied;
    for (const SourceFiles &sf : std::as_const(plan)) {
        // The byte counters start again with each source, so progress is measured per source and
        // not over the whole composition.
        totalBytes = 0;
        copiedBytes = 0;
        if (!clip.loadFolder(4, sf.source)) {
            errorText = clip.withLoadCause(QStringLiteral("Error: Failed to read database source %1").arg(sf.source));
            return fail();
        }
        // A copy, so the fields cleared below stay as they are in the loaded clip.
        KrvMedia reel = clip.m_entry.m_media;
        // A new composition: its own identifiers, and hashes of the files
        // delivered with it.
        reel.cpl_uuid.clear();
        reel.pkl_uuid.clear();
        std::fill(std::begin(reel.video_hash), std::end(reel.video_hash), quint8(0));
        std::fill(std::begin(reel.audio_hash), std::end(reel.audio_hash), quint8(0));
        // The index file is not among the files copied, so the reel must not refer to one.
        reel.video_index_path.clear();
        reels << reel;
        announce(QStringLiteral("Exporting database %1 to %2").arg(reel.title, folder));

        QStringList toCopy;
        for (const QString &f : sf.files) {
            quint64 size = 0;
            // The first pass only compared names; whether the file exists, and its size, is
            // determined here.
            if (!QFileInfo(f).isFile() || !getFileSize(f, size)) {
                errorText = QStringLiteral("Error: Failed to find file %1").arg(f);
                return fail();
            }
            // Skips the copy but not the reel, which was appended above and still refers to the
            // shared file.
            if (copied.contains(fileKey(f)))
                continue;
            toCopy << f;
            totalBytes += qint64(size);
        }
        exportTimer.start();
        for (const QString &f : std::as_const(toCopy)) {
            announce(QStringLiteral("Copying file %1...").arg(f));
            if (copyFileWithProgress(f, folder + QLatin1Char('/') + QFileInfo(f).fileName()) != 1)
                return fail();
            // Recorded after the copy has succeeded, under the key of the source file, which is
            // what the test above looks up.
            copied.insert(fileKey(f));
        }
    }

    announce(QStringLiteral("Creating xml files..."));
    QList<KrvMedia *> list;
    // The pointers lead into reels, so they are taken once the list is complete; appending to it
    // later could move its elements.
    for (KrvMedia &r : reels)
        list << &r;
    CMxfXmlFile writer;
    if (!writer.writePackage(folder, folder, uuid, list, name, clip.m_category)) {
        errorText = QStringLiteral("Error: Failed to create xml asset files.");
        return fail();
    }
    succeed(QStringLiteral("CPL %1 has been successfully exported").arg(name));
    return true;
}

// Copies the one movie file to the destination path itself, with no folder of its own, so there is
// none to remove on failure.
bool CExportThread::exportMovCopy()
{
    errorText.clear();
    const KrvMedia &m = clip.m_entry.m_media;
    announce(QStringLiteral("Exporting mov file from database %1").arg(m.title));
    totalBytes = 0;
    copiedBytes = 0;
    const QString source = clip.m_entry.m_folder + QLatin1Char('/') + m.video_path;
    quint64 size = 0;
    // The size is needed before the copy starts, as the total for the progress; a file whose size
    // can't be read is reported as not found.
    if (!QFileInfo(source).isFile() || !getFileSize(source, size)) {
        errorText = QStringLiteral("Error: Failed to find file %1").arg(source);
        return false;
    }
    totalBytes = qint64(size);
    announce(QStringLiteral("Copying file %1...").arg(m.video_path));
    exportTimer.start();
    if (copyFileWithProgress(source, destination()) != 1)
        return false;
    succeed(QStringLiteral("Mov file has been successfully created."));
    return true;
}
