// Feeds arbitrary bytes to the media descriptor reader: it must neither
// crash nor read or write outside its buffers, whatever a unit sends.
#include "clipdb/krvfile.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

static int quietStdout()
{
    // The reader reports on standard output; keep the run readable.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, 1);
        ::close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int quiet = quietStdout();
    (void)quiet;
    static int fd = ::memfd_create("krv", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0)
            return 0;
        done += size_t(w);
    }
    ::lseek(fd, 0, SEEK_SET);
    KrvMedia media;
    krv_media_init(&media);
    qint64 consumed = 0;
    krv_media_load(fd, &consumed, &media);
    if (consumed < 0 || size_t(consumed) > size)
        __builtin_trap();
    return 0;
}
