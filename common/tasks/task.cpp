// The task record and the task file reader. Task files are Latin-1 XML with
// the root TASK; names, UUIDs, addresses and folders read from them are
// checked before any of them is used in a path.

#include "task.h"

#include "clipdb/cdb.h"
#include "devices/ipv4address.h"
#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QXmlStreamReader>

namespace {

// Shared by every CTask in the process and read by isVisibleForCurrentUser. While it stays false,
// only the issuer comparison decides visibility.
bool g_usesVisibilitySetting = false;

// Returned by reference so that setKnownDatabaseFolders can assign through it. The list is built
// on the first call, so it does not depend on the order in which global objects are initialised.
QStringList &knownDatabaseFolders()
{
    static QStringList folders;
    return folders;
}

// Absent values stay empty; present ones must be one plain path component.
bool plainOrEmpty(const QString &text)
{
    return text.isEmpty() || isPlainPathComponent(text);
}

// Reads the first child node only. An empty element has no child; Qt then returns a null node
// whose value is an empty string, so an absent text and an empty one look the same to the callers.
QString valueOf(const QDomElement &e)
{
    return e.firstChild().nodeValue();
}

// The last child of that name, as later values replace earlier ones.
QDomElement lastChild(const QDomElement &parent, const char *name)
{
    return parent.lastChildElement(QLatin1String(name));
}

// Qt returns an empty canonical path for something that does not exist. The fallback then makes
// the path absolute and folds "." and ".." by text alone, without resolving links, so a folder not
// yet made can still be compared.
QString canonicalOrClean(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

// The separator is added before the prefix test so that only whole components match: with folder
// "/db", "/db/x" is inside and "/db2" is not. An empty folder matches nothing; without that test
// the prefix would be a lone "/", with which any absolute Unix path begins.
bool isInsideOrSame(const QString &path, const QString &folder)
{
    const QString p = canonicalOrClean(path);
    const QString f = canonicalOrClean(folder);
    return !f.isEmpty() && (p == f || p.startsWith(f + QLatin1Char('/')));
}

// Reads two digits at each of the offsets 0, 3, 6, 9, 12 and 15 and ignores the characters between
// them: "25-03-09 14:05:30" gives 9 March 2025, 14:05:30 local time. A short text or a field that
// is not a number gives a null QDateTime.
QDateTime scheduleFromText(const QString &t)
{
    bool ok[6] = {};
    const int yy = t.mid(0, 2).toInt(&ok[0]);
    const int mo = t.mid(3, 2).toInt(&ok[1]);
    const int dd = t.mid(6, 2).toInt(&ok[2]);
    const int hh = t.mid(9, 2).toInt(&ok[3]);
    const int mi = t.mid(12, 2).toInt(&ok[4]);
    const int ss = t.mid(15, 2).toInt(&ok[5]);
    for (bool b : ok)
        if (!b)
            return QDateTime();
    // The year is counted from 2000. Numbers that parse but name no real date, such as month 13,
    // give an invalid QDateTime.
    return QDateTime(QDate(2000 + yy, mo, dd), QTime(hh, mi, ss, 0), Qt::LocalTime);
}

// Far above any task file a program writes, and deeper than the format's
// own elements nest: a file beyond either is refused before the document
// parser, whose time grows with both, sees it.
constexpr qint64 kMaxTaskFileSize = 1024 * 1024;
constexpr int kMaxTaskFileDepth = 16;

// False as soon as an element lies deeper than `limit`. Malformed text is
// left to the document parser.
bool nestedWithin(const QByteArray &bytes, int limit)
{
    // A streaming reader holds no tree, so the depth is known before the document parser builds
    // one. An error also makes atEnd() true, which is how malformed text leaves the loop and
    // returns true.
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // The root counts as level 1, so with a limit of 16 the sixteenth level passes and the
        // seventeenth ends the scan.
        if (token == QXmlStreamReader::StartElement && ++depth > limit)
            return false;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return true;
}

} // namespace

// The issuer starts as this machine's host name, so a task whose file has no ISSUER element counts
// as this host's own.
CTask::CTask()
    : job(QString(), nullptr, 0, QString(), nullptr, QStringLiteral("Import"), QStringLiteral("-add"))
    , issuer(QSysInfo::machineHostName())
{
}

// Both may still be null when no file was read successfully; deleting null does nothing. The tree
// item is not owned and is left alone.
CTask::~CTask()
{
    delete report;
    delete log;
}

void CTask::setUsesVisibilitySetting(bool on)
{
    g_usesVisibilitySetting = on;
}

// Replaces the whole list. The configured database folder need not be in it, as
// isKnownDatabaseFolder adds that at each check.
void CTask::setKnownDatabaseFolders(const QStringList &folders)
{
    knownDatabaseFolders() = folders;
}

// The ending is appended, not exchanged, so "a.xml" becomes "a.xml.tmp" in the same folder.
QString CTask::tmpFilePath(const QString &path)
{
    return path + QLatin1String(".tmp");
}

// A file that is missing gets a null time and size 0, which also clears the stamp of an earlier
// read.
void CTask::updateFileStamp()
{
    const QFileInfo info(taskFilePath);
    fileModified = info.exists() ? info.lastModified() : QDateTime();
    fileSize = info.exists() ? info.size() : 0;
}

QString CTask::transferIp() const
{
    return job.transfer.destinations.isEmpty() ? QString() : job.transfer.destinations.first();
}

// The placeholder stands in for the address in the report and log names that readTaskFile builds,
// and checkSafeValues accepts the same word as an address.
QString CTask::transferIpOrNoDevice() const
{
    return job.transfer.destinations.isEmpty() ? QStringLiteral("No_Device") : job.transfer.destinations.first();
}

bool CTask::isSplit3D() const
{
    return type == QLatin1String("Split_3D");
}

// The input is null for an index past the inputs, which then counts as not being a database
// source.
bool CTask::isDatabaseSource(int i) const
{
    const CMyInputSource *in = job.input(i);
    return in && in->type == QLatin1String("Database");
}

bool CTask::isTransfer() const
{
    return type == QLatin1String("Transfer") || type == QLatin1String("Import_and_transfer");
}

bool CTask::isAudioDub() const
{
    return type == QLatin1String("Audio_dub") || type == QLatin1String("Audio_dub_for_export");
}

// The comparison is exact, including case and the blank at the end of one of the kinds.
bool CTask::isExport() const
{
    static const char *const kinds[] = { "M2V file", "WAV file", "Mov file ", "AC3 file", "ASSET", "CPL",
        "Digital Cinema Package", "MJ2 video only file", "MXF OPatom file", "SAF", "Mpeg file",
        "JPEG 2000 image sequence" };
    for (const char *k : kinds)
        if (type == QLatin1String(k))
            return true;
    return false;
}

// High gives 0 and Low gives 2. Any other text, an unknown word included, gives 1 like the default
// "Normal".
int CTask::priorityLevel() const
{
    if (priority == QLatin1String("High"))
        return 0;
    if (priority == QLatin1String("Low"))
        return 2;
    return 1;
}

// Everything is visible only when the program has switched the setting on and the user has not
// limited the list. In the other cases the issuer must equal the name exactly.
bool CTask::isVisibleForCurrentUser(const QString &name) const
{
    if (g_usesVisibilitySetting && !globalSettings().displayOnlyTasksForCurrentUser())
        return true;
    return issuer == name;
}

// What the file would leave in the record of the values that end up in
// paths: its value where it carries one, the record's value otherwise.
CTask::PathValues CTask::pathValuesOf(const QDomElement &root) const
{
    // Starts from the record because readTaskFile leaves a field untouched when the file has no
    // element for it. This function must follow the same rules as that loop, or the check would
    // judge other values than the ones stored.
    PathValues v { identifier, job.destination.m_entry.m_uuid, destFolder, job.title, destIsDatabase };
    if (QDomElement e = lastChild(root, "IDENTIFIER"); !e.isNull())
        v.identifier = valueOf(e);
    if (QDomElement dest = lastChild(root, "DESTINATION"); !dest.isNull()) {
        // A DESTINATION without DEST_FOLDER means the configured database folder, not the folder
        // of an earlier read; readTaskFile resets it in the same way.
        v.folder = globalSettings().databaseFolder();
        if (QDomElement e = lastChild(dest, "DEST_FOLDER"); !e.isNull())
            v.folder = valueOf(e);
        // Only the number 1 makes the destination a plain folder. "0", an empty text or a word
        // converts to 0 and means a database.
        if (QDomElement e = lastChild(dest, "DEST_FOLDER_IS_NOT_DB"); !e.isNull())
            v.isDatabase = valueOf(e).toInt() != 1;
        if (QDomElement e = lastChild(dest, "UUID"); !e.isNull())
            v.uuid = valueOf(e);
        if (QDomElement e = lastChild(dest, "TITLE"); !e.isNull())
            v.title = valueOf(e);
    }
    return v;
}

bool CTask::isKnownDatabaseFolder(const QString &folder)
{
    // This is a copy, so the configured folder is added for this call only and the shared list
    // does not grow.
    QStringList known = knownDatabaseFolders();
    known.prepend(globalSettings().databaseFolder());
    // A folder below a known one counts as known too. Empty entries, such as a database folder
    // that is not configured, are passed over.
    for (const QString &k : known)
        if (!k.isEmpty() && isInsideOrSame(folder, k))
            return true;
    return false;
}

// Runs before readTaskFile stores any value from the document. On a refusal checkSafeValues has
// set the error text, and this method adds the two paths where the refusal can be reported.
bool CTask::checkSafe(const QDomElement &root)
{
    const PathValues v = pathValuesOf(root);
    if (checkSafeValues(root, v))
        return true;
    // The refusal goes where the job's report would be: under its database
    // when that is a known one, else into the settings' folders.
    if (v.identifier.isEmpty() || !isPlainPathComponent(v.identifier) || !isWellFormedUuidText(v.uuid))
        return false;
    // Identifier and UUID become a file name here, so both had to pass their own tests first.
    // Otherwise the paths stay empty, as readTaskFile cleared them.
    const QString name = v.identifier + QLatin1Char('-') + v.uuid;
    // The folder itself may be what was refused, so it is used only when it is a known database.
    if (v.isDatabase && !v.folder.isEmpty() && isKnownDatabaseFolder(v.folder)) {
        // No separator is added after the folder, so its text has to bring one: "/db/" gives
        // "/db/_Reports/Conversion/" and the name.
        refusalReportPath = v.folder + QStringLiteral("_Reports/Conversion/") + name + QStringLiteral(".rep");
        refusalLogPath = v.folder + QStringLiteral("_Logs/") + name + QStringLiteral(".txt");
    } else {
        refusalReportPath = globalSettings().conversionReportsFolder() + QLatin1Char('/') + name + QStringLiteral(".rep");
        refusalLogPath = globalSettings().logsFolder() + QLatin1Char('/') + name + QStringLiteral(".txt");
    }
    return false;
}

// Checks each value that ends up in a path.
bool CTask::checkSafeValues(const QDomElement &root, const PathValues &v)
{
    // The tests run in a fixed order and the first that fails sets the error text, so one refusal
    // reports one value.
    if (!plainOrEmpty(v.identifier)) {
        errorText = QStringLiteral("Error: Invalid task identifier %1").arg(v.identifier);
        return false;
    }
    if (!v.uuid.isEmpty() && !isWellFormedUuidText(v.uuid)) {
        errorText = QStringLiteral("Error: Invalid UUID %1").arg(v.uuid);
        return false;
    }
    if (v.isDatabase && !v.folder.isEmpty() && !isKnownDatabaseFolder(v.folder)) {
        errorText = QStringLiteral("Error: Destination folder %1 is not a known database").arg(v.folder);
        return false;
    }
    // A destination outside a database need not be a known folder, but it must exist already. The
    // title is tested only in this case; with a database destination it is not looked at.
    if (!v.isDatabase) {
        if (!v.folder.isEmpty() && !QFileInfo(v.folder).isDir()) {
            errorText = QStringLiteral("Error: Destination folder %1 does not exist").arg(v.folder);
            return false;
        }
        if (!plainOrEmpty(v.title)) {
            errorText = QStringLiteral("Error: Invalid title %1").arg(v.title);
            return false;
        }
    }

    // A TRANSFER element replaces the record's addresses even when it holds no IP at all, which
    // leaves nothing to test.
    QStringList addresses = job.transfer.destinations;
    if (QDomElement transfer = lastChild(root, "TRANSFER"); !transfer.isNull()) {
        addresses.clear();
        for (QDomElement e = transfer.firstChildElement(QStringLiteral("IP")); !e.isNull();
             e = e.nextSiblingElement(QStringLiteral("IP")))
            addresses.append(valueOf(e));
    }
    for (const QString &ip : addresses) {
        if (ip != QLatin1String("No_Device") && !parseIpv4Address(ip)) {
            errorText = QStringLiteral("Error: Invalid address %1").arg(ip);
            return false;
        }
    }

    // The codec is found by reading the element into a throwaway profile through the same
    // readXmlV2 call that the later read uses. The check thus sees the value that would be stored,
    // while the job's own profile stays unchanged.
    QString codec = job.profile.m_videoCodec;
    if (QDomElement p = lastChild(root, "PROFILE_V2"); !p.isNull()) {
        QString deviceType;
        QString codecArg;
        CProfile probe(deviceType, codecArg);
        probe.readXmlV2(p.firstChild());
        codec = probe.m_videoCodec;
    }
    if (!plainOrEmpty(codec)) {
        errorText = QStringLiteral("Error: Invalid codec name %1").arg(codec);
        return false;
    }
    return true;
}

// Works in stages: stamp, size, nesting, parsing, checks, and only then the fields. A refusal
// leaves the job as it was, but the path, the stamp and the creation text already belong to the
// new file. The error text stays empty when the file cannot be opened or parsed, has another root,
// or the reports folder cannot be made.
bool CTask::readTaskFile(const QString &path)
{
    sourceLoadFailed = false;
    errorText.clear();
    refusalReportPath.clear();
    refusalLogPath.clear();
    taskFilePath = path;
    updateFileStamp();
    // Needs the stamp taken just above. It serves as the creation time unless the identifier
    // supplies a better one.
    createdText = fileModified.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One byte more than the limit is requested, so an oversized file shows itself without being
    // read whole: 1048576 bytes pass, 1048577 are refused.
    const QByteArray bytes = file.read(kMaxTaskFileSize + 1);
    if (bytes.size() > kMaxTaskFileSize) {
        errorText = QStringLiteral("Error: Task file %1 is larger than %2 bytes.").arg(path).arg(kMaxTaskFileSize);
        return false;
    }
    if (!nestedWithin(bytes, kMaxTaskFileDepth)) {
        errorText = QStringLiteral("Error: Task file %1 nests more than %2 levels of elements.").arg(path).arg(kMaxTaskFileDepth);
        return false;
    }
    QDomDocument doc;
    if (!doc.setContent(bytes, true))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("TASK"))
        return false;
    // Has to come before the loop below, which copies values without testing them again.
    if (!checkSafe(root))
        return false;
    if (!makeFolder(globalSettings().transferReportsFolder()))
        return false;

    // A second read replaces the job's inputs and addresses.
    job.clearInputs();
    job.transfer.destinations.clear();

    // Elements with an unknown tag are passed over, and a field whose element is absent keeps the
    // value it had.
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        const QString v = valueOf(e);
        if (tag == QLatin1String("IDENTIFIER")) {
            identifier = v;
            // An identifier with dashes is not read as a time, so the file's modification time
            // stays and gets zero milliseconds. Otherwise the digits are the time:
            // "20250309140530123" becomes "2025/03/09 14:05:30.123". Missing milliseconds convert
            // to 0 and are padded to "000".
            if (v.contains(QLatin1Char('-'))) {
                createdText += QLatin1String(".000");
            } else {
                createdText = QStringLiteral("%1/%2/%3 %4:%5:%6.%7")
                                  .arg(v.mid(0, 4), v.mid(4, 2), v.mid(6, 2), v.mid(8, 2), v.mid(10, 2),
                                      v.mid(12, 2))
                                  .arg(v.mid(14, 3).toInt(), 3, 10, QLatin1Char('0'));
            }
        } else if (tag == QLatin1String("ISSUER")) {
            issuer = v;
        } else if (tag == QLatin1String("TYPE")) {
            type = v;
        } else if (tag == QLatin1String("DROPIN_FOLDER")) {
            dropinFolder = v;
        } else if (tag == QLatin1String("EXTRA_STATUS")) {
            extraStatus = v;
        } else if (tag == QLatin1String("SPECIAL_LOG")) {
            specialLog = v;
        } else if (tag == QLatin1String("TASK_PRIORITY")) {
            priority = v;
        } else if (tag == QLatin1String("PLUGIN_VERSION")) {
            pluginVersion = v.toLongLong();
        } else if (tag == QLatin1String("TASK_CREATED_BY_PLUGIN")) {
            createdByPlugin = v.toInt() == 1;
        } else if (tag == QLatin1String("NO_EXTRA_VELMORA_FILES")) {
            // The element's presence is enough; its text is not looked at.
            noExtraFiles = true;
        } else if (tag == QLatin1String("SOURCES")) {
            for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
                if (c.tagName() == QLatin1String("SOURCE")) {
                    auto *in = new CMyInputSource(QString(), false, QString());
                    // A source that cannot be read is still added, so the later ones keep their
                    // positions. The failure is only flagged, and the read as a whole can still
                    // succeed.
                    if (!in->readSourceXml(c))
                        sourceLoadFailed = true;
                    job.addInput(in);
                } else if (c.tagName() == QLatin1String("AUDIO_DUB")) {
                    job.audioDubbing.readTaskXml(c);
                }
            }
        } else if (tag == QLatin1String("DESTINATION")) {
            destFolder = globalSettings().databaseFolder();
            // Defaults in the order of the tags below, used for values that MEDIA_INFOS leaves
            // out. With only a width of 1920 and a height of 1080 the job gets 1920, 1080, 0, 1,
            // -1, 1, 1. Both arrays and the setMediaInfos call must keep the same order.
            int media[7] = { 0, 0, 0, 1, -1, 1, 1 };
            static const char *const mediaTags[7] = { "WIDTH", "HEIGHT", "FRAME_RATE", "FRAME_RATE_BASE",
                "VIDEO_STANDARD", "PIXEL_RATIO_NUM", "PIXEL_RATIO_DEN" };
            bool haveMedia = false;
            myCDB &d = job.destination;
            for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
                const QString t = c.tagName();
                const QString cv = valueOf(c);
                if (t == QLatin1String("DEST_FOLDER")) {
                    destFolder = cv;
                } else if (t == QLatin1String("DEST_FOLDER_IS_NOT_DB")) {
                    destIsDatabase = cv.toInt() != 1;
                } else if (t == QLatin1String("TITLE")) {
                    job.title = cv;
                } else if (t == QLatin1String("UUID")) {
                    d.m_entry.m_uuid = cv;
                } else if (t == QLatin1String("PRIORITY")) {
                    d.m_entry.m_media.priority = cv.toInt();
                } else if (t == QLatin1String("CATEGORY")) {
                    d.m_category = cv;
                } else if (t == QLatin1String("FEATURE_TITLE")) {
                    d.m_featureTitle = cv;
                } else if (t == QLatin1String("VALIDITY")) {
                    d.m_entry.m_media.validity = cv;
                } else if (t == QLatin1String("OID")) {
                    QString id = cv;
                    job.setClipId(id);
                } else if (t == QLatin1String("MEDIA_INFOS")) {
                    haveMedia = true;
                    for (QDomElement m = c.firstChildElement(); !m.isNull(); m = m.nextSiblingElement())
                        for (int k = 0; k < 7; ++k)
                            if (m.tagName() == QLatin1String(mediaTags[k]))
                                media[k] = valueOf(m).toInt();
                    job.setMediaInfos(media[0], media[1], media[2], media[3], media[4], media[5], media[6]);
                }
            }
            (void)haveMedia;
        } else if (tag == QLatin1String("PROFILE_V2")) {
            QString deviceType;
            QString codec;
            CProfile profile(deviceType, codec);
            profile.readXmlV2(e.firstChild());
            job.setProfile(profile);
            // The destination clip keeps its own copy of the packaging format, so it has to be set
            // along with the profile.
            job.destination.m_entry.m_media.packaging_format = profile.m_mxfPackagingFormat;
        } else if (tag == QLatin1String("TRANSFER")) {
            // The children are gathered in locals and handed to the job after the loop, so their
            // order within TRANSFER does not matter.
            bool scheduled = false;
            QDateTime when;
            QStringList addresses;
            QString appendClip;
            QString offset = QStringLiteral("00:00:00:00");
            for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
                const QString t = c.tagName();
                const QString cv = valueOf(c);
                if (t == QLatin1String("SCHEDULE")) {
                    // "NA" stands for no schedule; any other text is parsed as a time.
                    if (cv != QLatin1String("NA")) {
                        scheduled = true;
                        when = scheduleFromText(cv);
                    }
                } else if (t == QLatin1String("IP")) {
                    // Checked above; kept without leading zeros.
                    const QString canonical = canonicalIpv4Address(cv);
                    // A text without a canonical form, such as the "No_Device" the check lets
                    // through, is kept as written.
                    addresses.append(canonical.isEmpty() ? cv : canonical);
                } else if (t == QLatin1String("Z4_APPEND_TO_CLIP")) {
                    appendClip = cv;
                } else if (t == QLatin1String("Z4_OFFSET")) {
                    offset = cv;
                }
            }
            if (!appendClip.isEmpty())
                job.setZ4AppendToClip(appendClip);
            if (offset != QLatin1String("00:00:00:00"))
                job.setZ4Offset(true, offset);
            job.setSchedule(scheduled, &when, &addresses);
        }
    }

    // Taken after the loop because the identifier, UUID and address come from separate elements
    // that may stand in any order.
    const QString address = transferIpOrNoDevice();
    const QString uuid = job.destination.m_entry.m_uuid;
    QString reportPath;
    QString logPath;
    if (destIsDatabase) {
        reportPath = QStringLiteral("%1%2/%3-%4-%5.rep")
                         .arg(destFolder, QStringLiteral("_Reports/Transfer"), identifier, uuid, address);
        logPath = QStringLiteral("%1%2/%3-%4-%5.txt").arg(destFolder, QStringLiteral("_Logs"), identifier, uuid, address);
    } else {
        reportPath = QStringLiteral("%1/%2-%3-%4.rep")
                         .arg(globalSettings().transferReportsFolder(), identifier, uuid, address);
        logPath = QStringLiteral("%1/%2-%3-%4.txt").arg(globalSettings().logsFolder(), identifier, uuid, address);
    }
    // A second read replaces both objects, so a pointer to the report or log kept from before is
    // no longer valid.
    delete report;
    report = new CReport(reportPath);
    // The state shown for the task comes from its report, not from the task file, and replaces the
    // initial "Pending".
    status = report->status();
    progress = report->progress();
    message = report->reportText();
    remainingTime = report->remainingTime();
    delete log;
    log = new CReport(logPath, false);
    return true;
}
