/*
 * Holds the settings of an encoding profile: picks defaults by device and codec, writes them as
 * XML, reads them back and describes them in HTML. save checks the names, wraps the text of toXml
 * in a prolog and a closing comment, and replaces the file in one step. load goes by the root
 * element: PROFILE_V2 is read by element name, while the older PROFILE is read by position, saved
 * in the new form and read again. An element missing from a PROFILE_V2 file leaves its field as it
 * was, so the values set before loading matter.
 */
#include "settings/profile.h"

#include "settings/fileops.h"
#include "settings/utils.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QSaveFile>

namespace
{

const char kProductName[] = "Tavrel";
const char kProgramVersion[] = "5.2.11";
// Goes only into the comment at the end of a saved file. Loading tells the two formats apart by
// the root element, not by this text.
const char kFormatVersion[] = "2.0";

// The bitrate of these two codecs is fixed at 80: toXml forces it into both fields and toHtml
// prints it whatever the fields hold.
bool isCinemaMpegOrH264(const QString &codec)
{
    return codec == QLatin1String("MPEG2 FOR DCINEMA") || codec == QLatin1String("H264 FOR DCINEMA");
}

// For these codecs toXml writes the HD bitrate under SD_BITRATE as well.
bool isCinemaCodec(const QString &codec)
{
    return codec == QLatin1String("JP2K FOR DCINEMA") || isCinemaMpegOrH264(codec);
}

// Decides whether toXml writes CODEC_PREF and whether toHtml shows rule, GOP and chroma. For a
// codec not listed here, such as "JP2K FOR DCINEMA", those three values are not saved.
bool hasCodecOptions(const QString &codec)
{
    return codec == QLatin1String("MPEG2") || codec == QLatin1String("MPEG2 FOR DCINEMA")
        || codec == QLatin1String("H264 FOR DCINEMA") || codec == QLatin1String("H264 FOR VESTALINE")
        || codec == QLatin1String("VC-1 FOR VESTALINE") || codec == QLatin1String("MPEG2 FOR VESTALINE");
}

// Selects the codecs with a Z4_SPECIFIC_PREF block and a drop frame line in the HTML; readOldXml
// also gives them "Aspect" when an old file names no scaling.
bool isZ4OrQrtCodec(const QString &codec)
{
    return codec == QLatin1String("UNCOMP") || codec == QLatin1String("JPEG 2000")
        || codec == QLatin1String("JPEG 2000 FOR QRT");
}

// Builds the element text one line at a time, already in Latin-1 with
// escaped values.
class XmlLines
{
public:
    // Nesting is not checked: the caller pairs each open with its close. Tags are written as they
    // are, so they must be valid XML names.
    void open(const char *tag) { m_out += '<' + QByteArray(tag) + ">\n"; }
    void close(const char *tag) { m_out += "</" + QByteArray(tag) + ">\n"; }
    // The one place where a value is escaped; number and flag produce plain digits that need none.
    void text(const char *tag, const QString &value) { leaf(tag, xmlEscape(value)); }
    void number(const char *tag, int value) { leaf(tag, QByteArray::number(value)); }
    // Writes the "1" that leafFlag looks for when reading.
    void flag(const char *tag, bool value) { leaf(tag, value ? "1" : "0"); }
    const QByteArray &bytes() const { return m_out; }

private:
    void leaf(const char *tag, const QByteArray &value)
    {
        m_out += '<' + QByteArray(tag) + '>' + value + "</" + QByteArray(tag) + ">\n";
    }
    QByteArray m_out;
};

// Comments and stray text give an empty name, which matches no tag, so readXmlV2 passes over them.
QString elementName(const QDomNode &node)
{
    return node.isElement() ? node.toElement().tagName() : QString();
}

// The text of the first child when it is text, else empty.
QString leafValue(const QDomNode &node)
{
    const QDomNode child = node.firstChild();
    return child.isText() ? child.nodeValue() : QString();
}

// Text that is no whole decimal number, or does not fit an int, counts as 0: "25" gives 25, while
// "25.5" and an empty element give 0.
int leafNumber(const QDomNode &node)
{
    bool ok = false;
    const int value = leafValue(node).toInt(&ok, 10);
    return ok ? value : 0;
}

// Stricter than a number test: "1" is true, but "true", "01" and an empty element are false.
bool leafFlag(const QDomNode &node)
{
    return leafValue(node) == QLatin1String("1");
}

QString joinPath(const QString &folder, const QString &fileName)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + fileName : folder + QLatin1Char('/') + fileName;
}

// Profile files are a few hundred bytes; anything near this size is not one
// and is not read into memory.
constexpr qint64 kMaxProfileFileSize = 4 * 1024 * 1024;

// False covers a file that cannot be opened, one over the limit and one that is not well-formed
// XML; callers cannot tell these apart. The cast is there because newer Qt returns a result object
// from setContent that converts to bool only explicitly.
bool parseFile(const QString &path, QDomDocument &doc)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxProfileFileSize)
        return false;
    return static_cast<bool>(doc.setContent(&file, true));
}

} // namespace

// Both arguments can be changed for the caller: when either is empty, both are replaced, so "QRT"
// with an empty codec becomes "DCP/PLX" with "JP2K FOR DCINEMA". A codec that does not suit the
// device is not written back, yet the profile itself takes the codec of the chosen row.
CProfile::CProfile(QString &deviceType, QString &codec)
{
    if (deviceType.isEmpty() || codec.isEmpty()) {
        deviceType = QStringLiteral("DCP/PLX");
        codec = QStringLiteral("JP2K FOR DCINEMA");
    }

    // Defaults that are the same for each device; the rest come from the row chosen below.
    m_mxfDefaultCategory = QStringLiteral("feature");
    m_gop = QStringLiteral("I only");
    m_leftIdentifier = QStringLiteral("LEFT");
    m_rightIdentifier = QStringLiteral("RIGHT");

    // One set of defaults. `sd` and `hd` are the bitrates that toHtml prints as Mbs; `rule` is 0
    // for encoding only when needed and 1 for encoding all files; `mxf` 2 makes toXml leave out
    // the MXF block.
    struct Row {
        const char *codec;
        int sd, hd, rule;
        const char *frameRate;
        const char *scaling;
        int mxf, korvelMode;
    };
    // The values stand in the order of Row's fields, so a field added or moved there changes the
    // meaning of each row here. This one reads as SD 25, HD 50, rule 1, 29.97 fps, "Aspect", MXF
    // format 2 and Korvel mode 0.
    static const Row z4Uncompressed { "UNCOMP", 25, 50, 1, "29.97", "Aspect", 2, 0 };
    static const Row z4Hd { "JPEG 2000", 125, 125, 1, "29.97", "Aspect", 0, 2 };
    static const Row qrt { "JPEG 2000 FOR QRT", 125, 125, 1, "29.97", "Aspect", 0, 2 };
    static const Row cinemaJp2k { "JP2K FOR DCINEMA", 250, 250, 1, "24", "Aspect", 0, 2 };
    static const Row cinemaMpeg2 { "MPEG2 FOR DCINEMA", 80, 80, 0, "24", "Aspect", 0, 0 };
    static const Row cinemaH264 { "H264 FOR DCINEMA", 80, 80, 0, "24", "Aspect", 0, 0 };
    static const Row vestalineMpeg2 { "MPEG2 FOR VESTALINE", 50, 25, 0, "29.97", "Aspect", 0, 2 };
    static const Row vestalineVc1 { "VC-1 FOR VESTALINE", 50, 25, 0, "29.97", "No Scaling", 0, 2 };
    static const Row vestalineH264 { "H264 FOR VESTALINE", 50, 25, 0, "29.97", "No Scaling", 0, 2 };
    static const Row korvel { "MPEG2", 25, 50, 0, "29.97", "Aspect", 2, 0 };

    // Stays chosen for a device type that none of the branches knows.
    const Row *row = &korvel;
    if (deviceType == QLatin1String("Z4_UNCOMPRESSED")) {
        row = &z4Uncompressed;
    } else if (deviceType == QLatin1String("Z4_HD")) {
        row = &z4Hd;
    } else if (deviceType == QLatin1String("QRT")) {
        row = &qrt;
    } else if (deviceType == QLatin1String("DCP/PLX")) {
        // Here and under "Vestaline" the codec matters; the other devices have one row each and
        // ignore it. An unknown codec ends in the last branch: JP2K here, H264 for "Vestaline".
        if (codec == QLatin1String("MPEG2 FOR DCINEMA"))
            row = &cinemaMpeg2;
        else if (codec == QLatin1String("H264 FOR DCINEMA"))
            row = &cinemaH264;
        else
            row = &cinemaJp2k;
    } else if (deviceType == QLatin1String("Vestaline")) {
        if (codec == QLatin1String("MPEG2 FOR VESTALINE"))
            row = &vestalineMpeg2;
        else if (codec == QLatin1String("VC-1 FOR VESTALINE"))
            row = &vestalineVc1;
        else
            row = &vestalineH264;
    }

    // Taken from the row, not from the parameter, so codec and bitrates always belong together
    // after construction.
    m_videoCodec = QLatin1String(row->codec);
    m_sdBitrate = row->sd;
    m_hdBitrate = row->hd;
    m_rule = row->rule;
    m_frameRate = QLatin1String(row->frameRate);
    m_scaling = QLatin1String(row->scaling);
    m_mxfPackagingFormat = row->mxf;
    m_korvelMode = row->korvelMode;
}

CProfile::CProfile(const CProfile &other) = default;
CProfile &CProfile::operator=(const CProfile &other) = default;
CProfile::~CProfile() = default;

// Guards save, which joins the name to a folder: a name such as "a/b" or ".." could otherwise lead
// the write out of that folder.
bool CProfile::isSafeName(const QString &name)
{
    // An empty name gives the file ".pro", which stays inside the folder.
    return name.isEmpty() || isPlainPathComponent(name);
}

// The frame file's name is checked only with a positive duration because toXml writes it only
// then; the two conditions have to stay the same. The first name that fails ends the check, so
// `error` speaks of one name.
bool CProfile::checkXmlNames(QString *error) const
{
    return checkXmlName(m_name, QStringLiteral("profile name"), error)
        && (m_leadingTrailingDuration <= 0
            || checkXmlName(
                m_leadingTrailingFrameFile, QStringLiteral("leading and trailing frame file"), error));
}

// Returns the PROFILE_V2 element without the XML prolog, which save adds. Not const: for the two
// codecs with a fixed bitrate it changes the profile's own fields, not just the text. `sourceKind`
// matters only for the frame rate options.
QString CProfile::toXml(const QString &sourceKind)
{
    if (isCinemaMpegOrH264(m_videoCodec)) {
        m_sdBitrate = 80;
        m_hdBitrate = 80;
    }

    XmlLines x;
    x.open("PROFILE_V2");
    x.text("NAME", m_name);
    x.flag("IS_DEFAULT", m_isDefault);

    x.open("ENCODING_PREF");
    x.text("VIDEO_CODEC", m_videoCodec);
    // This flag and several others below are written only when true. Reading a file without the
    // element keeps the value the object already had; it does not reset it to false.
    if (m_convertProgToInterlaced)
        x.flag("CONVERT_PROG_TO_INTERLACED", true);
    // "JP2K FOR DCINEMA" with an HD bitrate of 250 gets 250 in both elements, and the separate SD
    // value is not saved.
    x.number("SD_BITRATE", isCinemaCodec(m_videoCodec) ? m_hdBitrate : m_sdBitrate);
    x.number("HD_BITRATE", m_hdBitrate);
    if (hasCodecOptions(m_videoCodec)) {
        x.open("CODEC_PREF");
        x.text("GOP", m_gop);
        x.number("CHROMA", m_chroma);
        x.number("RULE", m_rule);
        x.close("CODEC_PREF");
    }
    // The outer test looks at the flags alone and the inner ones also at the source, so for
    // "Picture folder" the block comes out empty. save passes an empty source kind and thus keeps
    // both flags in the file.
    if (m_importIntegerRatesAsNtsc || m_import2398At24) {
        const bool pictureFolder = sourceKind == QLatin1String("Picture folder");
        x.open("FRAME_RATE_PREF");
        if (m_import2398At24 && !pictureFolder)
            x.flag("IMPORT_2398_AT_24", true);
        if (m_importIntegerRatesAsNtsc && !pictureFolder)
            x.flag("IMPORT_24_30_60_AT_2398_2997_5994", true);
        x.close("FRAME_RATE_PREF");
    }
    x.open("IMAGE_SEQUENCE_PREF");
    x.text("FRAME_RATE", m_frameRate);
    if (m_interlaced)
        x.flag("INTERLACED", true);
    if (m_preserveAlphaChannel)
        x.flag("PRESERVE_ALPHA_CHANNEL", true);
    x.close("IMAGE_SEQUENCE_PREF");
    if (isZ4OrQrtCodec(m_videoCodec)) {
        x.open("Z4_SPECIFIC_PREF");
        x.flag("TEN_BITS_SUPPORT", m_tenBitsSupport);
        x.flag("DROP_FRAME_TIMECODE", m_dropFrameTimecode);
        x.close("Z4_SPECIFIC_PREF");
    }
    if (m_convertToXyzPrim) {
        x.open("COLOR_FORMAT");
        x.flag("CONVERT_TO_XYZPRIM", true);
        x.close("COLOR_FORMAT");
    }
    x.close("ENCODING_PREF");

    // Format 2 stands for no MXF packaging, so neither the format nor the category is written.
    // toHtml shows 0 as Interop and 1 as Smpte.
    if (m_mxfPackagingFormat != 2) {
        x.open("MXF_PREF");
        x.number("MXF_PACKAGING_FORMAT", m_mxfPackagingFormat);
        x.text("MXF_DEFAULT_CATEGORY", m_mxfDefaultCategory);
        x.close("MXF_PREF");
    }

    x.open("SCALING_RESOLUTION_PREF");
    x.number("FORCE_RESOLUTION", m_forceResolution);
    x.text("SCALING", m_scaling);
    // Sizes and offsets count only with this scaling; under any other name they stay in the object
    // but do not reach the file.
    if (m_scaling == QLatin1String("User defined")) {
        x.number("USER_DEFINED_RESIZE_WIDTH", m_resizeWidth);
        x.number("USER_DEFINED_RESIZE_HEIGHT", m_resizeHeight);
        x.number("USER_DEFINED_CROP_TOP", m_crop.top);
        x.number("USER_DEFINED_CROP_LEFT", m_crop.left);
        x.number("USER_DEFINED_PAD_TOP", m_pad.top);
        x.number("USER_DEFINED_PAD_LEFT", m_pad.left);
    }
    x.close("SCALING_RESOLUTION_PREF");

    // Zero or less means no extra frames, and then type, position and file name are dropped too.
    if (m_leadingTrailingDuration > 0) {
        x.open("LEADING_TRAILING_PREF");
        x.number("LEADING_TRAILING_DURATION", m_leadingTrailingDuration);
        x.number("LEADING_TRAILING_FRAME_TYPE", m_leadingTrailingFrameType);
        x.number("LEADING_TRAILING_FRAME_POS", m_leadingTrailingFramePos);
        if (!m_leadingTrailingFrameFile.isEmpty())
            x.text("LEADING_TRAILING_FRAME_FILE", m_leadingTrailingFrameFile);
        x.close("LEADING_TRAILING_PREF");
    }

    // Without identifiers in use the whole 3D block is left out, including the method and the
    // audio side. KORVEL_MODE is added for plain "MPEG2" alone and takes its value from
    // korvelPacking().
    if (m_useIdentifiers) {
        x.open("DUAL_OPTIONS");
        x.flag("USE_IDENTIFIERS", true);
        x.number("DUAL3D_METHOD", m_dual3dMethod);
        x.text("LEFT_IDENTIFIER", m_leftIdentifier);
        x.text("RIGHT_IDENTIFIER", m_rightIdentifier);
        x.number("AUDIO_SIDE", m_audioSide);
        if (m_videoCodec == QLatin1String("MPEG2"))
            x.number("KORVEL_MODE", korvelPacking());
        x.close("DUAL_OPTIONS");
    }

    if (m_burnFrameNumber)
        x.flag("BURN_FRAME_NUMBER", true);
    x.close("PROFILE_V2");

    // Every byte is Latin-1 (values were escaped), so this round-trips.
    return QString::fromLatin1(x.bytes());
}

// Both name checks come before anything touches the disk, so a refused profile leaves the folder
// as it was. The file name comes from m_name, not from the file the profile was loaded from.
bool CProfile::save(const QString &folder, QString *error)
{
    if (!isSafeName(m_name)) {
        if (error)
            *error = QStringLiteral("Error: Invalid profile name \"%1\".").arg(m_name);
        return false;
    }
    if (!checkXmlNames(error))
        return false;
    // "A" becomes "A.pro" and "A.pro" stays as it is. The comparison is case-sensitive, so "A.PRO"
    // becomes "A.PRO.pro".
    QString path = folder + QLatin1Char('/') + m_name;
    if (!path.endsWith(QLatin1String(".pro")))
        path += QLatin1String(".pro");

    // The declared encoding has to match the toLatin1 calls below; a parser would otherwise decode
    // accented letters wrongly.
    QByteArray bytes = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n";
    bytes += toXml(QString()).toLatin1();
    // Stands after the root element, where neither reader looks, so its wording can change without
    // affecting loading.
    bytes += QStringLiteral("<!-- Generated with %1 version %2 (xml task version %3) -->\n")
                 .arg(QLatin1String(kProductName), QLatin1String(kProgramVersion),
                     QLatin1String(kFormatVersion))
                 .toLatin1();
    // The file format has always had Windows line ends.
    bytes.replace("\n", "\r\n");

    // QSaveFile writes to a temporary file and puts it under the final name in commit, so a failed
    // save leaves an earlier profile whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Error: Cannot create %1. %2.").arg(path, file.errorString());
        return false;
    }
    // A short write counts as a failure, and because of the || commit is then not tried, so no
    // cut-off profile takes the place of the old one.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Error: Cannot write %1. %2.").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

// Passing true allows one conversion of an old file; the second pass inside loadFile gets false,
// which keeps the recursion from going further.
bool CProfile::load(const QString &folder, const QString &fileName, QString *error)
{
    return loadFile(folder, fileName, true, error);
}

// False can leave the object partly filled, since the readers store values as they go. `error` is
// set only when saving a converted profile fails; a file that cannot be parsed or has another root
// element returns false without a text.
bool CProfile::loadFile(const QString &folder, const QString &fileName, bool convert, QString *error)
{
    // Has to be set before the conversion below: readOldXml finds the file through it and save
    // writes there.
    m_folder = folder;
    QDomDocument doc;
    if (!parseFile(joinPath(folder, fileName), doc))
        return false;
    const QDomElement root = doc.documentElement();
    const QString rootName = root.tagName();
    // Take "a.pro" with the NAME "a": save overwrites it and the second pass finds PROFILE_V2.
    // With the NAME "b" the new file is "b.pro", the second pass meets PROFILE in "a.pro" again
    // and returns false.
    if (rootName == QLatin1String("PROFILE")) {
        // Convert once; when the rewrite went to another file (NAME differs
        // from the file name) the file read again is still old and fails.
        if (!convert || !readOldXml(fileName) || !save(m_folder, error))
            return false;
        return loadFile(folder, fileName, false, error);
    }
    if (rootName != QLatin1String("PROFILE_V2"))
        return false;
    // 1 marks the present format; readOldXml sets 0. A converted profile ends with 1 because it is
    // read again through here.
    m_formatVersion = 1;
    readXmlV2(root.firstChild());
    return true;
}

// Elements are matched by name, so their order is free, unknown ones are ignored and the last of
// several equal ones wins. The result is false only when the root has no child at all; a missing
// element is no error.
bool CProfile::readXmlV2(const QDomNode &first)
{
    if (first.isNull())
        return false;

    for (QDomNode n = first; !n.isNull(); n = n.nextSibling()) {
        const QString name = elementName(n);
        if (name == QLatin1String("NAME")) {
            // This becomes the file name at the next save, even when the loaded file is called
            // something else.
            m_name = leafValue(n);
        } else if (name == QLatin1String("IS_DEFAULT")) {
            m_isDefault = leafFlag(n);
        } else if (name == QLatin1String("ENCODING_PREF")) {
            for (QDomNode e = n.firstChild(); !e.isNull(); e = e.nextSibling()) {
                const QString en = elementName(e);
                if (en == QLatin1String("VIDEO_CODEC")) {
                    m_videoCodec = leafValue(e);
                } else if (en == QLatin1String("CONVERT_PROG_TO_INTERLACED")) {
                    m_convertProgToInterlaced = leafFlag(e);
                } else if (en == QLatin1String("SD_BITRATE")) {
                    m_sdBitrate = leafNumber(e);
                } else if (en == QLatin1String("HD_BITRATE")) {
                    // MPEG2_PREF is accepted as a second name for the same block; toXml writes
                    // CODEC_PREF, so the next save changes the name.
                    m_hdBitrate = leafNumber(e);
                } else if (en == QLatin1String("CODEC_PREF") || en == QLatin1String("MPEG2_PREF")) {
                    for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling()) {
                        const QString cn = elementName(c);
                        if (cn == QLatin1String("GOP")) {
                            // "Long GOP" is renamed while reading. readOldXml does not do this
                            // itself: a converted file is saved with "Long GOP", then read through
                            // here, so the object holds the new name while the file keeps the old
                            // one until the next save.
                            m_gop = leafValue(c);
                            if (m_gop == QLatin1String("Long GOP"))
                                m_gop = QStringLiteral("Single Pass Closed GOP");
                        } else if (cn == QLatin1String("CHROMA")) {
                            m_chroma = leafNumber(c);
                        } else if (cn == QLatin1String("RULE")) {
                            m_rule = leafNumber(c);
                        }
                    }
                } else if (en == QLatin1String("FRAME_RATE_PREF")) {
                    // The two flags are read differently: the first needs exactly "1", the second
                    // accepts any number other than 0, so "2" switches on the second but not the
                    // first.
                    for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling()) {
                        const QString cn = elementName(c);
                        if (cn == QLatin1String("IMPORT_2398_AT_24"))
                            m_import2398At24 = leafFlag(c);
                        else if (cn == QLatin1String("IMPORT_24_30_60_AT_2398_2997_5994"))
                            m_importIntegerRatesAsNtsc = leafNumber(c) != 0;
                    }
                } else if (en == QLatin1String("IMAGE_SEQUENCE_PREF")) {
                    for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling()) {
                        const QString cn = elementName(c);
                        if (cn == QLatin1String("FRAME_RATE"))
                            m_frameRate = leafValue(c);
                        else if (cn == QLatin1String("INTERLACED"))
                            m_interlaced = leafFlag(c);
                        else if (cn == QLatin1String("PRESERVE_ALPHA_CHANNEL"))
                            m_preserveAlphaChannel = leafFlag(c);
                    }
                } else if (en == QLatin1String("Z4_SPECIFIC_PREF")) {
                    for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling()) {
                        const QString cn = elementName(c);
                        if (cn == QLatin1String("TEN_BITS_SUPPORT"))
                            m_tenBitsSupport = leafFlag(c);
                        else if (cn == QLatin1String("DROP_FRAME_TIMECODE"))
                            m_dropFrameTimecode = leafFlag(c);
                    }
                } else if (en == QLatin1String("COLOR_FORMAT")) {
                    for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling()) {
                        if (elementName(c) == QLatin1String("CONVERT_TO_XYZPRIM"))
                            m_convertToXyzPrim = leafFlag(c);
                    }
                }
            }
        } else if (name == QLatin1String("MXF_PREF")) {
            // A format that is no number reads as 0, which toHtml shows as Interop.
            for (QDomNode c = n.firstChild(); !c.isNull(); c = c.nextSibling()) {
                const QString cn = elementName(c);
                if (cn == QLatin1String("MXF_PACKAGING_FORMAT"))
                    m_mxfPackagingFormat = leafNumber(c);
                else if (cn == QLatin1String("MXF_DEFAULT_CATEGORY"))
                    m_mxfDefaultCategory = leafValue(c);
            }
        } else if (name == QLatin1String("SCALING_RESOLUTION_PREF")) {
            // Sizes and offsets are stored whatever SCALING says, because the elements may come in
            // any order and the scaling may not be known yet.
            for (QDomNode c = n.firstChild(); !c.isNull(); c = c.nextSibling()) {
                const QString cn = elementName(c);
                if (cn == QLatin1String("FORCE_RESOLUTION"))
                    m_forceResolution = leafNumber(c);
                else if (cn == QLatin1String("SCALING"))
                    m_scaling = leafValue(c);
                else if (cn == QLatin1String("USER_DEFINED_RESIZE_WIDTH"))
                    m_resizeWidth = leafNumber(c);
                else if (cn == QLatin1String("USER_DEFINED_RESIZE_HEIGHT"))
                    m_resizeHeight = leafNumber(c);
                else if (cn == QLatin1String("USER_DEFINED_CROP_TOP"))
                    m_crop.top = leafNumber(c);
                else if (cn == QLatin1String("USER_DEFINED_CROP_LEFT"))
                    m_crop.left = leafNumber(c);
                else if (cn == QLatin1String("USER_DEFINED_PAD_TOP"))
                    m_pad.top = leafNumber(c);
                else if (cn == QLatin1String("USER_DEFINED_PAD_LEFT"))
                    m_pad.left = leafNumber(c);
            }
        } else if (name == QLatin1String("LEADING_TRAILING_PREF")) {
            // A duration of 0 or below is accepted here and has the same effect as no block:
            // checkXmlNames, toXml and toHtml all ask for more than 0.
            for (QDomNode c = n.firstChild(); !c.isNull(); c = c.nextSibling()) {
                const QString cn = elementName(c);
                if (cn == QLatin1String("LEADING_TRAILING_DURATION"))
                    m_leadingTrailingDuration = leafNumber(c);
                else if (cn == QLatin1String("LEADING_TRAILING_FRAME_TYPE"))
                    m_leadingTrailingFrameType = leafNumber(c);
                else if (cn == QLatin1String("LEADING_TRAILING_FRAME_POS"))
                    m_leadingTrailingFramePos = leafNumber(c);
                else if (cn == QLatin1String("LEADING_TRAILING_FRAME_FILE"))
                    m_leadingTrailingFrameFile = leafValue(c);
            }
        } else if (name == QLatin1String("DUAL_OPTIONS")) {
            // KORVEL_MODE is taken for any codec, although toXml writes it only for "MPEG2";
            // VIDEO_CODEC might still follow later in the file.
            for (QDomNode c = n.firstChild(); !c.isNull(); c = c.nextSibling()) {
                const QString cn = elementName(c);
                if (cn == QLatin1String("USE_IDENTIFIERS"))
                    m_useIdentifiers = leafFlag(c);
                else if (cn == QLatin1String("DUAL3D_METHOD"))
                    m_dual3dMethod = leafNumber(c);
                else if (cn == QLatin1String("LEFT_IDENTIFIER"))
                    m_leftIdentifier = leafValue(c);
                else if (cn == QLatin1String("RIGHT_IDENTIFIER"))
                    m_rightIdentifier = leafValue(c);
                else if (cn == QLatin1String("AUDIO_SIDE"))
                    m_audioSide = leafNumber(c);
                else if (cn == QLatin1String("KORVEL_MODE"))
                    m_korvelMode = leafNumber(c);
            }
        } else if (name == QLatin1String("BURN_FRAME_NUMBER")) {
            m_burnFrameNumber = leafFlag(n);
        }
    }
    return true;
}

// Walks through the old format with one cursor, `n`. Some elements must be present, or the result
// is false. Some are optional and take up a position only when present. From the frame rate on,
// most take up a position even when another element stands there. Fields set before a failure keep
// their new values.
bool CProfile::readOldXml(const QString &fileName)
{
    QDomDocument doc;
    if (!parseFile(joinPath(m_folder, fileName), doc))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("PROFILE"))
        return false;
    m_formatVersion = 0;

    // Children are read strictly by position; comments take a position too.
    QDomNode n = root.firstChild();
    // `at` only looks, `next` moves on. At the end of the list `at` is false and `next` does
    // nothing, so a file that stops early after the required part still loads with fallback
    // values.
    auto at = [&n](const char *tag) { return !n.isNull() && elementName(n) == QLatin1String(tag); };
    auto next = [&n]() {
        if (!n.isNull())
            n = n.nextSibling();
    };

    if (!at("NAME"))
        return false;
    m_name = leafValue(n);
    next();
    if (!at("IS_DEFAULT"))
        return false;
    m_isDefault = leafFlag(n);
    next();
    if (!at("FORMAT"))
        return false;
    m_videoCodec = leafValue(n);
    next();

    // Optional: when it is missing the cursor stays, so the same element is tested for the next
    // name.
    if (at("MXF_PACKAGING_FORMAT")) {
        m_mxfPackagingFormat = leafNumber(n);
        next();
    } else {
        m_mxfPackagingFormat = 2;
    }
    // These codecs are always packaged, so 2 becomes 0, whether it was read or came from the
    // missing element. "JP2K FOR DCINEMA" without a format ends with 0, while "MPEG2" and "UNCOMP"
    // keep 2.
    static const char *const packagedCodecs[] = { "JP2K FOR DCINEMA", "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA",
        "MPEG2 FOR VESTALINE", "H264 FOR VESTALINE", "VC-1 FOR VESTALINE", "JPEG 2000 FOR QRT", "JPEG 2000" };
    if (m_mxfPackagingFormat == 2) {
        for (const char *codec : packagedCodecs) {
            if (m_videoCodec == QLatin1String(codec)) {
                m_mxfPackagingFormat = 0;
                break;
            }
        }
    }

    // Unlike in readXmlV2, a missing element here resets the field instead of keeping the earlier
    // value.
    if (at("FORCE_RESOLUTION_MODE")) {
        m_forceResolution = leafNumber(n);
        next();
    } else {
        m_forceResolution = 0;
    }
    if (at("CONVERT_2398_TO_24")) {
        m_import2398At24 = leafFlag(n);
        next();
    } else {
        m_import2398At24 = false;
    }
    // Both bitrates, the GOP and one of the two encoding rules are required again, in this order.
    if (!at("SD_BITRATE"))
        return false;
    m_sdBitrate = leafNumber(n);
    next();
    if (!at("HD_BITRATE"))
        return false;
    m_hdBitrate = leafNumber(n);
    next();
    if (!at("GOP"))
        return false;
    m_gop = leafValue(n);
    next();
    // DONOTREENCODE has the opposite sense: "1" gives rule 0, encode only if needed, and anything
    // else gives rule 1, encode all files. ENCODING_OPTION already holds the rule's number.
    if (at("DONOTREENCODE"))
        m_rule = leafValue(n) == QLatin1String("1") ? 0 : 1;
    else if (at("ENCODING_OPTION"))
        m_rule = leafNumber(n);
    else
        return false;
    next();

    // The position is used up whatever stands in it. If INTERLACED came here, the rate would
    // become "29.97", the cursor would pass INTERLACED, and the next line would set m_interlaced
    // to false.
    m_frameRate = at("FRAME_RATE_IMAGE_SEQUENCE") ? leafValue(n) : QStringLiteral("29.97");
    next();
    m_interlaced = at("INTERLACED") ? leafFlag(n) : false;
    next();
    // Stepped over without keeping its value, and only when present; CANVAS further down is
    // treated the same way.
    if (at("IS_3D_FORMAT"))
        next();
    // Without the element, ten bits are assumed for "UNCOMP" alone.
    m_tenBitsSupport = at("TEN_BITS_SUPPORT") ? leafFlag(n) : m_videoCodec == QLatin1String("UNCOMP");
    next();

    // A duration brings three more elements that must follow it in this order, even when it is 0.
    // Without one, a single position is passed, as for the fields above.
    if (at("LEADING_TRAILING_DURATION")) {
        m_leadingTrailingDuration = leafNumber(n);
        next();
        if (!at("LEADING_TRAILING_FRAME_TYPE"))
            return false;
        m_leadingTrailingFrameType = leafNumber(n);
        next();
        if (!at("LEADING_TRAILING_FRAME_POS"))
            return false;
        m_leadingTrailingFramePos = leafNumber(n);
        next();
        if (!at("LEADING_TRAILING_FRAME_FILE"))
            return false;
        m_leadingTrailingFrameFile = leafValue(n);
        next();
    } else {
        next();
    }

    // The old name of the option that toXml writes as IMPORT_24_30_60_AT_2398_2997_5994.
    m_importIntegerRatesAsNtsc = at("FPS_STRETCH") ? leafFlag(n) : false;
    next();
    if (at("CANVAS"))
        next();
    // For other codecs a missing element leaves m_scaling as it was before the call.
    if (at("SCALING_OPTION"))
        m_scaling = leafValue(n);
    else if (isZ4OrQrtCodec(m_videoCodec))
        m_scaling = QStringLiteral("Aspect");
    return true;
}

// Builds an HTML fragment from the fields without changing them. Names and other free text go
// through toHtmlEscaped, since they can hold '<' or '&' that would break the markup. The compact
// form drops the section headings, except the one ahead of the 3D lines, and joins a few lines.
QString CProfile::toHtml(bool compact) const
{
    const QString codec = m_videoCodec;
    auto is = [&codec](const char *text) { return codec == QLatin1String(text); };
    QString html;

    html += QLatin1String("<b>Name:</b> ") + m_name.toHtmlEscaped();
    if (m_isDefault)
        html += QLatin1String("[Default]");
    html += QLatin1String("<br>");

    // "JPEG 2000" and "JPEG 2000 FOR QRT" are left out here, although a profile for them can have
    // an MXF format and toXml saves it.
    if (is("MPEG2 FOR DCINEMA") || is("JP2K FOR DCINEMA") || is("H264 FOR DCINEMA")
        || is("MPEG2 FOR VESTALINE") || is("H264 FOR VESTALINE") || is("VC-1 FOR VESTALINE")) {
        if (!compact)
            html += QLatin1String("<br><u><b>MXF options:</b></u><br>");
        if (m_mxfPackagingFormat == 0)
            html += QLatin1String("<b>Mxf packaging format:</b> Interop<br>");
        else if (m_mxfPackagingFormat == 1)
            html += QLatin1String("<b>Mxf packaging format:</b> Smpte<br>");
        else
            html += QLatin1String("<b>Mxf packaging format:</b> Unknown<br>");
        html += QStringLiteral("<b>Mxf default category:</b> %1<br>")
                    .arg(m_mxfDefaultCategory.toHtmlEscaped());
    }

    if (!compact)
        html += QLatin1String("<br><u><b>Video options:</b></u><br>");
    html += QLatin1String("<b>Video codec:</b> ") + codec.toHtmlEscaped() + QLatin1String("<br>");

    if (hasCodecOptions(codec)) {
        // `family` names the options line; `target` appears only in the sentence for rule 0.
        const char *family = "Mpeg2";
        const char *target = "mpeg2";
        if (is("H264 FOR VESTALINE") || is("H264 FOR DCINEMA")) {
            family = "H264";
            target = "h264";
        } else if (is("VC-1 FOR VESTALINE")) {
            family = "VC-1";
            target = "h264";
        }
        html += QStringLiteral("<b>%1 options:</b> Rule is ").arg(QLatin1String(family));
        if (m_rule == 0)
            html += QStringLiteral("\"Only encode to %1 if needed\"").arg(QLatin1String(target));
        else if (m_rule == 1)
            html += QLatin1String("\"Encode all files\"");
        else
            html += QLatin1String("\"Encode all files except I-only\"");
        html += compact ? QLatin1String("; ") : QLatin1String("<br>");
        html += QStringLiteral("<b>Gop:</b> %1<br>").arg(m_gop.toHtmlEscaped());
        // Any other chroma value, 0 included, gives no line.
        if (m_chroma == 1)
            html += QLatin1String("<b>Chroma:</b> 420<br>");
        else if (m_chroma == 2)
            html += QLatin1String("<b>Chroma:</b> 422<br>");
    }

    if (is("UNCOMP"))
        html += m_tenBitsSupport ? QLatin1String("<b>10 bits support:</b> Yes<br>")
                                 : QLatin1String("<b>10 bits support:</b> No<br>");
    if (isZ4OrQrtCodec(codec))
        html += m_dropFrameTimecode
            ? QLatin1String("<b>Use drop frame timecode for 29.97 and 59.94 fps files:</b> Yes<br>")
            : QLatin1String("<b>Use drop frame timecode for 29.97 and 59.94 fps files:</b> No<br>");
    if ((isZ4OrQrtCodec(codec) || is("MPEG2") || is("MPEG2 FOR VESTALINE")) && m_convertProgToInterlaced)
        html += QLatin1String("<b>Convert to interlace if source file is progressive:</b> Yes<br>");

    // Some codecs show both limits, some only the HD one, and "JPEG 2000", "JPEG 2000 FOR QRT" and
    // the H264 and VC-1 Vestaline codecs show none. The cinema MPEG2 and H264 lines print 80
    // directly because the field may differ until toXml has run.
    const QString sdLine = QStringLiteral("<b>Maximum bitrate for SD files:</b> %1 Mbs<br>");
    const QString hdLine = QStringLiteral("<b>Maximum bitrate for HD files:</b> %1 Mbs<br>");
    if (is("MPEG2") || is("MPEG2 FOR VESTALINE"))
        html += sdLine.arg(m_sdBitrate) + hdLine.arg(m_hdBitrate);
    else if (isCinemaMpegOrH264(codec))
        html += hdLine.arg(80);
    else if (is("UNCOMP") || is("JP2K FOR DCINEMA"))
        html += hdLine.arg(m_hdBitrate);

    if (!compact)
        html += QLatin1String("<br><u><b>Scaling and resolution option:</b></u><br>");
    // The stored mode counts from 1: 1 is "1920 x 1080" and 8 is "4096x2160 4K Full". The range
    // test below keeps the index within the table, so 0, 9 or a negative value from a file shows
    // as "Auto".
    static const char *const resolutions[] = { "1920 x 1080", "1998x1080 2K Flat", "2048x858 2K Scope",
        "2048x1080 2K Full", "3840 x 2160", "3996x2160 4K Flat", "4096x1716 4K Scope", "4096x2160 4K Full" };
    html += QLatin1String("<b>Force resolution mode:</b> ");
    if (m_forceResolution >= 1 && m_forceResolution <= 8)
        html += QLatin1String(resolutions[m_forceResolution - 1]);
    else
        html += QLatin1String("Auto");
    html += QLatin1String("<br>");
    html += QLatin1String("<b>Scaling option:</b> ") + m_scaling.toHtmlEscaped() + QLatin1String("<br>");
    if (m_scaling == QLatin1String("User defined")) {
        html += QStringLiteral("<b>Scale:</b> %1 x %2<br>").arg(m_resizeWidth).arg(m_resizeHeight);
        html += QStringLiteral("<b>Crop: Left:</b> %1 <b>Top:</b> %2<br>").arg(m_crop.left).arg(m_crop.top);
        html += QStringLiteral("<b>Pad: Left:</b> %1 <b>Top:</b> %2<br>").arg(m_pad.left).arg(m_pad.top);
    }

    // The compact text has no line break after "fps.", so the interlaced note continues on the
    // same line; its leading space separates the two.
    if (compact) {
        html += QStringLiteral("<b>Import image sequence using framerate</b>: %1 fps.")
                    .arg(m_frameRate.toHtmlEscaped());
    } else {
        html += QLatin1String("<br><u><b>Image sequence option:</b></u><br>");
        html += QStringLiteral("<b>Frame rate</b>: %1 fps.<br>").arg(m_frameRate.toHtmlEscaped());
    }
    html += m_interlaced ? QLatin1String(" <b>Interlaced:</b> Yes<br>")
                         : QLatin1String(" <b>Interlaced:</b> No<br>");
    // Other codecs show "No" even when the flag is set, since the option is reported for "JPEG
    // 2000" alone.
    html += (is("JPEG 2000") && m_preserveAlphaChannel)
        ? QLatin1String(" <b>Preserve alpha channel:</b> Yes<br>")
        : QLatin1String(" <b>Preserve alpha channel:</b> No<br>");

    // The heading comes once, before the first miscellaneous line; the
    // compact form shows it only ahead of the 3D lines.
    bool headingDone = false;
    // In compact form a call with false returns before headingDone is set. A leading frame line
    // can thus come first without a heading, and the later call with true still writes it ahead of
    // the 3D lines.
    auto heading = [&](bool evenCompact) {
        if (headingDone)
            return;
        if (compact && !evenCompact)
            return;
        html += QLatin1String("<br><u><b>Misc options:</b></u><br>");
        headingDone = true;
    };

    if (is("MPEG2") && m_leadingTrailingDuration > 0) {
        heading(false);
        // Type 0 is a black frame; any other number is shown as a user frame with its file name.
        const QString type = m_leadingTrailingFrameType == 0
            ? QStringLiteral("Black frame")
            : QLatin1String("User frame (") + m_leadingTrailingFrameFile.toHtmlEscaped() + QLatin1String(")");
        // Both ends are the fallback for 0 and for unknown numbers; 1 is the beginning and 2 the
        // end.
        QString position = QStringLiteral("Begining and end of file");
        if (m_leadingTrailingFramePos == 1)
            position = QStringLiteral("Begining of file");
        else if (m_leadingTrailingFramePos == 2)
            position = QStringLiteral("End of file");
        // The three values go into one arg call, which fills the places in a single pass. With
        // chained calls, a "%2" inside the file name would be replaced by the duration.
        html
            += QStringLiteral("<u><b>Leading and trailing frames option:</b></u><br><b>Frame type:</b> %1<br>"
                              "<b>Duration:</b> %2 second(s)<br><b>Position:</b> %3<br>")
                   .arg(type, QString::number(m_leadingTrailingDuration), position);
    }
    if (is("MPEG2") && m_importIntegerRatesAsNtsc) {
        heading(false);
        html += QLatin1String(
            "<b>\"Import 24/30/60 fps files as 23.98/29.97/59.94 fps files\"</b> option is enabled<br>");
    }
    // The 23.98 to 24 option and the XYZ option are shown for this codec alone, though toXml saves
    // them for any codec.
    if (is("JP2K FOR DCINEMA")) {
        if (m_import2398At24) {
            heading(false);
            html += QLatin1String("<b>\"Import 23.98 fps files as 24 fps files\"</b> option is enabled<br>");
        }
        if (m_convertToXyzPrim) {
            heading(false);
            html += QLatin1String("<b>XYZ' (YCxCz' for 3D) color format option :</b> Enabled<br>");
        }
    }
    // The heading only stands over a line: a 3D method outside 0 to 3 writes
    // nothing unless the Korvel 3D mode line follows.
    if (m_useIdentifiers && ((m_dual3dMethod >= 0 && m_dual3dMethod <= 3) || is("MPEG2")))
        heading(true);
    if (m_useIdentifiers) {
        // Identifiers and the audio side matter only for method 0, so the other methods do not
        // print them even when they are set.
        switch (m_dual3dMethod) {
        case 0:
            html += QLatin1String("<b>Generate 3D file using:</b> Identifiers.<br>");
            html += QStringLiteral("<b>Left identifier</b>: %1<br>").arg(m_leftIdentifier.toHtmlEscaped());
            html += QStringLiteral("<b>Right identifier</b>: %1<br>").arg(m_rightIdentifier.toHtmlEscaped());
            html += QStringLiteral("<b>Audio preference:</b> Use audio from %1 clip<br>")
                        .arg(m_audioSide == 0 ? QLatin1String("left") : QLatin1String("right"));
            break;
        case 1:
            html
                += QLatin1String("<b>Generate 3D file using:</b> Even number for left eye and odd number for "
                                 "right eye (source image sequence only).<br>");
            break;
        case 2:
            html
                += QLatin1String("<b>Generate 3D file using:</b> Odd number for left eye and even number for "
                                 "right eye (source image sequence only).<br>");
            break;
        case 3:
            html += QLatin1String("<b>Generate 3D file using:</b> Left and right sources set by user.<br>");
            break;
        default:
            break;
        }
        // 0 is side by side and any other value top/bottom. This reads m_korvelMode itself, while
        // toXml goes through korvelPacking().
        if (is("MPEG2"))
            html += m_korvelMode == 0 ? QLatin1String("<b>3D mode :</b> Side by side<br>")
                                      : QLatin1String("<b>3D mode :</b> Top/Bottom<br>");
    }
    if (m_burnFrameNumber) {
        // Shown for each codec. The heading appears here only in the full form and only if no
        // earlier line has brought it.
        heading(false);
        html += QLatin1String("<b>Burn frame number option :</b> Enabled<br>");
    }
    return html;
}
