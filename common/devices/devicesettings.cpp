// Korvel channel settings: value names, signed-offset texts and the
// configuration file (XML 1.0, ISO 8859-1, LF line ends, two blanks per level).

#include "devicesettings.h"

#include "clipdb/krvmedia.h"
#include "devvalues.h"
#include "settings/utils.h"

#include <QDomDocument>
#include <QFile>
#include <QSaveFile>

#include <ctime>
#include <limits>

namespace {

// Shown for a value that no table or name function covers, so the functions that go through
// named() or orUnknown() return printable text and never null.
const char kUnknown[] = "Unknown";

// N is deduced from the array, so a longer table needs no other change. The sign is tested before
// the cast to size_t, which would turn -1 into a huge index. Null entries mark gaps in the
// numbering: with kSync, 3 gives "LTC In", while 2 and 7 both give "Unknown".
template <size_t N> const char *named(const char *const (&table)[N], int value)
{
    return value >= 0 && size_t(value) < N && table[value] ? table[value] : kUnknown;
}

// The position in each of these tables is the stored value, so entries may be appended but not
// reordered. The corners run clockwise: 3 is "Bottom Right" and 5 is "Bottom Left".
const char *const kPositions[] = { "Top Left", "Top Center", "Top Right", "Bottom Right", "Bottom Center",
    "Bottom Left" };
const char *const kBiwPositions[] = { "Top Left", "Top Center", "Top Right", "Bottom Right", "Bottom Center",
    "Bottom Left" };
const char *const kHorizontal[] = { "Hz Left", "Hz Right", "Hz Center" };
const char *const kModes[] = { "GPI", "Manual" };
const char *const kLevels[] = { "High", "Low" };
const char *const kZoom[] = { "Normal", "x2" };
const char *const kBackground[] = { "Off", "W/B", "B/W", "White", "Black" };
const char *const kRange[] = { "Normal", "Extended" };
const char *const kSize[] = { "Auto", "Small", "Large" };
const char *const kProtocols[] = { "Velmora", "DVW500", "BVW75" };
// Only 1, 3 and 6 have names. syncSourceFromText() holds the same three pairs in the other
// direction, so the two must change together.
const char *const kSync[] = { nullptr, "Sync In", nullptr, "LTC In", nullptr, nullptr, "Internal" };
const char *const kTime[] = { "Time Code", "A Time" };
const char *const kAuxAspect[] = { "Off", "V-Narrow", "V-Wide", "G-Narrow", "G-Wide", "V-Sp Wide", "G-Sp Wide",
    "V-Letter", "G-Letter", "V-PanScan", "G-PanScan", "Anamorphic" };
const char *const kChroma[] = { nullptr, "4:2:0", "4:2:2", "4:4:4" };

const char *orUnknown(const char *text)
{
    return text ? text : kUnknown;
}

// Selects how itemLine() writes a value and which reader takes it back: Text goes through
// eightCharacters(), the two unsigned kinds through readUnsigned(), all others through
// readSigned().
enum class Kind {
    Number,       // value and the number again
    FlagE,        // "Disable" / "Enable"
    FlagO,        // "Off" / "On"
    Named,        // name function
    ScanType,     // scan-type name, the line left out for -1
    Unsigned,     // value and default unsigned, content 0x%x
    UnsignedLong, // value unsigned, content 0x%lx
    Milliseconds, // "%d ms"
    Retrigger,    // only 1 is "On"
    Text,         // no attribute, the text
};

// One setting of the file. Exactly one of number and text is set, and reset() tells the rows apart
// by number being null, while itemLine() and the reader go by kind; a Text row therefore needs
// text, and every other kind needs number. nameOf is called for Kind::Named only and must be set
// there.
struct Item {
    const char *group;
    const char *name;
    Kind kind;
    qint32 CDeviceSettings::*number;
    QString CDeviceSettings::*text;
    const char *(*nameOf)(int);
};

// nameOf takes a single int, so this wrapper fixes the second argument; with false, value 1 is
// written as "Playlist".
const char *startupName(int v) { return korvelAutostartName(v, false); }
// This wrapper and the next two replace a null name by "Unknown" before itemLine() builds a string
// from it.
const char *shortStandardName(int v) { return orUnknown(videoStandardShortName(v)); }
const char *aspectName(int v) { return orUnknown(aspectModeName(v)); }
const char *outputName(int v) { return orUnknown(outputTypeName(v)); }

using S = CDeviceSettings;
// Drives reset(), the writer and the reader alike, so a setting added here is cleared, saved and
// loaded without further code. Rows of one group must stay next to each other, because the writer
// opens a new group element whenever the group changes. The reader looks a row up by group and
// name together: BIWMode and BIWDisplay occur in both HDSDI and SDSDI.
const Item kItems[] = {
    { "SyncSettings", "SyncMode", Kind::Named, &S::SyncMode, nullptr, korvelSyncSourceName },
    { "SyncSettings", "GenlockHorizontalOffset", Kind::Number, &S::GenlockHorizontalOffset, nullptr, nullptr },
    { "SyncSettings", "GenlockVerticalOffset", Kind::Number, &S::GenlockVerticalOffset, nullptr, nullptr },
    { "SyncSettings", "SDSync", Kind::FlagE, &S::SDSync, nullptr, nullptr },
    { "TimerSettings", "TimerMode", Kind::Named, &S::TimerMode, nullptr, korvelTimeDisplayName },
    { "TimerSettings", "Drop", Kind::FlagE, &S::Drop, nullptr, nullptr },
    { "Loop", "LoopMode", Kind::FlagO, &S::LoopMode, nullptr, nullptr },
    { "VideoSettings", "AutoDetect", Kind::FlagE, &S::AutoDetect, nullptr, nullptr },
    { "VideoSettings", "PreferredMainDisplay", Kind::ScanType, &S::PreferredMainDisplay, nullptr, nullptr },
    { "VideoSettings", "VideoStandard", Kind::Named, &S::VideoStandard, nullptr, shortStandardName },
    { "VideoSettings", "AspectRatio", Kind::Named, &S::AspectRatio, nullptr, aspectName },
    { "VideoSettings", "ColorSpace", Kind::Named, &S::ColorSpace, nullptr, outputName },
    { "VideoSettings", "BackgroundColor", Kind::Unsigned, &S::BackgroundColor, nullptr, nullptr },
    { "AudioSettings", "Rendering", Kind::FlagE, &S::Rendering, nullptr, nullptr },
    { "AudioSettings", "AudioDelay", Kind::Number, &S::AudioDelay, nullptr, nullptr },
    { "AudioSettings", "SPDIF", Kind::FlagE, &S::SPDIF, nullptr, nullptr },
    { "AudioSettings", "AudioVolume", Kind::Number, &S::AudioVolume, nullptr, nullptr },
    { "AuxiliarySettings", "AuxiliaryMode", Kind::Named, &S::AuxiliaryMode, nullptr, korvelAspectModeName },
    { "AuxiliarySettings", "VBIShift", Kind::Number, &S::VBIShift, nullptr, nullptr },
    { "StartSettings", "ColorBars", Kind::FlagE, &S::ColorBars, nullptr, nullptr },
    { "StartSettings", "AutoPlay", Kind::FlagO, &S::AutoPlay, nullptr, nullptr },
    { "StartSettings", "StartupLogo", Kind::Text, nullptr, &S::StartupLogo, nullptr },
    { "StartSettings", "StartupMedia", Kind::Text, nullptr, &S::StartupMedia, nullptr },
    { "StartSettings", "StartupPlaylist", Kind::Text, nullptr, &S::StartupPlaylist, nullptr },
    { "StartSettings", "StartupMode", Kind::Named, &S::StartupMode, nullptr, startupName },
    { "Latencies", "StopLatency", Kind::Number, &S::StopLatency, nullptr, nullptr },
    { "Latencies", "PlayLatency", Kind::Number, &S::PlayLatency, nullptr, nullptr },
    { "Latencies", "LTCINLatency", Kind::Number, &S::LTCINLatency, nullptr, nullptr },
    { "HDSDI", "BIWMode", Kind::Named, &S::HdBIWMode, nullptr, korvelBackgroundName },
    { "HDSDI", "BIWPos", Kind::Named, &S::HdBIWPos, nullptr, korvelBiwPositionName },
    { "HDSDI", "BIWDisplay", Kind::Named, &S::HdBIWDisplay, nullptr, korvelRangeName },
    { "HDSDI", "BIWSize", Kind::Named, &S::HdBIWSize, nullptr, korvelSizeName },
    { "SDSDI", "BIWMode", Kind::Named, &S::SdBIWMode, nullptr, korvelBackgroundName },
    { "SDSDI", "BIWDisplay", Kind::Named, &S::SdBIWDisplay, nullptr, korvelRangeName },
    { "Logo", "LogoPos", Kind::Named, &S::LogoPos, nullptr, korvelLogoPositionName },
    { "Logo", "LogoMode", Kind::Named, &S::LogoMode, nullptr, korvelLogoZoomName },
    { "Logo", "LogoHorizontalPadding", Kind::Number, &S::LogoHorizontalPadding, nullptr, nullptr },
    { "Logo", "LogoVerticalPadding", Kind::Number, &S::LogoVerticalPadding, nullptr, nullptr },
    { "Logo", "LogoCurrentID", Kind::Text, nullptr, &S::LogoCurrentID, nullptr },
    { "Wipe", "WipeMode", Kind::Named, &S::WipeMode, nullptr, korvelHorizontalPositionName },
    { "Wipe", "WipeDelay", Kind::Milliseconds, &S::WipeDelay, nullptr, nullptr },
    { "Wipe", "WipeTrigger", Kind::Named, &S::WipeTrigger, nullptr, korvelModeName },
    { "Wipe", "WipeRetrigger", Kind::Retrigger, &S::WipeRetrigger, nullptr, nullptr },
    { "Wipe", "WipePolarity", Kind::Named, &S::WipePolarity, nullptr, korvelLevelName },
    { "Chase", "ChaseMode", Kind::FlagO, &S::ChaseMode, nullptr, nullptr },
    { "Chase", "ChaseMaxDrift", Kind::Number, &S::ChaseMaxDrift, nullptr, nullptr },
    { "Control", "ControlMode", Kind::Number, &S::ControlMode, nullptr, nullptr },
    { "Control", "AccessMode", Kind::Number, &S::AccessMode, nullptr, nullptr },
    { "Control", "EmulationMode", Kind::Named, &S::EmulationMode, nullptr, korvelControlProtocolName },
    { "Monitoring", "DebugMode", Kind::UnsignedLong, &S::DebugMode, nullptr, nullptr },
    { "Monitoring", "DebugLevel", Kind::UnsignedLong, &S::DebugLevel, nullptr, nullptr },
};

// Builds one element without indent or line end. The number goes into the value attribute, which
// is what the reader uses; the content is a readable form that is ignored on loading, except for
// Text. SyncMode 6 gives <SyncMode value="6">Internal</SyncMode>.
QByteArray itemLine(const CDeviceSettings &s, const Item &item)
{
    const QByteArray name(item.name);
    // Must come before the number is read: a Text row has a null number pointer, and going through
    // it would be undefined behaviour.
    if (item.kind == Kind::Text)
        return "<" + name + ">" + xmlEscape(s.*item.text) + "</" + name + ">";
    const qint32 v = s.*item.number;
    // The same 32 bits seen as unsigned: -1 becomes 4294967295, written in hex as 0xffffffff.
    const quint32 u = quint32(v);
    QByteArray attr = "value=\"" + QByteArray::number(v) + "\"";
    QByteArray content;
    switch (item.kind) {
    case Kind::Number: content = QByteArray::number(v); break;
    case Kind::FlagE: content = v ? "Enable" : "Disable"; break;
    case Kind::FlagO: content = v ? "On" : "Off"; break;
    case Kind::Named: content = xmlEscape(QString::fromLatin1(item.nameOf(v))); break;
    case Kind::ScanType:
        // The empty result makes the writer skip the line. On loading, the missing element leaves
        // the -1 that reset() has set, so the value still survives the round trip.
        if (v == -1)
            return QByteArray();
        content = orUnknown(scanTypeName(v));
        break;
    case Kind::Unsigned:
        attr = "value=\"" + QByteArray::number(u) + "\" default=\"" + QByteArray::number(u) + "\"";
        content = "0x" + QByteArray::number(u, 16);
        break;
    case Kind::UnsignedLong:
        attr = "value=\"" + QByteArray::number(u) + "\"";
        content = "0x" + QByteArray::number(u, 16);
        break;
    case Kind::Milliseconds: content = QByteArray::number(v) + " ms"; break;
    // Unlike the flag kinds, which take any non-zero value as set, -1 counts as "Off" here.
    case Kind::Retrigger: content = v == 1 ? "On" : "Off"; break;
    // Already handled above; the case is here so that the switch names every kind.
    case Kind::Text: break;
    }
    return "<" + name + " " + attr + ">" + content + "</" + name + ">";
}

// Local time as "Www Mmm dd hh:mm:ss yyyy" in English whatever the locale.
QByteArray issueDate()
{
    // Fixed English names, since the ones from strftime would follow the locale.
    static const char *const days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char *const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct",
        "Nov", "Dec" };
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[64];
    // %2d pads the day with a blank, so a date with a four-digit year is always 24 characters
    // long, as in "Mon Jan  5 09:07:03 2026". tm_year counts from 1900.
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", days[local.tm_wday % 7],
        months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
        local.tm_year + 1900);
    return text;
}

// Looks at the first child only: an empty element, or one that starts with a child element or a
// comment, gives an empty string.
QString firstChildText(const QDomElement &element)
{
    const QDomNode child = element.firstChild();
    return child.isText() ? child.toText().data() : QString();
}

// Parses in 64 bits so that a number outside the qint32 range is noticed instead of wrapped. A
// missing, malformed or out-of-range value gives 0, which differs from a missing element: that one
// keeps its value from reset(), mostly -1.
qint32 readSigned(const QDomElement &element)
{
    bool ok = false;
    const qlonglong v = element.attribute(QStringLiteral("value")).toLongLong(&ok, 10);
    if (!ok || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        return 0;
    return qint32(v);
}

// The unsigned words are written as unsigned decimals and read back the same
// way, so every value survives a round trip.
qint32 readUnsigned(const QDomElement &element)
{
    bool ok = false;
    const qulonglong v = element.attribute(QStringLiteral("value")).toULongLong(&ok, 10);
    if (!ok || v > std::numeric_limits<quint32>::max())
        return 0;
    // Restores the bit pattern: 4294967295 comes back as -1. readSigned() would reject that number
    // as too large and return 0, so the unsigned kinds need this reader.
    return qint32(quint32(v));
}

// Brings an identifier read from the file to exactly eight characters: "clip" gets four blanks
// appended, "clip000123" is cut to "clip0001". Empty text stays empty, so "not set" does not turn
// into eight blanks.
QString eightCharacters(const QString &text)
{
    if (text.isEmpty())
        return text;
    if (text.size() >= 8)
        return text.left(8);
    return text.leftJustified(8, QLatin1Char(' '));
}

} // namespace

CDeviceSettings::CDeviceSettings() = default;
CDeviceSettings::~CDeviceSettings() = default;

// The reverse of korvelSyncSourceName(). The match is exact, including case and blanks; other
// text, "Unknown" among it, gives -1.
int CDeviceSettings::syncSourceFromText(const QString &text)
{
    if (text == QLatin1String("Sync In"))
        return 1;
    if (text == QLatin1String("Internal"))
        return 6;
    if (text == QLatin1String("LTC In"))
        return 3;
    return -1;
}

// Puts every setting of kItems into its unset state, -1 or empty text, then applies the few with
// another default. SoftwareVersion and FirmwareVersion are not in the table and keep their values.
void CDeviceSettings::reset()
{
    for (const Item &item : kItems) {
        if (item.number)
            this->*item.number = -1;
        else
            (this->*item.text).clear();
    }
    // These assignments must follow the loop, which has just set the same fields to -1.
    AccessMode = 0;
    StartupMode = 0;
    AudioVolume = -6;
    HMAC.clear();
}

// Returns 0 on success and -1 on failure. The whole document is built in memory and written in one
// go; QSaveFile puts it in place of the old file only at commit().
int CDeviceSettings::writeConfigurationFile(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;

    KrvUuid id;
    krv_uuid_generate(id);
    // Room for "urn:uuid:" (9 characters), the 36 characters of the UUID and the closing null.
    // Each call generates a new id, so two saves of equal settings still differ.
    char urn[46];
    uuidToUrn(urn, id.bytes);

    QByteArray out;
    // Indents by two blanks per level, so level 4 starts with eight, and drops empty text, which
    // is how an unset scan type leaves no blank line behind.
    auto line = [&](int level, const QByteArray &text) {
        if (!text.isEmpty())
            out += QByteArray(2 * level, ' ') + text + "\n";
    };
    line(0, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>");
    line(0, "<KorvelConfigurationFile version=\"1\">");
    line(1, "<Id>" + QByteArray(urn) + "</Id>");
    line(1, "<IssueDate>" + issueDate() + "</IssueDate>");
    line(1, "<Device>");
    line(2, "<Vendor>VelmoraLabs, Inc.</Vendor>");
    line(2, "<Type>KORVELV2</Type>");
    line(2, "<Name>KORVELV2</Name>");
    line(2, "<SoftwareVersion>" + xmlEscape(SoftwareVersion) + "</SoftwareVersion>");
    line(2, "<FirmwareVersion>" + xmlEscape(FirmwareVersion) + "</FirmwareVersion>");
    line(2, "<AppName>VelmoraTavrelDesk</AppName>");
    line(2, "<AppVersion>5.2.11</AppVersion>");
    line(2, "<HMAC>" + xmlEscape(HMAC) + "</HMAC>");
    line(1, "</Device>");
    line(1, "<ChannelList>");
    line(2, "<Channel id=\"0\">");
    // Name of the group element now open, null before the first row.
    const char *open = nullptr;
    for (const Item &item : kItems) {
        // Compares the text, not the pointers: equal string literals need not share one address.
        if (!open || qstrcmp(open, item.group) != 0) {
            if (open)
                line(3, "</" + QByteArray(open) + ">");
            open = item.group;
            line(3, "<" + QByteArray(open) + ">");
        }
        line(4, itemLine(*this, item));
    }
    // Closes the last group, which no change of group closes in the loop. This relies on kItems
    // not being empty.
    line(3, "</" + QByteArray(open) + ">");
    line(2, "</Channel>");
    line(1, "</ChannelList>");
    line(0, "</KorvelConfigurationFile>");

    // A write or close that fails is a failure, and leaves any older file.
    if (file.write(out) != out.size() || !file.commit())
        return -1;
    return 0;
}

// Returns 0 on success and -1 on failure. The settings are reset first, so elements missing from
// the file end up at their defaults rather than at old values. The channel values are filled in
// only after the last check that can fail; after -1 they are all at their defaults, though HMAC
// may already have been read.
int CDeviceSettings::readConfigurationFile(const QString &path)
{
    reset();
    QFile file(path);
    // The size is checked before parsing, so an oversized file is never built into a document
    // tree. A file of exactly the limit is still accepted.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxConfigurationFileSize)
        return -1;
    QDomDocument doc;
    if (!doc.setContent(&file, true))
        return -1;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("KorvelConfigurationFile"))
        return -1;

    // Stays null when the loop finds no ChannelList, which is tested below.
    QDomElement channelList;
    for (QDomNode n = root.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (!n.isElement())
            continue;
        const QDomElement e = n.toElement();
        if (e.tagName() == QLatin1String("Device")) {
            // Of the Device block only HMAC is taken over; the versions and names in it are
            // ignored.
            for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling()) {
                if (c.isElement() && c.toElement().tagName() == QLatin1String("HMAC")) {
                    HMAC = firstChildText(c.toElement());
                    break;
                }
            }
        } else if (e.tagName() == QLatin1String("ChannelList")) {
            channelList = e;
            // Ends the scan, so a Device block is seen only if it precedes ChannelList, as the
            // writer places it.
            break;
        }
    }
    if (channelList.isNull())
        return -1;
    // Only the first channel is read, and it must be the very first node: a comment in front of it
    // makes the load fail. The line break and indent there do no harm, as QDom drops text made of
    // white space only by default.
    const QDomNode first = channelList.firstChild();
    if (!first.isElement() || first.toElement().tagName() != QLatin1String("Channel"))
        return -1;

    // Walks group elements and the settings inside them. Unknown groups and names are skipped
    // without an error, the order in the file does not matter, and if a setting occurs twice the
    // last one wins.
    for (QDomNode g = first.firstChild(); !g.isNull(); g = g.nextSibling()) {
        if (!g.isElement())
            continue;
        const QString group = g.toElement().tagName();
        for (QDomNode i = g.firstChild(); !i.isNull(); i = i.nextSibling()) {
            if (!i.isElement())
                continue;
            const QDomElement e = i.toElement();
            for (const Item &item : kItems) {
                if (group != QLatin1String(item.group) || e.tagName() != QLatin1String(item.name))
                    continue;
                if (item.kind == Kind::Text)
                    this->*item.text = eightCharacters(firstChildText(e));
                else if (item.kind == Kind::Unsigned || item.kind == Kind::UnsignedLong)
                    this->*item.number = readUnsigned(e);
                else
                    this->*item.number = readSigned(e);
                // A group and name pair occurs once in the table, so the search can stop at the
                // first match.
                break;
            }
        }
    }
    return 0;
}

// The sign is always shown, also for zero: 5 gives "+5" and 0 gives "+0". With the prefix "A " and
// the suffix " ms", -3 becomes "A -3 ms". Either text may be null and is then left out; the
// separate branches keep a null pointer from reaching %s.
QString formatSignedOffset(int value, const char *prefix, const char *suffix)
{
    if (prefix && suffix)
        return QString::asprintf("%s%+d%s", prefix, value, suffix);
    if (prefix)
        return QString::asprintf("%s%+d", prefix, value);
    if (suffix)
        return QString::asprintf("%+d%s", value, suffix);
    return QString::asprintf("%+d", value);
}

QString formatDelayOffset(int value) { return QString::asprintf("DELAY: %+d", value); }
QString formatVerticalOffset(int value) { return QString::asprintf("VT: %+d", value); }
QString formatHorizontalOffset(int value) { return QString::asprintf("HZ: %+d", value); }

// Value 0, the default from reset(), has no name and gives "Unknown". With noPlaylistStart set,
// value 1 does too, while 2 and 3 keep their names.
const char *korvelAutostartName(int value, bool noPlaylistStart)
{
    static const char *const names[] = { nullptr, "Playlist", "File", "Pattern" };
    if (noPlaylistStart && value == 1)
        return kUnknown;
    return named(names, value);
}

// This and the following functions return pointers to string constants, which stay valid for the
// whole run and must not be freed. Any int may be passed, since named() checks the range.
const char *korvelLogoPositionName(int value) { return named(kPositions, value); }
const char *korvelBiwPositionName(int value) { return named(kBiwPositions, value); }
const char *korvelHorizontalPositionName(int value) { return named(kHorizontal, value); }
const char *korvelModeName(int value) { return named(kModes, value); }
const char *korvelLevelName(int value) { return named(kLevels, value); }
const char *korvelLogoZoomName(int value) { return named(kZoom, value); }
const char *korvelBackgroundName(int value) { return named(kBackground, value); }
const char *korvelRangeName(int value) { return named(kRange, value); }
const char *korvelSizeName(int value) { return named(kSize, value); }
const char *korvelControlProtocolName(int value) { return named(kProtocols, value); }
const char *korvelSyncSourceName(int value) { return named(kSync, value); }
const char *korvelTimeDisplayName(int value) { return named(kTime, value); }
const char *korvelAspectModeName(int value) { return named(kAuxAspect, value); }
const char *korvelChromaName(int value) { return named(kChroma, value); }
