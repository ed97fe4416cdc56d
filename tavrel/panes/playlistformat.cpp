// Device and CPL playlist files: fixed lines out, one streaming reader in.

#include "panes/playlistformat.h"

#include "settings/utils.h"

#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>

namespace
{

// Converts playlist rows to fixed XML text and parses such XML back. The writers join whole lines
// by hand, with every text value passed through one attribute escape. The reader is a small state
// machine over the XML stream: the nesting depth tells where a node sits, and a stage tells
// whether options, clips or nothing more is being collected. Results gather in the caller's
// document and are discarded together if the parser reports an error. Two helpers turn a loop cell
// into a number and a path into a playlist name.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>";

// Attribute text: the shared escape, then what an attribute value needs
// besides. Literal tabs and line ends would come back as blanks.
QByteArray attribute(const QString &text)
{
    // The shared escape has to run first: the replacements below add ampersands of their own,
    // which must not pass through it.
    QByteArray out = xmlEscape(text);
    out.replace('"', "&quot;");
    out.replace('\t', "&#9;");
    out.replace('\n', "&#10;");
    out.replace('\r', "&#13;");
    return out;
}

void line(QByteArray &out, const QByteArray &text)
{
    out += text;
    out += "\r\n";
}

QString attributeOf(const QXmlStreamAttributes &attributes, const char *name)
{
    return attributes.value(QLatin1String(name)).toString();
}

// Serves both kinds of CLIP. A device entry carries ID, timecodes and loop count, a CPL entry
// TITLE and UUID; fields the kind lacks stay empty.
PlaylistClipEntry clipEntry(const QXmlStreamAttributes &a)
{
    PlaylistClipEntry c;
    c.title = attributeOf(a, "TITLE");
    c.id = attributeOf(a, "ID");
    c.tcIn = attributeOf(a, "TCIN");
    c.tcOut = attributeOf(a, "TCOUT");
    c.duration = attributeOf(a, "DURATION");
    c.loopCount = attributeOf(a, "LOOPCOUNT");
    c.enable = attributeOf(a, "ENABLE");
    c.uuid = attributeOf(a, "UUID");
    return c;
}

} // namespace

// The device must already be open for reading. True says nothing about the root, which the caller
// has to check itself.
bool readPlaylistDocument(QIODevice *device, PlaylistDocument &document)
{
    document = PlaylistDocument();
    QXmlStreamReader reader(device);
    reader.setNamespaceProcessing(true);

    // Only the nodes right below the root, and right below the CLIPLIST that
    // ended the options, are looked at; deeper content is skipped. Text of
    // blanks alone is no node, as in a document tree.
    enum class Walk { Options, Clips, Done } walk = Walk::Options;
    // Number of open elements: the root is at 1, its children at 2, the clips inside CLIPLIST at
    // 3.
    int depth = 0;
    bool inClipList = false;

    // Any node other than OPTION or CLIPLIST ends the walk for good, so an OPTION, a comment and
    // then a CLIPLIST give one option and no clips.
    auto rootChild = [&](const QXmlStreamReader &r, bool isElement) {
        if (walk != Walk::Options)
            return;
        if (isElement && r.qualifiedName() == QLatin1String("OPTION")) {
            const QXmlStreamAttributes a = r.attributes();
            document.options.append({ attributeOf(a, "NAME"), attributeOf(a, "VALUE") });
            return;
        }
        if (isElement && r.qualifiedName() == QLatin1String("CLIPLIST")) {
            walk = Walk::Clips;
            inClipList = true;
            return;
        }
        walk = Walk::Done;
    };
    // Takes clips only while they follow one another: a CLIP, a comment and a second CLIP yield
    // just the first.
    auto clipListChild = [&](const QXmlStreamReader &r, bool isElement) {
        if (walk != Walk::Clips)
            return;
        if (isElement && r.qualifiedName() == QLatin1String("CLIP")) {
            document.clips.append(clipEntry(r.attributes()));
            return;
        }
        walk = Walk::Done;
    };
    auto otherNode = [&](const QXmlStreamReader &r) {
        // Text, comments and the like do not raise the depth, so it is their parent's here: 1
        // means right below the root, where an element would already count as 2.
        if (depth == 1)
            rootChild(r, false);
        else if (depth == 2 && inClipList)
            clipListChild(r, false);
    };

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1)
                document.root = reader.qualifiedName().toString();
            else if (depth == 2)
                rootChild(reader, true);
            else if (depth == 3 && inClipList)
                clipListChild(reader, true);
            break;
        case QXmlStreamReader::EndElement:
            // The depth still includes the element being closed, so 2 is the end tag of CLIPLIST
            // itself. Clearing the flag keeps the children of a later sibling from being taken for
            // clips.
            if (depth == 2 && inClipList) {
                inClipList = false;
                walk = Walk::Done;
            }
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // Blanks written as CDATA do count as a node and end the current stage.
            if (reader.isWhitespace() && !reader.isCDATA())
                break;
            otherNode(reader);
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            otherNode(reader);
            break;
        default:
            break;
        }
    }
    // An error late in the file also throws away the clips read before it, so a caller never sees
    // half a playlist.
    if (reader.hasError()) {
        document = PlaylistDocument();
        return false;
    }
    return true;
}

// Only the loop mode and the clips vary. Every clip is written as enabled, with an empty title;
// the ID identifies it.
QByteArray devicePlaylistBytes(bool loop, const QList<DevicePlaylistRow> &rows)
{
    QByteArray out;
    line(out, kDeclaration);
    line(out, "<PLAYLIST>");
    line(out, loop ? "<OPTION NAME=\"LOOPMODE\" VALUE=\"ON\"/>" : "<OPTION NAME=\"LOOPMODE\" VALUE=\"OFF\"/>");
    line(out, "<OPTION NAME=\"READONLY\" VALUE=\"OFF\"/>");
    line(out, "<OPTION NAME=\"PLAYBACK_VAR\" VALUE=\"OFF\"/>");
    line(out, "<OPTION NAME=\"PLAYBACK_SPEED\" VALUE=\"100\"/>");
    line(out, "<CLIPLIST>");
    for (const DevicePlaylistRow &r : rows) {
        line(out, "<CLIP TITLE=\"\" ID=\"" + attribute(r.id) + "\" TCIN=\"" + attribute(r.tcIn) + "\" TCOUT=\""
                + attribute(r.tcOut) + "\" DURATION=\"" + attribute(r.duration) + "\" LOOPCOUNT=\""
                + QByteArray::number(r.loopCount) + "\" ENABLE=\"ON\"/>");
    }
    line(out, "</CLIPLIST>");
    line(out, "</PLAYLIST>");
    return out;
}

QByteArray cplPlaylistBytes(const QString &contentKind, const QList<CplPlaylistRow> &rows)
{
    QByteArray out;
    line(out, kDeclaration);
    line(out, "<CPL_PLAYLIST>");
    line(out, "<OPTION NAME=\"CONTENT_KIND\" VALUE=\"" + attribute(contentKind) + "\"/>");
    line(out, "<CLIPLIST>");
    for (const CplPlaylistRow &r : rows) {
        line(out, "<CLIP TITLE=\"" + attribute(r.title) + "\" DURATION=\"" + attribute(r.duration) + "\" UUID=\""
                + attribute(r.uuid) + "\"/>");
    }
    line(out, "</CLIPLIST>");
    line(out, "</CPL_PLAYLIST>");
    return out;
}

// Never fails: "-3" gives -3, and text without leading digits gives 0.
int playlistLoopCount(const QString &text)
{
    qsizetype i = 0;
    // The blanks strtol skips.
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    // One above the largest int, so that -2147483648 can still be reached through the negative
    // branch. Holding the value here at each digit also keeps the multiplication by ten far inside
    // 64 bits, however long the text is.
    constexpr qint64 kLimit = qint64(std::numeric_limits<int>::max()) + 1;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min(kLimit, value * 10 + (text[i].unicode() - u'0'));
    if (negative)
        return int(-value);
    // A positive value may sit at the limit, one too many for an int: "2147483648" becomes
    // 2147483647.
    return int(std::min<qint64>(value, std::numeric_limits<int>::max()));
}

QString playlistFileBaseName(const QString &path)
{
    // The directory is removed before the cut, so dots in folder names do not matter. A name that
    // begins with a dot gives an empty result.
    return QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0);
}
