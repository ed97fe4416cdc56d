// The package of a cinema-style clip at the end of an import or merge: the
// SHA-1 digests of its essence files, the package XML (CPL, PKL, ASSETMAP,
// VOLINDEX; SMPTE ST 429-7, 429-8, 429-9, written by CMxfXmlFile) and the
// clip file again, now carrying the digests.

#include "mediaconvert.h"

#include "clipdb/cdb.h"
#include "clipdb/mxfxmlfile.h"
#include "settings/hashfile.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace
{

bool hasPackage(const QString &type)
{
    return type == QLatin1String("DCP/PLX") || type == QLatin1String("Vestaline")
        || type == QLatin1String("QRT");
}

} // namespace

int CMediaConvert::hashEssence(const QString &fileName, quint8 *digest)
{
    QString path = QStringLiteral("%1/%2").arg(m_clipFolder, fileName);
    // Before the move into the database the files are still in the work folder.
    if (!QFileInfo::exists(path) && !m_clipFolder.isEmpty())
        path.replace(m_clipFolder, m_workFolder, Qt::CaseSensitive);
    if (!QFileInfo::exists(path)) {
        m_errorText = QStringLiteral("Error: Failed to find file %1 for hash operation").arg(path);
        return -1;
    }
    QString error;
    CReport *report = m_pTask ? m_pTask->report : nullptr;
    if (hash_file(QFile::encodeName(path).constData(), digest, error, report) != 0) {
        m_errorText = QStringLiteral("Error: [%1] Failed to calculate hash value : %2").arg(path, error);
        return -1;
    }
    return 1;
}

int CMediaConvert::writePackageFiles(int input, KrvMedia *media, const QString &dbFolder, bool clearHashes)
{
    if (!validInput(input))
        return -1;
    if (!hasPackage(m_reader[input].m_dbType))
        return 1;
    if (!media) {
        m_errorText = QStringLiteral("Error: Cannot save db file.");
        return -1;
    }

    const bool hasAudio = media->audio_frames >= 1;
    if (!hasAudio)
        media->audio_uuid.clear();
    if (clearHashes) {
        std::memset(media->video_hash, 0, sizeof media->video_hash);
        std::memset(media->audio_hash, 0, sizeof media->audio_hash);
    }

    if (hashEssence(media->video_path, media->video_hash) < 0)
        return -1;
    if (hasAudio && hashEssence(media->audio_path, media->audio_hash) < 0)
        return -1;

    QString assetMapId;
    QString category;
    if (m_pTask) {
        assetMapId = m_pTask->uuid;
        if (const CTask *first = m_pTask->taskAt(0))
            category = first->job.destination.m_category;
    }
    CMxfXmlFile writer;
    QList<KrvMedia *> clips { media };
    if (!writer.writePackage(m_clipFolder, m_workFolder, assetMapId, clips, media->title, category)) {
        m_errorText = QStringLiteral("Error: Failed to create MXF xml files : ") + writer.errorText;
        return -1;
    }

    if (!m_noExtraFiles) {
        myCDB db;
        if (!db.writeNewContentDbc(dbFolder, *media, m_descriptionName)) {
            m_errorText = QStringLiteral("Error: Cannot save db file.");
            return -1;
        }
    }
    return 1;
}
