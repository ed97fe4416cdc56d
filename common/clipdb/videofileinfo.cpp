/*
 * Stores ten display texts about a media file as a flat XML document and loads them back. The
 * writer builds the whole document in memory before it opens the file; the reader walks the
 * children of the root in step with a table of names and members. Both sides share the root name
 * and the element order, so a field added or moved in one must be changed in the other. The path
 * and time of the info file are not stored but taken from the file being read.
 */
#include "videofileinfo.h"

#include "clipdbnames.h"
#include "settings/utils.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace
{

const char kRoot[] = "VELMORA_TAVREL_VIDEOFILEINFO";

// The value is inserted as it stands, so the caller must already have escaped and encoded it.
QByteArray element(const char *name, const QByteArray &value)
{
    return QByteArray("<") + name + '>' + value + "</" + name + ">\r\n";
}

// Plain texts (sizes, dates, counts) go out as they are, one byte per
// character; characters beyond Latin-1 as numeric references.
QByteArray plain(const QString &text)
{
    // Markup characters are not escaped here; a text that may hold '<' or '&' has to go through
    // xmlEscape.
    QByteArray out;
    for (QChar c : text) {
        if (c.unicode() < 0x100)
            out.append(static_cast<char>(c.unicode()));
        else
            out.append("&#" + QByteArray::number(c.unicode()) + ';');
    }
    return out;
}

} // namespace

CVideoFileInfo::CVideoFileInfo(const QString &src)
    : source(src)
    , fileName(QStringLiteral("NA"))
    , bitrate(QStringLiteral("NA"))
    , duration(QStringLiteral("NA"))
    , gop(QStringLiteral("NA"))
    , videoInfo(QStringLiteral("NA"))
    , audioInfo(QStringLiteral("NA"))
{
}

bool CVideoFileInfo::write(const QString &path, QString *error)
{
    // Checked before the file is opened, so a refused name leaves an existing file as it was.
    if (!checkXmlName(source, QStringLiteral("source file"), error)
        || !checkXmlName(fileName, QStringLiteral("media file"), error))
        return false;
    QByteArray out;
    out += "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
    out += QByteArray("<") + kRoot + ">\r\n";
    out += element("SOURCE", xmlEscape(source));
    out += element("FILENAME", xmlEscape(fileName));
    out += element("DISPLAY_NAME", xmlEscape(displayName));
    out += element("SIZE", plain(size));
    out += element("LASTMODIFICATION", plain(lastModification));
    out += element("DURATION", plain(duration));
    out += element("GOP", plain(gop));
    out += element("BITRATE", plain(bitrate));
    out += element("STR_VIDEO_INFO", xmlEscape(videoInfo));
    out += element("STR_AUDIO_INFO", xmlEscape(audioInfo));
    out += QByteArray("</") + kRoot + ">\r\n";
    out += QByteArray("<!-- Generated with ") + kProductName + " version " + kProgramVersion
        + " (xml videofileinfo version 1.1) -->\r\n";

    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // keeps the old contents. Open and write failures leave `error` untouched.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(out) != out.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

bool CVideoFileInfo::read(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QDomDocument doc;
    if (!doc.setContent(&f, true))
        return false;
    f.close();

    // Set before the root is checked, so both stay filled when a later test returns false.
    infoFilePath = path;
    infoFileTime = QFileInfo(path).lastModified().toString(QStringLiteral("yy/MM/dd hh:mm:ss"));

    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String(kRoot))
        return false;

    struct Field {
        const char *name;
        QString *member;
    };
    const Field fields[] = {
        { "SOURCE", &source },
        { "FILENAME", &fileName },
        { "DISPLAY_NAME", &displayName },
        { "SIZE", &size },
        { "LASTMODIFICATION", &lastModification },
        { "DURATION", &duration },
        { "GOP", &gop },
        { "BITRATE", &bitrate },
        { "STR_VIDEO_INFO", &videoInfo },
        { "STR_AUDIO_INFO", &audioInfo },
    };
    QDomNode node = root.firstChild();
    for (const Field &field : fields) {
        // Elements must follow each other in exactly this order; even a comment between two of
        // them ends the read. Fields copied before the mismatch keep their new values.
        if (node.isNull() || !node.isElement() || node.toElement().tagName() != QLatin1String(field.name))
            return false;
        *field.member = node.firstChild().toText().data();
        node = node.nextSibling();
    }
    return true;
}
