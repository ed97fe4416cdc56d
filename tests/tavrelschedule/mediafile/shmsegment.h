#pragma once

// The encoder's side of a plug-in stream, played by a test: one named
// shared-memory segment that a writer process fills record by record, as
// the external encoder does.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace mediafiletest
{

// A segment made by the test in the encoder's place; removed on destruction.
struct Segment {
    QByteArray name;
    uint8_t *base = nullptr;
    size_t size = 0;

    Segment(const QString &key, size_t bytes) : name("/" + QFile::encodeName(key)), size(bytes)
    {
        shm_unlink(name.constData());
        const int fd = shm_open(name.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return;
        if (ftruncate(fd, off_t(bytes)) == 0) {
            void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED)
                base = static_cast<uint8_t *>(p);
        }
        close(fd);
    }
    ~Segment()
    {
        if (base)
            munmap(base, size);
        shm_unlink(name.constData());
    }
    bool waitFree()
    {
        for (int i = 0; i < 1200000; ++i) {
            if (__atomic_load_n(base, __ATOMIC_ACQUIRE) == 0)
                return true;
            usleep(50);
        }
        return false;
    }
    // One record: header, the 124-byte prefix, the payload; then the ready
    // byte. A writer whose record is never taken gives up (exit status 3)
    // rather than overwrite it.
    void put(uint8_t kind, const QByteArray &payload)
    {
        if (!waitFree())
            _exit(3);
        const uint32_t length = uint32_t(payload.size());
        base[1] = kind;
        base[2] = uint8_t(length >> 24);
        base[3] = uint8_t(length >> 16);
        base[4] = uint8_t(length >> 8);
        base[5] = uint8_t(length);
        std::memset(base + 6, 0xAB, 124);
        std::memcpy(base + 6 + 124, payload.constData(), size_t(payload.size()));
        __atomic_store_n(base, uint8_t(1), __ATOMIC_RELEASE);
    }
};

} // namespace mediafiletest
