// Where an input comes from: remote clip locations on Korvel and Z4 units,
// clip description files, clip and picture folders and plain files; the
// picture numbering of a picture folder and the rate an input is imported at.

#include "jobmodel.h"

#include "mxf/AS_DCP.h"
#include "settings/fileops.h"
#include "settings/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Keeps at most eight characters of the ID, one byte per character. Clearing the whole field first
// matters for a shorter ID: the zeros behind it are where id83Text stops, and they keep bytes of
// an earlier ID from showing through.
void setId83(KrvMedia &m, const QString &id)
{
    const QByteArray bytes = id.left(8).toLatin1();
    std::fill(std::begin(m.id83), std::end(m.id83), quint8(0));
    std::copy(bytes.begin(), bytes.end(), m.id83);
}

// The length is bounded by the field's size, so an ID that fills the field and has no closing zero
// is still read without running past it.
QString id83Text(const KrvMedia &m)
{
    const auto *p = reinterpret_cast<const char *>(m.id83);
    return QString::fromLatin1(p, qstrnlen(p, sizeof m.id83));
}

// Turns the stream type of a description file into an encoding name. codecOfEncoding and
// pcmCodecOfEncoding in probe.cpp compare these names letter for letter, so a changed or added
// name has to be matched there as well.
QString encodingOfStream(const KrvMedia &m, const QString &dbcPath)
{
    switch (m.stream_type) {
    case 7:
    case 11: {
        // Types 7 and 11 do not settle the encoding alone. A GOP structure of 0 means JPEG 2000;
        // otherwise the essence file itself has to be looked at.
        if (m.mpeg_gop_struct == 0)
            return QStringLiteral("JP2K FOR DCINEMA");
        // The description file holds the essence name relative to its own folder, so the path is
        // built from where the description file lies.
        const QString essence = QFileInfo(dbcPath).absolutePath() + QLatin1Char('/') + m.video_path;
        ASDCP::EssenceType_t kind = ASDCP::ESS_UNKNOWN;
        ASDCP::EssenceType(QFile::encodeName(essence).constData(), kind);
        return kind == ASDCP::ESS_MPEG2_VES ? QStringLiteral("MPEG2 FOR DCINEMA") : QStringLiteral("H264 FOR DCINEMA");
    }
    case 9:
    case 10:
        return QStringLiteral("JPEG 2000");
    case 8:
        return QStringLiteral("UNCOMP");
    case 12:
        return QStringLiteral("MPEG2 FOR VESTALINE");
    case 13:
        return QStringLiteral("JPEG 2000 FOR QRT");
    case 14:
        return QStringLiteral("H264 FOR VESTALINE");
    case 15:
        return QStringLiteral("VC-1 FOR VESTALINE");
    default:
        return QStringLiteral("MPEG2");
    }
}

// Cuts at the first dot, not the last: reel.01.mov gives reel. A name without a dot is returned
// whole, and a name that starts with a dot gives an empty text.
QString leadingBaseName(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

} // namespace

// Works on the member file and rewrites it on the way, so the caller should read file again
// afterwards. Units are tried first, then description files, then pictures, plain files and
// folders. clipRecord counts only for a folder or picture file; null there means a picture folder.
// An empty file returns false without touching error.
bool CMyInputSource::parseLocation(const myCDB *clipRecord, QString &title, QString &clipId, QString &error)
{
    if (file.isEmpty())
        return false;
    KrvMedia &media = clip.m_entry.m_media;
    // The scheme in any case; written in small letters from here on, as
    // every later test of a unit's location reads it.
    int at = file.indexOf(QLatin1String("ftp://"), 0, Qt::CaseInsensitive);
    // Address schemes for Korvel units are looked for first; the Z4 scheme is tried only when that
    // one is absent.
    const bool korvel = at >= 0;
    if (!korvel)
        at = file.indexOf(QLatin1String("tcp://"), 0, Qt::CaseInsensitive);
    if (at >= 0) {
        // Both schemes are six characters long, so at stays valid after the replacement. This
        // happens before the syntax checks, so the error text shows the rewritten location.
        file.replace(at, 6, korvel ? QStringLiteral("ftp://") : QStringLiteral("tcp://"));
        type = QStringLiteral("Remote");
        const QString invalid = QStringLiteral("Error: Invalid syntax %1").arg(file);
        // The unit's address runs from the scheme to the next '/' (a Z4
        // clip's trim in brackets after it) and names a unit; the clip's
        // name follows the last '/', which must come after it.
        const int host = at + 6;
        // With the address unit, the descriptor a.krv and the clip ID CLIP0001 behind a scheme at
        // position 0, host is 6, hostEnd is 10 and p is 16.
        const int hostEnd = file.indexOf(QLatin1Char('/'), host);
        const int p = file.lastIndexOf(QLatin1Char('/'));
        const QString address = hostEnd < 0 ? QString() : file.mid(host, hostEnd - host);
        if (hostEnd < 0 || p < hostEnd || address.isEmpty() || (!korvel && address.startsWith(QLatin1Char('[')))) {
            error = invalid;
            return false;
        }
        // An address alone names no clip.
        if (p + 1 >= file.size()) {
            error = invalid;
            return false;
        }
        if (korvel) {
            // ftp://address/descriptor/clip ID: a '/' between the two, and
            // a descriptor before it.
            if (p == hostEnd || file.at(p - 1) == QLatin1Char('/')) {
                error = invalid;
                return false;
            }
            clipId = file.mid(p + 1);
            setId83(media, clipId);
            // The descriptor is the last part before the clip ID; folders between the address and
            // the descriptor are dropped. The title is the descriptor without .krv, so a.krv gives
            // a.
            const QString head = file.left(p);
            const int q = head.lastIndexOf(QLatin1Char('/'));
            QString krv = head.mid(q + 1);
            krv.remove(QLatin1String("ftp://"));
            remoteKrvFile = krv;
            title = krv;
            title.remove(QLatin1String(".krv"));
            remoteIp = file.mid(host, hostEnd - host);
            location = remoteIp;
        } else {
            title = file.mid(p + 1);
            clipId = clipIdForm(title);
            setId83(media, clipId);
            // Still holds the bracketed trim, while ip is cut at the bracket so that remoteIp
            // names the unit alone.
            const QString before = file.mid(host, hostEnd - host);
            QString ip = before;
            const int bracket = ip.indexOf(QLatin1Char('['));
            if (bracket >= 0)
                ip.truncate(bracket);
            remoteIp = ip;
            location = ip;
            const int open = before.indexOf(QLatin1Char('['));
            const int close = before.indexOf(QLatin1Char(']'));
            // Without a closing bracket after the opening one, the trim and file stay as they
            // were.
            if (open >= 0 && close > open) {
                const QString inside = before.mid(open + 1, close - open - 1);
                // open is counted from the start of the address, so host is added to find the
                // place in file. For unit[10,250], open is 4 and close is 11: eight characters go,
                // and the trim becomes 10 and 250.
                file.remove(host + open, close - open + 1);
                const int comma = inside.indexOf(QLatin1Char(','));
                if (comma < 0) {
                    // A single number serves as both trim values. Text that is not a number gives
                    // 0.
                    trim.trimIn = trim.trimOut = inside.toLongLong();
                } else {
                    trim.trimIn = inside.left(comma).toLongLong();
                    trim.trimOut = inside.mid(comma + 1).toLongLong();
                }
            }
        }
        // Taken before the title is cut to 240 characters, so baseFile keeps the full name.
        baseFile = title;
        title.truncate(240);
        return true;
    }

    QFileInfo info(file);
    // The type set here ends in a blank. That blank is all that tells a clip named by its
    // description file from one taken out of an open database, and probe() chooses its path by it.
    if (file.right(4).toLower() == QLatin1String(".dbc")) {
        type = QStringLiteral("Database ");
        myCDB scratch;
        if (!scratch.loadContentDbc(file, media)) {
            error = QStringLiteral("Error: Failed to load file %1").arg(file);
            return false;
        }
        title = media.title;
        baseFile = title;
        // Has to follow the load, because it reads the stream type, the GOP structure and the
        // essence name that the description file supplies.
        media.enc_type = encodingOfStream(media, file);
        clipId = id83Text(media);
    } else {
        // A picture stands for its whole folder: its name is kept as the start of the sequence and
        // file becomes the folder. info must be made again, or the folder test below would still
        // look at the picture.
        if (isPictureFile(file)) {
            pictureSequence.firstPictureFileName = file;
            file = info.absolutePath();
            info = QFileInfo(file);
        }
        if (!info.isDir()) {
            // A plain file keeps the type it already had. Its clip ID starts from the first eight
            // characters of the title in capitals.
            title = leadingBaseName(file);
            clipId = clipIdForm(title.left(8).toUpper());
        } else if (!clipRecord) {
            type = QStringLiteral("Picture folder");
            title = leadingBaseName(file);
            clipId = clipIdForm(title.left(8).toUpper());
        } else {
            type = QStringLiteral("Database");
            // media refers into clip, so after this assignment it reads the copied record, not the
            // old values.
            clip = *clipRecord;
            const int row = media.video_standard;
            // The standard is used directly as a table index. Outside the table, interlaced and
            // the rate text keep their earlier values.
            if (row >= 0 && row < kVideoStandardCount) {
                interlaced = videoStandards[row].interlaced;
                frameRateText = ::frameRateText(videoStandards[row].rateNum, videoStandards[row].rateDen);
            }
            title = media.title;
            baseFile = title;
            clipId = id83Text(media);
        }
    }
    location = info.absolutePath();
    // Not every file system records a creation time; the time of the last change then stands in
    // for it.
    created = info.birthTime().isValid() ? info.birthTime().toString(QStringLiteral("yy/MM/dd"))
                                         : info.lastModified().toString(QStringLiteral("yy/MM/dd"));
    lastModified = info.lastModified().toString(QStringLiteral("yy/MM/dd"));
    if (type != QLatin1String("Plugin")) {
        quint64 bytes = 0;
        getFileSize(file, bytes);
        size = qint64(bytes);
    }
    // Both database types already took baseFile from the full title, which must not be replaced by
    // the name of a folder or description file.
    if (type != QLatin1String("Database ") && type != QLatin1String("Database") && type != QLatin1String("Plugin"))
        baseFile = leadingBaseName(file);
    title.truncate(240);
    return true;
}

// Finds the run of numbered pictures and fills pictureSequence. The number is the last run of
// digits in the first name; counting goes up from there until a file is missing, lastFile is
// reached or maxCount pictures are found. pictureFileName later rebuilds names from the same
// position, width and first number.
bool CMyInputSource::scanPictureFolder(QString firstFile, QString lastFile, QString &error, qint64 maxCount)
{
    error.clear();
    // Names built below use forward slashes, so the given names must too, or comparing them with
    // lastFile would fail.
    firstFile.replace(QLatin1Char('\\'), QLatin1Char('/'));
    PictureSequence &ps = pictureSequence;
    if (!firstFile.isEmpty()) {
        ps.firstPictureFileName = firstFile;
    } else {
        QDir dir(file);
        // Sorting by name keeps the starting picture from depending on the order in which the file
        // system lists the folder.
        QStringList names = dir.entryList(QDir::Files, QDir::Name);
        QString found;
        for (const QString &n : names) {
            if (isPictureFile(n)) {
                found = dir.filePath(n);
                break;
            }
        }
        if (found.isEmpty()) {
            error = QStringLiteral("Error: Failed to find any picture file");
            return false;
        }
        ps.firstPictureFileName = found;
    }
    const QString &first = ps.firstPictureFileName;
    int end = first.size() - 1;
    while (end >= 0 && !first.at(end).isDigit())
        --end;
    if (end < 0) {
        error = QStringLiteral("Error: Failed to find start picture number");
        return false;
    }
    int start = end;
    // For shot_0086400.tif, end is 11 and start stops at 5, which gives seven digits and the first
    // number 86400.
    while (start > 0 && first.at(start - 1).isDigit())
        --start;
    const QString run = first.mid(start, end - start + 1);
    ps.pictureNbDigit = run.size();
    ps.firstPictureNumber = run.toLongLong();
    ps.firstPicturePosDigit = first.lastIndexOf(run);

    lastFile.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // When lastFile is the last name already known, the earlier last number is kept and just the
    // count is worked out again from the new first number.
    if (lastFile.isEmpty() || lastFile != ps.lastPictureFileName) {
        const auto nameFor = [&ps](qint64 n) {
            const QString f = ps.firstPictureFileName;
            // Padding widens but never shortens: with two digits, 99 is followed by 100, a name
            // one character longer.
            QString out = f.left(int(ps.firstPicturePosDigit))
                + QString::number(n).rightJustified(int(ps.pictureNbDigit), QLatin1Char('0'))
                + f.mid(int(ps.firstPicturePosDigit + ps.pictureNbDigit));
            return out.replace(QLatin1Char('\\'), QLatin1Char('/'));
        };
        // Every counted number is checked, so a gap always ends the run.
        ps.lastPictureNumber = ps.firstPictureNumber - 1;
        // The last number starts one below the first, so a missing first picture leaves a count of
        // 0 and ends in the error below.
        for (qint64 n = ps.firstPictureNumber;; ++n) {
            const QString name = nameFor(n);
            if (!QFileInfo::exists(name))
                break;
            ps.lastPictureFileName = name;
            ps.lastPictureNumber = n;
            if (name == lastFile)
                break;
            // The count includes both ends: from 100 with a limit of 3, the run stops at 102. A
            // maxCount of -1 means no limit.
            if (maxCount != -1 && ps.lastPictureNumber - ps.firstPictureNumber + 1 >= maxCount)
                break;
        }
    }
    ps.pictureCount = ps.lastPictureNumber - ps.firstPictureNumber + 1;
    if (ps.pictureCount > 0)
        return true;
    error = QStringLiteral("Error: Invalid picture count.");
    return false;
}

// Gives the rate through num and den. Picture folders take it from the profile, other inputs from
// the clip's media.
void CMyInputSource::importFrameRate(const CProfile &profile, int &num, int &den) const
{
    const KrvMedia &m = clip.m_entry.m_media;
    if (type == QLatin1String("Picture folder")) {
        static const struct {
            const char *a;
            const char *b;
            int num;
            int den;
        } rates[] = {
            { "23.98", nullptr, 24000, 1001 }, { "24", "24.00", 24, 1 }, { "25", "25.00", 25, 1 },
            { "29.97", nullptr, 30000, 1001 }, { "30", "30.00", 30, 1 }, { "47.95", nullptr, 48000, 1001 },
            { "48", "48.00", 48, 1 }, { "50", "50.00", 50, 1 }, { "59.94", nullptr, 60000, 1001 },
            { "60", "60.00", 60, 1 },
        };
        for (const auto &r : rates) {
            if (profile.m_frameRate == QLatin1String(r.a) || (r.b && profile.m_frameRate == QLatin1String(r.b))) {
                num = r.num;
                den = r.den;
                return;
            }
        }
        // No rate in the table matched, so num and den keep what the caller put in them; they must
        // hold usable values before the call.
        return;
    }
    int n = m.frame_rate_num;
    int d = m.frame_rate_den;
    if (type == QLatin1String("File")) {
        if (profile.m_importIntegerRatesAsNtsc) {
            // Whole rates are slowed by 1000/1001: 24/1 becomes 24000/1001. Others, such as 25/1,
            // pass unchanged. This setting wins over the opposite one below.
            if (d == 1 && (n == 24 || n == 30 || n == 60)) {
                n *= 1000;
                d = 1001;
            }
        } else if (profile.m_import2398At24) {
            // Compared as text rather than as a fraction, so different fractions that are written
            // the same are rounded up alike.
            const QString text = ::frameRateText(n, d);
            if (text == QLatin1String("23.98")) {
                n = 24;
                d = 1;
            } else if (text == QLatin1String("29.97")) {
                n = 30;
                d = 1;
            }
        }
    }
    num = n;
    den = d;
}
