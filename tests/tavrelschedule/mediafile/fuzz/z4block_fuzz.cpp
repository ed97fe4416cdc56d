// A unit's data channel replies and the data block they carry: the input is
// what the unit sends (a "pggc" answer header, then the block), over a
// socket pair; the block that arrives is read as the importer reads it.
// The first byte picks the clip kind (JPEG 2000, 3D sound, 32-bit sound).

#include "devices/z4data.h"
#include "mediafile/z4block.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    ++data;
    --size;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    // The unit: everything at once, then the connection ends.
    std::thread unit([&] {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(pair[1], data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::shutdown(pair[1], SHUT_WR);
        // Requests are read and dropped so the importer's sends never block.
        char sink[256];
        while (::recv(pair[1], sink, sizeof sink, 0) > 0) {
        }
    });
    quint64 count = 0;
    QString error;
    if (z4data_query_pggc(pair[0], &count, &error) == 1 && count >= quint64(kZ4BlockHeader)
        && count <= quint64(kZ4MaxBlockSize) && count <= size) {
        std::vector<uint8_t> block(count);
        if (z4data_read_data(pair[0], block.data(), count, &error) == 1) {
            Z4BlockFacts facts;
            if (z4BlockFacts(block.data(), int64_t(count), flags & 1, flags & 2, facts)) {
                std::vector<uint8_t> sound;
                z4BlockSound(block.data(), facts, flags & 4, flags & 8, sound);
            }
        }
    }
    ::shutdown(pair[0], SHUT_RDWR);
    unit.join();
    ::close(pair[0]);
    ::close(pair[1]);
    // The block on its own, as the header check sees any bytes.
    Z4BlockFacts facts;
    if (z4BlockFacts(data, int64_t(size), flags & 1, flags & 2, facts)) {
        std::vector<uint8_t> sound;
        z4BlockSound(data, facts, flags & 4, flags & 8, sound);
    }
    return 0;
}
