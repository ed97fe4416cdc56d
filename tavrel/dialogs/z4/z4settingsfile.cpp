// Z4 settings file: an XML 1.0 document declared ISO 8859-1, written with
// CR LF line ends and read with either.

#include "dialogs/z4/z4settingsfile.h"

#include "settings/settings.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>

namespace z4 {

namespace {

constexpr int kPageSizes[kPageCount] = {15, 9, 9, 11, 13, 13, 7, 0, 13, 9, 14};

// Leading and trailing blanks, an optional sign, then decimal digits and
// nothing else. The low 8 bits of the value (300 gives 44, -1 gives 255).
bool parseByte(const QString &text, quint8 *value)
{
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        negative = t[i++] == u'-';
    if (i == t.size())
        return false;
    unsigned low = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < u'0' || t[i] > u'9')
            return false;
        low = (low * 10 + unsigned(t[i].unicode() - u'0')) & 0xFF;
    }
    *value = quint8(negative ? (256 - low) & 0xFF : low);
    return true;
}

// The page number: leading blanks and a sign allowed, digits up to the first
// other character; text without a number reads as 0. -1 when too large.
int parsePageNumber(const QString &text)
{
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        negative = t[i++] == u'-';
    long long v = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
        v = v * 10 + (t[i].unicode() - u'0');
        if (v > 1000)
            return -1;
    }
    return negative ? int(-v) : int(v);
}

} // namespace

bool isSettingsPage(int page)
{
    return page >= 0 && page < kPageCount && page != 7;
}

int pageSize(int page)
{
    return page >= 0 && page < kPageCount ? kPageSizes[page] : 0;
}

PageRecords blankRecords()
{
    PageRecords r{};
    for (int p = 0; p < kPageCount; ++p)
        r[p][0] = quint8(p);
    return r;
}

QByteArray settingsFileBytes(const PageRecords &records)
{
    QByteArray out;
    auto line = [&out](const QByteArray &text) { out += text + "\r\n"; };
    line("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>");
    line("<VELMORA_Z4_SETTINGS>");
    for (int p = 0; p < kPageCount; ++p) {
        if (!isSettingsPage(p))
            continue;
        line("<PAGE>");
        line("<ID>" + QByteArray::number(p) + "</ID>");
        for (int b = 1; b < pageSize(p); ++b)
            line("<BYTE>" + QByteArray::number(records[p][b]) + "</BYTE>");
        line("</PAGE>");
    }
    line("</VELMORA_Z4_SETTINGS>");
    line(QByteArray("<!-- Generated with Tavrel version ") + CSettings::kVersion
         + " (xml Z4 settings version 1.1) -->");
    return out;
}

LoadResult parseSettingsFile(const QByteArray &bytes, PageRecords *records, PageFlags *inFile)
{
    QDomDocument doc;
    if (bytes.isEmpty() || !doc.setContent(bytes, true))
        return LoadResult::CannotOpen;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("VELMORA_Z4_SETTINGS"))
        return LoadResult::InvalidFormat;

    PageRecords scratch = *records;
    PageFlags seen{};
    for (QDomNode n = root.firstChild(); !n.isNull(); n = n.nextSibling()) {
        // Anything but a PAGE ends the pages; what follows it is not read.
        if (!n.isElement() || n.toElement().tagName() != QLatin1String("PAGE"))
            break;
        QDomNode child = n.firstChild();
        if (!child.isElement() || child.toElement().tagName() != QLatin1String("ID"))
            return LoadResult::InvalidFormat;
        const int page = parsePageNumber(child.toElement().text());
        if (page < 0 || page >= kPageCount)
            return LoadResult::InvalidFormat;
        PageRecord &record = scratch[page];
        record[0] = quint8(page);
        int index = 1;
        for (child = child.nextSibling(); child.isElement() && child.toElement().tagName() == QLatin1String("BYTE");
             child = child.nextSibling()) {
            if (index >= kRecordSize)
                return LoadResult::InvalidFormat;
            quint8 value = 0;
            if (!parseByte(child.toElement().text(), &value))
                return LoadResult::InvalidFormat;
            record[index++] = value;
        }
        seen[page] = true;
    }
    *records = scratch;
    if (inFile)
        *inFile = seen;
    return LoadResult::Ok;
}

} // namespace z4
