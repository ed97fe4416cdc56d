// The light element tree (see xmlnode.h).

#include "xmlnode.h"

#include "settings/utils.h"

#include <QDomElement>
#include <QFile>
#include <QXmlStreamReader>

static constexpr qint64 kWholeReadBytes = 1 << 20;

// Element names repeat thousands of times in a list; a small cache per
// thread hands out shared copies instead of allocating each one.
static QString sharedName(QStringView name)
{
    thread_local QString cache[128];
    QString &slot = cache[qHash(name) & 127];
    if (slot != name)
        slot = name.toString();
    return slot;
}

static void readNode(QXmlStreamReader &reader, XmlNode &node, int depth)
{
    node.name = sharedName(reader.name());
    // As a DOM sees it: whitespace-only text is no node; the first child
    // counts as the value only when it is text (adjacent pieces joined).
    bool firstSeen = false;
    bool inFirstText = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            firstSeen = true;
            inFirstText = false;
            // Nothing the clip files hold nests this deep; deeper levels of
            // outside input are passed over, never recursed into.
            if (depth >= kMaxXmlDepth) {
                reader.skipCurrentElement();
                break;
            }
            node.children.append(XmlNode());
            readNode(reader, node.children.last(), depth + 1);
            break;
        }
        case QXmlStreamReader::EndElement:
            return;
        case QXmlStreamReader::Characters:
            if (reader.isWhitespace() && !reader.isCDATA())
                break;
            if (!firstSeen) {
                firstSeen = true;
                inFirstText = true;
            }
            if (inFirstText)
                node.text += reader.text();
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            firstSeen = true;
            inFirstText = false;
            break;
        default:
            break;
        }
    }
}

void readXmlNode(QXmlStreamReader &reader, XmlNode &node)
{
    readNode(reader, node, 0);
}

static XmlNode fromDom(const QDomElement &element, int depth)
{
    XmlNode node;
    node.name = element.tagName();
    const QDomNode first = element.firstChild();
    if (first.isText())
        node.text = first.nodeValue();
    if (depth < kMaxXmlDepth)
        for (QDomElement c = element.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            node.children.append(fromDom(c, depth + 1));
    return node;
}

XmlNode xmlNodeFromDom(const QDomElement &element)
{
    return fromDom(element, 0);
}

// Appends `text` in Latin-1; characters beyond it become numeric references,
// and in texts '&', '<' and '>' are escaped.
static void appendLatin1(QByteArray &out, QStringView text, bool escape)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        if (!isXmlCharacter(c))
            continue;
        if (c < 0x80) {
            if (escape && c == '&')
                out += "&amp;";
            else if (escape && c == '<')
                out += "&lt;";
            else if (escape && c == '>')
                out += "&gt;";
            else
                out += char(c);
            continue;
        }
        if (c <= 0xFF) {
            out += char(c);
            continue;
        }
        out += "&#";
        out += QByteArray::number(quint32(c));
        out += ';';
    }
}

void writeXmlNodeLatin1(QByteArray &out, const XmlNode &node, int depth)
{
    out.append(depth, ' ');
    out += '<';
    appendLatin1(out, node.name, false);
    if (node.children.isEmpty()) {
        if (node.text.isEmpty()) {
            out += "/>\n";
        } else {
            out += '>';
            appendLatin1(out, node.text, true);
            out += "</";
            appendLatin1(out, node.name, false);
            out += ">\n";
        }
        return;
    }
    out += ">\n";
    if (!node.text.isEmpty()) {
        out.append(depth + 1, ' ');
        appendLatin1(out, node.text, true);
        out += '\n';
    }
    for (const XmlNode &c : node.children)
        writeXmlNodeLatin1(out, c, depth + 1);
    out.append(depth, ' ');
    out += "</";
    appendLatin1(out, node.name, false);
    out += ">\n";
}

static bool readTopLevel(QXmlStreamReader &reader, QList<XmlNode> &topLevel)
{
    QList<XmlNode> nodes;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            nodes.append(XmlNode());
            readXmlNode(reader, nodes.last());
        }
    }
    if (reader.hasError() || nodes.isEmpty())
        return false;
    topLevel = std::move(nodes);
    return true;
}

bool readXmlFile(const QString &path, QList<XmlNode> &topLevel)
{
    topLevel.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const qint64 size = file.size();
    if (size > kWholeReadBytes) {
        // A large list is parsed from the file in chunks, which keeps the
        // decoded text small enough to stay in the processor's cache.
        QXmlStreamReader reader(&file);
        return readTopLevel(reader, topLevel);
    }
    // A description file is read in one go and parsed from memory. A scan
    // reads thousands of them: each thread keeps its reader and buffer,
    // whose set-up costs more than parsing a small file.
    thread_local QXmlStreamReader reader;
    thread_local QByteArray bytes;
    bytes.resize(size);
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(bytes.data() + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    reader.clear();
    reader.addData(bytes);
    const bool ok = readTopLevel(reader, topLevel);
    // Drops the reader's share of the buffer, so the next file reuses it.
    reader.clear();
    return ok;
}

QString elementText(const QDomElement &e)
{
    const QDomNode c = e.firstChild();
    return c.isText() ? c.nodeValue() : QString();
}
