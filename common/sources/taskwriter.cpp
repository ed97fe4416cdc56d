// The task file writer: one checked job becomes one task file per transfer
// address, which TavrelSchedule runs. Files are Latin-1 XML with CR LF lines
// (the format has always had Windows line ends). Every text value is
// escaped, so a name from a media file or a unit can never add elements to
// a task. A job's files are written as ".tmp" files first and renamed into
// place together; any failure removes what the call wrote, so a retry never
// imports or transfers twice.

#include "jobmodel.h"
#include "taskwriter.h"

#include "clipdb/clipdbnames.h"
#include "settings/fileops.h"
#include "settings/utils.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSysInfo>

namespace {

constexpr char kTaskFormatVersion[] = "2.0";

QMutex g_hooksMutex;
TaskWriterHooks g_hooks;

// Against the job's own profile, as it stands.
bool runJobCheck(CMySource &job)
{
    return job.check(nullptr);
}

TaskWriterHooks currentHooks()
{
    TaskWriterHooks h;
    {
        QMutexLocker lock(&g_hooksMutex);
        h = g_hooks;
    }
    if (!h.now)
        h.now = [] { return QDateTime::currentDateTime(); };
    if (!h.newUuid)
        h.newUuid = [] { return QUuid::createUuid(); };
    if (!h.check)
        h.check = runJobCheck;
    return h;
}

bool isSendingMode(const QString &mode)
{
    return mode == QLatin1String("-db_sendto") || mode == QLatin1String("-cpl_sendto")
        || mode == QLatin1String("-add_and_sendto");
}

// Lines end in '\n' here; the whole file gets CR LF at the end.
class TaskLines
{
public:
    void line(const QByteArray &text) { m_out += text + '\n'; }
    void open(const char *tag) { line('<' + QByteArray(tag) + '>'); }
    void close(const char *tag) { line("</" + QByteArray(tag) + '>'); }
    void text(const char *tag, const QString &value) { leaf(tag, xmlEscape(value)); }
    void number(const char *tag, qint64 value) { leaf(tag, QByteArray::number(value)); }
    // A block that is already XML (escaped by its writer), lines ending in '\n'.
    void block(const QByteArray &xml) { m_out += xml; }
    QByteArray crlf() const
    {
        QByteArray out = m_out;
        out.replace("\n", "\r\n");
        return out;
    }

private:
    void leaf(const char *tag, const QByteArray &value)
    {
        line('<' + QByteArray(tag) + '>' + value + "</" + QByteArray(tag) + '>');
    }
    QByteArray m_out;
};

struct TaskParams {
    QString specialLog;
    QString dropinFolder;
    QString taskPriority;
    QString destFolder;
    bool noExtraFiles = false;
    bool createdByPlugin = false;
    bool destIsDatabase = true;
};

// What every file of one call shares, built once.
struct JobBlocks {
    QByteArray sources; // SOURCE blocks and AUDIO_DUB
    QByteArray profile; // PROFILE_V2
};

struct PairingUndo {
    int inputCount = 0;
    int standard = 0;
    int rateNum = 0;
    int rateDen = 1;
    bool imageInterlaced = false;
    QString imageFrameRate;
};

struct Z4HdPairing {
    int before;
    int after;
    const char *imageRate;
};

// High-frame-rate progressive HD goes to a Z4_HD unit as an interlaced pair.
constexpr Z4HdPairing kZ4HdPairings[] = {
    { 48, 3, "30.00" },
    { 49, 2, "29.97" },
    { 50, 5, "25.00" },
    { 51, 12, "23.98" },
    { 52, 13, "24.00" },
};

// Texts that name files, folders, units or the profile reach the task as they
// are or not at all: a name that XML cannot hold refuses the whole task.
bool namesFitXml(const CMySource &job, const QString &dropinFolder, const QString &destFolder, QString *error)
{
    const auto fits = [error](const QString &text, const char *what) {
        return checkXmlName(text, QLatin1String(what), error);
    };
    for (int i = 0; i < job.inputCount(); ++i) {
        const CMyInputSource &in = *job.input(i);
        if (!fits(in.file, "source file") || !fits(in.baseFile, "source base name")
            || !fits(in.location, "source folder") || !fits(in.remoteKrvFile, "remote clip file")
            || !fits(in.remoteIp, "source unit address")
            || !fits(in.clip.m_entry.m_folder, "source clip folder")
            || !fits(in.pictureSequence.firstPictureFileName, "first picture file")
            || !fits(in.pictureSequence.lastPictureFileName, "last picture file"))
            return false;
    }
    for (const AudioDubTrackPair &pair : job.audioDubbing.pairs)
        for (const AudioDubTrack &t : pair.track)
            if (t.used && t.type != AUDIO_DUB_SILENCE && !fits(t.file, "audio file"))
                return false;
    if (!job.profile.checkXmlNames(error) || !fits(dropinFolder, "drop-in folder")
        || !fits(destFolder, "destination folder") || !fits(job.clipId(), "clip ID"))
        return false;
    // Units only matter to a job that sends.
    if (!isSendingMode(job.mode))
        return true;
    if (job.transfer.z4WriteMode == 1 && !fits(job.transfer.z4AppendClip.name, "clip to append to"))
        return false;
    for (const QString &address : job.transfer.destinations)
        if (!fits(address, "unit address"))
            return false;
    return true;
}

} // namespace

void setTaskWriterHooks(const TaskWriterHooks &hooks)
{
    QMutexLocker lock(&g_hooksMutex);
    g_hooks = hooks;
}

QString taskValidity(const QString &validity, const QDateTime &created)
{
    const QDate day = created.date();
    QDate last;
    if (validity == QLatin1String("One day"))
        last = day.addDays(1);
    else if (validity == QLatin1String("Three days"))
        last = day.addDays(3);
    else if (validity == QLatin1String("One week"))
        last = day.addDays(7);
    else if (validity == QLatin1String("One month"))
        last = day.addMonths(1);
    else if (validity == QLatin1String("Three months"))
        last = day.addMonths(3);
    else if (validity == QLatin1String("One year"))
        last = day.addYears(1);
    else
        return validity;
    return last.toString(QStringLiteral("yy/MM/dd"));
}

namespace {

QByteArray taskFileBytes(const CMySource &job, const JobBlocks &blocks, const TaskParams &p, const QString &issuer,
    const QString &identifier, const QDateTime &created, const QString &address)
{
    const KrvMedia &m = job.destination.m_entry.m_media;
    TaskLines x;
    x.line("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>");
    x.open("TASK");
    x.text("IDENTIFIER", identifier);
    x.text("ISSUER", issuer);
    x.text("TYPE", job.taskType);
    if (p.createdByPlugin)
        x.number("TASK_CREATED_BY_PLUGIN", 1);
    if (!p.dropinFolder.isEmpty())
        x.text("DROPIN_FOLDER", p.dropinFolder);
    x.text("EXTRA_STATUS", QStringLiteral("Idle"));
    x.text("TASK_PRIORITY", p.taskPriority);
    if (p.noExtraFiles)
        x.number("NO_EXTRA_VELMORA_FILES", 1);
    if (!p.specialLog.isEmpty())
        x.text("SPECIAL_LOG", p.specialLog);
    x.open("SOURCES");
    x.block(blocks.sources);
    x.close("SOURCES");
    x.open("DESTINATION");
    if (!p.destFolder.isEmpty())
        x.text("DEST_FOLDER", p.destFolder);
    x.number("DEST_FOLDER_IS_NOT_DB", p.destIsDatabase ? 0 : 1);
    x.text("TITLE", job.title);
    x.text("UUID", job.destination.m_entry.m_uuid);
    x.number("PRIORITY", m.priority);
    x.text("CATEGORY", job.destination.m_category);
    x.text("FEATURE_TITLE", job.destination.m_featureTitle);
    x.text("VALIDITY", taskValidity(m.validity, created));
    x.text("OID", job.clipId());
    x.open("MEDIA_INFOS");
    x.number("WIDTH", m.video_width);
    x.number("HEIGHT", m.video_height);
    x.number("FRAME_RATE", m.frame_rate_num);
    x.number("FRAME_RATE_BASE", m.frame_rate_den);
    x.number("VIDEO_STANDARD", m.video_standard);
    x.number("PIXEL_RATIO_NUM", m.pixel_aspect_ratio_num);
    x.number("PIXEL_RATIO_DEN", m.pixel_aspect_ratio_den);
    x.close("MEDIA_INFOS");
    x.close("DESTINATION");
    x.block(blocks.profile);
    if (isSendingMode(job.mode)) {
        const TransferSettings &t = job.transfer;
        x.open("TRANSFER");
        if (t.scheduled)
            x.text("SCHEDULE", t.schedule.toString(QStringLiteral("yy/MM/dd hh:mm:ss")));
        if (t.z4WriteMode == 1)
            x.text("Z4_APPEND_TO_CLIP", t.z4AppendClip.name);
        if (t.z4OffsetSet)
            x.text("Z4_OFFSET", t.z4Offset);
        x.text("IP", address);
        x.close("TRANSFER");
    }
    x.close("TASK");
    x.line(QStringLiteral("<!-- Generated with %1 version %2 (xml task version %3) -->")
               .arg(QLatin1String(kProductName), QLatin1String(kProgramVersion), QLatin1String(kTaskFormatVersion))
               .toLatin1());
    return x.crlf();
}

// The local time as a task identifier; never ending in "000", which the
// task list would read as a time without milliseconds.
QString newIdentifier(const TaskWriterHooks &hooks, QDateTime &created)
{
    const QString format = QStringLiteral("yyyyMMddhhmmsszzz");
    created = hooks.now();
    QString id = created.toString(format);
    while (id.endsWith(QLatin1String("000"))) {
        created = hooks.now();
        id = created.toString(format);
        sleepMs(5);
    }
    return id;
}

} // namespace

namespace {

// The assignment leaves the copy without the picture-library picture, which
// stays the original's alone.
void appendCopyOfFirstInput(QList<CMyInputSource *> &inputs)
{
    auto *copy = new CMyInputSource(QString(), false, QString());
    *copy = *inputs[0];
    inputs.append(copy);
}

} // namespace

bool CMySource::writeTaskFile(const QString &taskFolder, QString &taskFilePath, const QString &specialLog,
    const QString &dropinFolder, const QString &taskPriority, const QString &destFolder, bool noExtraFiles,
    bool createdByPlugin, bool destIsDatabase)
{
    const TaskWriterHooks hooks = currentHooks();
    const QString issuer = QSysInfo::machineHostName();
    for (CMyInputSource *in : inputs)
        in->z4PostProcess = false;
    if (destination.m_entry.m_uuid.isEmpty())
        destination.m_entry.m_uuid = hooks.newUuid().toString(QUuid::WithoutBraces);
    errorText.clear();
    taskFilePath.clear();
    taskWritten = false;

    if (!hooks.check(*this) && specialLog.isEmpty())
        return false;

    // Import tasks go nowhere but the database: one file. A sending job
    // writes one file per unit and needs at least one.
    const bool sending = isSendingMode(mode);
    if (sending && transfer.destinations.isEmpty()) {
        errorText = QStringLiteral("Error: Destination device list is null.");
        return false;
    }
    const int fileCount = sending ? int(transfer.destinations.size()) : 1;

    const bool namedByType = taskType == QLatin1String("Mov file") || taskType == QLatin1String("Uncompressed mov file")
        || taskType == QLatin1String("Audio_dub_for_export");
    const QString bracket = namedByType ? taskType : profile.m_videoCodec;
    if (!isPlainPathComponent(QLatin1Char('[') + bracket + QLatin1Char(']'))) {
        errorText = QStringLiteral("Error: Invalid task file name [%1]").arg(bracket);
        return false;
    }
    if (!namesFitXml(*this, dropinFolder, destFolder, &errorText))
        return false;

    // The pairings change the job; a failed write puts it back, so that a
    // retry pairs again.
    PairingUndo undo;
    KrvMedia &dm = destination.m_entry.m_media;
    undo.inputCount = int(inputs.size());
    undo.standard = dm.video_standard;
    undo.rateNum = dm.frame_rate_num;
    undo.rateDen = dm.frame_rate_den;
    undo.imageInterlaced = profile.m_interlaced;
    undo.imageFrameRate = profile.m_frameRate;
    const auto undoPairing = [&] {
        while (inputs.size() > undo.inputCount)
            delete inputs.takeLast();
        for (CMyInputSource *in : inputs)
            in->z4PostProcess = false;
        dm.video_standard = undo.standard;
        dm.frame_rate_num = undo.rateNum;
        dm.frame_rate_den = undo.rateDen;
        profile.m_interlaced = undo.imageInterlaced;
        profile.m_frameRate = undo.imageFrameRate;
    };

    // A picture with transparency is imported as a pair to keep its alpha.
    if (profile.m_preserveAlphaChannel && inputs.size() == 1 && inputs[0]->alpha)
        appendCopyOfFirstInput(inputs);
    if (dbType == QLatin1String("Z4_HD") && inputs.size() == 1) {
        for (const Z4HdPairing &z : kZ4HdPairings) {
            if (dm.video_standard != z.before)
                continue;
            appendCopyOfFirstInput(inputs);
            const VideoStandard &row = videoStandards[z.after];
            dm.video_standard = z.after;
            dm.frame_rate_num = row.rateNum;
            dm.frame_rate_den = row.rateDen;
            if (inputs[0]->type == QLatin1String("Picture folder")) {
                profile.m_interlaced = true;
                profile.m_frameRate = QLatin1String(z.imageRate);
            }
            inputs[0]->z4PostProcess = true;
            inputs[1]->z4PostProcess = true;
            break;
        }
    }

    JobBlocks blocks;
    for (const CMyInputSource *in : inputs)
        blocks.sources += in->sourceXml().toLatin1();
    QByteArray dub = audioDubbing.taskXml();
    dub.replace("\r\n", "\n");
    blocks.sources += dub;
    blocks.profile = profile.toXml(inputs.isEmpty() ? QString() : inputs[0]->type).toLatin1();

    TaskParams params;
    params.specialLog = specialLog;
    params.dropinFolder = dropinFolder;
    params.taskPriority = taskPriority;
    params.destFolder = destFolder;
    params.noExtraFiles = noExtraFiles;
    params.createdByPlugin = createdByPlugin;
    params.destIsDatabase = destIsDatabase;

    QStringList temps;
    QStringList finals;
    int placed = 0;
    const auto fail = [&](const QString &error) {
        for (const QString &t : temps)
            QFile::remove(t);
        for (int k = 0; k < placed; ++k)
            QFile::remove(finals[k]);
        undoPairing();
        errorText = error;
        return false;
    };

    for (int k = 0; k < fileCount; ++k) {
        const QString name = hooks.newUuid().toString(QUuid::WithoutBraces);
        QDateTime created;
        const QString identifier = newIdentifier(hooks, created);
        sleepMs(50);
        const QString finalPath = QStringLiteral("%1/[%2]%3.xml").arg(taskFolder, bracket, name);
        const QString tmpPath = finalPath + QLatin1String(".tmp");
        taskFilePath = finalPath;
        const QByteArray bytes = taskFileBytes(
            *this, blocks, params, issuer, identifier, created, sending ? transfer.destinations[k] : QString());
        QFile file(tmpPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QStringLiteral("Error: Failed to create file %1").arg(finalPath));
        temps.append(tmpPath);
        finals.append(finalPath);
        const bool written = file.write(bytes) == bytes.size() && file.flush();
        file.close();
        if (!written || file.error() != QFileDevice::NoError)
            return fail(QStringLiteral("Error: Failed to write file %1").arg(finalPath));
    }
    for (int k = 0; k < fileCount; ++k) {
        // QFile::rename never replaces an existing file.
        if (!QFile::rename(temps[k], finals[k]))
            return fail(QStringLiteral("Error: Failed to rename file %1 to %2").arg(temps[k], finals[k]));
        ++placed;
    }
    taskWritten = true;
    return true;
}
