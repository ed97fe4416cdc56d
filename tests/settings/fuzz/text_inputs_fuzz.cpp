// Text that reaches the utilities from files and users: base64 hash fields,
// typed and stored timecodes, report lines, file names as folders list them.

#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The bytes an escaped file name shows: "\\" a '\', "\ooo" a byte, any
// other character its UTF-8.
QByteArray unescaped(const QString &shown)
{
    QByteArray out;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == u'\\' && i + 1 < shown.size() && shown[i + 1] == u'\\') {
            out += '\\';
            ++i;
        } else if (shown[i] == u'\\' && i + 3 < shown.size()) {
            out += char(shown.mid(i + 1, 3).toInt(nullptr, 8));
            i += 3;
        } else {
            const qsizetype n = shown[i].isHighSurrogate() ? 2 : 1;
            out += shown.mid(i, n).toUtf8();
            i += n - 1;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray text = QByteArray(bytes).replace('\0', ' ');

    unsigned char field[32];
    int count = 0;
    base64Decode(field, &count, text.constData(), int(sizeof field));
    if (count < 0 || count > int(sizeof field))
        __builtin_trap();

    const QString s = QString::fromLatin1(text);
    (void)timecodeToFrames(s, 25, false);
    (void)timecodeToFrames(s, 60, true);
    char form[10];
    parseTimecodeInput(form, text.constData());
    unsigned char bcd[10];
    std::memcpy(bcd, form, sizeof bcd);
    timecodeTextToBcd(bcd, true);
    (void)xmlEscape(QString::fromUtf8(bytes));

    // A name is shown as text XML can hold, and gives its bytes back.
    bool isText = false;
    const QString shown = fileNameText(text, &isText);
    if (!isXmlWritable(shown) || (isText ? QFile::encodeName(shown) : unescaped(shown)) != text)
        __builtin_trap();

    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fuzz.rep"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
        f.close();
        CReport report(path);
        (void)report.lastTransferredFrame();
    }
    return 0;
}
