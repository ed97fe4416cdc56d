// The clip record: defaults, thumbnail, the description file content.dbc and
// the older db.xml, the record from conversion results, the merge check.

#include "cdb.h"

#include "clipdbnames.h"
#include "krvfile.h"
#include "picture/imagelib.h"
#include "settings/fileops.h"
#include "settings/timecode.h"
#include "settings/utils.h"
#include "xmlnode.h"
#include "xmltext.h"

#include <Magick++.h>

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

// Turns clip records into description files and back, and guards what a record may name on disk.
// Reading goes from loadContentDbc through parseDb into the entry and a KrvMedia, then through
// checks for names and links that leave the clip folder. Conversion results pass through
// deriveFromMedia, which makes the display texts, before writeContentDbc stores them. A successful
// load also keeps the list text with the file's path, size and time, and listEntry reuses it until
// they differ. Names and links found to lead outside mark the entry invalid with a reason.
static void initClipdbResources()
{
    static std::once_flag once;
    // Q_INIT_RESOURCE declares an external function where it is expanded, so this has to stay
    // outside the anonymous namespace below. call_once lets thumbnails be loaded from several
    // threads.
    std::call_once(once, [] { Q_INIT_RESOURCE(clipdb); });
}

namespace
{

// Clip IDs are cut to this many characters on reading and to as many bytes in id83. A full ID has
// no terminator within those bytes, so code that reads them must bound the length.
constexpr int kMaxOidChars = 8;

// Size and change time (ns) of a file in one stat call; false when it is not
// there. QFileInfo's times go through the local time zone, which costs more
// than the stat when a scan does it for thousands of clips.
bool fileStamp(const QString &path, qint64 &size, qint64 &time)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    size = st.st_size;
    // Seconds and nanoseconds in one number: 2 s and 5 ns become 2000000005. The part below a
    // second lets listEntry notice a rewrite within the same second, as far as the file system
    // records it.
    time = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}
// A longer UUID text is ignored whole, not cut to fit, and the value held before stays.
constexpr int kMaxUuidTextChars = 99;

// The local time as "yyyy/MM/dd hh:mm:ss"; the text of the current second is
// kept, since records are made by the thousand.
QString nowText()
{
    // One cache per thread, so no lock is needed. The start value -1 differs from any present-day
    // clock, which makes the first call build the text.
    thread_local std::time_t lastSecond = -1;
    thread_local QString lastText;
    const std::time_t now = std::time(nullptr);
    if (now != lastSecond) {
        std::tm local {};
        // localtime_r fills a struct of the caller's, while localtime would share one static
        // buffer between threads.
        localtime_r(&now, &local);
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
            local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        lastText = QString::fromLatin1(buffer);
        lastSecond = now;
    }
    return lastText;
}

// Maps an index outside videoStandards to its last row, so the result can index the table without
// another check: -1 and kVideoStandardCount both give kVideoStandardCount - 1.
int clampedStandard(int index)
{
    return (index < 0 || index >= kVideoStandardCount) ? kVideoStandardCount - 1 : index;
}

// Empty, non-numeric or out-of-range text gives 0, so a caller cannot tell these from a stored 0.
qint32 elementInt(const QDomElement &e)
{
    bool ok = false;
    const qint32 v = elementText(e).toInt(&ok, 10);
    return ok ? v : 0;
}

// The same rule as elementInt for text already taken from an XmlNode: "25" gives 25, while "25.5"
// and "" give 0.
qint32 intOf(const QString &text)
{
    bool ok = false;
    const qint32 v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

void parseUuidInto(KrvUuid &uuid, const QString &text)
{
    if (text.size() <= kMaxUuidTextChars)
        krv_uuid_parse(uuid, text);
}

// The array is passed by reference so that sizeof gives its 32 bytes; with a pointer parameter it
// would give the size of the pointer.
void decodeHashInto(quint8 (&hash)[32], const QString &text)
{
    const QByteArray latin = text.toLatin1();
    base64Decode(hash, nullptr, latin.constData(), static_cast<int>(sizeof hash));
}

// The field is cleared first because a shorter ID may replace a longer one: "AB" over "C0000123"
// must not leave "AB000123". The cut counts bytes of the local encoding, so an ID with multi-byte
// characters may keep fewer than eight of them.
void setOidInto(KrvMedia &media, const QString &oid)
{
    std::memset(media.id83, 0, sizeof media.id83);
    const QByteArray bytes = oid.toLocal8Bit().left(kMaxOidChars);
    std::memcpy(media.id83, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// strnlen stops at a terminator or after eight bytes, whichever comes first, so both short and
// full IDs come back whole.
QString oidOf(const KrvMedia &media)
{
    return QString::fromLocal8Bit(
        reinterpret_cast<const char *>(media.id83), static_cast<qsizetype>(strnlen(
                                                        reinterpret_cast<const char *>(media.id83), kMaxOidChars)));
}

// Every name a description joins to its clip folder is one plain name in it
// (or empty): no separator, no "." or "..". The clip folder's own name, the
// title and UUID joined, is one plain name in the database folder. The first
// name that is not, or a null text.
QString nameOutsideClipFolder(const KrvMedia &m, const QString &thumbnail, const QString &uuid)
{
    // Empty names pass because they are normal: a clip without audio, for instance, has no audio
    // files to name.
    for (const QString *name : { &m.video_path, &m.video_index_path, &m.audio_path, &m.audio_index_path, &thumbnail })
        if (!name->isEmpty() && !isPlainPathComponent(*name))
            return *name;
    const QString folder = m.title + QLatin1Char('-') + uuid;
    // A null text means that nothing was refused. refuseOutside tests for null and not for empty,
    // so an accepted description must not return an empty non-null text here.
    return isPlainPathComponent(folder) ? QString() : folder;
}

// The first symbolic link directly in `folder` that does not resolve to
// something inside it, or a null text: the workers open the clip's files,
// and the names derived from them, by name in that folder, so a link out of
// it (or one that leads nowhere) would hand them a file from elsewhere. Only
// links are resolved.
QString linkOutOfFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return QString(); // no folder: nothing is read from it
    QString prefix;
    QString out;
    while (const dirent *e = ::readdir(dir)) {
        bool link = e->d_type == DT_LNK;
        // Some file systems do not report the entry type through readdir. The entry itself is then
        // examined, without following it.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            link = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        }
        if (!link)
            continue;
        // The folder is resolved once, at the first link found, so a folder without links costs
        // just the directory read. The closing slash keeps "/db/clip-10" from passing as something
        // inside "/db/clip-1".
        if (prefix.isEmpty())
            prefix = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
        const QString name = QFile::decodeName(e->d_name);
        const QString target = QFileInfo(folder + QLatin1Char('/') + name).canonicalFilePath();
        // canonicalFilePath is empty for a target that does not exist, so a dangling link fails
        // the prefix test. A prefix of one character means the folder itself could not be
        // resolved; it would be "/" and match every absolute target, so the link is refused.
        if (prefix.size() == 1 || !target.startsWith(prefix)) {
            out = name;
            break;
        }
    }
    ::closedir(dir);
    return out;
}

bool isSymbolicLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// One line of the description file: <TAG>value</TAG> and CR LF.
void line(QByteArray &out, const char *tag, const QByteArray &value)
{
    out += '<';
    out += tag;
    out += '>';
    out += value;
    out += "</";
    out += tag;
    out += ">\r\n";
}

// Free text has to come through this overload, which escapes it. The QByteArray overload writes
// its value unchanged, which suits digits and UUID text.
void line(QByteArray &out, const char *tag, const QString &value)
{
    line(out, tag, xmlEscape(value));
}

void line(QByteArray &out, const char *tag, qint32 value)
{
    line(out, tag, QByteArray::number(value));
}

void rawLine(QByteArray &out, const char *text)
{
    out += text;
    out += "\r\n";
}

// The type numbers are the ones readFileBlock sorts by: 1 video, 4 video index, 0 audio, 2 audio
// index. A change here needs the same change there, or names end up in the wrong fields.
void fileBlock(QByteArray &out, const QString &name, int type)
{
    rawLine(out, "<FILE>");
    line(out, "BASENAME", name);
    line(out, "TYPE", type);
    rawLine(out, "</FILE>");
}

// featureAndCategory keeps a category that contains one of these words and otherwise falls back to
// "feature".
const char *const kCategoryWords[] = { "feature", "trailer", "test", "teaser", "rating", "advertisement", "short",
    "transitional", "psa", "policy" };

} // namespace

// ---------------------------------------------------------------------------
// Encoding groups and path helpers.

bool isCinemaEncoding(const QString &t)
{
    // The encoding groups compare the whole text and its case, so "mpeg2 for dcinema" belongs to
    // none of them.
    return t == QLatin1String("MPEG2 FOR DCINEMA") || t == QLatin1String("JP2K FOR DCINEMA") ||
           t == QLatin1String("H264 FOR DCINEMA");
}

bool isVestalineEncoding(const QString &t)
{
    return t == QLatin1String("MPEG2 FOR VESTALINE") || t == QLatin1String("H264 FOR VESTALINE") ||
           t == QLatin1String("VC-1 FOR VESTALINE");
}

bool isJpeg2000Encoding(const QString &t)
{
    return t == QLatin1String("JPEG 2000") || t == QLatin1String("JPEG 2000 FOR QRT");
}

// For these encodings parseDb fills in the paths of the CPL and PKL files. Plain "JPEG 2000" is
// not among them although isJpeg2000Encoding accepts it; only its QRT form is.
bool isPackageEncoding(const QString &t)
{
    return isCinemaEncoding(t) || isVestalineEncoding(t) || t == QLatin1String("JPEG 2000 FOR QRT");
}

QString uuidText(const KrvUuid &uuid)
{
    // Room for "urn:uuid:" (9 characters), the 36 of the UUID and the terminator: 9 + 36 + 1 = 46.
    // The 9 added below skips the prefix.
    char buffer[46];
    uuidToUrn(buffer, uuid.bytes);
    return QString::fromLatin1(buffer + 9);
}

bool isWellFormedUuidText(const QString &text)
{
    // Compiled at the first call and then shared; the language makes the initialisation of a local
    // static thread-safe.
    static const QRegularExpression re(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return re.match(text).hasMatch();
}

// Builds a clip's folder path from its parts and returns a null text when one is refused, with the
// reason in error unless that pointer is null. "/db", "Intro" and a well-formed UUID give
// "/db/Intro-" followed by the UUID. The folder need not exist.
QString safeClipFolder(const QString &dbFolder, const QString &title, const QString &uuid, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Error: ") + why;
        return QString();
    };
    if (!isWellFormedUuidText(uuid))
        return fail(QStringLiteral("Invalid clip UUID %1").arg(uuid));
    const QString name = title + QLatin1Char('-') + uuid;
    // The title is checked alone as well as joined, because joining can hide a bad one: ".."
    // becomes "..-" and the UUID, which is an ordinary name.
    if (!isPlainPathComponent(title) || !isPlainPathComponent(name))
        return fail(QStringLiteral("Invalid clip title %1").arg(title));
    const QString base = QDir::cleanPath(dbFolder);
    const QString folder = base + QLatin1Char('/') + name;
    // A last check on the finished path: its parent must be the database folder itself, compared
    // as absolute paths. An empty dbFolder is refused as well, since the joined path would then
    // begin at the root.
    if (base.isEmpty() || QFileInfo(QDir::cleanPath(folder)).absolutePath() != QFileInfo(base).absoluteFilePath())
        return fail(QStringLiteral("Clip folder %1 is not inside %2").arg(folder, dbFolder));
    return folder;
}

// Stricter than safeClipFolder, since it judges titles for new clips: a backslash, a leading dot
// and an overlong name are refused too. Returns a null text for an acceptable title, otherwise the
// message.
QString newClipTitleRefusal(const QString &title)
{
    // The UUID text and its dash.
    constexpr int kUuidPart = 37;
    constexpr int kNameMax = 255;
    if (title.isEmpty() || !isPlainPathComponent(title) || title.contains(QLatin1Char('\\')))
        return QStringLiteral("Error: Invalid clip title %1").arg(title);
    if (title.startsWith(QLatin1Char('.')))
        return QStringLiteral("Error: Invalid clip title %1. A title cannot begin with \".\"").arg(title);
    // The limit counts bytes as stored on disk, not characters: 255 - 37 leaves 218, so a title of
    // 218 bytes passes and one of 219 is refused. In UTF-8, 110 two-byte characters already take
    // 220.
    if (QFile::encodeName(title).size() + kUuidPart > kNameMax)
        return QStringLiteral("Error: Invalid clip title %1. The title is too long for its folder name").arg(title);
    return QString();
}

// ---------------------------------------------------------------------------
// Records.

CEntry::CEntry()
{
    reset();
}

// Puts the entry back to that of a new clip, valid and with default texts. parseDb calls it first,
// so an earlier load leaves nothing behind in the entry. m_media is initialised too, and with it
// any reference a caller holds to it.
void CEntry::reset()
{
    m_uuid.clear();
    m_durationDesc = QStringLiteral("NA");
    m_videoDesc = QStringLiteral("Unknown");
    m_audioDesc = QStringLiteral("No audio");
    m_lastModified = nowText();
    m_oid.clear();
    m_valid = true;
    m_folder.clear();
    m_invalidReason.clear();
    m_cplPath.clear();
    m_pklPath.clear();
    m_dbcPath.clear();
    m_krvPath.clear();
    krv_media_init(&m_media);
}

// A new record names this machine, this program and the present time as its origin; parseDb
// replaces them where the description has the elements.
myCDB::myCDB()
    : m_category(QStringLiteral("feature"))
    , m_featureTitle(QStringLiteral("Undefined"))
    , m_creator(QSysInfo::machineHostName())
    , m_issueDate(nowText())
    , m_issuer(QStringLiteral("%1 %2").arg(QLatin1String(kProductName), QLatin1String(kProgramVersion)))
{
}

// Fills m_thumbnail from the clip's picture, or from the built-in one when no name is set or the
// file is missing, and then marks 3D clips. m_thumbnailLoaded is set before the attempt, so it
// also holds after a picture that could not be read.
void myCDB::loadThumbnail()
{
    initClipdbResources();
    const QString path = m_entry.m_folder + QLatin1Char('/') + m_thumbnailName;
    m_thumbnailLoaded = true;
    if (m_thumbnailName.isEmpty() || !QFileInfo::exists(path)) {
        m_thumbnail = QImage(QStringLiteral(":/images/Movie128x128.png"))
                          .scaled(45, 45, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    } else {
        // The width assumes a source 240 pixels high: 320 x 240 gives 60 x 45. For other heights
        // KeepAspectRatio fits the picture into the box, so 640 x 480 also ends at 60 x 45 and not
        // at 120 x 45.
        QImage loaded;
        if (loaded.load(path))
            m_thumbnail =
                loaded.scaled(loaded.width() * 45 / 240, 45, Qt::KeepAspectRatio, Qt::FastTransformation);
    }
    if (m_entry.m_media.dual3d != 1 || m_thumbnail.isNull())
        return; // an empty picture cannot carry the mark; the record stays usable
    image_lib_initialize(nullptr);
    const QImage mark(QStringLiteral(":/images/3D.png"));
    ImageLibPicture base = image_lib_from_qimage(m_thumbnail, QStringLiteral("PNG"));
    ImageLibPicture over = image_lib_from_qimage(mark, QStringLiteral("PNG"));
    if (!base || !over)
        return;
    QString error;
    // The row offset puts the lower edge of the mark on that of the thumbnail: a mark 20 high on a
    // thumbnail 45 high starts at row 25. If the overlay or the conversion back fails, the
    // unmarked thumbnail stays.
    if (image_lib_overlay(*base, 0, m_thumbnail.height() - mark.height(), *over, error)) {
        std::unique_ptr<QImage> result = image_lib_to_qimage(*base, QStringLiteral("BMP"));
        if (result && !result->isNull())
            m_thumbnail = *result;
    }
}

// ---------------------------------------------------------------------------
// content.dbc

bool myCDB::writeContentDbc(const QString &path, const KrvMedia &m, QString *error)
{
    // The title names the clip folder and the others name files in it.
    const auto fits = [error](const QString &text, const char *what) {
        return checkXmlName(text, QLatin1String(what), error);
    };
    // Every name is checked before anything changes, so a refusal leaves the modification time,
    // the kept list text and the old file as they were.
    if (!fits(m.title, "clip title") || !fits(m_entry.m_oid, "clip ID")
        || !fits(m_thumbnailName, "thumbnail file") || !fits(m.video_path, "video file")
        || !fits(m.video_index_path, "video index file") || !fits(m.audio_path, "audio file")
        || !fits(m.audio_index_path, "audio index file"))
        return false;
    m_entry.m_lastModified = nowText();
    // The file is about to change, so the stamp kept by loadContentDbc is dropped. listEntry then
    // reads the file again instead of serving the old text.
    m_dbcSize = m_dbcTime = -1;
    QByteArray out;
    rawLine(out, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>");
    rawLine(out, "<DB>");
    // parseDb refuses a version below 4, so this number and that limit belong together.
    line(out, "DB_VERSION", 4);
    line(out, "UUID", m_entry.m_uuid);
    line(out, "LAST_MODIFIED", m_entry.m_lastModified);
    line(out, "ISSUE_DATE", m_issueDate);
    line(out, "ISSUER", m_issuer);
    line(out, "CREATOR", m_creator);
    line(out, "ENC_TYPE", m.enc_type);
    line(out, "TITLE", m.title);
    line(out, "CATEGORY", m_category);
    line(out, "FEATURE_TITLE", m_featureTitle);
    line(out, "VALIDITY", m.validity);
    line(out, "PRIORITY", m.priority);
    line(out, "PACKAGING_FORMAT", m.packaging_format);
    rawLine(out, "<REELLIST>");
    rawLine(out, "<REEL>");
    // The same UUID as at the top level. On reading, the reel's value replaces the top one and the
    // folder path is built from it, so the two must agree.
    line(out, "UUID", m_entry.m_uuid);
    line(out, "OID", m_entry.m_oid);
    line(out, "THUMBNAIL", m_thumbnailName);
    line(out, "GENERATED_FROM", m.generated_from);
    line(out, "DURATION_DESC", m_entry.m_durationDesc);
    line(out, "STREAM_TYPE", m.stream_type);
    rawLine(out, "<FILELIST>");
    fileBlock(out, m.video_path, 1);
    if (!m.video_index_path.isEmpty())
        fileBlock(out, m.video_index_path, 4);
    // Without audio frames there are no audio file entries and no AUDIO block, even if audio names
    // are set in the media.
    if (m.audio_frames > 0) {
        fileBlock(out, m.audio_path, 0);
        if (!m.audio_index_path.isEmpty())
            fileBlock(out, m.audio_index_path, 2);
    }
    rawLine(out, "</FILELIST>");
    rawLine(out, "<VIDEO>");
    line(out, "UUID", uuidText(m.video_uuid).toLatin1());
    line(out, "HASH", krvHashText(m.video_hash));
    line(out, "DESC", m_entry.m_videoDesc);
    line(out, "STANDARD", m.video_standard);
    line(out, "FRAME_RATE", m.frame_rate_num);
    line(out, "FRAME_RATE_BASE", m.frame_rate_den);
    line(out, "STEREOSCOPIC", m.dual3d);
    line(out, "WIDTH", m.video_width);
    line(out, "HEIGHT", m.video_height);
    line(out, "BITRATE", m.video_bitrate);
    line(out, "CHROMA", m.video_chroma);
    line(out, "MPG_GOP_STRUCT", m.mpeg_gop_struct);
    line(out, "BIT_DEPTH", m.bit_precision);
    line(out, "VIDEO_FRAMES", m.video_frames);
    line(out, "INTRINSIC_VIDEO_FRAMES", m.video_frames_intrinsic);
    line(out, "PAR_NUM", m.pixel_aspect_ratio_num);
    line(out, "PAR_DEN", m.pixel_aspect_ratio_den);
    line(out, "EXT_LINE", m.z4_extended_line);
    rawLine(out, "</VIDEO>");
    if (m.audio_frames > 0) {
        rawLine(out, "<AUDIO>");
        line(out, "UUID", uuidText(m.audio_uuid).toLatin1());
        line(out, "HASH", krvHashText(m.audio_hash));
        line(out, "DESC", m_entry.m_audioDesc);
        line(out, "TRACKS", m.audio_tracks);
        line(out, "SAMPLERATE", m.audio_sample_rate);
        line(out, "TYPE", m.audio_type);
        line(out, "SAMPLE_WIDTH", m.audio_sample_width);
        line(out, "PACKING_WIDTH", m.audio_packing_width);
        line(out, "AUDIO_FRAMES", m.audio_frames);
        line(out, "INTRINSIC_AUDIO_FRAMES", m.audio_frames_intrinsic);
        line(out, "AUDIO_FRAME_RATE", m.audio_frame_rate);
        rawLine(out, "</AUDIO>");
    }
    rawLine(out, "<TIMECODE>");
    line(out, "OFFSET", m.timecode_offset);
    line(out, "DROP", m.timecode_drop);
    rawLine(out, "</TIMECODE>");
    rawLine(out, "</REEL>");
    rawLine(out, "</REELLIST>");
    rawLine(out, "<PKL>");
    line(out, "UUID", uuidText(m.pkl_uuid).toLatin1());
    rawLine(out, "</PKL>");
    rawLine(out, "<CPL>");
    line(out, "UUID", uuidText(m.cpl_uuid).toLatin1());
    rawLine(out, "</CPL>");
    rawLine(out, "</DB>");
    char comment[160];
    std::snprintf(comment, sizeof comment, "<!-- Generated with %s version %s (xml db version %s) -->", kProductName,
        kProgramVersion, "1.4");
    rawLine(out, comment);

    // Written beside the old file and renamed over it: a crash leaves one whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Leaving before commit discards the temporary file and keeps the old description.
    if (file.write(out) != out.size())
        return false;
    return file.commit();
}

// Callers that hold a DOM element take the same path as file readers: the element is converted and
// parseDb does the work.
bool myCDB::parseContentDbc(const QString &dbFolder, const QDomElement &db, KrvMedia &media)
{
    return parseDb(dbFolder, xmlNodeFromDom(db), media);
}

// Fills the record and media from one DB element; unknown elements are skipped. Returns false for
// another element name, a version below 4 or a name that leads out of the clip folder. Fields may
// have changed by then, so after a failure the record does not hold a usable clip.
bool myCDB::parseDb(const QString &dbFolder, const XmlNode &db, KrvMedia &media)
{
    m_entry.reset();
    if (db.name != QLatin1String("DB"))
        return false;

    auto readFileBlock = [&](const XmlNode &file) {
        // Collected first and assigned after the loop, so BASENAME and TYPE may come in either
        // order. A block without TYPE counts as 0, the audio file.
        QString name;
        int type = 0;
        for (const XmlNode &c : file.children) {
            if (c.name == QLatin1String("BASENAME"))
                name = c.text;
            else if (c.name == QLatin1String("TYPE"))
                type = intOf(c.text);
        }
        switch (type) {
        case 0: media.audio_path = name; break;
        case 2: media.audio_index_path = name; break;
        case 1: media.video_path = name; break;
        case 4: media.video_index_path = name; break;
        default: break;
        }
    };
    auto readVideo = [&](const XmlNode &video) {
        for (const XmlNode &c : video.children) {
            const QString n = c.name;
            if (n == QLatin1String("UUID"))
                parseUuidInto(media.video_uuid, c.text);
            else if (n == QLatin1String("HASH"))
                decodeHashInto(media.video_hash, c.text);
            else if (n == QLatin1String("DESC"))
                m_entry.m_videoDesc = c.text;
            else if (n == QLatin1String("STANDARD")) {
                // The description holds no video_fps; it is taken from the table row of the
                // standard, independently of FRAME_RATE and FRAME_RATE_BASE.
                media.video_standard = intOf(c.text);
                // A stored record outside the table reads as the "ERROR" row.
                const VideoStandard *row = videoStandardRow(media.video_standard);
                media.video_fps = row ? row->fps : videoStandards[kVideoStandardCount - 1].fps;
            } else if (n == QLatin1String("FRAME_RATE"))
                media.frame_rate_num = intOf(c.text);
            else if (n == QLatin1String("FRAME_RATE_BASE"))
                media.frame_rate_den = intOf(c.text);
            else if (n == QLatin1String("STEREOSCOPIC"))
                media.dual3d = intOf(c.text);
            else if (n == QLatin1String("WIDTH"))
                media.video_width = intOf(c.text);
            else if (n == QLatin1String("HEIGHT"))
                media.video_height = intOf(c.text);
            else if (n == QLatin1String("BITRATE"))
                media.video_bitrate = intOf(c.text);
            else if (n == QLatin1String("CHROMA"))
                media.video_chroma = intOf(c.text);
            else if (n == QLatin1String("MPG_GOP_STRUCT"))
                media.mpeg_gop_struct = intOf(c.text);
            else if (n == QLatin1String("BIT_DEPTH"))
                media.bit_precision = intOf(c.text);
            else if (n == QLatin1String("VIDEO_FRAMES"))
                media.video_frames = intOf(c.text);
            else if (n == QLatin1String("INTRINSIC_VIDEO_FRAMES"))
                media.video_frames_intrinsic = intOf(c.text);
            else if (n == QLatin1String("PAR_NUM"))
                media.pixel_aspect_ratio_num = intOf(c.text);
            else if (n == QLatin1String("PAR_DEN"))
                media.pixel_aspect_ratio_den = intOf(c.text);
            else if (n == QLatin1String("EXT_LINE"))
                media.z4_extended_line = intOf(c.text);
        }
    };
    auto readAudio = [&](const XmlNode &audio) {
        for (const XmlNode &c : audio.children) {
            const QString n = c.name;
            if (n == QLatin1String("UUID"))
                parseUuidInto(media.audio_uuid, c.text);
            else if (n == QLatin1String("HASH"))
                decodeHashInto(media.audio_hash, c.text);
            else if (n == QLatin1String("DESC"))
                m_entry.m_audioDesc = c.text;
            else if (n == QLatin1String("TRACKS"))
                media.audio_tracks = intOf(c.text);
            else if (n == QLatin1String("SAMPLERATE"))
                media.audio_sample_rate = intOf(c.text);
            else if (n == QLatin1String("TYPE"))
                media.audio_type = intOf(c.text);
            else if (n == QLatin1String("SAMPLE_WIDTH"))
                media.audio_sample_width = intOf(c.text);
            else if (n == QLatin1String("PACKING_WIDTH"))
                media.audio_packing_width = intOf(c.text);
            else if (n == QLatin1String("AUDIO_FRAMES"))
                media.audio_frames = intOf(c.text);
            else if (n == QLatin1String("INTRINSIC_AUDIO_FRAMES"))
                media.audio_frames_intrinsic = intOf(c.text);
            else if (n == QLatin1String("AUDIO_FRAME_RATE"))
                media.audio_frame_rate = intOf(c.text);
        }
    };
    auto readReel = [&](const XmlNode &reel) {
        for (const XmlNode &c : reel.children) {
            const QString n = c.name;
            if (n == QLatin1String("UUID")) {
                const QString text = c.text;
                // The entry keeps the text as written, which becomes part of the folder path,
                // while media.uuid gets the parsed bytes.
                if (text.size() <= kMaxUuidTextChars) {
                    m_entry.m_uuid = text;
                    krv_uuid_parse(media.uuid, text);
                }
            } else if (n == QLatin1String("OID")) {
                // The record's ID is cut to eight characters, and setOidInto then cuts once more
                // by bytes.
                m_entry.m_oid = c.text.left(kMaxOidChars);
                setOidInto(media, m_entry.m_oid);
            } else if (n == QLatin1String("THUMBNAIL"))
                m_thumbnailName = c.text;
            else if (n == QLatin1String("GENERATED_FROM"))
                media.generated_from = c.text;
            else if (n == QLatin1String("DURATION_DESC"))
                m_entry.m_durationDesc = c.text;
            else if (n == QLatin1String("STREAM_TYPE"))
                media.stream_type = intOf(c.text);
            else if (n == QLatin1String("FILELIST")) {
                for (const XmlNode &f : c.children)
                    if (f.name == QLatin1String("FILE"))
                        readFileBlock(f);
            } else if (n == QLatin1String("VIDEO"))
                readVideo(c);
            else if (n == QLatin1String("AUDIO"))
                readAudio(c);
            else if (n == QLatin1String("TIMECODE")) {
                for (const XmlNode &t : c.children) {
                    if (t.name == QLatin1String("OFFSET"))
                        media.timecode_offset = intOf(t.text);
                    else if (t.name == QLatin1String("DROP"))
                        media.timecode_drop = intOf(t.text);
                }
            }
        }
    };

    for (const XmlNode &c : db.children) {
        const QString n = c.name;
        if (n == QLatin1String("DB_VERSION")) {
            // Text that is no number reads as 0 and is refused like an old version. The test runs
            // only where the element is present.
            if (intOf(c.text) < 4)
                return false;
        } else if (n == QLatin1String("UUID")) {
            const QString text = c.text;
            if (text.size() <= kMaxUuidTextChars)
                m_entry.m_uuid = text;
        } else if (n == QLatin1String("LOCKED"))
            m_locked = intOf(c.text) == 1;
        else if (n == QLatin1String("LAST_MODIFIED"))
            m_entry.m_lastModified = c.text;
        else if (n == QLatin1String("ISSUE_DATE"))
            m_issueDate = c.text;
        else if (n == QLatin1String("ISSUER"))
            m_issuer = c.text;
        else if (n == QLatin1String("CREATOR"))
            m_creator = c.text;
        else if (n == QLatin1String("ENC_TYPE"))
            media.enc_type = c.text;
        else if (n == QLatin1String("TITLE"))
            media.title = c.text;
        else if (n == QLatin1String("CATEGORY"))
            m_category = c.text;
        else if (n == QLatin1String("FEATURE_TITLE"))
            m_featureTitle = c.text;
        else if (n == QLatin1String("VALIDITY"))
            media.validity = c.text;
        else if (n == QLatin1String("PRIORITY"))
            media.priority = intOf(c.text);
        else if (n == QLatin1String("PACKAGING_FORMAT"))
            media.packaging_format = intOf(c.text);
        else if (n == QLatin1String("REELLIST")) {
            // Each REEL writes to the same fields, so with several of them a later value replaces
            // an earlier one.
            for (const XmlNode &r : c.children)
                if (r.name == QLatin1String("REEL"))
                    readReel(r);
        } else if (n == QLatin1String("PKL")) {
            // The first UUID element counts and further ones are ignored.
            for (const XmlNode &u : c.children)
                if (u.name == QLatin1String("UUID")) {
                    parseUuidInto(media.pkl_uuid, u.text);
                    break;
                }
        } else if (n == QLatin1String("CPL")) {
            for (const XmlNode &u : c.children)
                if (u.name == QLatin1String("UUID")) {
                    parseUuidInto(media.cpl_uuid, u.text);
                    break;
                }
        }
    }

    // An intrinsic count of 0, whether stored or left out, is read as the plain frame count: 1500
    // audio frames without an intrinsic value give 1500 for both.
    if (media.audio_frames_intrinsic == 0)
        media.audio_frames_intrinsic = media.audio_frames;
    if (media.video_frames_intrinsic == 0)
        media.video_frames_intrinsic = media.video_frames;
    // The folder follows from the title and UUID, not from the place the file was read from.
    // filesStayInClipFolder compares the two after the parse.
    m_entry.m_folder = dbFolder + QLatin1Char('/') + media.title + QLatin1Char('-') + m_entry.m_uuid;
    m_entry.m_dbcPath = m_entry.m_folder + QStringLiteral("/content.dbc");
    if (isPackageEncoding(m_entry.m_media.enc_type)) {
        // With a UUID set the file name carries it, as in "CPL_" plus the UUID plus ".xml";
        // otherwise it is plain CPL.xml. The PKL path below follows the same rule.
        m_entry.m_cplPath = media.cpl_uuid.isSet()
            ? m_entry.m_folder + QStringLiteral("/CPL_") + uuidText(media.cpl_uuid) + QStringLiteral(".xml")
            : m_entry.m_folder + QStringLiteral("/CPL.xml");
        m_entry.m_pklPath = media.pkl_uuid.isSet()
            ? m_entry.m_folder + QStringLiteral("/PKL_") + uuidText(media.pkl_uuid) + QStringLiteral(".xml")
            : m_entry.m_folder + QStringLiteral("/PKL.xml");
    }
    // The same "feature/category" form that featureAndCategory takes apart.
    media.comment = m_featureTitle + QLatin1Char('/') + m_category;
    // A description that names a file outside its clip folder is refused
    // whole: every user of the record opens those names.
    return refuseOutside(nameOutsideClipFolder(media, m_thumbnailName, m_entry.m_uuid));
}

// Adds the reason of a failed load to a message. "Cannot open" with the ending "." gives "Cannot
// open." when there is no reason, and "Cannot open: " followed by the reason when there is one.
QString myCDB::withLoadCause(const QString &text, const QString &noCauseEnd) const
{
    const QString cause = m_entry.m_invalidReason.trimmed();
    return cause.isEmpty() ? text + noCauseEnd : text + QStringLiteral(": ") + cause;
}

// Turns a finding of nameOutsideClipFolder or linkOutOfFolder into a result callers can return
// directly. Null means nothing was found and gives true; a name marks the entry invalid, stores
// the reason and gives false.
bool myCDB::refuseOutside(const QString &name)
{
    if (name.isNull())
        return true;
    m_entry.m_valid = false;
    m_entry.m_invalidReason = QStringLiteral("File %1 is outside the clip folder.").arg(name);
    return false;
}

namespace
{

// The DB element of a description file's text as the list file holds it:
// from "<DB>" to the end of its "</DB>" line, in Latin-1 with references.
// Empty when the text has no DB element.
QByteArray listEntryOf(const QList<XmlNode> &top)
{
    QByteArray text;
    text.reserve(4096);
    // The nodes are written out anew instead of copying the file's bytes. listEntry's search for
    // "</DB_VERSION>" with a bare line feed relies on the line form this produces.
    for (const XmlNode &n : top)
        writeXmlNodeLatin1(text, n, 0);
    const qsizetype start = text.indexOf("<DB>");
    if (start < 0)
        return QByteArray();
    const qsizetype end = text.indexOf("</DB>", start);
    if (end < 0)
        return QByteArray();
    // "</DB>" has five characters and the sixth takes in the line end after it; qMin covers a text
    // that stops right at the tag.
    return text.mid(start, qMin(end + 6, text.size()) - start);
}

} // namespace

bool myCDB::loadContentDbc(const QString &path, KrvMedia &media)
{
    qint64 size = 0, time = 0;
    // The stamp is taken before the read. If the file is replaced in between, the older stamp is
    // kept, so listEntry sees a difference and reads again. Taken afterwards, the stamp would
    // vouch for text that was not read.
    if (!fileStamp(path, size, time))
        return false;
    // The whole file is read first: a malformed one changes nothing.
    QList<XmlNode> top;
    if (!readXmlFile(path, top))
        return false;
    const QFileInfo info(path);
    // Two steps up: "/db/Intro-1/content.dbc" gives the clip folder "/db/Intro-1" and then the
    // database folder "/db".
    const QString dbFolder = QFileInfo(info.absolutePath()).absolutePath();
    for (const XmlNode &n : std::as_const(top)) {
        if (n.name == QLatin1String("DB") && !parseDb(dbFolder, n, media))
            return false;
    }
    // This has to follow the parse, because m_folder, one of the two folders it examines, is set
    // there.
    if (!filesStayInClipFolder(info.absolutePath()))
        return false;
    // Kept only after all checks have passed, together with the path, size and time that listEntry
    // compares before it uses the text.
    m_dbcEntry = listEntryOf(top);
    m_dbcEntryPath = info.absoluteFilePath();
    m_dbcSize = size;
    m_dbcTime = time;
    return true;
}

bool myCDB::filesStayInClipFolder(const QString &readFolder)
{
    // The folder the description names is the database folder and one plain
    // name: it is its own folder unless that name is a link to elsewhere.
    if (isSymbolicLink(m_entry.m_folder))
        return refuseOutside(m_entry.m_folder);
    if (!refuseOutside(linkOutOfFolder(readFolder)))
        return false;
    // The described folder can differ from the one read, for instance when the folder was renamed
    // by hand. It is then searched for links as well; when both are equal after cleaning, the
    // search above was enough.
    return QDir::cleanPath(m_entry.m_folder) == QDir::cleanPath(readFolder)
        || refuseOutside(linkOutOfFolder(m_entry.m_folder));
}

// Gives the clip's text for the list file with the current lock state put in. The kept text serves
// while path, size and time match; otherwise the file is read again, and the result is not stored,
// since the method is const. Empty when the file is missing, unreadable or without a DB element.
QByteArray myCDB::listEntry() const
{
    const QString path = m_entry.m_folder + QStringLiteral("/content.dbc");
    qint64 size = 0, time = 0;
    if (!fileStamp(path, size, time))
        return QByteArray();
    QByteArray entry;
    // The path compared last: making it absolute costs more than the stat.
    if (m_dbcSize >= 0 && size == m_dbcSize && time == m_dbcTime &&
        QFileInfo(path).absoluteFilePath() == m_dbcEntryPath) {
        entry = m_dbcEntry;
    } else {
        QList<XmlNode> top;
        if (!readXmlFile(path, top))
            return QByteArray();
        entry = listEntryOf(top);
    }
    if (entry.isEmpty())
        return entry;
    // The lock state follows every DB_VERSION line of the entry.
    static constexpr char version[] = "</DB_VERSION>\n";
    static constexpr qsizetype versionSize = sizeof(version) - 1;
    const char *lockLine = m_locked ? "<LOCKED>1</LOCKED>\n" : "<LOCKED>0</LOCKED>\n";
    QByteArray out;
    // A lock line takes 19 bytes with its line feed, so the 20 spare bytes cover the usual single
    // insertion without growing the buffer.
    out.reserve(entry.size() + 20);
    qsizetype from = 0;
    // Each pass copies up to and including a version line and adds the lock line after it; the
    // remainder follows below. Without a version line the loop does not run and the entry is
    // copied unchanged.
    for (qsizetype at; (at = entry.indexOf(version, from)) >= 0; from = at + versionSize) {
        out.append(entry.constData() + from, at + versionSize - from);
        out.append(lockLine);
    }
    out.append(entry.constData() + from, entry.size() - from);
    return out;
}

QString myCDB::contentDbcWithLock() const
{
    return QString::fromLatin1(listEntry());
}

// Takes three values from the older file into the record as it stands: nothing is reset and other
// elements are ignored. False means the file could not be read, is not well-formed or has another
// root element.
bool myCDB::readDbInfoXml(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument doc;
    if (!doc.setContent(&file))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("VELMORA_TAVREL_DB"))
        return false;
    for (QDomElement c = root.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        if (c.tagName() == QLatin1String("PRIORITY"))
            m_entry.m_media.priority = elementInt(c);
        else if (c.tagName() == QLatin1String("VALIDITY"))
            m_entry.m_media.validity = elementText(c);
        else if (c.tagName() == QLatin1String("FIRST_SOURCE"))
            m_entry.m_media.generated_from = elementText(c);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Record from conversion results.

void myCDB::deriveFromMedia(KrvMedia &m, bool *lowered)
{
    // Rate, with a zero denominator read as no rate at all.
    const double raw = m.frame_rate_den != 0 ? double(m.frame_rate_num) / double(m.frame_rate_den) : 0.0;
    // Rounding to two decimals comes before the comparison, so 30.004 counts as 30 and not as a
    // high rate.
    const double rate = QString::asprintf("%.02f", raw).toDouble();
    bool changed = false;
    // Above 30 frames per second the shorter track gets an odd count. The duration below adds one,
    // so 120 video frames without audio become 119 and are shown as 120. A second call finds 119
    // odd and changes nothing, so repeated calls do not shorten the clip further.
    if (rate > 30.0) {
        qint32 &a = m.audio_frames;
        qint32 &v = m.video_frames;
        // Video is lowered when there is no audio or the audio is longer. With equal lengths the
        // audio is lowered, which is enough because the duration follows the shorter track.
        if (a == 0 || a > v) {
            if (v != 0 && v % 2 == 0) {
                --v;
                changed = true;
            }
        } else if (a % 2 == 0) {
            --a;
            changed = true;
        }
    }
    if (lowered)
        *lowered = changed;

    const int standard = clampedStandard(m.video_standard);
    const VideoStandard &row = videoStandards[standard];
    bool drop;
    // For these stream types the record's own flag decides about drop-frame timecode; for the
    // others the rate of the table row does.
    if (m.stream_type == 8 || m.stream_type == 9 || m.stream_type == 10 || m.stream_type == 13)
        drop = m.timecode_drop == 1;
    else
        drop = row.rate == 29.97 || row.rate == 59.94;

    const qint64 a = m.audio_frames;
    const qint64 v = m.video_frames;
    // Stream type 5 is counted like a 2D clip even when it is marked as 3D.
    const bool stereo = m.dual3d == 1 && m.stream_type != 5;
    qint64 count;
    // The duration is the shorter track plus one. In 2D, 99 video frames give 100 without audio
    // and 51 beside 50 audio frames. In stereo two video frames make one picture: 199 give (199 +
    // 1) / 2 = 100, or 61 beside 60 audio frames.
    if (a <= 0)
        count = stereo ? (v + 1) / 2 : v + 1;
    else if (stereo)
        count = a <= v / 2 ? a + 1 : (v + 1) / 2;
    else
        count = v >= a ? a + 1 : v + 1;
    m_entry.m_durationDesc = framesToTimecode(count, m.video_fps, drop);

    QString video = QString::fromLatin1(row.name);
    // The meaning of video_bitrate depends on the stream type: a bit depth for 8, a code read
    // together with the standard for 9 and 10, and bits per second otherwise. The integer division
    // shows 19,500,000 as "19 Mbs", and 0 leaves the rate out.
    if (m.stream_type == 8)
        video += QStringLiteral(", Uncompressed %1 bits").arg(m.video_bitrate);
    else if (m.stream_type == 9 || m.stream_type == 10)
        video += QStringLiteral(", JPEG 2000 %1 %2 bits")
                     .arg(bitrateCodeName(m.video_bitrate, standard))
                     .arg(m.bit_precision);
    else if (m.video_bitrate > 0)
        video += QStringLiteral(", %1 Mbs").arg(m.video_bitrate / 1000000);
    m_entry.m_videoDesc = video;

    if (m.audio_tracks != 0) {
        // Types 2 and 13 get the name of their codec; other types show only the rate and the
        // number of tracks.
        const char *pattern = m.audio_type == 2 ? "AC3, %d kHz, %d track(s)"
                              : m.audio_type == 13 ? "Dolby E, %d kHz, %d track(s)"
                                                   : "%d kHz, %d track(s)";
        m_entry.m_audioDesc = QString::asprintf(pattern, 48, m.audio_tracks);
    } else {
        m_entry.m_audioDesc = QStringLiteral("No audio");
    }
}

// Splits a comment at its first slash: "Intro/trailer" gives the title "Intro" and the category
// "trailer". Without a slash the title becomes "Undefined" and the category passed in stays as it
// was.
static void featureAndCategory(const QString &comment, QString &featureTitle, QString &category)
{
    featureTitle = QStringLiteral("Undefined");
    const qsizetype slash = comment.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return;
    featureTitle = comment.left(slash);
    category = comment;
    category.remove(featureTitle + QLatin1Char('/'));
    bool known = false;
    // The test is for containing a word, not for equality: "trailer-2" is kept as it is, while
    // "unknown" becomes "feature".
    for (const char *word : kCategoryWords)
        known = known || category.contains(QLatin1String(word));
    if (!known)
        category = QStringLiteral("feature");
}

// Fills the record from a finished conversion and writes its description. The write comes last
// because it stores the UUID, ID and texts set here. deriveFromMedia may lower a frame count in
// the caller's media, and the lowered count is what gets written.
bool myCDB::writeNewContentDbc(const QString &folder, KrvMedia &media, const QString &fileName)
{
    // The name is joined to the folder, so it must be one plain name; a refusal comes before any
    // field changes.
    if (!isPlainPathComponent(fileName))
        return false;
    m_entry.m_folder = folder;
    m_entry.m_dbcPath = folder + QLatin1Char('/') + fileName;
    featureAndCategory(media.comment, m_featureTitle, m_category);
    // The video's extension stays in the name: clip.m2v gives clip.m2v.png.
    m_thumbnailName = QStringLiteral("%1.png").arg(media.video_path);
    m_entry.m_uuid = uuidText(media.uuid);
    m_entry.m_oid = oidOf(media);
    deriveFromMedia(media, nullptr);
    return writeContentDbc(m_entry.m_dbcPath, media);
}

// Builds the record from the descriptor at m_krvPath, which must be set beforehand. The names are
// checked before the ID, UUID and texts are derived, and a refusal leaves its reason in the entry.
bool myCDB::importKrvMedia()
{
    if (!krv_media_load_file(m_entry.m_krvPath, &m_entry.m_media))
        return false;
    // The upgrade moves and renames the files the descriptor names.
    if (!refuseOutside(nameOutsideClipFolder(m_entry.m_media, QString(), QStringLiteral("0"))))
        return false;
    m_entry.m_oid = oidOf(m_entry.m_media);
    m_entry.m_uuid = uuidText(m_entry.m_media.uuid);
    featureAndCategory(m_entry.m_media.comment, m_featureTitle, m_category);
    bool lowered = false;
    deriveFromMedia(m_entry.m_media, &lowered);
    // The descriptor is rewritten only when a count changed, so that it agrees with the record.
    // That count is odd afterwards, and the next import leaves the file alone.
    if (lowered)
        krv_media_save(m_entry.m_krvPath, &m_entry.m_media);
    return true;
}

// Tells whether the files of an MPEG2 clip are named after its title; other encodings pass
// unexamined. Title "Intro" in folder "/db/x" needs the index "Intro.m2v.idx" and the descriptor
// "/db/x/Intro.krv", the latter tested through the .nfo name made from it.
bool myCDB::hasExpectedFileNames() const
{
    const KrvMedia &m = m_entry.m_media;
    if (m.enc_type != QLatin1String("MPEG2"))
        return true;
    const QString &t = m.title;
    const QString &f = m_entry.m_folder;
    QString videoInfo = m_entry.m_krvPath;
    videoInfo.replace(QLatin1String(".krv"), QLatin1String(".m2v.nfo"));
    QString audioInfo = m_entry.m_krvPath;
    audioInfo.replace(QLatin1String(".krv"), QLatin1String(".aif.nfo"));
    if (m.video_index_path != t + QStringLiteral(".m2v.idx") ||
        videoInfo != f + QLatin1Char('/') + t + QStringLiteral(".m2v.nfo"))
        return false;
    // Without an audio file or tracks there are no audio names to compare, and the video names
    // have settled it.
    if (m.audio_path.isEmpty() || m.audio_tracks == 0)
        return true;
    return m.audio_index_path == t + QStringLiteral(".aif.idx") &&
           audioInfo == f + QLatin1Char('/') + t + QStringLiteral(".aif.nfo");
}

// ---------------------------------------------------------------------------
// Merge check.

bool myCDB::checkMergeable(const myCDB &ca, const myCDB &cb, QString &error)
{
    // Cleared first, so a text left from an earlier check does not survive a success. The tests
    // run in order and the first that fails gives the message.
    error = QString();
    const KrvMedia &a = ca.m_entry.m_media;
    const KrvMedia &b = cb.m_entry.m_media;
    auto fail = [&](const char *text) {
        error = QString::fromLatin1(text);
        return false;
    };
    if (a.video_width != b.video_width || a.video_height != b.video_height)
        return fail("Error: Selected items must have the same video resolution.");
    if (a.video_standard != b.video_standard)
        return fail("Error: Selected items must have the same video format (frame rate and resolution).");
    const QString jp2k = QStringLiteral("JP2K FOR DCINEMA");
    // The first clip's stream type picks the rules. The second clip's type is compared only at the
    // end, so a pair of different types may be refused for another difference before that.
    if (a.stream_type == 7 || a.stream_type == 11) {
        if (a.enc_type != jp2k || b.enc_type != jp2k)
            return fail("Error: Merge is only available for JPEG200 format.");
        // Bitrates are plain bits per second in this branch, and the limit doubles above 30 frames
        // per second.
        if (b.video_fps > 30) {
            if (a.video_bitrate > 250000000 || b.video_bitrate > 250000000)
                return fail("Error: Bitrate has to be less than 250 Mbits/s per clip.");
        } else if (a.video_bitrate > 125000000 || b.video_bitrate > 125000000) {
            return fail("Error: Bitrate has to be less than 125 Mbits/s per clip.");
        }
    } else if (a.stream_type == 12 || a.stream_type == 14) {
        // These types have to match in encoding, chroma, GOP structure and bitrate; here the
        // bitrates must be equal and not merely below a limit.
        if (a.enc_type != b.enc_type)
            return fail("Error: Selected items must have the same format (MPEG2 or H264).");
        if (a.video_chroma != b.video_chroma)
            return fail("Error: Selected items must have the same chroma.");
        if (a.mpeg_gop_struct != b.mpeg_gop_struct)
            return fail("Error: Selected items must have the same gop structure.");
        if (a.video_bitrate != b.video_bitrate)
            return fail("Error: Selected items must have the same bitrate.");
    } else {
        // Here video_bitrate is a code whose value depends on the standard, so it is translated
        // before the comparison with 125. The clamp keeps the index passed along within the table.
        if (bitrateCodeValue(a.video_bitrate, clampedStandard(a.video_standard)) > 125 ||
            bitrateCodeValue(b.video_bitrate, clampedStandard(b.video_standard)) > 125)
            return fail("Merge error : Bitrate has to be equal or less than 125 Mbits/s per clip.");
    }
    // The height is checked unless the second clip is MPEG2. A standard outside the table gives
    // height 0, which both rules below refuse.
    if (b.enc_type != QLatin1String("MPEG2")) {
        const VideoStandard *row = videoStandardRow(a.video_standard);
        const int height = row ? row->height : 0;
        if (a.enc_type == jp2k) {
            if (height <= 1079)
                return fail("Error: Merge is only available for 1080, 2K and 4K formats");
        } else if (height != 1080 && height != 720) {
            return fail("Error: Merge is only available for 720 and 1080 formats");
        }
    }
    if (a.dual3d == 1 || b.dual3d == 1)
        return fail("Error: Cannot merge 3D clip.");
    if (a.stream_type != b.stream_type)
        return fail("Error: Cannot merge clips with a different encoding type.");
    return true;
}
