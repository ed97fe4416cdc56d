// Feeds arbitrary text to the add-request reader; whatever it accepts must
// come back unchanged through the writer.
#include "platform/addrequest.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString message = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString command;
    QStringList paths;
    if (!tavrel::platform::decodeAddRequest(message, &command, &paths))
        return 0;
    const QStringList again = tavrel::platform::encodeAddRequests(command, paths);
    QStringList back;
    for (const QString &m : again) {
        QString c;
        QStringList part;
        if (!tavrel::platform::decodeAddRequest(m, &c, &part) || c != command)
            std::abort();
        back += part;
    }
    if (back != paths)
        std::abort();
    return 0;
}
