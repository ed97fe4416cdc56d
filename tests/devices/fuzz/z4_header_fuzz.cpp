// Feeds arbitrary bytes as the Z4 unit's side of the data channel: answer
// headers, announced counts, picture data and GOP acknowledgements.
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "z4data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 32768)
        return 0;
    for (int mode = 0; mode < 4; ++mode) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return 0;
        // The unit: waits for the request header, answers with the fuzz
        // bytes, then swallows whatever else comes until the channel closes.
        std::thread unit([fd = pair[1], data, size, mode] {
            char sink[4096];
            size_t got = 0;
            while (mode != 3 && got < 12) {
                const ssize_t n = ::recv(fd, sink, 12 - got, 0);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            size_t sent = 0;
            while (sent < size) {
                const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ::shutdown(fd, SHUT_WR);
            while (::recv(fd, sink, sizeof sink, 0) > 0) {
            }
        });
        QString error;
        quint64 count = 0;
        switch (mode) {
        case 0:
            // The request drains what came before it; the answers follow.
            z4data_query_cggc(pair[0], &count, &error);
            break;
        case 1: {
            std::vector<quint8> buf(64);
            z4data_read_data(pair[0], buf.data(), buf.size(), &error);
            break;
        }
        case 2: {
            const quint8 gop[5] = {1, 2, 3, 4, 5};
            z4data_put_gop(pair[0], gop, sizeof gop, 7, &error);
            break;
        }
        default: {
            int sel = 0;
            quint8 h[kZ4HeaderSize];
            while (sock_recv_timeout(pair[0], h, sizeof h, 1000, &sel) > 0)
                z4data_unpack_header(h);
            break;
        }
        }
        ::shutdown(pair[0], SHUT_RDWR);
        unit.join();
        ::close(pair[0]);
        ::close(pair[1]);
    }
    return 0;
}
