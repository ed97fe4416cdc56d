// Feeds arbitrary bytes to the single-instance frame reader, whole and cut
// at every length a socket could deliver first.
#include "platform/singleinstance.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString message;
    (void)tavrel::platform::readSingleInstanceFrame(bytes, &message);
    for (qsizetype cut = 0; cut < bytes.size() && cut < 16; ++cut)
        (void)tavrel::platform::readSingleInstanceFrame(bytes.left(cut), &message);
    return 0;
}
