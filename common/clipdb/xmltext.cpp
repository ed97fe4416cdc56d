// Writing parsed XML back as text (see xmltext.h).

#include "xmltext.h"

#include "settings/utils.h"

#include <algorithm>

#include <QDomDocument>
#include <QList>

namespace
{

// Quotes matter only in attributes, because write() delimits the values with '"'; in texts they
// stay readable.
QString escaped(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : xmlWritableText(text)) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"':
            out += attribute ? QLatin1String("&quot;") : QLatin1String("\"");
            break;
        default: out += c; break;
        }
    }
    return out;
}

// Calls itself for the children, one level deeper each time. Node kinds without a branch here,
// such as a document type, produce no output.
void write(QString &out, const QDomNode &node, int depth)
{
    const QString indent(depth, QLatin1Char(' '));
    if (node.isElement()) {
        const QDomElement e = node.toElement();
        out += indent + QLatin1Char('<') + e.tagName();
        const QDomNamedNodeMap attributes = e.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            const QDomAttr a = attributes.item(i).toAttr();
            out += QLatin1Char(' ') + a.name() + QLatin1String("=\"") + escaped(a.value(), true) + QLatin1Char('"');
        }
        // A lone text stays on the line of its tags, as in <A>x</A>, so its value gains no blanks.
        // In mixed content each text gets its own indented line, and that white space becomes part
        // of it when read back.
        const QDomNode first = e.firstChild();
        if (first.isNull()) {
            out += QLatin1String("/>\n");
        } else if (first.isText() && first.nextSibling().isNull()) {
            out += QLatin1Char('>') + escaped(first.nodeValue(), false) + QLatin1String("</") + e.tagName() +
                   QLatin1String(">\n");
        } else {
            // An element at depth 64 still gets its start and end tags, just nothing between them.
            out += QLatin1String(">\n");
            // Outside input may nest without end; deeper levels are left out.
            if (depth < 64)
                for (QDomNode c = first; !c.isNull(); c = c.nextSibling())
                    write(out, c, depth + 1);
            out += indent + QLatin1String("</") + e.tagName() + QLatin1String(">\n");
        }
    } else if (node.isText()) {
        out += indent + escaped(node.nodeValue(), false) + QLatin1Char('\n');
    } else if (node.isComment()) {
        out += indent + QLatin1String("<!--") + node.nodeValue() + QLatin1String("-->\n");
    } else if (node.isProcessingInstruction()) {
        const QDomProcessingInstruction pi = node.toProcessingInstruction();
        // The XML declaration can show up as an instruction named "xml"; xmlNodeText writes its
        // own, and a second one would make the document malformed.
        if (pi.target() != QLatin1String("xml"))
            out += indent + QLatin1String("<?") + pi.target() + QLatin1Char(' ') + pi.data() + QLatin1String("?>\n");
    }
}

} // namespace

QString xmlNodeText(const QDomNode &node)
{
    QString out;
    if (node.isDocument()) {
        out += QLatin1String(kLatin1Declaration) + QLatin1Char('\n');
        for (QDomNode c = node.firstChild(); !c.isNull(); c = c.nextSibling())
            write(out, c, 0);
    } else {
        write(out, node, 0);
    }
    return out;
}

QByteArray toLatin1Xml(const QString &text)
{
    // Nearly every text is plain Latin-1: one conversion, no references.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; }))
        return text.toLatin1();
    // Only the encoding changes here; markup must have been escaped before.
    QByteArray out;
    out.reserve(text.size());
    // UCS-4 joins surrogate pairs, so U+1F600 becomes the single reference &#128512; and not two
    // references to surrogates, which XML forbids.
    for (const char32_t c : text.toUcs4()) {
        if (c <= 0xFF)
            out += static_cast<char>(c);
        else
            out += "&#" + QByteArray::number(static_cast<quint32>(c)) + ';';
    }
    return out;
}
