#include "media/sdkencodershm.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A segment written by the encoder process, as the reader finds it: the
// header and record bytes are the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static SdkEncoderShm reader;
    static const int channel = int(getpid() % 100000) * 4;
    static const QByteArray name = "/" + QFile::encodeName(reader.segmentName(channel, false));
    const int fd = shm_open(name.constData(), O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        return 0;
    fchmod(fd, 0600);
    if (ftruncate(fd, off_t(size)) == 0) {
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            memcpy(p, data, size);
            std::vector<uint8_t> buffer(size);
            uint8_t *b = buffer.data();
            int64_t n = 0;
            SdkEncoderShm fresh; // the segment's size changes with every input
            fresh.readFrame(channel, false, &b, &n, buffer.size());
            munmap(p, size);
        }
    }
    close(fd);
    shm_unlink(name.constData());
    return 0;
}
