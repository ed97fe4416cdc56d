#pragma once

// A light element tree for the clip description and the database list: read
// with QXmlStreamReader in one pass, far cheaper than a DOM for a list of
// thousands of clips. An element keeps its name, the text of its first
// child when that child is text (what the readers take as its value), and its
// child elements.

#include <QByteArray>
#include <QList>
#include <QString>

class QDomElement;
class QXmlStreamReader;

// Levels below this are left out of a tree.
inline constexpr int kMaxXmlDepth = 64;

struct XmlNode {
    QString name;
    QString text;
    QList<XmlNode> children;
};

// Reads the element whose start the reader has just returned, up to its end.
void readXmlNode(QXmlStreamReader &reader, XmlNode &node);
XmlNode xmlNodeFromDom(const QDomElement &element);
// The text of the element's first child when that child is text, else empty.
QString elementText(const QDomElement &e);
// Text with one space of indentation per level, as xmlNodeText writes it,
// in Latin-1 with numeric references for characters beyond it.
void writeXmlNodeLatin1(QByteArray &out, const XmlNode &node, int depth);

// The top-level elements of a file; false when it cannot be read or is not
// well-formed XML (then nothing is returned).
bool readXmlFile(const QString &path, QList<XmlNode> &topLevel);
