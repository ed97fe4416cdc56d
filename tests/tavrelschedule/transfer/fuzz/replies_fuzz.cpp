// The own protocol's reply readers over arbitrary unit replies: the first
// byte picks the reader, the rest is what the unit sends before it closes.

#include "transfer/vlmxfer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    // The whole reply fits the socket buffer; the reader then sees it close.
    const ssize_t written = ::write(fds[1], data + 1, size - 1);
    ::close(fds[1]);
    if (written != ssize_t(size - 1)) {
        ::close(fds[0]);
        return 0;
    }
    std::FILE *quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    switch (data[0] % 3) {
    case 0: {
        uint32_t words[2];
        vlmxfer_read_info(fds[0], words, 100);
        break;
    }
    case 1: {
        uint64_t s;
        uint32_t f;
        vlmxfer_read_stat(fds[0], &s, &f, 100);
        break;
    }
    default:
        vlmxfer_read_status(fds[0], 100);
    }
    ::close(fds[0]);
    return 0;
}
