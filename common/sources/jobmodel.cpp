// The job model's records: construction defaults, the input list with its
// stereoscopic rules, the clip ID and the transfer settings.

#include "jobmodel.h"

#include <Magick++.h>
#include <QFileInfo>
#include <QUuid>

// Outside any namespace, as the resource initialisers require.
void initJobModelResources()
{
    // The static's initialiser runs on the first call only, so both resource sets are registered
    // once however often this is called.
    static const bool done = [] {
        Q_INIT_RESOURCE(clipdb);
        Q_INIT_RESOURCE(sources);
        return true;
    }();
    (void)done;
}

QString clipIdForm(const QString &id)
{
    // left(8) returns a shorter text whole, and the loop then fills it up: "AB" gains six blanks,
    // and an empty ID becomes eight blanks.
    QString out = id.left(8);
    while (out.size() < 8)
        out += QLatin1Char(' ');
    return out;
}

CMyInputSource::CMyInputSource(const QString &path, bool dcpEncrypted_, const QString &dcpKind_)
    : file(path)
    , dcpEncrypted(dcpEncrypted_)
    , dcpKind(dcpKind_)
{
    // A folder's trailing '/' goes; a unit's location keeps it, or the '/'
    // that ends the unit's address would be taken for the one before a clip.
    // The scheme in any case: reading the location writes it in small
    // letters.
    const bool remote = file.contains(QLatin1String("ftp://"), Qt::CaseInsensitive)
        || file.contains(QLatin1String("tcp://"), Qt::CaseInsensitive);
    // The size test keeps a lone "/" whole, since cutting it would leave no path. Only one slash
    // goes: "/a/b//" becomes "/a/b/".
    if (file.size() > 1 && file.endsWith(QLatin1Char('/')) && !remote)
        file.chop(1);
    clip.m_entry.m_media.pixel_aspect_ratio_num = 0;
    clip.m_entry.m_media.pixel_aspect_ratio_den = 1;
    // Built once: every new input starts from the same two pictures.
    static const QImage defaultThumbnail = [] {
        // Must come before the image is loaded: the ":/images" path resolves only once the
        // resources are registered, and a null picture would stay in the static for the whole run.
        initJobModelResources();
        return thumbnailOf(QImage(QStringLiteral(":/images/Movie128x128.png")));
    }();
    static const QImage defaultPicture = [] {
        initJobModelResources();
        return QImage(QStringLiteral(":/images/BigClip.png"));
    }();
    // QImage shares its pixels until one side is changed, so giving each input these pictures
    // costs no pixel copy.
    thumbnail = defaultThumbnail;
    picture = defaultPicture;
}

CMyInputSource::CMyInputSource(const CMyInputSource &other)
    : CMyInputSource(QString(), false, QString())
{
    *this = other;
}

CMyInputSource &CMyInputSource::operator=(const CMyInputSource &o)
{
    // Without this, assigning an input to itself would drop its own thumbnailPicture at the reset
    // below.
    if (this == &o)
        return *this;
    z4PostProcess = o.z4PostProcess;
    file = o.file;
    baseFile = o.baseFile;
    location = o.location;
    type = o.type;
    created = o.created;
    size = o.size;
    lastModified = o.lastModified;
    remoteKrvFile = o.remoteKrvFile;
    remoteIp = o.remoteIp;
    z4qDevice = o.z4qDevice;
    pictureSequence = o.pictureSequence;
    dcp = o.dcp;
    trim = o.trim;
    alpha = o.alpha;
    scaleWidth = o.scaleWidth;
    scaleHeight = o.scaleHeight;
    cropLeft = o.cropLeft;
    cropTop = o.cropTop;
    cropRight = o.cropRight;
    cropBottom = o.cropBottom;
    padLeft = o.padLeft;
    padTop = o.padTop;
    padRight = o.padRight;
    padBottom = o.padBottom;
    streams = o.streams;
    containerPictures = o.containerPictures;
    interlaced = o.interlaced;
    clip = o.clip;
    frameRateText = o.frameRateText;
    thumbnail = o.thumbnail;
    picture = o.picture;
    // The picture held so far belonged to the old contents, so it is released rather than kept
    // beside the new fields.
    thumbnailPicture.reset();
    checkState = o.checkState;
    readError = o.readError;
    deviceClip = o.deviceClip;
    dcinemaCompatible = o.dcinemaCompatible;
    qtFrameRateNum = o.qtFrameRateNum;
    qtFrameRateDen = o.qtFrameRateDen;
    qtFrameRateText = o.qtFrameRateText;
    probeFrameRateText = o.probeFrameRateText;
    qtRawFrameRateText = o.qtRawFrameRateText;
    frameRateConflict = o.frameRateConflict;
    // Original and copy now point at the same row.
    listItem = o.listItem;
    dcpEncrypted = o.dcpEncrypted;
    dcpKind = o.dcpKind;
    return *this;
}

CMyInputSource::~CMyInputSource() = default;

void CMyInputSource::pixelAspectRatio(int &num, int &den) const
{
    num = clip.m_entry.m_media.pixel_aspect_ratio_num;
    den = clip.m_entry.m_media.pixel_aspect_ratio_den;
}

static CProfile factoryProfile()
{
    QString deviceType;
    QString codec;
    return CProfile(deviceType, codec);
}

CMySource::CMySource(const QString &path, const CProfile *givenProfile, int listIndex_, const QString &dbType_,
    const myCDB *clip, const QString &taskType_, const QString &mode_)
    : mode(mode_)
    , dbType(dbType_)
    , listIndex(listIndex_)
    , profile(factoryProfile())
    , taskType(taskType_)
{
    // A default of one hour from now. It has no effect on transfer.scheduled, which stays false
    // until setSchedule.
    transfer.schedule = QDateTime::currentDateTime().addSecs(3600);
    destination.m_entry.m_media.pixel_aspect_ratio_num = 1;
    destination.m_entry.m_media.pixel_aspect_ratio_den = 1;
    // Set before the copy below, so a given profile keeps its own name.
    profile.m_name = QStringLiteral("User defined");
    if (givenProfile)
        profile = *givenProfile;
    // Comes last because it may replace the whole destination set up above. The result is not
    // passed on; a failure shows in errorText and in the input's readError.
    addFile(path, clip);
}

CMySource::~CMySource()
{
    clearInputs();
}

bool CMySource::addFile(const QString &path, const myCDB *clip)
{
    errorText.clear();
    // An empty path counts as success and adds no input, which lets a job be built empty and
    // filled later through addInput.
    if (path.isEmpty())
        return true;
    auto *in = new CMyInputSource(path, false, QString());
    QString clipIdText;
    if (!in->parseLocation(clip, title, clipIdText, errorText)) {
        // Kept, so that the source shows as a row with its error.
        in->readError = errorText.isEmpty() ? QStringLiteral("Error: Cannot read %1").arg(path) : errorText;
        // hasWarning tests for this value. The input joins the list although the result is false,
        // so a caller must not take false to mean an unchanged list.
        in->checkState = -1;
        // A title already filled in by parseLocation wins. A path ending in '/' has no file name,
        // so the whole path is shown instead.
        if (title.isEmpty())
            title = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
        inputs.append(in);
        return false;
    }
    setClipId(clipIdText);
    // Replaces the entire destination, including the ID stored just above, so the record's own ID
    // and UUID stand.
    if (clip && in->type == QLatin1String("Database"))
        destination = *clip;
    // The trailing blank makes this a different type from the one above; the comparison is exact,
    // so at most one of the two branches runs.
    if (in->type == QLatin1String("Database ")) {
        const QString c = in->clip.m_entry.m_media.comment;
        destination.m_featureTitle = QStringLiteral("Undefined");
        // Splits at the first slash: "Title/trailer" gives the title "Title" and the category
        // "trailer". Without a slash the title stays "Undefined" and the category is left alone.
        const int slash = c.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            const QString feature = c.left(slash);
            destination.m_featureTitle = feature;
            QString category = c;
            category.remove(feature + QLatin1Char('/'));
            static const char *const words[] = { "feature", "trailer", "test", "teaser", "rating",
                "advertisement", "short", "transitional", "psa", "policy" };
            bool known = false;
            for (const char *w : words)
                known = known || category.contains(QLatin1String(w));
            // The words match anywhere in the text and by case, so "trailer-2" is kept whole while
            // "Title/xyz" falls back to "feature".
            destination.m_category = known ? category : QStringLiteral("feature");
        }
    }
    // Anything but a "Database" source becomes a new clip and needs an identity of its own.
    if (in->type != QLatin1String("Database"))
        destination.m_entry.m_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    inputs.append(in);
    return true;
}

void CMySource::addInput(CMyInputSource *in)
{
    // The input must not be null, and its clip record must already hold the frame rate, as the
    // text is not updated later from here.
    const KrvMedia &m = in->clip.m_entry.m_media;
    in->frameRateText = ::frameRateText(m.frame_rate_num, m.frame_rate_den);
    inputs.append(in);
}

CMyInputSource *CMySource::input(int i) const
{
    return i >= 0 && i < inputs.size() ? inputs[i] : nullptr;
}

void CMySource::removeInput(int i)
{
    if (i < 0 || i >= inputs.size())
        return;
    // Later inputs move down by one: after input 0 of a pair goes, the former input 1 is input 0.
    delete inputs.takeAt(i);
    // A single input cannot form a pair, so the stereoscopic flag goes with the second one.
    if (inputs.size() <= 1)
        destination.m_entry.m_media.dual3d = 0;
}

void CMySource::clearInputs()
{
    while (!inputs.isEmpty())
        removeInput(0);
}

void CMySource::set3D(bool on)
{
    // Switching on only sets the flag; no second input is added here.
    if (on) {
        destination.m_entry.m_media.dual3d = 1;
        return;
    }
    // With a single input this does nothing, as removeInput ignores an index out of range.
    if (mode != QLatin1String("-cpl_sendto"))
        removeInput(1);
    // Still needed after removeInput, which clears the flag only when at most one input is left,
    // and which is skipped in "-cpl_sendto" mode.
    destination.m_entry.m_media.dual3d = 0;
}

bool CMySource::is3D() const
{
    return destination.m_entry.m_media.dual3d == 1;
}

void CMySource::swapEyes()
{
    // The eye follows from the position in the list, so exchanging the two pointers is enough and
    // neither input is altered.
    if (destination.m_entry.m_media.dual3d != 0 && inputs.size() == 2)
        inputs.swapItemsAt(0, 1);
}

void CMySource::setClipId(QString &id)
{
    // The caller's string is changed too, so it ends up holding the stored form.
    id = clipIdForm(id);
    const QByteArray bytes = id.toLatin1();
    KrvMedia &m = destination.m_entry.m_media;
    // Cleared first so that no bytes of an earlier ID remain. Characters outside Latin-1 do not
    // survive in id83, while m_oid keeps them.
    std::fill(std::begin(m.id83), std::end(m.id83), quint8(0));
    std::copy(bytes.begin(), bytes.begin() + qMin<qsizetype>(bytes.size(), 8), m.id83);
    destination.m_entry.m_oid = id;
}

QString CMySource::clipId() const
{
    const KrvMedia &m = destination.m_entry.m_media;
    const auto *p = reinterpret_cast<const char *>(m.id83);
    // The length stops at the first zero byte or at the array's end, so id83 needs no terminator.
    // All zeros read back as eight blanks.
    return clipIdForm(QString::fromLatin1(p, qstrnlen(p, sizeof m.id83)));
}

void CMySource::setProfile(const CProfile &newProfile)
{
    // The job is not checked again here: checkPassed and checkLog still describe the former
    // profile until check runs.
    profile = newProfile;
}

void CMySource::setMediaInfos(int width, int height, int rateNum, int rateDen, int videoStandard, int parNum,
    int parDen)
{
    KrvMedia &m = destination.m_entry.m_media;
    m.video_width = width;
    m.video_height = height;
    m.frame_rate_num = rateNum;
    m.frame_rate_den = rateDen;
    m.video_standard = videoStandard;
    m.pixel_aspect_ratio_num = parNum;
    m.pixel_aspect_ratio_den = parDen;
}

void CMySource::destinationMediaInfo(KrvMedia &out) const
{
    out = destination.m_entry.m_media;
}

void CMySource::setSchedule(bool enabled, const QDateTime *when, const QStringList *addresses)
{
    // The flag is always written, but a null `when` or `addresses` leaves that setting as it was.
    // An empty list, by contrast, clears the destinations.
    transfer.scheduled = enabled;
    // Keeps the clock reading and relabels it as local time without converting: 14:00 UTC becomes
    // 14:00 local. An invalid time is stored as a null one.
    if (when)
        transfer.schedule = when->isValid() ? QDateTime(when->date(), when->time(), Qt::LocalTime) : QDateTime();
    if (addresses)
        transfer.destinations = *addresses;
}

void CMySource::setZ4Offset(bool set, const QString &offset)
{
    // The text is stored even when `set` is false, so a reader must look at z4OffsetSet first.
    transfer.z4OffsetSet = set;
    transfer.z4Offset = offset;
}

void CMySource::setZ4AppendToClip(const QString &clipName)
{
    // Only the name changes; the other fields of the append clip keep their values.
    transfer.z4AppendClip.name = clipName;
}
