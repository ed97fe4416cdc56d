// Text that reaches the utilities from files and users: base64 hash fields,
// typed and stored timecodes, report lines.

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
