#pragma once

// Text of parsed XML for the clip database's Latin-1 files: a document or
// element written back with one space of indentation per level, '&', '<' and
// '>' escaped in texts (and quotes in attributes), and Latin-1 bytes with a
// numeric reference for every character beyond.

#include <QByteArray>
#include <QString>

class QDomNode;

// The XML declaration of the clip database files.
inline constexpr char kLatin1Declaration[] = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>";

// A document: the declaration, then its nodes. Any other node: itself.
QString xmlNodeText(const QDomNode &node);
QByteArray toLatin1Xml(const QString &text);
